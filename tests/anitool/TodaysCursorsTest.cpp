// Cursors as people have them today, through anitool: 32-bit frames with
// alpha, frames of several sizes, and "rate" and "seq " behind the frame
// list. Checked with readers we did not write: libXcursor for the X11
// cursor, gdk-pixbuf for what anitool creates, giflib for the preview.
#include <gif_lib.h>

#include <filesystem>
#include <map>
#include <set>

#include "AniBuilder.h"
#include "Peers.h"
#include "Pictures.h"
#include "TestHost.h"

// Last: X11's headers define macros (None, Status) that gtest's own use.
#include <X11/Xcursor/Xcursor.h>

using namespace anitool;
namespace fs = std::filesystem;

namespace {

// A picture whose alpha runs through every value, so that only a reader
// that keeps alpha whole gives it back.
Picture softPicture(int32_t width, int32_t height, uint32_t seed) {
  Picture p = gradientPicture(width, height, seed);
  for (int32_t y = 0; y < height; y++) {
    for (int32_t x = 0; x < width; x++) {
      uint8_t* px = p.pixel(x, y);
      px[3] = static_cast<uint8_t>((x * 37 + y * 11 + seed) % 256);
      if (px[3] == 0) px[0] = px[1] = px[2] = 0;  // stored as 0 where nothing shows
    }
  }
  return p;
}

// A 32-bit image of 4-byte pixels b, g, r, a for every pixel, with its AND
// mask set where alpha is 0.
TestImage argbImage(int32_t width, int32_t height, uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
  TestImage image = makeImage(width, height, 32, 1);
  for (size_t i = 0; i < image.colour.size(); i += 4) {
    image.colour[i] = b;
    image.colour[i + 1] = g;
    image.colour[i + 2] = r;
    image.colour[i + 3] = a;
  }
  std::fill(image.mask.begin(), image.mask.end(), a == 0 ? 0xFF : 0x00);
  return image;
}

// A cursor whose "rate" and "seq " follow the frame list, as the piano file
// has them: the platform reads 4 steps and the frames' hotspot.
Bytes tablesAfterFrames() {
  TestAni ani;
  ani.setStepCount = true;
  ani.stepCount = 4;
  for (uint32_t seed = 1; seed <= 2; seed++) {
    TestIcon icon;
    icon.images.push_back(makeImage(16, 16, 4, seed));
    Bytes frame = iconChunk(icon);
    // Hotspot 5,7 in the directory entry (after "icon", size and the 6-byte directory).
    frame[8 + 6 + 4] = 5;
    frame[8 + 6 + 6] = 7;
    ani.frames.push_back(frame);
  }
  Bytes file = buildAni(ani);
  append(file, chunk("rate", table({3, 6, 9, 12})));
  append(file, chunk("seq ", table({0, 1, 1, 0})));
  Bytes riffSize;
  putLE32(riffSize, static_cast<uint32_t>(file.size() - 8));
  std::copy(riffSize.begin(), riffSize.end(), file.begin() + 4);
  return file;
}

struct Image {
  XcursorDim size, width, height, xhot, yhot;
  XcursorUInt delay;
};

std::vector<Image> xcursorImages(const std::string& path) {
  std::vector<Image> out;
  XcursorImages* images = XcursorFilenameLoadAllImages(path.c_str());
  if (images == nullptr) return out;
  for (int i = 0; i < images->nimage; i++) {
    const XcursorImage* im = images->images[i];
    out.push_back(Image{im->size, im->width, im->height, im->xhot, im->yhot, im->delay});
  }
  XcursorImagesDestroy(images);
  return out;
}

// The platform reads the piano's "seq " behind its frames: 8 steps at the
// hotspot 13,9, where anitool wrote 5 steps at 0,0.
TEST(TodaysCursors, TablesBehindTheFramesReachInfoXcursorAndPreview) {
  std::string folder = scratchFolder("after");
  std::string built = folder + "/after.ani";
  writeFile(built, tablesAfterFrames());
  struct Case {
    std::string path;
    size_t steps;
    XcursorDim xhot, yhot;
    std::vector<XcursorUInt> delays;  // empty: every step's is 250 ms
  };
  std::vector<Case> cases = {{built, 4, 5, 7, {50, 100, 150, 200}}};
  if (corpusPresent()) cases.push_back({corpusPath("webamp-anicursor-fixture-piano.ani"), 8, 13, 9, {}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ChildRun info = runAnitool({"info", c.path});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find(" frames, " + std::to_string(c.steps) + " steps,"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("  " + std::to_string(c.xhot) + "," + std::to_string(c.yhot) + "  "), std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("not editable"), std::string::npos) << "the editors keep refusing it";

    ChildRun x = runAnitool({"xcursor", c.path, folder + "/cursor"});
    ASSERT_EQ(x.status, 0) << x.err;
    std::vector<Image> images = xcursorImages(folder + "/cursor");
    ASSERT_EQ(images.size(), c.steps);
    for (size_t k = 0; k < images.size(); k++) {
      EXPECT_EQ(images[k].xhot, c.xhot) << k;
      EXPECT_EQ(images[k].yhot, c.yhot) << k;
      EXPECT_EQ(images[k].delay, c.delays.empty() ? 250u : c.delays[k]) << k;
    }

    ChildRun gif = runAnitool({"preview", c.path, folder + "/p.gif"});
    ASSERT_EQ(gif.status, 0) << gif.err;
    int error = 0;
    GifFileType* file = DGifOpenFileName((folder + "/p.gif").c_str(), &error);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(DGifSlurp(file), GIF_OK);
    EXPECT_EQ(static_cast<size_t>(file->ImageCount), c.steps);
    DGifCloseFile(file, &error);
  }
}

// Every real file that loads becomes an X11 cursor of every size of every
// step: libXcursor reads as many images of each size as there are steps,
// each at its own nominal size with a hotspot inside it.
TEST(TodaysCursors, XcursorOfEveryRealFileHoldsEverySizeOfEveryStep) {
  SKIP_WITHOUT_CORPUS();
  // Steps, and the sizes of every frame, as MANIFEST.tsv gives them.
  struct Real {
    const char* name;
    size_t steps;
    std::set<XcursorDim> sizes;
  };
  const std::vector<Real> files = {
      {"anifileextractor-test.ani", 20, {32}},           {"animecursors-24bpp-seq-only.ani", 84, {32}},
      {"animecursors-mixed-4-8bpp.ani", 96, {32}},       {"bluearchive-millennium-link.ani", 44, {32, 48, 64}},
      {"gdkpixbuf-fail-cve-2022-48622.ani", 2, {32, 48}}, {"gdkpixbuf-test-animation.ani", 18, {32, 48}},
      {"jvcl-example-bchball.ani", 4, {32}},             {"katahiromz-showanicursor-searching.ani", 3, {32}},
      {"macoscursors-sierra-normal-busy.ani", 16, {128}}, {"materialdark-busy.ani", 21, {32, 64}},
      {"sdlimage-test-rgbrgb.ani", 6, {256}},            {"webamp-anicursor-fixture-piano.ani", 8, {32}},
      {"webamp-fixture-aftershock-close.ani", 16, {32}}, {"webamp-fixture-greendimension-eqslid.ani", 2, {32}},
      {"webamp-fixture-supermario-close.ani", 17, {32}}, {"webamp-skin-sonicattitude-emerald.ani", 9, {32}},
      {"webamp-skin-sonicattitude-mmenu.ani", 15, {32}}, {"wpftest-anitest.ani", 5, {32}},
      {"wx-sample-animate-hourglass.ani", 20, {32}},
  };
  std::string folder = scratchFolder("real");
  for (const Real& f : files) {
    SCOPED_TRACE(f.name);
    std::string out = folder + "/" + f.name + ".cursor";
    ChildRun run = runAnitool({"xcursor", corpusPath(f.name), out});
    ASSERT_EQ(run.status, 0) << run.err;
    std::map<XcursorDim, size_t> perSize;
    for (const Image& image : xcursorImages(out)) {
      perSize[image.size]++;
      EXPECT_EQ(image.size, std::max(image.width, image.height));
      EXPECT_LT(image.xhot, image.width);
      EXPECT_LT(image.yhot, image.height);
      EXPECT_GT(image.delay, 0u);
    }
    std::set<XcursorDim> sizes;
    for (const auto& [size, count] : perSize) {
      sizes.insert(size);
      EXPECT_EQ(count, f.steps) << "images of size " << size;
    }
    EXPECT_EQ(sizes, f.sizes);
  }
  // Each size keeps its own hotspot: the first frame of the Blue Archive
  // cursor has 6,10 at 32, 9,14 at 48 and 11,19 at 64 (its PNG image).
  std::map<XcursorDim, std::pair<XcursorDim, XcursorDim>> first;
  for (const Image& image : xcursorImages(folder + "/bluearchive-millennium-link.ani.cursor")) {
    first.emplace(image.size, std::make_pair(image.xhot, image.yhot));
  }
  EXPECT_EQ(first[32], std::make_pair(XcursorDim{6}, XcursorDim{10}));
  EXPECT_EQ(first[48], std::make_pair(XcursorDim{9}, XcursorDim{14}));
  EXPECT_EQ(first[64], std::make_pair(XcursorDim{11}, XcursorDim{19}));
}

// create kept alpha only as the 1-bit mask. A PNG with soft alpha makes a
// 32-bit cursor by default, and gdk-pixbuf plays it with that alpha.
TEST(TodaysCursors, SoftAlphaMakesA32BitCursorThatPixbufPlaysWithItsAlpha) {
  std::string folder = scratchFolder("soft");
  std::vector<Picture> pictures = {softPicture(24, 20, 1), softPicture(24, 20, 2)};
  std::string a = writePicture(folder, "a.png", pictures[0]);
  std::string b = writePicture(folder, "b.png", pictures[1]);
  for (const std::vector<std::string>& depth : {std::vector<std::string>{}, std::vector<std::string>{"--depth", "32"}}) {
    std::string ani = folder + "/c" + std::to_string(depth.size()) + ".ani";
    std::vector<std::string> args{"create", ani, a, b, "--delay", "100"};
    args.insert(args.end(), depth.begin(), depth.end());
    ChildRun run = runAnitool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, ani + ": created with 2 frames at 32 bits per pixel\n");
    PixbufResult pixbuf = decodeWithPixbuf(ani);
    ASSERT_EQ(pixbuf.run.status, 0) << pixbuf.message;
    ASSERT_EQ(pixbuf.frames.size(), 2u);
    for (size_t i = 0; i < 2; i++) EXPECT_TRUE(samePixels(pictures[i], pixbuf.frames[i])) << "frame " << i + 1;
    ASSERT_GE(pixbuf.steps.size(), 2u);
    EXPECT_EQ(pixbuf.steps[1], std::make_pair(1, 100));

    // extract gives the same alpha back.
    ChildRun extract = runAnitool({"extract", ani, folder + "/x"});
    ASSERT_EQ(extract.status, 0) << extract.err;
    Picture back;
    std::string detail;
    ASSERT_EQ(readPng(folder + "/x/frame-02.png", &back, &detail), PngStatus::kOk) << detail;
    EXPECT_TRUE(samePixels(pictures[1], back));
  }
  // Alpha of only 0 and 255 keeps today's default depth.
  ChildRun hard = runAnitool({"create", folder + "/h.ani", writePicture(folder, "h.png", patternPicture(8, 8, 3, true, 0))});
  EXPECT_EQ(hard.out, folder + "/h.ani: created with 1 frame at 8 bits per pixel\n");
  // add takes 32 bits for a soft picture whatever its neighbour's depth.
  ChildRun add = runAnitool({"add", folder + "/h.ani", a});
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(add.out, folder + "/h.ani: frame 2 added at 32 bits per pixel, now 2 frames\n");
}

// A frame of three images: extract writes each with its own name, info lists
// each, and the X11 cursor holds the two sizes with their premultiplied pixels.
TEST(TodaysCursors, EverySizeOfAFrameIsListedExtractedAndConverted) {
  std::string folder = scratchFolder("sizes");
  TestIcon icon;
  icon.images = {argbImage(16, 16, 0, 0, 200, 128), argbImage(24, 24, 10, 20, 30, 255), makeImage(16, 16, 1, 3)};
  icon.images[2].palette = {0, 0, 0, 0, 255, 255, 255, 0};
  TestAni ani;
  ani.frames = {iconChunk(icon)};
  std::string path = folder + "/s.ani";
  writeFile(path, buildAni(ani));

  ChildRun info = runAnitool({"info", path});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("       image 1: 16x16, 32-bit BMP, hotspot 0,0: ok\n"
                          "       image 2: 24x24, 32-bit BMP, hotspot 0,0: ok\n"
                          "       image 3: 16x16, 1-bit BMP, hotspot 0,0: ok\n"),
            std::string::npos)
      << info.out;

  ChildRun extract = runAnitool({"extract", path, folder + "/x"});
  ASSERT_EQ(extract.status, 0) << extract.err;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder + "/x")) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"frame-01-16x16-1bit.png", "frame-01-24x24.png", "frame-01.png",
                                             "sheet.png"}));
  Picture first;
  std::string detail;
  ASSERT_EQ(readPng(folder + "/x/frame-01.png", &first, &detail), PngStatus::kOk);
  EXPECT_EQ(std::vector<uint8_t>(first.pixel(3, 3), first.pixel(3, 3) + 4), (std::vector<uint8_t>{200, 0, 0, 128}));

  ChildRun x = runAnitool({"xcursor", path, folder + "/c"});
  ASSERT_EQ(x.status, 0) << x.err;
  XcursorImages* images = XcursorFilenameLoadAllImages((folder + "/c").c_str());
  ASSERT_NE(images, nullptr);
  ASSERT_EQ(images->nimage, 2);
  EXPECT_EQ(images->images[0]->size, 16u);
  // Red 200 at alpha 128, premultiplied with rounding: 100.
  EXPECT_EQ(images->images[0]->pixels[0], 0x80640000u);
  EXPECT_EQ(images->images[1]->size, 24u);
  EXPECT_EQ(images->images[1]->pixels[0], 0xFF1E140Au);
  XcursorImagesDestroy(images);

  // The preview blends the first image by its alpha over white: 200 at
  // 128 over 255 gives 227, 0 over 255 gives 127.
  ChildRun gif = runAnitool({"preview", path, folder + "/p.gif", "--background", "white", "--scale", "1"});
  ASSERT_EQ(gif.status, 0) << gif.err;
  int error = 0;
  GifFileType* file = DGifOpenFileName((folder + "/p.gif").c_str(), &error);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(DGifSlurp(file), GIF_OK);
  const SavedImage& image = file->SavedImages[0];
  const ColorMapObject* map = image.ImageDesc.ColorMap != nullptr ? image.ImageDesc.ColorMap : file->SColorMap;
  GifColorType colour = map->Colors[image.RasterBits[0]];
  EXPECT_EQ(colour.Red, 227);
  EXPECT_EQ(colour.Green, 127);
  EXPECT_EQ(colour.Blue, 127);
  DGifCloseFile(file, &error);
}

// info gives the hotspot of a frame the filter cannot load, from its
// directory; usage errors under --json are JSON.
TEST(TodaysCursors, InfoTellsTheHotspotOfAFrameThatDoesNotLoadAndJsonUsageErrors) {
  std::string folder = scratchFolder("unloadable");
  TestImage twoBit = makeImage(8, 8, 4, 3);
  twoBit.bitCount = 2;
  TestAni ani;
  ani.frames = {iconChunk(twoBit)};
  ani.frames[0][8 + 6 + 4] = 3;
  ani.frames[0][8 + 6 + 6] = 4;
  std::string path = folder + "/u.ani";
  writeFile(path, buildAni(ani));
  ChildRun info = runAnitool({"info", path});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("      3,4  "), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("the frame's depth (2 bits) is not one the filter loads (1, 4, 8, 16, 24 or 32) (result -9)"),
            std::string::npos)
      << info.out;

  ChildRun usage = runAnitool({"info", "--json", "--depth", "4", path});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.err, "");
  EXPECT_EQ(usage.out, "{\"error\": \"info takes no --depth\", \"usage\": true, \"help\": \"anitool info --help\", "
                       "\"exitStatus\": 2}\n");
}

}  // namespace
