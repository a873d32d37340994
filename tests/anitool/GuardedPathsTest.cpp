// What anitool refuses to overwrite, how it refuses pictures too large to
// be frames, and what extract says about frames it cannot load: run as a
// person runs the tool.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "AniBuilder.h"
#include "Peers.h"
#include "Pictures.h"
#include "TestHost.h"

using namespace anitool;
namespace fs = std::filesystem;

namespace {

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// create over an existing file: refused without --force; with it, only an
// animated cursor is replaced, never one of the pictures or another file.
TEST(AnitoolGuards, CreateReplacesOnlyAnAnimatedCursorAndOnlyWithForce) {
  std::string folder = scratchFolder("create");
  std::string picture = writePicture(folder, "f.png", patternPicture(10, 10, 3, true, 0));
  std::string ani = folder + "/a.ani";
  std::string text = folder + "/notes.ani";
  std::ofstream(text) << "my notes, not a cursor";
  ASSERT_EQ(runAnitool({"create", ani, picture}).status, 0);
  const std::string cursor = readText(ani);
  const std::string png = readText(picture);

  struct Case {
    std::vector<std::string> args;
    const char* line;  // standard error; empty: success
  };
  const std::vector<Case> cases = {
      {{"create", ani, picture, picture}, "already exists; --force replaces it"},
      {{"create", picture, picture}, "is one of the pictures"},
      {{"create", picture, picture, "--force"}, "is one of the pictures"},
      {{"create", text, picture, "--force"}, "exists and is not an animated cursor; not replaced, even with --force"},
      {{"create", ani, picture, picture, "--force"}, ""},
  };
  for (const Case& c : cases) {
    ChildRun run = runAnitool(c.args);
    ASSERT_TRUE(run.exited);
    if (*c.line == '\0') {
      EXPECT_EQ(run.status, 0) << run.err;
      continue;
    }
    EXPECT_EQ(run.status, 1) << c.line;
    EXPECT_NE(firstLine(run.err).find(c.line), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  EXPECT_EQ(readText(picture), png);
  EXPECT_EQ(readText(text), "my notes, not a cursor");
  EXPECT_NE(readText(ani), cursor) << "--force did not replace the cursor";
  ChildRun info = runAnitool({"info", ani});
  EXPECT_NE(info.out.find(": 2 frames"), std::string::npos) << info.out;
}

uint32_t crc32Of(const Bytes& bytes, size_t from) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = from; i < bytes.size(); i++) {
    crc ^= bytes[i];
    for (int k = 0; k < 8; k++) crc = crc >> 1 ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

void putBE32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void pngChunk(Bytes& out, const char* tag, const Bytes& data) {
  putBE32(out, static_cast<uint32_t>(data.size()));
  size_t start = out.size();
  putTag(out, tag);
  append(out, data);
  putBE32(out, crc32Of(out, start));
}

// A PNG of the given size whose header is all there is, its image data
// empty: what a picture this large holds is never reached.
Bytes pngHeaderOnly(uint32_t width, uint32_t height) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  putBE32(ihdr, width);
  putBE32(ihdr, height);
  append(ihdr, {8, 6, 0, 0, 0});  // 8-bit RGBA, no interlace
  pngChunk(out, "IHDR", ihdr);
  pngChunk(out, "IDAT", {});
  pngChunk(out, "IEND", {});
  return out;
}

// A 16384 x 16384 picture took a gigabyte before it was refused, and a
// valid 20000 x 20000 one was called damaged.
TEST(AnitoolGuards, PictureSizeIsCheckedFromItsHeader) {
  std::string folder = scratchFolder("size");
  std::string picture = writePicture(folder, "f.png", patternPicture(10, 10, 3, true, 0));
  ASSERT_EQ(runAnitool({"create", folder + "/a.ani", picture}).status, 0);
  for (uint32_t side : {256u, 16384u, 20000u, 0x7FFFFFFFu}) {
    std::string big = folder + "/big-" + std::to_string(side) + ".png";
    writeFile(big, pngHeaderOnly(side, 3));
    std::string expected = "anitool: " + big + ": frame is " + std::to_string(side) +
                           " x 3 pixels; a frame is at most 255 x 255\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"create", folder + "/b.ani", big},
          std::vector<std::string>{"add", folder + "/a.ani", big},
          std::vector<std::string>{"replace", folder + "/a.ani", "1", big}}) {
      ChildRun run = runAnitool(args);
      EXPECT_EQ(run.status, 1) << side;
      EXPECT_EQ(run.err, expected) << args[0];
    }
  }
  EXPECT_FALSE(fs::exists(folder + "/b.ani"));
}

// A 2-bit frame, a depth the filter does not read.
Bytes unloadableFrame() {
  TestImage image = makeImage(8, 8, 4, 3);
  image.bitCount = 2;
  return iconChunk(image);
}

TEST(AnitoolGuards, ExtractSaysEachReasonOnceWithItsFrames) {
  std::string folder = scratchFolder("extract");
  TestAni mixed;
  mixed.frames = {iconChunk(makeImage(8, 8, 4, 1)), unloadableFrame(), unloadableFrame(), iconChunk(makeImage(8, 8, 8, 2)),
                  unloadableFrame()};
  writeFile(folder + "/mixed.ani", buildAni(mixed));
  std::string out = folder + "/out";
  fs::create_directories(out);
  for (const char* name : {"frame-02.png", "frame-09.png", "notes.png"}) std::ofstream(out + "/" + name) << "old";

  ChildRun run = runAnitool({"extract", folder + "/mixed.ani", out});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "anitool: " + folder + "/mixed.ani frames 2-3, 5: the frame's depth (2 bits) is not one the " +
                         "filter loads (1, 4, 8, 16, 24 or 32) (result -9)\n" +
                         "anitool: " + out + ": frame-02.png, frame-09.png left from before, not from this file\n");
  EXPECT_EQ(run.out, folder + "/mixed.ani: 2 of 5 frames extracted to " + out + ", with sheet.png\n");
  EXPECT_TRUE(fs::exists(out + "/frame-01.png"));
  EXPECT_TRUE(fs::exists(out + "/frame-04.png"));
  EXPECT_EQ(readText(out + "/frame-02.png"), "old");

  TestAni none;
  none.frames = {unloadableFrame(), unloadableFrame()};
  writeFile(folder + "/none.ani", buildAni(none));
  std::string empty = folder + "/empty";
  ChildRun nothing = runAnitool({"extract", folder + "/none.ani", empty});
  EXPECT_EQ(nothing.status, 1);
  EXPECT_EQ(nothing.out, "");
  EXPECT_NE(nothing.err.find("no frame could be loaded; nothing written to " + empty), std::string::npos)
      << nothing.err;
  EXPECT_FALSE(fs::exists(empty + "/sheet.png")) << "a sheet of no frames";
}

// A socket file at path; the descriptor keeps it bound.
int bindSocket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
  return fd;
}

// Opening a FIFO for reading waits for a writer, for ever when there is
// none: create blocked on one as its output, with or without --force, and
// every command on one as a picture. Each file anitool would read or write
// is refused by its kind, before it is opened for I/O.
TEST(AnitoolGuards, OnlyRegularFilesAreOpened) {
  std::string folder = scratchFolder("kinds");
  std::string picture = writePicture(folder, "f.png", patternPicture(10, 10, 3, true, 0));
  std::string ani = folder + "/a.ani";
  ASSERT_EQ(runAnitool({"create", ani, picture, picture}).status, 0);
  const std::string cursor = readText(ani);
  const std::string fifo = folder + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string linked = folder + "/linked.ani";
  fs::create_symlink("fifo", linked);
  const std::string dir = folder + "/dir.ani";
  fs::create_directory(dir);
  const std::string sock = folder + "/sock";
  int bound = bindSocket(sock);
  const std::string fresh = folder + "/new.ani";
  const std::string isFifo = ": not a regular file (a FIFO)";

  struct Case {
    std::vector<std::string> args;
    std::string line;  // the whole of standard error
  };
  const std::vector<Case> cases = {
      {{"info", fifo}, fifo + isFifo},
      {{"extract", fifo, folder + "/out"}, fifo + isFifo},
      {{"xcursor", fifo, folder + "/cursor"}, fifo + isFifo},
      {{"preview", fifo, folder + "/p.gif"}, fifo + isFifo},
      {{"create", fifo, picture}, fifo + isFifo},
      {{"create", fifo, picture, "--force"}, fifo + isFifo},
      {{"create", linked, picture, "--force"}, linked + isFifo},
      {{"create", fresh, picture, fifo}, fifo + isFifo},
      {{"add", fifo, picture}, fifo + isFifo},
      {{"add", ani, fifo}, fifo + isFifo},
      {{"replace", fifo, "1", picture}, fifo + isFifo},
      {{"replace", ani, "1", fifo}, fifo + isFifo},
      {{"delete", fifo, "1"}, fifo + isFifo},
      {{"delete", linked, "1"}, linked + isFifo},
      {{"timing", fifo, "--delay", "50"}, fifo + isFifo},
      {{"hotspot", fifo, "1,1"}, fifo + isFifo},
      {{"create", dir, picture, "--force"}, dir + ": not a regular file (a folder)"},
      {{"add", dir, picture}, dir + ": not a regular file (a folder)"},
      {{"delete", sock, "1"}, sock + ": not a regular file (a socket)"},
      {{"add", ani, sock}, sock + ": not a regular file (a socket)"},
      {{"create", fresh, "/dev/null"}, "/dev/null: not a regular file (a character device)"},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& a : c.args) name += a + " ";
    // Far longer than any of these runs takes; a run that waits on the FIFO
    // is killed then and reported as timed out.
    ChildRun run = finishChild(startAnitool(c.args), 30);
    ASSERT_TRUE(run.exited) << name << ": " << run.err;
    EXPECT_EQ(run.status, 1) << name;
    EXPECT_EQ(run.err, "anitool: " + c.line + "\n") << name;
  }
  close(bound);
  EXPECT_EQ(readText(ani), cursor);
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_directory(dir));
  for (const auto& entry : fs::directory_iterator(folder)) {
    EXPECT_EQ(entry.path().filename().string().find(".anitool-"), std::string::npos) << entry.path();
  }
  for (const auto& entry : fs::directory_iterator(dir)) ADD_FAILURE() << "left in the folder: " << entry.path();
}

}  // namespace
