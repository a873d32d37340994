// The one table of header chunks: the walk records each chunk of the table
// where it stands, and the layout an edit moves is the one a fresh walk of
// the edited file finds, for every set of chunks the table names.
#include <vector>

#include "Krn.h"
#include "Layout.h"
#include "TestHost.h"
#include "TimingEdits.h"

namespace {

class HeaderChunksTest : public KernelTest {};

// Every chunk that the editors' strict walk checks.
constexpr WalkCodes strictCodes() {
  WalkCodes codes = kWalkUntested;
  codes.frameList = kErrBadFormat;
  codes.strict = true;
  return codes;
}
constexpr WalkCodes kStrictCodes = strictCodes();

// A three-frame file holding the chunks of the table whose bits are set in
// present, each a table of `entries` entries for a step count of 3: fewer
// entries than steps make an edit grow the table, more make it shrink.
TestAni withChunks(unsigned present, size_t entries) {
  TestAni cursor = simpleAni(3, 4, 4, 1);
  cursor.setStepCount = true;
  cursor.stepCount = 3;
  for (int i = 0; i < kHeaderChunkCount; i++) {
    if ((present & (1u << i)) == 0) continue;
    std::vector<uint32_t> values(entries, 1);
    if (kHeaderChunks[i].tag == kTagRate) {
      cursor.hasRate = true;
      cursor.rate = values;
    } else if (kHeaderChunks[i].tag == kTagSeq) {
      cursor.hasSeq = true;
      cursor.seq = std::vector<uint32_t>(entries, 0);
    } else {
      ADD_FAILURE() << "a chunk of the table that the builder cannot make";
    }
  }
  return cursor;
}

WalkState walkOf(int32_t handle) {
  WalkState walk;
  startWalk(&walk);
  EXPECT_EQ(walkToAnih(handle, &kStrictCodes, &walk), kResultOk);
  EXPECT_EQ(walkToFrameList(handle, &kStrictCodes, &walk), kResultOk);
  return walk;
}

void expectSameChunks(const WalkState& moved, const WalkState& walked) {
  for (int i = 0; i < kHeaderChunkCount; i++) {
    SCOPED_TRACE(i);
    const OptionalChunk* a = headerChunk(&moved, &kHeaderChunks[i]);
    const OptionalChunk* b = headerChunk(&walked, &kHeaderChunks[i]);
    EXPECT_EQ(a->present, b->present);
    if (!a->present || !b->present) continue;
    EXPECT_EQ(a->headerOffset, b->headerOffset);
    EXPECT_EQ(a->size, b->size);
    EXPECT_EQ(a->dataOffset, b->dataOffset);
  }
  EXPECT_EQ(moved.listOffset, walked.listOffset);
  EXPECT_EQ(moved.firstFrame, walked.firstFrame);
  EXPECT_EQ(moved.fileLength, walked.fileLength);
  EXPECT_TRUE(walkOffsetsChain(&moved));
}

TEST_F(HeaderChunksTest, TheWalkRecordsEachChunkWhereItStands) {
  for (unsigned present = 0; present < (1u << kHeaderChunkCount); present++) {
    SCOPED_TRACE(present);
    Bytes file = buildAni(withChunks(present, 3));
    std::string path = tempPath("chunks.ani");
    writeFile(path, file);
    int32_t handle = openForEdit(path);
    ASSERT_GE(handle, 0);
    WalkState walk = walkOf(handle);
    krnCloseFile(handle);
    // Each chunk present stands right behind the one before, as the table
    // orders them, the first right behind "anih".
    size_t at = 12 + 44;
    for (int i = 0; i < kHeaderChunkCount; i++) {
      const OptionalChunk* chunk = headerChunk(&walk, &kHeaderChunks[i]);
      EXPECT_EQ(chunk->present, (present & (1u << i)) != 0);
      if (!chunk->present) continue;
      EXPECT_EQ(static_cast<size_t>(chunk->headerOffset), at);
      EXPECT_EQ(getLE32(file, at), kHeaderChunks[i].tag);
      at += 8 + static_cast<size_t>(chunk->size);
    }
    EXPECT_EQ(static_cast<size_t>(walk.listOffset), at);
    EXPECT_TRUE(walkOffsetsChain(&walk));
  }
}

TEST_F(HeaderChunksTest, TheMovedLayoutIsTheOneTheEditedFileHas) {
  const size_t entryCounts[] = {0, 2, 3, 6};
  for (unsigned present = 0; present < (1u << kHeaderChunkCount); present++) {
    for (size_t entries : entryCounts) {
      for (int32_t insert = 0; insert <= 1; insert++) {
        SCOPED_TRACE(testing::Message() << "chunks " << present << ", entries " << entries
                                        << ", insert " << insert);
        std::string path = tempPath("moved.ani");
        writeFile(path, buildAni(withChunks(present, entries)));
        int32_t handle = openForEdit(path);
        ASSERT_GE(handle, 0);
        EditLayout layout;
        ASSERT_EQ(checkEditLayout(handle, &layout), kResultOk);
        std::vector<int32_t> before(layout.frames, layout.frames + layout.frameCount);
        int32_t firstBefore = layout.walk.firstFrame;
        EXPECT_EQ(updateTimingTablesAtPage(handle, &layout, insert, 2), kResultOk);
        WalkState walked = walkOf(handle);
        expectSameChunks(layout.walk, walked);
        // The frames moved with the frame list, none of them apart.
        for (int32_t i = 0; i < layout.frameCount; i++) {
          EXPECT_EQ(layout.frames[i] - layout.walk.firstFrame,
                    before[static_cast<size_t>(i)] - firstBefore);
        }
        releaseEditLayout(&layout);
        krnCloseFile(handle);
      }
    }
  }
}

}  // namespace
