// The "anih" counts and the "rate" and "seq " tables after an insertion or deletion.
#include <cstdint>

#include "Krn.h"
#include "Utils.h"

namespace {

// Every header read whole and every chunk inside the file; the frame-list
// header's tags are not this routine's concern.
const WalkCodes kTableCodes = {kResultOk, kResultOk, kResultOk, kResultOk, kResultOk, true};

constexpr int32_t kEntrySize = 4;

bool seekTo(int32_t handle, int32_t offset) {
  return krnSeekFile(handle, offset, kKrnSeekSet) == offset;
}

}  // namespace


namespace {

// What one call will do, settled before anything is written.
struct TablePlan {
  int32_t stepCount;    // the new count
  int32_t tableSize;    // 4 x stepCount
  int32_t insertIndex;  // n, for an insertion
  int32_t lastEnd;      // where the last of "anih", "rate" and "seq " will end
};

int32_t planTables(const WalkState* walk, int32_t insert, int32_t pageNumber, TablePlan* plan) {
  int64_t oldSteps = anihField(walk, kAnihStepCount);
  // A deletion needs a step to remove; below that the table size goes negative.
  if (!insert && oldSteps < 1) return kErrBadFormat;
  int64_t steps = insert ? oldSteps + 1 : oldSteps - 1;
  int64_t size = steps * kEntrySize;
  // The tables are resized to the count. A count whose table would not even
  // fit in the whole file is a bad field, not gigabytes to grow the file by.
  if (walk->rate.present || walk->seq.present) {
    if (size < 0 || size > walk->fileLength) return kErrBadFormat;
  }
  plan->stepCount = static_cast<int32_t>(steps);
  plan->tableSize = static_cast<int32_t>(size);
  plan->insertIndex = pageNumber >= 1 && pageNumber <= steps ? pageNumber - 1 : plan->stepCount - 1;

  int64_t end = walk->anihOffset + kAnihChunkSize;
  if (walk->rate.present) end += kChunkHeaderSize + size;
  if (walk->seq.present) end += kChunkHeaderSize + size;
  if (end > INT32_MAX) return kErrBadFormat;
  plan->lastEnd = static_cast<int32_t>(end);
  return kResultOk;
}

// Counts move in 32-bit arithmetic, wrapping as on the target.
void adjustCount(uint8_t* anih, int offset, int32_t insert) {
  uint32_t count = loadLE32(anih + offset);
  storeLE32(anih + offset, insert ? count + 1 : count - 1);
}

int32_t writeCounts(int32_t handle, WalkState* walk, int32_t insert) {
  adjustCount(walk->anih, kAnihFrameCount, insert);
  adjustCount(walk->anih, kAnihStepCount, insert);
  if (!seekTo(handle, walk->anihOffset)) return kErrSeek;
  if (krnWriteFile(handle, walk->anih, kAnihChunkSize) != kAnihChunkSize) return kErrWrite;
  return kResultOk;
}

// Gives the table at headerOffset exactly the plan's size: the header first,
// then the file after the old table moves to the new end.
int32_t resizeTable(int32_t handle, uint8_t* header, int32_t headerOffset, int32_t oldSize,
                    const TablePlan* plan) {
  storeLE32(header + kChunkSize, static_cast<uint32_t>(plan->tableSize));
  if (!seekTo(handle, headerOffset)) return kErrSeek;
  if (krnWriteFile(handle, header, kChunkHeaderSize) != kChunkHeaderSize) return kErrWrite;
  int32_t entries = headerOffset + kChunkHeaderSize;
  return moveFileTail(handle, entries + oldSize, entries + plan->tableSize);
}

// Opens slot n in place, one entry at a time: the entries from n on move one
// place up, into the slot the resize added, and entry n becomes 0.
int32_t shiftRateEntries(int32_t handle, int32_t entries, const TablePlan* plan) {
  if (!seekTo(handle, entries)) return kErrSeek;
  uint8_t carried[kEntrySize];
  uint8_t entry[kEntrySize];
  krnFillMemory(carried, 0, sizeof carried);
  for (int32_t i = 0; i < plan->stepCount; i++) {
    if (i < plan->insertIndex) {
      if (krnSeekFile(handle, kEntrySize, kKrnSeekCur) < 0) return kErrSeek;
      continue;
    }
    krnFillMemory(entry, 0, sizeof entry);
    if (krnReadFile(handle, entry, kEntrySize) != kEntrySize) return kErrRead;
    if (krnSeekFile(handle, -kEntrySize, kKrnSeekCur) < 0) return kErrSeek;
    if (krnWriteFile(handle, carried, kEntrySize) != kEntrySize) return kErrWrite;
    krnCopyMemory(carried, entry, kEntrySize);
  }
  return kResultOk;
}

// Frames from n on move one index up; the new step n shows frame n.
void renumberSteps(uint8_t* steps, const TablePlan* plan) {
  int32_t n = plan->insertIndex;
  auto shifted = [n](int32_t frame) {
    return frame >= n ? static_cast<uint32_t>(frame) + 1 : static_cast<uint32_t>(frame);
  };
  for (int32_t i = 0; i < n; i++) {
    uint8_t* p = steps + i * kEntrySize;
    storeLE32(p, shifted(loadLE32s(p)));
  }
  int32_t carried = loadLE32s(steps + n * kEntrySize);
  storeLE32(steps + n * kEntrySize, static_cast<uint32_t>(n));
  for (int32_t i = n + 1; i < plan->stepCount; i++) {
    uint8_t* p = steps + i * kEntrySize;
    int32_t old = loadLE32s(p);
    storeLE32(p, shifted(carried));
    carried = old;
  }
}

int32_t rewriteSteps(int32_t handle, int32_t entries, uint8_t* steps, const TablePlan* plan) {
  if (!seekTo(handle, entries)) return kErrSeek;
  uint32_t bytes = static_cast<uint32_t>(plan->tableSize);
  if (krnReadFile(handle, steps, bytes) != plan->tableSize) return kErrRead;
  renumberSteps(steps, plan);
  if (!seekTo(handle, entries)) return kErrSeek;
  if (krnWriteFile(handle, steps, bytes) != plan->tableSize) return kErrWrite;
  return kResultOk;
}

int32_t updateTables(int32_t handle, WalkState* walk, int32_t insert, const TablePlan* plan,
                     uint8_t* steps) {
  int32_t result = writeCounts(handle, walk, insert);
  if (result != kResultOk) return result;

  // The "seq " chunk follows "rate" directly, so it moves with the resize.
  int32_t seqOffset = walk->seq.headerOffset;
  if (walk->rate.present) {
    int32_t at = walk->rate.headerOffset;
    result = resizeTable(handle, walk->rateHeader, at, walk->rate.size, plan);
    if (result != kResultOk) return result;
    if (insert && plan->stepCount > 0) {
      result = shiftRateEntries(handle, at + kChunkHeaderSize, plan);
      if (result != kResultOk) return result;
    }
    seqOffset = at + kChunkHeaderSize + plan->tableSize;
  }
  if (walk->seq.present) {
    result = resizeTable(handle, walk->seqHeader, seqOffset, walk->seq.size, plan);
    if (result != kResultOk) return result;
    if (steps != nullptr) {
      result = rewriteSteps(handle, seqOffset + kChunkHeaderSize, steps, plan);
      if (result != kResultOk) return result;
    }
  }
  // Deletions drop the last entries of both tables, whichever frame goes.
  return seekTo(handle, plan->lastEnd) ? kResultOk : kErrSeek;
}

}  // namespace

int32_t updateTimingTables(int32_t handle, int32_t insert, int32_t pageNumber) {
  WalkState walk;
  startWalk(&walk);
  int32_t result = walkToAnih(handle, &kTableCodes, &walk);
  if (result != kResultOk) return result;
  result = walkToFrameList(handle, &kTableCodes, &walk);
  if (result != kResultOk) return result;
  TablePlan plan;
  result = planTables(&walk, insert, pageNumber, &plan);
  if (result != kResultOk) return result;

  // Taken before the first write, so a refusal leaves the file as it was.
  uint8_t* steps = nullptr;
  if (insert && walk.seq.present && plan.stepCount > 0) {
    steps = static_cast<uint8_t*>(krnAllocate(static_cast<uint32_t>(plan.stepCount), kEntrySize,
                                              __LINE__, kSourceUtils));
    if (steps == nullptr) return kErrNoMemory;
  }
  result = updateTables(handle, &walk, insert, &plan, steps);
  if (steps != nullptr) krnFree(steps, __LINE__, kSourceUtils);
  return result;
}
