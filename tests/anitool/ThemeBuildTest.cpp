// theme build: a build config and bitmaps made here, the theme read back by
// libXcursor by every name at every size, the pack through the filter, the
// field editor, icotool and gdk-pixbuf; SVG sources; the refusals, --force
// and --jobs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>

#include "AniBuilder.h"
#include "Files.h"
#include "Peers.h"
#include "Pictures.h"
#include "cursor/AniHost.h"
#include "cursor/CursorFields.h"
#include "pictures/Resample.h"

// Last: X11's headers define macros that would clash with names above.
#include <X11/Xcursor/Xcursor.h>

namespace fs = std::filesystem;
using namespace anitool;

namespace {

const int32_t kSide = 60;  // every bitmap's
const uint16_t kHotX = 37;
const uint16_t kHotY = 11;

struct Size {
  int32_t drawn, canvas;
};

// The config of the fixture: a static cursor with links, an animated one
// taking the fallback settings, and one whose win_name is no role, with a
// bare "SIZE:CANVAS" string.
const char kConfig[] = R"([theme]
name = "Fixture"
comment = "Made for the tests"

[config]
bitmaps_dir = "nowhere"
out_dir = "nowhere"
platforms = ["x11", "windows"]

[cursors.fallback_settings]
x11_sizes = [16, "20:32", 24]
win_sizes = [24, "20:48", 64, 256]
x_hotspot = 37
y_hotspot = 11
x11_delay = 45
win_delay = 3

[cursors.left_ptr]
png = "left_ptr.png"
x11_name = "left_ptr"
x11_symlinks = ["arrow", "default"]
win_name = "Pointer"

[cursors.wait]
png = "wait-*.png"
x11_name = "wait"
x11_symlinks = ["watch"]
win_name = "Busy"

[cursors.pan]
png = "pan.png"
x11_name = "fleur"
win_name = "Pan"
win_sizes = "40:96"
x11_delay = 0
)";

const std::vector<Size> kX11Sizes = {{16, 16}, {24, 24}, {20, 32}};
const std::vector<Size> kWinSizes = {{24, 32}, {20, 48}, {64, 64}, {256, 256}};

struct Fixture {
  std::string root;
  std::string config;
  std::string bitmaps;
  std::map<std::string, std::vector<Picture>> frames;  // by bitmap name stem
};

Fixture makeFixture(const std::string& name, const std::string& config = kConfig) {
  Fixture f;
  f.root = scratchFolder(name);
  f.bitmaps = f.root + "/bitmaps";
  fs::create_directories(f.bitmaps);
  f.frames["left_ptr"] = {softPicture(kSide, kSide, 220)};
  f.frames["wait"] = {softPicture(kSide, kSide, 10), softPicture(kSide, kSide, 90), softPicture(kSide, kSide, 170)};
  f.frames["pan"] = {softPicture(kSide, kSide, 130)};
  writePicture(f.bitmaps, "left_ptr.png", f.frames["left_ptr"][0]);
  writePicture(f.bitmaps, "pan.png", f.frames["pan"][0]);
  for (size_t k = 0; k < 3; k++) writePicture(f.bitmaps, "wait-0" + std::to_string(k + 1) + ".png", f.frames["wait"][k]);
  f.config = f.root + "/build.toml";
  writeFile(f.config, Bytes(config.begin(), config.end()));
  return f;
}

ChildRun build(const Fixture& f, std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"theme", "build", f.config, "--bitmaps", f.bitmaps, "--out", f.root + "/out"};
  args.insert(args.end(), more.begin(), more.end());
  return runAnitool(args);
}

// The source drawn at size on its canvas, as the resampler makes it.
Picture expectedImage(const Picture& source, Size size) {
  Picture drawn;
  EXPECT_TRUE(resamplePicture(source, size.drawn, size.drawn, &drawn));
  Picture canvas = makePicture(size.canvas, size.canvas);
  for (int32_t y = 0; y < size.drawn; y++) {
    for (int32_t x = 0; x < size.drawn; x++) std::copy_n(drawn.pixel(x, y), 4, canvas.pixel(x, y));
  }
  return canvas;
}

// int(h x drawn / side), as ctgen truncates it.
uint16_t truncatedHotspot(uint16_t h, int32_t drawn) { return static_cast<uint16_t>(h * drawn / kSide); }

// Premultiplied, each channel within 1 of the resampler's pixel
// premultiplied: one rounding of the premultiplication, either way. A
// wrong size, an offset, colour bleeding in from transparent pixels or
// alpha lost is tens of steps off.
::testing::AssertionResult closePremultiplied(const Picture& want, const XcursorImage& got) {
  if (static_cast<int32_t>(got.width) != want.width || static_cast<int32_t>(got.height) != want.height) {
    return ::testing::AssertionFailure() << "size " << got.width << "x" << got.height;
  }
  for (int32_t y = 0; y < want.height; y++) {
    for (int32_t x = 0; x < want.width; x++) {
      const uint8_t* w = want.pixel(x, y);
      XcursorPixel p = got.pixels[static_cast<size_t>(y) * got.width + static_cast<size_t>(x)];
      int a = static_cast<int>(p >> 24);
      int channels[3] = {static_cast<int>(p >> 16 & 0xFF), static_cast<int>(p >> 8 & 0xFF), static_cast<int>(p & 0xFF)};
      if (std::abs(a - w[3]) > 1) return ::testing::AssertionFailure() << "alpha at " << x << "," << y << " is " << a;
      for (int c = 0; c < 3; c++) {
        double expected = w[c] * w[3] / 255.0;
        if (std::abs(channels[c] - expected) > 1.0) {
          return ::testing::AssertionFailure() << "channel " << c << " at " << x << "," << y << " is " << channels[c]
                                               << ", expected " << expected;
        }
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Straight colour within 1 where the expected pixel draws, alpha everywhere.
::testing::AssertionResult closeTo(const Picture& want, const Picture& got) {
  if (want.width != got.width || want.height != got.height) {
    return ::testing::AssertionFailure() << "size " << got.width << "x" << got.height;
  }
  for (size_t i = 0; i < want.rgba.size(); i++) {
    if (i % 4 != 3 && want.rgba[i - i % 4 + 3] == 0) continue;
    if (std::abs(int{want.rgba[i]} - int{got.rgba[i]}) > 1) {
      return ::testing::AssertionFailure() << "pixel " << i / 4 << " channel " << i % 4 << " is " << int{got.rgba[i]}
                                           << ", expected " << int{want.rgba[i]};
    }
  }
  return ::testing::AssertionSuccess();
}

// Each file under root by its path below root: its bytes or link.
std::map<std::string, std::string> relativeTree(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& [path, contents] : treeContents(root)) out[path.substr(root.size())] = contents;
  return out;
}

// A config with one line changed: the fixture's, line `line` (1-based)
// replaced by text.
std::string configWith(int line, const std::string& text) {
  std::vector<std::string> lines = textLines(kConfig);
  lines[static_cast<size_t>(line - 1)] = text;
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

int lineOf(const std::string& key) {
  std::vector<std::string> lines = textLines(kConfig);
  for (size_t i = 0; i < lines.size(); i++) {
    if (lines[i].rfind(key, 0) == 0) return static_cast<int>(i + 1);
  }
  ADD_FAILURE() << key;
  return 1;
}

TEST(ThemeBuild, LibXcursorLoadsEveryNameAtEverySizeWithItsHotspotAndDelay) {
  Fixture f = makeFixture("build-x11");
  ChildRun run = build(f);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string theme = f.root + "/out/Fixture";
  struct Name {
    const char* name;
    const char* stem;
    uint32_t delay;
  };
  const std::vector<Name> names = {{"left_ptr", "left_ptr", 45}, {"arrow", "left_ptr", 45}, {"default", "left_ptr", 45},
                                   {"wait", "wait", 45},         {"watch", "wait", 45},     {"fleur", "pan", 0}};
  for (const Name& n : names) {
    const std::vector<Picture>& frames = f.frames[n.stem];
    for (Size size : kX11Sizes) {
      XcursorImages* images = XcursorFilenameLoadImages((theme + "/cursors/" + n.name).c_str(), size.canvas);
      ASSERT_NE(images, nullptr) << n.name;
      ASSERT_EQ(static_cast<size_t>(images->nimage), frames.size()) << n.name << " at " << size.canvas;
      for (size_t k = 0; k < frames.size(); k++) {
        const XcursorImage& image = *images->images[k];
        EXPECT_EQ(image.size, static_cast<XcursorDim>(size.canvas)) << n.name;
        EXPECT_EQ(image.xhot, truncatedHotspot(kHotX, size.drawn)) << n.name << " at " << size.canvas;
        EXPECT_EQ(image.yhot, truncatedHotspot(kHotY, size.drawn)) << n.name << " at " << size.canvas;
        // Whole milliseconds as given, not rounded to jiffies (45 ms is 2.7).
        EXPECT_EQ(image.delay, n.delay) << n.name;
        EXPECT_TRUE(closePremultiplied(expectedImage(frames[k], size), image)) << n.name << " frame " << k + 1 << " at "
                                                                              << size.canvas;
      }
      XcursorImagesDestroy(images);
    }
  }
  EXPECT_EQ(fs::read_symlink(theme + "/cursors/arrow"), "left_ptr");
  EXPECT_EQ(fs::read_symlink(theme + "/cursors/watch"), "wait");
  EXPECT_EQ(readText(theme + "/index.theme"),
            "[Icon Theme]\nName=Fixture\nComment=Made for the tests\nInherits=\"hicolor\"\n");
  EXPECT_EQ(readText(theme + "/cursor.theme"), "[Icon Theme]\nName=Fixture\nInherits=\"Fixture\"\n");
}

TEST(ThemeBuild, ThePackReadsBackAtEverySizeWithItsHotspotsAndRate) {
  Fixture f = makeFixture("build-windows");
  ChildRun run = build(f, {"--platforms", "windows"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string pack = f.root + "/out/Fixture-Windows";
  EXPECT_FALSE(fs::exists(f.root + "/out/Fixture")) << "--platforms windows wrote the X11 theme";
  struct File {
    const char* file;
    const char* stem;
    std::vector<Size> sizes;
  };
  // A plain 24 is drawn on a 32 canvas; the bare string is the one size it says.
  const std::vector<File> files = {{"Pointer.cur", "left_ptr", kWinSizes}, {"Busy.ani", "wait", kWinSizes},
                                   {"Pan.cur", "pan", {{40, 96}}}};
  for (const File& file : files) {
    const std::string path = pack + "/" + file.file;
    const std::vector<Picture>& frames = f.frames[file.stem];
    CursorFields fields;
    ASSERT_EQ(readCursorFields(path, &fields), kResultOk) << file.file;
    ASSERT_EQ(fields.frames().size(), frames.size()) << file.file;
    for (size_t k = 0; k < frames.size(); k++) {
      auto images = imagesOf(fields.frames()[k]);
      ASSERT_EQ(images.size(), file.sizes.size()) << file.file;
      for (size_t i = 0; i < file.sizes.size(); i++) {
        Size size = file.sizes[i];
        EXPECT_EQ(images[i].width, size.canvas) << file.file;
        EXPECT_EQ(images[i].hotspotX, truncatedHotspot(kHotX, size.drawn)) << file.file << " at " << size.canvas;
        EXPECT_EQ(images[i].hotspotY, truncatedHotspot(kHotY, size.drawn)) << file.file << " at " << size.canvas;
        LoadedFrame got;
        ASSERT_EQ(loadImage(path, static_cast<int32_t>(k) + 1, size.canvas, size.canvas, 32, &got), kResultOk)
            << file.file << " at " << size.canvas;
        EXPECT_TRUE(closeTo(expectedImage(frames[k], size), got.picture)) << file.file << " frame " << k + 1 << " at "
                                                                          << size.canvas;
      }
    }
    // icotool lists each directory with the sizes and hotspots, in the
    // order the images' data lies.
    Bytes bytes = readFile(path);
    std::vector<Bytes> directories = frames.size() == 1 ? std::vector<Bytes>{bytes} : iconChunks(bytes);
    ASSERT_EQ(directories.size(), frames.size()) << file.file;
    for (const Bytes& directory : directories) {
      const std::string cur = f.root + "/one.cur";
      writeFile(cur, directory);
      ChildRun list = icotoolList(cur);
      ASSERT_EQ(list.status, 0) << file.file << ": " << list.err;
      std::vector<std::string> listed = textLines(list.out);
      ASSERT_EQ(listed.size(), file.sizes.size()) << list.out;
      for (const Size& size : file.sizes) {
        std::string words = "--width=" + std::to_string(size.canvas) + " --height=" + std::to_string(size.canvas) +
                            " --bit-depth=32 --palette-size=0 --hotspot-x=" +
                            std::to_string(truncatedHotspot(kHotX, size.drawn)) +
                            " --hotspot-y=" + std::to_string(truncatedHotspot(kHotY, size.drawn));
        bool found = std::any_of(listed.begin(), listed.end(),
                                 [&](const std::string& line) { return line.find(words) != std::string::npos; });
        EXPECT_TRUE(found) << list.out << " / " << words;
      }
    }
  }
  // Every step of the .ani 2 x win_delay jiffies, in its "rate" table;
  // gdk-pixbuf plays it so.
  CursorFields busy;
  ASSERT_EQ(readCursorFields(pack + "/Busy.ani", &busy), kResultOk);
  ASSERT_EQ(busy.rates().size(), 3u);
  for (uint32_t rate : busy.rates()) EXPECT_EQ(rate, 6u);
  EXPECT_EQ(busy.seq().size(), 0u);
  // gdk-pixbuf plays the pack with its 256 x 256 PNG images (it looks for
  // the next chunk behind a pad byte after an odd one, and skips the PNG),
  // and a pack of other sizes whose config names Zoom-out before Pan: the
  // names no role takes go in ctgen's order after the roles, Pan first.
  PixbufResult full = decodeWithPixbuf(pack + "/Busy.ani");
  ASSERT_TRUE(full.decoded) << full.message;
  EXPECT_EQ(full.frames.size(), 3u);
  std::string smallConfig = configWith(lineOf("win_sizes = [24"), "win_sizes = [24, \"20:48\", 64]");
  smallConfig.replace(smallConfig.find("[cursors.pan]"), 13,
                      "[cursors.zoom]\npng = \"pan.png\"\nwin_name = \"Zoom-out\"\n\n[cursors.pan]");
  Fixture small = makeFixture("build-pixbuf", smallConfig);
  ChildRun smallRun = build(small, {"--platforms", "windows"});
  ASSERT_EQ(smallRun.status, 0) << smallRun.err;
  PixbufResult played = decodeWithPixbuf(small.root + "/out/Fixture-Windows/Busy.ani");
  ASSERT_TRUE(played.decoded) << played.message;
  ASSERT_EQ(played.frames.size(), 3u);
  ASSERT_GE(played.steps.size(), 3u);
  for (int k = 0; k < 3; k++) EXPECT_EQ(played.steps[static_cast<size_t>(k)], std::make_pair(k, 100)) << "step " << k;
  std::string smallInf = readText(small.root + "/out/Fixture-Windows/install.inf");
  EXPECT_NE(smallInf.find("other1 = \"Pan.cur\"\r\nother2 = \"Zoom-out.cur\""), std::string::npos) << smallInf;
  EXPECT_NE(smallInf.find("%other1%,%10%\\%CUR_DIR%\\%other2%\""), std::string::npos) << smallInf;

  // The roles' files are assigned, Pan is copied and listed after the 17.
  std::string inf = readText(pack + "/install.inf");
  EXPECT_NE(inf.find("Arrow,0x00020000,\"%10%\\%CUR_DIR%\\%arrow%\""), std::string::npos) << inf;
  EXPECT_NE(inf.find("SCHEME_NAME = \"Fixture Cursors\""), std::string::npos) << inf;
  size_t scheme = inf.find("\"%SCHEME_NAME%\",0x00020000,\"");
  ASSERT_NE(scheme, std::string::npos) << inf;
  std::string list = inf.substr(scheme, inf.find('\n', scheme) - scheme);
  std::vector<std::string> entries;
  for (size_t at = list.find(",\"") + 2, end; (end = list.find_first_of(",\"", at)) != std::string::npos; at = end + 1) {
    entries.push_back(list.substr(at, end - at));
  }
  ASSERT_EQ(entries.size(), 18u) << list;
  EXPECT_EQ(entries[0], "%10%\\%CUR_DIR%\\%arrow%");
  EXPECT_EQ(entries[3], "%10%\\%CUR_DIR%\\%wait%");
  EXPECT_NE(entries[17].find('%'), std::string::npos);
  EXPECT_NE(inf.find("\"Pan.cur\"\r\n"), std::string::npos) << inf;
  EXPECT_NE(run.out.find("1 file no role takes"), std::string::npos) << run.out;
}

TEST(ThemeBuild, SvgSourcesAreDrawnAtEachSizeWithHotspotsInTheirOwnUnits) {
  // A square filling the left half of a 100-unit viewBox: drawn at 16 and
  // at 48 its edge falls between two columns, sharp, which a bitmap scaled
  // down would blur.
  const std::string config = R"([theme]
name = "Drawn"
comment = ""
[cursors.fallback_settings]
x11_sizes = [16, 48]
win_sizes = [16, 48]
[cursors.half]
png = "half.svg"
x_hotspot = 75
y_hotspot = 12.5
x11_name = "half"
win_name = "Pointer"
[cursors.turn]
png = "turn"
x_hotspot = 0
y_hotspot = 0
x11_name = "turn"
)";
  Fixture f = makeFixture("build-svg", config);
  const std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"500\" height=\"500\" viewBox=\"0 0 100 100\">"
      "<rect x=\"0\" y=\"0\" width=\"50\" height=\"100\" fill=\"#ff0000\"/></svg>";
  writeFile(f.bitmaps + "/half.svg", Bytes(svg.begin(), svg.end()));
  // A folder names its pictures as frames, in name order: the left half,
  // then the right.
  fs::create_directories(f.bitmaps + "/turn");
  writeFile(f.bitmaps + "/turn/1.svg", Bytes(svg.begin(), svg.end()));
  std::string right = svg;
  right.replace(right.find("x=\"0\""), 5, "x=\"50\"");
  writeFile(f.bitmaps + "/turn/2.svg", Bytes(right.begin(), right.end()));
  ChildRun run = build(f);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string cursor = f.root + "/out/Drawn/cursors/half";
  for (int32_t size : {16, 48}) {
    XcursorImages* images = XcursorFilenameLoadImages(cursor.c_str(), size);
    ASSERT_NE(images, nullptr);
    ASSERT_EQ(images->nimage, 1);
    const XcursorImage& image = *images->images[0];
    ASSERT_EQ(image.width, static_cast<XcursorDim>(size));
    EXPECT_EQ(image.xhot, static_cast<XcursorDim>(75 * size / 100));
    EXPECT_EQ(image.yhot, static_cast<XcursorDim>(12.5 * size / 100));
    for (int32_t x = 0; x < size; x++) {
      XcursorPixel p = image.pixels[static_cast<size_t>(size / 2) * image.width + static_cast<size_t>(x)];
      EXPECT_EQ(p, x < size / 2 ? 0xFFFF0000u : 0u) << "size " << size << " column " << x;
    }
    XcursorImagesDestroy(images);
    XcursorImages* turn = XcursorFilenameLoadImages((f.root + "/out/Drawn/cursors/turn").c_str(), size);
    ASSERT_NE(turn, nullptr);
    ASSERT_EQ(turn->nimage, 2);
    for (int k = 0; k < 2; k++) {
      const XcursorImage& frame = *turn->images[k];
      XcursorPixel left = frame.pixels[static_cast<size_t>(size / 2) * frame.width];
      EXPECT_EQ(left, k == 0 ? 0xFFFF0000u : 0u) << "frame " << k + 1 << " at " << size;
    }
    XcursorImagesDestroy(turn);
    // The pack's image of the size too (a 16 is drawn on a 32 canvas).
    LoadedFrame got;
    int32_t canvas = std::max(size, 32);
    ASSERT_EQ(loadImage(f.root + "/out/Drawn-Windows/Pointer.cur", 1, canvas, canvas, 32, &got), kResultOk);
    EXPECT_EQ(got.picture.pixel(size / 2 - 1, 0)[3], 255);
    EXPECT_EQ(got.picture.pixel(size / 2, 0)[3], 0);
  }
}

TEST(ThemeBuild, RefusalsNameTheFileAndLineInOneLineAndWriteNothing) {
  struct Case {
    const char* name;
    int line;          // of the fixture's config, replaced
    std::string text;  // by this
    std::string said;  // in the one line of stderr
    std::vector<std::string> more = {};  // options
    int32_t wide = 0;  // left_ptr.png replaced by a picture this wide, 1 high
  };
  const std::vector<Case> cases = {
      {"a missing bitmap", lineOf("png = \"pan.png\""), "png = \"gone.png\"", "build.toml:" + std::to_string(lineOf("png = \"pan.png\"")) + ": cursors.pan: png 'gone.png' names no file"},
      {"a hotspot outside its bitmap", lineOf("x_hotspot"), "x_hotspot = 60", "build.toml:" + std::to_string(lineOf("x_hotspot")) + ": cursors.left_ptr: the hotspot 60,11 is outside"},
      {"a size past 256", lineOf("x11_sizes"), "x11_sizes = [16, 300]", "build.toml:" + std::to_string(lineOf("x11_sizes")) + ": cursors.left_ptr.x11_sizes: 300 is past"},
      {"a canvas smaller than its size", lineOf("win_sizes = [24"), "win_sizes = [\"64:48\"]", "does not fit its canvas"},
      {"a size that is no number", lineOf("win_sizes = [24"), "win_sizes = [\"64:abc\"]", "not '64:abc'"},
      {"malformed TOML", lineOf("x11_delay = 45"), "x11_delay = = 45", "build.toml:" + std::to_string(lineOf("x11_delay = 45")) + ": not TOML"},
      {"a broken bitmap", 0, "", "left_ptr.png"},
      {"two cursors of one X11 name", lineOf("x11_name = \"fleur\""), "x11_name = \"watch\"", "the X11 name watch is cursors.wait's already"},
      {"a name with a slash", lineOf("win_name = \"Pan\""), "win_name = \"../Pan\"", "is no file name"},
      // Four 256 x 256 images and the rest come to more than 1 MB.
      {"output past the limit", 1, "[theme]", "the theme would come to", {"--max-output-mb", "1"}},
      {"a bitmap past 2048 pixels", 1, "[theme]", "left_ptr.png: is 2049 x 1 pixels", {}, 2049},
  };
  for (const Case& c : cases) {
    Fixture f = makeFixture("build-refused", c.line > 0 ? configWith(c.line, c.text) : kConfig);
    if (c.line == 0) writeFile(f.bitmaps + "/left_ptr.png", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0});
    if (c.wide > 0) writePicture(f.bitmaps, "left_ptr.png", makePicture(c.wide, 1));
    ChildRun run = build(f, c.more);
    EXPECT_EQ(run.status, 1) << c.name << ": " << run.err;
    std::vector<std::string> lines = textLines(run.err);
    ASSERT_EQ(lines.size(), 1u) << c.name << ": " << run.err;
    EXPECT_NE(lines[0].find(c.said), std::string::npos) << c.name << ": " << lines[0];
    EXPECT_NE(lines[0].find("nothing written"), std::string::npos) << c.name << ": " << lines[0];
    EXPECT_FALSE(fs::exists(f.root + "/out")) << c.name << ": the output folder it made is left";
  }
}

TEST(ThemeBuild, AnExistingThemeIsReplacedOnlyWithForceAndOnlyWhenAnitoolMadeIt) {
  Fixture f = makeFixture("build-force");
  ASSERT_EQ(build(f).status, 0);
  const std::string out = f.root + "/out";
  std::map<std::string, std::string> first = treeContents(out);
  // The bitmaps change; without --force the old theme and pack stay whole.
  writePicture(f.bitmaps, "pan.png", softPicture(kSide, kSide, 5));
  ChildRun refused = build(f);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("--force replaces it"), std::string::npos) << refused.err;
  EXPECT_EQ(treeContents(out), first);
  // A build that fails once its cursors are being drawn leaves both as they were.
  writeFile(f.bitmaps + "/wait-02.png", Bytes{'n', 'o', 't'});
  ChildRun broken = build(f, {"--force"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.err.find("wait-02.png"), std::string::npos) << broken.err;
  EXPECT_EQ(treeContents(out), first);
  EXPECT_TRUE(toolTemporariesIn(out).empty());
  writePicture(f.bitmaps, "wait-02.png", f.frames["wait"][1]);
  ChildRun forced = build(f, {"--force"});
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_NE(treeContents(out), first);
  EXPECT_TRUE(toolTemporariesIn(out).empty());
  // A folder holding something anitool does not write is no theme of its own.
  writeFile(out + "/Fixture/notes.txt", Bytes{'x'});
  std::map<std::string, std::string> foreign = treeContents(out);
  ChildRun kept = build(f, {"--force"});
  EXPECT_EQ(kept.status, 1);
  EXPECT_EQ(treeContents(out), foreign);
  EXPECT_TRUE(toolTemporariesIn(out).empty());
}

TEST(ThemeBuild, AnyNumberOfJobsGivesTheSameOutput) {
  Fixture f = makeFixture("build-jobs");
  ChildRun one = runAnitool({"theme", "build", f.config, "--bitmaps", f.bitmaps, "--out", f.root + "/one", "--jobs", "1"});
  ASSERT_EQ(one.status, 0) << one.err;
  ChildRun many = runAnitool({"theme", "build", f.config, "--bitmaps", f.bitmaps, "--out", f.root + "/many", "--jobs", "3"});
  ASSERT_EQ(many.status, 0) << many.err;
  std::map<std::string, std::string> a = relativeTree(f.root + "/one");
  std::map<std::string, std::string> b = relativeTree(f.root + "/many");
  EXPECT_EQ(a.size(), 15u);  // the folders, 10 X11 files and links, 4 of the pack
  EXPECT_TRUE(a == b) << "--jobs 3 wrote other files than --jobs 1";
  EXPECT_EQ(one.out.substr(0, one.out.find(f.root)), many.out.substr(0, many.out.find(f.root)));
}

TEST(ThemeBuild, OnATerminalAProgressLineIsShownAndCleared) {
  Fixture f = makeFixture("build-terminal");
  std::string text;
  ChildRun shown = runAnitoolOnTerminal(
      {"theme", "build", f.config, "--bitmaps", f.bitmaps, "--out", f.root + "/out", "--jobs", "2"}, {}, &text);
  ASSERT_EQ(shown.status, 0);
  EXPECT_NE(text.find("\rbuilding: 1 of 3 cursors"), std::string::npos) << text;
  EXPECT_NE(text.find("\rbuilding: 3 of 3 cursors"), std::string::npos) << text;
  ASSERT_GE(text.size(), 4u);
  EXPECT_EQ(text.substr(text.size() - 4), "\r\033[K") << "the line is cleared";
  ChildRun piped = build(f, {"--force"});
  ASSERT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "") << "no progress line when stderr is no terminal";
}

}  // namespace
