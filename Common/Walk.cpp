// The header walk shared by every reader and editor, and the frame locator.
#include <cstring>

#include "Walk.h"

#include "Krn.h"

namespace {

bool tagIs(const uint8_t* header, uint32_t tag) { return loadLE32(header + kChunkTag) == tag; }

// After the read of an optional chunk's header (readResult): when the tag
// matches, passes the chunk by its size, otherwise steps back so the same
// bytes are read next. Returns the position the seek left, or -1.
int32_t passOptional(int32_t handle, uint32_t tag, const uint8_t* header, int32_t readResult,
                     int32_t at, bool strict, int32_t fileLength, OptionalChunk* chunk) {
  if (strict && readResult != kChunkHeaderSize) return -2;
  if (!tagIs(header, tag)) return krnSeekFile(handle, -kChunkHeaderSize, kKrnSeekCur);
  chunk->present = true;
  chunk->headerOffset = at;
  chunk->size = loadLE32s(header + kChunkSize);
  int32_t end = 0;
  if (strict && !chunkEnd(at, chunk->size, fileLength, &end)) return -2;
  int32_t after = krnSeekFile(handle, chunk->size, kKrnSeekCur);
  // Back by the distance the seek moved: where it started, behind the header.
  if (after < 0 || !filePosition(after, -int64_t{chunk->size}, &chunk->dataOffset)) {
    chunk->dataOffset = at + kChunkHeaderSize;
  }
  return after;
}

}  // namespace

void startWalk(WalkState* walk) {
  krnFillMemory(walk, 0, sizeof(WalkState));
  walk->fileLength = -1;
}

bool readStaticDirectory(int32_t handle) {
  uint8_t dir[kIconDirSize];
  krnFillMemory(dir, 0, sizeof dir);
  krnSeekFile(handle, 0, kKrnSeekSet);
  if (krnReadFile(handle, dir, kIconDirSize) != kIconDirSize) return false;
  uint16_t type = loadLE16(dir + kDirType);
  return loadLE16(dir + kDirReserved) == 0 && (type == kIconDirTypeIcon || type == kIconDirTypeCursor) &&
         loadLE16(dir + kDirCount) >= 1;
}

int32_t walkToAnih(int32_t handle, const WalkCodes* codes, WalkState* walk) {
  if (codes->strict) {
    walk->fileLength = krnSeekFile(handle, 0, kKrnSeekEnd);
    if (walk->fileLength < 0) return kErrBadFormat;
  }
  krnSeekFile(handle, 0, kKrnSeekSet);

  int32_t got = krnReadFile(handle, walk->riff, kRiffHeaderSize);
  if (got <= 0 && codes->riffEmpty != kResultOk) return codes->riffEmpty;
  if (codes->strict && got != kRiffHeaderSize) return kErrBadFormat;
  if (!tagIs(walk->riff, kTagRiff) || loadLE32(walk->riff + kListType) != kTagAcon) {
    return kErrBadFormat;
  }

  got = krnReadFile(handle, walk->lead, kChunkHeaderSize);
  if (got <= 0 && codes->leadEmpty != kResultOk) return codes->leadEmpty;
  if (codes->strict && got != kChunkHeaderSize) return kErrBadFormat;
  if (tagIs(walk->lead, kTagList)) {
    int32_t size = loadLE32s(walk->lead + kChunkSize);
    // The leading list and the "anih" chunk behind it both inside the file.
    int32_t anih = 0;
    int32_t anihEnd = 0;
    if (codes->strict && !(chunkEnd(kRiffHeaderSize, size, walk->fileLength, &anih) &&
                           chunkEnd(anih, kAnihBodySize, walk->fileLength, &anihEnd))) {
      return kErrBadFormat;
    }
    walk->anihOffset = krnSeekFile(handle, size, kKrnSeekCur);
  } else {
    walk->anihOffset = krnSeekFile(handle, -kChunkHeaderSize, kKrnSeekCur);
  }

  got = krnReadFile(handle, walk->anih, kAnihChunkSize);
  if (got <= 0 && codes->anihEmpty != kResultOk) return codes->anihEmpty;
  if (codes->strict && got != kAnihChunkSize) return kErrBadFormat;
  if (!tagIs(walk->anih, kTagAnih)) return kErrBadFormat;
  return kResultOk;
}

int32_t walkToFrameList(int32_t handle, const WalkCodes* codes, WalkState* walk) {
  int32_t at = walk->anihOffset + kAnihChunkSize;
  for (const HeaderChunk& kind : kHeaderChunks) {
    uint8_t* header = walk->*kind.header;
    int32_t got = krnReadFile(handle, header, kChunkHeaderSize);
    // A failed read ends the walk where it stands, without the step back.
    if (kind.readReported && got < 0 && codes->rateFailed != kResultOk) return codes->rateFailed;
    at = passOptional(handle, kind.tag, header, got, at, codes->strict, walk->fileLength,
                      headerChunk(walk, &kind));
    if (at == -2) return kErrBadFormat;
  }
  walk->listOffset = at;

  int32_t got = krnReadFile(handle, walk->list, kFrameListHeaderSize);
  if (codes->strict && got != kFrameListHeaderSize) return kErrBadFormat;
  bool isFrameList = tagIs(walk->list, kTagList) && loadLE32(walk->list + kListType) == kTagFram;
  while (codes->passLists && !isFrameList && got == kFrameListHeaderSize &&
         tagIs(walk->list, kTagList)) {
    int32_t next = -1;
    int64_t size = loadLE32s(walk->list + kChunkSize);
    // Each list passed lies further on: the walk ends at the end of the file.
    if (size < 0 || !filePosition(walk->listOffset, kChunkHeaderSize + size, &next) ||
        krnSeekFile(handle, next, kKrnSeekSet) != next) {
      break;
    }
    walk->listOffset = next;
    got = krnReadFile(handle, walk->list, kFrameListHeaderSize);
    isFrameList = tagIs(walk->list, kTagList) && loadLE32(walk->list + kListType) == kTagFram;
  }
  if (!isFrameList && codes->frameList != kResultOk) return codes->frameList;
  walk->firstFrame = walk->listOffset + kFrameListHeaderSize;
  // Editors write at these offsets: a walk whose seeks went astray is refused.
  if (codes->strict && !walkOffsetsChain(walk)) return kErrBadFormat;
  return kResultOk;
}

bool walkOffsetsChain(const WalkState* walk) {
  int64_t anih = kRiffHeaderSize;
  if (loadLE32(walk->lead + kChunkTag) == kTagList) {
    anih = wideChunkEnd(anih, loadLE32s(walk->lead + kChunkSize));
  }
  if (walk->anihOffset != anih) return false;
  int64_t next = wideChunkEnd(anih, kAnihBodySize);
  for (const HeaderChunk& kind : kHeaderChunks) {
    const OptionalChunk* chunk = headerChunk(walk, &kind);
    if (!chunk->present) continue;
    if (chunk->headerOffset != next) return false;
    next = wideChunkEnd(next, chunk->size);
  }
  return walk->listOffset == next;
}

namespace {

// Where the chunk after one of odd size starts: at next, or one byte later
// when only there an "icon" chunk starts. The position is left there.
int32_t behindPadByte(int32_t handle, int32_t next) {
  uint8_t tag[4];
  krnFillMemory(tag, 0, sizeof tag);
  if (krnReadFile(handle, tag, sizeof tag) == 4 && loadLE32(tag) == kTagIcon) {
    return krnSeekFile(handle, next, kKrnSeekSet);
  }
  krnFillMemory(tag, 0, sizeof tag);
  int32_t padded = -1;
  if (filePosition(next, 1, &padded) && krnSeekFile(handle, padded, kKrnSeekSet) == padded &&
      krnReadFile(handle, tag, sizeof tag) == 4 && loadLE32(tag) == kTagIcon) {
    return krnSeekFile(handle, padded, kKrnSeekSet);
  }
  return krnSeekFile(handle, next, kKrnSeekSet);
}

}  // namespace

int32_t locateFrame(int32_t frameNumber, int32_t handle, int32_t firstFrame, bool padBytes) {
  uint8_t header[kChunkHeaderSize];
  uint8_t dir[kIconDirSize];
  krnFillMemory(header, 0, sizeof header);
  krnFillMemory(dir, 0, sizeof dir);

  int32_t pos = krnSeekFile(handle, firstFrame, kKrnSeekSet);
  for (int32_t i = 1; frameNumber > 0; i++) {
    // Past the end of the file there is nothing left to test; stopping here
    // rather than re-testing stale bytes up to frame n keeps a huge declared
    // frame count from turning into a hang. The caller's own tag test at the
    // end of the file fails as it would have after the full walk. Frame n
    // itself is tested as it stands, partial header and all.
    if (krnReadFile(handle, header, kChunkHeaderSize) < kChunkHeaderSize && i < frameNumber) {
      return krnSeekFile(handle, 0, kKrnSeekCur);
    }
    if (!tagIs(header, kTagIcon)) return firstFrame;
    krnReadFile(handle, dir, kIconDirSize);
    if (loadLE16(dir + kDirReserved) != 0) return firstFrame;
    uint16_t type = loadLE16(dir + kDirType);
    if (type != 1 && type != 2) return firstFrame;
    krnSeekFile(handle, -kIconDirSize, kKrnSeekCur);
    if (i == frameNumber) break;
    int32_t size = loadLE32s(header + kChunkSize);
    int32_t next = krnSeekFile(handle, size, kKrnSeekCur);
    // A seek that fails or does not move past this chunk is a failed test:
    // a chunk size of -8 would otherwise revisit the same chunk forever.
    if (next <= pos) return firstFrame;
    if (padBytes && (size & 1) != 0) next = behindPadByte(handle, next);
    if (next <= pos) return firstFrame;
    pos = next;
  }
  return pos == 0 ? firstFrame : pos;
}
