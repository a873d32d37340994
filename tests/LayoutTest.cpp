// checkEditLayout: which files the editors take, and the offsets they get.
#include "Krn.h"
#include "Layout.h"
#include "TestHost.h"

namespace {

class LayoutTest : public KernelTest {};

// The layout may own a frame table, so a test that gets kResultOk must pass it to
// releaseEditLayout before it expects a clean kernel.
struct Checked {
  int32_t result;
  EditLayout layout;
};

// Runs the check on bytes and closes the file; the layout's frame table
// stays for the caller to look at and release.
Checked check(const Bytes& file) {
  std::string path = tempPath("layout.ani");
  writeFile(path, file);
  int32_t handle = openForEdit(path);
  // A non-fatal check is used because the fatal ASSERT forms need a function that returns void.
  EXPECT_GE(handle, 0);
  // The reset comes after the open, so the counters cover the check alone. Tests also read them
  // after this function returns, as the bounded-table test does for allocations.
  krnTestReset();
  Checked c;
  c.result = checkEditLayout(handle, &c.layout);
  EXPECT_EQ(krnTestCalls(kKrnOpWrite), 0u);
  krnCloseFile(handle);
  return c;
}

// Frames of 8 x 8 at depth 1: the first of odd size, for the pad byte cases.
TestAni oddFirst(int frames) {
  TestAni cursor = simpleAni(frames, 8, 8, 1);
  cursor.frames[0].push_back(0x5A);  // one byte of trailing data: odd size 143
  // The chunk's size field starts at offset 4 and leaves out the 8-byte header: 143 - 8 = 135.
  // Only the low byte is rewritten, which is enough while the size stays below 256.
  cursor.frames[0][4] = static_cast<uint8_t>(cursor.frames[0].size() - 8);
  return cursor;
}

TEST_F(LayoutTest, OffsetsOfEveryLaidOutFile) {
  struct Case {
    const char* name;
    TestAni cursor;
  };
  std::vector<Case> cases;
  TestAni plain = simpleAni(3, 8, 8, 1);
  cases.push_back({"three frames", plain});
  TestAni tables = plain;
  tables.hasRate = true;
  tables.rate = {6, 7};  // short: not the layout's concern
  tables.hasSeq = true;
  tables.seq = {0, 1, 2, 2};
  tables.leadingList = listChunk("INFO", Bytes(5, 'z'));  // odd size, no pad
  cases.push_back({"leading list and both tables", tables});
  cases.push_back({"an odd-sized frame, no pad", oddFirst(3)});
  TestAni empty = plain;
  // With no frames left, the count in the header is set by hand. An empty list is accepted with a
  // count of 0 and, in the next case, with a negative one; both are reported as 0 frames.
  empty.frames.clear();
  empty.setFrameCount = true;
  empty.frameCount = 0;
  cases.push_back({"no frame, empty list", empty});
  TestAni negative = empty;
  negative.frameCount = -4;
  cases.push_back({"negative count, empty list", negative});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = buildAni(c.cursor);
    Checked got = check(file);
    ASSERT_EQ(got.result, kResultOk);
    const EditLayout& l = got.layout;
    EXPECT_EQ(l.walk.fileLength, static_cast<int32_t>(file.size()));
    EXPECT_EQ(l.walk.listOffset, static_cast<int32_t>(frameListOffset(c.cursor)));
    // The RIFF id, its size and the form type take 12 bytes, and a leading list pushes the header
    // chunk back by its full length.
    EXPECT_EQ(l.walk.anihOffset, static_cast<int32_t>(12 + c.cursor.leadingList.size()));
    EXPECT_EQ(l.walk.rate.present, c.cursor.hasRate);
    EXPECT_EQ(l.walk.seq.present, c.cursor.hasSeq);
    // This must stop the test on a mismatch, since the loop below indexes both tables by this
    // count.
    ASSERT_EQ(l.frameCount, static_cast<int32_t>(c.cursor.frames.size()));
    EXPECT_EQ(l.frames == nullptr, c.cursor.frames.empty());
    // Frames are expected back to back with no pad byte. After the odd frame of 143 bytes, the
    // second one starts at firstFrame + 143.
    int32_t at = l.walk.firstFrame;
    for (int32_t i = 0; i < l.frameCount; i++) {
      EXPECT_EQ(l.frames[i], at) << "frame " << i;
      // The size is that of the chunk's data, so the 8-byte header is taken off: 135 for the odd
      // frame.
      EXPECT_EQ(editFrameSize(&l, i), static_cast<int32_t>(c.cursor.frames[static_cast<size_t>(i)].size()) - 8);
      at += static_cast<int32_t>(c.cursor.frames[static_cast<size_t>(i)].size());
    }
    releaseEditLayout(&got.layout);
    releaseEditLayout(&got.layout);  // twice is harmless
    EXPECT_TRUE(kernelClean());
  }
}

// Every file the editors cannot keep whole is refused, with nothing left
// allocated.
TEST_F(LayoutTest, RefusesWhatAnEditWouldDamage) {
  struct Case {
    const char* name;
    Bytes file;
  };
  std::vector<Case> cases;
  TestAni base = simpleAni(3, 8, 8, 1);
  base.hasRate = true;
  base.rate = {6, 7, 8};
  // Cases that damage single bytes or cut the file start from this image, and list is where its
  // frame list's header begins. The others change the description and build anew.
  Bytes good = buildAni(base);
  size_t list = frameListOffset(base);

  TestAni padded = oddFirst(2);
  // The size field was set before this byte is added and still says 135. The next chunk is
  // therefore looked for at 143 but begins at 144.
  padded.frames[0].push_back(0);  // the pad byte RIFF writers add
  cases.push_back({"pad byte after an odd-sized frame", buildAni(padded)});
  TestAni padLast = oddFirst(1);
  padLast.trailing = Bytes(1, 0);
  cases.push_back({"pad byte after the last frame", buildAni(padLast)});
  TestAni oddRate = base;
  oddRate.hasRate = false;
  // The table holds 9 bytes of data, and the zero pushed after it lies outside the declared size.
  // The normal rate table is switched off so that the file has only this one.
  oddRate.raw = chunk("rate", Bytes{6, 0, 0, 0, 7, 0, 0, 0, 8});
  oddRate.raw.push_back(0);
  cases.push_back({"pad byte after an odd-sized rate", buildAni(oddRate)});
  TestAni seqAfter = base;
  seqAfter.trailing = chunk("seq ", table({0, 1, 2}));
  cases.push_back({"seq after the frame list", buildAni(seqAfter)});
  TestAni rateAfter = base;
  // Without this the file would hold a rate table before the list as well, and the case would not
  // show the position alone being refused.
  rateAfter.hasRate = false;
  rateAfter.trailing = chunk("rate", table({6, 7, 8}));
  cases.push_back({"rate after the frame list", buildAni(rateAfter)});
  TestAni infoAfter = base;
  infoAfter.trailing = listChunk("INFO", chunk("INAM", Bytes(6, 'a')));
  cases.push_back({"INFO list after the frame list", buildAni(infoAfter)});
  TestAni junk = base;
  junk.trailing = Bytes(21, 0xEE);
  cases.push_back({"bytes after the last frame", buildAni(junk)});
  Bytes cut = good;
  // Each frame here is 142 bytes long, so the 30 bytes are all lost from the last one while its
  // header still claims the full size.
  cut.resize(cut.size() - 30);
  cases.push_back({"the last frame cut short", cut});
  TestAni more = base;
  more.setFrameCount = true;
  more.frameCount = 5;
  cases.push_back({"count above the chunks held", buildAni(more)});
  TestAni fewer = base;
  fewer.setFrameCount = true;
  fewer.frameCount = 2;
  cases.push_back({"count below the chunks held", buildAni(fewer)});
  TestAni zero = base;
  zero.setFrameCount = true;
  zero.frameCount = 0;
  cases.push_back({"count 0 over a list with chunks", buildAni(zero)});
  TestAni negative = base;
  negative.setFrameCount = true;
  negative.frameCount = -1;
  cases.push_back({"negative count over a list with chunks", buildAni(negative)});
  TestAni huge = base;
  huge.setFrameCount = true;
  huge.frameCount = 0x7FFFFFFF;
  cases.push_back({"a count no file could hold", buildAni(huge)});
  TestAni notIcon = base;
  // Chunk ids are compared with case, so "Icon" is not "icon". Putting it in the last chunk shows
  // that the check goes through the whole list.
  notIcon.frames[2][0] = 'I';
  cases.push_back({"the last chunk not icon", buildAni(notIcon)});
  TestAni negSize = base;
  // A size of -8 plus the 8-byte header gives a step of 0, so a walk that trusted it would stay on
  // the same chunk.
  negSize.frames[1] = chunkSized("icon", -8, Bytes());
  cases.push_back({"a chunk of negative size", buildAni(negSize)});
  TestAni framx = base;
  framx.listType = "frax";
  cases.push_back({"list type other than fram", buildAni(framx)});
  Bytes noList = good;
  noList[list] = 'l';
  cases.push_back({"no frame list", noList});
  TestAni longRate = base;
  longRate.hasRate = false;
  // The header declares 70000 bytes but only 12 follow.
  longRate.raw = chunkSized("rate", 70000, table({6, 7, 8}));
  cases.push_back({"rate beyond the end", buildAni(longRate)});
  Bytes notRiff = good;
  notRiff[0] = 'X';
  cases.push_back({"not RIFF", notRiff});
  // The list header is 12 bytes long, so 6 bytes end in the middle of its size field.
  cases.push_back({"cut in the frame-list header", Bytes(good.begin(), good.begin() + static_cast<ptrdiff_t>(list + 6))});
  cases.push_back({"empty", Bytes()});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Checked got = check(c.file);
    EXPECT_EQ(got.result, kErrBadFormat);
    // A refusal leaves no table, which is why this loop has no release.
    EXPECT_EQ(got.layout.frames, nullptr);
    EXPECT_TRUE(kernelClean());
  }
}

TEST_F(LayoutTest, FrameTableIsBoundedByTheFile) {
  // A count as large as the list could hold at 8 bytes a chunk is allocated
  // for; one more is refused before any allocation.
  TestAni cursor = simpleAni(1, 8, 8, 1);
  // Empty chunks are the smallest possible, 8 bytes each. The 40 of them fill 320 bytes, and a
  // count of 41 would need 328.
  cursor.frames.assign(40, chunk("icon", Bytes()));
  Bytes file = buildAni(cursor);
  Checked fits = check(file);
  ASSERT_EQ(fits.result, kResultOk);
  EXPECT_EQ(fits.layout.frameCount, 40);
  releaseEditLayout(&fits.layout);

  cursor.setFrameCount = true;
  cursor.frameCount = 41;
  Checked over = check(buildAni(cursor));
  EXPECT_EQ(over.result, kErrBadFormat);
  // The count is still that of the check, which reset it just before it ran.
  EXPECT_EQ(krnTestCalls(kKrnOpAllocate), 0u);

  // A refused allocation is reported as such.
  std::string path = tempPath("nomem.ani");
  writeFile(path, file);
  int32_t handle = openForEdit(path);
  krnTestReset();
  // The frame table is the check's first allocation, so the failure hits it, and the result must
  // differ from the one for a bad file.
  krnTestFailNth(kKrnOpAllocate, 1, kKrnFaultFail);
  EditLayout layout;
  EXPECT_EQ(checkEditLayout(handle, &layout), kErrNoMemory);
  EXPECT_EQ(layout.frames, nullptr);
  krnCloseFile(handle);
  EXPECT_TRUE(kernelClean());
}

}  // namespace
