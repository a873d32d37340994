// Static cursors and icons (a file that is a directory and its images, no
// RIFF form): read with kPageArgb as a one-frame cursor of that directory,
// written with kPageStatic. Every case is held against the same directory
// as the one frame of an animated cursor, which the frame path reads and
// edits: the two must agree exactly.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <tuple>

#include "AniCheck.h"
#include "ChildRun.h"
#include "FieldEditor.h"
#include "Files.h"
#include "HostFrames.h"
#include "PixbufPeer.h"
#include "PngBytes.h"
#include "RecordingHost.h"
#include "TestHost.h"

namespace {

class StaticCursorTest : public KernelTest {};

// The one-frame animated cursor whose frame holds the static file's bytes:
// no "rate", a rate of 0, no frame size, as a static file is described.
Bytes wrapped(const Bytes& staticFile) {
  TestAni cursor;
  cursor.displayRate = 0;
  cursor.frames = {chunk("icon", staticFile)};
  return buildAni(cursor);
}

// The static file's bytes: the data of a frame chunk.
Bytes chunkData(const Bytes& frameChunk) { return Bytes(frameChunk.begin() + 8, frameChunk.end()); }

LoadOptions bySize(int32_t width, int32_t height, uint32_t bits, uint32_t pageFlags = kPageArgb) {
  LoadOptions o;
  o.pageFlags = pageFlags;
  o.bitsPerPixel = bits;
  o.width = width;
  o.height = height;
  o.rowBytes = colourStride(width, static_cast<int>(bits));
  return o;
}

SaveOptions pageOptions(uint32_t pageFlags, int32_t page = 1, uint32_t flags = 0) {
  SaveOptions o;
  o.pageFlags = pageFlags;
  o.pageNumber = page;
  o.flags = flags;
  o.provider = false;
  return o;
}

constexpr uint32_t kStatic = kPageArgb | kPageStatic;

// Probe and load of the static file and of its wrapped form agree field for
// field, row for row.
void expectLikeWrapped(const Bytes& staticFile, const LoadOptions& load) {
  Bytes ani = wrapped(staticFile);
  Probe a = probeBytes(staticFile, load.pageNumber, {}, load.pageFlags);
  EXPECT_TRUE(kernelClean());
  Probe b = probeBytes(ani, load.pageNumber, {}, load.pageFlags);
  EXPECT_EQ(a.result, b.result);
  EXPECT_EQ(0, std::memcmp(&a.info, &b.info, sizeof a.info));
  EXPECT_EQ(a.page.pageNumber, b.page.pageNumber);
  LoadedFrame f = loadBytes(staticFile, load);
  EXPECT_TRUE(kernelClean());
  LoadedFrame g = loadBytes(ani, load);
  EXPECT_EQ(f.result, g.result);
  EXPECT_EQ(f.colourRows(), g.colourRows());
  EXPECT_EQ(f.mask.bits, g.mask.bits);
  EXPECT_EQ(f.maskCalls, g.maskCalls);
  EXPECT_EQ(f.bitmap.delay, g.bitmap.delay);
  EXPECT_EQ(f.bitmap.order, g.bitmap.order);
  EXPECT_EQ(f.bitmap.xResolution, g.bitmap.xResolution);
  EXPECT_EQ(0, std::memcmp(f.bitmap.palette, g.bitmap.palette, sizeof f.bitmap.palette));
  EXPECT_TRUE(kernelClean());
}

TEST_F(StaticCursorTest, AStaticFileIsProbedAndLoadedAsTheOneFrameOfItsDirectory) {
  Bytes rgba = patternBytes(256 * 256 * 4, 3, 7);
  TestImage png = pngImage(256, 256, encodePng(256, 256, rgba, PngForm::kRgba8));
  TestImage i1 = makeImage(32, 32, 1, 1), i4 = makeImage(16, 16, 4, 2), i8 = makeImage(24, 24, 8, 3);
  TestImage i24 = makeImage(48, 48, 24, 4), i32 = makeImage(32, 32, 32, 5);
  i8.xPels = 3780;
  struct Case {
    const char* what;
    uint16_t type;
    std::vector<TestImage> images;
  };
  const Case cases[] = {
      {"one 1-bit cursor image", 2, {i1}},
      {"an icon of three sizes and depths", 1, {i4, i8, i24}},
      {"a cursor of 32 bits beside a PNG of 256", 2, {i32, png}},
      {"a lone PNG", 1, {png}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestIcon icon;
    icon.type = c.type;
    icon.images = c.images;
    Bytes file = iconResource(icon);
    Probe p = probeBytes(file, 1, {}, kPageArgb);
    ASSERT_EQ(p.result, kResultOk);
    EXPECT_EQ(p.info.totalPages, 1);
    EXPECT_EQ(p.info.pageNumber, 1);
    EXPECT_EQ(p.info.width, c.images[0].width);
    EXPECT_EQ(p.info.height, c.images[0].height);
    EXPECT_EQ(p.info.bitsPerPixel, c.images[0].bitCount);
    EXPECT_EQ(p.info.formatCode, static_cast<uint32_t>(kFormatAni));
    for (const TestImage& image : c.images) {
      SCOPED_TRACE(testing::Message() << image.width << " x " << image.height << " x " << image.bitCount);
      LoadOptions o = bySize(image.width, image.height, image.bitCount);
      LoadedFrame f = loadBytes(file, o);
      ASSERT_EQ(f.result, kResultOk);
      if (image.png.empty()) {
        EXPECT_EQ(f.colourRows(), image.colour);
        EXPECT_EQ(f.mask.bits, image.mask);
      } else {
        EXPECT_EQ(f.colourRows().size(), rgba.size());
      }
      EXPECT_TRUE(kernelClean());
      expectLikeWrapped(file, o);
      // A page number past the one frame loads that frame, as for a cursor.
      o.pageNumber = 3;
      expectLikeWrapped(file, o);
    }
  }
}

// Whatever a damaged directory holds, it is read as the frame path reads
// the same directory in a frame, or refused as before when it is not a
// directory at all; nothing is read outside the file (the sanitizers see
// to that) and nothing is left behind.
TEST_F(StaticCursorTest, ADamagedDirectoryFaresAsInAFrameAndNoDirectoryAsBefore) {
  TestIcon two;
  two.images = {makeImage(16, 16, 8, 1), makeImage(32, 32, 8, 2)};
  auto with = [](TestIcon icon, auto change) {
    change(&icon);
    return iconResource(icon);
  };
  Bytes truncated = iconResource(two);
  truncated.resize(truncated.size() - 300);
  Bytes headOnly = iconResource(two);
  headOnly.resize(6 + 16 + 20);
  const Bytes directoryOnly = {0, 0, 2, 0, 1, 0};
  const Bytes damaged[] = {
      with(two, [](TestIcon* i) { i->setCount = true; i->count = 0xFFFF; }),
      with(two, [](TestIcon* i) { i->setCount = true; i->count = 40; }),
      with(two, [](TestIcon* i) { i->imageOffsets = {0xFFFFFF00u, 0x7FFFFFF0u}; }),
      with(two, [](TestIcon* i) { i->imageOffsets = {6, 0x80000000u}; }),
      with(two, [](TestIcon* i) { i->images[1].setBiHeight = true; i->images[1].biHeight = -0x7FFFFFFF; }),
      with(two, [](TestIcon* i) { i->images[0].biSize = 12; }),
      truncated,
      headOnly,
      directoryOnly,
  };
  for (size_t i = 0; i < sizeof damaged / sizeof damaged[0]; i++) {
    SCOPED_TRACE(testing::Message() << "damaged " << i);
    for (int32_t side : {16, 32}) expectLikeWrapped(damaged[i], bySize(side, side, 8));
  }

  // Not a directory: refused with kPageArgb as without it, as today.
  const Bytes refusedAlways[] = {
      with(two, [](TestIcon* i) { i->setCount = true; i->count = 0; }),
      with(two, [](TestIcon* i) { i->reserved = 1; }),
      with(two, [](TestIcon* i) { i->type = 3; }),
      with(two, [](TestIcon* i) { i->type = 0; }),
      Bytes{0, 0, 2, 0, 1},
  };
  for (size_t i = 0; i < sizeof refusedAlways / sizeof refusedAlways[0]; i++) {
    SCOPED_TRACE(testing::Message() << "not a directory " << i);
    for (uint32_t flags : {0u, static_cast<uint32_t>(kPageArgb)}) {
      Probe p = probeBytes(refusedAlways[i], 1, {}, flags);
      EXPECT_LT(p.result, 0);
      EXPECT_NE(p.result, kResultOk);
      EXPECT_EQ(p.info.totalPages, 0);
      LoadedFrame f = loadBytes(refusedAlways[i], bySize(16, 16, 8, flags));
      EXPECT_NE(f.result, kResultOk);
      EXPECT_EQ(f.rowCalls, 0);
      EXPECT_TRUE(kernelClean());
    }
  }
}

// Without kPageArgb a static file is refused exactly as any file that is
// not RIFF: its first bytes replaced by others that no reader takes give
// the same results.
TEST_F(StaticCursorTest, WithoutArgbAStaticFileIsRefusedAsBefore) {
  TestIcon icon;
  icon.images = {makeImage(32, 32, 4, 1)};
  Bytes file = iconResource(icon);
  Bytes notRiff = file;
  notRiff[0] = 'X';
  Probe p = probeBytes(file, 1, {}, 0);
  Probe q = probeBytes(notRiff, 1, {}, 0);
  EXPECT_EQ(p.result, kErrBadFormat);
  EXPECT_EQ(p.result, q.result);
  EXPECT_EQ(0, std::memcmp(&p.info, &q.info, sizeof p.info));
  LoadedFrame f = loadBytes(file, bySize(32, 32, 4, 0));
  LoadedFrame g = loadBytes(notRiff, bySize(32, 32, 4, 0));
  EXPECT_EQ(f.result, kErrBadFormat);
  EXPECT_EQ(f.result, g.result);
  EXPECT_EQ(f.rowCalls, 0);
  // kPageStatic alone changes nothing either.
  p = probeBytes(file, 1, {}, kPageStatic);
  EXPECT_EQ(p.result, kErrBadFormat);
  EXPECT_TRUE(kernelClean());
}

// icotool's listing of the file's first image, as it prints it.
std::string icotoolLine(const std::string& path) {
  ChildRun run = runChild({ICOTOOL_PATH, "--list", path}, Leaks::kIgnore, tempPath("icotool"));
  if (!run.exited || run.status != 0) return "icotool failed: " + run.err;
  return run.out.substr(0, run.out.find('\n'));
}

// A new static file is the frame chunk a new animated cursor holds, without
// its header: readers of static cursors take it at its size.
TEST_F(StaticCursorTest, ASaveCreatesTheDirectoryAndImageThatReadersOfStaticCursorsTake) {
  std::filesystem::create_directories(tempPath("icotool"));
  struct Case {
    int32_t side;
    uint32_t bits;
    const char* listed;  // icotool's listing, but for the sides
  };
  const Case cases[] = {
      {32, 32, " --bit-depth=32 --palette-size=0 --hotspot-x=0 --hotspot-y=0"},
      {48, 24, " --bit-depth=24 --palette-size=0 --hotspot-x=0 --hotspot-y=0"},
      {16, 8, " --bit-depth=8 --palette-size=256 --hotspot-x=0 --hotspot-y=0"},
      {256, 32, " --bit-depth=32 --palette-size=0 --hotspot-x=0 --hotspot-y=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.side << " x " << c.bits);
    TestFrame frame = makeFrame(c.side, c.side, c.bits, 7, false);
    if (c.bits == 32) {
      for (Bytes& row : frame.rows) {
        for (size_t x = 0; 4 * x + 3 < row.size(); x++) row[4 * x + 3] = x % 5 == 0 ? 0 : 0xFF;
      }
    }
    std::string cur = tempPath("new.cur"), ani = tempPath("new.ani");
    // Over an animated cursor: the file is made anew.
    writeFile(cur, wrapped(iconResource(TestIcon{})));
    std::remove(ani.c_str());
    SaveOutcome s = saveFrame(cur, frame, static_cast<int32_t>(c.bits), pageOptions(kStatic));
    ASSERT_EQ(s.result, kResultOk);
    EXPECT_TRUE(s.problems.empty());
    EXPECT_TRUE(kernelClean());
    ASSERT_EQ(saveFrame(ani, frame, static_cast<int32_t>(c.bits), pageOptions(kPageArgb)).result, kResultOk);
    Bytes file = readFile(cur);
    EXPECT_TRUE(file == chunkData(parseAni(readFile(ani)).frames[0]));
    EXPECT_EQ(getLE16(file, 2), 2u);

    std::string sides = "--cursor --index=1 --width=" + std::to_string(c.side) + " --height=" + std::to_string(c.side);
    EXPECT_EQ(icotoolLine(cur), sides + c.listed);
    // gdk-pixbuf's ICO loader takes no PNG-compressed image ("Compressed
    // icons are not supported"); icotool's listing stands for that one.
    if (c.side < 256) {
      std::vector<PixbufFrame> seen;
      std::string why;
      ASSERT_TRUE(pixbufIconFrames(cur, &seen, &why)) << why;
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].width, c.side);
      EXPECT_EQ(seen[0].height, c.side);
    }

    LoadedFrame f = loadFrameWith(cur, bySize(c.side, c.side, c.bits));
    ASSERT_EQ(f.result, kResultOk);
    if (c.side < 256) {
      EXPECT_EQ(f.colourRows(), storedColour(frame));
    }
    EXPECT_TRUE(kernelClean());
  }
}

// What makes no sense for a file of one frame is refused with the file as
// it was; without kPageArgb, kPageStatic changes nothing.
TEST_F(StaticCursorTest, ASecondFrameOrAnotherPageIsRefusedAndTheFlagAloneChangesNothing) {
  TestIcon icon;
  icon.images = {makeImage(16, 16, 4, 1)};
  Bytes before = iconResource(icon);
  TestFrame frame = makeFrame(16, 16, 8, 2, false);
  struct Case {
    const char* what;
    SaveOptions options;
    int32_t result;
  };
  const Case cases[] = {
      {"insert", pageOptions(kStatic | kPageInsert), kErrOnlyPage},
      {"append", pageOptions(kStatic, 1, kSaveAppend), kErrOnlyPage},
      {"page 2", pageOptions(kStatic | kPageAddImage, 2), kErrPageRange},
      {"page 0", pageOptions(kStatic, 0), kErrPageRange},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = tempPath("refused.cur");
    writeFile(path, before);
    SaveOutcome s = saveFrame(path, frame, 8, c.options);
    EXPECT_EQ(s.result, c.result);
    EXPECT_EQ(s.prepareCalls, 0);
    EXPECT_TRUE(readFile(path) == before);
    EXPECT_TRUE(kernelClean());
  }
  // A directory whose images cannot all be kept is refused as a frame's.
  TestIcon two;
  two.images = {makeImage(8, 8, 4, 3), makeImage(24, 24, 4, 4)};
  Bytes outside = iconResource(two);
  outside[6 + 16 + 8] = 0xFF;  // the second image's size reaches past the file
  std::string damaged = tempPath("damaged.cur");
  writeFile(damaged, outside);
  EXPECT_EQ(saveFrame(damaged, frame, 8, pageOptions(kStatic | kPageAddImage)).result, kErrBadFormat);
  EXPECT_TRUE(readFile(damaged) == outside);
  // An image added to an animated cursor as if it were static is refused.
  std::string ani = tempPath("animated.ani");
  Bytes animated = wrapped(before);
  writeFile(ani, animated);
  EXPECT_EQ(saveFrame(ani, frame, 8, pageOptions(kStatic | kPageAddImage)).result, kErrBadFormat);
  EXPECT_TRUE(readFile(ani) == animated);

  std::string plain = tempPath("plain.ani"), flagged = tempPath("flagged.ani");
  std::remove(plain.c_str());
  std::remove(flagged.c_str());
  ASSERT_EQ(saveFrame(plain, frame, 8, pageOptions(0)).result, kResultOk);
  ASSERT_EQ(saveFrame(flagged, frame, 8, pageOptions(kPageStatic)).result, kResultOk);
  EXPECT_TRUE(readFile(plain) == readFile(flagged));
  EXPECT_TRUE(kernelClean());
}

// An image added to a static file joins its directory exactly as it joins
// the same directory in a frame: the other images keep their bytes and
// their entries, hotspots included, and the directory its type.
TEST_F(StaticCursorTest, AnAddedImageJoinsTheDirectoryAsInAFrame) {
  TestIcon icon;
  icon.type = 1;
  icon.images = {makeImage(16, 16, 8, 1), makeImage(32, 32, 32, 2), makeImage(48, 48, 4, 3)};
  Bytes base = iconResource(icon);
  for (size_t n = 0; n < 3; n++) base[6 + 16 * n + 4] = static_cast<uint8_t>(n + 5);
  struct Case {
    const char* what;
    TestFrame frame;
    uint32_t bits;
  };
  const Case cases[] = {
      {"between", makeFrame(24, 24, 24, 4, false), 24},
      {"same size and depth: replaced", makeFrame(32, 32, 32, 5, false), 32},
      {"last, PNG", makeFrame(256, 256, 32, 6, false), 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string cur = tempPath("add.cur"), ani = tempPath("add.ani");
    const Bytes& file = base;
    writeFile(cur, file);
    writeFile(ani, wrapped(file));
    SaveOptions add = pageOptions(kStatic | kPageAddImage);
    ASSERT_EQ(saveFrame(cur, c.frame, static_cast<int32_t>(c.bits), add).result, kResultOk);
    EXPECT_TRUE(kernelClean());
    ASSERT_EQ(saveFrame(ani, c.frame, static_cast<int32_t>(c.bits), pageOptions(kPageArgb | kPageAddImage)).result,
              kResultOk);
    Bytes after = readFile(cur);
    EXPECT_TRUE(after == chunkData(parseAni(readFile(ani)).frames[0]));
    EXPECT_EQ(getLE16(after, 2), 1u);
    // Every old image that was not replaced is there byte for byte, with
    // its entry but for the offset.
    for (size_t n = 0; n < 3; n++) {
      uint32_t size = getLE32(file, 6 + 16 * n + 8), at = getLE32(file, 6 + 16 * n + 12);
      Bytes image(file.begin() + at, file.begin() + at + size);
      Bytes entry(file.begin() + static_cast<long>(6 + 16 * n), file.begin() + static_cast<long>(6 + 16 * n + 12));
      bool replaced = c.frame.width == 32 && n == 1;
      bool found = false;
      for (size_t k = 0; k < getLE16(after, 4); k++) {
        size_t e = 6 + 16 * k;
        uint32_t s = getLE32(after, e + 8), a = getLE32(after, e + 12);
        if (Bytes(after.begin() + static_cast<long>(e), after.begin() + static_cast<long>(e + 12)) == entry &&
            a + s <= after.size() && Bytes(after.begin() + a, after.begin() + a + s) == image) {
          found = true;
        }
      }
      EXPECT_EQ(found, !replaced) << "image " << n;
    }
    LoadedFrame f = loadFrameWith(cur, bySize(c.frame.width, c.frame.height, c.bits));
    ASSERT_EQ(f.result, kResultOk);
    if (c.frame.width < 256) {
      EXPECT_EQ(f.colourRows(), storedColour(c.frame));
    }
    EXPECT_TRUE(kernelClean());
  }
}

// The field editor's static form sets a static cursor's hotspot in every
// entry, as kFieldEdit sets it in the same directory in a frame, and
// refuses what a static file does not have.
TEST_F(StaticCursorTest, TheFieldEditorSetsAStaticCursorsHotspotAsAFramesAndNothingElse) {
  std::filesystem::create_directories(tempPath("icotool"));
  std::string cur = tempPath("hot.cur"), ani = tempPath("hot.ani");
  std::remove(cur.c_str());
  TestFrame small = makeFrame(16, 16, 8, 1, false), big = makeFrame(32, 32, 24, 2, false);
  ASSERT_EQ(saveFrame(cur, small, 8, pageOptions(kStatic)).result, kResultOk);
  ASSERT_EQ(saveFrame(cur, big, 24, pageOptions(kStatic | kPageAddImage)).result, kResultOk);
  writeFile(ani, wrapped(readFile(cur)));
  auto setHotspot = [](const std::string& path, int32_t mode, uint16_t x, uint16_t y) {
    FieldEditor* editor = nullptr;
    std::wstring name = widen(path);
    int32_t result = fieldOpen(name.c_str(), mode, &editor);
    if (result != kResultOk) return result;
    return fieldClose(editor, fieldWriteHotspot(editor, 0, x, y));
  };
  ASSERT_EQ(setHotspot(cur, kFieldEditStatic, 9, 5), kResultOk);
  ASSERT_EQ(setHotspot(ani, kFieldEdit, 9, 5), kResultOk);
  EXPECT_TRUE(kernelClean());
  Bytes file = readFile(cur);
  EXPECT_TRUE(file == chunkData(parseAni(readFile(ani)).frames[0]));
  EXPECT_EQ(icotoolLine(cur), "--cursor --index=1 --width=16 --height=16 --bit-depth=8 --palette-size=256 "
                              "--hotspot-x=9 --hotspot-y=5");
  // A hotspot outside the smaller image is refused as in a frame.
  EXPECT_EQ(setHotspot(cur, kFieldEditStatic, 20, 0), setHotspot(ani, kFieldEdit, 20, 0));
  EXPECT_TRUE(readFile(cur) == file);

  FieldEditor* editor = nullptr;
  std::wstring name = widen(cur);
  ASSERT_EQ(fieldOpen(name.c_str(), kFieldEditStatic, &editor), kResultOk);
  const uint32_t jiffies[1] = {5};
  EXPECT_EQ(fieldWriteDelays(editor, jiffies, 1), kErrBadFormat);
  EXPECT_EQ(fieldClose(editor, kResultOk), kResultOk);
  EXPECT_TRUE(readFile(cur) == file);

  // An animated cursor is no static file, and an icon has no hotspot.
  EXPECT_EQ(setHotspot(ani, kFieldEditStatic, 1, 1), kErrBadFormat);
  TestIcon icon;
  icon.type = 1;
  icon.images = {makeImage(16, 16, 4, 3)};
  std::string ico = tempPath("hot.ico");
  writeFile(ico, iconResource(icon));
  EXPECT_EQ(setHotspot(ico, kFieldEditStatic, 1, 1), kFieldErrNotCursor);
  EXPECT_TRUE(readFile(ico) == iconResource(icon));
  EXPECT_TRUE(kernelClean());
}

// Inspected in its static form, a static file reads as the one-frame
// cursor of the same directory does, its frame 8 bytes before the file's
// start: every place shifts by where that frame's chunk stands.
TEST_F(StaticCursorTest, InspectedInItsStaticFormAStaticFileReadsAsTheOneFrameOfItsDirectory) {
  TestIcon icon;
  icon.images = {makeImage(16, 16, 8, 1), pngImage(256, 256, encodePng(256, 256, patternBytes(256 * 256 * 4, 1, 3),
                                                                      PngForm::kRgba8))};
  Bytes file = iconResource(icon);
  file[6 + 4] = 3;  // a hotspot of its own
  std::string cur = tempPath("seen.cur"), ani = tempPath("seen.ani");
  writeFile(cur, file);
  writeFile(ani, wrapped(file));
  FieldEditor* a = nullptr;
  FieldEditor* b = nullptr;
  ASSERT_EQ(fieldOpen(widen(cur).c_str(), kFieldInspectStatic, &a), kResultOk);
  ASSERT_EQ(fieldOpen(widen(ani).c_str(), kFieldInspect, &b), kResultOk);
  EXPECT_EQ(fieldLayoutResult(a), kResultOk);
  ASSERT_EQ(fieldReadForm(a), kResultOk);
  ASSERT_EQ(fieldReadForm(b), kResultOk);
  const FieldRecord* x = fieldRecord(a);
  const FieldRecord* y = fieldRecord(b);
  EXPECT_EQ(x->frameCount, y->frameCount);
  EXPECT_EQ(x->stepCountField, y->stepCountField);
  EXPECT_EQ(x->displayRate, y->displayRate);
  EXPECT_EQ(x->hasRate, y->hasRate);
  EXPECT_EQ(x->hasSeq, y->hasSeq);
  EXPECT_EQ(x->titleLength, y->titleLength);
  ASSERT_EQ(x->framesFound, 1);
  ASSERT_EQ(y->framesFound, 1);
  const FieldFrame& f = x->frames[0];
  const FieldFrame& g = y->frames[0];
  int64_t shift = int64_t{g.offset} - f.offset;
  EXPECT_EQ(f.offset, -8);
  EXPECT_EQ(f.size, g.size);
  EXPECT_EQ(f.type, g.type);
  EXPECT_EQ(f.count, g.count);
  EXPECT_EQ(f.fits, g.fits);
  ASSERT_EQ(f.imageCount, 2);
  ASSERT_EQ(f.imageCount, g.imageCount);
  for (int32_t i = 0; i < f.imageCount; i++) {
    const FieldImage& p = f.images[i];
    const FieldImage& q = g.images[i];
    EXPECT_EQ(std::make_tuple(p.width, p.height, p.hotspotX, p.hotspotY, p.imageBytes, p.imageOffset, p.headerRead,
                              p.png, p.imageWidth, p.imageHeight, p.bitsPerPixel),
              std::make_tuple(q.width, q.height, q.hotspotX, q.hotspotY, q.imageBytes, q.imageOffset, q.headerRead,
                              q.png, q.imageWidth, q.imageHeight, q.bitsPerPixel))
        << "image " << i;
    EXPECT_EQ(p.loadSpan.begin + shift, q.loadSpan.begin);
    EXPECT_EQ(p.loadSpan.end + shift, q.loadSpan.end);
  }
  EXPECT_EQ(f.images[0].hotspotX, 3u);
  EXPECT_EQ(fieldWriteHotspot(a, 0, 1, 1), kErrCreate);
  EXPECT_EQ(fieldClose(a, kResultOk), kResultOk);
  EXPECT_EQ(fieldClose(b, kResultOk), kResultOk);
  EXPECT_TRUE(readFile(cur) == file);

  // An animated cursor is no static one; inspected as before, a static
  // file is still no RIFF form.
  EXPECT_EQ(fieldOpen(widen(ani).c_str(), kFieldInspectStatic, &a), kErrBadFormat);
  ASSERT_EQ(fieldOpen(widen(cur).c_str(), kFieldInspect, &a), kResultOk);
  EXPECT_EQ(fieldReadForm(a), kErrBadFormat);
  EXPECT_EQ(fieldClose(a, kResultOk), kResultOk);
  EXPECT_TRUE(kernelClean());
}

}  // namespace
