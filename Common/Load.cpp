// The probe and the frame load: the steps of fltInfo and fltLoad.
#include "Load.h"

#include "BlockTags.h"
#include "Krn.h"
#include "PngImage.h"
#include "ReadAhead.h"

namespace {

// What the probe reports for each step of the walk.
constexpr WalkCodes probeCodes() {
  WalkCodes codes = kWalkUntested;
  codes.riffEmpty = kErrRead;
  codes.leadEmpty = kErrRead;
  codes.anihEmpty = kResultEmpty;
  codes.rateFailed = kErrRead;
  codes.frameList = kErrBadFormat;
  return codes;
}
constexpr WalkCodes kProbeCodes = probeCodes();
constexpr WalkCodes passingLists(WalkCodes codes) {
  codes.passLists = true;
  return codes;
}
constexpr WalkCodes kProbeArgbCodes = passingLists(kProbeCodes);

// What the loader reports for each step of the walk.
constexpr WalkCodes loadCodes() {
  WalkCodes codes = kWalkUntested;
  codes.riffEmpty = kResultEmpty;
  codes.leadEmpty = kErrBadFormat;
  codes.anihEmpty = kResultEmpty;
  codes.rateFailed = kErrRead;
  codes.frameList = kErrRead;
  return codes;
}
constexpr WalkCodes kLoadCodes = loadCodes();
constexpr WalkCodes kLoadArgbCodes = passingLists(kLoadCodes);

// Images wider or taller than this are refused before anything is allocated.
// A directory entry describes at most 256 pixels; far beyond that, a height
// from a few bytes of file would cost the host billions of row callbacks.
constexpr int32_t kMaxImageSide = 65535;

constexpr uint32_t kRowFlagsAlways = 0x1 | 0x2;
constexpr uint16_t kArgbDepth = 32;
constexpr uint32_t kJiffyToDelay = 16;

// Pixels per metre to dots per inch, rounded.
int32_t pelsToDpi(int32_t pelsPerMeter) {
  // 2.54 cm per inch, rounded half up, truncated toward zero. Beyond about
  // +-8.45 million pixels per metre the product leaves 32 bits; in 64 bits
  // it cannot, and the quotient always fits 32 bits again.
  int64_t dpi = (static_cast<int64_t>(pelsPerMeter) * 254 + 5000) / 10000;
  return static_cast<int32_t>(dpi);
}

// Describes the page's frame count and number before the rest of the walk,
// so a later failure leaves these already written.
void describeAnimation(const WalkState* walk, FltImageInfo* info, FltPageOptions* page) {
  int32_t frameCount = anihField(walk, kAnihFrameCount);
  int32_t total = frameCount < 1 ? 1 : frameCount;
  info->totalPages = total;
  if (page->pageNumber >= 1 && page->pageNumber <= total) {
    info->pageNumber = page->pageNumber;
  } else {
    page->pageNumber = total;
    info->pageNumber = total;
  }
  info->animWidth = static_cast<uint32_t>(anihField(walk, kAnihFrameWidth));
  info->animHeight = static_cast<uint32_t>(anihField(walk, kAnihFrameHeight));
  info->auxValue = 0;
  info->flags |= kInfoMultiFrame;
}

// Replaces the first bytes of a PNG image, read into bih, by the bitmap
// header that describes it: the IHDR's size at 32 bits, no resolution.
int32_t pngAsBitmapHeader(uint8_t* bih) {
  int32_t width = 0;
  int32_t height = 0;
  int32_t result = pngHeaderSize(bih, &width, &height);
  if (result != kResultOk) return result;
  krnFillMemory(bih, 0, kBitmapInfoSize);
  storeLE32(bih + kBiSize, kBitmapInfoSize);
  storeLE32(bih + kBiWidth, static_cast<uint32_t>(width));
  // Colour and mask rows: a count of at most 2 x kMaxPngSide, not an offset.
  storeLE32(bih + kBiHeight, static_cast<uint32_t>(height) * 2);
  storeLE16(bih + kBiPlanes, 1);
  storeLE16(bih + kBiBitCount, kArgbDepth);
  return kResultOk;
}

// Reads the bitmap header of the first image of the directory at the file's
// position.
int32_t readDirectoryFirstHeader(int32_t handle, uint8_t* bih) {
  uint8_t dir[kIconDirSize];
  uint8_t entry[kIconDirEntrySize];
  krnFillMemory(dir, 0, sizeof dir);
  krnFillMemory(entry, 0, sizeof entry);
  krnReadFile(handle, dir, kIconDirSize);
  krnReadFile(handle, entry, kIconDirEntrySize);
  if (loadLE16(dir + kDirCount) > 1) {
    // From behind the entry, where a one-image resource's image starts.
    int64_t distance = int64_t{loadLE32s(entry + kEntryImageOffset)} - kSingleImageOffset;
    krnSeekFile(handle, seekDistance(distance), kKrnSeekCur);
  }
  if (krnReadFile(handle, bih, kBitmapInfoSize) != kBitmapInfoSize) return kErrRead;
  return kResultOk;
}

// Reads the bitmap header of the frame's first image at offset.
int32_t readFirstImageHeader(int32_t handle, int32_t offset, uint8_t* bih) {
  uint8_t chunk[kChunkHeaderSize];
  krnFillMemory(chunk, 0, sizeof chunk);
  krnSeekFile(handle, offset, kKrnSeekSet);
  krnReadFile(handle, chunk, kChunkHeaderSize);
  if (loadLE32(chunk + kChunkTag) != kTagIcon) return kErrBadFormat;
  return readDirectoryFirstHeader(handle, bih);
}

void describeFrame(const uint8_t* bih, FltImageInfo* info) {
  info->width = loadLE32s(bih + kBiWidth);
  info->height = loadLE32s(bih + kBiHeight) / 2;
  info->bitsPerPixel = loadLE16(bih + kBiBitCount);
  info->formatCode = kFormatAni;
  int32_t xPels = loadLE32s(bih + kBiXPelsPerMeter);
  int32_t yPels = loadLE32s(bih + kBiYPelsPerMeter);
  if (xPels != 0) info->xResolution = pelsToDpi(xPels);
  if (yPels != 0) info->yResolution = pelsToDpi(yPels);
}

int32_t chooseFrame(int32_t asked, int32_t frameCount) {
  if (asked >= 1 && asked <= frameCount) return asked;
  return frameCount >= 1 ? frameCount : 1;
}

// Reads the "rate" entries the walk passed by its size: those that both the
// size and stepCount cover, and never more than the file holds behind the
// header. The walk finds the frame list even when a size too large for the
// file made its seek fail, so neither field bounds the block by itself. A
// refused block leaves the load without a table, to fall back on displayRate.
void readRateTable(LoadState* load) {
  const WalkState* walk = &load->walk;
  if (!walk->rate.present) return;
  int64_t wanted = walk->rate.size;
  // A table's size from a count, not an offset: compared in 64 bits only.
  int64_t stepBytes = int64_t{4} * anihField(walk, kAnihStepCount);
  if (wanted > stepBytes) wanted = stepBytes;
  int32_t held = bytesHeld(walk->rate.dataOffset, krnSeekFile(load->handle, 0, kKrnSeekEnd));
  if (wanted > held) wanted = held;
  if (wanted <= 0) return;

  uint32_t bytes = static_cast<uint32_t>(wanted);
  load->rateTable = static_cast<uint8_t*>(krnAllocateAlt(bytes, 1, __LINE__, kSourceAni));
  if (load->rateTable == nullptr) return;
  krnSeekFile(load->handle, walk->rate.dataOffset, kKrnSeekSet);
  int32_t got = krnReadFile(load->handle, load->rateTable, bytes);
  load->rateBytes = got < 0 ? 0 : static_cast<uint32_t>(got);
}

uint32_t frameJiffies(const LoadState* load) {
  const WalkState* walk = &load->walk;
  uint32_t index = static_cast<uint32_t>(load->frame - 1);
  if (load->rateTable != nullptr && index < load->rateBytes / 4) {
    return loadLE32(load->rateTable + 4 * index);
  }
  return static_cast<uint32_t>(anihField(walk, kAnihDisplayRate));
}

// An offset from the start of the icon directory, or -1 (a seek that fails
// and leaves the position alone) when the file cannot have it.
int32_t dirRelative(int32_t dirOffset, uint32_t offset) {
  int32_t target = 0;
  return filePosition(dirOffset, offset, &target) ? target : -1;
}

// Reads image k's directory entry (1-based; entry 1 is where the file
// stands) and seeks to that image's data, which for a lone image is right
// behind its entry whatever offset the entry names.
void readImageEntry(int32_t handle, int32_t dirOffset, uint32_t k, uint16_t count, LoadImage* image) {
  if (k > 1) {
    krnSeekFile(handle, dirRelative(dirOffset, kIconDirSize + kIconDirEntrySize * (k - 1)),
                kKrnSeekSet);
  }
  krnReadFile(handle, image->entry, kIconDirEntrySize);
  if (count > 1) {
    krnSeekFile(handle, dirRelative(dirOffset, loadLE32(image->entry + kEntryImageOffset)),
                kKrnSeekSet);
  }
}

// Reads image headers of the frame's directory until one has the depth asked
// for, or the directory ends; the header read last is the image loaded, and
// the file position is right behind it.
int32_t chooseImage(int32_t handle, int32_t dirOffset, uint32_t depthWanted, LoadImage* image) {
  uint8_t dir[kIconDirSize];
  krnFillMemory(dir, 0, sizeof dir);
  krnReadFile(handle, dir, kIconDirSize);
  uint16_t count = loadLE16(dir + kDirCount);

  krnFillMemory(image->bih, 0, kBitmapInfoSize);
  // A cleared header's depth is 0 too: the depth test refuses it.
  if (depthWanted == 0) return kResultOk;
  for (uint32_t k = 1;; k++) {
    readImageEntry(handle, dirOffset, k, count, image);
    if (krnReadFile(handle, image->bih, kBitmapInfoSize) != kBitmapInfoSize ||
        loadLE32(image->bih + kBiSize) != kBitmapInfoSize) {
      return kErrBadFormat;
    }
    if (count <= 1 || loadLE16(image->bih + kBiBitCount) == depthWanted || k >= count) {
      return kResultOk;
    }
  }
}

// Reads image k's entry and header for the choice by size: a PNG image's
// header is made up from its IHDR. False for a header that is neither.
bool readSizedImage(int32_t handle, int32_t dirOffset, uint32_t k, uint16_t count,
                    LoadImage* image) {
  readImageEntry(handle, dirOffset, k, count, image);
  image->offset = krnSeekFile(handle, 0, kKrnSeekCur);
  image->png = false;
  if (krnReadFile(handle, image->bih, kBitmapInfoSize) != kBitmapInfoSize) return false;
  if (pngSignature(image->bih)) {
    image->png = true;
    return pngAsBitmapHeader(image->bih) == kResultOk;
  }
  return loadLE32(image->bih + kBiSize) == kBitmapInfoSize;
}

bool sizeMatches(const LoadImage* image, const FltBitmap* bitmap) {
  return loadLE32s(image->bih + kBiWidth) == bitmap->width &&
         loadLE32s(image->bih + kBiHeight) / 2 == bitmap->height;
}

// The choice with kPageArgb: the first image of the bitmap's depth and
// size, else the first of its depth, else the last image read. A damaged
// header ends the walk, as without the flag, unless an image of the depth
// came before it: that one loads. The position is left behind the chosen
// image's header.
int32_t chooseImageBySize(int32_t handle, int32_t dirOffset, const FltBitmap* bitmap,
                          LoadImage* image) {
  uint8_t dir[kIconDirSize];
  krnFillMemory(dir, 0, sizeof dir);
  krnReadFile(handle, dir, kIconDirSize);
  uint16_t count = loadLE16(dir + kDirCount);

  krnFillMemory(image->bih, 0, kBitmapInfoSize);
  if (bitmap->bitsPerPixel == 0) return kResultOk;
  LoadImage firstOfDepth;
  bool haveDepth = false;
  for (uint32_t k = 1;; k++) {
    if (!readSizedImage(handle, dirOffset, k, count, image)) {
      if (!haveDepth) return kErrBadFormat;
      break;
    }
    if (loadLE16(image->bih + kBiBitCount) == bitmap->bitsPerPixel) {
      if (sizeMatches(image, bitmap)) return kResultOk;
      if (!haveDepth) firstOfDepth = *image;
      haveDepth = true;
    }
    if (count <= 1 || k >= count) {
      if (!haveDepth) return kResultOk;
      break;
    }
  }
  *image = firstOfDepth;
  int32_t behind = -1;
  if (!filePosition(image->offset, kBitmapInfoSize, &behind)) return kErrBadFormat;
  krnSeekFile(handle, behind, kKrnSeekSet);
  return kResultOk;
}

int32_t readImageHeader(int32_t handle, int32_t firstFrame, int32_t frame,
                        const FltBitmap* bitmap, bool argb, LoadImage* image) {
  krnFillMemory(image->entry, 0, kIconDirEntrySize);
  int32_t offset = locateFrame(frame, handle, firstFrame, argb);
  krnSeekFile(handle, offset, kKrnSeekSet);
  uint8_t header[kChunkHeaderSize];
  krnFillMemory(header, 0, sizeof header);
  krnReadFile(handle, header, kChunkHeaderSize);
  // Without an "icon" chunk the header stays cleared and its depth refuses it.
  if (loadLE32(header + kChunkTag) != kTagIcon) return kResultOk;
  if (argb) return chooseImageBySize(handle, offset + kChunkHeaderSize, bitmap, image);
  return chooseImage(handle, offset + kChunkHeaderSize, bitmap->bitsPerPixel, image);
}

uint32_t rowStride(int32_t width, int32_t depth) {
  int32_t bytes = 0;
  switch (depth) {
    case 1: bytes = (width + 7) / 8; break;
    case 4: bytes = (width + 1) / 2; break;
    case 8: bytes = width; break;
    case 16: bytes = 2 * width; break;
    case 32: bytes = 4 * width; break;
    default: bytes = 3 * width; break;
  }
  return (static_cast<uint32_t>(bytes) + 3) & ~3u;
}

// Takes the image's size and depth and refuses what cannot be loaded. The
// size limits keep every product below 32 bits.
int32_t measureImage(const FltBitmap* bitmap, bool argb, LoadImage* image) {
  image->width = loadLE32s(image->bih + kBiWidth);
  image->height = loadLE32s(image->bih + kBiHeight) / 2;
  image->depth = loadLE16(image->bih + kBiBitCount);
  int32_t depth = image->depth;
  bool loadable = depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 ||
                  (argb && depth == kArgbDepth);
  if (!loadable) return kErrBadFormat;
  if (image->width < 0 || image->width > kMaxImageSide || image->height > kMaxImageSide) {
    return kErrBadFormat;
  }
  image->stride = rowStride(image->width, depth);
  // Sized for the wider of the stored image and the host's bitmap: a product
  // of counts, not an offset, taken in 64 bits and refused past 32.
  int64_t rowBuffer = bitmap->width > image->width ? int64_t{4} * (int64_t{bitmap->width} + 4)
                                                    : int64_t{4} * image->width;
  if (rowBuffer > UINT32_MAX) return kErrBadFormat;
  image->rowBufferSize = static_cast<uint32_t>(rowBuffer);
  return kResultOk;
}

int32_t setPalette(int32_t handle, FltBitmap* bitmap, const LoadImage* image, uint8_t* palette) {
  uint32_t full = 1u << image->depth;
  uint32_t used = loadLE32(image->bih + kBiClrUsed);
  uint32_t n = used > 0 && used <= full ? used : full;
  int32_t got = krnReadFile(handle, palette, 4 * n);
  if (got < 0 || static_cast<uint32_t>(got) < 4 * n) return kErrRead;
  for (uint32_t i = 0; i < full; i++) palette[4 * i + 3] = 0;
  // The palette holds 256 entries; a larger count would read past it.
  if (bitmap->colors > 0) {
    krnSetPalette(bitmap, palette, bitmap->colors < kPaletteEntries ? bitmap->colors
                                                                    : kPaletteEntries);
  }
  return kResultOk;
}

void describeBitmap(FltBitmap* bitmap, const LoadImage* image, uint32_t orderOnEntry,
                    uint32_t jiffies) {
  int32_t xPels = loadLE32s(image->bih + kBiXPelsPerMeter);
  int32_t yPels = loadLE32s(image->bih + kBiYPelsPerMeter);
  if (xPels != 0) bitmap->xResolution = pelsToDpi(xPels);
  if (yPels != 0) bitmap->yResolution = pelsToDpi(yPels);
  bitmap->viewPerspective = kViewBottomLeft;
  if (orderOnEntry == 0 || orderOnEntry == 1) {
    bitmap->order = orderOnEntry;
  } else {
    bitmap->order = image->depth > 8 ? 1 : 0;
  }
  bitmap->delay = kJiffyToDelay * jiffies;
}

void startReadAhead(uint32_t wanted, LoadState* load) {
  uint32_t size = wanted;
  load->readBuffer = allocReadBuffer(&size);
  load->readFill = size;
  // Above the fill length, so the first read refills; saturated so the
  // largest size cannot wrap to 0 and hand over the buffer's fresh bytes.
  load->readPosition = size == UINT32_MAX ? UINT32_MAX : size + 1;
}

// Reads row i into rowBuffer from the decoded image, the read-ahead buffer
// or the file.
void readRow(LoadState* load, const LoadImage* image, int32_t i, uint8_t* rowBuffer) {
  uint32_t stride = image->stride;
  if (load->pngPixels != nullptr) {
    // Decoded top row first; rows go out bottom row first, as stored.
    uint32_t row = static_cast<uint32_t>(image->height - 1 - i);
    krnCopyMemory(rowBuffer, load->pngPixels + row * stride, stride);
  } else if (load->readBuffer != nullptr) {
    readBuffered(load->handle, rowBuffer, stride, load->readBuffer, &load->readPosition,
                 &load->readFill);
  } else {
    krnReadFile(load->handle, rowBuffer, stride);
  }
}

// Reads the PNG image whole and decodes it. Its stored size is the
// directory entry's, never more than the file holds behind its start.
int32_t decodePngImage(LoadState* load) {
  const LoadImage* image = &load->image;
  int32_t held = bytesHeld(image->offset, krnSeekFile(load->handle, 0, kKrnSeekEnd));
  int64_t size = loadLE32(image->entry + kEntryBytesInRes);
  if (size > held) size = held;
  if (size < kPngHeadSize) return kErrBadFormat;
  uint32_t bytes = static_cast<uint32_t>(size);
  uint8_t* data = static_cast<uint8_t*>(krnAllocate(bytes, 1, __LINE__, kSourceAni));
  if (data == nullptr) return kErrNoMemory;
  krnSeekFile(load->handle, image->offset, kKrnSeekSet);
  int32_t got = krnReadFile(load->handle, data, bytes);
  int32_t result = got < kPngHeadSize ? kErrBadFormat
                                      : decodePng(data, static_cast<uint32_t>(got), image->width,
                                                  image->height, &load->pngPixels);
  krnFree(data, __LINE__, kSourceAni);
  return result;
}

// Short reads are no failure: the bytes not read keep the previous row's.
int32_t deliverRows(const FltLoadRequest* request, LoadState* load, const LoadImage* image) {
  // The load's own records stay put while the host's callback runs.
  uint8_t* rowBuffer = load->rowBuffer;
  const uint8_t* buffer = load->pngPixels == nullptr ? load->readBuffer : nullptr;
  uint32_t stride = image->stride;
  int32_t lastRow = image->height - 1;
  for (int32_t i = 0; i <= lastRow; i++) {
    // A row that lies whole in the read-ahead buffer is copied in one call.
    const uint8_t* held =
        buffer != nullptr ? bufferedBytes(stride, buffer, &load->readPosition, load->readFill)
                          : nullptr;
    if (held != nullptr) {
      krnCopyMemory(rowBuffer, held, stride);
    } else {
      readRow(load, image, i, rowBuffer);
    }
    uint32_t flags = kRowFlagsAlways;
    if (i == 0) flags |= kRowFirst;
    if (i == lastRow) {
      flags |= kRowLast;
      // The mask rows follow the colour rows, so it is read before the last
      // row goes out; a load without a mask is still a load.
      if (load->pngPixels != nullptr) {
        deliverAlphaMask(request->bitmap, load->settings.maskReceiver, load->pngPixels,
                         image->width, image->height);
      } else {
        loadAndMask(load->handle, request->bitmap, load->settings.maskReceiver,
                    load->readBuffer, &load->readPosition, &load->readFill);
      }
    }
    int32_t result = request->rowCallback(request->userData, request->bitmap, rowBuffer, flags,
                                          i, 1, request->callbackExtra);
    if (result != kResultOk) return result;
  }
  return kResultOk;
}

}  // namespace

int32_t probeAnimation(int32_t handle, FltImageInfo* info, FltPageOptions* page,
                       WalkState* walk) {
  startWalk(walk);
  // A static file is described as a one-frame cursor of the same directory:
  // its walk's "anih" stays cleared, as a file without "rate" shows no
  // frame size and a rate of 0.
  if (argbAsked(page) && readStaticDirectory(handle)) {
    walk->staticFile = true;
    storeLE32(walk->anih + kAnihFrameCount, 1);
    describeAnimation(walk, info, page);
    return kResultOk;
  }
  const WalkCodes* codes = argbAsked(page) ? &kProbeArgbCodes : &kProbeCodes;
  int32_t result = walkToAnih(handle, codes, walk);
  if (result != kResultOk) return result;
  describeAnimation(walk, info, page);
  return walkToFrameList(handle, codes, walk);
}

int32_t probeFrame(int32_t handle, const WalkState* walk, FltImageInfo* info,
                   uint32_t pageFlags) {
  bool argb = (pageFlags & kPageArgb) != 0;
  uint8_t bih[kBitmapInfoSize];
  krnFillMemory(bih, 0, sizeof bih);
  int32_t result = kResultOk;
  if (walk->staticFile) {
    krnSeekFile(handle, 0, kKrnSeekSet);
    result = readDirectoryFirstHeader(handle, bih);
  } else {
    int32_t offset = locateFrame(info->pageNumber, handle, walk->firstFrame, argb);
    result = readFirstImageHeader(handle, offset, bih);
  }
  if (result != kResultOk) return result;
  if (argb && pngSignature(bih)) {
    result = pngAsBitmapHeader(bih);
    if (result != kResultOk) return result;
  }
  if (loadLE32(bih + kBiSize) != kBitmapInfoSize) return kResultEmpty;
  describeFrame(bih, info);
  return kResultOk;
}

void startLoad(const FltLoadRequest* request, LoadState* load) {
  uint32_t orderOnEntry = request->bitmap->order;
  krnFillMemory(load, 0, sizeof(LoadState));
  load->orderOnEntry = orderOnEntry;
  load->handle = -1;
  krnGetSettings(&load->settings);
  load->argb = argbAsked(request->pageOptions);
}

int32_t openForLoad(const FltLoadRequest* request, LoadState* load) {
  load->handle = krnOpenFile(request->fileName, kKrnReadOnly, kKrnPermRead);
  return load->handle < 0 ? kErrOpen : kResultOk;
}

int32_t readFrameHeaders(const FltLoadRequest* request, LoadState* load) {
  FltBitmap* bitmap = request->bitmap;
  WalkState* walk = &load->walk;
  startWalk(walk);
  LoadImage* image = &load->image;
  int32_t result = kResultOk;
  if (load->argb && readStaticDirectory(load->handle)) {
    // The one frame of a static file, shown at a rate of 0 as a one-frame
    // cursor without "rate": its directory is the whole file.
    load->frame = 1;
    krnFillMemory(image->entry, 0, kIconDirEntrySize);
    krnSeekFile(load->handle, 0, kKrnSeekSet);
    result = chooseImageBySize(load->handle, 0, bitmap, image);
  } else {
    const WalkCodes* codes = load->argb ? &kLoadArgbCodes : &kLoadCodes;
    result = walkToAnih(load->handle, codes, walk);
    if (result != kResultOk) return result;
    load->frame = chooseFrame(request->pageOptions->pageNumber, anihField(walk, kAnihFrameCount));
    result = walkToFrameList(load->handle, codes, walk);
    if (result != kResultOk) return result;
    readRateTable(load);
    result = readImageHeader(load->handle, walk->firstFrame, load->frame, bitmap, load->argb,
                             image);
  }
  if (result != kResultOk) return result;
  result = measureImage(bitmap, load->argb, image);
  if (result != kResultOk) return result;
  if (image->depth <= 8) {
    result = setPalette(load->handle, bitmap, image, load->palette);
    if (result != kResultOk) return result;
  }
  describeBitmap(bitmap, image, load->orderOnEntry, frameJiffies(load));
  return kResultOk;
}

int32_t deliverFrame(const FltLoadRequest* request, LoadState* load) {
  if (load->image.png) {
    int32_t result = decodePngImage(load);
    if (result != kResultOk) return result;
  }
  uint32_t size = load->image.rowBufferSize;
  load->rowBuffer = static_cast<uint8_t*>(krnAllocate(size, 1, __LINE__, kSourceAni));
  if (load->rowBuffer == nullptr) return kErrNoMemory;
  // A short first read hands over zeros, not fresh heap bytes.
  krnFillMemory(load->rowBuffer, 0, size);
  // A decoded image is read from memory.
  if (!load->image.png) startReadAhead(request->readBufferSize, load);
  return deliverRows(request, load, &load->image);
}

int32_t finishLoad(LoadState* load, int32_t result) {
  freePngPixels(load->pngPixels);
  freeReadBuffer(load->readBuffer);
  if (load->rowBuffer != nullptr) krnFree(load->rowBuffer, __LINE__, kSourceAni);
  if (load->rateTable != nullptr) krnFree(load->rateTable, __LINE__, kSourceAni);
  if (load->handle >= 0) krnCloseFile(load->handle);
  return result;
}
