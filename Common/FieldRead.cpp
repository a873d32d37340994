// The field editor's readers.
#include "FieldRead.h"

#include "AniFormat.h"
#include "BlockTags.h"
#include "Krn.h"
#include "PngImage.h"

namespace {

// Title and author are shown, not kept: a damaged size gets no more.
constexpr int32_t kMaxInfoText = 4096;
// Chunks visited at most, at the form's level and in the frame list: far
// past any real cursor, and a bound on the reads a damaged file costs.
constexpr int32_t kMaxChunks = 1 << 16;
// Frames the scan makes room for at first; the room doubles as it fills.
constexpr int32_t kFirstFrameRoom = 16;
// A PNG image counts as 32 bits, as the filter's image choice counts it.
constexpr uint16_t kPngDepth = 32;

constexpr uint32_t kTagInfo = fourcc('I', 'N', 'F', 'O');
constexpr uint32_t kTagName = fourcc('I', 'N', 'A', 'M');
constexpr uint32_t kTagArtist = fourcc('I', 'A', 'R', 'T');

int64_t least(int64_t a, int64_t b) { return a < b ? a : b; }
int64_t most(int64_t a, int64_t b) { return a > b ? a : b; }

int32_t readAt(int32_t handle, int64_t offset, void* buffer, uint32_t count) {
  if (offset < 0 || offset > INT32_MAX) return kErrSeek;
  int32_t at = static_cast<int32_t>(offset);
  if (krnSeekFile(handle, at, kKrnSeekSet) != at) return kErrSeek;
  return krnReadFile(handle, buffer, count) == static_cast<int32_t>(count) ? kResultOk : kErrRead;
}

// A read that may come up short: the bytes past the file stay 0. A failed
// seek or read is an error; a short read is not.
int32_t readSome(int32_t handle, int64_t offset, uint8_t* buffer, uint32_t count, uint32_t* got) {
  krnFillMemory(buffer, 0, count);
  *got = 0;
  if (offset < 0 || offset > INT32_MAX) return kResultOk;
  int32_t at = static_cast<int32_t>(offset);
  if (krnSeekFile(handle, at, kKrnSeekSet) != at) return kErrSeek;
  int32_t read = krnReadFile(handle, buffer, count);
  if (read < 0) return kErrRead;
  *got = static_cast<uint32_t>(read);
  return kResultOk;
}

// Entries of a table chunk that its size, the step count and the file all cover.
int32_t coveredEntries(const FieldPlace& chunk, int32_t stepCount, int64_t fileLength) {
  if (!chunk.present || stepCount <= 0) return 0;
  int64_t held = most(fileLength - chunk.offset - kChunkHeaderSize, 0);
  return static_cast<int32_t>(least(least(chunk.size / 4, stepCount), held / 4));
}

// Read as bytes into the entries' own block, then loaded in place: each
// entry's bytes are loaded before its value is stored over them.
int32_t readTable(int32_t handle, const FieldPlace& chunk, int32_t stepCount, int64_t fileLength,
                  uint32_t** entries, int32_t* count) {
  int32_t covered = coveredEntries(chunk, stepCount, fileLength);
  if (covered == 0) return kResultOk;
  uint32_t* table = static_cast<uint32_t*>(
      krnAllocate(static_cast<uint32_t>(covered), sizeof(uint32_t), __LINE__, kSourceFields));
  if (table == nullptr) return kErrNoMemory;
  *entries = table;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(table);
  int32_t result = readAt(handle, chunk.offset + kChunkHeaderSize, bytes, static_cast<uint32_t>(covered) * 4);
  if (result != kResultOk) return result;
  for (int32_t i = 0; i < covered; i++) table[i] = loadLE32(bytes + static_cast<size_t>(i) * 4);
  *count = covered;
  return kResultOk;
}

// The image's header, read no further than the chunk holds: where the
// filter's choice finds it (behind the only entry, or at the entry's offset).
int32_t readImageHeader(int32_t handle, int64_t directory, int64_t chunkEnd, uint16_t count,
                        FieldImage* image) {
  int64_t at = count > 1 ? imagePlace(directory, image->imageOffset) : directory + kSingleImageOffset;
  int64_t room = least(chunkEnd - at, kBitmapInfoSize);
  if (at < directory || room < kPngHeadSize) return kResultOk;
  uint8_t header[kBitmapInfoSize];
  uint32_t got = 0;
  int32_t result = readSome(handle, at, header, static_cast<uint32_t>(room), &got);
  if (result != kResultOk || got < static_cast<uint32_t>(kPngHeadSize)) return result;
  if (pngSignature(header)) {
    uint32_t width = loadBE32(header + 16);
    uint32_t height = loadBE32(header + 20);
    if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) return kResultOk;
    image->png = true;
    image->imageWidth = static_cast<int32_t>(width);
    image->imageHeight = static_cast<int32_t>(height);
    image->bitsPerPixel = kPngDepth;
  } else if (got == static_cast<uint32_t>(kBitmapInfoSize) && loadLE32(header + kBiSize) == kBitmapInfoSize) {
    image->imageWidth = loadLE32s(header + kBiWidth);
    image->imageHeight = loadLE32s(header + kBiHeight) / 2;
    image->bitsPerPixel = loadLE16(header + kBiBitCount);
  } else {
    return kResultOk;
  }
  image->headerRead = true;
  return kResultOk;
}

// The largest side the loader takes; a larger header is refused unread.
constexpr int32_t kMaxLoadSide = 65535;

int64_t rowBytes(int64_t width, uint16_t depth) {
  int64_t bits = width * (depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 32 ? depth : 24);
  return (bits + 31) / 32 * 4;
}

int64_t maskBytes(int32_t width, int32_t height) {
  return width > 0 && height > 0 ? int64_t{(width + 31) / 32 * 4} * height : 0;
}

// The image data a load reads from at: the header always (whatever it holds,
// since a write there could make it one the loader takes); then, for a
// header the loader takes, its palette, colour rows and mask rows at its
// own size; for a PNG stream (kPageArgb), as many bytes as the entry names.
int32_t readImageSpan(int32_t handle, int64_t at, uint32_t entryBytes, FieldSpan* span) {
  krnFillMemory(span, 0, sizeof(FieldSpan));
  span->begin = at;
  span->end = at + kBitmapInfoSize;
  span->maskAt = -1;
  uint8_t header[kBitmapInfoSize];
  uint32_t got = 0;
  int32_t result = readSome(handle, at, header, sizeof header, &got);
  if (result != kResultOk || got < sizeof header) return result;
  if (pngSignature(header)) {
    span->end = most(span->end, at + int64_t{entryBytes});
    span->png = pngHeaderSize(header, &span->width, &span->height) == kResultOk;
    span->depth = kPngDepth;
    return kResultOk;
  }
  if (loadLE32(header + kBiSize) != kBitmapInfoSize) return kResultOk;
  int32_t w = loadLE32s(header + kBiWidth);
  int32_t h = loadLE32s(header + kBiHeight) / 2;
  uint16_t depth = loadLE16(header + kBiBitCount);
  span->bitmap = true;
  span->width = w;
  span->height = h;
  span->depth = depth;
  bool loadable = depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
  if (!loadable || w < 0 || w > kMaxLoadSide || h > kMaxLoadSide) return kResultOk;
  int64_t palette = 0;
  if (depth <= 8) {
    uint32_t full = 1u << depth;
    uint32_t used = loadLE32(header + kBiClrUsed);
    palette = 4 * int64_t{used > 0 && used <= full ? used : full};
  }
  span->end += palette;
  if (h <= 0) return kResultOk;
  span->end += rowBytes(w, depth) * h;
  span->maskAt = span->end;
  span->end += maskBytes(w, h);
  return kResultOk;
}

// The image the loader's choice takes for a host bitmap of want's size and
// depth, without kPageArgb (the first of the depth, else the last) or with
// it (the first of the depth and size, else the first of the depth, else
// the last); -1 where a header it cannot take ends the choice first. See
// chooseImage and chooseImageBySize in Load.cpp.
int32_t chosenImage(const FieldFrame* frame, const FieldSpan& want, bool argb) {
  if (want.depth == 0) return -1;
  int32_t firstOfDepth = -1;
  for (int32_t k = 0; k < frame->imageCount; k++) {
    const FieldSpan& image = frame->images[k].loadSpan;
    bool last = frame->count <= 1 || k + 1 >= frame->count;
    if (!argb) {
      if (!image.bitmap) return -1;
      if (last || image.depth == want.depth) return k;
      continue;
    }
    if (!image.bitmap && !image.png) return firstOfDepth;
    if (image.depth == want.depth) {
      if (image.width == want.width && image.height == want.height) return k;
      if (firstOfDepth < 0) firstOfDepth = k;
    }
    if (last) return firstOfDepth >= 0 ? firstOfDepth : k;
  }
  return firstOfDepth;
}

// The mask rows go by the host's bitmap, not the image: a host sizes its
// bitmap from a header of the frame (the probe's, or any image's), and the
// image the loader chooses for that bitmap has its mask read at that size.
void widenMasks(FieldFrame* frame) {
  if (frame->imageCount == 0) return;
  for (int32_t j = 0; j <= frame->imageCount; j++) {
    const FieldSpan& want = j < frame->imageCount ? frame->images[j].loadSpan : frame->images[0].probeSpan;
    for (int32_t pass = 0; pass < 2; pass++) {
      bool argb = pass == 1;
      if (!want.bitmap && !(argb && want.png)) continue;
      int32_t chosen = chosenImage(frame, want, argb);
      if (chosen < 0) continue;
      FieldSpan* span = &frame->images[chosen].loadSpan;
      if (span->maskAt >= 0) span->end = most(span->end, span->maskAt + maskBytes(want.width, want.height));
    }
  }
}

// Where the loader's image choice and the probe read each image of the
// directory at `directory` (see Load.cpp): a count of one or less has its
// image behind the first entry; otherwise an image is at its stored offset
// when that is a file position, else behind its own entry, and the probe's
// seek for the first image takes the offset as signed.
int32_t readImageSpans(int32_t handle, int64_t directory, uint16_t count, int32_t entries, FieldFrame* frame) {
  int32_t result = kResultOk;
  for (int32_t i = 0; i < entries && result == kResultOk; i++) {
    FieldImage* image = &frame->images[i];
    int64_t behindEntry = directory + entriesEnd(i + 1);
    int64_t loadAt = imagePlace(directory, image->imageOffset);
    if (count <= 1 || loadAt > INT32_MAX) loadAt = behindEntry;
    uint32_t bytes = static_cast<uint32_t>(image->imageBytes);
    result = readImageSpan(handle, loadAt, bytes, &image->loadSpan);
    if (result != kResultOk || i > 0) continue;
    int64_t probeAt = count > 1 ? signedImagePlace(directory, image->imageOffset) : directory + kSingleImageOffset;
    if (probeAt < 0 || probeAt > INT32_MAX) probeAt = behindEntry;
    result = readImageSpan(handle, probeAt, bytes, &image->probeSpan);
  }
  if (result == kResultOk) widenMasks(frame);
  return result;
}

void readEntry(const uint8_t* e, FieldImage* image) {
  krnFillMemory(image, 0, sizeof(FieldImage));
  image->width = e[kEntryWidth] != 0 ? e[kEntryWidth] : kEntryFullSide;
  image->height = e[kEntryHeight] != 0 ? e[kEntryHeight] : kEntryFullSide;
  image->hotspotX = loadLE16(e + kEntryHotspotX);
  image->hotspotY = loadLE16(e + kEntryHotspotY);
  image->imageBytes = loadLE32s(e + kEntryBytesInRes);
  image->imageOffset = loadLE32(e + kEntryImageOffset);
}

// The entries of a directory that fits its chunk, each with its image's header.
int32_t readEntries(int32_t handle, int64_t directory, int64_t size, int32_t entries, FieldFrame* frame) {
  uint32_t bytes = static_cast<uint32_t>(entries) * kIconDirEntrySize;
  uint8_t* table = static_cast<uint8_t*>(krnAllocate(bytes, 1, __LINE__, kSourceFields));
  if (table == nullptr) return kErrNoMemory;
  frame->images = static_cast<FieldImage*>(
      krnAllocate(static_cast<uint32_t>(entries), sizeof(FieldImage), __LINE__, kSourceFields));
  int32_t result = frame->images == nullptr ? kErrNoMemory : readAt(handle, directory + kIconDirSize, table, bytes);
  // The entries fit once they are read, whatever their images' headers hold.
  frame->fits = result == kResultOk;
  for (int32_t i = 0; i < entries && result == kResultOk; i++) {
    FieldImage* image = &frame->images[i];
    readEntry(table + static_cast<size_t>(i) * kIconDirEntrySize, image);
    result = readImageHeader(handle, directory, directory + size, frame->count, image);
    frame->imageCount++;
  }
  krnFree(table, __LINE__, kSourceFields);
  if (result == kResultOk) result = readImageSpans(handle, directory, frame->count, entries, frame);
  return result;
}

// size: the chunk's size field, cut to what its list and the file hold.
int32_t readDirectory(int32_t handle, int64_t offset, int64_t size, FieldFrame* frame) {
  krnFillMemory(frame, 0, sizeof(FieldFrame));
  frame->offset = static_cast<int32_t>(offset);
  frame->size = static_cast<int32_t>(size);
  uint8_t dir[kIconDirSize];
  if (size < kIconDirSize) return kResultOk;  // fits stays false
  int32_t result = readAt(handle, offset + kChunkHeaderSize, dir, sizeof dir);
  if (result != kResultOk) return result;
  frame->type = loadLE16(dir + kDirType);
  frame->count = loadLE16(dir + kDirCount);
  // As the filter reads it, a count of 0 still has its first entry.
  int32_t entries = frame->count > 0 ? frame->count : 1;
  if (entriesEnd(entries) > size) return kResultOk;
  return readEntries(handle, offset + kChunkHeaderSize, size, entries, frame);
}

// Text of a sub-chunk: up to its first NUL, within the list.
void chunkText(const uint8_t* list, int64_t listSize, int64_t at, int64_t size, const char** text,
               int32_t* length) {
  int64_t n = 0;
  while (n < size && at + n < listSize && list[at + n] != 0) n++;
  *text = reinterpret_cast<const char*>(list + at);
  *length = static_cast<int32_t>(n);
}

// A "LIST" "INFO": its sub-chunks are padded to even sizes, and the last of
// each kind counts. bodySize counts the list type.
int32_t readInfo(int32_t handle, int64_t body, int64_t bodySize, FieldStore* store) {
  if (bodySize < 4 || bodySize > kMaxInfoText) return kResultOk;
  uint8_t* list = static_cast<uint8_t*>(
      krnAllocate(static_cast<uint32_t>(bodySize), 1, __LINE__, kSourceFields));
  if (list == nullptr) return kErrNoMemory;
  store->infoList = list;
  uint32_t got = 0;
  int32_t result = readSome(handle, body, list, static_cast<uint32_t>(bodySize), &got);
  if (result != kResultOk) return result;
  int64_t listSize = got;
  if (listSize < 4 || loadLE32(list) != kTagInfo) return kResultOk;
  FieldRecord* record = &store->record;
  for (int64_t at = 4; at + kChunkHeaderSize <= listSize;) {
    uint32_t tag = loadLE32(list + at);
    uint32_t size = loadLE32(list + at + kChunkSize);
    if (size > listSize) break;
    if (tag == kTagName) chunkText(list, listSize, at + kChunkHeaderSize, size, &record->title, &record->titleLength);
    if (tag == kTagArtist) chunkText(list, listSize, at + kChunkHeaderSize, size, &record->author, &record->authorLength);
    at = wideChunkEnd(at, size) + (size & 1);
  }
  return kResultOk;
}

// Where the chunk after one of size `size` ending at `end` starts: RIFF pads
// an odd size with a byte, which some writers leave out. A tag never starts
// with a NUL, so a NUL there is the pad.
int32_t nextChunk(int32_t handle, int64_t end, uint32_t size, int64_t* next) {
  *next = end;
  if ((size & 1) == 0) return kResultOk;
  uint8_t pad = 1;
  uint32_t got = 0;
  int32_t result = readSome(handle, end, &pad, 1, &got);
  if (result == kResultOk && got == 1 && pad == 0) *next = end + 1;
  return result;
}

// One more frame at the end of the record, its room doubled when full.
int32_t addFrame(FieldStore* store, FieldFrame** frame) {
  FieldRecord* record = &store->record;
  if (record->framesFound == store->frameRoom) {
    int32_t room = store->frameRoom == 0 ? kFirstFrameRoom : store->frameRoom * 2;
    FieldFrame* frames = static_cast<FieldFrame*>(
        krnAllocate(static_cast<uint32_t>(room), sizeof(FieldFrame), __LINE__, kSourceFields));
    if (frames == nullptr) return kErrNoMemory;
    if (record->frames != nullptr) {
      krnCopyMemory(frames, record->frames, static_cast<uint32_t>(record->framesFound) * sizeof(FieldFrame));
      krnFree(record->frames, __LINE__, kSourceFields);
    }
    record->frames = frames;
    store->frameRoom = room;
  }
  *frame = &record->frames[record->framesFound++];
  krnFillMemory(*frame, 0, sizeof(FieldFrame));
  return kResultOk;
}

int32_t readFrameList(int32_t handle, int64_t at, int64_t listEnd, FieldStore* store) {
  int32_t result = kResultOk;
  for (int32_t n = 0; n < kMaxChunks && at + kChunkHeaderSize <= listEnd && result == kResultOk; n++) {
    uint8_t header[kChunkHeaderSize];
    uint32_t got = 0;
    result = readSome(handle, at, header, sizeof header, &got);
    if (result != kResultOk || got < sizeof header) break;
    uint32_t size = loadLE32(header + kChunkSize);
    int64_t end = wideChunkEnd(at, size);
    if (loadLE32(header + kChunkTag) == kTagIcon) {
      FieldFrame* frame = nullptr;
      result = addFrame(store, &frame);
      if (result == kResultOk) {
        result = readDirectory(handle, at, least(size, listEnd - at - kChunkHeaderSize), frame);
      }
    }
    if (result == kResultOk) result = nextChunk(handle, end, size, &at);
  }
  return result;
}

FieldPlace placeOf(const OptionalChunk& chunk) {
  return FieldPlace{chunk.present, chunk.headerOffset, static_cast<uint32_t>(chunk.size > 0 ? chunk.size : 0)};
}

// The counts and the display rate from a 44-byte "anih" buffer, then the
// step tables at the places recorded.
int32_t readHeaderFields(int32_t handle, const uint8_t* anih, int64_t fileLength, FieldRecord* record) {
  int32_t frames = loadLE32s(anih + kAnihFrameCount);
  record->frameCount = frames > 0 ? frames : 0;
  record->stepCountField = loadLE32s(anih + kAnihStepCount);
  record->displayRate = loadLE32(anih + kAnihDisplayRate);
  record->hasRate = record->rate.present;
  record->hasSeq = record->seqChunk.present;
  int32_t result = readTable(handle, record->rate, record->stepCountField, fileLength, &record->rates,
                             &record->rateCount);
  if (result != kResultOk) return result;
  return readTable(handle, record->seqChunk, record->stepCountField, fileLength, &record->seq,
                   &record->seqCount);
}

}  // namespace

void clearFieldStore(FieldStore* store) {
  FieldRecord* record = &store->record;
  for (int32_t i = 0; i < record->framesFound; i++) {
    if (record->frames[i].images != nullptr) krnFree(record->frames[i].images, __LINE__, kSourceFields);
  }
  if (record->frames != nullptr) krnFree(record->frames, __LINE__, kSourceFields);
  if (record->rates != nullptr) krnFree(record->rates, __LINE__, kSourceFields);
  if (record->seq != nullptr) krnFree(record->seq, __LINE__, kSourceFields);
  if (store->infoList != nullptr) krnFree(store->infoList, __LINE__, kSourceFields);
  krnFillMemory(store, 0, sizeof(FieldStore));
}

// The RIFF size is not trusted: real files hold 0 there, or miss by a few bytes.
int32_t readFormFields(int32_t handle, FieldStore* store) {
  clearFieldStore(store);
  FieldRecord* record = &store->record;
  int32_t length = krnSeekFile(handle, 0, kKrnSeekEnd);
  if (length < 0) return kErrSeek;
  int64_t fileLength = length;
  uint8_t riff[kRiffHeaderSize];
  uint32_t got = 0;
  int32_t result = readSome(handle, 0, riff, sizeof riff, &got);
  if (result != kResultOk) return result;
  if (got < sizeof riff || loadLE32(riff + kChunkTag) != kTagRiff || loadLE32(riff + kListType) != kTagAcon) {
    return kErrBadFormat;
  }
  uint8_t anih[kAnihChunkSize];
  krnFillMemory(anih, 0, sizeof anih);
  bool framesSeen = false;
  bool infoSeen = false;
  int64_t at = kRiffHeaderSize;
  for (int32_t n = 0; n < kMaxChunks && at + kChunkHeaderSize <= fileLength && result == kResultOk; n++) {
    uint8_t header[kChunkHeaderSize + 4];
    result = readSome(handle, at, header, sizeof header, &got);
    if (result != kResultOk || got < static_cast<uint32_t>(kChunkHeaderSize)) break;
    uint32_t tag = loadLE32(header + kChunkTag);
    uint32_t size = loadLE32(header + kChunkSize);
    int64_t end = wideChunkEnd(at, size);
    FieldPlace place{true, at, size};
    if (tag == kTagAnih && !record->anih.present) {
      record->anih = place;
      uint32_t body = static_cast<uint32_t>(least(size, kAnihBodySize));
      result = readSome(handle, at, anih, kChunkHeaderSize + body, &got);
    } else if (tag == kTagRate && !record->rate.present) {
      record->rate = place;
    } else if (tag == kTagSeq && !record->seqChunk.present) {
      record->seqChunk = place;
    } else if (tag == kTagList && size >= 4 && got == sizeof header) {
      uint32_t type = loadLE32(header + kChunkHeaderSize);
      if (type == kTagFram && !framesSeen) {
        framesSeen = true;
        result = readFrameList(handle, at + kFrameListHeaderSize, least(end, fileLength), store);
      } else if (type == kTagInfo && !infoSeen) {
        infoSeen = true;
        result = readInfo(handle, at + kChunkHeaderSize, least(size, fileLength - at - kChunkHeaderSize), store);
      }
    }
    if (result == kResultOk) result = nextChunk(handle, end, size, &at);
  }
  if (result != kResultOk) return result;
  if (!record->anih.present) return kErrBadFormat;
  return readHeaderFields(handle, anih, fileLength, record);
}

// What a field write writes must lie where the editors will look, so the
// fields are read at the places their layout check found.
int32_t readLayoutFields(int32_t handle, const EditLayout* layout, FieldStore* store) {
  clearFieldStore(store);
  FieldRecord* record = &store->record;
  const WalkState* walk = &layout->walk;
  record->anih = FieldPlace{true, walk->anihOffset, static_cast<uint32_t>(anihField(walk, kChunkSize))};
  record->rate = placeOf(walk->rate);
  record->seqChunk = placeOf(walk->seq);
  int32_t result = readHeaderFields(handle, walk->anih, walk->fileLength, record);
  // The checked frame count, not the field's: max(field, 0) either way.
  record->frameCount = layout->frameCount;
  if (result == kResultOk && layout->frameCount > 0) {
    record->frames = static_cast<FieldFrame*>(krnAllocate(static_cast<uint32_t>(layout->frameCount),
                                                          sizeof(FieldFrame), __LINE__, kSourceFields));
    if (record->frames == nullptr) return kErrNoMemory;
    store->frameRoom = layout->frameCount;
  }
  for (int32_t i = 0; i < layout->frameCount && result == kResultOk; i++) {
    FieldFrame* frame = &record->frames[record->framesFound++];
    result = readDirectory(handle, layout->frames[i], editFrameSize(layout, i), frame);
  }
  // A "LIST" before "anih" is the only place the editors' layout leaves for one.
  if (result == kResultOk && loadLE32(walk->lead + kChunkTag) == kTagList) {
    result = readInfo(handle, kRiffHeaderSize + kChunkHeaderSize,
                      int64_t{walk->anihOffset} - kRiffHeaderSize - kChunkHeaderSize, store);
  }
  return result;
}

int32_t readStaticFields(int32_t handle, int32_t fileLength, FieldStore* store) {
  clearFieldStore(store);
  FieldRecord* record = &store->record;
  record->frameCount = 1;
  record->stepCountField = 1;
  record->frames = static_cast<FieldFrame*>(krnAllocate(1, sizeof(FieldFrame), __LINE__, kSourceFields));
  if (record->frames == nullptr) return kErrNoMemory;
  store->frameRoom = 1;
  FieldFrame* frame = &record->frames[record->framesFound++];
  return readDirectory(handle, -kChunkHeaderSize, fileLength, frame);
}
