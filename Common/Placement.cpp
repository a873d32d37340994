// Room for an inserted, appended or replaced frame.
#include "Placement.h"

#include "ChunkWriters.h"
#include "FileCalls.h"
#include "Splice.h"

// Success leaves the handle just behind the new chunk's head, where writeRows goes on writing the
// pixel and mask rows without seeking.
int32_t placeInsertedFrame(int32_t handle, const EditLayout* layout, const FltBitmap* image,
                           int32_t depth, const uint8_t* palette, const EditPlan* plan) {
  int32_t target = plan->frameIndex;
  // The layout has no entry at frames[frameCount], so an append takes its place from the file
  // length and has no tail to move.
  if (target == layout->frameCount) {
    int32_t end = layout->walk.fileLength;
    if (!seekTo(handle, end)) return kErrSeek;
  } else {
    int32_t at = layout->frames[target];
    int32_t behind = 0;
    // Summed in 64 bits so that a large chunk can't wrap before filePosition checks it. With the
    // frame at 1000 and 4000 bytes for header and data, the tail moves to 5000.
    if (!filePosition(at, kChunkHeaderSize + int64_t{frameChunkSize(image, depth)}, &behind)) {
      return kErrSeek;
    }
    int32_t result = moveFileTail(handle, at, behind);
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
  int32_t newEnd = 0;
  if (!filePosition(offset, kChunkHeaderSize + int64_t{frameChunkSize(image, depth)}, &newEnd)) {
    return kErrSeek;
  }
  // Comes before the head is written, or a larger chunk would run over the next frame. If the old
  // chunk spans 1000 to 3000 and the new one needs 2500 bytes, the tail goes from 3000 to 3500; a
  // smaller chunk pulls it forward.
  int32_t result = moveFileTail(handle, editFrameEnd(layout, target), newEnd);
  if (result != kResultOk) return result;
  if (!seekTo(handle, offset)) return kErrSeek;
  return writeFrameChunkHead(handle, image, depth, palette);
}
