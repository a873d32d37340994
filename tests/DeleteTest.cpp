// fltDeletePage.
#include <filesystem>

#include "AniCheck.h"
#include "Krn.h"
#include "PixbufPeer.h"
#include "RecordingHost.h"
#include "TestHost.h"

namespace {

class DeleteTest : public KernelTest {};

int32_t deletePage(const std::string& path, int32_t pageNumber) {
  std::wstring name = widen(path);
  // The page options carry a page number of their own that a deletion ignores.
  FltPageOptions page{0, 99};
  FltDeleteRequest request{name.c_str(), pageNumber, &page};
  int32_t result = fltDeletePage(&request);
  EXPECT_TRUE(kernelClean());
  return result;
}

// The file a deletion of frame n should leave: that frame's chunk gone, one
// frame and one step fewer, the frame's step gone from both tables, sizes
// measured.
TestAni withoutFrame(TestAni cursor, int n) {
  int32_t frames = cursor.setFrameCount ? cursor.frameCount : static_cast<int32_t>(cursor.frames.size());
  int32_t steps = cursor.setStepCount ? cursor.stepCount : static_cast<int32_t>(cursor.frames.size());
  cursor.frames.erase(cursor.frames.begin() + (n - 1));
  deleteStepEntries(cursor.hasRate ? &cursor.rate : nullptr, cursor.hasSeq ? &cursor.seq : nullptr,
                    steps, frames, cursor.displayRate, n - 1);
  cursor.setFrameCount = true;
  cursor.frameCount = frames - 1;
  cursor.setStepCount = true;
  cursor.stepCount = steps - 1;
  return cursor;
}

// Frames told apart by their width and depth.
TestAni distinctFrames(int count) {
  TestAni cursor;
  const uint16_t depths[] = {1, 4, 8, 24};
  for (int i = 0; i < count; i++) {
    cursor.frames.push_back(iconChunk(makeImage(3 + i, 2 + i, depths[i % 4], static_cast<uint32_t>(i + 1))));
  }
  return cursor;
}

TEST_F(DeleteTest, ThreeAppendedFrames) {
  // Three 8 x 8 frames at depth 1, as the save driver appends them: each
  // appended step is shown as long as the last one before it.
  TestAni cursor = simpleAni(3, 8, 8, 1);
  cursor.hasRate = true;
  cursor.rate = {6, 6, 6};
  Bytes file = buildAni(cursor);
  ASSERT_EQ(file.size(), 514u);
  ASSERT_EQ(cursor.frames[0].size(), 142u);
  std::string path = tempPath("three.ani");
  writeFile(path, file);

  ASSERT_EQ(deletePage(path, 2), kResultOk);
  Bytes after = readFile(path);
  ASSERT_EQ(after.size(), 368u);
  EXPECT_EQ(getLE32(after, 4), 360u);
  EXPECT_EQ(getLE32(after, 12 + 8 + 4), 2u);  // frameCount
  EXPECT_EQ(getLE32(after, 12 + 8 + 8), 2u);  // stepCount
  EXPECT_EQ(getLE32(after, 60), 8u);          // "rate" size
  EXPECT_EQ(getLE32(after, 64), 6u);
  EXPECT_EQ(getLE32(after, 68), 6u);
  EXPECT_EQ(getLE32(after, 72), getLE32(file, 76));  // "LIST" now at 72
  EXPECT_EQ(getLE32(after, 76), 288u);
  EXPECT_EQ(Bytes(after.begin() + 84, after.begin() + 84 + 142), cursor.frames[0]);
  EXPECT_EQ(Bytes(after.begin() + 84 + 142, after.end()), cursor.frames[2]);
  Probe p = probeFile(path, 2);
  EXPECT_EQ(p.result, kResultOk);
  EXPECT_EQ(p.info.totalPages, 2);
}

TEST_F(DeleteTest, RemovesTheNamedFrameFromEveryLayout) {
  struct Layout {
    const char* name;
    TestAni cursor;
  };
  std::vector<Layout> layouts;
  TestAni plain = distinctFrames(4);
  layouts.push_back({"no tables", plain});
  TestAni rate = plain;
  rate.hasRate = true;
  rate.rate = {6, 7, 8, 9};
  layouts.push_back({"rate", rate});
  TestAni seq = plain;
  seq.hasSeq = true;
  seq.seq = {0, 1, 2, 3};
  layouts.push_back({"seq", seq});
  TestAni both = rate;
  both.hasSeq = true;
  both.seq = {3, 1, 2, 0};
  both.leadingList = listChunk("INFO", Bytes(9, 'n'));  // odd size, no pad
  layouts.push_back({"leading list, rate and seq", both});
  TestAni longTables = plain;
  longTables.hasRate = true;
  longTables.rate = {6, 7, 8, 9, 10, 11};
  longTables.setStepCount = true;
  longTables.stepCount = 6;
  layouts.push_back({"more steps than frames", longTables});
  TestAni big = distinctFrames(4);
  big.frames[1] = iconChunk(makeImage(200, 120, 24, 9));  // a chunk of several blocks
  big.hasRate = true;
  big.rate = {1, 2, 3, 4};
  layouts.push_back({"a large frame", big});

  for (const Layout& l : layouts) {
    for (int n = 1; n <= 4; n++) {
      SCOPED_TRACE(testing::Message() << l.name << ", frame " << n);
      std::string path = tempPath("layout.ani");
      writeFile(path, buildAni(l.cursor));
      ASSERT_EQ(deletePage(path, n), kResultOk);
      EXPECT_EQ(readFile(path), buildAni(withoutFrame(l.cursor, n)));
      // The frames left probe as the ones that stayed.
      for (int k = 1; k <= 3; k++) {
        Probe p = probeFile(path, k);
        ASSERT_EQ(p.result, kResultOk);
        int original = k < n ? k : k + 1;
        const Bytes& chunkBytes = l.cursor.frames[static_cast<size_t>(original - 1)];
        EXPECT_EQ(p.info.width, static_cast<int32_t>(getLE32(chunkBytes, 8 + 22 + 4)));
      }
    }
  }
}

// The step of the deleted frame goes, and "seq " keeps naming frames that
// exist.
TEST_F(DeleteTest, TheDeletedFramesStepGoes) {
  struct Case {
    const char* name;
    int frames;
    std::vector<uint32_t> rate;
    std::vector<uint32_t> seq;
    int32_t page;
    std::vector<uint32_t> rateAfter;
    std::vector<uint32_t> seqAfter;
  };
  const Case cases[] = {
      {"in order", 4, {6, 7, 8, 9}, {0, 1, 2, 3}, 2, {6, 8, 9}, {0, 1, 2}},
      {"shuffled, more steps than frames", 3, {1, 2, 3, 4}, {2, 0, 1, 0}, 1, {1, 3, 4}, {1, 0, 0}},
      {"the last frame, shown twice", 3, {1, 2, 3, 4}, {2, 0, 1, 2}, 3, {2, 3, 4}, {0, 1, 1}},
      {"without seq: step k", 4, {6, 7, 8, 9}, {}, 3, {6, 7, 9}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestAni cursor = distinctFrames(c.frames);
    cursor.setStepCount = true;
    cursor.stepCount = static_cast<int32_t>(c.rate.size());
    cursor.hasRate = true;
    cursor.rate = c.rate;
    cursor.hasSeq = !c.seq.empty();
    cursor.seq = c.seq;
    std::string path = tempPath("steps.ani");
    writeFile(path, buildAni(cursor));
    ASSERT_EQ(deletePage(path, c.page), kResultOk);
    TestAni expected = cursor;
    expected.frames.erase(expected.frames.begin() + (c.page - 1));
    expected.stepCount--;
    expected.rate = c.rateAfter;
    expected.seq = c.seqAfter;
    EXPECT_EQ(readFile(path), buildAni(expected));
  }
}

TEST_F(DeleteTest, DeletesDownToOneFrame) {
  TestAni cursor = distinctFrames(3);
  cursor.hasRate = true;
  cursor.rate = {4, 5, 6};
  std::string path = tempPath("down.ani");
  writeFile(path, buildAni(cursor));
  ASSERT_EQ(deletePage(path, 3), kResultOk);
  ASSERT_EQ(deletePage(path, 1), kResultOk);
  TestAni one = withoutFrame(withoutFrame(cursor, 3), 1);
  EXPECT_EQ(readFile(path), buildAni(one));
  Bytes last = readFile(path);
  EXPECT_EQ(deletePage(path, 1), kErrOnlyPage);
  EXPECT_EQ(readFile(path), last);
}

TEST_F(DeleteTest, PageRangeLeavesTheFile) {
  struct Case {
    int frames;
    int32_t frameCount;  // stored
    int32_t page;
    int32_t result;
  };
  const Case cases[] = {
      {1, 1, 1, kErrOnlyPage},  {3, 1, 1, kErrOnlyPage},  // tested before the range
      {1, 1, 2, kErrPageRange}, {1, 1, 0, kErrPageRange}, {3, 3, 0, kErrPageRange},
      {3, 3, -1, kErrPageRange}, {3, 3, 4, kErrPageRange}, {3, 0, 1, kErrPageRange},
      {3, -2, 1, kErrPageRange}, {3, 3, INT32_MIN, kErrPageRange},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frames << " frames, count " << c.frameCount << ", page "
                                    << c.page);
    TestAni cursor = distinctFrames(c.frames);
    cursor.setFrameCount = true;
    cursor.frameCount = c.frameCount;
    Bytes file = buildAni(cursor);
    std::string path = tempPath("range.ani");
    writeFile(path, file);
    krnTestReset();
    EXPECT_EQ(deletePage(path, c.page), c.result);
    EXPECT_EQ(readFile(path), file);
    EXPECT_EQ(krnTestCalls(kKrnOpWrite), 0u);
  }
}

TEST_F(DeleteTest, RefusedFilesStayAsTheyWere) {
  struct Case {
    const char* name;
    Bytes file;
    int32_t page;
  };
  std::vector<Case> cases;
  TestAni base = distinctFrames(3);
  base.hasRate = true;
  base.rate = {6, 7, 8};
  Bytes good = buildAni(base);
  size_t list = frameListOffset(base);

  Bytes notRiff = good;
  notRiff[3] = 'X';
  cases.push_back({"not RIFF", notRiff, 2});
  Bytes notAcon = good;
  notAcon[8] = 'a';
  cases.push_back({"not ACON", notAcon, 2});
  Bytes notAnih = good;
  notAnih[12] = 'x';
  cases.push_back({"no anih", notAnih, 2});
  TestAni framx = base;
  framx.listType = "frax";
  cases.push_back({"list type other than fram", buildAni(framx), 2});
  Bytes noList = good;
  noList[list] = 'l';
  cases.push_back({"no frame list", noList, 2});
  TestAni badIcon = base;
  badIcon.frames[0][0] = 'I';
  cases.push_back({"an earlier frame not icon", buildAni(badIcon), 2});
  cases.push_back({"the frame itself not icon", buildAni(badIcon), 1});
  TestAni longFrame = base;
  longFrame.frames[1] = chunkSized("icon", 50000, Bytes(30, 1));
  cases.push_back({"a frame beyond the end", buildAni(longFrame), 2});
  cases.push_back({"a frame before it beyond the end", buildAni(longFrame), 3});
  TestAni negFrame = base;
  negFrame.frames[0] = chunkSized("icon", -8, Bytes());
  cases.push_back({"a frame of negative size", buildAni(negFrame), 2});
  TestAni longRate = base;
  longRate.hasRate = false;
  longRate.raw = chunkSized("rate", 70000, table({6, 7, 8}));
  cases.push_back({"rate beyond the end", buildAni(longRate), 2});
  TestAni noStep = base;
  noStep.setStepCount = true;
  noStep.stepCount = 0;
  cases.push_back({"no step to remove", buildAni(noStep), 2});
  TestAni hugeSteps = base;
  hugeSteps.setStepCount = true;
  hugeSteps.stepCount = 0x20000000;
  cases.push_back({"tables larger than the file", buildAni(hugeSteps), 2});
  TestAni missingFrames = base;
  missingFrames.setFrameCount = true;
  missingFrames.frameCount = 5;
  cases.push_back({"fewer frames than counted", buildAni(missingFrames), 5});
  cases.push_back({"fewer frames than counted, an earlier page", buildAni(missingFrames), 1});
  // A chunk of odd size followed by the pad byte other writers add: the
  // frames after it were lost when the first was deleted.
  TestAni padded = base;
  padded.frames = {iconChunk(makeImage(3, 2, 1, 1)), iconChunk(makeImage(4, 3, 4, 2))};
  padded.rate = {6, 7};
  padded.frames[0].push_back(0x11);
  padded.frames[0][4] = static_cast<uint8_t>(padded.frames[0].size() - 8);
  ASSERT_EQ(padded.frames[0].size() % 2, 1u);
  TestAni padAfterFirst = padded;
  padAfterFirst.frames[0].push_back(0);
  cases.push_back({"a pad byte after an odd-sized frame", buildAni(padAfterFirst), 1});
  // Refused now, though the frame could be cut out: the size fix-up would
  // count the byte into the frame list.
  TestAni padAtEnd = padded;
  padAtEnd.trailing = Bytes(1, 0);
  cases.push_back({"a pad byte after the last frame", buildAni(padAtEnd), 1});
  TestAni seqAfter = base;
  seqAfter.trailing = chunk("seq ", table({0, 1, 2}));
  cases.push_back({"seq after the frame list", buildAni(seqAfter), 2});
  TestAni infoAfter = base;
  infoAfter.trailing = listChunk("INFO", chunk("INAM", Bytes(4, 'b')));
  cases.push_back({"an INFO list after the frame list", buildAni(infoAfter), 3});
  TestAni trailing = base;
  trailing.trailing = Bytes(21, 0xEE);
  cases.push_back({"bytes after the last frame", buildAni(trailing), 1});
  TestAni laterNotIcon = base;
  laterNotIcon.frames[2][0] = 'X';
  cases.push_back({"a later frame not icon", buildAni(laterNotIcon), 1});
  Bytes cutShort = good;
  cutShort.resize(cutShort.size() - 9);
  cases.push_back({"the last frame cut short", cutShort, 1});
  cases.push_back({"cut in the frame list header", Bytes(good.begin(), good.begin() + static_cast<ptrdiff_t>(list + 6)), 1});
  cases.push_back({"empty", Bytes(), 1});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = tempPath("refused.ani");
    writeFile(path, c.file);
    krnTestReset();
    EXPECT_EQ(deletePage(path, c.page), kErrBadFormat);
    EXPECT_EQ(readFile(path), c.file);
    EXPECT_EQ(krnTestCalls(kKrnOpWrite), 0u);
  }
}

TEST_F(DeleteTest, TableOfTheWrongSizeMovesTheFrames) {
  // "rate" holds 2 entries for 4 steps: the deletion gives it 3, and every
  // frame moves back.
  TestAni cursor = distinctFrames(4);
  cursor.setStepCount = true;
  cursor.stepCount = 4;
  cursor.hasRate = true;
  cursor.rate = {6, 7};
  std::string path = tempPath("wrongsize.ani");
  writeFile(path, buildAni(cursor));
  ASSERT_EQ(deletePage(path, 3), kResultOk);
  TestAni expected = cursor;
  expected.frames.erase(expected.frames.begin() + 2);
  expected.setFrameCount = true;
  expected.frameCount = 3;
  expected.stepCount = 3;
  // The steps the table did not hold are shown as long as its last one;
  // the bytes that stood after it are never read as entries.
  expected.rate = {6, 7, 7};
  EXPECT_EQ(readFile(path), buildAni(expected));
}

// A deletion that lengthens a short table first secures that room: when the
// disk refuses it, the counts are not lowered either.
TEST_F(DeleteTest, TableGrowthThatFindsNoRoomLeavesTheFile) {
  TestAni cursor = distinctFrames(4);
  cursor.setStepCount = true;
  cursor.stepCount = 4;
  cursor.hasRate = true;
  cursor.rate = {6, 7};
  Bytes file = buildAni(cursor);
  std::string path = tempPath("tablegrowth.ani");
  writeFile(path, file);
  // Nothing reserved: a lengthening write goes straight to the file system,
  // and the first such write is the one refused.
  krnTestCannotReserve(1);
  krnTestFailWriteBack(1, 1);
  EXPECT_EQ(deletePage(path, 3), kErrWrite);
  EXPECT_EQ(readFile(path), file);
}

// The kernel may hold written bytes until the close: a deletion that cannot
// close its file has not stored them, whatever it wrote before.
TEST_F(DeleteTest, CloseFailureIsAWriteFailure) {
  TestAni cursor = distinctFrames(3);
  cursor.hasRate = true;
  cursor.rate = {6, 7, 8};
  Bytes file = buildAni(cursor);
  std::string path = tempPath("close.ani");
  writeFile(path, file);
  krnTestFailNth(kKrnOpClose, 1, kKrnFaultFail);
  EXPECT_EQ(deletePage(path, 2), kErrWrite);

  // An earlier result stays: a refused deletion wrote nothing.
  writeFile(path, file);
  krnTestReset();
  krnTestFailNth(kKrnOpClose, 1, kKrnFaultFail);
  EXPECT_EQ(deletePage(path, 4), kErrPageRange);
  EXPECT_EQ(readFile(path), file);

  // Bytes the kernel cannot store reach the result, at the latest at close.
  for (uint32_t count : {1u, UINT32_MAX}) {
    SCOPED_TRACE(count);
    writeFile(path, file);
    krnTestReset();
    krnTestFailWriteBack(1, count);
    EXPECT_EQ(deletePage(path, 2), kErrWrite);
  }
}

TEST_F(DeleteTest, FilesThatDoNotOpenForWriting) {
  EXPECT_EQ(deletePage(tempPath("missing.ani"), 1), kErrCreate);
  // A directory opens for no file operation; root ignores file permissions.
  EXPECT_EQ(deletePage(tempPath(""), 1), kErrCreate);
  std::string path = tempPath("open.ani");
  Bytes file = buildAni(distinctFrames(2));
  writeFile(path, file);
  krnTestReset();
  krnTestFailNth(kKrnOpOpen, 1, kKrnFaultFail);
  EXPECT_EQ(deletePage(path, 1), kErrCreate);
  EXPECT_EQ(readFile(path), file);
}

TEST_F(DeleteTest, FailedFirstSeek) {
  Bytes file = buildAni(distinctFrames(2));
  std::string path = tempPath("seek.ani");
  writeFile(path, file);
  krnTestFailNth(kKrnOpSeek, 1, kKrnFaultFail);
  EXPECT_EQ(deletePage(path, 1), kErrSeek);
  EXPECT_EQ(readFile(path), file);
}

// Once the file is being changed, each failing call ends the deletion with
// its code and the handle closed; a failure before leaves the file as it was.
// Only the size fix-up's failures are not reported: the frame is gone by then.
TEST_F(DeleteTest, EveryFailureIsReported) {
  TestAni cursor = distinctFrames(4);
  cursor.frames[1] = iconChunk(makeImage(100, 60, 24, 5));
  cursor.hasRate = true;
  cursor.rate = {6, 7, 8, 9};
  cursor.hasSeq = true;
  cursor.seq = {3, 2, 1, 0};
  Bytes file = buildAni(cursor);
  std::string path = tempPath("fault.ani");
  writeFile(path, file);
  krnTestReset();
  ASSERT_EQ(deletePage(path, 2), kResultOk);
  std::vector<KrnCall> clean = callLog();
  size_t first = firstWrite(clean);
  // The size fix-up follows the zero-length write that ends the cut.
  size_t fixUp = clean.size();
  for (size_t i = 0; i < clean.size(); i++) {
    if (clean[i].op == kKrnOpWrite && clean[i].request == 0) fixUp = i + 1;
  }
  ASSERT_LT(fixUp, clean.size());

  for (KrnOp op : {kKrnOpSeek, kKrnOpRead, kKrnOpWrite}) {
    uint32_t before = callsBefore(clean, op, first);
    uint32_t beforeFixUp = callsBefore(clean, op, fixUp);
    uint32_t calls = callsBefore(clean, op, clean.size());
    for (uint32_t n = 1; n <= calls; n++) {
      for (KrnFault fault : {kKrnFaultFail, kKrnFaultShort}) {
        if (op == kKrnOpSeek && fault == kKrnFaultShort) continue;
        if (fault == kKrnFaultShort && !halvingShortens(nthCall(clean, op, n))) continue;
        SCOPED_TRACE(testing::Message() << "op " << op << " call " << n << " fault " << fault);
        writeFile(path, file);
        krnTestReset();
        krnTestFailNth(op, n, fault);
        int32_t result = deletePage(path, 2);
        if (n <= before) {
          EXPECT_LT(result, 0);
          EXPECT_EQ(readFile(path), file);
        } else if (n <= beforeFixUp) {
          EXPECT_EQ(result, failureCode(op));
        } else {
          EXPECT_EQ(result, kResultOk);
          EXPECT_EQ(readFile(path).size(), file.size() - cursor.frames[1].size() - 8);
        }
      }
    }
  }
}

// Real files from other tools: a deletion of each frame either leaves the
// other frames, in order, as the file's frames, or refuses and leaves the
// file as it was.
TEST_F(DeleteTest, CorpusFilesLoseExactlyOneFrame) {
  SKIP_WITHOUT_CORPUS();
  int deleted = 0;
  int refused = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpusFolder())) {
    if (entry.path().extension() != ".ani") continue;
    Bytes file = readFile(entry.path().string());
    Probe whole = probeBytes(file, 1);
    if (whole.result != kResultOk) continue;
    int32_t frames = whole.info.totalPages;
    bool peerReads = pixbufVerdict(entry.path().string()) == PixbufVerdict::kDecoded;
    for (int32_t n = 1; n <= frames && n <= 4; n++) {
      SCOPED_TRACE(testing::Message() << entry.path().filename().string() << ", frame " << n);
      std::string path = tempPath("corpus.ani");
      writeFile(path, file);
      int32_t result = deletePage(path, n);
      if (result != kResultOk) {
        EXPECT_LT(result, 0);
        EXPECT_EQ(readFile(path), file);
        refused++;
        continue;
      }
      deleted++;
      // The other frames byte-identical, the frame's step gone, sizes measured.
      Bytes edited = readFile(path);
      EXPECT_EQ(checkStructure(edited), "");
      EXPECT_EQ(compareWithExpect(edited, expectDelete(parseAni(file), n)), "");
      // A reader we did not write still reads what it read before.
      std::string detail;
      if (peerReads) {
        EXPECT_EQ(pixbufVerdict(path, &detail), PixbufVerdict::kDecoded) << detail;
      }
      EXPECT_EQ(probeFile(path, 1).info.totalPages, frames - 1);
      for (int32_t k = 1; k < frames; k++) {
        Probe before = probeBytes(file, k < n ? k : k + 1);
        Probe after = probeFile(path, k);
        EXPECT_EQ(after.result, before.result) << "frame " << k;
        EXPECT_EQ(after.info.width, before.info.width) << "frame " << k;
        EXPECT_EQ(after.info.height, before.info.height) << "frame " << k;
        EXPECT_EQ(after.info.bitsPerPixel, before.info.bitsPerPixel) << "frame " << k;
      }
    }
  }
  RecordProperty("deletions", deleted);
  RecordProperty("refusals", refused);
  EXPECT_GT(deleted, 0);
}

}  // namespace
