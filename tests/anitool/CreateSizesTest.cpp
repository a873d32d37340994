// create, add and replace with --sizes: every picture scaled to each size
// and saved as one frame holding them all, read back through the filter at
// each size and compared with the resampler's own output of the source,
// each entry's hotspot scaled; the static form; refusals that write nothing.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "AniBuilder.h"
#include "Files.h"
#include "Peers.h"
#include "Pictures.h"
#include "cursor/AniHost.h"
#include "cursor/CursorFields.h"
#include "cursor/EditCheck.h"
#include "cursor/Edits.h"
#include "pictures/Resample.h"

namespace fs = std::filesystem;
using namespace anitool;

namespace {

// Within 1 per channel where the expected pixel draws; alpha everywhere.
::testing::AssertionResult closeTo(const Picture& expected, const Picture& actual) {
  if (expected.width != actual.width || expected.height != actual.height) {
    return ::testing::AssertionFailure() << "size " << actual.width << "x" << actual.height << ", expected "
                                         << expected.width << "x" << expected.height;
  }
  for (size_t i = 0; i < expected.rgba.size(); i++) {
    bool alpha = i % 4 == 3;
    if (!alpha && expected.rgba[i - i % 4 + 3] == 0) continue;
    if (std::abs(int{expected.rgba[i]} - int{actual.rgba[i]}) > 1) {
      return ::testing::AssertionFailure() << "pixel " << i / 4 << " channel " << i % 4 << " is "
                                           << int{actual.rgba[i]} << ", expected " << int{expected.rgba[i]};
    }
  }
  return ::testing::AssertionSuccess();
}

struct Entry {
  int32_t width, height;
  uint16_t x, y;
};

std::vector<std::vector<Entry>> entriesOf(const std::string& path) {
  CursorFields fields;
  std::vector<std::vector<Entry>> out;
  if (readCursorFields(path, &fields) != kResultOk) return out;
  for (const FieldFrame& f : fields.frames()) {
    out.emplace_back();
    for (const FieldImage& e : imagesOf(f)) out.back().push_back({e.width, e.height, e.hotspotX, e.hotspotY});
  }
  return out;
}

// The entries of a frame made from source at sizes with the hotspot scaled.
std::vector<Entry> expectedEntries(const Picture& source, std::vector<int32_t> sizes, uint16_t x, uint16_t y) {
  std::sort(sizes.begin(), sizes.end());
  std::vector<Entry> out;
  for (int32_t size : sizes) {
    int32_t w = 0, h = 0;
    scaledExtent(source.width, source.height, size, &w, &h);
    out.push_back({w, h, scaleHotspot(x, source.width, w), scaleHotspot(y, source.height, h)});
  }
  return out;
}

std::string sameEntries(const std::vector<Entry>& want, const std::vector<Entry>& got) {
  std::ostringstream s;
  for (const Entry& e : got) s << e.width << "x" << e.height << "@" << e.x << "," << e.y << " ";
  s << "/ expected ";
  for (const Entry& e : want) s << e.width << "x" << e.height << "@" << e.x << "," << e.y << " ";
  return s.str();
}

bool operator==(const Entry& a, const Entry& b) {
  return a.width == b.width && a.height == b.height && a.x == b.x && a.y == b.y;
}

// Every size of every frame loads through the filter at 32 bits as the
// resampler makes it from the frame's source.
void expectScaledPixels(const std::string& path, const std::vector<Picture>& sources, const std::vector<int32_t>& sizes,
                        const std::string& name) {
  for (size_t f = 0; f < sources.size(); f++) {
    for (int32_t size : sizes) {
      int32_t w = 0, h = 0;
      scaledExtent(sources[f].width, sources[f].height, size, &w, &h);
      Picture want;
      ASSERT_TRUE(resamplePicture(sources[f], w, h, &want));
      LoadedFrame got;
      ASSERT_EQ(loadImage(path, static_cast<int32_t>(f) + 1, w, h, 32, &got), kResultOk)
          << name << " frame " << f + 1 << " size " << size;
      EXPECT_EQ(got.bitsPerPixel, 32) << name;
      EXPECT_TRUE(closeTo(want, got.picture)) << name << " frame " << f + 1 << " size " << size;
    }
  }
}

// icotool lists every entry of a cursor file with its size and hotspot, in
// the order the images' data lies.
void expectListedByIcotool(const std::string& path, const std::vector<Entry>& want, const std::string& name) {
  ChildRun list = icotoolList(path);
  ASSERT_EQ(list.status, 0) << name << ": " << list.err;
  std::vector<std::string> listed = textLines(list.out);
  ASSERT_EQ(listed.size(), want.size()) << name << ": " << list.out;
  for (const Entry& e : want) {
    std::string words = "--width=" + std::to_string(e.width) + " --height=" + std::to_string(e.height) +
                        " --bit-depth=32 --palette-size=0 --hotspot-x=" + std::to_string(e.x) +
                        " --hotspot-y=" + std::to_string(e.y);
    bool found = std::any_of(listed.begin(), listed.end(),
                             [&](const std::string& line) { return line.find(words) != std::string::npos; });
    EXPECT_TRUE(found) << name << ": " << list.out << " / " << words;
  }
}

TEST(CreateSizes, EachFrameHoldsEverySizeScaledWithItsHotspot) {
  struct Case {
    const char* name;
    std::vector<int32_t> sizes;
    int32_t width, height;
    std::string hotspot;  // empty: none given
    uint16_t x, y;
  };
  const std::vector<Case> cases = {
      {"three sizes up and down", {16, 32, 48}, 32, 32, "10,20", 10, 20},
      {"sizes out of order, wide source", {48, 16, 24}, 40, 20, "39,19", 39, 19},
      {"one size, no hotspot", {20}, 30, 30, "", 0, 0},
      {"tall source", {64, 24}, 30, 60, "3,59", 3, 59},
      {"square to 256", {256, 16}, 50, 50, "49,25", 49, 25},
      // Pictures whose 256 PNG comes out of the encoder an odd length.
      {"odd PNG in the last frame", {256, 16}, 51, 51, "", 0, 0},
      {"odd PNG in front of the next frame", {256, 16}, 53, 53, "", 0, 0},
  };
  for (const Case& c : cases) {
    std::string folder = scratchFolder("create-sizes");
    std::vector<Picture> sources = {softPicture(c.width, c.height, 200), softPicture(c.width, c.height, 40)};
    std::string sizes;
    for (int32_t s : c.sizes) sizes += (sizes.empty() ? "" : ",") + std::to_string(s);
    std::vector<std::string> args = {"create", folder + "/o.ani"};
    for (size_t i = 0; i < sources.size(); i++) {
      args.push_back(writePicture(folder, "f" + std::to_string(i) + ".png", sources[i]));
    }
    args.insert(args.end(), {"--sizes", sizes});
    if (!c.hotspot.empty()) args.insert(args.end(), {"--hotspot", c.hotspot});
    ChildRun run = runAnitool(args);
    ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
    const std::string path = folder + "/o.ani";

    std::vector<std::vector<Entry>> entries = entriesOf(path);
    ASSERT_EQ(entries.size(), sources.size()) << c.name;
    for (size_t f = 0; f < sources.size(); f++) {
      std::vector<Entry> want = expectedEntries(sources[f], c.sizes, c.x, c.y);
      EXPECT_TRUE(entries[f] == want) << c.name << " frame " << f + 1 << ": " << sameEntries(want, entries[f]);
    }
    expectScaledPixels(path, sources, c.sizes, c.name);

    // Each frame's "icon" chunk is a cursor file icotool reads, and even:
    // gdk-pixbuf looks for the next chunk behind a pad byte after an odd one.
    std::vector<Bytes> icons = iconChunks(readFile(path));
    ASSERT_EQ(icons.size(), sources.size()) << c.name;
    for (size_t f = 0; f < icons.size(); f++) {
      EXPECT_EQ(icons[f].size() % 2, 0u) << c.name << " frame " << f + 1;
      const std::string cur = folder + "/frame.cur";
      writeFile(cur, icons[f]);
      expectListedByIcotool(cur, expectedEntries(sources[f], c.sizes, c.x, c.y), c.name);
    }
    // gdk-pixbuf plays the file, showing each frame's largest image it can
    // decode (it skips a PNG one) with the pixels the filter loads of it.
    PixbufResult pixbuf = decodeWithPixbuf(path);
    EXPECT_TRUE(pixbuf.decoded) << c.name << ": " << pixbuf.message;
    ASSERT_EQ(pixbuf.frames.size(), sources.size()) << c.name;
    for (size_t f = 0; f < sources.size(); f++) {
      const Picture& shown = pixbuf.frames[f];
      LoadedFrame got;
      ASSERT_EQ(loadImage(path, static_cast<int32_t>(f) + 1, shown.width, shown.height, 32, &got), kResultOk) << c.name;
      EXPECT_TRUE(got.picture.rgba == shown.rgba) << c.name << " frame " << f + 1 << " as gdk-pixbuf shows it";
    }
  }
}

// A static cursor of several sizes, which icotool lists with each hotspot.
TEST(CreateSizes, StaticCursorHoldsEverySize) {
  std::string folder = scratchFolder("create-sizes-cur");
  Picture source = softPicture(32, 32, 120);
  std::string picture = writePicture(folder, "f.png", source);
  const std::vector<int32_t> sizes = {48, 24, 256};
  ChildRun run = runAnitool({"create", folder + "/o.cur", picture, "--sizes", "48,24,256", "--hotspot", "31,8"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string path = folder + "/o.cur";
  expectScaledPixels(path, {source}, sizes, "static");
  expectListedByIcotool(path, expectedEntries(source, sizes, 31, 8), "static");
}

// add and replace change one frame to every size, the others as they were;
// without --hotspot the new frame takes the neighbour's (the old frame's)
// scaled to each size.
TEST(CreateSizes, AddAndReplaceSaveOneFrameAtEverySize) {
  std::string folder = scratchFolder("edit-sizes");
  Picture small = softPicture(16, 16, 90);
  std::string first = writePicture(folder, "a.png", small);
  const std::string path = folder + "/o.ani";
  ASSERT_EQ(runAnitool({"create", path, first, first, "--hotspot", "4,8"}).status, 0);
  Picture big = softPicture(40, 40, 220);
  std::string bigPath = writePicture(folder, "b.png", big);

  struct Case {
    const char* name;
    std::vector<std::string> args;
    int32_t frame;  // 0-based, the frame changed
    size_t count;
    std::vector<int32_t> sizes;
    uint16_t x, y;  // in big's pixels, or, scaled from 16, the neighbour's
    bool given;
  };
  const std::vector<Case> cases = {
      {"append, neighbour's hotspot", {"add", path, bigPath, "--sizes", "32,16"}, 2, 3, {32, 16}, 4, 8, false},
      {"insert with a hotspot", {"add", path, bigPath, "--at", "1", "--sizes", "24,48", "--hotspot", "20,30"},
       0, 4, {24, 48}, 20, 30, true},
      {"replace, old frame's hotspot", {"replace", path, "4", bigPath, "--sizes", "20,40,64"}, 3, 4,
       {20, 40, 64}, 8, 16, false},
      {"replace in place with a hotspot", {"replace", path, "2", bigPath, "--sizes", "8", "--hotspot", "39,0",
                                            "--in-place"}, 1, 4, {8}, 39, 0, true},
  };
  for (const Case& c : cases) {
    std::vector<std::vector<Entry>> before = entriesOf(path);
    ChildRun run = runAnitool(c.args);
    ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
    std::vector<std::vector<Entry>> after = entriesOf(path);
    ASSERT_EQ(after.size(), c.count) << c.name;
    std::vector<Entry> want;
    if (c.given) {
      want = expectedEntries(big, c.sizes, c.x, c.y);
    } else {
      // The neighbour's first entry is 16 x 16 or 8 x 8: its hotspot scaled.
      bool replaced = c.args[0] == "replace";
      const std::vector<Entry>& from = before[static_cast<size_t>(replaced ? c.frame : c.frame - 1)];
      want = expectedEntries(big, c.sizes, 0, 0);
      for (Entry& e : want) {
        e.x = scaleHotspot(from[0].x, from[0].width, e.width);
        e.y = scaleHotspot(from[0].y, from[0].height, e.height);
      }
    }
    EXPECT_TRUE(after[static_cast<size_t>(c.frame)] == want)
        << c.name << ": " << sameEntries(want, after[static_cast<size_t>(c.frame)]);
    // Every other frame as it was.
    bool added = c.args[0] == "add";
    for (size_t i = 0; i < after.size(); i++) {
      if (static_cast<int32_t>(i) == c.frame) continue;
      size_t was = added && static_cast<int32_t>(i) > c.frame ? i - 1 : i;
      EXPECT_TRUE(after[i] == before[was]) << c.name << " frame " << i + 1;
    }
    // The changed frame's pixels; the others' entries are checked above
    // and their pixels by the edit's own check.
    for (int32_t size : c.sizes) {
      int32_t w = 0, h = 0;
      scaledExtent(big.width, big.height, size, &w, &h);
      Picture expected;
      ASSERT_TRUE(resamplePicture(big, w, h, &expected));
      LoadedFrame got;
      ASSERT_EQ(loadImage(path, c.frame + 1, w, h, 32, &got), kResultOk) << c.name;
      EXPECT_TRUE(closeTo(expected, got.picture)) << c.name << " size " << size;
    }
  }
  EXPECT_TRUE(toolTemporariesIn(folder).empty());
}

// A 256-pixel size needs 32 bits, and a square picture: refused in one line
// before anything is written, in every form.
TEST(CreateSizes, LargestSizeAtFewerBitsIsRefusedUnwritten) {
  std::string folder = scratchFolder("sizes-refused");
  std::string picture = writePicture(folder, "f.png", softPicture(16, 16, 10));
  std::string tall = writePicture(folder, "tall.png", softPicture(10, 20, 10));
  const std::string existing = folder + "/e.ani";
  ASSERT_EQ(runAnitool({"create", existing, picture}).status, 0);
  Bytes original = readFile(existing);
  const std::vector<std::vector<std::string>> cases = {
      {"create", folder + "/n.ani", picture, "--sizes", "16,256", "--depth", "8"},
      {"create", folder + "/n.cur", picture, "--sizes", "256", "--depth", "24"},
      {"add", existing, picture, "--sizes", "256,32", "--depth", "4"},
      {"replace", existing, "1", picture, "--sizes", "256", "--depth", "1"},
      {"create", folder + "/n.ani", picture, tall, "--sizes", "16,256"},
      {"create", folder + "/n.cur", tall, "--sizes", "256"},
      {"replace", existing, "1", tall, "--sizes", "32,256"},
  };
  for (const std::vector<std::string>& args : cases) {
    ChildRun run = runAnitool(args);
    ASSERT_TRUE(run.exited) << args[1];
    bool square = std::find(args.begin(), args.end(), tall) == args.end();
    EXPECT_EQ(run.status, square ? 2 : 1) << args[1];
    EXPECT_EQ(textLines(run.err).size(), 1u) << run.err;
    EXPECT_NE(run.err.find(square ? "--sizes 256 needs 32 bits" : "it is 128 x 256 pixels; past 255 a frame must be 256 x 256"),
              std::string::npos) << run.err;
  }
  EXPECT_FALSE(fs::exists(folder + "/n.ani"));
  EXPECT_FALSE(fs::exists(folder + "/n.cur"));
  EXPECT_EQ(readFile(existing), original);
  EXPECT_TRUE(toolTemporariesIn(folder).empty());
}

// The edit check holds a frame of several sizes to the sizes, depth and
// per-entry hotspots asked, and passes it when they are.
TEST(CreateSizes, TheEditCheckHoldsEachSizeAndHotspot) {
  std::string folder = scratchFolder("sizes-check");
  const std::string path = folder + "/o.ani";
  std::vector<Picture> first = {softPicture(16, 16, 1)};
  std::vector<std::vector<Picture>> more = {{softPicture(32, 32, 2), softPicture(24, 24, 3)}};
  FieldPlan plan;
  plan.imageHotspots = {{0, 16, 16, 3, 4}, {0, 24, 24, 5, 6}, {0, 32, 32, 7, 8}};
  ASSERT_EQ(createFromPictures(path, first, 32, Existing::kRefuse, plan, more).result, kResultOk);

  struct Case {
    const char* name;
    std::vector<Picture> sizes;  // beside first
    int32_t bits;
    std::vector<ImageHotspot> hotspots;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"as saved", more[0], 32, plan.imageHotspots, true},
      {"a size missing", {more[0][0]}, 32, {}, false},
      {"a size not saved", {more[0][0], more[0][1], softPicture(48, 48, 4)}, 32, {}, false},
      {"another depth", more[0], 24, {}, false},
      {"another hotspot", more[0], 32, {{0, 24, 24, 6, 5}}, false},
  };
  for (const Case& c : cases) {
    EditIntent intent;
    intent.kind = EditChange::kCreate;
    intent.bitsPerPixel = c.bits;
    intent.pictures = {&first[0]};
    intent.moreSizes.emplace_back();
    for (const Picture& p : c.sizes) intent.moreSizes[0].push_back(&p);
    intent.plan.imageHotspots = c.hotspots;
    EXPECT_EQ(checkEdit(FileDigest{}, path, intent).empty(), c.passes) << c.name;
  }
}

// --xcursorgen: each size's picture kept as drawn (no scaling), the k-th
// line of each size frame k, each entry's hotspot as given, and a frame's
// delay from its first size's line, else --delay.
TEST(CreateSizes, XcursorgenConfigKeepsEveryPictureAsDrawn) {
  std::string folder = scratchFolder("xcursorgen");
  fs::create_directories(folder + "/art");
  // Hand-drawn sizes that no scaling of the large one gives back.
  std::vector<Picture> large = {softPicture(32, 32, 10), softPicture(32, 32, 20)};
  std::vector<Picture> small = {patternPicture(12, 12, 5, true, 1), patternPicture(16, 16, 5, true, 2)};
  std::vector<Picture> wide = {softPicture(48, 24, 30), softPicture(48, 24, 40)};
  for (size_t k = 0; k < 2; k++) {
    writePicture(folder + "/art", "l" + std::to_string(k) + ".png", large[k]);
    writePicture(folder + "/art", "s" + std::to_string(k) + ".png", small[k]);
    writePicture(folder + "/art", "w" + std::to_string(k) + ".png", wide[k]);
  }
  {
    std::ofstream config(folder + "/art/cursor.cfg");
    config << "32 10 20 l0.png 50\n"
              "12 3 4 s0.png 70\n"
              "\n"
              "48 47 0 w0.png\r\n"
              "32 31 31 l1.png\n"
              "12 15 15 s1.png 250\n"
              "48 0 23 w1.png 90\n";
  }
  const std::string path = folder + "/o.ani";
  ChildRun run = runAnitool({"create", path, "--xcursorgen", folder + "/art/cursor.cfg", "--delay", "200"});
  ASSERT_EQ(run.status, 0) << run.err;

  const std::vector<std::vector<Entry>> want = {
      {{12, 12, 3, 4}, {32, 32, 10, 20}, {48, 24, 47, 0}},
      {{16, 16, 15, 15}, {32, 32, 31, 31}, {48, 24, 0, 23}},
  };
  std::vector<std::vector<Entry>> entries = entriesOf(path);
  ASSERT_EQ(entries.size(), 2u);
  for (size_t k = 0; k < 2; k++) {
    EXPECT_TRUE(entries[k] == want[k]) << "frame " << k + 1 << ": " << sameEntries(want[k], entries[k]);
    for (const Picture* p : {&large[k], &small[k], &wide[k]}) {
      LoadedFrame got;
      ASSERT_EQ(loadImage(path, static_cast<int32_t>(k) + 1, p->width, p->height, 32, &got), kResultOk);
      EXPECT_TRUE(samePixels(*p, got.picture)) << "frame " << k + 1 << " " << p->width << "x" << p->height;
    }
  }
  CursorFields fields;
  ASSERT_EQ(readCursorFields(path, &fields), kResultOk);
  std::vector<Step> steps = cursorSteps(fields);
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].jiffies, 3u);   // 50 ms, the first size's line
  EXPECT_EQ(steps[1].jiffies, 12u);  // the first size's line has none: --delay
  PixbufResult pixbuf = decodeWithPixbuf(path);
  EXPECT_TRUE(pixbuf.decoded) << pixbuf.message;
}

// A config refused names its line in one line, and nothing is written.
TEST(CreateSizes, XcursorgenConfigRefusalsNameTheLine) {
  std::string folder = scratchFolder("xcursorgen-refused");
  writePicture(folder, "a.png", softPicture(16, 16, 1));
  writePicture(folder, "b.png", softPicture(24, 24, 2));
  writePicture(folder, "big.png", softPicture(256, 256, 3));
  struct Case {
    const char* name;
    std::string config;
    std::vector<std::string> more;
    std::string message;  // after "anitool: CONFIG"
  };
  const std::vector<Case> cases = {
      {"too few words", "16 1 1 a.png\n24 1 a.png\n", {}, ":2: not a line 'size xhot yhot file [delay]'"},
      {"not a number", "16 x 1 a.png\n", {}, ":1: not a line"},
      {"size past 256", "300 1 1 a.png\n", {}, ":1: not a line"},
      {"a delay that is no number", "16 1 1 a.png soon\n", {}, ":1: not a line"},
      {"too many words", "16 1 1 a.png 5 6\n", {}, ":1: not a line"},
      {"a size short of frames", "16 1 1 a.png\n24 1 1 b.png\n16 2 2 a.png\n", {},
       ":3: size 24 has 1 pictures where size 16 has 2; every size needs one line per frame"},
      {"a size with extra frames", "16 1 1 a.png\n24 1 1 b.png\n24 2 2 b.png\n", {},
       ":3: size 24 has 2 pictures where size 16 has 1"},
      {"hotspot outside", "16 1 1 a.png\n24 24 0 b.png\n", {}, ":2: hotspot 24,0 lies outside the 24 x 24 picture b.png"},
      {"two pictures of one size", "16 1 1 a.png\n24 1 1 a.png\n", {}, ":2: a.png is 16 x 16 pixels, as line 1's"},
      {"256 at 8 bits", "16 1 1 a.png\n256 1 1 big.png\n", {"--depth", "8"}, ":2: big.png is 256 x 256, kept only at 32 bits"},
      {"a missing picture", "16 1 1 nothing.png\n", {}, "/nothing.png: no such file"},
      {"nothing", "\n\n", {}, ": names no pictures"},
  };
  for (const Case& c : cases) {
    const std::string config = folder + "/c.cfg";
    {
      std::ofstream out(config);
      out << c.config;
    }
    std::vector<std::string> args = {"create", folder + "/o.ani", "--xcursorgen", config};
    args.insert(args.end(), c.more.begin(), c.more.end());
    ChildRun run = runAnitool(args);
    ASSERT_TRUE(run.exited) << c.name;
    EXPECT_EQ(run.status, 1) << c.name << ": " << run.err;
    EXPECT_EQ(textLines(run.err).size(), 1u) << c.name << ": " << run.err;
    std::string prefix = c.message[0] == '/' ? "anitool: " + folder : "anitool: " + config;
    EXPECT_EQ(run.err.rfind(prefix + c.message, 0), 0u) << c.name << ": " << run.err;
    EXPECT_FALSE(fs::exists(folder + "/o.ani")) << c.name;
  }
  EXPECT_TRUE(toolTemporariesIn(folder).empty());
}

}  // namespace
