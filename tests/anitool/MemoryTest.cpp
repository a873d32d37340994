// What anitool holds for a small file whose headers claim large images: a
// command's peak memory follows its output and the largest frame the file
// holds, never the sizes its headers give nor its count of frames. Each
// command runs as a person runs it, its own peak measured by the child
// runner (ChildRun.h).
#include <filesystem>

#include "AniBuilder.h"
#include "Peers.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

const int32_t kSide = 1024;  // the largest side the tool loads
const int kFrames = 1024;    // the most frames it visits

// A 32-bit image of side x side whose bytes stop at its header.
TestImage headerOnly(int32_t side) {
  TestImage image;
  image.width = side;
  image.height = side;
  image.bitCount = 32;
  return image;
}

// 1,024 frames of one header-only 1024 x 1024 image each: 72 KB that claim
// 4 GB of pixels.
Bytes headerOnlyAni() {
  TestAni ani;
  for (int i = 0; i < kFrames; i++) ani.frames.push_back(iconChunk(headerOnly(kSide)));
  return buildAni(ani);
}

// A static cursor of 1,024 header-only images, 1 x 1 to 1024 x 1024: 57 KB
// that claim 1.4 GB as one frame of every size.
Bytes headerOnlyCur() {
  TestIcon icon;
  for (int32_t side = 1; side <= kSide; side++) icon.images.push_back(headerOnly(side));
  return iconResource(icon);
}

// 64 frames of two directory entries each, both naming one real 1024 x
// 1024 image stored once behind the last frame (a directory of several
// entries may name its images anywhere): 4 MB that load as 64 frames of
// 4 MB, of which the one step shows the first (or, with everyFrame, a step
// shows each). The loads succeed, so only loading a frame at a time keeps
// the memory down.
const int kSharedFrames = 64;
Bytes sharedRowsAni(bool everyFrame) {
  TestAni ani;
  if (!everyFrame) {
    ani.setStepCount = true;
    ani.stepCount = 1;
    ani.hasSeq = true;
    ani.seq = {0};
  }
  const uint32_t chunkBytes = 8 + 6 + 2 * 16;
  const size_t firstFrame = frameListOffset(ani) + 12;
  for (int i = 0; i < kSharedFrames; i++) {
    const size_t directory = firstFrame + static_cast<size_t>(i) * chunkBytes + 8;
    const size_t image = firstFrame + size_t{kSharedFrames} * chunkBytes;
    Bytes icon;
    putLE16(icon, 0);
    putLE16(icon, 2);
    putLE16(icon, 2);
    for (int k = 0; k < 2; k++) {
      icon.insert(icon.end(), {0, 0, 0, 0});  // 256 x 256 in the entry; the header says 1024
      putLE16(icon, 0);
      putLE16(icon, 0);
      putLE32(icon, 40);
      putLE32(icon, static_cast<uint32_t>(image - directory));
    }
    ani.frames.push_back(chunk("icon", icon));
  }
  TestImage shared = headerOnly(kSide);
  shared.colour = patternBytes(4 * kSide * kSide, 1, 3);
  shared.mask = Bytes(size_t{kSide / 8} * kSide, 0);
  ani.trailing = imageBytes(shared);
  return buildAni(ani);
}

const uint64_t kMb = uint64_t{1} << 20;
// anitool under AddressSanitizer takes some 30 to 45 MB of its own.
const uint64_t kToolMb = 64;
// One decoded 1024 x 1024 frame at 4 bytes a pixel.
const uint64_t kFrameMb = 4;

struct MemoryCase {
  const char* name;
  std::vector<std::string> args;  // IN, OUT and PACK stand for the input, an output and the pack
  int status;
  const char* said;  // in what the tool writes to standard error; empty: nothing
  // Its output and the largest frame the file holds, in MB: the bound is
  // the tool's own memory and a few times these.
  uint64_t outputAndFrameMb;
};

TEST(AnitoolMemory, SmallFilesClaimingLargeImagesCostWhatTheyHold) {
  std::string folder = scratchFolder("hostile");
  const std::string ani = folder + "/header-only.ani";
  const std::string cur = folder + "/header-only.cur";
  const std::string shared = folder + "/shared-rows.ani";
  const std::string everyShared = folder + "/shared-rows-every-frame.ani";
  writeFile(ani, headerOnlyAni());
  writeFile(cur, headerOnlyCur());
  writeFile(shared, sharedRowsAni(false));
  writeFile(everyShared, sharedRowsAni(true));
  // A pack of both header-only cursors, converted on two threads at once.
  const std::string pack = folder + "/pack";
  fs::create_directories(pack);
  fs::copy_file(ani, pack + "/Busy.ani");
  fs::copy_file(cur, pack + "/Normal Select.cur");
  ASSERT_LT(fs::file_size(ani) + fs::file_size(cur), 256 * 1024u);

  const std::string cutShort = "frame cut short: the file ends before the rows of its 1024 x 1024 image";
  const std::string sheetLine = "anitool: OUT/sheet.png: the sheet of 64 frames would come to 262.1 MB decoded; "
                                "nothing extracted; the limit is 256 MB (--max-output-mb N lifts it)\n";
  const std::vector<MemoryCase> cases = {
      {"info, header-only frames", {"info", ani}, 0, "", 0},
      {"extract, header-only frames", {"extract", ani, "OUT"}, 1, "frames 1-1024: frame cut short", 0},
      {"preview, header-only frames", {"preview", ani, "OUT.gif"}, 1, "frame 1: frame cut short", 0},
      {"xcursor, header-only frames", {"xcursor", ani, "OUT"}, 1, "frame 1: frame cut short", 0},
      {"info, header-only static cursor", {"info", cur}, 0, "", 0},
      {"xcursor, header-only static cursor", {"xcursor", cur, "OUT"}, 1, "frame 1 image 97: frame cut short", 0},
      {"extract, header-only static cursor", {"extract", cur, "OUT"}, 1, "image 97: frame cut short", 0},
      {"theme import of a header-only pack", {"theme", "import", "PACK", "OUT", "--jobs", "2"}, 1, "; left out", 0},
      {"info, shared rows", {"info", shared}, 0, "", kFrameMb},
      {"xcursor, one step of shared rows", {"xcursor", shared, "OUT"}, 0, "", 2 * kFrameMb},
      {"preview, one step of shared rows", {"preview", shared, "OUT.gif", "--scale", "1"}, 0, "", 2 * kFrameMb},
      {"extract, a sheet over the limit", {"extract", shared, "OUT"}, 1, sheetLine.c_str(), 0},
      // Refused from the directories, before a frame is decoded.
      {"xcursor over the limit", {"xcursor", everyShared, "OUT", "--max-output-mb", "100"}, 1,
       "would come to 256.0 MB (64 steps); the limit is 100 MB", 0},
      {"preview over the limit", {"preview", everyShared, "OUT.gif", "--max-output-mb", "100"}, 1,
       "would come to 256.0 MB decoded (64 steps at --scale 2); the limit is 100 MB", 0},
  };
  int run = 0;
  for (const MemoryCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = folder + "/out-" + std::to_string(++run);
    std::vector<std::string> args;
    for (const std::string& a : c.args) {
      args.push_back(a == "OUT" ? out : a == "OUT.gif" ? out + ".gif" : a == "PACK" ? pack : a);
    }
    ChildRun child = finishChild(startAnitool(args, [folder] {
      setenv("TMPDIR", folder.c_str(), 1);
      // AddressSanitizer sets up to 256 MB of freed memory aside to catch
      // its later use, which would count every frame loaded and dropped: a
      // small quarantine leaves the peak to what the tool holds.
      const char* options = getenv("ASAN_OPTIONS");
      std::string joined = options != nullptr && *options != '\0' ? std::string(options) + ":" : "";
      setenv("ASAN_OPTIONS", (joined + "quarantine_size_mb=4").c_str(), 1);
    }));
    ASSERT_TRUE(child.exited) << "signal " << child.status << ": " << child.err;
    EXPECT_EQ(child.status, c.status) << child.err;
    std::string said = c.said;
    for (size_t at = said.find("OUT"); at != std::string::npos; at = said.find("OUT")) said.replace(at, 3, out);
    if (said.empty()) {
      EXPECT_EQ(child.err, "");
    } else if (said.back() == '\n') {
      EXPECT_EQ(child.err, said);
    } else {
      EXPECT_NE(child.err.find(said), std::string::npos) << child.err;
    }
    if (std::string(c.name).rfind("info", 0) == 0 && c.outputAndFrameMb == 0) {
      EXPECT_NE(child.out.find(cutShort), std::string::npos) << "the load column tells why";
    }
    const uint64_t bound = (kToolMb + 4 * c.outputAndFrameMb) * kMb;
    EXPECT_LT(static_cast<uint64_t>(child.maxRssKb) * 1024, bound) << "kB: " << child.maxRssKb;
  }
}

}  // namespace
