// The "anih" counts and the "rate" and "seq " tables after an insertion or deletion.
#include "TimingTables.h"

#include "BlockTags.h"
#include "FileCalls.h"
#include "Krn.h"
#include "Splice.h"

namespace {

constexpr int32_t kEntrySize = 4;

// What one call will do, settled before anything is written.
struct TablePlan {
  int32_t oldSteps;
  int32_t stepCount;    // the new count
  int32_t tableSize;    // 4 x stepCount
  int32_t insertIndex;  // n: the new step, for an insertion (the edit's step index)
  int32_t insertedFrame;// the new frame's index, which step n shows
  int32_t removedStep;  // s: the step that goes, for a deletion
  int32_t deletedFrame; // k: the frame that goes, for a deletion
  int32_t oldFrames;
  uint32_t displayRate;
  int32_t lastEnd;      // where the last of "anih" and the header chunks will end
};

// A header chunk as the file holds it: of a step table, only the entries
// covered by both the chunk's size and the old step count are read and
// carried over.
struct Table {
  const HeaderChunk* kind;
  const OptionalChunk* chunk;
  int32_t oldSize;  // the chunk's size as the file held it
  int32_t held;
  uint8_t* entries;  // working copy: the held entries, then the new table
};

int32_t heldEntries(const HeaderChunk* kind, const OptionalChunk* chunk, int32_t oldSteps) {
  if (!kind->stepTable || !chunk->present || oldSteps <= 0) return 0;
  int32_t fits = chunk->size / kEntrySize;
  return fits < oldSteps ? fits : oldSteps;
}

bool holdsStepTable(const WalkState* walk) {
  for (const HeaderChunk& kind : kHeaderChunks) {
    if (kind.stepTable && headerChunk(walk, &kind)->present) return true;
  }
  return false;
}

int32_t planTables(const EditLayout* layout, const EditPlan* edit, TablePlan* plan) {
  const WalkState* walk = &layout->walk;
  int32_t insert = edit->kind == kEditInsert ? 1 : 0;
  int64_t oldSteps = anihField(walk, kAnihStepCount);
  plan->oldFrames = anihField(walk, kAnihFrameCount);
  // A deletion needs a step to remove; below that the table size goes negative.
  if (!insert && oldSteps < 1) return kErrBadFormat;
  // A negative count holds no chunk: raised, it would still not count the
  // frame the insertion adds.
  if (insert && plan->oldFrames < 0) return kErrBadFormat;
  // Counts, not offsets: the table size is taken in 64 bits and refused
  // below, before it is used as one.
  int64_t steps = insert ? oldSteps + 1 : oldSteps - 1;
  int64_t size = steps * kEntrySize;
  // The tables are resized to the count. A count whose table would not even
  // fit in the whole file is a bad field, not gigabytes to grow the file by.
  if (holdsStepTable(walk) && (size < 0 || size > walk->fileLength)) return kErrBadFormat;
  plan->oldSteps = static_cast<int32_t>(oldSteps);
  plan->stepCount = static_cast<int32_t>(steps);
  plan->tableSize = static_cast<int32_t>(size);
  plan->displayRate = loadLE32(walk->anih + kAnihDisplayRate);
  // The edit's step and frame: the new step names the frame the placement
  // puts in, which exists, whichever step it takes.
  plan->insertIndex = edit->stepIndex;
  plan->insertedFrame = edit->frameIndex;
  plan->deletedFrame = edit->frameIndex;
  plan->removedStep = 0;

  int32_t end = 0;
  if (!filePosition(walk->anihOffset, kAnihChunkSize, &end)) return kErrBadFormat;
  for (const HeaderChunk& kind : kHeaderChunks) {
    const OptionalChunk* chunk = headerChunk(walk, &kind);
    if (!chunk->present) continue;
    int64_t bytes = kChunkHeaderSize + (kind.stepTable ? size : int64_t{chunk->size});
    if (!filePosition(end, bytes, &end)) return kErrBadFormat;
  }
  plan->lastEnd = end;
  return kResultOk;
}

// Room for the held entries and for the new table, whichever is larger.
int32_t takeWorkingCopy(int32_t handle, const TablePlan* plan, Table* table) {
  table->entries = nullptr;
  if (!table->kind->stepTable || !table->chunk->present) return kResultOk;
  int32_t count = table->held > plan->stepCount ? table->held : plan->stepCount;
  if (count <= 0) return kResultOk;
  table->entries = static_cast<uint8_t*>(
      krnAllocate(static_cast<uint32_t>(count), kEntrySize, __LINE__, kSourceUtils));
  if (table->entries == nullptr) return kErrNoMemory;
  if (table->held == 0) return kResultOk;
  int32_t bytes = table->held * kEntrySize;
  if (!seekTo(handle, table->chunk->dataOffset)) return kErrSeek;
  if (krnReadFile(handle, table->entries, static_cast<uint32_t>(bytes)) != bytes) return kErrRead;
  return kResultOk;
}

void releaseWorkingCopy(Table* table) {
  if (table->entries != nullptr) krnFree(table->entries, __LINE__, kSourceUtils);
  table->entries = nullptr;
}

// Old entry j of "rate"; a step the table did not hold is shown as long as
// the old last step, or for displayRate when the table held none.
uint32_t oldRate(const Table* rate, const TablePlan* plan, int32_t j) {
  if (j < rate->held) return loadLE32(rate->entries + j * kEntrySize);
  if (rate->held > 0) return loadLE32(rate->entries + (rate->held - 1) * kEntrySize);
  return plan->displayRate;
}

// Old entry j of "seq "; a step the table did not hold shows frame j, or the
// last frame when there is no frame j.
int32_t oldFrame(const Table* seq, const TablePlan* plan, int32_t j) {
  if (j < seq->held) return loadLE32s(seq->entries + j * kEntrySize);
  int32_t last = plan->oldFrames > 0 ? plan->oldFrames - 1 : 0;
  return j < last ? j : last;
}

// The first step showing the deleted frame k: by "seq " when there is one,
// else step k; the last step when none is found that way.
int32_t removedStep(const Table* seq, const TablePlan* plan) {
  int32_t k = plan->deletedFrame;
  if (seq->chunk->present) {
    for (int32_t i = 0; i < plan->oldSteps; i++) {
      if (oldFrame(seq, plan, i) == k) return i;
    }
  } else if (k >= 0 && k < plan->oldSteps) {
    return k;
  }
  return plan->oldSteps - 1;
}

// The old step that new step i shows: an insertion opens slot n, a deletion
// closes slot s. -1 for the new step itself.
int32_t sourceStep(int32_t insert, const TablePlan* plan, int32_t i) {
  if (insert) {
    if (i < plan->insertIndex) return i;
    return i == plan->insertIndex ? -1 : i - 1;
  }
  return i < plan->removedStep ? i : i + 1;
}

// Built in place over the working copy, back to front for an insertion and
// front to back for a deletion, so no old entry is overwritten before use.
void buildRate(Table* rate, int32_t insert, const TablePlan* plan) {
  // Only an insertion has a new step; a deletion down to no steps has no
  // insertion index inside the table at all.
  uint32_t added = insert ? oldRate(rate, plan, plan->insertIndex) : 0;
  for (int32_t step = 0; step < plan->stepCount; step++) {
    int32_t i = insert ? plan->stepCount - 1 - step : step;
    int32_t from = sourceStep(insert, plan, i);
    uint32_t value = from < 0 ? added : oldRate(rate, plan, from);
    storeLE32(rate->entries + i * kEntrySize, value);
  }
}

// Insertion: frames from the new frame's index on move one index up and the
// new step shows the new frame. Deletion: frames above k move one down; a step that showed k
// shows the frame that followed it, or the one before when k was the last.
int32_t renumbered(int32_t insert, const TablePlan* plan, int32_t frame) {
  if (insert) {
    int32_t k = plan->insertedFrame;
    // A frame index of "seq ", a 32-bit field that wraps as the file holds it.
    return frame >= k ? static_cast<int32_t>(static_cast<uint32_t>(frame) + 1) : frame;
  }
  int32_t k = plan->deletedFrame;
  if (frame > k) return frame - 1;
  if (frame == k && k == plan->oldFrames - 1) return k - 1;
  return frame;
}

void buildSeq(Table* seq, int32_t insert, const TablePlan* plan) {
  for (int32_t step = 0; step < plan->stepCount; step++) {
    int32_t i = insert ? plan->stepCount - 1 - step : step;
    int32_t from = sourceStep(insert, plan, i);
    int32_t value = from < 0 ? plan->insertedFrame
                             : renumbered(insert, plan, oldFrame(seq, plan, from));
    storeLE32(seq->entries + i * kEntrySize, static_cast<uint32_t>(value));
  }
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

// Gives the table at headerOffset, where the moved layout has it, exactly
// the plan's size (the header first, then the file after the old table
// moves to the new end) and writes its new entries over it.
int32_t rewriteTable(int32_t handle, uint8_t* header, int32_t headerOffset, const Table* table,
                     const TablePlan* plan) {
  storeLE32(header + kChunkSize, static_cast<uint32_t>(plan->tableSize));
  if (!seekTo(handle, headerOffset)) return kErrSeek;
  if (krnWriteFile(handle, header, kChunkHeaderSize) != kChunkHeaderSize) return kErrWrite;
  int32_t entries = 0;
  int32_t oldEnd = 0;
  int32_t newEnd = 0;
  if (!filePosition(headerOffset, kChunkHeaderSize, &entries) ||
      !filePosition(entries, table->oldSize, &oldEnd) ||
      !filePosition(entries, plan->tableSize, &newEnd)) {
    return kErrSeek;
  }
  int32_t result = moveFileTail(handle, oldEnd, newEnd);
  if (result != kResultOk || plan->tableSize == 0) return result;
  if (!seekTo(handle, entries)) return kErrSeek;
  uint32_t bytes = static_cast<uint32_t>(plan->tableSize);
  if (krnWriteFile(handle, table->entries, bytes) != plan->tableSize) return kErrWrite;
  return kResultOk;
}

// The step table of tag among the working tables, which hold one for every
// entry of kHeaderChunks.
Table* tableOf(Table* tables, uint32_t tag) {
  for (int i = 0; i < kHeaderChunkCount; i++) {
    if (tables[i].kind->tag == tag) return &tables[i];
  }
  return nullptr;
}

// Each step table's entries follow from the old ones by its own rule.
void buildTable(Table* table, int32_t insert, const TablePlan* plan) {
  if (table->entries == nullptr) return;
  if (table->kind->tag == kTagRate) buildRate(table, insert, plan);
  if (table->kind->tag == kTagSeq) buildSeq(table, insert, plan);
}

int32_t updateTables(int32_t handle, EditLayout* layout, int32_t insert, const TablePlan* plan,
                     const Table* tables) {
  WalkState* walk = &layout->walk;
  int32_t result = writeCounts(handle, walk, insert);
  if (result != kResultOk) return result;

  // Each table is rewritten where the moved layout puts it, front to back:
  // "seq " behind the resized "rate". The caller gives the layout up on a
  // failure.
  moveLayout(layout, plan->tableSize);
  for (int i = 0; i < kHeaderChunkCount; i++) {
    const Table* table = &tables[i];
    if (!table->kind->stepTable || !table->chunk->present) continue;
    result = rewriteTable(handle, walk->*table->kind->header, table->chunk->headerOffset, table,
                          plan);
    if (result != kResultOk) return result;
  }
  return seekTo(handle, plan->lastEnd) ? kResultOk : kErrSeek;
}

}  // namespace

int32_t updateTimingTables(int32_t handle, EditLayout* layout, const EditPlan* edit) {
  // A replacement keeps the frame and step counts.
  if (edit->kind == kEditReplace) return kResultOk;
  int32_t insert = edit->kind == kEditInsert ? 1 : 0;
  TablePlan plan;
  int32_t result = planTables(layout, edit, &plan);
  if (result != kResultOk) return result;

  // Both working copies are taken and filled before the first write, so a
  // refusal leaves the file as it was.
  const WalkState* walk = &layout->walk;
  Table tables[kHeaderChunkCount];
  for (int i = 0; i < kHeaderChunkCount; i++) {
    const HeaderChunk* kind = &kHeaderChunks[i];
    const OptionalChunk* chunk = headerChunk(walk, kind);
    tables[i] = {kind, chunk, chunk->size, heldEntries(kind, chunk, plan.oldSteps), nullptr};
  }
  for (int i = 0; i < kHeaderChunkCount && result == kResultOk; i++) {
    result = takeWorkingCopy(handle, &plan, &tables[i]);
  }
  if (result == kResultOk) {
    if (!insert) plan.removedStep = removedStep(tableOf(tables, kTagSeq), &plan);
    for (Table& table : tables) buildTable(&table, insert, &plan);
    result = updateTables(handle, layout, insert, &plan, tables);
  }
  for (int i = kHeaderChunkCount - 1; i >= 0; i--) releaseWorkingCopy(&tables[i]);
  return result;
}

int32_t timingTablesGrowth(const EditLayout* layout, const EditPlan* edit, int64_t* growth) {
  *growth = 0;
  if (edit->kind == kEditReplace) return kResultOk;
  TablePlan plan;
  int32_t result = planTables(layout, edit, &plan);
  if (result != kResultOk) return result;
  // The tables are resized one after the other: counting only those that
  // grow bounds the file's length at every step, whichever comes first.
  for (const HeaderChunk& kind : kHeaderChunks) {
    const OptionalChunk* chunk = headerChunk(&layout->walk, &kind);
    if (!kind.stepTable || !chunk->present) continue;
    if (plan.tableSize > chunk->size) *growth += plan.tableSize - chunk->size;
  }
  return kResultOk;
}
