// Room for an inserted, appended or replaced frame.
#include "Krn.h"
#include "Utils.h"

namespace {

// Editors refuse any chunk that leaves the file, so no offset taken from the
// file is used unchecked. A frame list that is not "LIST" "fram" is refused
// too: the first chunk found there (an INFO list, say) would be stepped over
// as a frame or overwritten by the new one.
const WalkCodes kPlacementCodes = {kResultOk, kResultOk, kResultOk, kResultOk, kErrBadFormat, true};

int32_t walkToFrames(int32_t handle, WalkState* walk) {
  startWalk(walk);
  int32_t result = walkToAnih(handle, &kPlacementCodes, walk);
  if (result != kResultOk) return result;
  return walkToFrameList(handle, &kPlacementCodes, walk);
}

// The frame the new chunk goes in front of, or 0 when it goes at the end:
// page numbers of 0, below it, or beyond the frames already there append.
int32_t insertionTarget(int32_t pageNumber, int32_t append, int32_t framesBefore) {
  if (append != 0 || pageNumber <= 0 || pageNumber > framesBefore) return 0;
  return pageNumber;
}

// Where frame target starts, with every chunk up to it checked to lie inside
// the file. When the frames before it end at the end of the file (a declared
// count above the chunks held) there is no chunk to check: the new one goes
// at the end, which is where stepping over the frames before it leads.
int32_t insertionOffset(int32_t handle, const WalkState* walk, int32_t target, int32_t* offset) {
  int32_t at = walk->firstFrame;
  if (target > 1) {
    FrameChunk before;
    int32_t result = findFrameChunk(handle, walk, target - 1, false, &before);
    if (result != kResultOk) return result;
    at = before.offset + kChunkHeaderSize + before.size;
  }
  *offset = at;
  if (at == walk->fileLength) return kResultOk;
  FrameChunk frame;
  return findFrameChunk(handle, walk, target, false, &frame);
}

}  // namespace

int32_t checkInsertedFrame(int32_t handle, int32_t pageNumber, int32_t append) {
  WalkState walk;
  int32_t result = walkToFrames(handle, &walk);
  if (result != kResultOk) return result;
  int32_t target = insertionTarget(pageNumber, append, anihField(&walk, kAnihFrameCount));
  if (target == 0) return kResultOk;
  int32_t offset = 0;
  return insertionOffset(handle, &walk, target, &offset);
}

int32_t placeInsertedFrame(int32_t handle, const FltBitmap* image, int32_t depth,
                           const uint8_t* palette, int32_t pageNumber, int32_t append) {
  WalkState walk;
  int32_t result = walkToFrames(handle, &walk);
  if (result != kResultOk) return result;
  uint32_t total = frameChunkSize(image, depth) + kChunkHeaderSize;

  // The stored count already includes the frame being inserted.
  int64_t framesBefore = int64_t{anihField(&walk, kAnihFrameCount)} - 1;
  int32_t target = insertionTarget(pageNumber, append,
                                   framesBefore < 0 ? 0 : static_cast<int32_t>(framesBefore));
  if (target == 0) {
    if (krnSeekFile(handle, 0, kKrnSeekEnd) < 0) return kErrSeek;
  } else {
    int32_t at = 0;
    result = insertionOffset(handle, &walk, target, &at);
    if (result != kResultOk) return result;
    result = moveFileTail(handle, at, static_cast<int32_t>(static_cast<uint32_t>(at) + total));
    if (result != kResultOk) return result;
    if (krnSeekFile(handle, at, kKrnSeekSet) != at) return kErrSeek;
  }
  return writeFrameChunkHead(handle, image, depth, palette);
}

int32_t placeReplacedFrame(int32_t handle, const FltBitmap* image, int32_t depth,
                           const uint8_t* palette, int32_t pageNumber) {
  WalkState walk;
  int32_t result = walkToFrames(handle, &walk);
  if (result != kResultOk) return result;
  uint32_t newSize = frameChunkSize(image, depth);

  int32_t frameCount = anihField(&walk, kAnihFrameCount);
  int32_t target = pageNumber;
  if (pageNumber == 0 || static_cast<uint32_t>(pageNumber) > static_cast<uint32_t>(frameCount)) {
    target = frameCount;
  }
  // A count below 1 over a list that still holds a chunk: readers show that
  // chunk as the only frame, so it is the one replaced. Taking its header
  // for an empty frame would leave the old body behind the new chunk.
  if (target < 1 && walk.firstFrame < walk.fileLength) target = 1;

  FrameChunk frame = {walk.firstFrame, 0};
  if (target >= 1) {
    result = findFrameChunk(handle, &walk, target, false, &frame);
    if (result != kResultOk) return result;
  }
  uint32_t chunkStart = static_cast<uint32_t>(frame.offset) + kChunkHeaderSize;
  result = moveFileTail(handle, static_cast<int32_t>(chunkStart + static_cast<uint32_t>(frame.size)),
                        static_cast<int32_t>(chunkStart + newSize));
  if (result != kResultOk) return result;
  if (krnSeekFile(handle, frame.offset, kKrnSeekSet) != frame.offset) return kErrSeek;
  return writeFrameChunkHead(handle, image, depth, palette);
}
