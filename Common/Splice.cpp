// In-place file splice and the container size fix-up.
#include "Splice.h"

#include "AniFormat.h"
#include "ChunkWriters.h"
#include "FileCalls.h"
#include "FltHost.h"
#include "Krn.h"

namespace {

// All moved bytes pass through one buffer of this size.
constexpr int32_t kBlockSize = 1024;

bool writeAll(int32_t handle, const uint8_t* buffer, int32_t count) {
  return krnWriteFile(handle, buffer, static_cast<uint32_t>(count)) == count;
}

// Front block first, so no byte is overwritten before it has been read. The
// length is measured first: a read that delivers less than the file still
// holds is a failure, not the end of the tail, and must not cut the file off.
int32_t shrinkTail(int32_t handle, int32_t from, int32_t to) {
  int32_t length = krnSeekFile(handle, 0, kKrnSeekEnd);
  if (length < 0) return kErrSeek;
  uint8_t block[kBlockSize];
  int32_t got = 0;
  do {
    int32_t left = length > from ? length - from : 0;
    int32_t expected = left < kBlockSize ? left : kBlockSize;
    if (!seekTo(handle, from)) return kErrSeek;
    got = krnReadFile(handle, block, kBlockSize);
    if (got != expected) return kErrRead;
    if (!seekTo(handle, to)) return kErrSeek;
    if (got > 0 && !writeAll(handle, block, got)) return kErrWrite;
    from += got;
    to += got;
  } while (got == kBlockSize);
  // A zero-length write ends the file right after the moved tail.
  if (krnWriteFile(handle, block, 0) != 0) return kErrWrite;
  return kResultOk;
}

// The file is lengthened first, then the tail is copied back block first.
int32_t growTail(int32_t handle, int32_t from, int32_t to) {
  int32_t oldLength = krnSeekFile(handle, 0, kKrnSeekEnd);
  if (oldLength < 0) return kErrSeek;
  int32_t gap = to - from;
  // Positions are 32-bit: a file that would outgrow them is refused before
  // any filler is written.
  int32_t grown = 0;
  if (!filePosition(oldLength, gap, &grown)) return kErrSeek;

  uint8_t block[kBlockSize];
  krnFillMemory(block, 0, sizeof block);
  for (int32_t left = gap; left > 0;) {
    int32_t count = left < kBlockSize ? left : kBlockSize;
    if (!writeAll(handle, block, count)) return kErrWrite;
    left -= count;
  }
  int32_t newLength = krnSeekFile(handle, 0, kKrnSeekEnd);
  if (newLength < 0) return kErrSeek;

  int32_t sourceEnd = oldLength;
  int32_t destinationEnd = newLength;
  while (sourceEnd - from > 0) {
    int32_t count = sourceEnd - from < kBlockSize ? sourceEnd - from : kBlockSize;
    sourceEnd -= count;
    destinationEnd -= count;
    if (!seekTo(handle, sourceEnd)) return kErrSeek;
    if (krnReadFile(handle, block, static_cast<uint32_t>(count)) != count) return kErrRead;
    if (!seekTo(handle, destinationEnd)) return kErrSeek;
    if (!writeAll(handle, block, count)) return kErrWrite;
  }
  return kResultOk;
}

}  // namespace

int32_t secureRoom(int32_t handle, int32_t fileLength, int64_t growth) {
  if (growth <= 0) return kResultOk;
  int32_t grown = 0;
  if (!filePosition(fileLength, growth, &grown)) return kErrSeek;
  if (!seekTo(handle, fileLength)) return kErrSeek;
  uint8_t block[kBlockSize];
  krnFillMemory(block, 0, sizeof block);
  bool written = true;
  for (int32_t left = grown - fileLength; left > 0 && written;) {
    int32_t count = left < kBlockSize ? left : kBlockSize;
    written = writeAll(handle, block, count);
    left -= count;
  }
  // Cut back whether or not the room was there: the edit starts from the
  // file as it was, and a refusal leaves it so.
  if (!seekTo(handle, fileLength)) return written ? kErrSeek : kErrWrite;
  if (krnWriteFile(handle, block, 0) != 0 || !written) return kErrWrite;
  return kResultOk;
}

int32_t moveFileTail(int32_t handle, int32_t fromOffset, int32_t toOffset) {
  if (fromOffset == toOffset) return kResultOk;
  if (fromOffset < 0 || toOffset < 0) return kErrSeek;
  if (fromOffset > toOffset) return shrinkTail(handle, fromOffset, toOffset);
  return growTail(handle, fromOffset, toOffset);
}

int32_t fixContainerSizes(int32_t handle, int32_t listOffset) {
  if (!seekTo(handle, 0)) return kErrSeek;
  int32_t length = krnSeekFile(handle, 0, kKrnSeekEnd);
  if (length < 0) return kErrSeek;
  // A frame-list header outside the file would have its size written
  // somewhere else.
  if (listOffset < kRiffHeaderSize || length - listOffset < kFrameListHeaderSize) {
    return kErrBadFormat;
  }
  // The tags and types are the ones the file was created or checked with,
  // so the headers are written whole without reading them back.
  if (!seekTo(handle, 0)) return kErrSeek;
  int32_t result = writeListHeader(handle, kTagRiff, static_cast<uint32_t>(length - 8), kTagAcon);
  if (result != kResultOk) return result;
  if (!seekTo(handle, listOffset)) return kErrSeek;
  return writeListHeader(handle, kTagList, static_cast<uint32_t>(length - listOffset - 8),
                         kTagFram);
}
