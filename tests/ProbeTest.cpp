// fltInfo and the frame locator.
#include <climits>

#include "Krn.h"
#include "RecordingHost.h"
#include "TestHost.h"

namespace {

class ProbeTest : public KernelTest {};

// Frames told apart by width: frame i is (10 + i) pixels wide.
TestAni framesByWidth(int frames) {
  TestAni cursor;
  for (int i = 1; i <= frames; i++) cursor.frames.push_back(iconChunk(makeImage(10 + i, 4, 4, i)));
  return cursor;
}

TEST_F(ProbeTest, DescribesTheFrameAndTheAnimation) {
  TestAni cursor = framesByWidth(3);
  cursor.frameWidth = 32;
  cursor.frameHeight = 48;
  cursor.hasRate = true;
  cursor.rate = {6, 7, 8};
  Bytes file = buildAni(cursor);
  Probe p = probeBytes(file, 2);
  ASSERT_EQ(p.result, kResultOk);
  EXPECT_EQ(p.info.formatCode, 119u);
  EXPECT_EQ(p.info.width, 12);
  EXPECT_EQ(p.info.height, 4);
  EXPECT_EQ(p.info.bitsPerPixel, 4u);
  EXPECT_EQ(p.info.pageNumber, 2);
  EXPECT_EQ(p.info.totalPages, 3);
  EXPECT_EQ(p.info.animWidth, 32u);
  EXPECT_EQ(p.info.animHeight, 48u);
  EXPECT_EQ(p.info.auxValue, 0u);
  EXPECT_EQ(p.info.flags, static_cast<uint32_t>(kInfoMultiFrame));
  EXPECT_EQ(p.page.pageNumber, 2);
  // The probe works on the host's handle alone.
  EXPECT_EQ(krnTestCalls(kKrnOpAllocate), 0u);
}

TEST_F(ProbeTest, KeepsOtherInfoFlags) {
  FltImageInfo start{};
  start.flags = 0x3;
  Probe p = probeBytes(buildAni(framesByWidth(1)), 1, start);
  EXPECT_EQ(p.result, kResultOk);
  EXPECT_EQ(p.info.flags, 0x23u);
}

TEST_F(ProbeTest, SettlesTheFrameNumber) {
  struct Case {
    int32_t frameCount;  // declared; the file holds five frames
    int32_t asked;
    int32_t described;  // frame number written to info and, if settled, page options
    int32_t width;
    int32_t totalPages;
  };
  const Case cases[] = {
      {5, 3, 3, 13, 5}, {5, 0, 5, 15, 5},  {5, -2, 5, 15, 5}, {5, 7, 5, 15, 5},
      {0, 3, 1, 11, 1}, {-4, 1, 1, 11, 1}, {-4, 2, 1, 11, 1},
  };
  for (const Case& c : cases) {
    TestAni cursor = framesByWidth(5);
    cursor.setFrameCount = true;
    cursor.frameCount = c.frameCount;
    Probe p = probeBytes(buildAni(cursor), c.asked);
    SCOPED_TRACE(testing::Message() << "frameCount " << c.frameCount << " page " << c.asked);
    ASSERT_EQ(p.result, kResultOk);
    EXPECT_EQ(p.info.pageNumber, c.described);
    EXPECT_EQ(p.info.totalPages, c.totalPages);
    EXPECT_EQ(p.info.width, c.width);
    bool inRange = c.asked >= 1 && c.asked <= c.totalPages;
    EXPECT_EQ(p.page.pageNumber, inRange ? c.asked : c.described);
  }
}

TEST_F(ProbeTest, FailureTable) {
  Bytes good = buildAni(framesByWidth(2));
  Bytes avi = good;
  avi[8] = 'A', avi[9] = 'V', avi[10] = 'I', avi[11] = ' ';
  Bytes notRiff = good;
  notRiff[0] = 'R', notRiff[1] = 'I', notRiff[2] = 'F', notRiff[3] = 'X';
  Bytes emptyAfterLead = Bytes(good.begin(), good.begin() + 12);
  append(emptyAfterLead, chunk("LIST", {}));
  Bytes badAnih = good;
  badAnih[12] = 'A';
  Bytes noFrameList = Bytes(good.begin(), good.begin() + 56);
  TestAni wrongList = framesByWidth(2);
  wrongList.listType = "frax";
  TestAni firstNotIcon = framesByWidth(2);
  firstNotIcon.frames[0][0] = 'I';
  TestAni shortHeader;
  Bytes fullFrame = iconChunk(makeImage(8, 8, 1, 1));
  shortHeader.frames.push_back(Bytes(fullFrame.begin(), fullFrame.begin() + 8 + 22 + 39));

  struct Case {
    const char* name;
    Bytes file;
    int32_t result;
  };
  const Case cases[] = {
      {"empty file", {}, kErrRead},
      {"RIFF header alone", Bytes(good.begin(), good.begin() + 12), kErrRead},
      {"another RIFF form", avi, kErrBadFormat},
      {"first tag not RIFF", notRiff, kErrBadFormat},
      {"nothing after a leading list", emptyAfterLead, kResultEmpty},
      {"anih tag wrong", badAnih, kErrBadFormat},
      {"ends after anih", noFrameList, kErrBadFormat},
      {"list type not fram", buildAni(wrongList), kErrBadFormat},
      {"first chunk not icon", buildAni(firstNotIcon), kErrBadFormat},
      {"ends inside the bitmap header", buildAni(shortHeader), kErrRead},
  };
  for (const Case& c : cases) {
    Probe p = probeBytes(c.file, 1);
    EXPECT_EQ(p.result, c.result) << c.name;
    EXPECT_TRUE(kernelClean()) << c.name;
  }
}

TEST_F(ProbeTest, ReportsAFailedRateRead) {
  std::string path = tempPath("f.ani");
  writeFile(path, buildAni(framesByWidth(1)));
  krnTestFailNth(kKrnOpRead, 4, kKrnFaultFail);  // RIFF, lead, anih, then the rate header
  EXPECT_EQ(probeFile(path, 1).result, kErrRead);
}

// The failed read is the probe's last call: the host's file stays where the
// rate header was to be read, not stepped back into the "anih" body.
TEST_F(ProbeTest, FailedRateReadLeavesThePositionAfterTheAnih) {
  std::string path = tempPath("f.ani");
  writeFile(path, buildAni(framesByWidth(1)));
  std::wstring name = widen(path);
  int32_t handle = krnOpenFile(name.c_str(), kKrnReadOnly, kKrnPermRead);
  ASSERT_GE(handle, 0);
  krnTestReset();
  krnTestFailNth(kKrnOpRead, 4, kKrnFaultFail);
  FltImageInfo info{};
  FltPageOptions page{0, 1};
  FltInfoRequest request{handle, &info, &page};
  EXPECT_EQ(fltInfo(&request), kErrRead);
  KrnCall last{};
  ASSERT_TRUE(krnTestLogEntry(krnTestLogSize() - 1, &last));
  EXPECT_EQ(last.op, kKrnOpRead);
  EXPECT_EQ(krnSeekFile(handle, 0, kKrnSeekCur), 12 + 44);
  krnCloseFile(handle);
}

TEST_F(ProbeTest, LateFailureLeavesOnlyTheAnimationFieldsWritten) {
  TestAni cursor = framesByWidth(3);
  cursor.frameWidth = 7;
  Bytes file = buildAni(cursor);
  file.resize(56);  // ends right after the anih chunk
  FltImageInfo start{};
  start.width = -77;
  start.xResolution = -5;
  start.auxValue = 9;
  Probe p = probeBytes(file, 9, start);
  const FltImageInfo& info = p.info;
  const FltPageOptions& page = p.page;
  EXPECT_EQ(p.result, kErrBadFormat);
  EXPECT_EQ(info.totalPages, 3);
  EXPECT_EQ(info.pageNumber, 3);
  EXPECT_EQ(page.pageNumber, 3);
  EXPECT_EQ(info.animWidth, 7u);
  EXPECT_EQ(info.auxValue, 0u);
  EXPECT_EQ(info.flags, static_cast<uint32_t>(kInfoMultiFrame));
  EXPECT_EQ(info.width, -77);
  EXPECT_EQ(info.xResolution, -5);
  EXPECT_EQ(info.formatCode, 0u);
}

TEST_F(ProbeTest, HeaderSizeOtherThan40IsEmptyAndLeavesTheFrameFields) {
  for (uint32_t biSize : {12u, 108u}) {
    TestImage image = makeImage(8, 8, 1, 1);
    image.biSize = biSize;
    TestAni cursor;
    cursor.frames.push_back(iconChunk(image));
    FltImageInfo start{};
    start.width = 1234;
    Probe p = probeBytes(buildAni(cursor), 1, start);
    EXPECT_EQ(p.result, kResultEmpty) << biSize;
    EXPECT_EQ(p.info.width, 1234);
    EXPECT_EQ(p.info.formatCode, 0u);
  }
}

TEST_F(ProbeTest, ResolutionAndHeightConversions) {
  struct Case {
    int32_t xPels, yPels;
    int32_t xDpi, yDpi;  // -1: left as the host had it
  };
  const Case cases[] = {{394, 787, 10, 20}, {59, 60, 1, 2},     {19, -394, 0, -9},
                        {394, 0, 10, -1},   {0, 787, -1, 20},   {0, 0, -1, -1},
                        {INT32_MAX, INT32_MIN, 54546085, -54546084}};
  for (const Case& c : cases) {
    TestImage image = makeImage(8, 8, 1, 1);
    image.xPels = c.xPels;
    image.yPels = c.yPels;
    TestAni cursor;
    cursor.frames.push_back(iconChunk(image));
    FltImageInfo start{};
    start.xResolution = -1;
    start.yResolution = -1;
    Probe p = probeBytes(buildAni(cursor), 1, start);
    ASSERT_EQ(p.result, kResultOk);
    EXPECT_EQ(p.info.xResolution, c.xDpi) << c.xPels;
    EXPECT_EQ(p.info.yResolution, c.yDpi) << c.yPels;
  }
  const int32_t heights[][2] = {{64, 32}, {65, 32}, {-64, -32}, {-65, -32}, {1, 0}};
  for (const auto& h : heights) {
    TestImage image = makeImage(8, 8, 1, 1);
    image.setBiHeight = true;
    image.biHeight = h[0];
    TestAni cursor;
    cursor.frames.push_back(iconChunk(image));
    Probe p = probeBytes(buildAni(cursor), 1);
    ASSERT_EQ(p.result, kResultOk);
    EXPECT_EQ(p.info.height, h[1]) << h[0];
  }
}

TEST_F(ProbeTest, FindsTheFirstImageOfTheDirectory) {
  // Two images: the first entry's offset (38) is followed.
  TestIcon two;
  two.images = {makeImage(20, 4, 8, 1), makeImage(30, 4, 4, 2)};
  // One image whose offset field is wrong: the header is read at 22.
  TestIcon one;
  one.images = {makeImage(21, 4, 1, 1)};
  one.imageOffsets = {100};
  // No image counted: taken like one.
  TestIcon none = one;
  none.setCount = true;
  none.count = 0;
  // Three images, the first placed last through its offset.
  TestIcon three;
  three.images = {makeImage(40, 4, 1, 1), makeImage(41, 4, 1, 2), makeImage(42, 4, 1, 3)};
  Bytes probeThree = iconResource(three);
  uint32_t thirdOffset = getLE32(probeThree, 6 + 32 + 12);
  three.imageOffsets = {thirdOffset, 0, 0};

  struct Case {
    const char* name;
    TestIcon icon;
    int32_t width;
    uint32_t bits;
  };
  const Case cases[] = {{"two images", two, 20, 8},
                        {"one image, offset 100", one, 21, 1},
                        {"idCount 0", none, 21, 1},
                        {"three images, first entry points to the third", three, 42, 1}};
  for (const Case& c : cases) {
    TestAni cursor;
    cursor.frames.push_back(iconChunk(c.icon));
    Probe p = probeBytes(buildAni(cursor), 1);
    ASSERT_EQ(p.result, kResultOk) << c.name;
    EXPECT_EQ(p.info.width, c.width) << c.name;
    EXPECT_EQ(p.info.bitsPerPixel, c.bits) << c.name;
  }
}

TEST_F(ProbeTest, WalksOptionalChunksByTheirSize) {
  struct Case {
    const char* name;
    TestAni cursor;
  };
  std::vector<Case> cases;
  TestAni plain = framesByWidth(2);
  cases.push_back({"neither rate nor seq", plain});
  TestAni lead = framesByWidth(2);
  lead.leadingList = listChunk("INFO", chunk("INAM", {'a', 'b', 'c'}));  // odd size 11, no pad
  lead.hasRate = true;
  lead.rate = {1, 2};
  lead.hasSeq = true;
  lead.seq = {1, 0, 1};
  cases.push_back({"odd leading list, rate, seq", lead});
  TestAni bigAnih = framesByWidth(2);
  bigAnih.anihSize = 40;  // still read as 44 bytes
  cases.push_back({"anih size 40", bigAnih});
  for (const Case& c : cases) {
    Probe p = probeBytes(buildAni(c.cursor), 2);
    ASSERT_EQ(p.result, kResultOk) << c.name;
    EXPECT_EQ(p.info.width, 12) << c.name;
  }
}

TEST_F(ProbeTest, FailedLocatorTestsDescribeFrameOne) {
  TestAni cursor = framesByWidth(3);
  cursor.frames[1][8 + 2] = 3;  // idType 3 in the second chunk
  for (int32_t page : {2, 3}) {
    Probe p = probeBytes(buildAni(cursor), page);
    ASSERT_EQ(p.result, kResultOk);
    EXPECT_EQ(p.info.width, 11) << page;
    EXPECT_EQ(p.info.pageNumber, page);
  }
  TestAni reserved = framesByWidth(3);
  reserved.frames[2][8] = 1;  // idReserved 1 in the third chunk
  EXPECT_EQ(probeBytes(buildAni(reserved), 3).info.width, 11);
  // A size that points before the start of the file counts as a failed test.
  TestAni backwards = framesByWidth(3);
  for (int i = 0; i < 4; i++) backwards.frames[0][4 + i] = static_cast<uint8_t>(-100000 >> (8 * i));
  EXPECT_EQ(probeBytes(buildAni(backwards), 3).info.width, 11);
}

TEST_F(ProbeTest, DeclaredFramesBeyondTheListFailAtTheFrame) {
  TestAni cursor = framesByWidth(3);
  cursor.setFrameCount = true;
  cursor.frameCount = 4;
  for (int32_t page = 1; page <= 3; page++) {
    EXPECT_EQ(probeBytes(buildAni(cursor), page).info.width, 10 + page);
  }
  EXPECT_EQ(probeBytes(buildAni(cursor), 4).result, kErrBadFormat);
}

// A huge declared frame count once made the locator re-test the last chunk up
// to the settled frame number: minutes of kernel calls. It now stops at the
// end of the file, with the same result.
TEST_F(ProbeTest, HugeFrameCountEndsAtTheEndOfTheFile) {
  TestAni cursor = framesByWidth(2);
  cursor.setFrameCount = true;
  cursor.frameCount = 2000000000;
  Probe p = probeBytes(buildAni(cursor), 0);
  EXPECT_EQ(p.result, kErrBadFormat);
  EXPECT_EQ(p.page.pageNumber, 2000000000);
  EXPECT_LT(krnTestCalls(kKrnOpRead), 40u);
  // A chunk whose size leads back onto itself is a failed test, not a loop.
  TestAni loop = framesByWidth(2);
  loop.setFrameCount = true;
  loop.frameCount = 2000000000;
  for (int i = 0; i < 4; i++) loop.frames[1][4 + i] = static_cast<uint8_t>(-8 >> (8 * i));
  krnTestReset();
  EXPECT_EQ(probeBytes(buildAni(loop), 0).info.width, 11);
  EXPECT_LT(krnTestCalls(kKrnOpRead), 40u);
}

// A file that ends inside the chunk header of the frame asked for, behind its
// "icon" tag: the locator leads there and the bitmap header cannot be read.
TEST_F(ProbeTest, FileEndingInsideTheFramesChunkHeaderIsAReadError) {
  TestAni cursor = framesByWidth(2);
  Bytes file = buildAni(cursor);
  size_t first = frameListOffset(cursor) + 12;
  size_t second = first + cursor.frames[0].size();
  struct Case {
    size_t chunkAt;
    int32_t page;
  };
  for (const Case& c : {Case{first, 1}, Case{second, 2}}) {
    for (size_t kept : {4u, 5u, 7u}) {
      Bytes cut(file.begin(), file.begin() + static_cast<long>(c.chunkAt + kept));
      Probe p = probeBytes(cut, c.page);
      EXPECT_EQ(p.result, kErrRead) << "page " << c.page << ", " << kept << " bytes";
    }
  }
}

// Every cut of a file asking for its last frame, by where the cut falls:
// the probe reads headers only, so it succeeds once frame 3's image header
// is whole, and before that fails as the part it cannot read says.
TEST_F(ProbeTest, EveryTruncationGivesTheResultOfWhereItFalls) {
  TestAni cursor = framesByWidth(3);
  cursor.leadingList = listChunk("INFO", {1, 2, 3, 4});
  cursor.hasRate = true;
  cursor.rate = {1, 2, 3};
  cursor.hasSeq = true;
  cursor.seq = {0, 1, 2};
  Bytes file = buildAni(cursor);
  const size_t anih = 12 + cursor.leadingList.size();
  const size_t first = frameListOffset(cursor) + 12;
  const size_t third = first + cursor.frames[0].size() + cursor.frames[1].size();
  const size_t thirdHeader = third + 8 + 6 + 16;  // behind chunk header, directory, one entry
  struct Range {
    size_t from;  // cuts from..to-1 bytes long
    size_t to;
    int32_t result;
    const char* where;
  };
  const Range ranges[] = {
      {0, 1, kErrRead, "no RIFF header"},
      {1, 12, kErrBadFormat, "RIFF header cut: no ACON form"},
      {12, 13, kErrRead, "nothing behind the RIFF header"},
      {13, 16, kErrBadFormat, "leading tag cut: the walk steps back and finds no anih"},
      {16, anih + 1, kResultEmpty, "leading list whole or cut in its size, no anih byte"},
      {anih + 1, first + 8, kErrBadFormat, "anih, the tables, the frame list or frame 1's chunk header cut"},
      {first + 8, first + 11, kErrRead,
       "frame 1's directory type cut: the locator falls back to frame 1, whose image header is cut"},
      {first + 11, third + 4, kErrBadFormat, "frame 2 or 3 cut: the locator ends where no icon tag is"},
      {third + 4, thirdHeader + 40, kErrRead, "frame 3's image header cut"},
      {thirdHeader + 40, file.size() + 1, kResultOk, "frame 3's image header whole"},
  };
  size_t next = 0;
  for (const Range& range : ranges) {
    ASSERT_EQ(range.from, next) << "the ranges leave a gap or overlap before " << range.where;
    next = range.to;
    for (size_t n = range.from; n < range.to; n++) {
      Bytes cut(file.begin(), file.begin() + static_cast<long>(n));
      Probe p = probeBytes(cut, 3);
      EXPECT_EQ(p.result, range.result) << n << " bytes: " << range.where;
      if (p.result == kResultOk) {
        EXPECT_EQ(p.info.width, 13) << n << " bytes: frame 3 described";
        EXPECT_EQ(p.info.pageNumber, 3) << n << " bytes";
      }
    }
  }
  EXPECT_EQ(next, file.size() + 1);
}

}  // namespace
