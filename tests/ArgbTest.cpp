// kPageArgb: 32-bit and PNG-compressed images, the image choice by size,
// 32-bit saves, and that a host without the flag sees nothing change.
#include <algorithm>
#include <climits>
#include <filesystem>

#include "AniCheck.h"
#include "HostFrames.h"
#include "Krn.h"
#include "PixbufPeer.h"
#include "PngBytes.h"
#include "RecordingHost.h"
#include "TestHost.h"

namespace {

class ArgbTest : public KernelTest {};

TestAni oneFrame(const TestImage& image) {
  TestAni cursor;
  cursor.frames.push_back(iconChunk(image));
  return cursor;
}

// A host bitmap of width x height at bits, asking with or without the flag.
LoadOptions bitmapOf(int32_t width, int32_t height, uint32_t bits, bool argb = true) {
  LoadOptions o;
  o.pageFlags = argb ? kPageArgb : 0;
  o.bitsPerPixel = bits;
  o.width = width;
  o.height = height;
  o.rowBytes = colourStride(width, static_cast<int>(bits));
  return o;
}

// A 32-bit image whose alpha runs through 0 and 255.
TestImage argbImage(int32_t width, int32_t height, uint32_t seed) {
  TestImage image = makeImage(width, height, 32, seed);
  for (size_t i = 3; i < image.colour.size(); i += 4) image.colour[i] = static_cast<uint8_t>(i * 5 + seed);
  return image;
}

// A PNG image of a patterned picture, with what a load should deliver.
struct PngCase {
  TestImage image;
  Bytes rows;  // blue, green, red, alpha, bottom row first
  Bytes mask;  // set where alpha is 0
};
PngCase pngCase(int32_t width, int32_t height, uint32_t seed, PngForm form = PngForm::kRgba8) {
  Bytes picture = patternRgba(width, height, seed, form == PngForm::kPalette8);
  Bytes decoded = decodedRgba(picture, form);
  return {pngImage(width, height, encodePng(width, height, picture, form)),
          bgraRowsBottomUp(decoded, width, height), maskWhereAlphaIsZero(decoded, width, height)};
}

void setLE32(Bytes* bytes, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; i++) (*bytes)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// ---- without the flag ----

TEST_F(ArgbTest, WithoutTheFlagThirtyTwoBitAndPngImagesAreRefusedAsBefore) {
  TestImage argb = argbImage(8, 4, 1);
  PngCase png = pngCase(8, 4, 2);
  for (const TestImage* image : {&argb, &png.image}) {
    SCOPED_TRACE(image->png.empty() ? "32-bit" : "PNG");
    Bytes file = buildAni(oneFrame(*image));
    LoadedFrame plain = loadBytes(file, bitmapOf(8, 4, 32, false));
    EXPECT_EQ(plain.result, kErrBadFormat);
    EXPECT_EQ(plain.rowCalls, 0);
    Probe probe = probeBytes(file, 1);
    // A PNG's signature is no header size of 40.
    EXPECT_EQ(probe.result, image->png.empty() ? kResultOk : kResultEmpty);
    EXPECT_EQ(probe.info.bitsPerPixel, image->png.empty() ? 32u : 0u);
    EXPECT_EQ(loadBytes(file, bitmapOf(8, 4, 32)).result, kResultOk);
    EXPECT_TRUE(kernelClean());
  }
  TestFrame frame = makeFrame(4, 2, 32, 1);
  SaveOutcome out = saveFrame(tempPath("never.ani"), frame, 32);
  EXPECT_EQ(out.result, kErrBitDepth);
  EXPECT_TRUE(out.calls.empty());
}

// The flag changes nothing for the depths a host could load before.
TEST_F(ArgbTest, OtherDepthsLoadAlikeWithAndWithoutTheFlag) {
  for (uint16_t bits : {1, 4, 8, 16, 24}) {
    SCOPED_TRACE(bits);
    TestIcon icon;
    icon.images = {makeImage(9, 5, bits, 3), makeImage(12, 6, bits, 4), makeImage(9, 5, 8, 5)};
    Bytes file = buildAni(oneFrame(icon.images[0]));
    Bytes twoImages = buildAni([&] { TestAni a; a.frames.push_back(iconChunk(icon)); return a; }());
    for (const Bytes* f : {&file, &twoImages}) {
      LoadOptions o = bitmapOf(9, 5, bits, false);
      o.order = 7;
      o.colors = 256;
      LoadedFrame plain = loadBytes(*f, o);
      o.pageFlags = kPageArgb;
      LoadedFrame flagged = loadBytes(*f, o);
      ASSERT_EQ(plain.result, kResultOk);
      EXPECT_EQ(flagged.result, plain.result);
      EXPECT_EQ(flagged.rows, plain.rows);
      EXPECT_EQ(flagged.mask.bits, plain.mask.bits);
      EXPECT_EQ(Bytes(flagged.bitmap.palette, flagged.bitmap.palette + 1024),
                Bytes(plain.bitmap.palette, plain.bitmap.palette + 1024));
      EXPECT_EQ(flagged.bitmap.order, plain.bitmap.order);
      EXPECT_EQ(flagged.bitmap.delay, plain.bitmap.delay);
    }
  }
}

// ---- 32-bit images ----

TEST_F(ArgbTest, ThirtyTwoBitRowsArriveAsStored) {
  for (int32_t width : {1, 3, 32, 33, 255}) {
    for (uint32_t readAhead : {0u, 5u, 4096u}) {
      SCOPED_TRACE(testing::Message() << "width " << width << ", read-ahead " << readAhead);
      TestImage image = argbImage(width, 5, 7);
      image.xPels = 394;
      TestAni cursor = oneFrame(image);
      cursor.displayRate = 3;
      LoadOptions o = bitmapOf(width, 5, 32);
      o.readBufferSize = readAhead;
      o.colors = 0;
      o.paletteFill = 0x33;
      o.order = 9;
      LoadedFrame f = loadBytes(buildAni(cursor), o);
      ASSERT_EQ(f.result, kResultOk);
      EXPECT_EQ(f.colourRows(), image.colour);
      EXPECT_EQ(f.flags, (std::vector<uint32_t>{7, 3, 3, 3, 11}));
      EXPECT_TRUE(f.rowArgumentsOk);
      ASSERT_EQ(f.maskCalls, 1);
      EXPECT_EQ(f.mask.bits, image.mask);
      EXPECT_EQ(f.mask.rowsBefore, 4);
      // No palette: the host's stays as it was.
      EXPECT_EQ(f.bitmap.palette[0], 0x33);
      EXPECT_EQ(f.bitmap.colors, 0);
      EXPECT_EQ(f.bitmap.order, 1u);
      EXPECT_EQ(f.bitmap.viewPerspective, static_cast<uint32_t>(kViewBottomLeft));
      EXPECT_EQ(f.bitmap.delay, 48u);
      EXPECT_EQ(f.bitmap.xResolution, 10);
      EXPECT_TRUE(kernelClean());
    }
  }
}

// The limits of 24 bits hold for 32: a negative width or a side beyond
// 65,535 is refused before the row buffer is asked for.
TEST_F(ArgbTest, ThirtyTwoBitSizeLimitsAsForTwentyFourBits) {
  struct Case {
    int32_t width, biHeight, result;
  };
  const Case cases[] = {{-1, 8, kErrBadFormat},   {65536, 2, kErrBadFormat},
                        {2, 131074, kErrBadFormat}, {INT_MAX, 2, kErrBadFormat},
                        {65535, 2, kResultOk},    {4, 1, kResultOk}};
  for (const Case& c : cases) {
    for (uint16_t bits : {24, 32}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, " << c.width << " x " << c.biHeight);
      TestImage image = makeImage(1, 1, bits, 1);
      image.width = c.width;
      image.setBiHeight = true;
      image.biHeight = c.biHeight;
      LoadOptions o = bitmapOf(4, 1, bits);
      o.keepRows = false;
      krnTestReset();
      LoadedFrame f = loadBytes(buildAni(oneFrame(image)), o);
      EXPECT_EQ(f.result, c.result);
      if (c.result != kResultOk) {
        EXPECT_EQ(krnTestCalls(kKrnOpAllocate), 0u);
      }
      EXPECT_TRUE(kernelClean());
    }
  }
}

// ---- the image choice ----

struct Listed {
  uint16_t bits;  // 32 for a PNG image
  int32_t width;
  int32_t height;
  bool png;
  bool damaged;  // a header size of 12 (a PNG: an IHDR 300 pixels wide)
};

TEST_F(ArgbTest, ImageChoiceBySizeThenDepthThenLast) {
  struct Case {
    std::vector<Listed> images;
    uint32_t bits;
    int32_t width, height;
    int32_t loaded;  // index into images, or -1: kErrBadFormat
  };
  const Case cases[] = {
      {{{32, 32, 32, false, false}, {32, 48, 48, false, false}}, 32, 48, 48, 1},
      {{{32, 32, 32, false, false}, {32, 48, 48, false, false}}, 32, 32, 32, 0},
      // No image of that size: the first of the depth, as without the flag.
      {{{32, 32, 32, false, false}, {32, 48, 48, false, false}}, 32, 64, 64, 0},
      {{{24, 48, 48, false, false}, {32, 32, 32, false, false}, {32, 48, 48, false, false}}, 32, 48, 48, 2},
      {{{24, 48, 48, false, false}, {32, 32, 32, false, false}, {24, 32, 32, false, false}}, 24, 32, 32, 2},
      {{{24, 48, 48, false, false}, {32, 32, 32, false, false}, {24, 32, 32, false, false}}, 24, 16, 16, 0},
      // Width and height both count.
      {{{32, 32, 16, false, false}, {32, 16, 32, false, false}, {32, 32, 32, false, false}}, 32, 32, 32, 2},
      // No image of the depth: the last one read.
      {{{8, 32, 32, false, false}, {4, 32, 32, false, false}}, 32, 32, 32, 1},
      {{{8, 32, 32, false, false}, {32, 32, 32, false, false}}, 24, 32, 32, 1},
      // A PNG image is 32 bits of its own size.
      {{{32, 64, 64, true, false}, {32, 32, 32, false, false}, {32, 64, 64, false, false}}, 32, 64, 64, 0},
      {{{32, 64, 64, true, false}, {32, 32, 32, false, false}}, 32, 32, 32, 1},
      {{{32, 64, 64, true, false}, {32, 32, 32, false, false}}, 32, 16, 16, 0},
      {{{32, 32, 32, false, false}, {32, 256, 256, true, false}}, 32, 256, 256, 1},
      // A damaged header ends the walk; an image of the depth before it loads.
      {{{32, 32, 32, false, false}, {32, 48, 48, false, true}, {32, 48, 48, false, false}}, 32, 48, 48, 0},
      {{{24, 32, 32, false, false}, {32, 48, 48, false, true}, {32, 48, 48, false, false}}, 32, 48, 48, -1},
      {{{32, 32, 32, true, true}, {32, 32, 32, false, false}}, 32, 32, 32, -1},
      {{{32, 16, 16, false, false}, {32, 32, 32, true, true}}, 32, 32, 32, 0},
  };
  for (size_t n = 0; n < sizeof cases / sizeof cases[0]; n++) {
    const Case& c = cases[n];
    SCOPED_TRACE(testing::Message() << "case " << n);
    TestIcon icon;
    std::vector<PngCase> expected;
    for (size_t i = 0; i < c.images.size(); i++) {
      const Listed& l = c.images[i];
      uint32_t seed = static_cast<uint32_t>(i + 1);
      PngCase pc;
      if (l.png) {
        pc = pngCase(l.width, l.height, seed);
        if (l.damaged) pc.image.png[18] = 0x01;  // IHDR width above 256
      } else {
        pc.image = l.bits == 32 ? argbImage(l.width, l.height, seed)
                                : makeImage(l.width, l.height, l.bits, seed);
        if (l.damaged) pc.image.biSize = 12;
        pc.rows = pc.image.colour;
        pc.mask = pc.image.mask;
      }
      icon.images.push_back(pc.image);
      expected.push_back(pc);
    }
    TestAni cursor;
    cursor.frames.push_back(iconChunk(icon));
    LoadOptions o = bitmapOf(c.width, c.height, c.bits);
    // Rows as long as the chosen image's; the host's bitmap may differ.
    if (c.loaded >= 0) {
      const Listed& l = c.images[static_cast<size_t>(c.loaded)];
      o.rowBytes = colourStride(l.width, l.bits);
    }
    LoadedFrame f = loadBytes(buildAni(cursor), o);
    if (c.loaded < 0) {
      EXPECT_EQ(f.result, kErrBadFormat);
      EXPECT_EQ(f.rowCalls, 0);
    } else {
      ASSERT_EQ(f.result, kResultOk);
      const PngCase& want = expected[static_cast<size_t>(c.loaded)];
      const Listed& l = c.images[static_cast<size_t>(c.loaded)];
      EXPECT_EQ(f.rowCalls, l.height);
      EXPECT_EQ(f.colourRows(), want.rows);
      if (l.width == c.width && l.height == c.height) {
        EXPECT_EQ(f.mask.bits, want.mask);
      }
    }
    EXPECT_TRUE(kernelClean());
  }
}

// ---- PNG images ----

TEST_F(ArgbTest, PngImagesArriveAsStraightBgraBottomRowFirst) {
  const PngForm forms[] = {PngForm::kRgba8,    PngForm::kRgb8,     PngForm::kGrey8,
                           PngForm::kGreyAlpha8, PngForm::kPalette8, PngForm::kRgba16,
                           PngForm::kInterlaced};
  struct Size {
    int32_t width, height;
  };
  const Size sizes[] = {{1, 1}, {7, 5}, {33, 2}, {256, 256}};
  for (PngForm form : forms) {
    for (const Size& size : sizes) {
      SCOPED_TRACE(testing::Message() << "form " << static_cast<int>(form) << ", " << size.width
                                      << " x " << size.height);
      PngCase c = pngCase(size.width, size.height, 5, form);
      ASSERT_FALSE(c.image.png.empty());
      TestAni cursor = oneFrame(c.image);
      LoadOptions o = bitmapOf(size.width, size.height, 32);
      o.order = 0;
      o.xResolution = 77;
      LoadedFrame f = loadBytes(buildAni(cursor), o);
      ASSERT_EQ(f.result, kResultOk);
      EXPECT_EQ(f.colourRows(), c.rows);
      EXPECT_TRUE(f.rowArgumentsOk);
      ASSERT_EQ(f.maskCalls, 1);
      EXPECT_EQ(f.mask.rowsBefore, size.height - 1);
      EXPECT_EQ(f.mask.bits, c.mask);
      EXPECT_EQ(f.bitmap.order, 0u);
      EXPECT_EQ(f.bitmap.xResolution, 77);
      EXPECT_EQ(f.bitmap.viewPerspective, static_cast<uint32_t>(kViewBottomLeft));

      FltImageInfo start{};
      start.xResolution = 77;
      Probe p = probeBytes(buildAni(cursor), 1, start, kPageArgb);
      ASSERT_EQ(p.result, kResultOk);
      EXPECT_EQ(p.info.width, size.width);
      EXPECT_EQ(p.info.height, size.height);
      EXPECT_EQ(p.info.bitsPerPixel, 32u);
      EXPECT_EQ(p.info.xResolution, 77);
      EXPECT_TRUE(kernelClean());
    }
  }
}

TEST_F(ArgbTest, DamagedPngImagesAreBadFormatAndLeaveNothing) {
  PngCase good = pngCase(16, 16, 3);
  const Bytes& png = good.image.png;
  Bytes raw(16 * (16 * 4 + 1), 0);
  struct Case {
    const char* what;
    Bytes bytes;
    uint32_t bytesInRes;  // 0: the image's length
  };
  std::vector<Case> cases = {
      {"cut in the IHDR", Bytes(png.begin(), png.begin() + 30), 0},
      {"cut in the IDAT", Bytes(png.begin(), png.begin() + 60), 0},
      {"cut before IEND", Bytes(png.begin(), png.end() - 20), 0},
      {"stored size shorter than the image", png, 50},
      {"IHDR 0 wide", rawPng(0, 16, 6, raw), 0},
      {"IHDR 257 wide", rawPng(257, 16, 6, raw), 0},
      {"IHDR 257 high", rawPng(16, 257, 6, raw), 0},
      {"colour type 5", rawPng(16, 16, 5, raw), 0},
      {"IDAT of too few rows", rawPng(16, 16, 6, Bytes(raw.begin(), raw.begin() + 100)), 0},
      {"filter type 9", rawPng(16, 16, 6, Bytes(raw.size(), 9)), 0},
  };
  Bytes noZlib = png;
  // The IDAT data's first bytes: a zlib header with a wrong check.
  size_t idat = 8 + 25 + 8;
  noZlib[idat] = 0x78;
  noZlib[idat + 1] = 0x00;
  cases.push_back({"zlib header check", noZlib, 0});
  Bytes ihdrLength = png;
  ihdrLength[11] = 14;
  cases.push_back({"IHDR length 14", ihdrLength, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestImage image = pngImage(16, 16, c.bytes);
    TestIcon icon;
    icon.images = {image};
    Bytes resource = iconResource(icon);
    if (c.bytesInRes != 0) setLE32(&resource, 6 + 8, c.bytesInRes);
    TestAni cursor;
    cursor.frames.push_back(chunk("icon", resource));
    LoadedFrame f = loadBytes(buildAni(cursor), bitmapOf(16, 16, 32));
    EXPECT_EQ(f.result, kErrBadFormat);
    EXPECT_EQ(f.rowCalls, 0);
    EXPECT_EQ(f.maskCalls, 0);
    EXPECT_TRUE(kernelClean());
  }
}

// The decoder asks the kernel for every block, none larger than a 256 x 256
// image needs however far its stream inflates, and the image is read no
// further than the file holds.
TEST_F(ArgbTest, PngBlocksAreBoundedByTheFileAndTheImageSize) {
  const uint64_t kLargestDecodeBlock = 2 * (8 * 256 + 1) * 256 + 8;
  // 16 x 16 pixels, and a stream that inflates to 8 MiB.
  Bytes bomb = rawPng(16, 16, 6, Bytes(8u << 20, 0));
  PngCase big = pngCase(256, 256, 9, PngForm::kRgba16);
  struct Case {
    const char* what;
    Bytes png;
    uint32_t bytesInRes;
    int32_t result;
  };
  const Case cases[] = {
      {"stream beyond its picture", bomb, 0, kErrBadFormat},
      {"stored size beyond the file", big.image.png, 0x7FFFFFF0u, kResultOk},
      {"the largest image at 16 bits", big.image.png, 0, kResultOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t side = c.result == kResultOk ? 256 : 16;
    TestIcon icon;
    icon.images = {pngImage(side, side, c.png)};
    Bytes resource = iconResource(icon);
    if (c.bytesInRes != 0) setLE32(&resource, 6 + 8, c.bytesInRes);
    TestAni cursor;
    cursor.frames.push_back(chunk("icon", resource));
    Bytes file = buildAni(cursor);
    LoadOptions o = bitmapOf(side, side, 32);
    o.maskReceiver = false;
    krnTestReset();
    LoadedFrame f = loadBytes(file, o);
    EXPECT_EQ(f.result, c.result);
    EXPECT_LE(krnTestLargestBlock(), std::max<uint64_t>(kLargestDecodeBlock, file.size()));
    if (c.result == kResultOk) {
      EXPECT_EQ(f.colourRows(), big.rows);
    }
    EXPECT_TRUE(kernelClean());
  }
}

TEST_F(ArgbTest, EveryKernelFaultDuringAPngLoadLeavesNothingBehind) {
  PngCase c = pngCase(12, 5, 4, PngForm::kInterlaced);
  Bytes file = buildAni(oneFrame(c.image));
  LoadOptions o = bitmapOf(12, 5, 32);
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
        EXPECT_LE(f.rows.size(), 5u);
        if (f.result == kResultOk) {
          EXPECT_EQ(f.colourRows(), c.rows);
        }
        EXPECT_TRUE(kernelClean());
      }
    }
  }
}

TEST_F(ArgbTest, ProbeDescribesAPngFirstImageOnlyWithTheFlag) {
  PngCase png = pngCase(64, 48, 1);
  TestIcon icon;
  icon.images = {png.image, argbImage(32, 32, 2)};
  TestAni cursor;
  cursor.frames.push_back(iconChunk(icon));
  Bytes file = buildAni(cursor);
  FltImageInfo start{};
  start.width = -5;
  Probe plain = probeBytes(file, 1, start);
  EXPECT_EQ(plain.result, kResultEmpty);
  EXPECT_EQ(plain.info.width, -5);
  Probe flagged = probeBytes(file, 1, start, kPageArgb);
  ASSERT_EQ(flagged.result, kResultOk);
  EXPECT_EQ(flagged.info.width, 64);
  EXPECT_EQ(flagged.info.height, 48);
  EXPECT_EQ(flagged.info.bitsPerPixel, 32u);
  EXPECT_EQ(flagged.info.formatCode, static_cast<uint32_t>(kFormatAni));
  // An IHDR beyond what a directory describes is no size to report.
  icon.images[0].png[18] = 0x01;
  cursor.frames = {iconChunk(icon)};
  EXPECT_EQ(probeBytes(buildAni(cursor), 1, start, kPageArgb).result, kErrBadFormat);
}

// ---- saving ----

// A 32-bit frame whose alpha is 0 on some pixels of every row.
TestFrame argbFrame(int32_t width, int32_t height, uint32_t seed, bool provider) {
  TestFrame frame = makeFrame(width, height, 32, seed, provider);
  for (Bytes& row : frame.rows) {
    for (size_t x = 0; 4 * x + 3 < row.size(); x++) row[4 * x + 3] = x % 3 == 0 ? 0 : static_cast<uint8_t>(x * 40 + seed);
  }
  return frame;
}

TestAni createdFile(const TestFrame& frame, bool withProvider) {
  TestAni cursor;
  cursor.bitCount = 32;
  cursor.hasRate = true;
  cursor.rate = {6};
  cursor.frames.push_back(expectedChunk(frame, 32, withProvider));
  return cursor;
}

SaveOptions argbSave(uint32_t pageFlags = 0, int32_t pageNumber = 1, uint32_t flags = 0) {
  SaveOptions options;
  options.pageFlags = pageFlags | kPageArgb;
  options.pageNumber = pageNumber;
  options.flags = flags;
  return options;
}

TEST_F(ArgbTest, SavesThirtyTwoBitFramesWithTheMaskFromAlphaOrTheProvider) {
  struct Case {
    int32_t width, height;
    bool provider;
    uint32_t view;
  };
  const Case cases[] = {{8, 8, false, kViewBottomLeft}, {33, 3, false, kViewBottomLeft},
                        {33, 3, false, 0},              {255, 2, false, kViewBottomLeft},
                        {9, 4, true, kViewBottomLeft},  {1, 1, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << (c.provider ? " provider" : "")
                                    << " view " << c.view);
    std::string path = tempPath("argb.ani");
    TestFrame frame = argbFrame(c.width, c.height, 3, c.provider);
    frame.viewPerspective = c.view;
    SaveOptions options = argbSave();
    options.flags = 0x30000;
    SaveOutcome out = saveFrame(path, frame, 32, options);
    ASSERT_EQ(out.result, kResultOk);
    EXPECT_TRUE(out.problems.empty());
    EXPECT_EQ(out.requestFlags, 0x30000u | kSaveWide);
    EXPECT_EQ(out.prepareFlags, 0x30000u | kSaveWide);
    EXPECT_EQ(out.providerCalls, c.provider ? 1 : 0);
    Bytes file = readFile(path);
    EXPECT_EQ(file, buildAni(createdFile(frame, c.provider)));
    // 70 bytes of head, no palette, 4 bytes a pixel and the mask.
    EXPECT_EQ(file.size(), 80u + 70u + (4u * c.width + maskStride(c.width)) * c.height);

    LoadedFrame back = loadFrameWith(path, bitmapOf(c.width, c.height, 32));
    ASSERT_EQ(back.result, kResultOk);
    EXPECT_EQ(back.colourRows(), storedColour(frame));
    EXPECT_EQ(back.mask.bits, storedMask(frame, c.provider));
    EXPECT_TRUE(kernelClean());
  }
}

TEST_F(ArgbTest, ThirtyTwoBitSaveRefusals) {
  std::string path = tempPath("refused.ani");
  // The size limits stay.
  TestFrame wide = argbFrame(256, 2, 1, false);
  SaveOutcome out = saveFrame(path, wide, 32, argbSave());
  EXPECT_EQ(out.result, kErrTooLarge);
  EXPECT_TRUE(out.calls.empty());
  EXPECT_EQ(out.requestFlags, 0u);
  // Rows that do not hold 4 bytes a pixel cannot give the alpha.
  for (uint32_t bytesPerLine : {4u, 12u, 20u, 24u}) {
    SCOPED_TRACE(bytesPerLine);
    TestFrame frame = argbFrame(4, 2, 1, false);
    frame.bytesPerLine = bytesPerLine;
    frame.rows.assign(2, Bytes(bytesPerLine, 0x40));
    out = saveFrame(path, frame, 32, argbSave());
    EXPECT_EQ(out.result, kErrTooLarge);
    EXPECT_EQ(out.releaseCalls, 1);
    EXPECT_FALSE(fileExists(path));
  }
  // Depths 16 and beyond 32 stay refused.
  for (int32_t depth : {16, 31, 33, 64}) {
    out = saveFrame(path, argbFrame(4, 2, 1, false), depth, argbSave());
    EXPECT_EQ(out.result, kErrBitDepth);
  }
  EXPECT_TRUE(kernelClean());
}

TEST_F(ArgbTest, EditsPlaceThirtyTwoBitFramesAndKeepEveryOtherByte) {
  std::string path = tempPath("edits.ani");
  TestFrame a = makeFrame(8, 8, 8, 1), b = argbFrame(16, 4, 2, false), c = makeFrame(3, 7, 24, 3);
  TestFrame d = argbFrame(9, 9, 4, true);
  ASSERT_EQ(saveCreate(path, a, 8).result, kResultOk);
  ASSERT_EQ(saveFrame(path, b, 32, argbSave(0, 1, kSaveAppend)).result, kResultOk);
  ASSERT_EQ(saveFrame(path, c, 24, argbSave(kPageInsert, 1)).result, kResultOk);
  ASSERT_EQ(saveFrame(path, d, 32, argbSave(kPageReplace, 2)).result, kResultOk);
  ASSERT_EQ(saveFrame(path, b, 32, argbSave(kPageInsert, 3)).result, kResultOk);
  TestAni want;
  want.bitCount = 8;
  want.hasRate = true;
  want.rate = {6, 6, 6, 6};
  want.frames = {expectedChunk(c, 24), expectedChunk(d, 32), expectedChunk(b, 32, false),
                 expectedChunk(b, 32, false)};
  Bytes file = readFile(path);
  EXPECT_EQ(file, buildAni(want));
  EXPECT_EQ(checkStructure(file), "");
  EXPECT_TRUE(kernelClean());
}

// ---- the kernel ----

TEST_F(ArgbTest, KernelBitmapsOfThirtyTwoBits) {
  FltBitmap bm;
  ASSERT_EQ(krnInitBitmap(&bm, sizeof bm, 5, 3, 32), 1);
  EXPECT_EQ(bm.bytesPerLine, 20u);
  EXPECT_EQ(bm.colors, 0);
  EXPECT_EQ(bm.flags & kBitmapOwnsStorage, 0u);
  ASSERT_EQ(krnAllocBitmap(&bm, 1), 1);
  EXPECT_EQ(krnLiveBlocks(), 1);
  Bytes row = patternBytes(20, 7, 13);
  for (int32_t y = 0; y < 3; y++) {
    row[0] = static_cast<uint8_t>(y);
    EXPECT_EQ(krnPutBitmapRow(&bm, row.data(), y, 20), 1);
  }
  krnAccessBitmap(&bm);
  for (int32_t y = 0; y < 3; y++) {
    Bytes out(20, 0);
    EXPECT_EQ(krnGetBitmapRow(&bm, out.data(), y, 20), 1);
    row[0] = static_cast<uint8_t>(y);
    EXPECT_EQ(out, row);
  }
  krnReleaseBitmap(&bm);
  EXPECT_EQ(krnPutBitmapRow(&bm, row.data(), 3, 20), 0);
  krnFreeBitmap(&bm);
  EXPECT_EQ(bm.flags & kBitmapOwnsStorage, 0u);
  EXPECT_EQ(krnLiveBlocks(), 0);
  // 4 bytes a pixel in 32 bits: a width whose rows do not fit is refused.
  ASSERT_EQ(krnInitBitmap(&bm, sizeof bm, 0x40000000, 1, 32), 1);
  EXPECT_EQ(bm.bytesPerLine, 0u);
  EXPECT_EQ(krnAllocBitmap(&bm, 1), 0);
}

// Layouts of real files that only the flag reads: an "INFO" list between
// the tables and the frame list, and the pad byte RIFF puts behind a chunk
// of odd size.
TEST_F(ArgbTest, WithTheFlagInfoListsAndPadBytesArePassed) {
  TestAni cursor;
  cursor.hasRate = true;
  cursor.rate = {5, 6, 7};
  cursor.raw = listChunk("INFO", chunk("INAM", {'a', 'b', 'c', 0}));
  std::vector<TestImage> images;
  for (int i = 0; i < 3; i++) {
    images.push_back(argbImage(4 + i, 3, static_cast<uint32_t>(i + 1)));
    TestIcon icon;
    icon.images = {images.back()};
    Bytes resource = iconResource(icon);
    // Odd-sized frames, each padded to an even length.
    resource.push_back(0xEE);
    Bytes frame = chunk("icon", resource);
    if (i < 2) frame.push_back(0);
    cursor.frames.push_back(frame);
  }
  Bytes file = buildAni(cursor);
  for (int32_t page = 1; page <= 3; page++) {
    SCOPED_TRACE(page);
    const TestImage& image = images[static_cast<size_t>(page - 1)];
    LoadOptions o = bitmapOf(image.width, 3, 32);
    o.pageNumber = page;
    LoadedFrame f = loadBytes(file, o);
    ASSERT_EQ(f.result, kResultOk);
    EXPECT_EQ(f.colourRows(), image.colour);
    EXPECT_EQ(f.bitmap.delay, 16u * (4 + page));
    Probe p = probeBytes(file, page, {}, kPageArgb);
    ASSERT_EQ(p.result, kResultOk);
    EXPECT_EQ(p.info.width, image.width);
    // Without the flag the walk stops at the "INFO" list.
    o.pageFlags = 0;
    EXPECT_EQ(loadBytes(file, o).result, kErrRead);
    EXPECT_EQ(probeBytes(file, page).result, kErrBadFormat);
  }
  // Without the list, the unflagged locator finds no frame behind a pad
  // byte and falls back to frame 1.
  cursor.raw.clear();
  file = buildAni(cursor);
  Probe p = probeBytes(file, 3);
  ASSERT_EQ(p.result, kResultOk);
  EXPECT_EQ(p.info.width, 4);
  EXPECT_EQ(probeBytes(file, 3, {}, kPageArgb).info.width, 6);
  // Frames stored without the pad byte are found all the same.
  cursor.frames[0].pop_back();
  cursor.frames[1].pop_back();
  file = buildAni(cursor);
  EXPECT_EQ(probeBytes(file, 3, {}, kPageArgb).info.width, 6);
  EXPECT_EQ(probeBytes(file, 3).info.width, 6);
  EXPECT_TRUE(kernelClean());
}

// ---- real files ----

// Frames of the shared real files that do not load even with the flag, and
// why: their bytes are damaged.
struct Damaged {
  const char* file;
  int32_t frame;
};
const Damaged kDamaged[] = {
    // The leading "LIST" "INFO" chunk's size is 2 more than it holds, so the
    // chunk said to follow it is no "anih".
    {"kimageformats-autotest-test.ani", 1},
    {"kimageformats-autotest-test.ani", 2},
    {"kimageformats-autotest-test.ani", 3},
};

bool damaged(const std::string& file, int32_t frame) {
  for (const Damaged& d : kDamaged) {
    if (file == d.file && frame == d.frame) return true;
  }
  return false;
}

TEST_F(ArgbTest, EveryFrameOfTheRealFilesLoadsWithTheFlag) {
  SKIP_WITHOUT_CORPUS();
  int loaded = 0;
  for (const std::string& name : corpusFiles()) {
    std::string path = corpusPath(name);
    Probe first = probeFile(path, 1, {}, kPageArgb);
    int32_t total = first.info.totalPages < 1 ? 1 : first.info.totalPages;
    for (int32_t page = 1; page <= total; page++) {
      SCOPED_TRACE(testing::Message() << name << " frame " << page);
      Probe p = probeFile(path, page, {}, kPageArgb);
      LoadOptions o = bitmapOf(p.info.width, p.info.height, p.info.bitsPerPixel);
      o.pageNumber = page;
      o.rowBytes = 1;
      LoadedFrame f = loadFrameWith(path, o);
      if (damaged(name, page)) {
        EXPECT_NE(f.result, kResultOk);
      } else {
        EXPECT_EQ(p.result, kResultOk);
        EXPECT_EQ(f.result, kResultOk);
        EXPECT_EQ(f.rowCalls, p.info.height);
        EXPECT_EQ(f.maskCalls, 1);
        loaded += f.result == kResultOk;
      }
      ASSERT_TRUE(kernelClean());
    }
  }
  EXPECT_GT(loaded, 300);
}

// Files whose frames gdk-pixbuf decodes otherwise than they are stored.
// The link cursor's directories list a PNG image after two 32-bit ones:
// gdk-pixbuf gives a 48 x 48 picture whose rows are none of the 48 x 48
// image's (in frame 1 already, before any pad byte).
const char* const kPixbufMisreads[] = {"bluearchive-millennium-link.ani"};

// gdk-pixbuf gives each frame's largest 32-bit image as RGBA; the filter,
// asked for that size at 32 bits, gives the same pixels as B, G, R, A.
TEST_F(ArgbTest, ThirtyTwoBitFramesOfTheRealFilesMatchGdkPixbuf) {
  SKIP_WITHOUT_CORPUS();
  int compared = 0;
  for (const std::string& name : corpusFiles()) {
    std::string path = corpusPath(name);
    if (std::find(std::begin(kPixbufMisreads), std::end(kPixbufMisreads), name) !=
        std::end(kPixbufMisreads)) {
      continue;
    }
    std::vector<PixbufFrame> frames;
    std::string detail;
    if (!pixbufFrames(path, &frames, &detail)) {
      if (detail == "built without gdk-pixbuf") GTEST_SKIP() << detail;
      continue;
    }
    for (size_t i = 0; i < frames.size(); i++) {
      SCOPED_TRACE(testing::Message() << name << " frame " << i + 1);
      int32_t page = static_cast<int32_t>(i + 1);
      Probe p = probeFile(path, page, {}, kPageArgb);
      if (p.result != kResultOk || p.info.bitsPerPixel != 32) continue;
      const PixbufFrame& peer = frames[i];
      LoadedFrame f = loadFrameWith(path, [&] {
        LoadOptions o = bitmapOf(peer.width, peer.height, 32);
        o.pageNumber = page;
        return o;
      }());
      ASSERT_EQ(f.result, kResultOk);
      ASSERT_EQ(f.rows.size(), static_cast<size_t>(peer.height));
      Bytes rgba;
      for (auto row = f.rows.rbegin(); row != f.rows.rend(); ++row) {
        for (size_t x = 0; x + 3 < row->size(); x += 4) {
          rgba.insert(rgba.end(), {(*row)[x + 2], (*row)[x + 1], (*row)[x], (*row)[x + 3]});
        }
      }
      EXPECT_EQ(rgba, peer.rgba);
      compared += rgba == peer.rgba;
    }
  }
  EXPECT_GT(compared, 50);
}

// A 32-bit cursor the filter saves plays in gdk-pixbuf with its alpha.
TEST_F(ArgbTest, SavedThirtyTwoBitCursorPlaysInGdkPixbuf) {
  std::string path = tempPath("played.ani");
  TestFrame frames[] = {argbFrame(32, 32, 1, false), argbFrame(32, 32, 2, false)};
  ASSERT_EQ(saveFrame(path, frames[0], 32, argbSave()).result, kResultOk);
  ASSERT_EQ(saveFrame(path, frames[1], 32, argbSave(0, 1, kSaveAppend)).result, kResultOk);
  std::vector<PixbufFrame> played;
  std::string detail;
  if (!pixbufFrames(path, &played, &detail) && detail == "built without gdk-pixbuf") {
    GTEST_SKIP() << detail;
  }
  ASSERT_EQ(played.size(), 2u) << detail;
  for (size_t i = 0; i < 2; i++) {
    SCOPED_TRACE(i);
    const TestFrame& frame = frames[i];
    Bytes rgba;
    for (int32_t y = frame.height - 1; y >= 0; y--) {
      const Bytes& row = frame.rows[static_cast<size_t>(y)];
      for (size_t x = 0; x < 32; x++) {
        rgba.insert(rgba.end(), {row[4 * x + 2], row[4 * x + 1], row[4 * x], row[4 * x + 3]});
      }
    }
    EXPECT_EQ(played[i].width, 32);
    EXPECT_EQ(played[i].rgba, rgba);
  }
}

}  // namespace
