// Room for an inserted, appended or replaced frame.
#include "Placement.h"

#include "ChunkWriters.h"
#include "FileCalls.h"
#include "Splice.h"

int32_t placeInsertedFrame(int32_t handle, const EditLayout* layout, const FltBitmap* image,
                           int32_t depth, const uint8_t* palette, const EditPlan* plan) {
  int32_t target = plan->frameIndex;
  if (target == layout->frameCount) {
    int32_t end = layout->walk.fileLength;
    if (!seekTo(handle, end)) return kErrSeek;
  } else {
    int32_t at = layout->frames[target];
    uint32_t total = frameChunkSize(image, depth) + kChunkHeaderSize;
    int32_t result =
        moveFileTail(handle, at, static_cast<int32_t>(static_cast<uint32_t>(at) + total));
    if (result != kResultOk) return result;
    if (!seekTo(handle, at)) return kErrSeek;
  }
  return writeFrameChunkHead(handle, image, depth, palette);
}

int32_t placeReplacedFrame(int32_t handle, const EditLayout* layout, const FltBitmap* image,
                           int32_t depth, const uint8_t* palette, const EditPlan* plan) {
  // The layout holds exactly frameCount chunks; a file of none has its
  // frame added instead (fltSave), so there is always one to replace.
  int32_t frames = layout->frameCount;
  if (frames < 1) return kErrBadFormat;
  int32_t target = plan->frameIndex;
  int32_t offset = layout->frames[target];
  uint32_t oldSize = static_cast<uint32_t>(editFrameSize(layout, target));
  uint32_t chunkStart = static_cast<uint32_t>(offset) + kChunkHeaderSize;
  int32_t result = moveFileTail(handle, static_cast<int32_t>(chunkStart + oldSize),
                                static_cast<int32_t>(chunkStart + frameChunkSize(image, depth)));
  if (result != kResultOk) return result;
  if (!seekTo(handle, offset)) return kErrSeek;
  return writeFrameChunkHead(handle, image, depth, palette);
}
