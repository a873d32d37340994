// In-place file splice and the container size fix-up.
#include <cstdint>

#include "Krn.h"
#include "Utils.h"

namespace {

// All moved bytes pass through one buffer of this size.
constexpr int32_t kBlockSize = 1024;

bool seekTo(int32_t handle, int32_t offset) {
  return krnSeekFile(handle, offset, kKrnSeekSet) == offset;
}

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
  if (static_cast<int64_t>(oldLength) + gap > INT32_MAX) return kErrSeek;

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

// Reads a whole header; a file that cannot supply one has nothing to fix.
bool readAll(int32_t handle, uint8_t* buffer, int32_t count) {
  return krnReadFile(handle, buffer, static_cast<uint32_t>(count)) == count;
}

// Passes count bytes forward from at, which must stay inside the file: a
// size that leaves it would have the frame-list size written somewhere else.
int32_t passForward(int32_t handle, int32_t at, int64_t count, int32_t length, int32_t* next) {
  int64_t end = at + count;
  if (count < 0 || end > length) return kErrBadFormat;
  *next = static_cast<int32_t>(end);
  return seekTo(handle, *next) ? kResultOk : kErrSeek;
}

// An optional chunk after the "anih" chunk: passed when tagged so, otherwise
// its 8 bytes are read again as the next header.
int32_t passOptional(int32_t handle, uint32_t tag, int32_t at, int32_t length, int32_t* next) {
  uint8_t header[kChunkHeaderSize];
  krnFillMemory(header, 0, sizeof header);
  if (!readAll(handle, header, kChunkHeaderSize)) return kErrRead;
  if (loadLE32(header + kChunkTag) != tag) {
    *next = at;
    return seekTo(handle, at) ? kResultOk : kErrSeek;
  }
  int64_t size = loadLE32s(header + kChunkSize);
  if (size < 0) return kErrBadFormat;
  return passForward(handle, at, kChunkHeaderSize + size, length, next);
}

// Rewrites the size field of the 12-byte header at offset.
int32_t rewriteSize(int32_t handle, int32_t offset, uint8_t* header, uint32_t size) {
  storeLE32(header + kChunkSize, size);
  if (!seekTo(handle, offset)) return kErrSeek;
  return writeAll(handle, header, kRiffHeaderSize) ? kResultOk : kErrWrite;
}

}  // namespace

int32_t moveFileTail(int32_t handle, int32_t fromOffset, int32_t toOffset) {
  if (fromOffset == toOffset) return kResultOk;
  if (fromOffset < 0 || toOffset < 0) return kErrSeek;
  if (fromOffset > toOffset) return shrinkTail(handle, fromOffset, toOffset);
  return growTail(handle, fromOffset, toOffset);
}

int32_t fixContainerSizes(int32_t handle) {
  if (!seekTo(handle, 0)) return kErrSeek;
  int32_t length = krnSeekFile(handle, 0, kKrnSeekEnd);
  if (length < 0) return kErrSeek;
  if (!seekTo(handle, 0)) return kErrSeek;

  uint8_t header[kRiffHeaderSize];
  krnFillMemory(header, 0, sizeof header);
  if (!readAll(handle, header, kRiffHeaderSize)) return kErrRead;
  int32_t result = rewriteSize(handle, 0, header, static_cast<uint32_t>(length - 8));
  if (result != kResultOk) return result;

  // This walk trusts its caller to have walked or written the file: it does
  // not read the "anih" chunk and tests only the tags that decide a skip.
  uint8_t chunk[kChunkHeaderSize];
  krnFillMemory(chunk, 0, sizeof chunk);
  if (!readAll(handle, chunk, kChunkHeaderSize)) return kErrRead;
  int64_t skip = kAnihBodySize;
  if (loadLE32(chunk + kChunkTag) == kTagList) {
    int64_t size = loadLE32s(chunk + kChunkSize);
    if (size < 0) return kErrBadFormat;
    skip = size + kAnihChunkSize;
  }
  int32_t at = 0;
  result = passForward(handle, kRiffHeaderSize + kChunkHeaderSize, skip, length, &at);
  if (result != kResultOk) return result;
  result = passOptional(handle, kTagRate, at, length, &at);
  if (result != kResultOk) return result;
  result = passOptional(handle, kTagSeq, at, length, &at);
  if (result != kResultOk) return result;

  uint8_t list[kFrameListHeaderSize];
  krnFillMemory(list, 0, sizeof list);
  if (!readAll(handle, list, kFrameListHeaderSize)) return kErrRead;
  return rewriteSize(handle, at, list, static_cast<uint32_t>(length - at - 8));
}
