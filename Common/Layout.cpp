// The layout check every editor runs before its first write.
#include "Layout.h"

#include "BlockTags.h"
#include "FileCalls.h"
#include "Krn.h"

namespace {

// Every header read whole, every chunk inside the file, and a frame list
// tagged "LIST" "fram".
constexpr WalkCodes layoutCodes() {
  WalkCodes codes = kWalkUntested;
  codes.frameList = kErrBadFormat;
  codes.strict = true;
  return codes;
}
constexpr WalkCodes kLayoutCodes = layoutCodes();

// The frame header at at: tagged "icon", its chunk inside the file. Returns
// where the next chunk has to start, or -1.
int32_t checkFrameChunk(int32_t handle, int32_t at, int32_t fileLength) {
  uint8_t header[kChunkHeaderSize];
  krnFillMemory(header, 0, sizeof header);
  if (!seekTo(handle, at)) return -1;
  if (krnReadFile(handle, header, kChunkHeaderSize) != kChunkHeaderSize) return -1;
  if (loadLE32(header + kChunkTag) != kTagIcon) return -1;
  int32_t end = 0;
  return chunkEnd(at, loadLE32s(header + kChunkSize), fileLength, &end) ? end : -1;
}

int32_t checkFrames(int32_t handle, EditLayout* layout) {
  const WalkState* walk = &layout->walk;
  int32_t at = walk->firstFrame;
  for (int32_t i = 0; i < layout->frameCount; i++) {
    layout->frames[i] = at;
    at = checkFrameChunk(handle, at, walk->fileLength);
    if (at < 0) return kErrBadFormat;
  }
  // Anything after the last frame (a pad byte, a table, an INFO list) would
  // be counted into the frame list by the size fix-up and cut off from its
  // frame by a tail move.
  return at == walk->fileLength ? kResultOk : kErrBadFormat;
}

}  // namespace

int32_t startEditLayout(int32_t handle, EditLayout* layout) {
  krnFillMemory(layout, 0, sizeof(EditLayout));
  startWalk(&layout->walk);
  return walkToAnih(handle, &kLayoutCodes, &layout->walk);
}

int32_t finishEditLayout(int32_t handle, EditLayout* layout) {
  int32_t result = walkToFrameList(handle, &kLayoutCodes, &layout->walk);
  if (result != kResultOk) return result;

  int32_t count = anihField(&layout->walk, kAnihFrameCount);
  if (count < 0) count = 0;
  // Each chunk is at least a header long, so a count the list cannot hold
  // is refused before any table is allocated for it.
  // Compared as chunks, so the product cannot leave 32 bits.
  int32_t room = layout->walk.fileLength - layout->walk.firstFrame;
  if (room < 0 || count > room / kChunkHeaderSize) return kErrBadFormat;
  layout->frameCount = count;
  if (count > 0) {
    layout->frames = static_cast<int32_t*>(
        krnAllocate(static_cast<uint32_t>(count), sizeof(int32_t), __LINE__, kSourceUtils));
    if (layout->frames == nullptr) return kErrNoMemory;
  }
  result = checkFrames(handle, layout);
  if (result != kResultOk) releaseEditLayout(layout);
  return result;
}

int32_t checkEditLayout(int32_t handle, EditLayout* layout) {
  int32_t result = startEditLayout(handle, layout);
  if (result != kResultOk) return result;
  return finishEditLayout(handle, layout);
}

void releaseEditLayout(EditLayout* layout) {
  if (layout->frames != nullptr) krnFree(layout->frames, __LINE__, kSourceUtils);
  layout->frames = nullptr;
  layout->frameCount = 0;
}

int32_t editFrameEnd(const EditLayout* layout, int32_t index) {
  return index + 1 < layout->frameCount ? layout->frames[index + 1] : layout->walk.fileLength;
}

int32_t editFrameSize(const EditLayout* layout, int32_t index) {
  return editFrameEnd(layout, index) - layout->frames[index] - kChunkHeaderSize;
}

void moveLayout(EditLayout* layout, int32_t tableSize) {
  WalkState* walk = &layout->walk;
  int32_t shift = 0;
  for (const HeaderChunk& kind : kHeaderChunks) {
    OptionalChunk* chunk = headerChunk(walk, &kind);
    if (!chunk->present) continue;
    chunk->headerOffset += shift;
    chunk->dataOffset = chunk->headerOffset + kChunkHeaderSize;
    if (!kind.stepTable) continue;
    shift += tableSize - chunk->size;
    chunk->size = tableSize;
  }
  walk->listOffset += shift;
  walk->firstFrame += shift;
  walk->fileLength += shift;
  for (int32_t i = 0; i < layout->frameCount; i++) layout->frames[i] += shift;
}
