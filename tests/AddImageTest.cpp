// kPageAddImage: an image saved into a frame's directory beside the images
// it holds, every other byte of the file kept, and the replacement's checks.
#include <algorithm>
#include <cstdio>
#include <map>

#include "AniCheck.h"
#include "FieldEditor.h"
#include "HostFrames.h"
#include "Krn.h"
#include "PixbufPeer.h"
#include "RecordingHost.h"
#include "TestHost.h"

namespace {

class AddImageTest : public KernelTest {};

constexpr uint32_t kAdd = kPageArgb | kPageAddImage;

SaveOptions addOptions(int32_t page, uint32_t pageFlags = kAdd) {
  SaveOptions o;
  o.pageFlags = pageFlags;
  o.pageNumber = page;
  return o;
}

// A frame whose 32-bit rows have alpha 0 on every third pixel.
TestFrame argbFrame(int32_t width, int32_t height, uint32_t seed) {
  TestFrame frame = makeFrame(width, height, 32, seed, false);
  for (Bytes& row : frame.rows) {
    for (size_t x = 0; 4 * x + 3 < row.size(); x++) row[4 * x + 3] = x % 3 == 0 ? 0 : 0x80;
  }
  return frame;
}

// One entry of a frame's directory with the image it names, as stored.
struct Part {
  Bytes entry;
  Bytes image;
};

// The parts of an "icon" chunk (header included), by the offsets as stored;
// a lone image lies behind its entry.
std::vector<Part> partsOf(const Bytes& chunk) {
  uint16_t count = getLE16(chunk, 8 + 4);
  size_t n = count > 0 ? count : 1;
  std::vector<Part> parts;
  for (size_t i = 0; i < n; i++) {
    size_t e = 8 + 6 + 16 * i;
    Part p;
    p.entry.assign(chunk.begin() + static_cast<long>(e), chunk.begin() + static_cast<long>(e + 16));
    size_t at = 8 + (count <= 1 ? 22 : getLE32(p.entry, 12));
    size_t size = getLE32(p.entry, 8);
    p.image.assign(chunk.begin() + static_cast<long>(at), chunk.begin() + static_cast<long>(at + size));
    parts.push_back(p);
  }
  return parts;
}

// The chunk an added image should leave: the old directory's first words,
// the entries in order and every image behind them in the same order.
Bytes mergedChunk(const Bytes& oldChunk, const std::vector<Part>& entries) {
  Bytes body(oldChunk.begin() + 8, oldChunk.begin() + 12);
  putLE16(body, static_cast<uint16_t>(entries.size()));
  uint32_t at = 6 + 16 * static_cast<uint32_t>(entries.size());
  Bytes images;
  for (const Part& part : entries) {
    Bytes entry = part.entry;
    for (int b = 0; b < 4; b++) entry[12 + b] = static_cast<uint8_t>(at >> (8 * b));
    append(body, entry);
    append(images, part.image);
    at += static_cast<uint32_t>(part.image.size());
  }
  append(body, images);
  return chunk("icon", body);
}

void setHotspot(Bytes* chunkBytes, size_t image, uint16_t x, uint16_t y) {
  size_t e = 8 + 6 + 16 * image + 4;
  (*chunkBytes)[e] = static_cast<uint8_t>(x);
  (*chunkBytes)[e + 1] = static_cast<uint8_t>(x >> 8);
  (*chunkBytes)[e + 2] = static_cast<uint8_t>(y);
  (*chunkBytes)[e + 3] = static_cast<uint8_t>(y >> 8);
}

// A 32-bit image whose alpha is 0 on every fourth byte position's pixel.
TestImage argbImage(int32_t width, int32_t height, uint32_t seed) {
  TestImage image = makeImage(width, height, 32, seed);
  for (size_t i = 3; i < image.colour.size(); i += 4) image.colour[i] = static_cast<uint8_t>(i % 7 == 0 ? 0 : i);
  return image;
}

LoadOptions bySize(int32_t page, int32_t width, int32_t height, uint32_t bits) {
  LoadOptions o;
  o.pageNumber = page;
  o.pageFlags = kPageArgb;
  o.bitsPerPixel = bits;
  o.width = width;
  o.height = height;
  o.rowBytes = colourStride(width, static_cast<int>(bits));
  return o;
}

// What one image of a frame should load as.
struct Expected {
  int32_t width, height;
  uint32_t bits;
  Bytes rows;
};

Expected fromImage(const TestImage& image) {
  return {image.width, image.height, image.bitCount, image.colour};
}

// The file as it was, but for the frame's chunk and the two container sizes.
void expectOnlyTheFrameChanged(const Bytes& before, const Bytes& after, size_t frame) {
  AniLayout a = parseAni(before);
  AniLayout b = parseAni(after);
  ASSERT_TRUE(b.walked) << b.error;
  EXPECT_EQ(checkStructure(after), "");
  ASSERT_EQ(a.frames.size(), b.frames.size());
  for (size_t i = 0; i < a.frames.size(); i++) {
    if (i != frame) {
      EXPECT_TRUE(a.frames[i] == b.frames[i]) << "frame " << i + 1;
    }
  }
  // Everything in front of the frame list, the sizes aside, is as it was.
  ASSERT_EQ(a.listOffset, b.listOffset);
  Bytes headA(before.begin(), before.begin() + static_cast<long>(a.listOffset + 12));
  Bytes headB(after.begin(), after.begin() + static_cast<long>(b.listOffset + 12));
  for (Bytes* h : {&headA, &headB}) {
    std::fill(h->begin() + 4, h->begin() + 8, 0);
    std::fill(h->begin() + static_cast<long>(a.listOffset + 4), h->begin() + static_cast<long>(a.listOffset + 8), 0);
  }
  EXPECT_TRUE(headA == headB);
  EXPECT_EQ(getLE32(after, 4), after.size() - 8);
  EXPECT_EQ(getLE32(after, b.listOffset + 4), after.size() - b.listOffset - 8);
}

TEST_F(AddImageTest, AddsOrReplacesAnImageKeepingEveryOtherByteAndTheOrder) {
  TestImage small32 = argbImage(16, 16, 1), big32 = argbImage(32, 32, 2), mid8 = makeImage(24, 24, 8, 3);
  TestImage wide24 = makeImage(32, 16, 24, 4), other = makeImage(8, 8, 4, 5);
  struct Case {
    const char* what;
    int frames;                    // the target frame is the last unless page says otherwise
    std::vector<TestImage> images; // of the target frame
    int32_t page;
    size_t target;                 // 0-based
    TestFrame frame;
    std::vector<int> order;        // old image index per new entry, -1 for the added one
  };
  const Case cases[] = {
      {"frame 1 of 1, larger", 1, {small32}, 1, 0, argbFrame(32, 32, 7), {0, -1}},
      {"frame 2 of 3, smaller", 3, {big32}, 2, 1, argbFrame(16, 16, 8), {-1, 0}},
      {"between by depth", 3, {mid8, big32}, 3, 2, makeFrame(32, 32, 24, 9, false), {0, -1, 1}},
      {"height counts after width", 1, {small32, wide24, big32}, 1, 0, argbFrame(32, 20, 10), {0, 1, -1, 2}},
      {"same size and depth replaced", 3, {small32, big32, other}, 2, 1, argbFrame(32, 32, 11), {0, -1, 2}},
      {"page 0: the last frame", 3, {small32}, 0, 2, argbFrame(8, 8, 12), {-1, 0}},
      {"page past the end: the last frame", 3, {small32}, 9, 2, argbFrame(48, 48, 13), {0, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestAni layout = simpleAni(c.frames, 12, 10, 8);
    layout.hasRate = true;
    layout.rate.assign(static_cast<size_t>(c.frames), 7);
    TestIcon icon;
    icon.images = c.images;
    layout.frames[c.target] = iconChunk(icon);
    // Hotspots of their own, which the kept entries keep.
    for (size_t i = 0; i < c.images.size(); i++) setHotspot(&layout.frames[c.target], i, static_cast<uint16_t>(i + 1), 3);
    Bytes before = buildAni(layout);
    std::string path = tempPath("add.ani");
    writeFile(path, before);
    SaveOutcome out = saveFrame(path, c.frame, static_cast<int32_t>(c.frame.bits), addOptions(c.page));
    ASSERT_EQ(out.result, kResultOk);
    EXPECT_TRUE(out.problems.empty());
    Bytes after = readFile(path);
    expectOnlyTheFrameChanged(before, after, c.target);

    std::vector<Part> old = partsOf(layout.frames[c.target]);
    Part added = partsOf(expectedChunk(c.frame, static_cast<int32_t>(c.frame.bits), false))[0];
    std::vector<Part> entries;
    for (int i : c.order) entries.push_back(i < 0 ? added : old[static_cast<size_t>(i)]);
    Bytes got = parseAni(after).frames[c.target];
    EXPECT_TRUE(got == mergedChunk(layout.frames[c.target], entries));

    // Each image of the frame loads by its size with its own pixels.
    std::vector<Expected> images;
    for (int i : c.order) {
      images.push_back(i < 0 ? Expected{c.frame.width, c.frame.height, c.frame.bits, storedColour(c.frame)}
                             : fromImage(c.images[static_cast<size_t>(i)]));
    }
    for (const Expected& e : images) {
      SCOPED_TRACE(testing::Message() << e.width << " x " << e.height << " x " << e.bits);
      LoadedFrame f = loadFrameWith(path, bySize(static_cast<int32_t>(c.target + 1), e.width, e.height, e.bits));
      ASSERT_EQ(f.result, kResultOk);
      EXPECT_EQ(f.colourRows(), e.rows);
    }
    LoadedFrame f = loadFrameWith(path, bySize(static_cast<int32_t>(c.target + 1), c.frame.width,
                                               c.frame.height, c.frame.bits));
    EXPECT_EQ(f.mask.bits, storedMask(c.frame, false));
    EXPECT_TRUE(kernelClean());
  }
}

// The entry the added image gets, and its mask, are those of a new frame:
// hotspot (0, 0), the AND mask from alpha; the field editor then sets the
// hotspot of every image of the frame, the added one included.
TEST_F(AddImageTest, TheAddedImageIsANewFramesImageAndTheFieldEditorSetsEveryHotspot) {
  std::string path = tempPath("hotspots.ani");
  TestFrame first = argbFrame(16, 16, 1), second = argbFrame(32, 32, 2);
  ASSERT_EQ(saveFrame(path, first, 32, addOptions(1)).result, kResultOk);
  // A missing file is created, as a replacement creates it.
  TestAni created;
  created.bitCount = 32;
  created.hasRate = true;
  created.rate = {6};
  created.frames = {expectedChunk(first, 32, false)};
  EXPECT_TRUE(readFile(path) == buildAni(created));
  ASSERT_EQ(saveFrame(path, second, 32, addOptions(1)).result, kResultOk);
  LoadedFrame f = loadFrameWith(path, bySize(1, 32, 32, 32));
  ASSERT_EQ(f.result, kResultOk);
  EXPECT_EQ(f.mask.bits, storedMask(second, false));
  EXPECT_EQ(f.colourRows(), storedColour(second));

  FieldEditor* editor = nullptr;
  std::wstring name = widen(path);
  ASSERT_EQ(fieldOpen(name.c_str(), kFieldEdit, &editor), kResultOk);
  ASSERT_EQ(fieldWriteHotspot(editor, 0, 9, 5), kResultOk);
  ASSERT_EQ(fieldClose(editor, kResultOk), kResultOk);
  Bytes file = readFile(path);
  Bytes frame = parseAni(file).frames[0];
  ASSERT_EQ(getLE16(frame, 8 + 4), 2u);
  for (size_t i = 0; i < 2; i++) {
    EXPECT_EQ(getLE16(frame, 8 + 6 + 16 * i + 4), 9u);
    EXPECT_EQ(getLE16(frame, 8 + 6 + 16 * i + 6), 5u);
  }
  // An image added later keeps the others' hotspots and has its own at 0.
  ASSERT_EQ(saveFrame(path, argbFrame(24, 24, 3), 32, addOptions(1)).result, kResultOk);
  frame = parseAni(readFile(path)).frames[0];
  ASSERT_EQ(getLE16(frame, 8 + 4), 3u);
  const uint32_t hotspots[3] = {0x00050009, 0, 0x00050009};
  for (size_t i = 0; i < 3; i++) {
    EXPECT_EQ(getLE32(frame, 8 + 6 + 16 * i + 4), hotspots[i]) << i;
  }
  EXPECT_TRUE(kernelClean());
}

// Sizes saved in any order: each image's data lies behind the directory in
// its entry's order, so a host that reads the smallest image's mask at the
// largest entry's size stays inside the frame, and the field editor writes
// the next frame's hotspots. A static cursor's directory gains the same
// bytes.
TEST_F(AddImageTest, ImagesAddedInAnyOrderLieInTheEntriesOrder) {
  struct Case {
    const char* what;
    std::vector<int32_t> sides;  // saved in this order, the first replacing frame 1
  };
  const Case cases[] = {
      {"64, 32, 48", {64, 32, 48}},
      {"48, 64, 32", {48, 64, 32}},
      {"64, 32, 48, then the 48 replaced", {64, 32, 48, 48}},
  };
  constexpr uint32_t kStatic = kPageArgb | kPageStatic;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = tempPath("order.ani"), cur = tempPath("order.cur");
    writeFile(path, buildAni(simpleAni(3, 8, 8, 4)));
    std::remove(cur.c_str());
    std::map<int32_t, TestFrame> saved;  // by side, the last saved
    Bytes before;
    for (size_t k = 0; k < c.sides.size(); k++) {
      TestFrame frame = argbFrame(c.sides[k], c.sides[k], static_cast<uint32_t>(k + 1));
      ASSERT_EQ(saveFrame(path, frame, 32, addOptions(1, k == 0 ? kPageArgb | kPageReplace : kAdd)).result,
                kResultOk);
      ASSERT_EQ(saveFrame(cur, frame, 32, addOptions(1, k == 0 ? kStatic : kStatic | kAdd)).result, kResultOk);
      if (k == 0) before = readFile(path);
      saved.insert_or_assign(c.sides[k], frame);
    }
    Bytes after = readFile(path);
    expectOnlyTheFrameChanged(before, after, 0);
    Bytes target = parseAni(after).frames[0];
    EXPECT_TRUE(readFile(cur) == Bytes(target.begin() + 8, target.end()));

    ASSERT_EQ(getLE16(target, 8 + 4), saved.size());
    uint32_t at = 6 + 16 * static_cast<uint32_t>(saved.size());
    size_t n = 0;
    for (const auto& [side, frame] : saved) {
      SCOPED_TRACE(side);
      size_t entry = 8 + 6 + 16 * n++;
      EXPECT_EQ(target[entry], side);
      EXPECT_EQ(getLE32(target, entry + 12), at);
      at += getLE32(target, entry + 8);
      LoadedFrame f = loadFrameWith(path, bySize(1, side, side, 32));
      ASSERT_EQ(f.result, kResultOk);
      EXPECT_EQ(f.colourRows(), storedColour(frame));
      EXPECT_EQ(f.mask.bits, storedMask(frame, false));
    }
    EXPECT_EQ(8 + at, target.size());

    FieldEditor* editor = nullptr;
    ASSERT_EQ(fieldOpen(widen(path).c_str(), kFieldEdit, &editor), kResultOk);
    const size_t entries[3] = {saved.size(), 1, 1};
    int32_t result = kResultOk;
    for (int32_t f = 0; f < 3; f++) {
      for (size_t i = 0; i < entries[f]; i++) {
        result = fieldWriteImageHotspot(editor, f, static_cast<int32_t>(i), static_cast<uint16_t>(f + 1),
                                        static_cast<uint16_t>(i + 1));
        EXPECT_EQ(result, kResultOk) << "frame " << f + 1 << " entry " << i;
      }
    }
    ASSERT_EQ(fieldClose(editor, result), kResultOk);
    AniLayout edited = parseAni(readFile(path));
    for (size_t f = 0; f < 3; f++) {
      for (size_t i = 0; i < entries[f]; i++) {
        EXPECT_EQ(getLE32(edited.frames[f], 8 + 6 + 16 * i + 4), (i + 1) << 16 | (f + 1)) << f << " " << i;
      }
    }
    EXPECT_TRUE(kernelClean());
  }
}

// Every check a replacement makes, an added image makes with the same
// result; a refusal leaves the file byte for byte.
TEST_F(AddImageTest, RefusalsAreThoseOfAReplacement) {
  TestAni good = simpleAni(2, 8, 8, 4);
  TestAni trailing = good;
  trailing.trailing = {0};
  TestAni noFrames = good;
  noFrames.frames.clear();
  TestAni notRiff = good;
  Bytes notRiffBytes = buildAni(notRiff);
  notRiffBytes[0] = 'X';
  TestAni countTooHigh = good;
  countTooHigh.setFrameCount = true;
  countTooHigh.frameCount = 3;
  struct Case {
    const char* what;
    Bytes file;
    bool absent;
  };
  const Case cases[] = {
      {"missing file", {}, true},
      {"empty file", {}, false},
      {"no frames, count 0", buildAni(noFrames), false},
      {"a byte behind the last frame", buildAni(trailing), false},
      {"not RIFF", notRiffBytes, false},
      {"a count above the frames held", buildAni(countTooHigh), false},
  };
  TestFrame frame = argbFrame(8, 8, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string replaced = tempPath("replaced.ani"), added = tempPath("added.ani");
    for (const std::string& p : {replaced, added}) {
      if (c.absent) {
        std::remove(p.c_str());
      } else {
        writeFile(p, c.file);
      }
    }
    SaveOutcome r = saveFrame(replaced, frame, 32, addOptions(2, kPageArgb | kPageReplace));
    SaveOutcome a = saveFrame(added, frame, 32, addOptions(2));
    EXPECT_EQ(a.result, r.result);
    EXPECT_TRUE(readFile(added) == readFile(replaced));
    if (r.result != kResultOk) {
      EXPECT_TRUE(readFile(added) == c.file);
    }
    EXPECT_TRUE(kernelClean());
  }
}

// Refusals of its own: a directory whose images cannot all be kept, and a
// directory that is full.
TEST_F(AddImageTest, AFrameWhoseImagesCannotBeKeptOrThatIsFullIsRefusedUntouched) {
  auto withFrame = [](const Bytes& chunkBytes) {
    TestAni layout = simpleAni(2, 8, 8, 4);
    layout.frames[1] = chunkBytes;
    return buildAni(layout);
  };
  TestIcon two;
  two.images = {argbImage(8, 8, 1), argbImage(16, 16, 2)};
  Bytes outside = iconChunk(two);
  outside[8 + 6 + 16 + 8] = 0xFF;  // the second image's size reaches past the chunk
  Bytes intoEntries = iconChunk(two);
  intoEntries[8 + 6 + 12] = 10;  // the first image starts inside the entries
  TestIcon damaged = two;
  damaged.images[1].biSize = 12;
  TestIcon full;
  for (int i = 0; i < kFltMaxFrameImages; i++) full.images.push_back(makeImage(1 + i, 2, 1, 1));
  TestIcon almost = full;
  almost.images.pop_back();
  struct Case {
    const char* what;
    Bytes file;
    TestFrame frame;
    int32_t result;
  };
  const Case cases[] = {
      {"an image past the chunk", withFrame(outside), argbFrame(4, 4, 1), kErrBadFormat},
      {"an image over the entries", withFrame(intoEntries), argbFrame(4, 4, 1), kErrBadFormat},
      {"a header neither bitmap nor PNG", withFrame(iconChunk(damaged)), argbFrame(4, 4, 1), kErrBadFormat},
      {"a directory of 6 bytes too few", withFrame(chunk("icon", Bytes{0, 0, 2, 0, 1})), argbFrame(4, 4, 1), kErrBadFormat},
      {"a full directory", withFrame(iconChunk(full)), argbFrame(4, 4, 1), kErrTooLarge},
      {"a full directory, one replaced", withFrame(iconChunk(full)), makeFrame(1, 2, 1, 1, false), kResultOk},
      {"one short of full", withFrame(iconChunk(almost)), argbFrame(4, 4, 1), kResultOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = tempPath("kept.ani");
    writeFile(path, c.file);
    krnTestReset();
    SaveOutcome out = saveFrame(path, c.frame, static_cast<int32_t>(c.frame.bits), addOptions(2));
    EXPECT_EQ(out.result, c.result);
    if (c.result != kResultOk) {
      EXPECT_EQ(krnTestCalls(kKrnOpWrite), 0u);
      EXPECT_TRUE(readFile(path) == c.file);
    } else {
      EXPECT_EQ(getLE16(parseAni(readFile(path)).frames[1], 8 + 4), static_cast<uint32_t>(kFltMaxFrameImages));
    }
    EXPECT_EQ(out.releaseCalls, 1);
    EXPECT_TRUE(kernelClean());
  }
}

// Alone, or with kPageInsert or kSaveAppend, the flag changes nothing.
TEST_F(AddImageTest, WithoutArgbOrWithInsertOrAppendTheSaveIsAsBefore) {
  Bytes start = buildAni(simpleAni(3, 8, 8, 8));
  TestFrame frame = makeFrame(8, 8, 8, 3, false);
  struct Case {
    uint32_t pageFlags, flags, pageFlagsBefore;
  };
  const Case cases[] = {
      {kPageAddImage | kPageReplace, 0, kPageReplace},
      {kPageAddImage, 0, 0},
      {kAdd | kPageInsert, 0, kPageArgb | kPageInsert},
      {kAdd, kSaveAppend, kPageArgb},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pageFlags);
    std::string now = tempPath("now.ani"), before = tempPath("before.ani");
    writeFile(now, start);
    writeFile(before, start);
    SaveOptions o = addOptions(2, c.pageFlags);
    o.flags = c.flags;
    SaveOptions was = addOptions(2, c.pageFlagsBefore);
    was.flags = c.flags;
    ASSERT_EQ(saveFrame(now, frame, 8, o).result, kResultOk);
    ASSERT_EQ(saveFrame(before, frame, 8, was).result, kResultOk);
    EXPECT_TRUE(readFile(now) == readFile(before));
    EXPECT_TRUE(kernelClean());
  }
}

// gdk-pixbuf reads a cursor whose frames gained images.
TEST_F(AddImageTest, GdkPixbufReadsAFileWhoseFramesGainedImages) {
  std::string path = tempPath("played.ani");
  TestFrame small[] = {argbFrame(16, 16, 1), argbFrame(16, 16, 2)};
  TestFrame big[] = {argbFrame(32, 32, 3), argbFrame(32, 32, 4)};
  ASSERT_EQ(saveFrame(path, small[0], 32, addOptions(1, kPageArgb)).result, kResultOk);
  SaveOptions append = addOptions(1, kPageArgb);
  append.flags = kSaveAppend;
  ASSERT_EQ(saveFrame(path, small[1], 32, append).result, kResultOk);
  for (int32_t page : {1, 2}) {
    ASSERT_EQ(saveFrame(path, big[page - 1], 32, addOptions(page)).result, kResultOk);
  }
  std::vector<PixbufFrame> played;
  std::string detail;
  if (!pixbufFrames(path, &played, &detail) && detail == "built without gdk-pixbuf") {
    GTEST_SKIP() << detail;
  }
  ASSERT_EQ(played.size(), 2u) << detail;
  for (size_t i = 0; i < 2; i++) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(played[i].width == 16 || played[i].width == 32);
    const TestFrame& frame = played[i].width == 32 ? big[i] : small[i];
    Bytes rgba;
    for (int32_t y = frame.height - 1; y >= 0; y--) {
      const Bytes& row = frame.rows[static_cast<size_t>(y)];
      for (size_t x = 0; x < static_cast<size_t>(frame.width); x++) {
        rgba.insert(rgba.end(), {row[4 * x + 2], row[4 * x + 1], row[4 * x], row[4 * x + 3]});
      }
    }
    EXPECT_EQ(played[i].rgba, rgba);
  }
}

}  // namespace

namespace {

// ---- 256-pixel images, PNG-compressed ----

// What a load gives for a 256 x 256 frame saved PNG-compressed: the rows as
// stored, with alpha 0 where the provider's mask leaves a pixel undrawn,
// and the mask set exactly where alpha is 0.
struct PngExpect {
  Bytes rows;
  Bytes mask;
};
PngExpect pngExpect(const TestFrame& frame, bool provider) {
  PngExpect e;
  e.rows = storedColour(frame);
  Bytes drawn = provider ? storedMask(frame, true) : Bytes(e.rows.size() / 4 / 8, 0);
  e.mask.assign(drawn.size(), 0);
  for (size_t p = 0; p < e.rows.size() / 4; p++) {
    uint8_t bit = static_cast<uint8_t>(0x80u >> (p % 8));
    if (drawn[p / 8] & bit) e.rows[4 * p + 3] = 0;
    if (e.rows[4 * p + 3] == 0) e.mask[p / 8] |= bit;
  }
  return e;
}

TEST_F(AddImageTest, A256PixelFrameIsSavedAsPngAndLoadsBack) {
  struct Case {
    bool provider;
    uint32_t view;
  };
  for (const Case& c : {Case{false, kViewBottomLeft}, Case{true, 0}}) {
    SCOPED_TRACE(testing::Message() << (c.provider ? "provider" : "alpha") << " view " << c.view);
    std::string path = tempPath("big.ani");
    TestFrame frame = argbFrame(256, 256, 5);
    frame.viewPerspective = c.view;
    if (c.provider) {
      frame.provideMask = true;
      for (int32_t y = 0; y < 256; y++) frame.mask.push_back(patternBytes(32, static_cast<uint32_t>(y) * 7 + 1, 29));
    }
    SaveOutcome out = saveFrame(path, frame, 32, addOptions(1, kPageArgb));
    ASSERT_EQ(out.result, kResultOk);
    EXPECT_TRUE(out.problems.empty());
    EXPECT_EQ(out.rowsAsked.size(), 256u);
    Bytes file = readFile(path);
    EXPECT_EQ(checkStructure(file), "");
    Bytes chunkBytes = parseAni(file).frames[0];
    // The entry's sides are 0, and its image is the PNG stream whole.
    EXPECT_EQ(chunkBytes[8 + 6], 0);
    EXPECT_EQ(chunkBytes[8 + 6 + 1], 0);
    EXPECT_EQ(getLE32(chunkBytes, 8 + 6 + 8), chunkBytes.size() - 8 - 22);
    EXPECT_EQ(Bytes(chunkBytes.begin() + 30, chunkBytes.begin() + 34), (Bytes{0x89, 'P', 'N', 'G'}));

    PngExpect want = pngExpect(frame, c.provider);
    LoadedFrame f = loadFrameWith(path, bySize(1, 256, 256, 32));
    ASSERT_EQ(f.result, kResultOk);
    EXPECT_EQ(f.colourRows(), want.rows);
    EXPECT_EQ(f.mask.bits, want.mask);
    Probe p = probeFile(path, 1, {}, kPageArgb);
    ASSERT_EQ(p.result, kResultOk);
    EXPECT_EQ(p.info.width, 256);
    EXPECT_EQ(p.info.height, 256);
    EXPECT_EQ(p.info.bitsPerPixel, 32u);
    EXPECT_TRUE(kernelClean());
  }
}

TEST_F(AddImageTest, A256PixelFrameOnlyWithArgbAtThirtyTwoBitsAndBothSides) {
  struct Case {
    int32_t width, height;
    uint32_t bits, pageFlags;
  };
  const Case cases[] = {{256, 256, 32, 0},         {256, 256, 24, kPageArgb}, {256, 255, 32, kPageArgb},
                        {255, 256, 32, kPageArgb}, {257, 257, 32, kPageArgb}, {256, 256, 8, kAdd}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " x " << c.bits << " flags " << c.pageFlags);
    std::string path = tempPath("refused.ani");
    TestFrame frame = makeFrame(c.width, c.height, c.bits, 1, false);
    SaveOutcome out = saveFrame(path, frame, static_cast<int32_t>(c.bits), addOptions(1, c.pageFlags));
    EXPECT_EQ(out.result, c.bits == 32 && c.pageFlags == 0 ? kErrBitDepth : kErrTooLarge);
    EXPECT_TRUE(out.calls.empty());
    EXPECT_FALSE(fileExists(path));
    EXPECT_TRUE(kernelClean());
  }
}

// Appended, inserted and added beside a smaller image, the PNG frame loads
// back, and so does every other image.
TEST_F(AddImageTest, A256PixelImageInEveryEdit) {
  std::string path = tempPath("edits.ani");
  TestFrame small = argbFrame(32, 32, 1), big = argbFrame(256, 256, 2), other = argbFrame(256, 256, 3);
  ASSERT_EQ(saveFrame(path, small, 32, addOptions(1, kPageArgb)).result, kResultOk);
  SaveOptions append = addOptions(1, kPageArgb);
  append.flags = kSaveAppend;
  ASSERT_EQ(saveFrame(path, big, 32, append).result, kResultOk);
  ASSERT_EQ(saveFrame(path, other, 32, addOptions(1, kPageArgb | kPageInsert)).result, kResultOk);
  ASSERT_EQ(saveFrame(path, big, 32, addOptions(2)).result, kResultOk);
  // The same size again replaces the PNG image.
  ASSERT_EQ(saveFrame(path, big, 32, addOptions(2)).result, kResultOk);
  Bytes file = readFile(path);
  EXPECT_EQ(checkStructure(file), "");
  EXPECT_EQ(getLE16(parseAni(file).frames[1], 8 + 4), 2u);
  struct Load {
    int32_t page, side;
    const TestFrame* frame;
  };
  for (const Load& l : {Load{1, 256, &other}, Load{2, 32, &small}, Load{2, 256, &big}, Load{3, 256, &big}}) {
    SCOPED_TRACE(testing::Message() << "frame " << l.page << " at " << l.side);
    LoadedFrame f = loadFrameWith(path, bySize(l.page, l.side, l.side, 32));
    ASSERT_EQ(f.result, kResultOk);
    EXPECT_EQ(f.colourRows(), l.side == 256 ? pngExpect(*l.frame, false).rows : storedColour(*l.frame));
  }
  // gdk-pixbuf's loader takes no PNG-compressed image ("Compressed icons are
  // not supported"): it refuses the file, and does not crash on it.
  PixbufVerdict verdict = pixbufVerdict(path);
  EXPECT_TRUE(verdict == PixbufVerdict::kRefused || verdict == PixbufVerdict::kUnavailable)
      << pixbufVerdictName(verdict);
  EXPECT_TRUE(kernelClean());
}

// Every block of the encode is the kernel's, and a refused one fails the
// save with nothing left live and no file made.
TEST_F(AddImageTest, EveryRefusedBlockOfThePngEncodeLeavesNothing) {
  std::string path = tempPath("nomemory.ani");
  TestFrame frame = argbFrame(256, 256, 4);
  krnTestReset();
  ASSERT_EQ(saveFrame(path, frame, 32, addOptions(1, kPageArgb)).result, kResultOk);
  uint32_t blocks = krnTestCalls(kKrnOpAllocate);
  EXPECT_GT(blocks, 3u);
  // A 256 x 256 cursor's encode takes no block beyond a few times its rows.
  EXPECT_LE(krnTestLargestBlock(), 2u * (4 * 256 + 1) * 256 + 64);
  for (uint32_t n = 1; n <= blocks; n++) {
    SCOPED_TRACE(n);
    std::remove(path.c_str());
    krnTestReset();
    krnTestFailNth(kKrnOpAllocate, n, kKrnFaultFail);
    SaveOutcome out = saveFrame(path, frame, 32, addOptions(1, kPageArgb));
    EXPECT_EQ(out.result, kErrNoMemory);
    EXPECT_EQ(out.releaseCalls, 1);
    EXPECT_FALSE(fileExists(path));
    ASSERT_TRUE(kernelClean());
  }
}

}  // namespace
