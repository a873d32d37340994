// fltLoad: walk, image choice, palette, bitmap fields, rows and mask.
#include <algorithm>
#include <climits>
#include <cstring>

#include "Krn.h"
#include "RecordingHost.h"
#include "TestHost.h"

namespace {

// Drives fltLoad end to end with small animated cursors built in memory, bent or cut short where a
// case needs it, and checks what the host received. A test makes a TestImage, wraps it in a
// TestAni, turns that into bytes with buildAni and loads them with options that optionsFor derives
// from the same image. The returned LoadedFrame is then compared with the image's own colour and
// mask bytes, so a seed is enough to tell which frame was loaded. The kernel's call log, counters
// and armed faults are state outside the test body: where a test handles them itself, it resets
// first, then arms a fault or limit, then loads, and reads the log before the next reset.
class LoadTest : public KernelTest {};

// Wraps the image as the sole image of a single icon frame, so a test using it depends on neither
// frame choice nor image choice.
TestAni oneFrame(const TestImage& image) {
  TestAni cursor;
  cursor.frames.push_back(iconChunk(image));
  return cursor;
}

// A host bitmap that matches the image, recording one stored row per call.
LoadOptions optionsFor(const TestImage& image) {
  LoadOptions o;
  o.bitsPerPixel = image.bitCount;
  o.width = image.width;
  o.height = image.height;
  // Only the stored stride is recorded, so the comparison with image.colour holds even where the
  // host bitmap's own bytesPerLine differs.
  o.rowBytes = colourStride(image.width, image.bitCount);
  return o;
}

// Cuts one stored row out of the colour bytes, padding included. For a 16 pixel wide, 8 bit image
// the stride is 16, so row 2 is bytes 32 to 47. The caller must keep y below the height, since
// nothing here checks it.
Bytes rowOf(const TestImage& image, int32_t y) {
  uint32_t stride = colourStride(image.width, image.bitCount);
  return Bytes(image.colour.begin() + y * stride, image.colour.begin() + (y + 1) * stride);
}

// Requests of every call of op since the last reset, in order.
std::vector<int64_t> requests(KrnOp op) {
  std::vector<int64_t> out;
  KrnCall call;
  // The loop ends when krnTestLogEntry reports that there is no entry i, so the log's size is not
  // needed beforehand.
  for (uint32_t i = 0; krnTestLogEntry(i, &call); i++) {
    if (call.op == op) out.push_back(call.request);
  }
  return out;
}

// Loads each depth with three read-ahead sizes and expects the same rows and mask from all of
// them, which shows that buffering changes how bytes are fetched but not what is delivered.
TEST_F(LoadTest, EveryDepthDeliversTheStoredRowsAndMask) {
  struct Case {
    uint16_t bits;
    int32_t width;
    uint32_t stride;
  };
  // Widths sit on both sides of a 4-byte boundary. One bit by 32 pixels fills 4 bytes exactly and
  // 33 pixels need 8; 24 bits by 4 pixels is 12 bytes exactly, while 5 pixels take 15 and are
  // padded to 16.
  const Case cases[] = {{1, 32, 4}, {1, 33, 8}, {4, 7, 4}, {4, 9, 8}, {8, 5, 8},
                        {16, 3, 8}, {16, 4, 8}, {24, 5, 16}, {24, 4, 12}};
  for (const Case& c : cases) {
    // 0 turns the buffer off, 5 divides none of the strides, so rows straddle refills, and 4096
    // holds all the rows and the mask at once.
    for (uint32_t readAhead : {0u, 5u, 4096u}) {
      SCOPED_TRACE(testing::Message() << c.bits << " bits, width " << c.width << ", read-ahead "
                                      << readAhead);
      TestImage image = makeImage(c.width, 5, c.bits, 3);
      // Checks the helper against the table first, because optionsFor relies on it for the number
      // of bytes recorded per row.
      ASSERT_EQ(colourStride(c.width, c.bits), c.stride);
      LoadOptions o = optionsFor(image);
      o.readBufferSize = readAhead;
      LoadedFrame f = loadBytes(buildAni(oneFrame(image)), o);
      ASSERT_EQ(f.result, kResultOk);
      EXPECT_EQ(f.colourRows(), image.colour);
      EXPECT_EQ(f.indices, (std::vector<int32_t>{0, 1, 2, 3, 4}));
      // The value 3 is present in each row's flags; the first row adds 4 (7) and the last adds 8
      // (11).
      EXPECT_EQ(f.flags, (std::vector<uint32_t>{7, 3, 3, 3, 11}));
      EXPECT_TRUE(f.rowArgumentsOk);
      ASSERT_EQ(f.maskCalls, 1);
      EXPECT_EQ(f.mask.bits, image.mask);
      // Four of the five row callbacks come before the mask: it is delivered just ahead of the
      // last row.
      EXPECT_EQ(f.mask.rowsBefore, 4);
      EXPECT_EQ(f.mask.zero, 0);
      EXPECT_EQ(f.mask.six, 6);
      EXPECT_EQ(f.mask.width, c.width);
      EXPECT_EQ(f.mask.height, 5);
      EXPECT_EQ(f.mask.bitsPerPixel, 1u);
      EXPECT_EQ(f.bitmap.viewPerspective, static_cast<uint32_t>(kViewBottomLeft));
      EXPECT_TRUE(kernelClean());
    }
  }
}

// Counts kernel reads and allocations for one file loaded twice, without and with a read-ahead
// buffer. The mask receiver is off so that no mask block or mask read disturbs the counts.
TEST_F(LoadTest, ReadAheadSizeDecidesTheReads) {
  TestImage image = makeImage(32, 32, 8, 1);
  Bytes file = buildAni(oneFrame(image));
  LoadOptions o = optionsFor(image);
  o.maskReceiver = false;
  o.readBufferSize = 0;
  ASSERT_EQ(loadBytes(file, o).result, kResultOk);
  // Size 0 reads straight from the file, one read per row, and asks for no
  // buffer: the only block is the row buffer.
  EXPECT_EQ(requests(kKrnOpAllocate), (std::vector<int64_t>{128}));
  uint32_t direct = krnTestCalls(kKrnOpRead);
  // Without this reset the second load's requests would be appended to the first's, and both the
  // allocation list and the read count below would be wrong.
  krnTestReset();
  o.readBufferSize = 65536;
  LoadedFrame f = loadBytes(file, o);
  ASSERT_EQ(f.result, kResultOk);
  EXPECT_EQ(f.colourRows(), image.colour);
  EXPECT_EQ(requests(kKrnOpAllocate), (std::vector<int64_t>{128, 65536}));
  // One refill holds all 32 rows.
  EXPECT_EQ(krnTestCalls(kKrnOpRead) + 31, direct);
}

// biHeight counts colour and mask rows together, so half of it, rounded down, is the number of
// rows delivered: 6 gives 3 rows, and 3 gives 1. A lone row is first and last at once, 3 + 4 + 8 =
// 15. With 1, 0 or a negative value there is no row, yet the load still succeeds.
TEST_F(LoadTest, RowFlagsMarkFirstAndLast) {
  struct Case {
    int32_t biHeight;
    std::vector<uint32_t> flags;
  };
  const Case cases[] = {{2, {15}}, {3, {15}}, {4, {7, 11}}, {6, {7, 3, 11}},
                        {1, {}},   {0, {}},   {-6, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "biHeight " << c.biHeight);
    // The image data needs at least one row even when the header field, overridden below,
    // announces none.
    TestImage image = makeImage(8, c.biHeight > 1 ? c.biHeight / 2 : 1, 1, 1);
    image.setBiHeight = true;
    image.biHeight = c.biHeight;
    LoadOptions o = optionsFor(image);
    LoadedFrame f = loadBytes(buildAni(oneFrame(image)), o);
    EXPECT_EQ(f.result, kResultOk);
    EXPECT_EQ(f.flags, c.flags);
    // No row, no mask.
    EXPECT_EQ(f.maskCalls, c.flags.empty() ? 0 : 1);
  }
}

// A biClrUsed of 0 means the full palette of the depth, and larger values are cut to that: 20 at 4
// bits reads 16 entries, 3 at 1 bit reads 2.
TEST_F(LoadTest, PaletteEntriesFollowBiClrUsed) {
  struct Case {
    uint16_t bits;
    uint32_t clrUsed;
    uint32_t stored;  // entries the file holds, and the loader reads
  };
  const Case cases[] = {{4, 0, 16},  {4, 5, 5},    {4, 16, 16}, {4, 20, 16}, {1, 0, 2},
                        {1, 3, 2},   {8, 0, 256},  {8, 1, 1},   {8, 256, 256},
                        {4, 0xFFFFFFFF, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, biClrUsed " << c.clrUsed);
    TestImage image = makeImage(8, 2, c.bits, 4);
    image.clrUsed = c.clrUsed;
    // The file holds exactly the entries the loader should read. Taking one more or one fewer
    // would shift the pixel data behind the palette, so the row and mask comparisons check the
    // count as well.
    image.palette.resize(c.stored * 4);
    LoadOptions o = optionsFor(image);
    o.colors = 256;
    // A nonzero fill tells entries that were written as zero from entries that were left alone.
    o.paletteFill = 0xAB;
    LoadedFrame f = loadBytes(buildAni(oneFrame(image)), o);
    ASSERT_EQ(f.result, kResultOk);
    EXPECT_EQ(f.colourRows(), image.colour);
    EXPECT_EQ(f.mask.bits, image.mask);
    Bytes expected = image.palette;
    // The fourth byte of each palette entry reaches the host as 0, whatever the file stores there.
    for (size_t i = 3; i < expected.size(); i += 4) expected[i] = 0;
    expected.resize(256 * 4, 0);  // entries the file did not supply are zero
    EXPECT_EQ(Bytes(f.bitmap.palette, f.bitmap.palette + 1024), expected);
    EXPECT_EQ(f.bitmap.colors, 256);
  }
}

// Here the host's colors field decides how many entries are set, independent of the 16 in the
// file. With 0 the palette and the field stay as they were; with 300 both the entries and the
// field end at 256.
TEST_F(LoadTest, PaletteCountIsTheBitmapsColors) {
  TestImage image = makeImage(8, 2, 4, 4);
  struct Case {
    int32_t colors;
    int32_t entriesSet;  // 0: no palette call
  };
  // More than the 256 entries the palette holds are never handed over.
  const Case cases[] = {{0, 0}, {2, 2}, {16, 16}, {300, 256}, {INT_MAX, 256}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "colors " << c.colors);
    LoadOptions o = optionsFor(image);
    o.colors = c.colors;
    o.paletteFill = 0xAB;
    LoadedFrame f = loadBytes(buildAni(oneFrame(image)), o);
    ASSERT_EQ(f.result, kResultOk);
    if (c.entriesSet == 0) {
      EXPECT_EQ(f.bitmap.colors, c.colors);
      EXPECT_EQ(Bytes(f.bitmap.palette, f.bitmap.palette + 1024), Bytes(1024, 0xAB));
    } else {
      EXPECT_EQ(f.bitmap.colors, c.entriesSet);
      EXPECT_EQ(f.bitmap.palette[0], image.palette[0]);
      EXPECT_EQ(f.bitmap.palette[3], 0);
      size_t end = static_cast<size_t>(c.entriesSet) * 4;
      if (end > 64) {
        EXPECT_EQ(f.bitmap.palette[end - 1], 0);  // beyond the 16 the file holds
      }
      if (end < 1024) {
        // The first byte past the entries set keeps the fill: with colors 2 that is byte 8.
        EXPECT_EQ(f.bitmap.palette[end], 0xAB);
      }
    }
  }
}

// Three images told apart by depth and seed, each 8 x 4.
TestIcon threeImages(std::vector<uint16_t> depths) {
  TestIcon icon;
  uint32_t seed = 10;
  // Consecutive seeds keep images of equal depth distinguishable, which the case with two 24 bit
  // images needs.
  for (uint16_t bits : depths) icon.images.push_back(makeImage(8, 4, bits, seed++));
  return icon;
}

// An exact depth match wins, and the first one if there are several: 24 among {24, 8, 24} gives
// index 0. Asking for 24 among {4, 8} matches nothing and gives the 8 bit image at index 1.
TEST_F(LoadTest, ImageChosenByDepth) {
  struct Case {
    std::vector<uint16_t> depths;
    uint32_t asked;
    size_t loaded;  // index into depths
  };
  const Case cases[] = {
      {{4, 8}, 8, 1},    {{4, 8}, 4, 0},    {{4, 8}, 24, 1},   {{1, 4, 8}, 8, 2},
      {{1, 4, 8}, 4, 1}, {{1, 4, 8}, 1, 0}, {{24, 8, 24}, 24, 0}, {{16, 1}, 16, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "asked " << c.asked << " of " << c.depths.size());
    TestIcon icon = threeImages(c.depths);
    TestAni cursor;
    cursor.frames.push_back(iconChunk(icon));
    const TestImage& image = icon.images[c.loaded];
    LoadOptions o = optionsFor(image);
    // The options are sized for the image expected to load, but the host asks for its own depth,
    // which may differ, as in the 24 against {4, 8} case.
    o.bitsPerPixel = c.asked;
    LoadedFrame f = loadBytes(buildAni(cursor), o);
    ASSERT_EQ(f.result, kResultOk);
    EXPECT_EQ(f.colourRows(), image.colour);
    EXPECT_EQ(f.mask.bits, image.mask);
    EXPECT_EQ(f.bitmap.order, 0u);
  }
}

// With an idCount of 0 or 1 the entry's offset field is not followed. The image lies at 6 + 16 =
// 22 bytes into the icon, behind the directory header and one entry, so the 30 stored here would
// lead 8 bytes too far.
TEST_F(LoadTest, SingleImageIsReadBehindTheFirstEntry) {
  for (uint16_t count : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "idCount " << count);
    TestIcon icon = threeImages({4});
    icon.setCount = true;
    icon.count = count;
    icon.imageOffsets = {30};
    TestAni cursor;
    cursor.frames.push_back(iconChunk(icon));
    LoadedFrame f = loadBytes(buildAni(cursor), optionsFor(icon.images[0]));
    ASSERT_EQ(f.result, kResultOk);
    EXPECT_EQ(f.colourRows(), icon.images[0].colour);
  }
}

TEST_F(LoadTest, BitsPerPixelZeroReadsNoImageHeader) {
  TestImage image = makeImage(8, 2, 4, 1);
  LoadOptions o = optionsFor(image);
  o.bitsPerPixel = 0;
  LoadedFrame f = loadBytes(buildAni(oneFrame(image)), o);
  EXPECT_EQ(f.result, kErrBadFormat);
  // The image header is 40 bytes long, so no read of that size means the load was refused before
  // reaching it.
  for (int64_t asked : requests(kKrnOpRead)) EXPECT_NE(asked, 40);
  EXPECT_TRUE(f.rows.empty());
}

// A page within 1 to frameCount is used as it is. Outside that range the last frame is taken, so
// 0, 4 and -1 all give frame 3 of 3. A frameCount of 0 or less leads to frame 1, even though the
// file holds three.
TEST_F(LoadTest, FrameNumberIsClampedWithoutWritingBack) {
  struct Case {
    int32_t frameCount;
    int32_t asked;
    uint32_t seed;  // frame i is seeded i
  };
  const Case cases[] = {{3, 2, 2}, {3, 0, 3}, {3, 4, 3}, {3, -1, 3}, {0, 2, 1}, {-2, 3, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "frameCount " << c.frameCount << " page " << c.asked);
    TestAni cursor = simpleAni(3, 8, 2, 8);
    cursor.setFrameCount = true;
    cursor.frameCount = c.frameCount;
    TestImage image = makeImage(8, 2, 8, c.seed);
    LoadOptions o = optionsFor(image);
    o.pageNumber = c.asked;
    LoadedFrame f = loadBytes(buildAni(cursor), o);
    ASSERT_EQ(f.result, kResultOk);
    EXPECT_EQ(f.colourRows(), image.colour);
  }
}

// The delay is the rate times 16: entry 6 gives 96, and the header's displayRate of 10 gives 160.
// The entry is used only if the page lies within both stepCount and the entries present; otherwise
// displayRate applies.
TEST_F(LoadTest, DelayFromRateOrDisplayRate) {
  struct Case {
    const char* what;
    bool hasRate;
    std::vector<uint32_t> rate;
    int32_t stepCount;  // -1: the frame count
    int32_t page;
    uint32_t delay;
  };
  const Case cases[] = {
      {"no rate: displayRate 10", false, {}, -1, 1, 160},
      {"created file's entry 6", true, {6}, 1, 1, 96},
      {"entry of frame 3", true, {6, 7, 8}, 3, 3, 128},
      {"more steps than frames", true, {6, 7, 8, 9}, 4, 2, 112},
      {"stepCount below the frame", true, {6, 7, 8}, 2, 3, 160},
      {"table shorter than stepCount", true, {6, 7}, 3, 3, 160},
      {"stepCount 0", true, {6, 7, 8}, 0, 1, 160},
      {"stepCount negative", true, {6, 7, 8}, -5, 1, 160},
      {"rate larger than stepCount", true, {5, 6, 7, 8, 9}, 2, 2, 96},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestAni cursor = simpleAni(3, 8, 2, 4);
    cursor.hasRate = c.hasRate;
    cursor.rate = c.rate;
    // -1 leaves the builder's own step count in place, so the negative case has to use another
    // value, -5.
    if (c.stepCount != -1) {
      cursor.setStepCount = true;
      cursor.stepCount = c.stepCount;
    }
    TestImage image = makeImage(8, 2, 4, static_cast<uint32_t>(c.page));
    LoadOptions o = optionsFor(image);
    o.pageNumber = c.page;
    LoadedFrame f = loadBytes(buildAni(cursor), o);
    ASSERT_EQ(f.result, kResultOk);
    EXPECT_EQ(f.bitmap.delay, c.delay);
    EXPECT_EQ(f.colourRows(), image.colour);
  }
}

// Losing the rate table is not fatal: the delay falls back to 10 * 16 = 160 and the load goes on.
// The sequence {1, 0} would turn step 2 into the first frame, but the image expected is seeded 2,
// so pages count stored frames, not steps.
TEST_F(LoadTest, RefusedRateBlockMeansNoTable) {
  TestAni cursor = simpleAni(2, 8, 2, 4);
  cursor.hasRate = true;
  cursor.rate = {6, 7};
  cursor.hasSeq = true;
  cursor.seq = {1, 0};
  TestImage image = makeImage(8, 2, 4, 2);
  LoadOptions o = optionsFor(image);
  o.pageNumber = 2;
  krnTestFailNth(kKrnOpAllocate, 1, kKrnFaultFail);  // the rate block
  LoadedFrame f = loadBytes(buildAni(cursor), o);
  ASSERT_EQ(f.result, kResultOk);
  EXPECT_EQ(f.bitmap.delay, 160u);
  EXPECT_EQ(f.colourRows(), image.colour);
  EXPECT_EQ(f.mask.bits, image.mask);
}

// Counts of 0x7FFFFFFF and a "rate" size far beyond the file: the seek past
// the chunk fails, the walk still finds the frame list right behind its
// header, and the table must not be sized from the fields alone (that was a
// 2 GiB block from a file of a few hundred bytes).
TEST_F(LoadTest, RateTableIsNeverLargerThanTheFile) {
  TestAni cursor = simpleAni(1, 8, 2, 4);
  cursor.setFrameCount = true;
  cursor.frameCount = INT32_MAX;
  cursor.setStepCount = true;
  cursor.stepCount = INT32_MAX;
  cursor.raw = chunkSized("rate", 0x7FFFFFF0, {});
  Bytes file = buildAni(cursor);
  TestImage image = makeImage(8, 2, 4, 1);
  LoadOptions o = optionsFor(image);
  o.pageNumber = 1;
  LoadedFrame f = loadBytes(file, o);
  ASSERT_EQ(f.result, kResultOk);
  EXPECT_EQ(f.colourRows(), image.colour);
  // Row buffer, mask and a table of at most the file: a few KiB in all.
  EXPECT_LT(krnTestBytes(kKrnOpAllocate), 64u * 1024);
}

// A leading list and a "seq " table lie around the rate table and must not upset the walk. Page 2
// takes rate entry 4, so the delay is 4 * 16 = 64, and it loads the second stored frame despite
// the reversed sequence.
TEST_F(LoadTest, HeaderChunksAroundTheTablesArePassed) {
  TestAni cursor = simpleAni(2, 8, 2, 1);
  cursor.leadingList = listChunk("INFO", Bytes{'a', 'b', 'c'});  // odd size, no pad byte
  cursor.hasRate = true;
  cursor.rate = {3, 4};
  cursor.hasSeq = true;
  cursor.seq = {1, 0};
  TestImage image = makeImage(8, 2, 1, 2);
  LoadOptions o = optionsFor(image);
  o.pageNumber = 2;
  LoadedFrame f = loadBytes(buildAni(cursor), o);
  ASSERT_EQ(f.result, kResultOk);
  EXPECT_EQ(f.bitmap.delay, 64u);
  EXPECT_EQ(f.colourRows(), image.colour);
}

// A leading list whose size leads out of the range of file positions: the
// seek that would pass it fails and the "anih" chunk is read right behind its
// header. The rate entries are still those behind the "rate" header read.
TEST_F(LoadTest, RateEntriesBehindALeadingListThatCannotBePassed) {
  // The list's 8-byte header ends at offset 20. Adding INT32_MAX - 15 gives 2147483652, above the
  // largest signed 32-bit position, and adding -100 gives -80, below zero.
  for (int32_t size : {INT32_MAX - 15, -100}) {
    SCOPED_TRACE(size);
    TestAni cursor = simpleAni(2, 8, 2, 4);
    cursor.leadingList = chunkSized("LIST", size, {});
    cursor.hasRate = true;
    cursor.rate = {5, 9};
    TestImage image = makeImage(8, 2, 4, 2);
    LoadOptions o = optionsFor(image);
    o.pageNumber = 2;
    LoadedFrame f = loadBytes(buildAni(cursor), o);
    ASSERT_EQ(f.result, kResultOk);
    EXPECT_EQ(f.bitmap.delay, 16u * 9);
    EXPECT_EQ(f.colourRows(), image.colour);
  }
}

// An order of 0 or 1 is kept whatever the depth, as 1 with 4 bits and 0 with 24 bits show. Other
// values are replaced according to depth: 5 becomes 1 at 16 and 24 bits and 0 at 8 bits, and 2
// becomes 0 at 1 bit.
TEST_F(LoadTest, OrderOnEntryDecidesOrder) {
  struct Case {
    uint32_t onEntry;
    uint16_t bits;
    uint32_t after;
  };
  const Case cases[] = {{1, 4, 1}, {0, 24, 0}, {5, 24, 1}, {5, 16, 1}, {5, 8, 0}, {2, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "order " << c.onEntry << ", " << c.bits << " bits");
    TestImage image = makeImage(4, 2, c.bits, 1);
    LoadOptions o = optionsFor(image);
    o.order = c.onEntry;
    LoadedFrame f = loadBytes(buildAni(oneFrame(image)), o);
    ASSERT_EQ(f.result, kResultOk);
    EXPECT_EQ(f.bitmap.order, c.after);
  }
}

// Pixels per metre become dots per inch by dividing by 39.37, adding 0.5 and cutting off the
// fraction. 59 gives 1.4986 and ends as 1, while 60 gives 1.524 and ends as 2. For -394 it is
// -10.007 + 0.5 = -9.507, cut to -9. A zero axis keeps the host's value, but 19 is nonzero and so
// does write its 0.
TEST_F(LoadTest, ResolutionPerAxisWhenNonzero) {
  struct Case {
    int32_t xPels, yPels;
    int32_t xDpi, yDpi;  // the host had 77 and 88
  };
  const Case cases[] = {{394, 0, 10, 88}, {0, 787, 77, 20}, {0, 0, 77, 88},
                        {59, 60, 1, 2},   {19, -394, 0, -9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.xPels << " x " << c.yPels);
    TestImage image = makeImage(4, 2, 8, 1);
    image.xPels = c.xPels;
    image.yPels = c.yPels;
    LoadOptions o = optionsFor(image);
    o.xResolution = 77;
    o.yResolution = 88;
    LoadedFrame f = loadBytes(buildAni(oneFrame(image)), o);
    ASSERT_EQ(f.result, kResultOk);
    EXPECT_EQ(f.bitmap.xResolution, c.xDpi);
    EXPECT_EQ(f.bitmap.yResolution, c.yDpi);
  }
}

// The expected sizes work out at four bytes per pixel, although the image has 24 bits: 32 * 4 =
// 128 for the image, and 40 * 4 + 16 = 176 when the bitmap is wider. A narrower or negative bitmap
// width must not shrink the buffer below what the image's rows need.
TEST_F(LoadTest, RowBufferFitsTheWiderOfImageAndBitmap) {
  struct Case {
    int32_t bitmapWidth;
    int64_t rowBuffer;
  };
  const Case cases[] = {{40, 176}, {32, 128}, {8, 128}, {-5, 128}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bitmap width " << c.bitmapWidth);
    TestImage image = makeImage(32, 2, 24, 1);
    LoadOptions o = optionsFor(image);
    o.width = c.bitmapWidth;
    o.maskReceiver = false;
    // The reset makes the first logged allocation this case's row buffer rather than one from an
    // earlier case.
    krnTestReset();
    LoadedFrame f = loadBytes(buildAni(oneFrame(image)), o);
    ASSERT_EQ(f.result, kResultOk);
    EXPECT_EQ(f.colourRows(), image.colour);
    std::vector<int64_t> blocks = requests(kKrnOpAllocate);
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks[0], c.rowBuffer);
  }
}

// The values 0, -5 and the positive 2 each stop the load and become its result unchanged. The row
// that stops it has already been recorded, so stopping at row 2 leaves three rows.
TEST_F(LoadTest, CallbackResultEndsTheLoad) {
  struct Case {
    int32_t stopAt;
    int32_t value;
    size_t rows;
    int maskCalls;
  };
  // The mask comes before the last row's callback, so only a stop there
  // leaves the mask delivered.
  const Case cases[] = {{2, 0, 3, 0}, {5, 0, 6, 0}, {0, -5, 1, 0}, {31, -5, 32, 1}, {10, 2, 11, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << c.stopAt << " returns " << c.value);
    TestImage image = makeImage(16, 32, 4, 1);
    LoadOptions o = optionsFor(image);
    o.stopAtRow = c.stopAt;
    o.stopResult = c.value;
    LoadedFrame f = loadBytes(buildAni(oneFrame(image)), o);
    EXPECT_EQ(f.result, c.value);
    EXPECT_EQ(f.rows.size(), c.rows);
    EXPECT_EQ(f.maskCalls, c.maskCalls);
    EXPECT_TRUE(kernelClean());
  }
}

TEST_F(LoadTest, MaskReceiverIsOptionalAndMayKeepTheMask) {
  TestImage image = makeImage(20, 6, 8, 2);
  Bytes file = buildAni(oneFrame(image));
  {
    SCOPED_TRACE("no receiver");
    LoadOptions o = optionsFor(image);
    o.maskReceiver = false;
    LoadedFrame f = loadBytes(file, o);
    EXPECT_EQ(f.result, kResultOk);
    EXPECT_EQ(f.colourRows(), image.colour);
    EXPECT_EQ(f.maskCalls, 0);
  }
  // The receiver's return value has no influence on the load's result, not even when it is
  // negative or 0.
  for (int32_t maskResult : {1, -3, 0}) {
    for (bool keep : {false, true}) {
      SCOPED_TRACE(testing::Message() << "receiver returns " << maskResult << ", keeps " << keep);
      LoadOptions o = optionsFor(image);
      o.keepMask = keep;
      o.maskResult = maskResult;
      LoadedFrame f = loadBytes(file, o);
      EXPECT_EQ(f.result, kResultOk);
      EXPECT_EQ(f.maskCalls, 1);
      EXPECT_TRUE(f.mask.ownsStorage);
      EXPECT_EQ(f.mask.bits, image.mask);
      // With keep set, the receiver has cleared the ownership flag, so the loader must leave the
      // mask to the host, which frees it; without it the loader has to free the mask itself.
      // Either way no block may remain.
      EXPECT_TRUE(kernelClean());
    }
  }
}

// The row buffer is not cleared between rows, and a short read of pixel data is not an error. Row
// 2 therefore has 6 new bytes followed by 10 from row 1, and row 3, for which nothing is left,
// repeats that mix.
TEST_F(LoadTest, ShortRowsKeepThePreviousRowsBytes) {
  TestImage image = makeImage(16, 4, 8, 5);  // stride 16
  Bytes file = buildAni(oneFrame(image));
  // Removes the mask, the 16 bytes of row 3 and the last 10 bytes of row 2.
  file.resize(file.size() - image.mask.size() - 16 - 10);  // ends 6 bytes into row 2
  for (uint32_t readAhead : {0u, 4096u}) {
    SCOPED_TRACE(testing::Message() << "read-ahead " << readAhead);
    LoadOptions o = optionsFor(image);
    o.readBufferSize = readAhead;
    LoadedFrame f = loadBytes(file, o);
    ASSERT_EQ(f.result, kResultOk);
    ASSERT_EQ(f.rows.size(), 4u);
    EXPECT_EQ(f.rows[0], rowOf(image, 0));
    EXPECT_EQ(f.rows[1], rowOf(image, 1));
    Bytes partial = rowOf(image, 1);
    std::memcpy(partial.data(), rowOf(image, 2).data(), 6);
    EXPECT_EQ(f.rows[2], partial);
    EXPECT_EQ(f.rows[3], partial);
    // No mask byte is left in the file, so the mask arrives as the zeros it started with.
    EXPECT_EQ(f.mask.bits, Bytes(image.mask.size(), 0));
  }
}

// With neither colour nor mask data in the file there is no previous row to repeat, so row 0 shows
// the row buffer's initial contents: 24 zero bytes for 8 pixels of 3 bytes.
TEST_F(LoadTest, FirstRowOfAnEmptyTailIsZeros) {
  TestImage image = makeImage(8, 2, 24, 5);
  Bytes file = buildAni(oneFrame(image));
  file.resize(file.size() - image.mask.size() - image.colour.size());
  LoadedFrame f = loadBytes(file, optionsFor(image));
  ASSERT_EQ(f.result, kResultOk);
  ASSERT_EQ(f.rows.size(), 2u);
  EXPECT_EQ(f.rows[0], Bytes(24, 0));
}

// Checks that sizes are judged before any block is requested. biHeight is halved first, so 2 *
// 65536 means 65536 rows, one above the limit. For the bitmap width, 1073741819 * 4 + 16 =
// 4294967292 still fits 32 bits and reaches the allocator, whereas INT_MAX does not fit and is a
// format error.
TEST_F(LoadTest, ImageSizesBeyondTheLimitsAreRefusedBeforeAllocating) {
  struct Case {
    const char* what;
    int32_t width;
    int32_t biHeight;
    int32_t bitmapWidth;
    int32_t result;
  };
  const Case cases[] = {
      {"negative width", -8, 4, 8, kErrBadFormat},
      {"width above 65535", 65536, 4, 8, kErrBadFormat},
      {"most negative width", INT_MIN, 4, 8, kErrBadFormat},
      {"height above 65535", 8, 2 * 65536, 8, kErrBadFormat},
      {"huge height", 8, INT_MAX, 8, kErrBadFormat},
      {"row buffer beyond 32 bits", 8, 4, INT_MAX, kErrBadFormat},
      {"row buffer just within 32 bits", 8, 4, 1073741819, kErrNoMemory},
      {"width 0", 0, 4, 0, kResultOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestImage image = makeImage(8, 2, 8, 1);
    image.width = c.width;
    image.setBiHeight = true;
    image.biHeight = c.biHeight;
    LoadOptions o = optionsFor(image);
    o.width = c.bitmapWidth;
    o.height = 2;
    // The stride computed from widths such as -8 or INT_MIN is no usable length, so one byte per
    // row is recorded instead.
    o.rowBytes = 1;
    o.maskReceiver = false;
    krnTestReset();
    // Blocks above 16 MiB are refused, so the case just within 32 bits ends in kErrNoMemory
    // without a block of nearly 4 GiB being obtained.
    krnTestRefuseAbove(1 << 24);
    LoadedFrame f = loadBytes(buildAni(oneFrame(image)), o);
    // Lifts the limit again so that it does not carry over into later loads.
    krnTestRefuseAbove(UINT32_MAX);
    EXPECT_EQ(f.result, c.result);
    if (c.result == kErrBadFormat) {
      EXPECT_EQ(krnTestCalls(kKrnOpAllocate), 0u);
      EXPECT_TRUE(f.rows.empty());
    }
    EXPECT_TRUE(kernelClean());
  }
}

// A width of 65535 is the largest accepted. At 1 bit a row takes 8192 bytes, twice the default
// read-ahead size, so a single buffer fill cannot supply it.
TEST_F(LoadTest, LargestImageSideLoads) {
  TestImage image = makeImage(65535, 1, 1, 7);
  LoadOptions o = optionsFor(image);
  LoadedFrame f = loadBytes(buildAni(oneFrame(image)), o);
  ASSERT_EQ(f.result, kResultOk);
  EXPECT_EQ(f.colourRows(), image.colour);
  EXPECT_EQ(f.mask.bits, image.mask);
}

// Every row of the failure table, by a fixture that shows the fault.
TEST_F(LoadTest, FailuresGiveTheirResults) {
  TestImage image = makeImage(8, 2, 4, 1);
  Bytes good = buildAni(oneFrame(image));
  // Makes a bare 12-byte file: tag, a size of 4 and the form type, with no chunk behind them.
  auto withRiff = [](const char* tag, const char* form) {
    Bytes b;
    putTag(b, tag);
    putLE32(b, 4);
    putTag(b, form);
    return b;
  };
  struct Case {
    const char* what;
    Bytes file;
    uint32_t bitsPerPixel;
    int32_t result;
  };
  std::vector<Case> cases;
  cases.push_back({"empty file", Bytes{}, 4, kResultEmpty});
  cases.push_back({"form not ACON", withRiff("RIFF", "AVI "), 4, kErrBadFormat});
  cases.push_back({"first tag not RIFF", withRiff("RIFX", "ACON"), 4, kErrBadFormat});
  cases.push_back({"nothing after the RIFF header", withRiff("RIFF", "ACON"), 4, kErrBadFormat});
  {
    Bytes b = withRiff("RIFF", "ACON");
    append(b, listChunk("INFO", Bytes{}));
    cases.push_back({"nothing after the leading list", b, 4, kResultEmpty});
  }
  {
    Bytes b = good;
    // Offset 12 is the tag of the first chunk, right behind the 12-byte RIFF header.
    std::memcpy(b.data() + 12, "anix", 4);
    cases.push_back({"chunk not anih", b, 4, kErrBadFormat});
  }
  // The "anih" chunk ends at 12 + 8 + 36 = 56, so the file stops before the frame list.
  cases.push_back({"ends after anih", Bytes(good.begin(), good.begin() + 56), 4, kErrRead});
  {
    TestAni cursor = oneFrame(image);
    cursor.listType = "frax";
    cases.push_back({"list type not fram", buildAni(cursor), 4, kErrRead});
  }
  {
    Bytes b = good;
    // The frame list's header takes bytes 56 to 67, so the first frame's tag is at 68 and its data
    // starts at 76.
    std::memcpy(b.data() + 68, "icoN", 4);
    cases.push_back({"frame chunk not icon", b, 4, kErrBadFormat});
  }
  cases.push_back({"bitsPerPixel 0", good, 0, kErrBadFormat});
  // The image header follows the 22 bytes of icon directory, at 98 to 137, so a cut at 120 falls
  // inside it.
  cases.push_back({"ends inside the image header", Bytes(good.begin(), good.begin() + 120), 4,
                   kErrBadFormat});
  for (uint32_t biSize : {12u, 108u, 0u}) {
    TestImage odd = image;
    odd.biSize = biSize;
    cases.push_back({"biSize not 40", buildAni(oneFrame(odd)), 4, kErrBadFormat});
  }
  for (uint16_t bits : {2, 32, 0, 15}) {
    TestImage odd = makeImage(8, 2, 8, 1);
    // Only the header's depth is changed; the data stays that of an 8 bit image. The host asks for
    // the same depth, so the refusal does not come from a mismatch between the two.
    odd.bitCount = bits;
    cases.push_back({"depth not loadable", buildAni(oneFrame(odd)), bits, kErrBadFormat});
  }
  // The 16 palette entries take bytes 138 to 201, so 150 leaves 12 of the 64 bytes.
  cases.push_back({"ends inside the palette", Bytes(good.begin(), good.begin() + 150), 4,
                   kErrRead});
  {
    TestImage few = image;
    few.clrUsed = 5;  // 20 bytes asked, 16 there
    Bytes b = buildAni(oneFrame(few));
    // Keeps the data up to the fourth palette entry: 76 to the icon, 22 of directory, 40 of image
    // header and 16 of palette.
    b.resize(76 + 22 + 40 + 16);
    cases.push_back({"biClrUsed entries missing", b, 4, kErrRead});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadOptions o = optionsFor(image);
    o.bitsPerPixel = c.bitsPerPixel;
    LoadedFrame f = loadBytes(c.file, o);
    EXPECT_EQ(f.result, c.result);
    EXPECT_TRUE(f.rows.empty());
    EXPECT_TRUE(kernelClean());
  }
}

// Covers a path that does not exist as well as an open call made to fail on a file that does; both
// give kErrOpen.
TEST_F(LoadTest, FileThatCannotBeOpened) {
  LoadedFrame f = loadFrame(tempPath("missing.ani"), 1, 8, 8, 8);
  EXPECT_EQ(f.result, kErrOpen);
  krnTestReset();
  krnTestFailNth(kKrnOpOpen, 1, kKrnFaultFail);
  f = loadBytes(buildAni(simpleAni(1, 8, 2, 8)), LoadOptions{});
  EXPECT_EQ(f.result, kErrOpen);
}

TEST_F(LoadTest, RateHeaderReadFailureIsAReadError) {
  TestAni cursor = simpleAni(1, 8, 2, 4);
  cursor.hasRate = true;
  cursor.rate = {6};
  krnTestFailNth(kKrnOpRead, 4, kKrnFaultFail);  // RIFF, leading chunk, anih, then "rate"
  LoadOptions o = optionsFor(makeImage(8, 2, 4, 1));
  EXPECT_EQ(loadBytes(buildAni(cursor), o).result, kErrRead);
  // The load gives up at the failed read; no step back follows it, only the
  // close.
  KrnCall last{};
  // Makes sure both entries looked up below exist before their indices are computed by
  // subtraction.
  ASSERT_GE(krnTestLogSize(), 2u);
  ASSERT_TRUE(krnTestLogEntry(krnTestLogSize() - 1, &last));
  EXPECT_EQ(last.op, kKrnOpClose);
  ASSERT_TRUE(krnTestLogEntry(krnTestLogSize() - 2, &last));
  EXPECT_EQ(last.op, kKrnOpRead);
  EXPECT_EQ(last.result, -1);
}

TEST_F(LoadTest, RefusedRowBufferIsNoMemory) {
  TestAni cursor = simpleAni(1, 8, 2, 4);
  cursor.hasRate = true;
  cursor.rate = {6};
  // The rate block is the first allocation and the row buffer the second. Dropping the rate table
  // from the cursor would move the fault to a different block.
  krnTestFailNth(kKrnOpAllocate, 2, kKrnFaultFail);  // after the rate block
  LoadedFrame f = loadBytes(buildAni(cursor), optionsFor(makeImage(8, 2, 4, 1)));
  EXPECT_EQ(f.result, kErrNoMemory);
  // Fields set before the row buffer stay set.
  EXPECT_EQ(f.bitmap.delay, 96u);
  EXPECT_EQ(f.bitmap.viewPerspective, static_cast<uint32_t>(kViewBottomLeft));
}

// Any one kernel call failing or coming up short after the open: a result,
// the file closed and no block live.
TEST_F(LoadTest, EveryKernelFaultLeavesNothingBehind) {
  TestAni cursor = simpleAni(3, 12, 5, 8);
  cursor.hasRate = true;
  cursor.rate = {6, 7, 8};
  cursor.hasSeq = true;
  cursor.seq = {0, 1, 2};
  Bytes file = buildAni(cursor);
  LoadOptions o = optionsFor(makeImage(12, 5, 8, 2));
  o.pageNumber = 2;
  // The five 12-byte rows and the 20-byte mask come to 80 bytes, more than one 64-byte buffer, so
  // faults can also strike a refill in the middle of the image data.
  o.readBufferSize = 64;
  // A run without faults comes first: its call counts are the upper bounds of the loops below, so
  // it has to succeed and use the same file and options.
  ASSERT_EQ(loadBytes(file, o).result, kResultOk);
  uint32_t calls[kKrnOpCount];
  for (int op = 0; op < kKrnOpCount; op++) calls[op] = krnTestCalls(static_cast<KrnOp>(op));
  for (KrnOp op : {kKrnOpAllocate, kKrnOpRead, kKrnOpSeek}) {
    for (KrnFault fault : {kKrnFaultFail, kKrnFaultShort}) {
      for (uint32_t n = 1; n <= calls[op]; n++) {
        SCOPED_TRACE(testing::Message() << "op " << op << " call " << n << " fault " << fault);
        krnTestReset();
        krnTestFailNth(op, n, fault);
        LoadedFrame f = loadBytes(file, o);
        // The result is left open because some faults are survivable, such as a refused rate
        // block. What must hold is that no more than the image's 5 rows are delivered.
        EXPECT_LE(f.rows.size(), 5u);
        EXPECT_TRUE(kernelClean());
      }
    }
  }
}

// Cuts the file at each length from 0 to its full size. Running out of data may give an empty,
// read or format result, but never any other code, kErrNoMemory for instance.
TEST_F(LoadTest, EveryTruncationGivesAResult) {
  TestAni cursor = simpleAni(2, 8, 3, 4);
  cursor.hasRate = true;
  cursor.rate = {6, 7};
  Bytes file = buildAni(cursor);
  LoadOptions o = optionsFor(makeImage(8, 3, 4, 2));
  o.pageNumber = 2;
  for (size_t size = 0; size <= file.size(); size++) {
    SCOPED_TRACE(testing::Message() << "first " << size << " bytes");
    LoadedFrame f = loadBytes(Bytes(file.begin(), file.begin() + size), o);
    const int32_t known[] = {kResultOk, kResultEmpty, kErrRead, kErrBadFormat};
    EXPECT_NE(std::find(std::begin(known), std::end(known), f.result), std::end(known));
    // Once the image header is there, every row is delivered.
    EXPECT_TRUE(f.result != kResultOk || f.rows.size() == 3);
    // An assertion rather than an expectation, so the loop stops at the first length that leaves
    // something behind.
    ASSERT_TRUE(kernelClean());
  }
}

// Files made by other tools: every frame the probe describes at a loadable
// depth loads with all its rows and the mask; the others are refused.
TEST_F(LoadTest, CorpusFramesLoad) {
  const char* files[] = {"wpftest-anitest.ani",
                         "jvcl-example-bchball.ani",
                         "webamp-anicursor-fixture-piano.ani",
                         "webamp-fixture-aftershock-close.ani",
                         "animecursors-mixed-4-8bpp.ani",
                         "animecursors-24bpp-seq-only.ani",
                         "katahiromz-showanicursor-searching.ani",
                         "gdkpixbuf-test-animation.ani",
                         "gdkpixbuf-fail-cve-2022-48622.ani",
                         "sdlimage-test-rgbrgb.ani",
                         "kimageformats-autotest-test.ani",
                         "bluearchive-millennium-link.ani"};
  SKIP_WITHOUT_CORPUS();
  int loaded = 0;
  for (const char* name : files) {
    std::string path = corpusPath(name);
    Probe first = probeFile(path, 1);
    // If frame 1 cannot be probed, the page count is unknown; one page is still tried, to check
    // that the loader refuses it too.
    int32_t total = first.result == kResultOk ? first.info.totalPages : 1;
    for (int32_t page = 1; page <= total; page++) {
      SCOPED_TRACE(testing::Message() << name << " frame " << page);
      Probe p = probeFile(path, page);
      LoadOptions o;
      o.pageNumber = page;
      // A depth of 0 would be refused for that reason alone, so 8 stands in when the probe gave
      // none.
      o.bitsPerPixel = p.result == kResultOk ? p.info.bitsPerPixel : 8;
      o.width = p.info.width;
      o.height = p.info.height;
      // Only the number of rows is compared here, so one byte of each is enough to record.
      o.rowBytes = 1;
      LoadedFrame f = loadFrameWith(path, o);
      uint32_t bits = o.bitsPerPixel;
      bool loadable = bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24;
      if (p.result == kResultOk && loadable) {
        EXPECT_EQ(f.result, kResultOk);
        EXPECT_EQ(f.rows.size(), static_cast<size_t>(p.info.height));
        EXPECT_EQ(f.maskCalls, 1);
        loaded += f.result == kResultOk;
      } else {
        EXPECT_NE(f.result, kResultOk);
      }
      ASSERT_TRUE(kernelClean());
    }
  }
  // Frames the probe rejects also pass the loop, by being refused, so this count makes sure that a
  // good number really did load.
  EXPECT_GT(loaded, 100);
}

}  // namespace
