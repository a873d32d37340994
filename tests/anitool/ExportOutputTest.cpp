// The files anitool's exports write (xcursor, preview, extract): an old
// output survives a failed or killed run, and a cursor of many steps costs
// memory by its frames and is refused up front when its output would pass a
// limit. Run as a person runs the tool; readers we did not write read back
// what it wrote.
#include <gif_lib.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>

#include "AniBuilder.h"
#include "Peers.h"
#include "Pictures.h"
#include "TestHost.h"

// Last: X11's headers define macros (None, Status) that gtest's own use.
#include <X11/Xcursor/Xcursor.h>

namespace fs = std::filesystem;

namespace {

// A cursor of two frames shown alternately for `steps` steps, the second at
// twice the first one's delay.
Bytes alternatingAni(int steps, int32_t side, uint16_t bits) {
  TestAni ani = simpleAni(2, side, side, bits);
  ani.setStepCount = true;
  ani.stepCount = steps;
  ani.hasSeq = true;
  ani.hasRate = true;
  for (int k = 0; k < steps; k++) {
    ani.seq.push_back(static_cast<uint32_t>(k % 2));
    ani.rate.push_back(k % 2 == 0 ? 3 : 6);
  }
  return buildAni(ani);
}

// Every file the child writes stops at `bytes`. Past it, the write fails
// (SIGXFSZ ignored) or the kernel kills the child in the middle of it (the
// signal's default): a failure and a kill at a known point of the write,
// with no clock involved.
std::function<void()> fileSizeLimit(rlim_t bytes, bool killed) {
  return [bytes, killed] {
    struct rlimit limit = {bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, killed ? SIG_DFL : SIG_IGN);
  };
}

ChildRun runLimited(const std::vector<std::string>& args, rlim_t bytes, bool killed) {
  return finishChild(startAnitool(args, fileSizeLimit(bytes, killed)));
}

// An export whose output passes the child's file-size limit, and the file it
// writes (OUT, or the first frame extract writes into OUT).
struct OutputCase {
  const char* name;
  std::vector<std::string> args;  // IN and OUT stand for the cursor and the output
  const char* written;            // the file within OUT extract writes first; empty: OUT itself
};

const std::vector<OutputCase> kOutputCases = {
    {"xcursor", {"xcursor", "IN", "OUT"}, ""},
    {"preview", {"preview", "IN", "OUT", "--scale", "4"}, ""},
    {"extract", {"extract", "IN", "OUT"}, "/frame-01.png"},
};

// Far below every output of the fixture (xcursor 2 x 16 KB of pixels, a
// preview of 256 x 256 noisy pixels per step, a PNG of 64 x 64 noisy
// pixels), far above the tool's messages on standard error.
const rlim_t kSmallFileLimit = 1024;
const Bytes kOldOutput(33168, 0x5A);

struct OutputFixture {
  std::string folder;
  std::string in;
  std::string out;  // what the old bytes are in
  std::vector<std::string> args;
};

OutputFixture outputFixture(const OutputCase& c) {
  OutputFixture f;
  f.folder = scratchFolder(c.name);
  f.in = f.folder + "/in.ani";
  writeFile(f.in, alternatingAni(4, 64, 24));
  // A preview's output is a GIF by its name.
  std::string out = f.folder + (*c.written != '\0' ? "/frames" : c.args[0] == "preview" ? "/out.gif" : "/out");
  if (*c.written != '\0') fs::create_directories(out);
  f.out = out + c.written;
  writeFile(f.out, kOldOutput);
  for (const std::string& a : c.args) f.args.push_back(a == "IN" ? f.in : a == "OUT" ? out : a);
  return f;
}

std::string outFolder(const OutputFixture& f) { return fs::path(f.out).parent_path().string(); }

// A failing xcursor cut an existing 33,168-byte OUT to 0 bytes, and a
// failing preview or extract removed it.
TEST(AnitoolExports, FailedWriteLeavesTheOldOutputByteIdentical) {
  for (const OutputCase& c : kOutputCases) {
    SCOPED_TRACE(c.name);
    OutputFixture f = outputFixture(c);
    ChildRun run = runLimited(f.args, kSmallFileLimit, false);
    ASSERT_TRUE(run.exited) << "signal " << run.status;
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.err.find("cannot write: "), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(readFile(f.out), kOldOutput);
    EXPECT_EQ(toolTemporariesIn(outFolder(f)), std::vector<std::string>{}) << "a failed run left its temporary";
  }
}

// A preview killed after 3 s left a 19.8 MB partial GIF in place of the old
// one. Killed in the middle of a write, each export leaves the old output
// and its temporary, which the next run of the same output removes.
TEST(AnitoolExports, KilledExportLeavesTheOldOutputAndTheNextRunItsTemporaryGone) {
  for (const OutputCase& c : kOutputCases) {
    SCOPED_TRACE(c.name);
    OutputFixture f = outputFixture(c);
    ChildRun killed = runLimited(f.args, kSmallFileLimit, true);
    ASSERT_FALSE(killed.exited) << "not killed; status " << killed.status << ": " << killed.err;
    EXPECT_EQ(killed.status, SIGXFSZ);
    EXPECT_EQ(readFile(f.out), kOldOutput);
    EXPECT_EQ(toolTemporariesIn(outFolder(f)).size(), 1u) << "the write was not to a temporary";

    ChildRun again = runAnitool(f.args);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(readFile(f.out), kOldOutput);
    EXPECT_EQ(toolTemporariesIn(outFolder(f)), std::vector<std::string>{}) << "the killed run's temporary stayed";
  }
}

// The output takes the old file's permissions, or a new file's under the
// umask: the temporary's own 0600 does not show.
TEST(AnitoolExports, OutputKeepsTheOldModeOrGetsANewFilesMode) {
  std::string folder = scratchFolder("mode");
  std::string in = folder + "/in.ani";
  writeFile(in, alternatingAni(2, 8, 4));
  std::string old = folder + "/old.gif";
  writeFile(old, kOldOutput);
  fs::permissions(old, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                           fs::perms::others_read);
  ASSERT_EQ(runAnitool({"preview", in, old}).status, 0);
  EXPECT_EQ(fs::status(old).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

  mode_t mask = umask(0);
  umask(mask);
  ASSERT_EQ(runAnitool({"xcursor", in, folder + "/new"}).status, 0);
  EXPECT_EQ(static_cast<mode_t>(fs::status(folder + "/new").permissions()), 0666 & ~mask);
}

struct LimitCase {
  const char* name;
  int steps;
  int32_t side;
  std::vector<std::string> args;  // IN and OUT stand for the cursor and the output
  std::string line;               // all of standard error, OUT and IN replaced
};

// Each refusal is one line naming the limit and what lifts it, given before
// anything is written: under a file-size limit far below the output, the
// tool is neither killed nor leaves a temporary, and the old output stays.
TEST(AnitoolExports, OutputsPastTheirLimitsAreRefusedUpFrontInOneLine) {
  const std::vector<LimitCase> cases = {
      {"more steps than libXcursor reads", 65537, 2, {"xcursor", "IN", "OUT"},
       "anitool: IN: has 65537 steps; libXcursor reads an X11 cursor of at most 65536, so no option lifts "
       "this; nothing written\n"},
      {"X11 cursor past the default limit", 1100, 255, {"xcursor", "IN", "OUT"},
       "anitool: OUT: the X11 cursor's images would come to 272.9 MB (1100 steps); the limit is 256 MB "
       "(--max-output-mb N lifts it)\n"},
      {"X11 cursor past a limit given", 300, 32, {"xcursor", "IN", "OUT", "--max-output-mb", "1"},
       "anitool: OUT: the X11 cursor's images would come to 1.2 MB (300 steps); the limit is 1 MB "
       "(--max-output-mb N lifts it)\n"},
      // 1.2 MB as it is, under the limit; 6.2 MB with 64 scaled in.
      {"X11 cursor past a limit given with its scaled sizes", 300, 32,
       {"xcursor", "IN", "OUT", "--sizes", "32,64", "--max-output-mb", "2"},
       "anitool: OUT: the X11 cursor's images would come to 5.9 MB (300 steps of several sizes, 600 images); the "
       "limit is 2 MB (--max-output-mb N lifts it)\n"},
      {"preview past the default limit", 1100, 255, {"preview", "IN", "OUT", "--scale", "8"},
       "anitool: OUT: the preview would come to 4366.5 MB decoded (1100 steps at --scale 8); the limit is "
       "256 MB (--max-output-mb N lifts it)\n"},
      {"preview past a limit given", 300, 32, {"preview", "IN", "OUT", "--max-output-mb", "1"},
       "anitool: OUT: the preview would come to 1.4 MB decoded (300 steps at --scale 2); the limit is 1 MB "
       "(--max-output-mb N lifts it)\n"},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string folder = scratchFolder("limit");
    std::string in = folder + "/in.ani";
    std::string out = folder + (c.args[0] == "preview" ? "/out.gif" : "/out");
    writeFile(in, alternatingAni(c.steps, c.side, 8));
    writeFile(out, kOldOutput);
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(a == "IN" ? in : a == "OUT" ? out : a);
    ChildRun run = runLimited(args, 1 << 20, true);
    ASSERT_TRUE(run.exited) << "killed writing: signal " << run.status;
    EXPECT_EQ(run.status, 1);
    std::string line = c.line;
    for (const auto& [word, path] : {std::pair<std::string, std::string>{"OUT", out}, {"IN", in}}) {
      for (size_t at = line.find(word + ":"); at != std::string::npos; at = line.find(word + ":")) {
        line.replace(at, word.size(), path);
      }
    }
    EXPECT_EQ(run.err, line);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(readFile(out), kOldOutput);
    EXPECT_EQ(toolTemporariesIn(folder), std::vector<std::string>{});
  }
}

// Noise, which the GIF encoder writes at more than a byte a pixel: the
// estimate up front passes it, and the file itself stops at the limit.
TEST(AnitoolExports, PreviewOfNoiseStopsAtTheLimitAsItIsWritten) {
  std::string folder = scratchFolder("noise");
  anitool::Picture noise = anitool::makePicture(255, 255);
  uint32_t state = 12345;
  for (size_t i = 0; i < noise.rgba.size(); i++) {
    state = state * 1103515245u + 12345u;
    noise.rgba[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>(state >> 24);
  }
  std::string picture = writePicture(folder, "noise.png", noise);
  std::string in = folder + "/in.ani";
  // 15 steps of 255 x 255: 0.94 MB at a byte a pixel.
  std::vector<std::string> create{"create", in};
  for (int i = 0; i < 15; i++) create.push_back(picture);
  create.insert(create.end(), {"--depth", "24"});
  ASSERT_EQ(runAnitool(create).status, 0);
  std::string out = folder + "/p.gif";
  writeFile(out, kOldOutput);
  ChildRun run = runAnitool({"preview", in, out, "--scale", "1", "--max-output-mb", "1"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "anitool: " + out + ": the preview reached the limit as it was written; not replaced; the limit "
                     "is 1 MB (--max-output-mb N lifts it)\n");
  EXPECT_EQ(readFile(out), kOldOutput);
  EXPECT_EQ(toolTemporariesIn(folder), std::vector<std::string>{});
  ASSERT_EQ(runAnitool({"preview", in, out, "--scale", "1", "--max-output-mb", "2"}).status, 0);
  EXPECT_GT(fs::file_size(out), uint64_t{1} << 20) << "the noise compressed: the case shows nothing";
}

// A cursor of 2 frames and many steps becomes an X11 cursor of an image per
// step, written by libXcursor from records that share the two frames'
// pixels: the tool's memory grows with the frames, where one picture per step
// made 12,000 steps of 48 x 48 take some 110 MB. libXcursor reads every step
// back with its frame and delay.
TEST(AnitoolExports, ManyStepsOfFewFramesExportWithinTheFramesMemory) {
  const int kSteps = 12000;
  const int32_t kSide = 48;
  std::string folder = scratchFolder("many");
  std::string in = folder + "/in.ani";
  writeFile(in, alternatingAni(kSteps, kSide, 8));
  const uint64_t perStepImage = uint64_t{4} * kSide * kSide;
  const uint64_t everyStepsImages = kSteps * perStepImage;

  ChildRun run = runAnitool({"xcursor", in, folder + "/c"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The tool under AddressSanitizer takes some tens of MB of its own; the
  // images of every step would take twice the bound.
  EXPECT_LT(static_cast<uint64_t>(run.maxRssKb) * 1024, everyStepsImages / 2) << "kB: " << run.maxRssKb;

  XcursorImages* images = XcursorFilenameLoadImages((folder + "/c").c_str(), kSide);
  ASSERT_NE(images, nullptr);
  ASSERT_EQ(images->nimage, kSteps);
  int wrong = 0;
  for (int k = 0; k < kSteps; k++) {
    const XcursorImage* image = images->images[k];
    const XcursorImage* same = images->images[k % 2];
    wrong += image->delay != (k % 2 == 0 ? 50u : 100u) || image->width != static_cast<XcursorDim>(kSide) ||
             !std::equal(image->pixels, image->pixels + kSide * kSide, same->pixels);
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_FALSE(std::equal(images->images[0]->pixels, images->images[0]->pixels + kSide * kSide,
                          images->images[1]->pixels))
      << "the two frames came out alike";
  XcursorImagesDestroy(images);

  // The same cursor as a preview: giflib reads an image per step.
  ChildRun preview = runAnitool({"preview", in, folder + "/p.gif", "--scale", "1"});
  ASSERT_EQ(preview.status, 0) << preview.err;
  int error = 0;
  GifFileType* gif = DGifOpenFileName((folder + "/p.gif").c_str(), &error);
  ASSERT_NE(gif, nullptr);
  ASSERT_EQ(DGifSlurp(gif), GIF_OK);
  EXPECT_EQ(gif->ImageCount, kSteps);
  for (int k : {0, 1, kSteps - 1}) {
    GraphicsControlBlock control{};
    ASSERT_EQ(DGifSavedExtensionToGCB(gif, k, &control), GIF_OK);
    EXPECT_EQ(control.DelayTime, k % 2 == 0 ? 5 : 10) << k;
  }
  DGifCloseFile(gif, &error);
}

}  // namespace
