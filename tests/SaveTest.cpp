// fltSave: the created file, the mode choice, placement, row order and
// mask, and every failure path with what it leaves behind.
#include <sys/resource.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <functional>

#include "Krn.h"
#include "RecordingHost.h"
#include "TestHost.h"

namespace {

class SaveTest : public KernelTest {};

// The file a create of frame at depth must produce.
TestAni createdFile(const TestFrame& frame, int32_t depth, bool withProvider = true) {
  TestAni cursor;
  cursor.bitCount = static_cast<uint32_t>(depth);
  cursor.hasRate = true;
  cursor.rate = {6};
  cursor.frames.push_back(expectedChunk(frame, depth, withProvider));
  return cursor;
}

// Frames told apart by width: frame i is (10 + i) pixels wide, 4 bits.
TestAni framesByWidth(int frames) {
  TestAni cursor;
  cursor.hasRate = true;
  for (int i = 1; i <= frames; i++) {
    cursor.frames.push_back(iconChunk(makeImage(10 + i, 4, 4, static_cast<uint32_t>(i))));
    cursor.rate.push_back(static_cast<uint32_t>(5 + i));
  }
  return cursor;
}

std::vector<int32_t> frameWidths(const std::string& path) {
  std::vector<int32_t> widths;
  for (int32_t page = 1;; page++) {
    Probe p = probeFile(path, page);
    if (p.result != kResultOk) return {p.result};
    widths.push_back(p.info.width);
    if (page >= p.info.totalPages) return widths;
  }
}

void expectCleanSave(const SaveOutcome& out) {
  EXPECT_EQ(out.releaseCalls, 1);
  EXPECT_TRUE(out.problems.empty()) << out.problems.front();
  ASSERT_FALSE(out.calls.empty());
  EXPECT_EQ(out.calls.back(), "release");
  EXPECT_TRUE(kernelClean());
}

TEST_F(SaveTest, CreatesTheDocumentedFile) {
  std::string path = tempPath("new.ani");
  TestFrame frame = makeFrame(32, 32, 1, 3);
  SaveOutcome out = saveCreate(path, frame, 1);
  ASSERT_EQ(out.result, kResultOk);
  expectCleanSave(out);
  Bytes file = readFile(path);
  ASSERT_EQ(file.size(), 414u);
  EXPECT_EQ(getLE32(file, 4), 406u);
  EXPECT_EQ(getLE32(file, 72), 338u);
  EXPECT_EQ(getLE32(file, 84), 326u);
  EXPECT_EQ(file, buildAni(createdFile(frame, 1)));
}

TEST_F(SaveTest, CreatesAtEveryDepth) {
  struct Case {
    int32_t width, height, depth;
    size_t length;
  };
  const Case cases[] = {{8, 8, 24, 374}, {8, 8, 8, 110 + 40 + 1024 + 12 * 8},
                        {8, 8, 4, 110 + 40 + 64 + 8 * 8}, {255, 2, 1, 110 + 40 + 8 + 64 * 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    std::string path = tempPath("d" + std::to_string(c.depth) + ".ani");
    TestFrame frame = makeFrame(c.width, c.height, static_cast<uint32_t>(c.depth), 5);
    SaveOutcome out = saveCreate(path, frame, c.depth);
    ASSERT_EQ(out.result, kResultOk);
    expectCleanSave(out);
    Bytes file = readFile(path);
    EXPECT_EQ(file.size(), c.length);
    EXPECT_EQ(file, buildAni(createdFile(frame, c.depth)));
  }
}

TEST_F(SaveTest, WideDepthsMarkTheRequest) {
  for (int32_t depth : {1, 4, 8, 24}) {
    SCOPED_TRACE(depth);
    SaveOptions options;
    options.flags = 0x30000;
    options.prepareAddsFlags = 0x80;
    TestFrame frame = makeFrame(4, 2, static_cast<uint32_t>(depth), 1);
    SaveOutcome out = saveFrame(tempPath("w.ani"), frame, depth, options);
    ASSERT_EQ(out.result, kResultOk);
    uint32_t wide = depth > 8 ? static_cast<uint32_t>(kSaveWide) : 0u;
    EXPECT_EQ(out.requestFlags, 0x30000u | wide);
    EXPECT_EQ(out.prepareFlags, 0x30000u | wide);
    // The working word, as prepareImage left it, reaches every row.
    EXPECT_EQ(out.rowFlags, 0x30080u | wide);
  }
}

// Refused before any callback, and before kSaveWide is set.
TEST_F(SaveTest, RefusesDepthAndSizeFirst) {
  struct Case {
    int32_t depth, width, height, result;
  };
  const Case cases[] = {
      {16, 8, 8, kErrBitDepth},       {32, 8, 8, kErrBitDepth},      {0, 8, 8, kErrBitDepth},
      {2, 8, 8, kErrBitDepth},        {-1, 8, 8, kErrBitDepth},      {24, 256, 10, kErrTooLarge},
      {24, 10, 256, kErrTooLarge},    {24, -1, 8, kErrTooLarge},     {1, 8, -1, kErrTooLarge},
      {24, INT_MIN, 8, kErrTooLarge}, {16, 256, 8, kErrBitDepth},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.depth) + " " + std::to_string(c.width) + "x" +
                 std::to_string(c.height));
    std::string path = tempPath("never.ani");
    TestFrame frame = makeFrame(2, 2, 1, 1);
    frame.width = c.width;
    frame.height = c.height;
    SaveOptions options;
    options.flags = kSaveAppend;
    SaveOutcome out = saveFrame(path, frame, c.depth, options);
    EXPECT_EQ(out.result, c.result);
    EXPECT_TRUE(out.calls.empty());
    EXPECT_EQ(out.requestFlags, static_cast<uint32_t>(kSaveAppend));
    EXPECT_FALSE(fileExists(path));
    EXPECT_EQ(krnTestCalls(kKrnOpOpen), 0u);
  }
}

TEST_F(SaveTest, CallsTheHostInOrder) {
  TestFrame frame = makeFrame(8, 3, 4, 2);
  SaveOutcome out = saveCreate(tempPath("o.ani"), frame, 4);
  ASSERT_EQ(out.result, kResultOk);
  std::vector<std::string> want = {"prepare", "mask", "row 0", "row 1", "row 2", "release"};
  EXPECT_EQ(out.calls, want);
  expectCleanSave(out);
}

TEST_F(SaveTest, RowOrderFollowsTheViewPerspective) {
  for (uint32_t view : {4u, 0u, 1u, 5u}) {
    SCOPED_TRACE(view);
    std::string path = tempPath("v" + std::to_string(view) + ".ani");
    TestFrame frame = makeFrame(40, 3, 8, 4);
    frame.viewPerspective = view;
    SaveOutcome out = saveCreate(path, frame, 8);
    ASSERT_EQ(out.result, kResultOk);
    std::vector<int32_t> want = view == kViewBottomLeft ? std::vector<int32_t>{0, 1, 2}
                                                        : std::vector<int32_t>{2, 1, 0};
    EXPECT_EQ(out.rowsAsked, want);
    // Colour and mask rows both land bottom row first.
    EXPECT_EQ(readFile(path), buildAni(createdFile(frame, 8)));
  }
}

TEST_F(SaveTest, MaskIsTheProvidersComplementOrAllDrawn) {
  TestFrame frame = makeFrame(33, 5, 1, 6);
  std::string withMask = tempPath("mask.ani");
  SaveOutcome out = saveCreate(withMask, frame, 1);
  ASSERT_EQ(out.result, kResultOk);
  EXPECT_EQ(out.providerCalls, 1);
  Bytes file = readFile(withMask);
  Bytes mask = storedMask(frame);
  ASSERT_EQ(mask.size(), 8u * 5u);
  EXPECT_TRUE(std::equal(mask.begin(), mask.end(), file.end() - 40));
  EXPECT_EQ(file, buildAni(createdFile(frame, 1)));

  std::string without = tempPath("nomask.ani");
  SaveOptions options;
  options.provider = false;
  out = saveFrame(without, frame, 1, options);
  ASSERT_EQ(out.result, kResultOk);
  EXPECT_EQ(out.providerCalls, 0);
  file = readFile(without);
  EXPECT_EQ(Bytes(file.end() - 40, file.end()), Bytes(40, 0));
  EXPECT_EQ(file, buildAni(createdFile(frame, 1, false)));
}

TEST_F(SaveTest, FrameOfNoRows) {
  std::string path = tempPath("flat.ani");
  TestFrame frame = makeFrame(8, 0, 1, 1);
  SaveOutcome out = saveCreate(path, frame, 1);
  ASSERT_EQ(out.result, kResultOk);
  EXPECT_TRUE(out.rowsAsked.empty());
  Bytes file = readFile(path);
  EXPECT_EQ(file.size(), 80u + 78u);
  EXPECT_EQ(getLE32(file, 4), 150u);
  EXPECT_EQ(file, buildAni(createdFile(frame, 1)));
}

// Which mode a request takes, seen in the frames the file ends up with. The
// file holds frames 11, 12 and 13 pixels wide; the new one is 20 wide.
TEST_F(SaveTest, ModeChoice) {
  enum FileKind { kExisting, kMissing, kEmpty };
  struct Case {
    const char* name;
    FileKind file;
    uint32_t flags, pageFlags;
    int32_t pageNumber;
    std::vector<int32_t> widths;
  };
  const std::vector<int32_t> appended = {11, 12, 13, 20};
  const std::vector<int32_t> inserted = {11, 20, 12, 13};
  const std::vector<int32_t> replaced = {11, 20, 13};
  const std::vector<int32_t> created = {20};
  const Case cases[] = {
      {"append flag", kExisting, kSaveAppend, 0, 2, appended},
      {"append flag wins over replace", kExisting, kSaveAppend, kPageReplace, 2, appended},
      {"append flag wins over insert", kExisting, kSaveAppend, kPageInsert, 1, appended},
      {"insert", kExisting, 0, kPageInsert, 2, inserted},
      {"insert wins over replace", kExisting, 0, kPageInsert | kPageReplace, 2, inserted},
      {"replace", kExisting, 0, kPageReplace, 2, replaced},
      {"page 1 without flags", kExisting, 0, 0, 1, created},
      {"page 0 without flags", kExisting, 0, 0, 0, created},
      {"negative page without flags", kExisting, 0, 0, -3, created},
      {"page 2 without flags", kExisting, 0, 0, 2, appended},
      {"page 5 without flags", kExisting, 0, 0, 5, appended},
      {"insert, missing file", kMissing, 0, kPageInsert, 2, created},
      {"append, missing file", kMissing, kSaveAppend, 0, 2, created},
      {"replace, empty file", kEmpty, 0, kPageReplace, 2, created},
      {"append, empty file", kEmpty, kSaveAppend, 0, 3, created},
      {"page 4, empty file", kEmpty, 0, 0, 4, created},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = tempPath("mode.ani");
    std::remove(path.c_str());
    if (c.file == kExisting) writeFile(path, buildAni(framesByWidth(3)));
    if (c.file == kEmpty) writeFile(path, Bytes());
    SaveOptions options;
    options.flags = c.flags;
    options.pageFlags = c.pageFlags;
    options.pageNumber = c.pageNumber;
    TestFrame frame = makeFrame(20, 4, 4, 9);
    SaveOutcome out = saveFrame(path, frame, 4, options);
    ASSERT_EQ(out.result, kResultOk);
    expectCleanSave(out);
    EXPECT_EQ(frameWidths(path), c.widths);
    if (c.widths == created) {
      EXPECT_EQ(readFile(path), buildAni(createdFile(frame, 4)));
    }
  }
}

// The created file ends with the new frame even over a longer file, so a
// later append is where the frame walk looks for it.
TEST_F(SaveTest, CreateOverALongerFileEndsTheFile) {
  std::string path = tempPath("over.ani");
  writeFile(path, buildAni(framesByWidth(3)));
  TestFrame frame = makeFrame(20, 4, 4, 9);
  SaveOutcome out = saveCreate(path, frame, 4);
  ASSERT_EQ(out.result, kResultOk);
  EXPECT_EQ(readFile(path), buildAni(createdFile(frame, 4)));

  TestFrame second = makeFrame(7, 3, 1, 2);
  ASSERT_EQ(saveAppend(path, second, 1).result, kResultOk);
  EXPECT_EQ(frameWidths(path), (std::vector<int32_t>{20, 7}));
}

// Inserting in front of frame k, appending, and the timing tables with them,
// byte for byte against the builder's file of the expected frames.
TEST_F(SaveTest, InsertionPlacesTheFrameAndItsStep) {
  struct Case {
    int32_t pageNumber;
    bool appendFlag;
    size_t at;  // index of the new frame and step in the result
  };
  const Case cases[] = {{1, false, 0}, {2, false, 1}, {3, false, 2}, {4, false, 3},
                        {0, false, 3}, {-1, false, 3}, {INT_MAX, false, 3},
                        {1, true, 3}, {2, true, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pageNumber) + (c.appendFlag ? " append" : " insert"));
    TestAni cursor = framesByWidth(3);
    cursor.hasSeq = true;
    cursor.seq = {0, 1, 2};
    std::string path = tempPath("ins.ani");
    writeFile(path, buildAni(cursor));
    TestFrame frame = makeFrame(20, 5, 8, 7);
    SaveOptions options;
    options.flags = c.appendFlag ? kSaveAppend : 0;
    options.pageFlags = c.appendFlag ? 0 : kPageInsert;
    options.pageNumber = c.pageNumber;
    SaveOutcome out = saveFrame(path, frame, 8, options);
    ASSERT_EQ(out.result, kResultOk);
    expectCleanSave(out);

    TestAni want = cursor;
    auto at = static_cast<std::ptrdiff_t>(c.at);
    want.frames.insert(want.frames.begin() + at, expectedChunk(frame, 8));
    // The new step is shown as long as the one it displaces, or the last.
    uint32_t shown = c.at < cursor.rate.size() ? cursor.rate[c.at] : cursor.rate.back();
    want.rate.insert(want.rate.begin() + at, shown);
    want.seq = {0, 1, 2, 3};
    EXPECT_EQ(readFile(path), buildAni(want));
  }
}

TEST_F(SaveTest, InsertionRenumbersTheSequence) {
  TestAni cursor = framesByWidth(3);
  cursor.hasRate = false;
  cursor.hasSeq = true;
  cursor.seq = {2, 0, 1, 0};
  cursor.setStepCount = true;
  cursor.stepCount = 4;
  std::string path = tempPath("seq.ani");
  writeFile(path, buildAni(cursor));
  TestFrame frame = makeFrame(20, 2, 1, 7);
  ASSERT_EQ(saveInsert(path, frame, 1, 2).result, kResultOk);

  TestAni want = cursor;
  want.frames.insert(want.frames.begin() + 1, expectedChunk(frame, 1));
  want.seq = {3, 1, 0, 2, 0};
  want.stepCount = 5;
  EXPECT_EQ(readFile(path), buildAni(want));
}

// A declared frame count above the chunks held, as in a list cut short: the
// new frame would land where readers look for a frame that is not there, so
// every edit is refused and the file kept.
TEST_F(SaveTest, FrameListCutShortIsRefused) {
  TestAni counted = framesByWidth(3);
  counted.setFrameCount = true;
  counted.frameCount = 4;
  Bytes cut = buildAni(framesByWidth(3));
  cut.resize(cut.size() - 20);  // the last chunk runs past the end
  for (const Bytes& file : {buildAni(counted), cut}) {
    for (int32_t page : {1, 4}) {
      std::string path = tempPath("short.ani");
      TestFrame frame = makeFrame(20, 2, 1, 7);
      writeFile(path, file);
      EXPECT_EQ(saveInsert(path, frame, 1, page).result, kErrBadFormat);
      EXPECT_EQ(readFile(path), file);
      EXPECT_EQ(saveAppend(path, frame, 1).result, kErrBadFormat);
      EXPECT_EQ(readFile(path), file);
      EXPECT_EQ(saveReplace(path, frame, 1, page).result, kErrBadFormat);
      EXPECT_EQ(readFile(path), file);
    }
  }
}

TEST_F(SaveTest, ReplacementResizesTheChunk) {
  struct Case {
    const char* name;
    int32_t pageNumber;
    size_t replaced;
    int32_t height;  // the old frames are 4 rows of a 4-bit image
  };
  const Case cases[] = {
      {"larger, first", 1, 0, 9},  {"larger, middle", 2, 1, 9}, {"equal, middle", 2, 1, 4},
      {"smaller, middle", 2, 1, 1}, {"smaller, last", 3, 2, 2}, {"page 0: the last", 0, 2, 6},
      {"beyond: the last", 4, 2, 6}, {"negative: the last", -2, 2, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestAni cursor = framesByWidth(3);
    std::string path = tempPath("rep.ani");
    writeFile(path, buildAni(cursor));
    // Width 12 at 4 bits has the old chunks' strides: height alone sets the size.
    TestFrame frame = makeFrame(12, c.height, 4, 8);
    SaveOutcome out = saveReplace(path, frame, 4, c.pageNumber);
    ASSERT_EQ(out.result, kResultOk);
    expectCleanSave(out);
    TestAni want = cursor;
    want.frames[c.replaced] = expectedChunk(frame, 4);
    if (c.height == 4) {
      EXPECT_EQ(want.frames[c.replaced].size(), cursor.frames[c.replaced].size());
    }
    EXPECT_EQ(readFile(path), buildAni(want));
  }
}

// Frames the filter made itself, edited again.
TEST_F(SaveTest, EditsItsOwnFiles) {
  std::string path = tempPath("own.ani");
  TestFrame a = makeFrame(8, 8, 1, 1), b = makeFrame(16, 4, 4, 2), c = makeFrame(3, 7, 24, 3);
  TestFrame d = makeFrame(9, 9, 8, 4);
  ASSERT_EQ(saveCreate(path, a, 1).result, kResultOk);
  ASSERT_EQ(saveAppend(path, b, 4).result, kResultOk);
  ASSERT_EQ(saveInsert(path, c, 24, 1).result, kResultOk);
  ASSERT_EQ(saveReplace(path, d, 8, 2).result, kResultOk);

  TestAni want;
  want.bitCount = 1;  // the first frame's depth, never updated
  want.hasRate = true;
  want.rate = {6, 6, 6};  // each new step as long as the one it displaced or followed
  want.frames = {expectedChunk(c, 24), expectedChunk(d, 8), expectedChunk(b, 4)};
  EXPECT_EQ(readFile(path), buildAni(want));
}

// A frame whose rows have no bytes must not end the file behind it.
TEST_F(SaveTest, EmptyRowsCutNothingOff) {
  TestAni cursor = framesByWidth(3);
  std::string path = tempPath("zero.ani");
  writeFile(path, buildAni(cursor));
  TestFrame frame = makeFrame(0, 3, 4, 1);
  ASSERT_EQ(frameBytesPerLine(frame), 0u);
  SaveOutcome out = saveInsert(path, frame, 4, 2);
  ASSERT_EQ(out.result, kResultOk);
  TestAni want = cursor;
  want.frames.insert(want.frames.begin() + 1, expectedChunk(frame, 4));
  want.rate.insert(want.rate.begin() + 1, cursor.rate[1]);
  EXPECT_EQ(readFile(path), buildAni(want));
}

TEST_F(SaveTest, ReplacementWithoutStoredFrames) {
  // An empty list: the new chunk becomes its first, and it is counted, so
  // the file can be edited again (a count of 0 over a chunk is refused).
  TestAni empty = framesByWidth(0);
  empty.hasRate = false;
  std::string path = tempPath("empty.ani");
  writeFile(path, buildAni(empty));
  TestFrame frame = makeFrame(5, 5, 1, 3);
  ASSERT_EQ(saveReplace(path, frame, 1, 1).result, kResultOk);
  TestAni want = empty;
  want.frames = {expectedChunk(frame, 1)};
  EXPECT_EQ(readFile(path), buildAni(want));
  TestFrame second = makeFrame(6, 6, 1, 4);
  ASSERT_EQ(saveReplace(path, second, 1, 1).result, kResultOk);
  want.frames = {expectedChunk(second, 1)};
  EXPECT_EQ(readFile(path), buildAni(want));

  // A count of 0 over chunks: the chunks are not the frames counted, so the
  // replacement is refused and the file kept.
  TestAni stale = framesByWidth(3);
  stale.setFrameCount = true;
  stale.frameCount = 0;
  Bytes file = buildAni(stale);
  for (int32_t page : {1, 0, 3}) {
    SCOPED_TRACE(page);
    writeFile(path, file);
    EXPECT_EQ(saveReplace(path, frame, 1, page).result, kErrBadFormat);
    EXPECT_EQ(readFile(path), file);
  }
}

// Files the editors must not touch: the walk fails or leaves the file.
TEST_F(SaveTest, MalformedFilesStayByteIdentical) {
  struct File {
    const char* name;
    Bytes bytes;
    // Only the frame chunks are bad. An append went behind them and reported
    // success; it is refused now, like every other edit of such a file.
    bool framesBroken;
  };
  std::vector<File> files;
  files.push_back({"not RIFF", Bytes(200, 'x'), false});
  {
    Bytes b = buildAni(framesByWidth(3));
    b[12] = 'A';
    files.push_back({"anih tag", b, false});
  }
  {
    TestAni s = framesByWidth(3);
    s.leadingList = chunkSized("LIST", 0x7FFFFF00, Bytes(4, 'i'));
    files.push_back({"leading list leaves the file", buildAni(s), false});
  }
  {
    TestAni s = framesByWidth(3);
    s.hasRate = false;
    s.raw = chunkSized("rate", 0x7FFFFFF0, table({6, 7, 8}));
    files.push_back({"rate leaves the file", buildAni(s), false});
  }
  {
    TestAni s = framesByWidth(3);
    s.hasRate = false;
    s.raw = chunkSized("seq ", -16, table({0, 1, 2}));
    files.push_back({"seq size negative", buildAni(s), false});
  }
  {
    Bytes b = buildAni(framesByWidth(3));
    b.resize(40);
    files.push_back({"anih cut short", b, false});
  }
  {
    TestAni s = framesByWidth(3);
    s.raw = listChunk("INFO", chunk("INAM", Bytes(6, 'n')));
    files.push_back({"an INFO list where the frame list should be", buildAni(s), false});
  }
  {
    TestAni s = framesByWidth(3);
    s.listType = "frmx";
    files.push_back({"frame list of another type", buildAni(s), false});
  }
  {
    TestAni s = framesByWidth(3);
    s.frames[0] = chunkSized("icon", 0x40000000, iconResource(TestIcon{}));
    files.push_back({"frame 1 leaves the file", buildAni(s), true});
  }
  {
    TestAni s = framesByWidth(3);
    s.frames[1] = chunkSized("icon", -8, Bytes());
    files.push_back({"frame 2 size negative", buildAni(s), true});
  }
  // Laid out so that an edit would damage it, though the walk reads it.
  {
    TestAni s = framesByWidth(3);
    s.frames[0].push_back(0x33);
    s.frames[0][4] = static_cast<uint8_t>(s.frames[0].size() - 8);  // odd size
    s.frames[0].push_back(0);                                        // and its pad byte
    files.push_back({"a pad byte after an odd-sized frame", buildAni(s), true});
  }
  {
    TestAni s = framesByWidth(3);
    s.hasRate = false;
    s.trailing = chunk("rate", table({6, 7, 8}));
    files.push_back({"rate after the frame list", buildAni(s), true});
  }
  {
    TestAni s = framesByWidth(3);
    s.trailing = chunk("seq ", table({0, 1, 2}));
    files.push_back({"seq after the frame list", buildAni(s), true});
  }
  {
    TestAni s = framesByWidth(3);
    s.trailing = listChunk("INFO", chunk("INAM", Bytes(6, 'n')));
    files.push_back({"an INFO list after the frame list", buildAni(s), true});
  }
  {
    Bytes b = buildAni(framesByWidth(3));
    b.resize(b.size() - 11);
    files.push_back({"the last frame cut short", b, true});
  }
  for (int32_t count : {0, 2, 4, -1}) {
    TestAni s = framesByWidth(3);
    s.setFrameCount = true;
    s.frameCount = count;
    files.push_back({count == 0 ? "frameCount 0 over three chunks"
                     : count == 2 ? "frameCount 2 over three chunks"
                     : count == 4 ? "frameCount 4 over three chunks"
                                  : "frameCount -1 over three chunks",
                     buildAni(s), true});
  }
  struct Request {
    const char* name;
    uint32_t flags, pageFlags;
    int32_t pageNumber;
  };
  const Request requests[] = {{"insert 2", 0, kPageInsert, 2},
                              {"insert 3", 0, kPageInsert, 3},
                              {"append", kSaveAppend, 0, 1},
                              {"replace 2", 0, kPageReplace, 2},
                              {"replace last", 0, kPageReplace, 0}};
  for (const File& f : files) {
    for (const Request& r : requests) {
      SCOPED_TRACE(std::string(f.name) + ", " + r.name);
      std::string path = tempPath("bad.ani");
      writeFile(path, f.bytes);
      SaveOptions options;
      options.flags = r.flags;
      options.pageFlags = r.pageFlags;
      options.pageNumber = r.pageNumber;
      SaveOutcome out = saveFrame(path, makeFrame(8, 8, 1, 1), 1, options);
      EXPECT_EQ(out.result, kErrBadFormat);
      expectCleanSave(out);
      EXPECT_EQ(readFile(path), f.bytes);
    }
  }
  // Without flags, page 1 overwrites such a file as a new one.
  std::string path = tempPath("bad.ani");
  writeFile(path, Bytes(2000, 'x'));
  TestFrame frame = makeFrame(8, 8, 1, 1);
  ASSERT_EQ(saveCreate(path, frame, 1).result, kResultOk);
  EXPECT_EQ(readFile(path), buildAni(createdFile(frame, 1)));
}

// Host results end the save, with releaseImage once and nothing else left.
TEST_F(SaveTest, HostRefusals) {
  struct Case {
    const char* name;
    int32_t prepareResult, providerResult;
    int32_t result;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"prepare 0", 0, 1, 0, {"prepare", "release"}},
      {"prepare negative", -42, 1, -42, {"prepare", "release"}},
      {"prepare 2 is success", 2, 1, kResultOk, {"prepare", "mask", "row 0", "row 1", "release"}},
      {"provider 0", 1, 0, kErrNoMemory, {"prepare", "mask", "release"}},
      {"provider 2", 1, 2, kErrNoMemory, {"prepare", "mask", "release"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = tempPath(std::string(c.name) + ".ani");
    SaveOptions options;
    options.prepareResult = c.prepareResult;
    options.providerResult = c.providerResult;
    SaveOutcome out = saveFrame(path, makeFrame(8, 2, 1, 1), 1, options);
    EXPECT_EQ(out.result, c.result);
    EXPECT_EQ(out.calls, c.calls);
    expectCleanSave(out);
    EXPECT_EQ(fileExists(path), c.result == kResultOk);
  }
}

TEST_F(SaveTest, MaskNotMade) {
  // The record refused, or (without a provider) the mask's storage.
  for (uint32_t allocation : {1u, 2u}) {
    for (bool provider : {true, false}) {
      if (allocation == 2 && provider) continue;  // the provider's storage is the host's
      SCOPED_TRACE(allocation);
      krnTestReset();
      krnTestFailNth(kKrnOpAllocate, allocation, kKrnFaultFail);
      std::string path = tempPath("nomem.ani");
      SaveOptions options;
      options.provider = provider;
      SaveOutcome out = saveFrame(path, makeFrame(8, 2, 1, 1), 1, options);
      EXPECT_EQ(out.result, kErrNoMemory);
      EXPECT_EQ(out.providerCalls, 0);
      expectCleanSave(out);
      EXPECT_FALSE(fileExists(path));
    }
  }
}

// The kernel takes blocks counted in bytes or in 32-bit entries only.
TEST_F(SaveTest, AllocatesBytesOrEntries) {
  TestAni cursor = framesByWidth(3);
  cursor.hasSeq = true;
  cursor.seq = {0, 1, 2};
  for (bool provider : {true, false}) {
    SCOPED_TRACE(provider ? "provider" : "no provider");
    std::string path = tempPath("sizes.ani");
    writeFile(path, buildAni(cursor));
    krnTestReset();
    SaveOptions options;
    options.provider = provider;
    options.pageFlags = kPageInsert;
    options.pageNumber = 2;
    ASSERT_EQ(saveFrame(path, makeFrame(8, 2, 1, 1), 1, options).result, kResultOk);
    uint32_t blocks = 0;
    for (const KrnCall& call : callLog()) {
      if (call.op != kKrnOpAllocate || call.origin == 0) continue;  // 0: bitmap storage
      blocks++;
      EXPECT_TRUE(call.origin == 1 || call.origin == 4) << call.origin;
    }
    // The mask record, the layout's frame table and the copies of both tables.
    EXPECT_EQ(blocks, 4u);
  }
}

// A host whose prepared image or mask does not match the caller's bitmap:
// the chunk's size comes from the prepared image, but the rows written are
// the caller's height and the mask's stride. Refused before the file opens.
TEST_F(SaveTest, ImagesThatDoNotFillTheHoleAreRefused) {
  struct Case {
    const char* name;
    int32_t preparedHeight;
    int32_t maskWidth;
    int32_t maskHeight;
  };
  const Case cases[] = {
      {"prepared image shorter than the bitmap", 8, -1, -1},
      {"prepared image taller than the bitmap", 20, -1, -1},
      {"mask rows longer than the mask stride", -1, 40, -1},
      {"mask with fewer rows", -1, -1, 8},
      {"mask with more rows", -1, -1, 17},
  };
  TestAni three = framesByWidth(3);
  Bytes file = buildAni(three);
  TestFrame frame = makeFrame(8, 16, 1, 5);
  for (const Case& c : cases) {
    for (uint32_t pageFlags : {uint32_t{kPageInsert}, uint32_t{kPageReplace}, 0u}) {
      SCOPED_TRACE(testing::Message() << c.name << ", page flags " << pageFlags);
      std::string path = tempPath("hole.ani");
      writeFile(path, file);
      SaveOptions options;
      options.pageFlags = pageFlags;
      options.pageNumber = 1;  // no flags: a create over the file
      options.preparedHeight = c.preparedHeight;
      options.maskWidth = c.maskWidth;
      options.maskHeight = c.maskHeight;
      SaveOutcome out = saveFrame(path, frame, 1, options);
      EXPECT_EQ(out.result, kErrTooLarge);
      EXPECT_EQ(out.releaseCalls, 1);
      EXPECT_EQ(readFile(path), file);
      EXPECT_TRUE(kernelClean());
    }
  }
  // Nor is a missing file created for it.
  std::string missing = tempPath("missing.ani");
  SaveOptions shorter;
  shorter.preparedHeight = 8;
  EXPECT_EQ(saveFrame(missing, frame, 1, shorter).result, kErrTooLarge);
  EXPECT_FALSE(fileExists(missing));
}

// An existing, non-empty file whose read-write open fails is never created
// over: the create that follows opens exclusively, and so fails on it.
TEST_F(SaveTest, FailedFirstOpenNeverRecreatesTheFile) {
  Bytes file = buildAni(framesByWidth(3));
  TestFrame frame = makeFrame(8, 2, 1, 1);
  struct Mode {
    const char* name;
    uint32_t flags;
    uint32_t pageFlags;
    int32_t page;
  };
  const Mode modes[] = {{"append", kSaveAppend, 0, 1},
                        {"insert", 0, kPageInsert, 2},
                        {"replace", 0, kPageReplace, 2},
                        {"create by the mode table", 0, 0, 1}};
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.name);
    std::string path = tempPath("exists.ani");
    writeFile(path, file);
    krnTestReset();
    krnTestFailNth(kKrnOpOpen, 1, kKrnFaultFail);
    SaveOptions options;
    options.flags = m.flags;
    options.pageFlags = m.pageFlags;
    options.pageNumber = m.page;
    SaveOutcome out = saveFrame(path, frame, 1, options);
    EXPECT_EQ(out.result, kErrCreate);
    EXPECT_EQ(krnTestCalls(kKrnOpOpen), 2u);
    EXPECT_EQ(readFile(path), file);
    expectCleanSave(out);
  }

  // Every open failing, as at a descriptor limit: the file stays as it was.
  std::string path = tempPath("limit.ani");
  writeFile(path, file);
  int next = open("/dev/null", O_RDONLY);
  ASSERT_GE(next, 0);
  close(next);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit limit = saved;
  limit.rlim_cur = static_cast<rlim_t>(next);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  krnTestReset();
  SaveOutcome out = saveAppend(path, frame, 1);
  uint32_t opens = krnTestCalls(kKrnOpOpen);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(out.result, kErrCreate);
  EXPECT_EQ(opens, 2u);
  EXPECT_EQ(readFile(path), file);

  // A missing file and an empty one are still created.
  std::string fresh = tempPath("fresh.ani");
  krnTestReset();
  krnTestFailNth(kKrnOpOpen, 1, kKrnFaultFail);
  EXPECT_EQ(saveAppend(fresh, frame, 1).result, kResultOk);
  EXPECT_EQ(readFile(fresh), buildAni(createdFile(frame, 1)));
  std::string empty = tempPath("empty.ani");
  writeFile(empty, Bytes());
  EXPECT_EQ(saveInsert(empty, frame, 1, 2).result, kResultOk);
  EXPECT_EQ(readFile(empty), buildAni(createdFile(frame, 1)));
}

// A save that wrote reports -5 when closing its file fails, where it would
// have returned 1; an earlier result stays, and a close of a file it did not
// write (before a create over it) is not its concern.
TEST_F(SaveTest, CloseFailureIsAWriteFailure) {
  Bytes file = buildAni(framesByWidth(3));
  TestFrame frame = makeFrame(8, 2, 1, 1);
  std::string path = tempPath("close.ani");
  struct Case {
    const char* name;
    bool exists;
    uint32_t flags;
    uint32_t pageFlags;
    int32_t page;
    uint32_t close;  // which close fails
    int32_t failRow;
    int32_t result;
  };
  const Case cases[] = {
      {"append", true, kSaveAppend, 0, 1, 1, -1, kErrWrite},
      {"insert", true, 0, kPageInsert, 2, 1, -1, kErrWrite},
      {"replace", true, 0, kPageReplace, 2, 1, -1, kErrWrite},
      {"create a missing file", false, 0, 0, 1, 1, -1, kErrWrite},
      {"create over a file: its first close", true, 0, 0, 1, 1, -1, kResultOk},
      {"create over a file: the written one", true, 0, 0, 1, 2, -1, kErrWrite},
      {"a row refused first", true, kSaveAppend, 0, 1, 1, 1, 0},
      {"a refused file", false, 0, kPageInsert, 2, 1, -1, kErrBadFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(path.c_str());
    if (c.exists) writeFile(path, file);
    if (std::string(c.name) == "a refused file") writeFile(path, Bytes(100, 'x'));
    krnTestReset();
    krnTestFailNth(kKrnOpClose, c.close, kKrnFaultFail);
    SaveOptions options;
    options.flags = c.flags;
    options.pageFlags = c.pageFlags;
    options.pageNumber = c.page;
    options.failRowCall = c.failRow;
    SaveOutcome out = saveFrame(path, frame, 1, options);
    EXPECT_EQ(out.result, c.result);
    expectCleanSave(out);
  }

  // Bytes the kernel cannot store reach the result, at the latest at close.
  for (uint32_t count : {1u, UINT32_MAX}) {
    SCOPED_TRACE(count);
    writeFile(path, file);
    krnTestReset();
    krnTestFailWriteBack(1, count);
    EXPECT_EQ(saveAppend(path, frame, 1).result, kErrWrite);
  }
}

TEST_F(SaveTest, CreateOpenFails) {
  // The edit open fails as the file is missing; the create open by fault.
  std::string path = tempPath("cannot.ani");
  krnTestFailNth(kKrnOpOpen, 2, kKrnFaultFail);
  SaveOutcome out = saveFrame(path, makeFrame(8, 2, 1, 1), 1);
  EXPECT_EQ(out.result, kErrCreate);
  EXPECT_EQ(krnTestCalls(kKrnOpOpen), 2u);
  expectCleanSave(out);
  EXPECT_FALSE(fileExists(path));

  // A folder opens for neither.
  krnTestReset();
  out = saveFrame(tempPath(""), makeFrame(8, 2, 1, 1), 1);
  EXPECT_EQ(out.result, kErrCreate);
  expectCleanSave(out);
}

TEST_F(SaveTest, RowResultEndsTheSave) {
  std::string path = tempPath("row.ani");
  TestFrame frame = makeFrame(8, 4, 1, 1);
  SaveOptions options;
  options.failRowCall = 1;
  options.rowResult = 0;
  SaveOutcome out = saveFrame(path, frame, 1, options);
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(out.rowsAsked, (std::vector<int32_t>{0, 1}));
  expectCleanSave(out);
  // The first row stays; the sizes are never fixed.
  Bytes file = readFile(path);
  ASSERT_EQ(file.size(), 80u + 78u + 4u);
  EXPECT_EQ(getLE32(file, 4), 0u);
  EXPECT_EQ(getLE32(file, 72), 0u);
  EXPECT_EQ(Bytes(file.end() - 4, file.end()), frame.rows[0]);

  options.failRowCall = 3;
  options.rowResult = -77;
  out = saveFrame(tempPath("row2.ani"), frame, 1, options);
  EXPECT_EQ(out.result, -77);
  expectCleanSave(out);
}

// Every write of a save, failed or short in turn, ends the save with a
// failure; none is covered by a later success.
void sweepWrites(const Bytes& original, const SaveOptions& options, const TestFrame& frame,
                 int32_t depth) {
  std::string path = tempPath("sweep.ani");
  auto reset = [&] {
    std::remove(path.c_str());
    if (!original.empty()) writeFile(path, original);
    krnTestReset();
  };
  reset();
  ASSERT_EQ(saveFrame(path, frame, depth, options).result, kResultOk);
  std::vector<KrnCall> log = callLog();
  uint32_t writes = krnTestCalls(kKrnOpWrite);
  ASSERT_GT(writes, 0u);
  for (uint32_t n = 1; n <= writes; n++) {
    for (KrnFault fault : {kKrnFaultFail, kKrnFaultShort}) {
      bool cut = nthCall(log, kKrnOpWrite, n).request == 0;
      SCOPED_TRACE("write " + std::to_string(n) + (fault == kKrnFaultFail ? " fails" : " short") +
                   (cut ? " (ends the file)" : ""));
      reset();
      krnTestFailNth(kKrnOpWrite, n, fault);
      SaveOutcome out = saveFrame(path, frame, depth, options);
      // Half of nothing is nothing: a short zero-length write succeeds.
      if (cut && fault == kKrnFaultShort) {
        EXPECT_EQ(out.result, kResultOk);
      } else {
        EXPECT_LT(out.result, 0);
        EXPECT_NE(out.result, kErrBadFormat);
      }
      expectCleanSave(out);
    }
  }
}

TEST_F(SaveTest, EveryWriteFailureIsReported) {
  TestFrame frame = makeFrame(8, 3, 4, 2);
  {
    SCOPED_TRACE("create over a longer file");
    sweepWrites(buildAni(framesByWidth(2)), SaveOptions(), frame, 4);
  }
  {
    SCOPED_TRACE("create");
    sweepWrites(Bytes(), SaveOptions(), frame, 4);
  }
  TestAni cursor = framesByWidth(3);
  cursor.hasSeq = true;
  cursor.seq = {0, 1, 2};
  SaveOptions insert;
  insert.pageFlags = kPageInsert;
  insert.pageNumber = 2;
  {
    SCOPED_TRACE("insert");
    sweepWrites(buildAni(cursor), insert, makeFrame(8, 40, 8, 3), 8);
  }
  SaveOptions replace;
  replace.pageFlags = kPageReplace;
  replace.pageNumber = 1;
  {
    SCOPED_TRACE("replace by a larger frame");
    sweepWrites(buildAni(cursor), replace, makeFrame(40, 40, 8, 3), 8);
  }
  {
    SCOPED_TRACE("replace by a smaller frame");
    sweepWrites(buildAni(cursor), replace, makeFrame(1, 1, 1, 3), 1);
  }
}

// The edits that lengthen the file, over a file of three 4-bit frames with
// "rate" and "seq ".
struct GrowingEdit {
  const char* name;
  SaveOptions options;
  TestFrame frame;
};

std::vector<GrowingEdit> growingEdits(const TestFrame& frame) {
  SaveOptions append, insert, replace;
  append.flags = kSaveAppend;
  insert.pageFlags = kPageInsert;
  insert.pageNumber = 1;
  replace.pageFlags = kPageReplace;
  replace.pageNumber = 2;
  return {{"append", append, frame}, {"insert first", insert, frame},
          {"replace by a larger frame", replace, frame}};
}

// The room an edit grows into is written, and the file cut back, before its
// first change: a write that fails or comes back short there, in the
// kernel's call or in the file system's under it, leaves the file byte for
// byte as it was.
TEST_F(SaveTest, FailureWhileMakingRoomLeavesTheFile) {
  TestAni cursor = framesByWidth(3);
  cursor.hasSeq = true;
  cursor.seq = {0, 1, 2};
  Bytes original = buildAni(cursor);
  std::string path = tempPath("room.ani");
  for (const GrowingEdit& edit : growingEdits(makeFrame(64, 64, 24, 5))) {
    SCOPED_TRACE(edit.name);
    writeFile(path, original);
    krnTestReset();
    ASSERT_EQ(saveFrame(path, edit.frame, 24, edit.options).result, kResultOk);
    // The writes before the first cut are the ones that make the room.
    std::vector<KrnCall> log = callLog();
    uint32_t room = 0;
    while (room < krnTestCalls(kKrnOpWrite) && nthCall(log, kKrnOpWrite, room + 1).request != 0) {
      room++;
    }
    ASSERT_GE(room, 12u);  // 12 KiB and more, a KiB at a time
    struct Fault {
      std::string name;
      std::function<void()> arm;
    };
    std::vector<Fault> faults;
    for (uint32_t n = 1; n <= room; n++) {
      std::string at = " " + std::to_string(n);
      faults.push_back({"write" + at + " fails", [n] { krnTestFailNth(kKrnOpWrite, n, kKrnFaultFail); }});
      faults.push_back({"write" + at + " short", [n] { krnTestFailNth(kKrnOpWrite, n, kKrnFaultShort); }});
      // Where nothing is set aside, each of those writes goes to the file.
      faults.push_back({"unreserved, raw write" + at + " fails", [n] {
                          krnTestCannotReserve(1);
                          krnTestFailWriteBack(n, 1);
                        }});
      faults.push_back({"unreserved, raw writes from" + at + " fail", [n] {
                          krnTestCannotReserve(1);
                          krnTestFailWriteBack(n, UINT32_MAX);
                        }});
    }
    for (const Fault& fault : faults) {
      SCOPED_TRACE(fault.name);
      writeFile(path, original);
      krnTestReset();
      fault.arm();
      SaveOutcome out = saveFrame(path, edit.frame, 24, edit.options);
      EXPECT_EQ(out.result, kErrWrite);
      expectCleanSave(out);
      krnTestReset();
      EXPECT_TRUE(readFile(path) == original);
    }
  }
}

// A cursor that editors accept, `length` bytes long, whose last frame's
// chunk spans a hole: a file at the edge of 32-bit positions without
// writing gigabytes.
void writeStretchedCursor(const std::string& path, const TestAni& cursor, int64_t length) {
  Bytes file = buildAni(cursor);
  size_t list = frameListOffset(cursor);
  size_t last = file.size() - cursor.frames.back().size();
  auto put = [&](size_t at, int64_t value) {
    for (int i = 0; i < 4; i++) file[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  put(4, length - 8);
  put(list + 4, length - static_cast<int64_t>(list) - 8);
  put(last + 4, length - static_cast<int64_t>(last) - 8);
  writeFile(path, file);
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(length)), 0);
}

// What a refused edit of a stretched cursor must leave: its length, and the
// bytes before and after the hole.
struct StretchedBytes {
  int64_t length;
  Bytes head, tail;
  bool operator==(const StretchedBytes& o) const {
    return length == o.length && head == o.head && tail == o.tail;
  }
};

StretchedBytes stretchedBytes(const std::string& path) {
  StretchedBytes got{-1, Bytes(65536), Bytes(65536)};
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return got;
  got.length = lseek(fd, 0, SEEK_END);
  got.head.resize(static_cast<size_t>(pread(fd, got.head.data(), got.head.size(), 0)));
  got.tail.resize(static_cast<size_t>(
      pread(fd, got.tail.data(), got.tail.size(), got.length - static_cast<off_t>(got.tail.size()))));
  close(fd);
  return got;
}

// An edit that would take the file past 32-bit positions is refused with
// kErrSeek and the file as it was, the tables' growth counted in; one that
// ends exactly at the last position is made.
TEST_F(SaveTest, EditsThatWouldOutgrowPositionsLeaveTheFile) {
  std::string path = tempPath("edge.ani");
  TestAni tables = framesByWidth(2);
  tables.hasSeq = true;
  tables.seq = {0, 1};
  for (const GrowingEdit& edit : growingEdits(makeFrame(255, 255, 24, 6))) {
    SCOPED_TRACE(edit.name);
    SaveOptions options = edit.options;
    options.pageNumber = options.pageNumber == 2 ? 1 : options.pageNumber;  // the small frame
    writeStretchedCursor(path, tables, int64_t{INT32_MAX} - 1000);
    StretchedBytes before = stretchedBytes(path);
    ASSERT_EQ(before.length, int64_t{INT32_MAX} - 1000);
    EXPECT_EQ(saveFrame(path, edit.frame, 24, options).result, kErrSeek);
    EXPECT_TRUE(stretchedBytes(path) == before);
  }
  // Without tables an append grows the file by its chunk alone.
  TestAni plain = framesByWidth(2);
  plain.hasRate = false;
  plain.rate.clear();
  TestFrame small = makeFrame(1, 1, 24, 7);
  Bytes chunk = expectedChunk(small, 24);
  writeStretchedCursor(path, plain, int64_t{INT32_MAX} - static_cast<int64_t>(chunk.size()));
  ASSERT_EQ(saveAppend(path, small, 24).result, kResultOk);
  StretchedBytes full = stretchedBytes(path);
  EXPECT_EQ(full.length, int64_t{INT32_MAX});
  EXPECT_TRUE(Bytes(full.tail.end() - static_cast<std::ptrdiff_t>(chunk.size()), full.tail.end()) ==
              chunk);
  EXPECT_EQ(saveAppend(path, small, 24).result, kErrSeek);
  EXPECT_TRUE(stretchedBytes(path) == full);
  std::remove(path.c_str());
}

// In the replace mode every read is of a header or of moved bytes: each
// failed or short read ends the save with a failure.
TEST_F(SaveTest, EveryReadFailureIsReportedWhenReplacing) {
  TestAni cursor = framesByWidth(3);
  std::string path = tempPath("reads.ani");
  TestFrame frame = makeFrame(40, 30, 8, 3);
  writeFile(path, buildAni(cursor));
  SaveOptions options;
  options.pageFlags = kPageReplace;
  options.pageNumber = 2;
  krnTestReset();
  ASSERT_EQ(saveFrame(path, frame, 8, options).result, kResultOk);
  uint32_t reads = krnTestCalls(kKrnOpRead);
  for (uint32_t n = 1; n <= reads; n++) {
    for (KrnFault fault : {kKrnFaultFail, kKrnFaultShort}) {
      SCOPED_TRACE("read " + std::to_string(n) + (fault == kKrnFaultFail ? " fails" : " short"));
      writeFile(path, buildAni(cursor));
      krnTestReset();
      krnTestFailNth(kKrnOpRead, n, fault);
      SaveOutcome out = saveFrame(path, frame, 8, options);
      EXPECT_LT(out.result, 0);
      expectCleanSave(out);
    }
  }
}

// A failed seek may end a save or be harmless, but never gives success
// with a file other than the one a clean save makes.
TEST_F(SaveTest, SeekFailuresNeverReportAWrongFile) {
  TestAni cursor = framesByWidth(3);
  cursor.hasSeq = true;
  cursor.seq = {0, 1, 2};
  struct Case {
    const char* name;
    SaveOptions options;
    TestFrame frame;
    bool existing;
  };
  SaveOptions insert, replace, append, create;
  insert.pageFlags = kPageInsert;
  insert.pageNumber = 2;
  replace.pageFlags = kPageReplace;
  replace.pageNumber = 2;
  append.flags = kSaveAppend;
  const Case cases[] = {{"insert", insert, makeFrame(8, 40, 8, 3), true},
                        {"replace", replace, makeFrame(40, 40, 8, 3), true},
                        {"replace smaller", replace, makeFrame(1, 1, 1, 3), true},
                        {"append", append, makeFrame(8, 3, 4, 3), true},
                        {"create over", create, makeFrame(8, 3, 4, 3), true},
                        {"create", create, makeFrame(8, 3, 4, 3), false}};
  for (const Case& c : cases) {
    std::string path = tempPath("seek.ani");
    auto reset = [&] {
      std::remove(path.c_str());
      if (c.existing) writeFile(path, buildAni(cursor));
      krnTestReset();
    };
    reset();
    ASSERT_EQ(saveFrame(path, c.frame, static_cast<int32_t>(c.frame.bits), c.options).result,
              kResultOk);
    Bytes good = readFile(path);
    uint32_t seeks = krnTestCalls(kKrnOpSeek);
    for (uint32_t n = 1; n <= seeks; n++) {
      SCOPED_TRACE(std::string(c.name) + ", seek " + std::to_string(n));
      reset();
      krnTestFailNth(kKrnOpSeek, n, kKrnFaultFail);
      SaveOutcome out = saveFrame(path, c.frame, static_cast<int32_t>(c.frame.bits), c.options);
      expectCleanSave(out);
      if (out.result == kResultOk) {
        EXPECT_EQ(readFile(path), good);
      }
    }
  }
}

}  // namespace
