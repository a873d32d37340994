// The four entry points of the filter and the library entry.
#include "Krn.h"
#include "Utils.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

// The probe's result for each walk step.
const WalkCodes kProbeCodes = {kErrRead, kErrRead, kResultEmpty, kErrRead, kErrBadFormat, false};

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

// Reads the bitmap header of the frame's first image at offset.
int32_t readFirstImageHeader(int32_t handle, int32_t offset, uint8_t* bih) {
  uint8_t chunk[kChunkHeaderSize];
  uint8_t dir[kIconDirSize];
  uint8_t entry[kIconDirEntrySize];
  krnFillMemory(chunk, 0, sizeof chunk);
  krnFillMemory(dir, 0, sizeof dir);
  krnFillMemory(entry, 0, sizeof entry);

  krnSeekFile(handle, offset, kKrnSeekSet);
  krnReadFile(handle, chunk, kChunkHeaderSize);
  if (loadLE32(chunk + kChunkTag) != kTagIcon) return kErrBadFormat;
  krnReadFile(handle, dir, kIconDirSize);
  krnReadFile(handle, entry, kIconDirEntrySize);
  if (loadLE16(dir + kDirCount) > 1) {
    int32_t imageOffset = loadLE32s(entry + kEntryImageOffset);
    krnSeekFile(handle, static_cast<int32_t>(static_cast<uint32_t>(imageOffset) -
                                             static_cast<uint32_t>(kSingleImageOffset)),
                kKrnSeekCur);
  }
  if (krnReadFile(handle, bih, kBitmapInfoSize) != kBitmapInfoSize) return kErrRead;
  return kResultOk;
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

}  // namespace

extern "C" {

FLTEXPORT int32_t FLTAPI fltInfo(FltInfoRequest* request) {
  int32_t handle = request->fileHandle;
  WalkState walk;
  startWalk(&walk);

  int32_t result = walkToAnih(handle, &kProbeCodes, &walk);
  if (result != kResultOk) return result;
  describeAnimation(&walk, request->info, request->pageOptions);
  result = walkToFrameList(handle, &kProbeCodes, &walk);
  if (result != kResultOk) return result;

  int32_t offset = locateFrame(request->info->pageNumber, handle, walk.firstFrame);
  uint8_t bih[kBitmapInfoSize];
  krnFillMemory(bih, 0, sizeof bih);
  result = readFirstImageHeader(handle, offset, bih);
  if (result != kResultOk) return result;
  if (loadLE32(bih + kBiSize) != kBitmapInfoSize) return kResultEmpty;
  describeFrame(bih, request->info);
  return kResultOk;
}

}  // extern "C"

namespace {

// The loader's result for each walk step.
const WalkCodes kLoadCodes = {kResultEmpty, kErrBadFormat, kResultEmpty, kErrRead, kErrRead, false};

// Images wider or taller than this are refused before anything is allocated.
// A directory entry describes at most 256 pixels; far beyond that, a height
// from a few bytes of file would cost the host billions of row callbacks.
constexpr int32_t kMaxImageSide = 65535;

constexpr int32_t kPaletteEntries = 256;
constexpr uint32_t kRowFlagsAlways = 0x1 | 0x2;
constexpr uint32_t kJiffyToDelay = 16;

// What one load holds after the open; every exit releases it with finishLoad.
struct LoadState {
  // Taken once at the start of the call: another thread's call may change
  // the kernel's settings meanwhile, and this load must not see that.
  FltHostSettings settings;
  int32_t handle;
  uint8_t* rateTable;
  uint32_t rateBytes;  // bytes of the table the file delivered
  uint8_t* rowBuffer;
  uint8_t* readBuffer;
  uint32_t readPosition;
  uint32_t readFill;
};

struct LoadImage {
  uint8_t entry[kIconDirEntrySize];
  uint8_t bih[kBitmapInfoSize];
  int32_t width;
  int32_t height;
  int32_t depth;
  uint32_t stride;
  uint32_t rowBufferSize;
};

int32_t chooseFrame(int32_t asked, int32_t frameCount) {
  if (asked >= 1 && asked <= frameCount) return asked;
  return frameCount >= 1 ? frameCount : 1;
}

// Reads the "rate" entries the walk passed by its size: those that both the
// size and stepCount cover, and never more than the file holds behind the
// header. The walk finds the frame list even when a size too large for the
// file made its seek fail, so neither field bounds the block by itself. A
// refused block leaves the load without a table, to fall back on displayRate.
void readRateTable(LoadState* load, const WalkState* walk) {
  if (!walk->rate.present) return;
  int64_t wanted = walk->rate.size;
  int64_t stepBytes = int64_t{4} * anihField(walk, kAnihStepCount);
  if (wanted > stepBytes) wanted = stepBytes;
  int64_t held = int64_t{krnSeekFile(load->handle, 0, kKrnSeekEnd)} - walk->rate.dataOffset;
  if (wanted > held) wanted = held;
  if (wanted <= 0) return;

  uint32_t bytes = static_cast<uint32_t>(wanted);
  load->rateTable = static_cast<uint8_t*>(krnAllocateAlt(bytes, 1, __LINE__, kSourceAni));
  if (load->rateTable == nullptr) return;
  krnSeekFile(load->handle, walk->rate.dataOffset, kKrnSeekSet);
  int32_t got = krnReadFile(load->handle, load->rateTable, bytes);
  load->rateBytes = got < 0 ? 0 : static_cast<uint32_t>(got);
}

uint32_t frameJiffies(const LoadState* load, const WalkState* walk, int32_t frame) {
  uint32_t index = static_cast<uint32_t>(frame - 1);
  if (load->rateTable != nullptr && index < load->rateBytes / 4) {
    return loadLE32(load->rateTable + 4 * index);
  }
  return static_cast<uint32_t>(anihField(walk, kAnihDisplayRate));
}

// An offset from the start of the icon directory, or -1 (a seek that fails
// and leaves the position alone) when the file cannot have it.
int32_t dirRelative(int32_t dirOffset, uint32_t offset) {
  int64_t target = int64_t{dirOffset} + offset;
  return target > INT32_MAX ? -1 : static_cast<int32_t>(target);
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
    if (k > 1) {
      krnSeekFile(handle, dirRelative(dirOffset, kIconDirSize + kIconDirEntrySize * (k - 1)),
                  kKrnSeekSet);
    }
    krnReadFile(handle, image->entry, kIconDirEntrySize);
    if (count > 1) {
      krnSeekFile(handle, dirRelative(dirOffset, loadLE32(image->entry + kEntryImageOffset)),
                  kKrnSeekSet);
    }
    if (krnReadFile(handle, image->bih, kBitmapInfoSize) != kBitmapInfoSize ||
        loadLE32(image->bih + kBiSize) != kBitmapInfoSize) {
      return kErrBadFormat;
    }
    if (count <= 1 || loadLE16(image->bih + kBiBitCount) == depthWanted || k >= count) {
      return kResultOk;
    }
  }
}

int32_t readImageHeader(int32_t handle, int32_t firstFrame, int32_t frame, uint32_t depthWanted,
                        LoadImage* image) {
  krnFillMemory(image->entry, 0, kIconDirEntrySize);
  int32_t offset = locateFrame(frame, handle, firstFrame);
  krnSeekFile(handle, offset, kKrnSeekSet);
  uint8_t header[kChunkHeaderSize];
  krnFillMemory(header, 0, sizeof header);
  krnReadFile(handle, header, kChunkHeaderSize);
  // Without an "icon" chunk the header stays cleared and its depth refuses it.
  if (loadLE32(header + kChunkTag) != kTagIcon) return kResultOk;
  return chooseImage(handle, offset + kChunkHeaderSize, depthWanted, image);
}

uint32_t rowStride(int32_t width, int32_t depth) {
  int32_t bytes = 0;
  switch (depth) {
    case 1: bytes = (width + 7) / 8; break;
    case 4: bytes = (width + 1) / 2; break;
    case 8: bytes = width; break;
    case 16: bytes = 2 * width; break;
    default: bytes = 3 * width; break;
  }
  return (static_cast<uint32_t>(bytes) + 3) & ~3u;
}

// Takes the image's size and depth and refuses what cannot be loaded. The
// size limits keep every product below 32 bits.
int32_t measureImage(const FltBitmap* bitmap, LoadImage* image) {
  image->width = loadLE32s(image->bih + kBiWidth);
  image->height = loadLE32s(image->bih + kBiHeight) / 2;
  image->depth = loadLE16(image->bih + kBiBitCount);
  int32_t depth = image->depth;
  if (depth != 1 && depth != 4 && depth != 8 && depth != 16 && depth != 24) return kErrBadFormat;
  if (image->width < 0 || image->width > kMaxImageSide || image->height > kMaxImageSide) {
    return kErrBadFormat;
  }
  image->stride = rowStride(image->width, depth);
  // Sized for the wider of the stored image and the host's bitmap.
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

void readRow(LoadState* load, uint32_t stride) {
  if (load->readBuffer != nullptr) {
    readBuffered(load->handle, load->rowBuffer, stride, load->readBuffer, &load->readPosition,
                 &load->readFill);
  } else {
    krnReadFile(load->handle, load->rowBuffer, stride);
  }
}

// Short reads are no failure: the bytes not read keep the previous row's.
int32_t deliverRows(const FltLoadRequest* request, LoadState* load, const LoadImage* image) {
  for (int32_t i = 0; i < image->height; i++) {
    readRow(load, image->stride);
    bool last = i == image->height - 1;
    // The mask rows follow the colour rows, so it is read before the last
    // row goes out; a load without a mask is still a load.
    if (last) {
      loadAndMask(load->handle, request->bitmap, load->settings.maskReceiver, load->readBuffer,
                  &load->readPosition, &load->readFill);
    }
    uint32_t flags = kRowFlagsAlways;
    if (i == 0) flags |= kRowFirst;
    if (last) flags |= kRowLast;
    int32_t result = request->rowCallback(request->userData, request->bitmap, load->rowBuffer,
                                          flags, i, 1, request->callbackExtra);
    if (result != kResultOk) return result;
  }
  return kResultOk;
}

int32_t loadFromFile(const FltLoadRequest* request, LoadState* load, uint32_t orderOnEntry,
                     uint8_t* palette) {
  FltBitmap* bitmap = request->bitmap;
  WalkState walk;
  startWalk(&walk);
  int32_t result = walkToAnih(load->handle, &kLoadCodes, &walk);
  if (result != kResultOk) return result;
  int32_t frame = chooseFrame(request->pageOptions->pageNumber, anihField(&walk, kAnihFrameCount));
  result = walkToFrameList(load->handle, &kLoadCodes, &walk);
  if (result != kResultOk) return result;
  readRateTable(load, &walk);

  LoadImage image;
  krnFillMemory(&image, 0, sizeof image);
  result = readImageHeader(load->handle, walk.firstFrame, frame, bitmap->bitsPerPixel, &image);
  if (result != kResultOk) return result;
  result = measureImage(bitmap, &image);
  if (result != kResultOk) return result;
  if (image.depth <= 8) {
    result = setPalette(load->handle, bitmap, &image, palette);
    if (result != kResultOk) return result;
  }
  describeBitmap(bitmap, &image, orderOnEntry, frameJiffies(load, &walk, frame));

  load->rowBuffer = static_cast<uint8_t*>(krnAllocate(image.rowBufferSize, 1, __LINE__, kSourceAni));
  if (load->rowBuffer == nullptr) return kErrNoMemory;
  // A short first read hands over zeros, not fresh heap bytes.
  krnFillMemory(load->rowBuffer, 0, image.rowBufferSize);
  startReadAhead(request->readBufferSize, load);
  return deliverRows(request, load, &image);
}

int32_t finishLoad(LoadState* load, int32_t result) {
  freeReadBuffer(load->readBuffer);
  if (load->rowBuffer != nullptr) krnFree(load->rowBuffer, __LINE__, kSourceAni);
  if (load->rateTable != nullptr) krnFree(load->rateTable, __LINE__, kSourceAni);
  krnCloseFile(load->handle);
  return result;
}

}  // namespace

extern "C" {

FLTEXPORT int32_t FLTAPI fltLoad(FltLoadRequest* request) {
  uint32_t orderOnEntry = request->bitmap->order;
  uint8_t palette[kPaletteEntries * 4];
  krnFillMemory(palette, 0, sizeof palette);

  LoadState load;
  krnFillMemory(&load, 0, sizeof load);
  krnGetSettings(&load.settings);
  load.handle = krnOpenFile(request->fileName, kKrnReadOnly, kKrnPermRead);
  if (load.handle < 0) return kErrOpen;
  return finishLoad(&load, loadFromFile(request, &load, orderOnEntry, palette));
}

}  // extern "C"

namespace {

// A cursor directory entry holds each side of the frame in one byte.
constexpr int32_t kMaxFrameSide = 255;

bool storableDepth(int32_t depth) { return depth == 1 || depth == 4 || depth == 8 || depth == 24; }

// Negative sides are refused too: the chunk size would wrap and the file
// would grow by gigabytes.
bool sideFits(int32_t side) { return side >= 0 && side <= kMaxFrameSide; }

enum SaveMode { kModeCreate, kModeInsert, kModeAppend, kModeReplace };

// What one save holds. Acquired as prepared image, mask, file; given back
// in the reverse order by finishSave.
struct SaveJob {
  FltSaveRequest* request;
  uint32_t flags;  // the working flags word handed to the callbacks
  FltBitmap* prepared;
  uint8_t* rowBuffer;
  uint8_t* palette;
  FltBitmap* mask;
  int32_t handle;
  EditLayout layout;  // of an existing file being edited
};

// A save that wrote returns kResultOk only when its bytes reached the file:
// the kernel may hold them until the close.
int32_t closeWritten(int32_t handle, int32_t result) {
  if (krnCloseFile(handle) == -1 && result == kResultOk) return kErrWrite;
  return result;
}

int32_t finishSave(SaveJob* job, int32_t result) {
  if (job->handle >= 0) result = closeWritten(job->handle, result);
  releaseEditLayout(&job->layout);
  destroySaveMask(job->mask);
  FltSaveRequest* request = job->request;
  request->releaseImage(request->bitmap, &job->prepared, &job->flags, &job->rowBuffer,
                        &job->palette);
  return result;
}

// How the file opened for the save.
enum OpenOutcome {
  kOpenedForEdit,  // existing and non-empty: the handle is open
  kOpenedEmpty,    // existing and empty: closed again, to be created over
  kOpenFailed      // missing, or not to be opened for reading and writing
};

OpenOutcome openForEdit(const wchar_t* name, int32_t* handle) {
  *handle = krnOpenFile(name, kKrnReadWrite, kKrnPermWrite);
  if (*handle < 0) return kOpenFailed;
  krnSeekFile(*handle, 0, kKrnSeekSet);
  if (krnSeekFile(*handle, 0, kKrnSeekEnd) == 0) {
    krnCloseFile(*handle);
    *handle = -1;
    return kOpenedEmpty;
  }
  krnSeekFile(*handle, 0, kKrnSeekSet);
  return kOpenedForEdit;
}

SaveMode chooseMode(const FltSaveRequest* request) {
  const FltPageOptions* page = request->pageOptions;
  if (request->flags & kSaveAppend) return kModeAppend;
  if (page->flags & kPageInsert) return kModeInsert;
  if (page->flags & kPageReplace) return kModeReplace;
  if (page->pageNumber <= 1) return kModeCreate;
  return kModeAppend;
}

// exclusive: the first open failed, so the file may exist all the same (a
// descriptor limit, a sharing lock, a read-only file); it is created only if
// it does not, and an existing file is never written over.
int32_t createFile(SaveJob* job, bool exclusive) {
  FltSaveRequest* request = job->request;
  int32_t mode = kKrnReadWrite | kKrnCreate | (exclusive ? kKrnExclusive : 0);
  job->handle = krnOpenFile(request->fileName, mode, kKrnPermWrite);
  if (job->handle < 0) return kErrCreate;
  int32_t result = writeNewFileHeader(job->handle, request->bitsPerPixel);
  if (result != kResultOk) return result;
  return writeFrameChunkHead(job->handle, job->prepared, request->bitsPerPixel, job->palette);
}

int32_t editFile(SaveJob* job, SaveMode mode) {
  FltSaveRequest* request = job->request;
  int32_t depth = request->bitsPerPixel;
  int32_t page = request->pageOptions->pageNumber;
  // Checked whole before the first write: a file the editors cannot keep
  // whole stays untouched.
  int32_t result = checkEditLayout(job->handle, &job->layout);
  if (result != kResultOk) return result;
  // With no frame to replace, the frame is added as the first: left at a
  // count of 0, the file would show a frame its own count denies, and no
  // edit could take it up again.
  if (mode == kModeReplace && job->layout.frameCount == 0) mode = kModeAppend;
  if (mode == kModeReplace) {
    return placeReplacedFrame(job->handle, &job->layout, job->prepared, depth, job->palette, page);
  }
  int32_t append = mode == kModeAppend ? 1 : 0;
  result = updateTimingTables(job->handle, &job->layout, 1, append != 0 ? 0 : page);
  if (result != kResultOk) return result;
  return placeInsertedFrame(job->handle, &job->layout, job->prepared, depth, job->palette, page,
                            append);
}

// The chunk's size is computed from the prepared image, but the rows written
// are the caller's bitmap's and the mask's: each has to fill exactly the
// hole made for it, or the rows would run into the next frame.
int32_t checkPreparedRows(const SaveJob* job) {
  const FltBitmap* bitmap = job->request->bitmap;
  const FltBitmap* prepared = job->prepared;
  const FltBitmap* mask = job->mask;
  if (prepared == nullptr || prepared->height != bitmap->height) return kErrTooLarge;
  uint32_t maskStride = (static_cast<uint32_t>(prepared->width) + 31) / 32 * 4;
  if (mask->bytesPerLine != maskStride || mask->height != bitmap->height) return kErrTooLarge;
  return kResultOk;
}

// A row of no bytes is not written: a zero-length write would end the file
// there and cut off every frame behind an inserted one.
bool writeRow(int32_t handle, const uint8_t* row, uint32_t count) {
  if (count == 0) return true;
  return krnWriteFile(handle, row, count) == static_cast<int32_t>(count);
}

// The file stores the bottom row first; row 0 of the caller's bitmap is the
// bottom row only for kViewBottomLeft.
int32_t fileRowIndex(const FltBitmap* bitmap, int32_t i) {
  return bitmap->viewPerspective == kViewBottomLeft ? i : bitmap->height - 1 - i;
}

int32_t writeRows(SaveJob* job) {
  FltSaveRequest* request = job->request;
  FltBitmap* bitmap = request->bitmap;
  uint32_t colourBytes = job->prepared->bytesPerLine;
  for (int32_t i = 0; i < bitmap->height; i++) {
    int32_t result = request->getImageRow(bitmap, job->prepared, job->rowBuffer,
                                          fileRowIndex(bitmap, i), 1, job->flags,
                                          request->saveParamA, request->saveParamB, job->palette);
    if (result != 1) return result;
    if (!writeRow(job->handle, job->rowBuffer, colourBytes)) return kErrWrite;
  }
  // The host's mask draws where a bit is 1; the file's AND mask draws where
  // a bit is 0.
  uint32_t maskBytes = job->mask->bytesPerLine;
  for (int32_t i = 0; i < bitmap->height; i++) {
    krnGetBitmapRow(job->mask, job->rowBuffer, fileRowIndex(bitmap, i), maskBytes);
    for (uint32_t k = 0; k < maskBytes; k++) {
      job->rowBuffer[k] = static_cast<uint8_t>(~job->rowBuffer[k]);
    }
    if (!writeRow(job->handle, job->rowBuffer, maskBytes)) return kErrWrite;
  }
  return kResultOk;
}

// A file created over a longer one keeps nothing of it behind the new frame,
// where a later append would land out of the readers' reach.
int32_t endFileHere(int32_t handle) {
  uint8_t none = 0;
  return krnWriteFile(handle, &none, 0) == 0 ? kResultOk : kErrWrite;
}

}  // namespace

extern "C" {

FLTEXPORT int32_t FLTAPI fltSave(FltSaveRequest* request) {
  // This call's own copy: another thread's call may change the settings.
  FltHostSettings settings = {nullptr, nullptr};
  krnGetSettings(&settings);
  int32_t depth = request->bitsPerPixel;
  if (!storableDepth(depth)) return kErrBitDepth;
  FltBitmap* bitmap = request->bitmap;
  if (!sideFits(bitmap->width) || !sideFits(bitmap->height)) return kErrTooLarge;
  if (depth > 8) request->flags |= kSaveWide;

  SaveJob job;
  krnFillMemory(&job, 0, sizeof job);
  job.request = request;
  job.flags = request->flags;
  job.handle = -1;
  int32_t result = request->prepareImage(bitmap, &job.prepared, depth, &job.flags, &job.rowBuffer,
                                         1, request->saveParamA, request->saveParamB,
                                         &job.palette);
  if (result < 1) return finishSave(&job, result);
  job.mask = createSaveMask(bitmap, settings.maskProvider);
  if (job.mask == nullptr) return finishSave(&job, kErrNoMemory);
  result = checkPreparedRows(&job);
  if (result != kResultOk) return finishSave(&job, result);

  SaveMode mode = kModeCreate;
  OpenOutcome opened = openForEdit(request->fileName, &job.handle);
  if (opened == kOpenedForEdit) {
    mode = chooseMode(request);
    if (mode == kModeCreate) {
      krnCloseFile(job.handle);
      job.handle = -1;
    }
  }
  result = mode == kModeCreate ? createFile(&job, opened == kOpenFailed) : editFile(&job, mode);
  if (result == kResultOk) result = writeRows(&job);
  if (result == kResultOk && mode == kModeCreate) result = endFileHere(job.handle);
  if (result == kResultOk) {
    int32_t list = mode == kModeCreate ? kNewFileListOffset : job.layout.walk.listOffset;
    result = fixContainerSizes(job.handle, list);
  }
  return finishSave(&job, result);
}

}  // extern "C"

namespace {

// The only frame is tested first, so page 1 of a one-frame file is never a
// range error.
int32_t checkDeletedPage(int32_t pageNumber, int32_t frameCount) {
  if (pageNumber == 1 && frameCount == 1) return kErrOnlyPage;
  if (pageNumber > frameCount || pageNumber < 1) return kErrPageRange;
  return kResultOk;
}

int32_t deleteFrame(int32_t handle, int32_t pageNumber, EditLayout* layout) {
  int32_t result = startEditLayout(handle, layout);
  if (result != kResultOk) return result;
  // The range results come before any refusal of the rest of the layout.
  result = checkDeletedPage(pageNumber, anihField(&layout->walk, kAnihFrameCount));
  if (result != kResultOk) return result;
  result = finishEditLayout(handle, layout);
  if (result != kResultOk) return result;

  result = updateTimingTables(handle, layout, 0, pageNumber);
  if (result != kResultOk) return result;
  int32_t index = pageNumber - 1;
  int32_t offset = layout->frames[index];
  int32_t end = offset + kChunkHeaderSize + editFrameSize(layout, index);
  result = moveFileTail(handle, end, offset);
  if (result != kResultOk) return result;
  // The frame is gone by now; stale sizes are no reason to report otherwise,
  // and no reader relies on them.
  fixContainerSizes(handle, layout->walk.listOffset);
  return kResultOk;
}

}  // namespace

extern "C" {

FLTEXPORT int32_t FLTAPI fltDeletePage(FltDeleteRequest* request) {
  int32_t handle = krnOpenFile(request->fileName, kKrnReadWrite, kKrnPermWrite);
  if (handle == -1) return kErrCreate;
  int32_t result = kErrSeek;
  EditLayout layout;
  krnFillMemory(&layout, 0, sizeof layout);
  if (krnSeekFile(handle, 0, kKrnSeekSet) == 0) {
    result = deleteFrame(handle, request->pageNumber, &layout);
  }
  releaseEditLayout(&layout);
  return closeWritten(handle, result);
}

}  // extern "C"

#if defined(_WIN32)
// Nothing is set up on load: every entry point refreshes what it needs.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reason;
  (void)reserved;
  return TRUE;
}
#endif
