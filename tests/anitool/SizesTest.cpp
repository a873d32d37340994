// --sizes: X11 cursors and themes written at the nominal sizes asked for,
// a frame's own image where it holds that size and its largest scaled
// otherwise, read back by libXcursor and compared with the resampler's own
// output of the source; bad lists refused in one line.
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "AniBuilder.h"
#include "Files.h"
#include "Peers.h"
#include "Pictures.h"
#include "TestHost.h"
#include "cursor/Playback.h"
#include "cursor/StaticCursor.h"
#include "pictures/Resample.h"

// Last: X11's headers define macros (None, Status) that gtest's own use.
#include <X11/Xcursor/Xcursor.h>

namespace fs = std::filesystem;
using namespace anitool;

namespace {

// A colour on transparency with a soft edge and a hard one: alpha of every
// value, where a scaled image shows any bleeding of colour.
Picture softDisc(int32_t width, int32_t height, uint8_t shade) {
  Picture p = makePicture(width, height);
  for (int32_t y = 0; y < height; y++) {
    for (int32_t x = 0; x < width; x++) {
      double dx = (x - width / 2.0) / (width / 2.0);
      double dy = (y - height / 2.0) / (height / 2.0);
      double d = std::sqrt(dx * dx + dy * dy);
      if (d > 0.9) continue;
      uint8_t* px = p.pixel(x, y);
      px[0] = shade;
      px[1] = static_cast<uint8_t>(x * 255 / width);
      px[2] = static_cast<uint8_t>(y * 255 / height);
      px[3] = x < width / 2 ? 255 : static_cast<uint8_t>(255 * (0.9 - d) / 0.9);
    }
  }
  return p;
}

struct Image {
  uint32_t size, width, height, xhot, yhot, delay;
  std::vector<XcursorPixel> pixels;
};

std::vector<Image> imagesOf(XcursorImages* images) {
  std::vector<Image> out;
  if (images == nullptr) return out;
  for (int k = 0; k < images->nimage; k++) {
    const XcursorImage* i = images->images[k];
    out.push_back({i->size, i->width, i->height, i->xhot, i->yhot, i->delay,
                   std::vector<XcursorPixel>(i->pixels, i->pixels + static_cast<size_t>(i->width) * i->height)});
  }
  XcursorImagesDestroy(images);
  return out;
}

// As libXcursor stores a straight-alpha picture: premultiplied ARGB.
std::vector<XcursorPixel> premultiplied(const Picture& p) {
  std::vector<XcursorPixel> out;
  for (int32_t y = 0; y < p.height; y++) {
    for (int32_t x = 0; x < p.width; x++) {
      const uint8_t* c = p.pixel(x, y);
      auto m = [&](int k) { return static_cast<XcursorPixel>((uint32_t{c[k]} * c[3] + 127) / 255); };
      out.push_back(XcursorPixel{c[3]} << 24 | m(0) << 16 | m(1) << 8 | m(2));
    }
  }
  return out;
}

// The largest difference of any channel of any pixel.
int channelDistance(const std::vector<XcursorPixel>& a, const std::vector<XcursorPixel>& b) {
  if (a.size() != b.size()) return 256;
  int worst = 0;
  for (size_t i = 0; i < a.size(); i++) {
    for (int shift = 0; shift < 32; shift += 8) {
      worst = std::max(worst, std::abs(static_cast<int>(a[i] >> shift & 0xFF) - static_cast<int>(b[i] >> shift & 0xFF)));
    }
  }
  return worst;
}

int32_t nominal(const Picture& p) { return std::max(p.width, p.height); }

// The X11 cursor written from source with --sizes holds, for every step, an
// image at each size in the list's order: a size the frame holds exactly as
// the export without --sizes writes it, any other the frame's largest image
// as the resampler scales it, within a step of rounding; hotspots scaled as
// scaleHotspot states, delays as without --sizes.
void expectSizedCursor(const std::string& source, const std::string& sizes) {
  std::string folder = scratchFolder("sized");
  std::string plain = folder + "/plain";
  std::string sized = folder + "/sized";
  ChildRun run = runAnitool({"xcursor", source, plain});
  ASSERT_EQ(run.status, 0) << run.err;
  run = runAnitool({"xcursor", source, sized, "--sizes", sizes});
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<int32_t> list;
  std::istringstream words(sizes);
  for (std::string word; std::getline(words, word, ',');) list.push_back(std::atoi(word.c_str()));

  Playback playback;
  std::string why;
  ASSERT_TRUE(readAnyCursor(source, &playback, &why)) << why;
  std::vector<Image> all = imagesOf(XcursorFilenameLoadAllImages(sized.c_str()));
  ASSERT_EQ(all.size(), playback.steps.size() * list.size());
  for (size_t k = 0; k < playback.steps.size(); k++) {
    const PlayFrame& frame = playback.frames[static_cast<size_t>(playback.steps[k].frame)];
    const PlayImage* largest = &frame.images.front();
    for (const PlayImage& i : frame.images) largest = nominal(i.picture) > nominal(largest->picture) ? &i : largest;
    for (size_t j = 0; j < list.size(); j++) {
      SCOPED_TRACE("step " + std::to_string(k) + " size " + std::to_string(list[j]));
      const Image& got = all[k * list.size() + j];
      EXPECT_EQ(got.size, static_cast<uint32_t>(list[j]));
      EXPECT_EQ(got.delay, jiffiesToWholeMs(playback.steps[k].jiffies));
      const PlayImage* held = nullptr;
      for (const PlayImage& i : frame.images) held = held == nullptr && nominal(i.picture) == list[j] ? &i : held;
      if (held != nullptr) {
        // As the export without --sizes wrote it, step for step.
        std::vector<Image> before = imagesOf(XcursorFilenameLoadImages(plain.c_str(), list[j]));
        ASSERT_EQ(before.size(), playback.steps.size());
        EXPECT_EQ(got.pixels, before[k].pixels);
        EXPECT_EQ(got.xhot, before[k].xhot);
        EXPECT_EQ(got.yhot, before[k].yhot);
        EXPECT_EQ(got.delay, before[k].delay);
        continue;
      }
      int32_t w = 0;
      int32_t h = 0;
      scaledExtent(largest->picture.width, largest->picture.height, list[j], &w, &h);
      ASSERT_EQ(got.width, static_cast<uint32_t>(w));
      ASSERT_EQ(got.height, static_cast<uint32_t>(h));
      Picture expected;
      ASSERT_TRUE(resamplePicture(largest->picture, w, h, &expected));
      EXPECT_LE(channelDistance(got.pixels, premultiplied(expected)), 1);
      EXPECT_EQ(got.xhot, scaleHotspot(largest->hotspotX, largest->picture.width, w));
      EXPECT_EQ(got.yhot, scaleHotspot(largest->hotspotY, largest->picture.height, h));
    }
  }
}

TEST(XcursorSizes, EveryStepHoldsEachSizeAsHeldOrScaled) {
  struct Case {
    int32_t width, height;
    std::string hotspot, sizes;
  } cases[] = {
      {32, 32, "9,20", "32,48,64"},
      // Scaled by the larger side: 64 x 32 and 20 x 10.
      {40, 20, "39,3", "20,64"},
      // Down as well as up, and a hotspot on the last pixel.
      {32, 32, "31,31", "16,24,256"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " + c.sizes);
    std::string folder = scratchFolder("sizes source");
    std::string a = writePicture(folder, "a.png", softDisc(c.width, c.height, 200));
    std::string b = writePicture(folder, "b.png", softDisc(c.width, c.height, 40));
    std::string ani = folder + "/in.ani";
    ChildRun run = runAnitool({"create", ani, a, b, a, "--depth", "32", "--delays", "50,100,150", "--hotspot",
                               c.hotspot});
    ASSERT_EQ(run.status, 0) << run.err;
    expectSizedCursor(ani, c.sizes);
  }
}

// Real cursors whose frames hold two sizes, the larger first or last: both
// as they are, the others scaled from the larger.
TEST(XcursorSizes, RealFramesOfTwoSizesKeepBothAndScaleTheLarger) {
  SKIP_WITHOUT_CORPUS();
  expectSizedCursor(corpusPath("gdkpixbuf-test-animation.ani"), "64,48,32");
  expectSizedCursor(corpusPath("materialdark-busy.ani"), "96,64,32,48");
}

TEST(XcursorSizes, BadListsAreRefusedInOneLine) {
  std::string folder = scratchFolder("sizes refused");
  std::string picture = writePicture(folder, "f.png", patternPicture(16, 16, 3, true, 0));
  std::string ani = folder + "/a.ani";
  ASSERT_EQ(runAnitool({"create", ani, picture}).status, 0);
  fs::create_directories(folder + "/pack");
  fs::copy_file(ani, folder + "/pack/Normal Select.ani");
  const std::string lead = "anitool: --sizes needs nominal sizes of 1 to 256 separated by commas, not '";
  struct Case {
    std::string list, line;
  } cases[] = {
      {"", lead + "'"},
      {"0", lead + "0'"},
      {"32,257", lead + "32,257'"},
      {"32,x", lead + "32,x'"},
      {"32,,48", lead + "32,,48'"},
      {"32,-1", lead + "32,-1'"},
      {"48,32,48", "anitool: --sizes names 48 twice; give each size once"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.list + "'");
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"xcursor", ani, folder + "/out"},
          std::vector<std::string>{"theme", "import", folder + "/pack", folder + "/out"}}) {
      std::vector<std::string> args = command;
      args.push_back("--sizes");
      args.push_back(c.list);
      ChildRun run = runAnitool(args);
      EXPECT_EQ(run.status, 2);
      std::string help = command[0] == "xcursor" ? "xcursor" : "theme import";
      EXPECT_EQ(run.err, c.line + " (see 'anitool " + help + " --help')\n");
      EXPECT_EQ(run.out, "");
      EXPECT_FALSE(fs::exists(folder + "/out"));
    }
  }
}

// In a child process: libXcursor reads its search path once, on its first
// call. For each size, the nominal size, width and count of the images
// served for name.
std::string servedSizes(const std::string& searchPath, const std::string& theme, const std::string& name,
                        const std::vector<int>& sizes) {
  std::string results = scratchFolder("sizes child") + "/served";
  pid_t pid = fork();
  if (pid == 0) {
    setenv("XCURSOR_PATH", searchPath.c_str(), 1);
    std::FILE* out = std::fopen(results.c_str(), "w");
    for (int size : sizes) {
      XcursorImages* images = XcursorLibraryLoadImages(name.c_str(), theme.c_str(), size);
      if (images == nullptr) {
        std::fprintf(out, "%d: none\n", size);
        continue;
      }
      std::fprintf(out, "%d: %u %u x %d\n", size, images->images[0]->size, images->images[0]->width, images->nimage);
      XcursorImagesDestroy(images);
    }
    std::fclose(out);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the libXcursor child failed";
  return readText(results);
}

// A pack of 32-pixel cursors imported with --sizes: libXcursor serves each
// size by the names desktops ask for, every step of it; and the files are
// budgeted at those sizes before any is decoded, so one whose X11 cursor
// would pass 256 MB only scaled is left out.
TEST(ThemeImportSizes, DesktopsGetEachSizeAndTheLimitCountsScaledImages) {
  std::string root = scratchFolder("sizes theme");
  std::string picture = writePicture(root, "f.png", softDisc(32, 32, 90));
  fs::create_directories(root + "/pack");
  ChildRun run = runAnitool({"create", root + "/pack/Normal Select.ani", picture, picture, "--depth", "32",
                             "--delays", "50,100"});
  ASSERT_EQ(run.status, 0) << run.err;
  // 1100 steps of two 32-pixel frames: 4.5 MB as an X11 cursor, 288 MB at 256.
  TestAni busy = simpleAni(2, 32, 32, 8);
  busy.setStepCount = true;
  busy.stepCount = 1100;
  busy.hasSeq = true;
  for (int k = 0; k < busy.stepCount; k++) busy.seq.push_back(static_cast<uint32_t>(k % 2));
  writeFile(root + "/pack/Busy.ani", buildAni(busy));

  fs::create_directories(root + "/icons");
  run = runAnitool({"theme", "import", root + "/pack", root + "/icons/t", "--sizes", "24,32,48,64"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("2 frames, 2 steps, 24x24, 32x32, 48x48, 64x64"), std::string::npos) << run.out;
  EXPECT_EQ(servedSizes(root + "/icons", "t", "left_ptr", {24, 32, 48, 64}),
            "24: 24 24 x 2\n32: 32 32 x 2\n48: 48 48 x 2\n64: 64 64 x 2\n");
  EXPECT_EQ(servedSizes(root + "/icons", "t", "watch", {64}), "64: 64 64 x 1100\n");

  run = runAnitool({"theme", "import", root + "/pack", root + "/icons/big", "--sizes", "32,256"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "anitool: " + root + "/pack/Busy.ani: busy: its X11 cursor would come to more than 256 MB; left out\n");
  EXPECT_EQ(servedSizes(root + "/icons", "big", "watch", {256}), "256: none\n");
  EXPECT_EQ(servedSizes(root + "/icons", "big", "left_ptr", {256}), "256: 256 256 x 2\n");
}

}  // namespace
