// Delays and hotspots as a person sets them with anitool, checked with the
// tool's field reader and with readers we did not write: gdk-pixbuf's
// animation for timing and frames shown, libXcursor for the X11 cursor and
// giflib for the preview.
#include <gif_lib.h>

#include <filesystem>

#include "AniBuilder.h"
#include "cursor/AniHost.h"
#include "cursor/CursorFields.h"
#include "cursor/Playback.h"
#include "Peers.h"
#include "Pictures.h"
#include "PngBytes.h"
#include "TestHost.h"

// Last: X11's headers define macros (None, Status) that gtest's own use.
#include <X11/Xcursor/Xcursor.h>

using namespace anitool;

namespace {

class AnitoolFields : public KernelTest {};

std::vector<uint32_t> stepJiffies(const std::string& path) {
  CursorFields fields;
  EXPECT_EQ(readCursorFields(path, &fields), kResultOk) << path;
  std::vector<uint32_t> jiffies;
  for (const Step& step : cursorSteps(fields)) jiffies.push_back(step.jiffies);
  return jiffies;
}

std::vector<std::pair<int, int>> hotspots(const std::string& path) {
  CursorFields fields;
  EXPECT_EQ(readCursorFields(path, &fields), kResultOk) << path;
  std::vector<std::pair<int, int>> spots;
  for (const FieldFrame& f : fields.frames()) {
    for (const FieldImage& e : imagesOf(f)) spots.emplace_back(e.hotspotX, e.hotspotY);
  }
  return spots;
}

// Pictures that differ, so a reader's frames can be told apart.
std::vector<std::string> spinPictures(const std::string& folder, int count, int32_t side) {
  std::vector<std::string> paths;
  for (int i = 0; i < count; i++) {
    paths.push_back(writePicture(folder, "spin-" + std::to_string(i + 1) + ".png",
                                 patternPicture(side, side, 12, true, static_cast<uint32_t>(i))));
  }
  return paths;
}

struct TimingCase {
  const char* name;
  std::vector<std::string> options;
  std::vector<uint32_t> jiffies;  // one per frame of three
};

// Delays round half up to jiffies, at least 1; gdk-pixbuf plays every frame
// once per loop, in order, for the delay set (it truncates to whole ms).
TEST_F(AnitoolFields, CreateTimingRoundsToJiffiesAndEveryFrameIsShown) {
  const std::vector<TimingCase> cases = {
      {"80 ms", {"--delay", "80"}, {5, 5, 5}},
      {"100 ms", {"--delay", "100"}, {6, 6, 6}},
      {"half a jiffy up", {"--delay", "25"}, {2, 2, 2}},
      {"at least one", {"--delay", "0"}, {1, 1, 1}},
      {"12 fps", {"--fps", "12"}, {5, 5, 5}},
      {"7 fps", {"--fps", "7"}, {9, 9, 9}},
      {"one per step", {"--delays", "100,50,17"}, {6, 3, 1}},
  };
  for (const TimingCase& c : cases) {
    std::string folder = scratchFolder("timing");
    std::vector<std::string> args{"create", folder + "/t.ani"};
    for (const std::string& p : spinPictures(folder, 3, 12)) args.push_back(p);
    args.insert(args.end(), c.options.begin(), c.options.end());
    ChildRun run = runAnitool(args);
    ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
    EXPECT_EQ(stepJiffies(folder + "/t.ani"), c.jiffies) << c.name;
    PixbufResult pixbuf = decodeWithPixbuf(folder + "/t.ani");
    ASSERT_TRUE(pixbuf.decoded) << c.name << ": " << pixbuf.message;
    ASSERT_GE(pixbuf.steps.size(), 6u) << c.name;
    for (size_t k = 0; k < 6; k++) {
      EXPECT_EQ(pixbuf.steps[k].first, static_cast<int>(k % 3)) << c.name << " step " << k;
      EXPECT_EQ(pixbuf.steps[k].second, static_cast<int>(c.jiffies[k % 3] * 1000 / 60)) << c.name << " step " << k;
    }
  }
}

// timing on a file with a "seq " table: --frame sets every step showing the
// frame; only the entries both the chunk and the step count cover change.
TEST_F(AnitoolFields, TimingSetsTheStepsThatShowAFrameAndNoOtherBytes) {
  std::string folder = scratchFolder("seq");
  TestAni ani = simpleAni(2, 8, 8, 4);
  ani.setStepCount = true;
  ani.stepCount = 4;
  ani.hasRate = true;
  ani.rate = {1, 2, 3, 4, 77, 88};  // two entries past the step count
  ani.hasSeq = true;
  ani.seq = {0, 1, 0, 1};
  std::string path = folder + "/seq.ani";
  writeFile(path, buildAni(ani));
  const Bytes before = readFile(path);

  ChildRun run = runAnitool({"timing", path, "--frame", "1=100"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(stepJiffies(path), (std::vector<uint32_t>{6, 2, 6, 4}));
  ChildRun all = runAnitool({"timing", path, "--delay", "50"});
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(stepJiffies(path), (std::vector<uint32_t>{3, 3, 3, 3}));
  Bytes after = readFile(path);
  ASSERT_EQ(after.size(), before.size());
  size_t changed = 0;
  for (size_t i = 0; i < after.size(); i++) changed += after[i] != before[i];
  // The low bytes of entries 0, 1 and 3; entry 2 was 3 already.
  EXPECT_EQ(changed, 3u) << "bytes besides the covered entries changed";
  const Bytes uncovered = {77, 0, 0, 0, 88};
  EXPECT_NE(std::search(after.begin(), after.end(), uncovered.begin(), uncovered.end()), after.end());

  ChildRun wrong = runAnitool({"timing", path, "--delays", "10,20"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err, "anitool: " + path + ": has 4 steps, but --delays lists 2; give 4, one delay per step\n");
}

// Without a "rate" table all steps share the header's display rate.
TEST_F(AnitoolFields, ACursorWithoutARateTableTakesOneDelayOnly) {
  std::string folder = scratchFolder("norate");
  std::string path = folder + "/plain.ani";
  writeFile(path, buildAni(simpleAni(2, 8, 8, 4)));
  ChildRun one = runAnitool({"timing", path, "--delay", "50"});
  ASSERT_EQ(one.status, 0) << one.err;
  CursorFields fields;
  ASSERT_EQ(readCursorFields(path, &fields), kResultOk);
  EXPECT_FALSE(fields->hasRate);
  EXPECT_EQ(fields->displayRate, 3u);
  const Bytes before = readFile(path);
  ChildRun two = runAnitool({"timing", path, "--frame", "1=100"});
  EXPECT_EQ(two.status, 1);
  EXPECT_EQ(two.err, "anitool: " + path + ": the cursor has no \"rate\" table, so all its steps take one delay\n");
  EXPECT_EQ(readFile(path), before);
}

// The record is the field editor's own and lives as long as the reader that
// holds it open: through a move and a second read, and nothing is left open
// or allocated once the reader goes. A file that does not open gives an
// empty record, and a layout verdict that is the open's failure.
TEST_F(AnitoolFields, TheRecordLivesWithItsReaderAndGoesWithIt) {
  std::string folder = scratchFolder("reader");
  std::string two = folder + "/two.ani";
  std::string three = folder + "/three.ani";
  writeFile(two, buildAni(simpleAni(2, 8, 8, 4)));
  writeFile(three, buildAni(simpleAni(3, 8, 8, 4)));
  {
    CursorFields fields;
    ASSERT_EQ(readCursorFields(two, &fields), kResultOk);
    CursorFields moved = std::move(fields);
    EXPECT_TRUE(fields.frames().empty());
    ASSERT_EQ(moved.frames().size(), 2u);
    EXPECT_EQ(imagesOf(moved.frames()[1]).size(), 1u);
    EXPECT_EQ(moved.layoutResult(), kResultOk);
    ASSERT_EQ(readCursorFields(three, &moved), kResultOk);
    EXPECT_EQ(moved.frames().size(), 3u);
    EXPECT_EQ(cursorSteps(moved).size(), 3u);
    EXPECT_FALSE(kernelClean());
  }
  EXPECT_TRUE(kernelClean());
  CursorFields missing;
  EXPECT_EQ(readCursorFields(folder + "/none.ani", &missing), kErrOpen);
  EXPECT_EQ(missing.layoutResult(), kErrOpen);
  EXPECT_TRUE(missing.frames().empty());
  EXPECT_TRUE(missing.title().empty());
  EXPECT_TRUE(cursorSteps(missing).empty());
}

// create --hotspot sets every frame; hotspot changes one frame or all; add
// keeps the neighbour's and replace the old frame's; a hotspot outside the
// frame, and a frame stored as an icon, are refused with the file as it was.
TEST_F(AnitoolFields, HotspotsAreSetKeptAndChecked) {
  std::string folder = scratchFolder("hotspot");
  std::vector<std::string> pictures = spinPictures(folder, 3, 16);
  std::string path = folder + "/h.ani";
  ASSERT_EQ(runAnitool({"create", path, pictures[0], pictures[1], "--hotspot", "15,3"}).status, 0);
  EXPECT_EQ(hotspots(path), (std::vector<std::pair<int, int>>{{15, 3}, {15, 3}}));
  ASSERT_EQ(runAnitool({"hotspot", path, "4,5", "--frame", "2"}).status, 0);
  ASSERT_EQ(runAnitool({"add", path, pictures[2]}).status, 0);             // after frame 2
  ASSERT_EQ(runAnitool({"add", path, pictures[2], "--at", "1"}).status, 0);  // before frame 1
  ASSERT_EQ(runAnitool({"replace", path, "3", pictures[0]}).status, 0);
  EXPECT_EQ(hotspots(path), (std::vector<std::pair<int, int>>{{15, 3}, {15, 3}, {4, 5}, {4, 5}}));
  ASSERT_EQ(runAnitool({"hotspot", path, "0,0"}).status, 0);
  EXPECT_EQ(hotspots(path), (std::vector<std::pair<int, int>>{{0, 0}, {0, 0}, {0, 0}, {0, 0}}));

  const Bytes before = readFile(path);
  ChildRun outside = runAnitool({"hotspot", path, "16,0", "--frame", "1"});
  EXPECT_EQ(outside.status, 1);
  EXPECT_EQ(outside.err, "anitool: " + path + ": hotspot 16,0 lies outside frame 1, which is 16 x 16; give X below 16 "
                         "and Y below 16\n");
  ChildRun picture = runAnitool({"add", path, pictures[0], "--hotspot", "3,16"});
  EXPECT_EQ(picture.status, 1);
  EXPECT_EQ(picture.err, "anitool: " + pictures[0] + ": hotspot 3,16 lies outside the 16 x 16 frame\n");
  EXPECT_EQ(readFile(path), before);

  TestAni icons = simpleAni(1, 8, 8, 4);
  TestIcon icon;
  icon.type = 1;
  icon.images = {makeImage(8, 8, 4, 1), makeImage(8, 8, 8, 2)};
  icons.frames = {iconChunk(icon)};
  std::string iconPath = folder + "/icon.ani";
  writeFile(iconPath, buildAni(icons));
  ChildRun refused = runAnitool({"hotspot", iconPath, "1,1"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "anitool: " + iconPath + ": the frame is stored as an icon, which has no hotspot\n");

  icon.type = 2;
  icons.frames = {iconChunk(icon)};
  writeFile(iconPath, buildAni(icons));
  ASSERT_EQ(runAnitool({"hotspot", iconPath, "7,6"}).status, 0);
  EXPECT_EQ(hotspots(iconPath), (std::vector<std::pair<int, int>>{{7, 6}, {7, 6}})) << "every image of the frame";
}

// Sizes a host adds smallest last, frame by frame: the tool's field plan
// sets every entry's own hotspot in every frame, and the hotspot command
// then sets them all.
TEST_F(AnitoolFields, EveryEntrysHotspotIsWrittenAfterSizesAddedOutOfOrder) {
  std::string path = scratchFolder("outoforder") + "/sizes.ani";
  const int32_t sides[] = {48, 64, 32};
  std::string detail;
  FieldPlan plan;
  for (int32_t page = 1; page <= 3; page++) {
    for (size_t k = 0; k < 3; k++) {
      SaveMode mode = k > 0 ? SaveMode::kAddImage : page == 1 ? SaveMode::kCreate : SaveMode::kAppend;
      Picture picture = patternPicture(sides[k], sides[k], 12, true, static_cast<uint32_t>(page * 3 + k));
      ASSERT_EQ(saveFrame(path, picture, 32, mode, page, &detail), kResultOk) << detail;
      plan.imageHotspots.push_back(ImageHotspot{page - 1, sides[k], sides[k], static_cast<uint16_t>(sides[k] - page),
                                                static_cast<uint16_t>(k)});
    }
  }
  ASSERT_EQ(applyFieldPlan(path, plan), kResultOk);
  std::vector<std::pair<int, int>> want;
  for (int page = 1; page <= 3; page++) {
    // Entries in ascending size: 32 (saved last), 48 (first), 64 (second).
    want.insert(want.end(), {{32 - page, 2}, {48 - page, 0}, {64 - page, 1}});
  }
  EXPECT_EQ(hotspots(path), want);
  ChildRun run = runAnitool({"hotspot", path, "5,6"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(hotspots(path), (std::vector<std::pair<int, int>>(9, {5, 6})));
}

// The cursor the issue asks for, converted for X11: libXcursor reads back
// every step with its frame's pixels, delay and hotspot.
TEST_F(AnitoolFields, XcursorHoldsEveryStepWithItsDelayAndHotspot) {
  std::string folder = scratchFolder("xcursor");
  std::vector<std::string> pictures = spinPictures(folder, 4, 32);
  std::string path = folder + "/spin.ani";
  std::vector<std::string> args{"create", path};
  args.insert(args.end(), pictures.begin(), pictures.end());
  for (const char* o : {"--delay", "80", "--hotspot", "16,16"}) args.push_back(o);
  ASSERT_EQ(runAnitool(args).status, 0);
  ASSERT_EQ(runAnitool({"timing", path, "--frame", "3=200"}).status, 0);
  ASSERT_EQ(runAnitool({"hotspot", path, "1,2", "--frame", "4"}).status, 0);
  ChildRun run = runAnitool({"xcursor", path, folder + "/spin"});
  ASSERT_EQ(run.status, 0) << run.err;

  XcursorImages* images = XcursorFilenameLoadImages((folder + "/spin").c_str(), 32);
  ASSERT_NE(images, nullptr);
  ASSERT_EQ(images->nimage, 4);
  const uint32_t delays[] = {83, 83, 200, 83};
  const uint32_t hot[][2] = {{16, 16}, {16, 16}, {16, 16}, {1, 2}};
  for (int k = 0; k < 4; k++) {
    const XcursorImage* image = images->images[k];
    EXPECT_EQ(image->delay, delays[k]) << k;
    EXPECT_EQ(image->xhot, hot[k][0]) << k;
    EXPECT_EQ(image->yhot, hot[k][1]) << k;
    Picture expected;
    std::string detail;
    ASSERT_EQ(readPng(pictures[static_cast<size_t>(k)], &expected, &detail), PngStatus::kOk);
    expected = asSaved(expected);
    ASSERT_EQ(static_cast<int32_t>(image->width), expected.width);
    Picture got = makePicture(static_cast<int32_t>(image->width), static_cast<int32_t>(image->height));
    for (int32_t y = 0; y < got.height; y++) {
      for (int32_t x = 0; x < got.width; x++) {
        XcursorPixel p = image->pixels[static_cast<size_t>(y) * got.width + x];
        uint8_t* out = got.pixel(x, y);
        out[0] = static_cast<uint8_t>(p >> 16);
        out[1] = static_cast<uint8_t>(p >> 8);
        out[2] = static_cast<uint8_t>(p);
        out[3] = static_cast<uint8_t>(p >> 24);
      }
    }
    EXPECT_TRUE(samePixels(expected, got)) << "step " << k;
  }
  XcursorImagesDestroy(images);
}

// The preview decoded with giflib: one image per step, its delay in
// hundredths of a second, each frame drawn over the background at the scale.
TEST_F(AnitoolFields, PreviewPlaysEveryStepOverItsBackground) {
  std::string folder = scratchFolder("preview");
  std::vector<std::string> pictures = spinPictures(folder, 2, 10);
  std::string path = folder + "/p.ani";
  ASSERT_EQ(runAnitool({"create", path, pictures[0], pictures[1], "--delays", "100,50"}).status, 0);
  ChildRun run = runAnitool({"preview", path, folder + "/p.gif", "--scale", "3", "--background", "white"});
  ASSERT_EQ(run.status, 0) << run.err;

  int error = 0;
  GifFileType* gif = DGifOpenFileName((folder + "/p.gif").c_str(), &error);
  ASSERT_NE(gif, nullptr);
  ASSERT_EQ(DGifSlurp(gif), GIF_OK);
  ASSERT_EQ(gif->ImageCount, 2);
  EXPECT_EQ(gif->SWidth, 30);
  EXPECT_EQ(gif->SHeight, 30);
  const int centiseconds[] = {10, 5};
  for (int k = 0; k < 2; k++) {
    GraphicsControlBlock control{};
    ASSERT_EQ(DGifSavedExtensionToGCB(gif, k, &control), GIF_OK);
    EXPECT_EQ(control.DelayTime, centiseconds[k]) << k;
    const SavedImage& image = gif->SavedImages[k];
    const ColorMapObject* map = image.ImageDesc.ColorMap != nullptr ? image.ImageDesc.ColorMap : gif->SColorMap;
    ASSERT_NE(map, nullptr);
    Picture drawn;
    std::string detail;
    ASSERT_EQ(readPng(pictures[static_cast<size_t>(k)], &drawn, &detail), PngStatus::kOk);
    int wrong = 0;
    for (int y = 0; y < 30; y++) {
      for (int x = 0; x < 30; x++) {
        const GifColorType& c = map->Colors[image.RasterBits[y * 30 + x]];
        const uint8_t* p = drawn.pixel(x / 3, y / 3);
        uint8_t want[3] = {255, 255, 255};
        if (opaque(p)) std::copy(p, p + 3, want);
        wrong += c.Red != want[0] || c.Green != want[1] || c.Blue != want[2];
      }
    }
    EXPECT_EQ(wrong, 0) << "step " << k;
  }
  DGifCloseFile(gif, &error);
}

// info on a file with a title, an author and a step order, one the editors
// cannot edit (a pad byte after its last frame), and one missing: one call.
TEST_F(AnitoolFields, InfoTellsStepsTitleLoopAndVerdict) {
  std::string folder = scratchFolder("info");
  TestAni ani = simpleAni(2, 8, 8, 4);
  Bytes info;
  putTag(info, "INFO");
  append(info, chunk("INAM", Bytes{'S', 'p', 'i', 'n', 0, 0}));
  append(info, chunk("IART", Bytes{'A', 'n', 'n', 0}));
  ani.leadingList = chunk("LIST", info);
  ani.setStepCount = true;
  ani.stepCount = 3;
  ani.hasRate = true;
  ani.rate = {6, 12, 3};
  ani.hasSeq = true;
  ani.seq = {1, 0, 1};
  writeFile(folder + "/a.ani", buildAni(ani));
  TestAni padded = simpleAni(2, 8, 8, 4);
  padded.trailing = Bytes{0};
  writeFile(folder + "/padded.ani", buildAni(padded));

  ChildRun run = runAnitool({"info", folder + "/a.ani", folder + "/padded.ani", folder + "/none.ani"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("a.ani: 2 frames, 3 steps,"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("title: Spin\nauthor: Ann\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  12 j (200 ms)  "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  6 j (100 ms), 3 j (50 ms)  "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("order: 2 (6 j), 1 (12 j), 2 (3 j)\nloop: 21 j (350 ms)\neditable:"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("not editable: its chunks are not laid out as the editors edit them"), std::string::npos)
      << run.out;
  EXPECT_EQ(run.err, "anitool: " + folder + "/none.ani: no such file\n");

  ChildRun json = runAnitool({"info", "--json", folder + "/none.ani", folder + "/a.ani"});
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(json.err, "");
  EXPECT_EQ(json.out.rfind("[{\"file\": \"" + folder + "/none.ani\", \"error\": \"no such file\", \"result\": -10},", 0),
            0u)
      << json.out;
  EXPECT_NE(json.out.find("\"title\": \"Spin\", \"author\": \"Ann\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("{\"step\": 2, \"frame\": 1, \"delayJiffies\": 12, \"delayMs\": 200.000}"), std::string::npos)
      << json.out;
}

}  // namespace

namespace {

// The field writer refuses a file the editors cannot edit, and reports
// every kernel failure, leaving the file it was given either as it was or
// with the fields it managed: the tool then abandons its copy.
TEST_F(AnitoolFields, FieldWriterRefusesOddLayoutsAndReportsEveryFailure) {
  std::string folder = scratchFolder("writer");
  TestAni padded = simpleAni(2, 8, 8, 4);
  padded.trailing = Bytes{0};
  std::string odd = folder + "/padded.ani";
  writeFile(odd, buildAni(padded));
  const Bytes oddBytes = readFile(odd);
  EXPECT_EQ(writeStepDelays(odd, {3, 3}), kErrBadFormat);
  EXPECT_EQ(writeHotspot(odd, 0, 1, 1), kErrBadFormat);
  EXPECT_EQ(readFile(odd), oddBytes);
  ChildRun run = runAnitool({"timing", odd, "--delay", "50"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "anitool: " + odd + ": cannot be edited: its chunks are not laid out as anitool writes them (a "
                     "pad byte, a chunk after the frames, or a frame list cut short); extract its frames (anitool "
                     "extract) and create it anew\n");

  TestAni timed = simpleAni(2, 8, 8, 4);
  timed.hasRate = true;
  timed.rate = {6, 6};
  std::string path = folder + "/timed.ani";
  const Bytes original = buildAni(timed);
  FieldPlan plan;
  plan.everyStep = true;
  plan.everyStepJiffies = 9;
  plan.hotspot = true;
  plan.hotspotX = 3;
  plan.hotspotY = 4;
  for (KrnOp op : {kKrnOpOpen, kKrnOpRead, kKrnOpWrite, kKrnOpSeek, kKrnOpAllocate}) {
    writeFile(path, original);
    krnTestReset();
    ASSERT_EQ(applyFieldPlan(path, plan), kResultOk);
    uint32_t calls = krnTestCalls(op);
    for (uint32_t n = 1; n <= calls; n++) {
      writeFile(path, original);
      krnTestReset();
      krnTestFailNth(op, n, kKrnFaultFail);
      int32_t result = applyFieldPlan(path, plan);
      krnTestFailNth(op, 0, kKrnFaultFail);
      EXPECT_NE(result, kResultOk) << "op " << op << " call " << n << " failed unreported";
      ASSERT_TRUE(kernelClean()) << "op " << op << " call " << n;
    }
  }
}

}  // namespace

namespace {

int32_t hotspotOneOne(const std::string& path) { return writeHotspot(path, 0, 1, 1); }
int32_t secondHotspotOneOne(const std::string& path) { return writeHotspot(path, 1, 1, 1); }
int32_t bothHotspotsOneOne(const std::string& path) {
  int32_t result = writeHotspot(path, 0, 1, 1);
  return result == kResultOk ? writeHotspot(path, 1, 1, 1) : result;
}
int32_t everyDelayThree(const std::string& path) { return writeStepDelays(path, {3, 3}); }

TestAni oneFrame(const TestIcon& icon) {
  TestAni ani;
  ani.frames = {iconChunk(icon)};
  return ani;
}

TestIcon cursorIcon(int images) {
  TestIcon icon;
  for (int i = 0; i < images; i++) icon.images.push_back(makeImage(16, 16, 4, static_cast<uint32_t>(i + 1)));
  return icon;
}

// Two images counted, one entry stored: its offset leads nowhere, so the
// loader reads the image right behind that entry, where the second entry is
// counted over the bitmap header.
TestIcon oneEntryBeforeItsHeader() {
  TestIcon icon = cursorIcon(1);
  icon.setCount = true;
  icon.count = 2;
  icon.imageOffsets = {0x80000000u};
  return icon;
}

// Two frames; the first's second image keeps only its first 40 bytes in its
// own chunk, so what a load reads behind them (a palette, or the rest of the
// PNG stream the entry's size names, patched in as pngBytes) is the second
// frame's directory. The second frame's own offsets are all sound.
TestAni imageIntoNextFrame(const TestImage& head, uint32_t pngBytes = 0) {
  TestIcon first = cursorIcon(1);
  first.images.push_back(head);
  Bytes chunk0 = iconChunk(first);
  if (pngBytes != 0) {
    constexpr size_t kSecondEntrySize = 8 + 6 + 16 + 8;  // chunk header, directory, entry 1, width..planes
    for (int b = 0; b < 4; b++) chunk0[kSecondEntrySize + b] = static_cast<uint8_t>(pngBytes >> (8 * b));
  }
  TestAni ani;
  ani.frames = {chunk0, iconChunk(cursorIcon(1))};
  return ani;
}

TestImage headerOnly(TestImage image) {
  image.palette.clear();
  image.colour.clear();
  image.mask.clear();
  return image;
}

TestImage pngHead() {
  Bytes png = encodePng(16, 16, patternRgba(16, 16, 3), PngForm::kRgba8);
  png.resize(40);
  return pngImage(16, 16, png);
}

// The frame the loader reads behind the entry loads, and stays as it was
// after the hotspot edit is refused.
TEST_F(AnitoolFields, AHotspotIsNotWrittenOverTheHeaderBehindTheEntry) {
  std::string path = scratchFolder("behind") + "/f.ani";
  const Bytes original = buildAni(oneFrame(oneEntryBeforeItsHeader()));
  writeFile(path, original);
  auto loads = [&]() {
    FltImageInfo info{};
    FltPageOptions page{};
    page.pageNumber = 1;
    LoadedFrame frame;
    EXPECT_EQ(probeFrame(path, 1, &info, &page), kResultOk);
    EXPECT_EQ(loadFrame(path, 1, info, &frame), kResultOk);
    EXPECT_EQ(frame.picture.width, 16);
    EXPECT_EQ(frame.picture.height, 16);
  };
  loads();
  ChildRun run = runAnitool({"hotspot", path, "1,1"});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err, "anitool: " + path + ": " + fieldMeaning(kFieldErrEntries) + "\n");
  EXPECT_EQ(readFile(path), original);
  loads();
}

struct FieldWriteCase {
  const char* name;
  TestAni ani;
  std::vector<std::string> command;  // after the file
  int32_t (*writer)(const std::string& path);  // the field writer called directly
  int32_t result;        // of the writer: kResultOk, or its refusal
  size_t changedBytes;   // when written
};

// The field writer writes a fixed field only where the file's own sizes and
// offsets say it lies: a directory's entries (as counted) must end before
// any image starts, and the display rate must lie inside "anih" by its size.
// Each malformed file is refused, by the tool and by the writer itself,
// with the file byte for byte as it was; the well-formed ones are written.
TEST_F(AnitoolFields, FieldsAreWrittenOnlyInsideTheirChunk) {
  TestIcon twoCounted = cursorIcon(1);
  twoCounted.setCount = true;
  twoCounted.count = 2;  // the second "entry" is the image's header
  TestIcon inEntries = cursorIcon(2);
  inEntries.imageOffsets = {38, 30};  // the second image starts inside the second entry
  TestIcon offsetInEntry = cursorIcon(1);
  offsetInEntry.imageOffsets = {10};
  TestIcon tooMany = cursorIcon(1);
  tooMany.setCount = true;
  tooMany.count = 0xFFFF;
  TestAni shortAnih = simpleAni(2, 8, 8, 4);
  shortAnih.anihSize = 28;  // ends before the display rate at body offset 28

  const std::vector<std::string> hotspot = {"1,1"};
  const std::vector<std::string> timing = {"--delay", "50"};
  const std::vector<FieldWriteCase> cases = {
      {"two entries counted, room for one", oneFrame(twoCounted), hotspot, hotspotOneOne, kFieldErrEntries, 0},
      {"an image inside the entries", oneFrame(inEntries), hotspot, hotspotOneOne, kFieldErrEntries, 0},
      {"one image stored inside its entry", oneFrame(offsetInEntry), hotspot, hotspotOneOne, kFieldErrEntries, 0},
      {"more entries than the chunk holds", oneFrame(tooMany), hotspot, hotspotOneOne, kFieldErrDirectory, 0},
      {"display rate past the anih size", shortAnih, timing, everyDelayThree, kFieldErrOutside, 0},
      {"an entry over the header read behind the first", oneFrame(oneEntryBeforeItsHeader()), hotspot,
       hotspotOneOne, kFieldErrEntries, 0},
      {"an entry over another frame's palette", imageIntoNextFrame(headerOnly(makeImage(16, 16, 4, 2))), hotspot,
       secondHotspotOneOne, kFieldErrEntries, 0},
      {"an entry over another frame's PNG stream", imageIntoNextFrame(pngHead(), 64), hotspot,
       secondHotspotOneOne, kFieldErrEntries, 0},
      {"the same two frames, the stream ending before", imageIntoNextFrame(pngHead(), 40), hotspot,
       bothHotspotsOneOne, kResultOk, 6},
      {"one image", oneFrame(cursorIcon(1)), hotspot, hotspotOneOne, kResultOk, 2},
      {"two images", oneFrame(cursorIcon(2)), hotspot, hotspotOneOne, kResultOk, 4},
      {"display rate", simpleAni(2, 8, 8, 4), timing, everyDelayThree, kResultOk, 1},
  };
  for (const FieldWriteCase& c : cases) {
    std::string folder = scratchFolder("inside");
    std::string path = folder + "/f.ani";
    const Bytes original = buildAni(c.ani);
    auto changedBytes = [&]() {
      Bytes after = readFile(path);
      size_t changed = after.size() != original.size() ? after.size() + original.size() : 0;
      for (size_t i = 0; i < after.size() && i < original.size(); i++) changed += after[i] != original[i];
      return changed;
    };
    writeFile(path, original);
    std::vector<std::string> args{c.command.size() == 1 ? "hotspot" : "timing", path};
    args.insert(args.end(), c.command.begin(), c.command.end());
    ChildRun run = runAnitool(args);
    ASSERT_TRUE(run.exited) << c.name;
    if (c.result != kResultOk) {
      EXPECT_EQ(run.status, 1) << c.name;
      EXPECT_EQ(run.err, "anitool: " + path + ": " + fieldMeaning(c.result) + "\n") << c.name;
    } else {
      EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
    }
    EXPECT_EQ(changedBytes(), c.changedBytes) << c.name << ": by the tool";

    writeFile(path, original);
    EXPECT_EQ(c.writer(path), c.result) << c.name;
    EXPECT_EQ(changedBytes(), c.changedBytes) << c.name << ": by the field writer";
    ASSERT_TRUE(kernelClean()) << c.name;
  }
}

}  // namespace

namespace {

// A "LIST" "INFO" sub-chunk: the text, its NUL, and a pad byte to an even size.
Bytes infoText(const char* tag, const std::string& text) {
  Bytes data(text.begin(), text.end());
  data.push_back(0);
  if (data.size() % 2 != 0) data.push_back(0);
  return chunk(tag, data);
}

// Where text holds a byte a terminal takes for a control (C0 but the line
// break, DEL, or a C1 character in UTF-8); npos when nowhere.
size_t controlAt(const std::string& text) {
  for (size_t i = 0; i < text.size(); i++) {
    uint8_t c = static_cast<uint8_t>(text[i]);
    if ((c < 0x20 && c != '\n') || c == 0x7F) return i;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<uint8_t>(text[i + 1]) >= 0x80 &&
        static_cast<uint8_t>(text[i + 1]) <= 0x9F) {
      return i;
    }
  }
  return std::string::npos;
}

struct TitleCase {
  const char* name;
  std::string stored;  // the bytes before the NUL
  std::string parsed;  // as Python's ASCII JSON
  std::string shown;   // in the text output
};

// Titles and authors hold whatever their maker stored. --json is valid JSON
// whatever they hold (bytes that are not UTF-8 become U+FFFD, control
// characters \uXXXX); the text output shows control characters and bytes
// that are not UTF-8 as \xNN, and a backslash as \\, so nothing in a title
// reaches the terminal as a control or forges a line of the report.
TEST_F(AnitoolFields, InfoShowsTitlesSafelyAsTextAndJson) {
  const std::vector<TitleCase> cases = {
      {"plain", "Spin", "\"Spin\"", "Spin"},
      {"UTF-8 beyond ASCII", "Caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80", "\"Caf\\u00e9 \\u2713 \\ud83d\\ude00\"",
       "Caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80"},
      {"a Latin-1 byte", "Caf\xe9", "\"Caf\\ufffd\"", "Caf\\xe9"},
      {"a sequence cut short", "ok\xe2\x9c", "\"ok\\ufffd\\ufffd\"", "ok\\xe2\\x9c"},
      {"overlong form and surrogate", "\xc0\xaf\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\"",
       "\\xc0\\xaf\\xed\\xa0\\x80"},
      {"terminal escapes", "\x1b[31mred\x1b[0m\x07", "\"\\u001b[31mred\\u001b[0m\\u0007\"",
       "\\x1b[31mred\\x1b[0m\\x07"},
      {"a forged line", "a\neditable: forged\r", "\"a\\neditable: forged\\r\"", "a\\x0aeditable: forged\\x0d"},
      {"C1 control and DEL", "\xc2\x9b" "2J\x7f", "\"\\u009b2J\\u007f\"", "\\xc2\\x9b" "2J\\x7f"},
      {"NUL inside", std::string("ab\0cd", 5), "\"ab\"", "ab"},
      {"quotes and backslashes", "say \"hi\" \\o/", "\"say \\\"hi\\\" \\\\o/\"", "say \"hi\" \\\\o/"},
  };
  for (const TitleCase& c : cases) {
    std::string folder = scratchFolder("title");
    TestAni ani = simpleAni(1, 8, 8, 4);
    Bytes info;
    putTag(info, "INFO");
    append(info, infoText("INAM", c.stored));
    append(info, infoText("IART", c.stored));
    ani.leadingList = chunk("LIST", info);
    std::string path = folder + "/t.ani";
    writeFile(path, buildAni(ani));

    ChildRun json = runAnitool({"info", path, "--json"});
    ASSERT_TRUE(json.exited) << c.name << ": " << json.err;
    EXPECT_EQ(json.status, 0) << c.name << ": " << json.err;
    EXPECT_EQ(parsedJson(json.out, "[d['title'], d['author']]"), "[" + c.parsed + ", " + c.parsed + "]")
        << c.name;

    ChildRun text = runAnitool({"info", path});
    ASSERT_TRUE(text.exited) << c.name << ": " << text.err;
    EXPECT_EQ(text.status, 0) << c.name << ": " << text.err;
    EXPECT_EQ(controlAt(text.out), std::string::npos) << c.name << ": " << text.out;
    EXPECT_NE(text.out.find("\ntitle: " + c.shown + "\nauthor: " + c.shown + "\n"), std::string::npos)
        << c.name << ": " << text.out;
  }

  // A file name is the user's: shown as given, but for its control
  // characters; in JSON, like any string.
  std::string folder = scratchFolder("name");
  std::string path = folder + "/t\x1b[2J\xc3\xa9.ani";
  writeFile(path, buildAni(simpleAni(1, 8, 8, 4)));
  ChildRun text = runAnitool({"info", path});
  ASSERT_TRUE(text.exited) << text.err;
  EXPECT_EQ(controlAt(text.out), std::string::npos) << text.out;
  EXPECT_EQ(text.out.rfind(folder + "/t\\x1b[2J\xc3\xa9.ani: 1 frame,", 0), 0u) << text.out;
  const std::vector<std::pair<std::string, std::string>> names = {
      {path, "/t\\u001b[2J\\u00e9.ani\""},
      {folder + "/none\xff.ani", "/none\\ufffd.ani\""},  // an error, in JSON too
  };
  for (const auto& name : names) {
    ChildRun json = runAnitool({"info", name.first, "--json"});
    ASSERT_TRUE(json.exited) << json.err;
    std::string parsed = parsedJson(json.out, "d['file']");
    EXPECT_EQ(parsed.substr(parsed.size() - std::min(parsed.size(), name.second.size())), name.second);
  }
}

}  // namespace
