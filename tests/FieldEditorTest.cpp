// The field editor's own seams: what an open leaves behind, and how often
// one open reads the file's header.
#include "FieldEditor.h"
#include "RecordingHost.h"
#include "TestHost.h"

namespace {

class FieldEditorTest : public KernelTest {};

std::string cursorFile(const TestAni& ani, const std::string& name = "fields.ani") {
  std::string path = tempPath(name);
  writeFile(path, buildAni(ani));
  return path;
}

// A header walk starts by reading the file from offset 0.
uint32_t headerWalks(const std::vector<KrnCall>& log) {
  uint32_t walks = 0;
  for (size_t i = 0; i + 1 < log.size(); i++) {
    const KrnCall& seek = log[i];
    walks += seek.op == kKrnOpSeek && seek.origin == kKrnSeekSet && seek.request == 0 && seek.result == 0 &&
             log[i + 1].op == kKrnOpRead && log[i + 1].handle == seek.handle;
  }
  return walks;
}

// Every open, refused or not, leaves no block and no handle once closed
// (or once it fails).
TEST_F(FieldEditorTest, OpenAndCloseLeaveNothingLive) {
  TestAni padded = simpleAni(2, 8, 8, 4);
  padded.trailing = Bytes{0};
  struct Case {
    const char* name;
    std::string path;
    int32_t mode;
    int32_t result;
  };
  const std::vector<Case> cases = {
      {"inspected", cursorFile(simpleAni(3, 8, 8, 4)), kFieldInspect, kResultOk},
      {"edited", cursorFile(simpleAni(3, 8, 8, 4)), kFieldEdit, kResultOk},
      {"a layout the editors refuse, inspected", cursorFile(padded, "padded.ani"), kFieldInspect, kResultOk},
      {"a layout the editors refuse, edited", cursorFile(padded, "padded.ani"), kFieldEdit, kErrBadFormat},
      {"no file, inspected", tempPath("none.ani"), kFieldInspect, kErrOpen},
      {"no file, edited", tempPath("none.ani"), kFieldEdit, kErrCreate},
  };
  for (const Case& c : cases) {
    FieldEditor* editor = nullptr;
    int32_t result = fieldOpen(widen(c.path).c_str(), c.mode, &editor);
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(editor != nullptr, result == kResultOk) << c.name;
    if (editor != nullptr && c.mode == kFieldInspect) {
      EXPECT_EQ(fieldReadForm(editor), kResultOk) << c.name;
    }
    EXPECT_EQ(fieldClose(editor, result), c.result) << c.name;
    ASSERT_TRUE(kernelClean()) << c.name;
  }
}

// One edit of the delays and of every frame's hotspot opens the file once
// and reads its header once: the layout check, whatever the writes after it.
TEST_F(FieldEditorTest, AnEditWalksTheHeaderOnce) {
  TestAni ani = simpleAni(10, 8, 8, 4);
  ani.hasRate = true;
  ani.rate = std::vector<uint32_t>(10, 6);
  std::string path = cursorFile(ani);
  krnTestReset();
  FieldEditor* editor = nullptr;
  ASSERT_EQ(fieldOpen(widen(path).c_str(), kFieldEdit, &editor), kResultOk);
  const std::vector<uint32_t> jiffies(10, 3);
  int32_t result = fieldWriteDelays(editor, jiffies.data(), 10);
  for (int32_t frame = 0; frame < 10 && result == kResultOk; frame++) result = fieldWriteHotspot(editor, frame, 2, 5);
  EXPECT_EQ(fieldClose(editor, result), kResultOk);
  EXPECT_EQ(krnTestCalls(kKrnOpOpen), 1u);
  EXPECT_EQ(headerWalks(callLog()), 1u);

  // What was written is what a fresh open reads.
  ASSERT_EQ(fieldOpen(widen(path).c_str(), kFieldInspect, &editor), kResultOk);
  ASSERT_EQ(fieldReadForm(editor), kResultOk);
  const FieldRecord* record = fieldRecord(editor);
  ASSERT_EQ(record->rateCount, 10);
  ASSERT_EQ(record->framesFound, 10);
  for (int32_t k = 0; k < 10; k++) {
    EXPECT_EQ(record->rates[k], 3u) << k;
    EXPECT_EQ(record->frames[k].images[0].hotspotX, 2) << k;
    EXPECT_EQ(record->frames[k].images[0].hotspotY, 5) << k;
  }
  EXPECT_EQ(fieldClose(editor, kResultOk), kResultOk);
}

// A frame of two images, its data stored in the opposite order to its
// entries, so the first entry's image ends the chunk.
Bytes lastStoredFirst(const TestImage& first, const TestImage& second) {
  TestIcon icon;
  icon.images = {first, second};
  Bytes resource = iconResource(icon);
  Bytes a = imageBytes(first);
  Bytes b = imageBytes(second);
  constexpr uint32_t kEntriesEnd = 6 + 2 * 16;
  Bytes out(resource.begin(), resource.begin() + kEntriesEnd);
  for (int k = 0; k < 4; k++) {
    out[6 + 12 + k] = static_cast<uint8_t>((kEntriesEnd + b.size()) >> (8 * k));
    out[6 + 16 + 12 + k] = static_cast<uint8_t>(kEntriesEnd >> (8 * k));
  }
  append(out, b);
  append(out, a);
  return chunk("icon", out);
}

// A frame's hotspot is refused only over bytes a load of some frame takes as
// image data. A mask goes by the host's bitmap, which a host sizes from a
// header of the frame: the smaller image that ends a frame is read with its
// own mask, so the next frame's entries are free; but where the loader's
// choice (by depth alone, without kPageArgb) takes a smaller image for the
// larger one's bitmap, its mask runs on into the next frame's entries.
TEST_F(FieldEditorTest, AHotspotIsRefusedOnlyWhereAMaskIsRead) {
  TestIcon smallerLast;
  smallerLast.images = {makeImage(16, 16, 4, 1), makeImage(8, 8, 4, 2)};
  struct Case {
    const char* name;
    Bytes first;
    int32_t result;
  };
  const std::vector<Case> cases = {
      {"a smaller image ends the frame before", iconChunk(smallerLast), kResultOk},
      {"it is chosen for the larger one's bitmap", lastStoredFirst(makeImage(8, 8, 4, 1), makeImage(16, 16, 4, 2)),
       kFieldErrEntries},
  };
  for (const Case& c : cases) {
    TestAni ani;
    ani.frames = {c.first, iconChunk(makeImage(8, 8, 4, 3))};
    const Bytes original = buildAni(ani);
    size_t hotspot = frameListOffset(ani) + 12 + c.first.size() + 8 + 6 + 4;
    // Whether a load of the first frame for the larger image's bitmap, by
    // depth alone, reads the second frame's hotspot as mask bits.
    Bytes moved = original;
    moved[hotspot] ^= 0xFF;
    LoadOptions larger;
    larger.bitsPerPixel = 4;
    larger.width = 16;
    larger.height = 16;
    LoadedFrame before = loadBytes(original, larger);
    ASSERT_EQ(before.result, kResultOk) << c.name;
    EXPECT_EQ(before.mask.bits != loadBytes(moved, larger).mask.bits, c.result != kResultOk) << c.name;

    std::string path = tempPath("next.ani");
    writeFile(path, original);
    FieldEditor* editor = nullptr;
    ASSERT_EQ(fieldOpen(widen(path).c_str(), kFieldEdit, &editor), kResultOk) << c.name;
    EXPECT_EQ(fieldClose(editor, fieldWriteHotspot(editor, 1, 3, 4)), c.result) << c.name;
    Bytes edited = readFile(path);
    EXPECT_EQ(getLE16(edited, hotspot), c.result == kResultOk ? 3 : 0) << c.name;
    EXPECT_EQ(getLE16(edited, hotspot + 2), c.result == kResultOk ? 4 : 0) << c.name;
    ASSERT_TRUE(kernelClean()) << c.name;
  }
}

// One entry's hotspot alone: the others keep theirs, and the entry's own
// size bounds it, not the smallest of the frame.
TEST_F(FieldEditorTest, AnImageHotspotIsWrittenIntoItsEntryAlone) {
  TestIcon icon;
  icon.images = {makeImage(8, 8, 4, 1), makeImage(16, 16, 4, 2)};
  TestAni ani;
  ani.frames = {iconChunk(icon)};
  std::string path = cursorFile(ani);
  struct Case {
    const char* name;
    int32_t image;
    uint16_t x, y;
    int32_t result;
  };
  const Case cases[] = {
      {"larger entry past the smaller's side", 1, 12, 9, kResultOk},
      {"smaller entry", 0, 7, 3, kResultOk},
      {"past its entry's side", 0, 8, 0, kFieldErrHotspot},
      {"no such entry", 2, 0, 0, kFieldErrFrame},
      {"negative entry", -1, 0, 0, kFieldErrFrame},
  };
  uint16_t want[2][2] = {{0, 0}, {0, 0}};
  for (const Case& c : cases) {
    FieldEditor* editor = nullptr;
    ASSERT_EQ(fieldOpen(widen(path).c_str(), kFieldEdit, &editor), kResultOk) << c.name;
    EXPECT_EQ(fieldClose(editor, fieldWriteImageHotspot(editor, 0, c.image, c.x, c.y)), c.result) << c.name;
    if (c.result == kResultOk) {
      want[c.image][0] = c.x;
      want[c.image][1] = c.y;
    }
    ASSERT_EQ(fieldOpen(widen(path).c_str(), kFieldInspect, &editor), kResultOk) << c.name;
    ASSERT_EQ(fieldReadForm(editor), kResultOk) << c.name;
    const FieldFrame& f = fieldRecord(editor)->frames[0];
    ASSERT_EQ(f.imageCount, 2) << c.name;
    for (int32_t i = 0; i < 2; i++) {
      EXPECT_EQ(f.images[i].hotspotX, want[i][0]) << c.name << " entry " << i;
      EXPECT_EQ(f.images[i].hotspotY, want[i][1]) << c.name << " entry " << i;
    }
    fieldClose(editor, kResultOk);
    ASSERT_TRUE(kernelClean()) << c.name;
  }
}

}  // namespace
