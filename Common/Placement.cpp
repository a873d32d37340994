// Room for an inserted, appended or replaced frame.
#include "Krn.h"
#include "Utils.h"

namespace {

// The frame the new chunk goes in front of (0-based), or -1 when it goes at
// the end: page numbers of 0, below it, or beyond the frames held append.
int32_t insertionTarget(int32_t pageNumber, int32_t append, int32_t framesHeld) {
  if (append != 0 || pageNumber <= 0 || pageNumber > framesHeld) return -1;
  return pageNumber - 1;
}

}  // namespace

int32_t placeInsertedFrame(int32_t handle, const EditLayout* layout, const FltBitmap* image,
                           int32_t depth, const uint8_t* palette, int32_t pageNumber,
                           int32_t append) {
  int32_t target = insertionTarget(pageNumber, append, layout->frameCount);
  if (target < 0) {
    int32_t end = layout->walk.fileLength;
    if (krnSeekFile(handle, end, kKrnSeekSet) != end) return kErrSeek;
  } else {
    int32_t at = layout->frames[target];
    uint32_t total = frameChunkSize(image, depth) + kChunkHeaderSize;
    int32_t result =
        moveFileTail(handle, at, static_cast<int32_t>(static_cast<uint32_t>(at) + total));
    if (result != kResultOk) return result;
    if (krnSeekFile(handle, at, kKrnSeekSet) != at) return kErrSeek;
  }
  return writeFrameChunkHead(handle, image, depth, palette);
}

int32_t placeReplacedFrame(int32_t handle, const EditLayout* layout, const FltBitmap* image,
                           int32_t depth, const uint8_t* palette, int32_t pageNumber) {
  // The layout holds exactly frameCount chunks. With none, the new chunk
  // becomes the first of the empty list and the count stays as it was.
  int32_t frames = layout->frameCount;
  int32_t offset = layout->walk.firstFrame;
  uint32_t oldSize = 0;
  if (frames >= 1) {
    int32_t target = pageNumber;
    if (pageNumber == 0 || static_cast<uint32_t>(pageNumber) > static_cast<uint32_t>(frames)) {
      target = frames;
    }
    offset = layout->frames[target - 1];
    oldSize = static_cast<uint32_t>(editFrameSize(layout, target - 1));
  }
  uint32_t chunkStart = static_cast<uint32_t>(offset) + kChunkHeaderSize;
  int32_t result = moveFileTail(handle, static_cast<int32_t>(chunkStart + oldSize),
                                static_cast<int32_t>(chunkStart + frameChunkSize(image, depth)));
  if (result != kResultOk) return result;
  if (krnSeekFile(handle, offset, kKrnSeekSet) != offset) return kErrSeek;
  return writeFrameChunkHead(handle, image, depth, palette);
}
