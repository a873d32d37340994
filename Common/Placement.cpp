// Room for an inserted, appended or replaced frame, and for an image added
// to a frame's directory.
#include "Placement.h"

#include "AniFormat.h"
#include "BlockTags.h"
#include "ChunkWriters.h"
#include "FileCalls.h"
#include "Krn.h"
#include "PngImage.h"
#include "Splice.h"

int32_t placeInsertedFrame(int32_t handle, const EditLayout* layout, const FrameImage* frame,
                           const EditPlan* plan) {
  int32_t target = plan->frameIndex;
  if (target == layout->frameCount) {
    int32_t end = layout->walk.fileLength;
    if (!seekTo(handle, end)) return kErrSeek;
  } else {
    int32_t at = layout->frames[target];
    int32_t behind = 0;
    int64_t length = int64_t{kChunkHeaderSize} + kSingleImageOffset + frameImageBytes(frame);
    if (!filePosition(at, length, &behind)) {
      return kErrSeek;
    }
    int32_t result = moveFileTail(handle, at, behind);
    if (result != kResultOk) return result;
    if (!seekTo(handle, at)) return kErrSeek;
  }
  return writeFrameHead(handle, frame);
}

int32_t placeReplacedFrame(int32_t handle, const EditLayout* layout, const FrameImage* frame,
                           const EditPlan* plan) {
  // The layout holds exactly frameCount chunks; a file of none has its
  // frame added instead (fltSave), so there is always one to replace.
  int32_t frames = layout->frameCount;
  if (frames < 1) return kErrBadFormat;
  int32_t target = plan->frameIndex;
  int32_t offset = layout->frames[target];
  int32_t newEnd = 0;
  int64_t length = int64_t{kChunkHeaderSize} + kSingleImageOffset + frameImageBytes(frame);
  if (!filePosition(offset, length, &newEnd)) {
    return kErrSeek;
  }
  int32_t result = moveFileTail(handle, editFrameEnd(layout, target), newEnd);
  if (result != kResultOk) return result;
  if (!seekTo(handle, offset)) return kErrSeek;
  return writeFrameHead(handle, frame);
}

namespace {

// The order of a frame's entries: ascending width, then height, then depth.
struct ImageKey {
  int32_t width;
  int32_t height;
  int32_t depth;
};

int32_t compareKeys(const ImageKey& a, const ImageKey& b) {
  if (a.width != b.width) return a.width < b.width ? -1 : 1;
  if (a.height != b.height) return a.height < b.height ? -1 : 1;
  if (a.depth != b.depth) return a.depth < b.depth ? -1 : 1;
  return 0;
}

const uint8_t* oldEntry(const ImageMerge* merge, int32_t i) {
  return merge->body + kIconDirSize + i * kIconDirEntrySize;
}

// Where old entry i's image lies in the body, as the loader finds it: a
// lone image right behind its entry, others at their stored offsets. It
// must lie behind the entries and inside the chunk, or it cannot be kept.
bool oldImageSpan(const ImageMerge* merge, int32_t i, uint32_t* at, uint32_t* bytes) {
  const uint8_t* entry = oldEntry(merge, i);
  uint32_t offset = merge->oldCount <= 1 ? kSingleImageOffset : loadLE32(entry + kEntryImageOffset);
  uint32_t size = loadLE32(entry + kEntryBytesInRes);
  int64_t entriesEnd = kIconDirSize + int64_t{merge->oldCount} * kIconDirEntrySize;
  if (offset < entriesEnd || int64_t{offset} + size > merge->bodySize) return false;
  *at = offset;
  *bytes = size;
  return true;
}

// An image's size and depth by its own header, as the loader's choice by
// size reads them: a PNG's IHDR at 32 bits, or a bitmap header.
bool oldImageKey(const ImageMerge* merge, int32_t i, ImageKey* key) {
  uint32_t at = 0;
  uint32_t bytes = 0;
  if (!oldImageSpan(merge, i, &at, &bytes)) return false;
  const uint8_t* head = merge->body + at;
  if (bytes >= kPngHeadSize && pngSignature(head)) {
    key->depth = kFltArgbDepth;
    return pngHeaderSize(head, &key->width, &key->height) == kResultOk;
  }
  if (bytes < kBitmapInfoSize || loadLE32(head + kBiSize) != kBitmapInfoSize) return false;
  key->width = loadLE32s(head + kBiWidth);
  key->height = loadLE32s(head + kBiHeight) / 2;
  key->depth = loadLE16(head + kBiBitCount);
  return true;
}

bool oldImageIsPng(const ImageMerge* merge, int32_t i) {
  uint32_t at = 0;
  uint32_t bytes = 0;
  return oldImageSpan(merge, i, &at, &bytes) && bytes >= kPngHeadSize && pngSignature(merge->body + at);
}

int32_t readChunkBody(int32_t handle, const EditLayout* layout, int32_t target,
                      ImageMerge* merge) {
  int32_t size = editFrameSize(layout, target);
  if (size < kIconDirSize) return kErrBadFormat;
  merge->body = static_cast<uint8_t*>(
      krnAllocate(static_cast<uint32_t>(size), 1, __LINE__, kSourceUtils));
  if (merge->body == nullptr) return kErrNoMemory;
  merge->bodySize = size;
  if (!seekTo(handle, layout->frames[target] + kChunkHeaderSize)) return kErrSeek;
  int32_t got = krnReadFile(handle, merge->body, static_cast<uint32_t>(size));
  return got == size ? kResultOk : kErrRead;
}

// Sizes the new chunk: the directory and every image.
int32_t sizeMergedChunk(ImageMerge* merge) {
  int64_t at = kIconDirSize + int64_t{merge->count} * kIconDirEntrySize;
  for (int32_t n = 0; n < merge->count; n++) {
    uint32_t offset = 0;
    uint32_t bytes = merge->addedBytes;
    if (merge->kept[n] >= 0) oldImageSpan(merge, merge->kept[n], &offset, &bytes);
    at += bytes;
  }
  // The chunk and its header have to stay at 32-bit positions.
  if (at > INT32_MAX - kChunkHeaderSize) return kErrTooLarge;
  merge->size = static_cast<int32_t>(at);
  return kResultOk;
}

}  // namespace

namespace {

// Places the added image among the body's images.
int32_t mergeBodyImages(const FrameImage* frame, ImageMerge* merge) {
  uint16_t stored = loadLE16(merge->body + kDirCount);
  merge->oldCount = stored > 0 ? stored : 1;
  if (kIconDirSize + int64_t{merge->oldCount} * kIconDirEntrySize > merge->bodySize) {
    return kErrBadFormat;
  }
  merge->addedBytes = frameImageBytes(frame);
  ImageKey added = {frame->image->width, frame->image->height, frame->depth};
  int32_t replaced = -1;
  int32_t before = merge->oldCount;  // the first old entry of a greater key
  for (int32_t i = 0; i < merge->oldCount; i++) {
    ImageKey key;
    if (!oldImageKey(merge, i, &key)) return kErrBadFormat;
    int32_t order = compareKeys(key, added);
    if (order == 0 && replaced < 0) replaced = i;
    if (order > 0 && before == merge->oldCount) before = i;
  }
  int32_t count = replaced >= 0 ? merge->oldCount : merge->oldCount + 1;
  if (count > kFltMaxFrameImages) return kErrTooLarge;
  merge->count = count;
  int32_t addedAt = replaced >= 0 ? replaced : before;
  for (int32_t n = 0, i = 0; n < count; n++) {
    if (n == addedAt) {
      merge->kept[n] = -1;
      if (replaced >= 0) i++;
    } else {
      merge->kept[n] = i++;
    }
  }
  // PNG data first, then the bitmaps', each in entry order: a reader that
  // streams the chunk and cannot decode a PNG falls back to a bitmap, which
  // it can reach only if that bitmap lies behind the PNG.
  int32_t slot = 0;
  for (int32_t pass = 0; pass < 2; pass++) {
    for (int32_t n = 0; n < count; n++) {
      bool png = merge->kept[n] < 0 ? frame->png != nullptr : oldImageIsPng(merge, merge->kept[n]);
      if (png != (pass == 0)) continue;
      if (n == addedAt) merge->addedSlot = slot;
      merge->order[slot++] = n;
    }
  }
  return sizeMergedChunk(merge);
}

// Bytes of new entry n's image.
uint32_t entryBytes(const ImageMerge* merge, int32_t n) {
  uint32_t from = 0;
  uint32_t bytes = merge->addedBytes;
  if (merge->kept[n] >= 0) oldImageSpan(merge, merge->kept[n], &from, &bytes);
  return bytes;
}

// Writes the kept images at data slots [from, to) as they lay in the body.
int32_t writeKeptImages(int32_t handle, const ImageMerge* merge, int32_t from, int32_t to) {
  for (int32_t s = from; s < to; s++) {
    int32_t n = merge->order[s];
    uint32_t at = 0;
    uint32_t bytes = 0;
    if (merge->kept[n] < 0 || !oldImageSpan(merge, merge->kept[n], &at, &bytes)) continue;
    if (bytes > 0 && krnWriteFile(handle, merge->body + at, bytes) != static_cast<int32_t>(bytes)) {
      return kErrWrite;
    }
  }
  return kResultOk;
}

// The directory, behind the chunk header or at the start of a static file,
// the kept images whose data lies in front of the added one's, and the added
// image's header and palette (or its stream).
int32_t writeMergedImages(int32_t handle, const FrameImage* frame, const ImageMerge* merge) {
  // The directory's reserved and type words stay as they were.
  uint8_t directory[kIconDirSize + kFltMaxFrameImages * kIconDirEntrySize];
  krnFillMemory(directory, 0, sizeof directory);
  krnCopyMemory(directory, merge->body, kDirCount);
  storeLE16(directory + kDirCount, static_cast<uint16_t>(merge->count));
  uint32_t at = static_cast<uint32_t>(kIconDirSize + merge->count * kIconDirEntrySize);
  for (int32_t s = 0; s < merge->count; s++) {
    int32_t n = merge->order[s];
    uint8_t* entry = directory + kIconDirSize + n * kIconDirEntrySize;
    uint32_t bytes = entryBytes(merge, n);
    if (merge->kept[n] < 0) {
      fillImageEntry(entry, frame->image, bytes, 0);
    } else {
      krnCopyMemory(entry, oldEntry(merge, merge->kept[n]), kIconDirEntrySize);
    }
    storeLE32(entry + kEntryImageOffset, at);
    at += bytes;
  }
  uint32_t directoryBytes = static_cast<uint32_t>(kIconDirSize + merge->count * kIconDirEntrySize);
  if (krnWriteFile(handle, directory, directoryBytes) != static_cast<int32_t>(directoryBytes)) {
    return kErrWrite;
  }
  int32_t result = writeKeptImages(handle, merge, 0, merge->addedSlot);
  if (result != kResultOk) return result;
  return writeImageHead(handle, frame);
}

}  // namespace

int32_t mergeFrameImages(int32_t handle, const EditLayout* layout, const FrameImage* frame,
                         const EditPlan* plan, ImageMerge* merge) {
  krnFillMemory(merge, 0, sizeof(ImageMerge));
  int32_t target = plan->frameIndex;
  if (target < 0 || target >= layout->frameCount) return kErrBadFormat;
  int32_t result = readChunkBody(handle, layout, target, merge);
  if (result != kResultOk) return result;
  return mergeBodyImages(frame, merge);
}

int32_t mergeStaticImages(int32_t handle, int32_t fileLength, const FrameImage* frame,
                          ImageMerge* merge) {
  krnFillMemory(merge, 0, sizeof(ImageMerge));
  if (fileLength < kIconDirSize) return kErrBadFormat;
  merge->body = static_cast<uint8_t*>(
      krnAllocate(static_cast<uint32_t>(fileLength), 1, __LINE__, kSourceUtils));
  if (merge->body == nullptr) return kErrNoMemory;
  merge->bodySize = fileLength;
  if (!seekTo(handle, 0)) return kErrSeek;
  int32_t got = krnReadFile(handle, merge->body, static_cast<uint32_t>(fileLength));
  if (got != fileLength) return kErrRead;
  return mergeBodyImages(frame, merge);
}

int32_t placeStaticImage(int32_t handle, int32_t fileLength, const FrameImage* frame,
                         const ImageMerge* merge) {
  int32_t result = moveFileTail(handle, fileLength, merge->size);
  if (result != kResultOk) return result;
  if (!seekTo(handle, 0)) return kErrSeek;
  return writeMergedImages(handle, frame, merge);
}

int32_t placeAddedImage(int32_t handle, const EditLayout* layout, const FrameImage* frame,
                        const ImageMerge* merge, const EditPlan* plan) {
  int32_t target = plan->frameIndex;
  int32_t offset = layout->frames[target];
  int32_t newEnd = 0;
  if (!filePosition(offset, int64_t{kChunkHeaderSize} + merge->size, &newEnd)) return kErrSeek;
  int32_t result = moveFileTail(handle, editFrameEnd(layout, target), newEnd);
  if (result != kResultOk) return result;
  if (!seekTo(handle, offset)) return kErrSeek;

  uint8_t header[kChunkHeaderSize];
  storeLE32(header + kChunkTag, kTagIcon);
  storeLE32(header + kChunkSize, static_cast<uint32_t>(merge->size));
  if (krnWriteFile(handle, header, sizeof header) != kChunkHeaderSize) return kErrWrite;
  return writeMergedImages(handle, frame, merge);
}

int32_t writeImagesBehindAdded(int32_t handle, const ImageMerge* merge) {
  if (merge->body == nullptr) return kResultOk;
  return writeKeptImages(handle, merge, merge->addedSlot + 1, merge->count);
}

void releaseImageMerge(ImageMerge* merge) {
  if (merge->body != nullptr) krnFree(merge->body, __LINE__, kSourceUtils);
  merge->body = nullptr;
}
