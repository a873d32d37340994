// Room for an inserted, appended or replaced frame.
#include "Placement.h"

#include "ChunkWriters.h"
#include "FileCalls.h"
#include "Splice.h"

// Page numbers of 0, below it, or beyond the frames held append.
int32_t insertedFrameIndex(int32_t pageNumber, int32_t append, int32_t framesHeld) {
  if (append != 0 || pageNumber <= 0 || pageNumber > framesHeld) return framesHeld;
  return pageNumber - 1;
}

int32_t placeInsertedFrame(int32_t handle, const EditLayout* layout, const FltBitmap* image,
                           int32_t depth, const uint8_t* palette, int32_t pageNumber,
                           int32_t append) {
  int32_t target = insertedFrameIndex(pageNumber, append, layout->frameCount);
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

// Page 0 and pages past the frames held (negative ones too) name the last.
int32_t replaceTarget(int32_t pageNumber, int32_t frames) {
  if (pageNumber == 0 || static_cast<uint32_t>(pageNumber) > static_cast<uint32_t>(frames)) {
    return frames - 1;
  }
  return pageNumber - 1;
}

int32_t placeReplacedFrame(int32_t handle, const EditLayout* layout, const FltBitmap* image,
                           int32_t depth, const uint8_t* palette, int32_t pageNumber) {
  // The layout holds exactly frameCount chunks; a file of none has its
  // frame added instead (fltSave), so there is always one to replace.
  int32_t frames = layout->frameCount;
  if (frames < 1) return kErrBadFormat;
  int32_t target = replaceTarget(pageNumber, frames);
  int32_t offset = layout->frames[target];
  uint32_t oldSize = static_cast<uint32_t>(editFrameSize(layout, target));
  uint32_t chunkStart = static_cast<uint32_t>(offset) + kChunkHeaderSize;
  int32_t result = moveFileTail(handle, static_cast<int32_t>(chunkStart + oldSize),
                                static_cast<int32_t>(chunkStart + frameChunkSize(image, depth)));
  if (result != kResultOk) return result;
  if (!seekTo(handle, offset)) return kErrSeek;
  return writeFrameChunkHead(handle, image, depth, palette);
}
