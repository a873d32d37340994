// anitool's host code over the statically linked filter: PNG files, colour
// reduction, the frame sheet, and saves, loads and edits through the entry
// points, with the kernel layer checked clean after each test.
#include <filesystem>
#include <fstream>

#include "cursor/AniHost.h"
#include "cursor/Edits.h"
#include "Peers.h"
#include "Pictures.h"
#include "pictures/Quantise.h"
#include "pictures/Sheet.h"
#include "TestHost.h"

using namespace anitool;

namespace {

// Every test here runs on KernelTest. The parameterised fixtures further down derive from this
// class rather than from KernelTest, so anything added here reaches them too.
class AnitoolHost : public KernelTest {};

std::string folderFor(const char* name) { return scratchFolder(name); }

// Loads every frame of a file as the tool does: probe, then load.
std::vector<Picture> loadAll(const std::string& path) {
  // An empty result means that the probe of frame 1 failed, so callers must check the size before
  // they index into it.
  std::vector<Picture> frames;
  FltImageInfo info{};
  FltPageOptions options{};
  if (probeFrame(path, 1, &info, &options) != kResultOk) return frames;
  // The count is copied out because each probe in the loop is handed the same info to fill in.
  // Pages are numbered from 1, so the last page equals the count.
  int32_t count = info.totalPages;
  for (int32_t page = 1; page <= count; page++) {
    EXPECT_EQ(probeFrame(path, page, &info, &options), kResultOk) << "frame " << page;
    LoadedFrame frame;
    // EXPECT is used because a function that returns a value cannot contain ASSERT. A frame that
    // fails is still pushed, which keeps index i of the result matched to page i + 1.
    EXPECT_EQ(loadFrame(path, page, info, &frame), kResultOk) << "frame " << page;
    EXPECT_TRUE(frame.gotMask) << "frame " << page;
    frames.push_back(frame.picture);
  }
  return frames;
}

std::vector<std::string> folderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // The directory iterator gives names in no fixed order, so they are sorted before they are
  // compared with an expected list.
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(AnitoolHost, PngKeepsEveryPixelAndNamesWhatIsWrongWithABadOne) {
  std::string folder = folderFor("png");
  Picture picture = gradientPicture(37, 19, 3);
  std::string path = folder + "/p.png";
  std::string detail;
  ASSERT_EQ(writePng(path, picture, &detail), PngStatus::kOk) << detail;
  Picture back;
  ASSERT_EQ(readPng(path, &back, &detail), PngStatus::kOk) << detail;
  EXPECT_TRUE(samePixels(picture, back));

  EXPECT_EQ(readPng(folder + "/missing.png", &back, &detail), PngStatus::kMissing);
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before readPng opens it.
  std::ofstream(folder + "/text.png") << "this is not a picture";
  EXPECT_EQ(readPng(folder + "/text.png", &back, &detail), PngStatus::kNotPng);
  Bytes bytes = readFile(path);
  // Half of the file still holds the 8-byte PNG signature, so the reader must accept it as a PNG
  // and then fail on the missing data. That separates kBroken from the kNotPng of the text file
  // above.
  bytes.resize(bytes.size() / 2);
  writeFile(folder + "/cut.png", bytes);
  EXPECT_EQ(readPng(folder + "/cut.png", &back, &detail), PngStatus::kBroken);
  EXPECT_FALSE(detail.empty());
}

struct QuantiseCase {
  int32_t depth;
  int32_t colours;  // distinct opaque colours in the picture
  // Transparent pixels take up entry 0, so a case with holes can have at most (1 << depth) - 1
  // colours and still fit: 15 at 4 bits, against 16 without holes.
  bool holes;
};

// GoogleTest finds this overload through the argument's namespace and uses it to show the
// parameter in messages, where it would otherwise dump the raw bytes of the struct.
void PrintTo(const QuantiseCase& c, std::ostream* out) {
  *out << c.colours << " colours at " << c.depth << " bits" << (c.holes ? " with holes" : "");
}

class AnitoolQuantise : public AnitoolHost, public ::testing::WithParamInterface<QuantiseCase> {};

// A picture that fits the palette comes back exactly, and transparent pixels
// take index 0, which is black.
TEST_P(AnitoolQuantise, PictureThatFitsThePaletteIsKeptExactly) {
  const QuantiseCase& c = GetParam();
  Picture picture = patternPicture(40, 23, c.colours, c.holes, 5);
  Indexed indexed;
  std::string detail;
  ASSERT_TRUE(quantise(picture, c.depth, &indexed, &detail)) << detail;
  // The palette has its full size however few colours are used, with four bytes for each of the 1
  // << depth entries: 8 bytes at depth 1, 64 at depth 4 and 1024 at depth 8.
  ASSERT_EQ(indexed.palette.size(), static_cast<size_t>(4 << c.depth));
  if (c.holes) {
    // The OR is zero only when all three colour bytes are zero.
    EXPECT_EQ(indexed.palette[0] | indexed.palette[1] | indexed.palette[2], 0) << "entry 0 not black";
  }
  for (int32_t y = 0; y < picture.height; y++) {
    for (int32_t x = 0; x < picture.width; x++) {
      const uint8_t* p = picture.pixel(x, y);
      // The index array holds one byte per pixel at every depth, row after row with no padding;
      // nothing is packed at this stage. The cast widens y before the multiplication.
      uint8_t index = indexed.index[static_cast<size_t>(y) * picture.width + x];
      ASSERT_LT(index, 1 << c.depth);
      if (!opaque(p)) {
        // Only the index matters for a transparent pixel. Its own colour bytes are not compared,
        // because they need not match the black of entry 0.
        ASSERT_EQ(index, 0) << x << "," << y;
        continue;
      }
      // Palette entries are stored blue, green, red, while picture pixels are red, green, blue,
      // alpha. That is why bytes 0 and 2 are compared crosswise.
      const uint8_t* entry = &indexed.palette[index * 4u];
      ASSERT_EQ(entry[2], p[0]) << x << "," << y;
      ASSERT_EQ(entry[1], p[1]) << x << "," << y;
      ASSERT_EQ(entry[0], p[2]) << x << "," << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, AnitoolQuantise,
                         ::testing::Values(QuantiseCase{1, 1, true}, QuantiseCase{1, 2, false},
                                           QuantiseCase{4, 15, true}, QuantiseCase{4, 16, false},
                                           QuantiseCase{8, 255, true}, QuantiseCase{8, 256, false}));

TEST_F(AnitoolHost, TooManyColoursAreReducedToThePalette) {
  Picture picture = gradientPicture(64, 64, 1);
  for (int32_t depth : {1, 4, 8}) {
    Indexed indexed;
    std::string detail;
    ASSERT_TRUE(quantise(picture, depth, &indexed, &detail)) << detail;
    for (size_t i = 0; i < indexed.index.size(); i++) {
      // Which colours the reduction picks is left open. Fixed here are the two rules a saved frame
      // depends on: each index lies inside the palette, and transparent pixels stay on entry 0.
      ASSERT_LT(indexed.index[i], 1 << depth);
      // Byte 3 of a pixel is its alpha, and a value below 128 counts as transparent. Index i and
      // pixel i line up because both arrays run row by row.
      if (picture.rgba[i * 4 + 3] < 128) {
        ASSERT_EQ(indexed.index[i], 0);
      }
    }
  }
}

TEST_F(AnitoolHost, SheetShowsFramesOnACheckerboard) {
  Picture red = makePicture(32, 32);
  for (int32_t y = 0; y < 32; y++) {
    // Only the right half is painted, so each frame has one half that must show red and one that
    // must let the checkerboard through.
    for (int32_t x = 16; x < 32; x++) {
      uint8_t* p = red.pixel(x, y);
      p[0] = 255;
      p[3] = 255;
    }
  }
  Picture sheet = renderSheet({red, red, red});
  // Small cursors are magnified twice, with a gap of 8 around each.
  EXPECT_EQ(sheet.width, 8 + 3 * (64 + 8));
  // The 32 rows become 64, with a gap of 8 above and 8 below, which makes 80.
  EXPECT_EQ(sheet.height, 64 + 16);
  // The second frame starts at x = 8 + 72 = 80. Going 40 further lands on source column 20 after
  // halving, inside the red half that starts at column 16.
  const uint8_t* drawn = sheet.pixel(8 + 72 + 40, 8 + 10);
  EXPECT_EQ(drawn[0], 255);
  EXPECT_EQ(drawn[1], 0);
  // Four pixels into the second frame is source column 2, in the unpainted half, so a light grey
  // of the checkerboard is expected there.
  const uint8_t* background = sheet.pixel(8 + 72 + 4, 8 + 10);
  EXPECT_EQ(background[0], background[1]);
  EXPECT_GE(background[0], 200);
  // Both points lie in the top margin, above the frames, and 8 pixels apart they must fall on
  // squares of different shades.
  EXPECT_NE(sheet.pixel(0, 0)[0], sheet.pixel(8, 0)[0]) << "no checkerboard";
}

struct DepthCase {
  int32_t depth;
  int32_t width;
  int32_t height;
};

void PrintTo(const DepthCase& c, std::ostream* out) {
  *out << c.width << "x" << c.height << " at " << c.depth << " bits";
}

class AnitoolRoundTrip : public AnitoolHost, public ::testing::WithParamInterface<DepthCase> {};

// Widths around the row-padding boundaries of every depth.
TEST_P(AnitoolRoundTrip, SavedPictureLoadsBackUnchanged) {
  const DepthCase& c = GetParam();
  std::string path = folderFor("trip") + "/one.ani";
  // At 24 bits there is no palette to fit, so a gradient will do. At the other depths the picture
  // has one colour fewer than the palette has entries, for example 255 at 8 bits, which leaves
  // entry 0 to the transparent pixels and keeps colour reduction from altering anything.
  Picture picture = c.depth == 24 ? gradientPicture(c.width, c.height, 2)
                                  : patternPicture(c.width, c.height, (1 << c.depth) - 1, true, 2);
  EditOutcome outcome = createFromPictures(path, {picture}, c.depth);
  ASSERT_EQ(outcome.result, kResultOk) << outcome.detail;
  ASSERT_TRUE(kernelClean());

  FltImageInfo info{};
  FltPageOptions options{};
  ASSERT_EQ(probeFrame(path, 1, &info, &options), kResultOk);
  EXPECT_EQ(info.width, c.width);
  EXPECT_EQ(info.height, c.height);
  EXPECT_EQ(info.bitsPerPixel, static_cast<uint32_t>(c.depth));
  EXPECT_EQ(info.totalPages, 1);
  LoadedFrame frame;
  ASSERT_EQ(loadFrame(path, 1, info, &frame), kResultOk);
  EXPECT_TRUE(samePixels(asSaved(picture), frame.picture));
}

// Bitmap rows are padded to 4 bytes. At 1 bit, width 32 fills 4 bytes exactly and 33 spills into
// 8; at 8 bits, 31 needs one byte of padding; at 24 bits, 5 pixels take 15 bytes and one of
// padding. The side of 255 is the last one accepted, since 256 is refused in a later test.
INSTANTIATE_TEST_SUITE_P(
    Depths, AnitoolRoundTrip,
    ::testing::Values(DepthCase{1, 32, 32}, DepthCase{1, 33, 7}, DepthCase{1, 1, 1},
                      DepthCase{4, 7, 9}, DepthCase{4, 64, 3}, DepthCase{8, 1, 1}, DepthCase{8, 31, 17},
                      DepthCase{8, 255, 255}, DepthCase{24, 5, 5}, DepthCase{24, 32, 32},
                      DepthCase{24, 255, 2}),
    [](const ::testing::TestParamInfo<DepthCase>& info) {
      // Test names may hold only letters, digits and underscores and must be unique, so all three
      // values go in, as in d1_33x7.
      return "d" + std::to_string(info.param.depth) + "_" + std::to_string(info.param.width) +
             "x" + std::to_string(info.param.height);
    });

TEST_F(AnitoolHost, InsertReplaceAndDeleteKeepFrameOrder) {
  std::string folder = folderFor("edits");
  std::string path = folder + "/e.ani";
  std::vector<Picture> p;
  // Each picture has its own width, 16, 18, 20, 22 and 24, so a frame that ends up in the wrong
  // place cannot pass for its neighbour.
  for (uint32_t i = 0; i < 5; i++) p.push_back(patternPicture(16 + 2 * i, 12, 15, true, i));
  ASSERT_EQ(createFromPictures(path, {p[0], p[2]}, 4).result, kResultOk);
  // Inserting at 2 puts the new frame before the present frame 2, which moves to 3.
  ASSERT_EQ(saveOnCopy(path, p[1], 8, SaveMode::kInsert, 2).result, kResultOk);  // 0 1 2
  ASSERT_EQ(saveOnCopy(path, p[4], 24, SaveMode::kAppend, 0).result, kResultOk);  // 0 1 2 4
  ASSERT_EQ(saveOnCopy(path, p[3], 4, SaveMode::kReplace, 4).result, kResultOk);  // 0 1 2 3
  // Fifteen colours do not fit in 1 bit, so this frame is stored reduced. That does no harm, as
  // the next step deletes it and only its effect on the order counts.
  ASSERT_EQ(saveOnCopy(path, p[4], 1, SaveMode::kInsert, 1).result, kResultOk);   // 4 0 1 2 3
  ASSERT_EQ(deleteOnCopy(path, 1).result, kResultOk);                            // 0 1 2 3
  std::vector<Picture> frames = loadAll(path);
  ASSERT_EQ(frames.size(), 4u);
  // The surviving frames were saved at 4, 8, 4 and 4 bits, so this also shows that frames of
  // different depths can live in one file.
  for (size_t i = 0; i < 4; i++) EXPECT_TRUE(samePixels(asSaved(p[i]), frames[i])) << "frame " << i + 1;
  EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"e.ani"})
      << "an edit copy was left behind";
}

TEST_F(AnitoolHost, RefusedEditsLeaveNoFileAndNoCopy) {
  std::string folder = folderFor("refused");
  std::string path = folder + "/r.ani";
  // A width of 256 is one more than the largest side that the round-trip cases save.
  Picture big = patternPicture(256, 4, 3, false, 0);
  EXPECT_EQ(createFromPictures(path, {big}, 8).result, kErrTooLarge);
  EXPECT_TRUE(folderEntries(folder).empty());
  ASSERT_EQ(createFromPictures(path, {patternPicture(8, 8, 3, false, 0)}, 8).result, kResultOk);
  Bytes before = readFile(path);
  EXPECT_EQ(saveOnCopy(path, big, 8, SaveMode::kAppend, 0).result, kErrTooLarge);
  EXPECT_EQ(deleteOnCopy(path, 1).result, kErrOnlyPage);
  // The page range is checked ahead of the rule about the last frame: page 2 of a one-frame file
  // gives kErrPageRange, not kErrOnlyPage.
  EXPECT_EQ(deleteOnCopy(path, 2).result, kErrPageRange);
  EXPECT_EQ(readFile(path), before);
  EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"r.ani"});
  // The picture is too large as well, yet the missing file is what gets reported, because the copy
  // is made before the filter sees the picture.
  EXPECT_EQ(saveOnCopy(folder + "/none.ani", big, 8, SaveMode::kAppend, 0).result, kEditCopyFailed);

  // Root could edit a read-only file; the tool does not, whoever runs it.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  EditOutcome outcome = saveOnCopy(path, patternPicture(8, 8, 3, false, 1), 8, SaveMode::kAppend, 0);
  EXPECT_EQ(outcome.result, kEditCopyFailed);
  EXPECT_EQ(outcome.detail, "the file is read-only; make it writable (chmod u+w) to edit it");
  EXPECT_EQ(deleteOnCopy(path, 1).result, kEditCopyFailed);
  EXPECT_EQ(createFromPictures(path, {patternPicture(8, 8, 3, false, 1)}, 8).result, kEditCopyFailed);
  EXPECT_EQ(readFile(path), before);
  EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"r.ani"});
}

enum class EditKind { kAppend, kInsert, kReplace, kDelete, kCreate, kHotspot, kTiming };

struct FaultCase {
  EditKind kind;
  KrnOp op;
  KrnFault fault;
  // Serves as the scratch folder's name and as the test name, so it must be unique in the table
  // and made of letters and digits only.
  const char* name;
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class AnitoolFaults : public AnitoolHost, public ::testing::WithParamInterface<FaultCase> {};

// A deletion reports success even when the final size fix-up failed: the
// frame is gone, and only the RIFF and frame-list sizes, which no reader
// relies on, may be stale.
::testing::AssertionResult sameButContainerSizes(const Bytes& got, const Bytes& expected) {
  // Equal lengths are required first, since the loop below uses one index for both buffers.
  if (got.size() != expected.size()) return ::testing::AssertionFailure() << "length differs";
  // The search starts after the 12-byte RIFF header, which is the tag, the size and the form type.
  size_t list = 12;
  // A list chunk is the tag LIST, a 4-byte size and then its type, so the type is compared 8 bytes
  // in. The bound of 12 keeps both comparisons inside the buffer.
  while (list + 12 <= expected.size() &&
         !(std::equal(expected.begin() + list, expected.begin() + list + 4, "LIST") &&
           std::equal(expected.begin() + list + 8, expected.begin() + list + 12, "fram"))) {
    list++;
  }
  for (size_t i = 0; i < got.size(); i++) {
    // Bytes 4 to 7 hold the RIFF size, and the 4 bytes after the LIST tag hold the frame list's
    // size. With the list at offset 100, bytes 104 to 107 may differ too.
    bool sizeField = (i >= 4 && i < 8) || (i >= list + 4 && i < list + 8);
    if (got[i] != expected[i] && !sizeField) {
      return ::testing::AssertionFailure() << "byte " << i << " differs outside the size fields";
    }
  }
  return ::testing::AssertionSuccess();
}

// The clean run and every faulted run go through here, so that both perform exactly the same edit
// and their files can be compared byte by byte. Insert, replace and delete aim at frame 2, the
// middle of the three, so that there are frames on both sides to disturb.
EditOutcome runEdit(EditKind kind, const std::string& path, const Picture& extra) {
  switch (kind) {
    case EditKind::kAppend: return saveOnCopy(path, extra, 8, SaveMode::kAppend, 0);
    case EditKind::kInsert: return saveOnCopy(path, extra, 8, SaveMode::kInsert, 2);
    case EditKind::kReplace: return saveOnCopy(path, extra, 8, SaveMode::kReplace, 2);
    case EditKind::kDelete: return deleteOnCopy(path, 2);
    case EditKind::kHotspot: {
      FieldPlan plan;
      plan.hotspot = true;
      plan.hotspotFrame = 1;
      plan.hotspotX = 3;
      plan.hotspotY = 4;
      return fieldsOnCopy(path, plan);
    }
    case EditKind::kTiming: {
      FieldPlan plan;
      plan.everyStep = true;
      plan.everyStepJiffies = 7;
      return fieldsOnCopy(path, plan);
    }
    case EditKind::kCreate: break;
  }
  // The target already exists when this runs, so the creation has to be told to replace it. Two
  // frames instead of three make the result differ from the original.
  return createFromPictures(path, {extra, extra}, 8, Existing::kReplaceCursor);
}

// The filter rolls nothing back; the tool's copy must. Each kernel call of
// the edit fails in turn: the edit either fails and leaves the original byte
// for byte as it was, or succeeds with the file a clean edit makes; no copy
// is ever left beside it.
TEST_P(AnitoolFaults, FailedEditLeavesTheOriginalByteIdentical) {
  const FaultCase& c = GetParam();
  std::string folder = folderFor(c.name);
  std::string path = folder + "/f.ani";
  std::vector<Picture> p;
  for (uint32_t i = 0; i < 3; i++) p.push_back(patternPicture(20, 20, 15, true, i));
  ASSERT_EQ(createFromPictures(path, p, 4).result, kResultOk);
  const Bytes original = readFile(path);
  // With 200 colours and the transparent entry, the picture fits the 8-bit palette that runEdit
  // saves with.
  Picture extra = patternPicture(24, 18, 200, true, 9);

  // The reset comes after the setup, so that the count below covers the edit alone and not the
  // creation of the file.
  krnTestReset();
  ASSERT_EQ(runEdit(c.kind, path, extra).result, kResultOk);
  const uint32_t calls = krnTestCalls(c.op);
  const Bytes edited = readFile(path);
  // If the clean edit changed nothing, the comparisons in the loop could not tell a finished edit
  // from an untouched original.
  ASSERT_NE(edited, original);
  ASSERT_GT(calls, 0u);

  uint32_t failures = 0;
  for (uint32_t n = 1; n <= calls; n++) {
    // An earlier round may have succeeded and changed the file, so each round starts again from
    // the original bytes.
    writeFile(path, original);
    krnTestReset();
    krnTestFailNth(c.op, n, c.fault);
    EditOutcome outcome = runEdit(c.kind, path, extra);
    // Calls are numbered from 1, so 0 disarms the fault. This is done before the checks, so that a
    // fault that has not fired yet cannot strike them.
    krnTestFailNth(c.op, 0, c.fault);
    ASSERT_TRUE(kernelClean()) << "fault at call " << n;
    ASSERT_EQ(folderEntries(folder), std::vector<std::string>{"f.ani"}) << "fault at call " << n;
    if (outcome.result == kResultOk) {
      Bytes got = readFile(path);
      // Deletion is the one edit allowed to succeed with stale sizes, so it alone gets the looser
      // comparison.
      if (c.kind == EditKind::kDelete) {
        ASSERT_TRUE(sameButContainerSizes(got, edited)) << "fault at call " << n;
      } else {
        ASSERT_EQ(got, edited) << "fault at call " << n << " gave success with another file";
      }
      continue;
    }
    ASSERT_EQ(readFile(path), original) << "fault at call " << n << " changed the original, result "
                                         << outcome.result;
    failures++;
  }
  // Without this the test would pass even if the faults never took effect, since every round would
  // then count as a clean success.
  EXPECT_GT(failures, 0u) << "no fault made the edit fail";
}

// In place there is no copy to fall back on: a write that went wrong
// unseen is reported, naming the frame, and never as a success with a
// damaged frame.
TEST_F(AnitoolHost, CorruptedWriteInPlaceIsReportedNotPassed) {
  std::string folder = folderFor("inplace-corrupt");
  std::string path = folder + "/f.ani";
  std::vector<Picture> p;
  for (uint32_t i = 0; i < 3; i++) p.push_back(patternPicture(20, 20, 15, true, i));
  ASSERT_EQ(createFromPictures(path, p, 4).result, kResultOk);
  const Bytes original = readFile(path);
  krnTestReset();
  ASSERT_EQ(deleteOnCopy(path, 2, EditWay::kInPlace).result, kResultOk);
  const uint32_t calls = krnTestCalls(kKrnOpWrite);
  // Decoded frames are the reference here rather than file bytes, because a wrong byte that alters
  // no picture may be passed as a success.
  const std::vector<Picture> clean = loadAll(path);
  uint32_t reported = 0;
  for (uint32_t n = 1; n <= calls; n++) {
    writeFile(path, original);
    krnTestReset();
    // The damaged write reports success, so no return code gives it away. Only reading the result
    // back can reveal it.
    krnTestFailNth(kKrnOpWrite, n, kKrnFaultCorrupt);
    EditOutcome outcome = deleteOnCopy(path, 2, EditWay::kInPlace);
    krnTestFailNth(kKrnOpWrite, 0, kKrnFaultCorrupt);
    ASSERT_TRUE(kernelClean()) << "write " << n;
    // Success is acceptable only if every remaining frame still decodes to the same pixels as
    // after the clean deletion.
    if (outcome.result == kResultOk) {
      std::vector<Picture> got = loadAll(path);
      ASSERT_EQ(got.size(), clean.size()) << "write " << n;
      for (size_t i = 0; i < got.size(); i++) EXPECT_TRUE(samePixels(got[i], clean[i])) << "write " << n;
      continue;
    }
    // The filter may see the damage itself; then it is its failure that is reported.
    if (outcome.result != kEditCheckFailed) continue;
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(outcome.detail.rfind("the check of the edited file failed: ", 0), 0u) << outcome.detail;
    EXPECT_NE(outcome.detail.find("edited in place and may be damaged"), std::string::npos) << outcome.detail;
    reported++;
  }
  // Rounds that succeed or fail inside the filter skip the message checks, so at least one must
  // have got as far as them.
  EXPECT_GT(reported, 0u) << "no corrupted write was reported";
}

// Each row pairs an edit with one kind of kernel call and one way for it to go wrong, and the test
// then repeats the edit once for every such call. A new row must name a call that its edit really
// makes, or the check for a count above zero fails.
INSTANTIATE_TEST_SUITE_P(
    Edits, AnitoolFaults,
    ::testing::Values(FaultCase{EditKind::kAppend, kKrnOpWrite, kKrnFaultFail, "appendWrite"},
                      FaultCase{EditKind::kAppend, kKrnOpWrite, kKrnFaultShort, "appendShort"},
                      FaultCase{EditKind::kAppend, kKrnOpAllocate, kKrnFaultFail, "appendAlloc"},
                      FaultCase{EditKind::kInsert, kKrnOpWrite, kKrnFaultShort, "insertShort"},
                      FaultCase{EditKind::kInsert, kKrnOpSeek, kKrnFaultFail, "insertSeek"},
                      FaultCase{EditKind::kInsert, kKrnOpRead, kKrnFaultShort, "insertRead"},
                      FaultCase{EditKind::kReplace, kKrnOpWrite, kKrnFaultFail, "replaceWrite"},
                      FaultCase{EditKind::kReplace, kKrnOpSeek, kKrnFaultFail, "replaceSeek"},
                      FaultCase{EditKind::kDelete, kKrnOpWrite, kKrnFaultShort, "deleteShort"},
                      FaultCase{EditKind::kDelete, kKrnOpRead, kKrnFaultFail, "deleteRead"},
                      FaultCase{EditKind::kDelete, kKrnOpSeek, kKrnFaultFail, "deleteSeek"},
                      // A write that stores wrong bytes and says it stored them: the
                      // tool's check of the copy is all that stands between it and the file.
                      FaultCase{EditKind::kDelete, kKrnOpWrite, kKrnFaultCorrupt, "deleteCorrupt"},
                      FaultCase{EditKind::kHotspot, kKrnOpWrite, kKrnFaultCorrupt, "hotspotCorrupt"},
                      FaultCase{EditKind::kTiming, kKrnOpWrite, kKrnFaultCorrupt, "timingCorrupt"},
                      FaultCase{EditKind::kCreate, kKrnOpWrite, kKrnFaultFail, "createWrite"},
                      FaultCase{EditKind::kCreate, kKrnOpAllocate, kKrnFaultFail, "createAlloc"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
