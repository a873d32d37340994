// The four entry points of the filter and the library entry.
#include "Krn.h"
#include "Utils.h"

#if defined(_WIN32)
#include <windows.h>
#endif

FltHostSettings gHostSettings = {nullptr, nullptr};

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

FLTEXPORT int32_t FLTAPI fltLoad(FltLoadRequest* request) {
  (void)request;
  return kErrBadFormat;  // not built yet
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
};

int32_t finishSave(SaveJob* job, int32_t result) {
  if (job->handle >= 0) krnCloseFile(job->handle);
  destroySaveMask(job->mask);
  FltSaveRequest* request = job->request;
  request->releaseImage(request->bitmap, &job->prepared, &job->flags, &job->rowBuffer,
                        &job->palette);
  return result;
}

// The handle of an existing, non-empty file opened for editing, or -1 when
// the save has to create the file.
int32_t openForEdit(const wchar_t* name) {
  int32_t handle = krnOpenFile(name, kKrnReadWrite, kKrnPermWrite);
  if (handle < 0) return -1;
  krnSeekFile(handle, 0, kKrnSeekSet);
  if (krnSeekFile(handle, 0, kKrnSeekEnd) == 0) {
    krnCloseFile(handle);
    return -1;
  }
  krnSeekFile(handle, 0, kKrnSeekSet);
  return handle;
}

SaveMode chooseMode(const FltSaveRequest* request) {
  const FltPageOptions* page = request->pageOptions;
  if (request->flags & kSaveAppend) return kModeAppend;
  if (page->flags & kPageInsert) return kModeInsert;
  if (page->flags & kPageReplace) return kModeReplace;
  if (page->pageNumber <= 1) return kModeCreate;
  return kModeAppend;
}

int32_t createFile(SaveJob* job) {
  FltSaveRequest* request = job->request;
  job->handle = krnOpenFile(request->fileName, kKrnReadWrite | kKrnCreate, kKrnPermWrite);
  if (job->handle < 0) return kErrCreate;
  int32_t result = writeNewFileHeader(job->handle, request->bitsPerPixel);
  if (result != kResultOk) return result;
  return writeFrameChunkHead(job->handle, job->prepared, request->bitsPerPixel, job->palette);
}

int32_t editFile(SaveJob* job, SaveMode mode) {
  FltSaveRequest* request = job->request;
  int32_t depth = request->bitsPerPixel;
  int32_t page = request->pageOptions->pageNumber;
  if (mode == kModeReplace) {
    return placeReplacedFrame(job->handle, job->prepared, depth, job->palette, page);
  }
  int32_t append = mode == kModeAppend ? 1 : 0;
  // The counts are raised before the frame is placed, so the frame list is
  // checked first: a file the placement would refuse stays untouched.
  int32_t result = checkInsertedFrame(job->handle, page, append);
  if (result != kResultOk) return result;
  result = updateTimingTables(job->handle, 1, append != 0 ? 0 : page);
  if (result != kResultOk) return result;
  return placeInsertedFrame(job->handle, job->prepared, depth, job->palette, page, append);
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
  krnGetSettings(&gHostSettings);
  int32_t depth = request->bitsPerPixel;
  if (!storableDepth(depth)) return kErrBitDepth;
  FltBitmap* bitmap = request->bitmap;
  if (!sideFits(bitmap->width) || !sideFits(bitmap->height)) return kErrTooLarge;
  if (depth > 8) request->flags |= kSaveWide;

  SaveJob job = {request, request->flags, nullptr, nullptr, nullptr, nullptr, -1};
  int32_t result = request->prepareImage(bitmap, &job.prepared, depth, &job.flags, &job.rowBuffer,
                                         1, request->saveParamA, request->saveParamB,
                                         &job.palette);
  if (result < 1) return finishSave(&job, result);
  job.mask = createSaveMask(bitmap);
  if (job.mask == nullptr) return finishSave(&job, kErrNoMemory);

  SaveMode mode = kModeCreate;
  job.handle = openForEdit(request->fileName);
  if (job.handle >= 0) {
    mode = chooseMode(request);
    if (mode == kModeCreate) {
      krnCloseFile(job.handle);
      job.handle = -1;
    }
  }
  result = mode == kModeCreate ? createFile(&job) : editFile(&job, mode);
  if (result == kResultOk) result = writeRows(&job);
  if (result == kResultOk && mode == kModeCreate) result = endFileHere(job.handle);
  if (result == kResultOk) result = fixContainerSizes(job.handle);
  return finishSave(&job, result);
}

FLTEXPORT int32_t FLTAPI fltDeletePage(FltDeleteRequest* request) {
  (void)request;
  return kErrBadFormat;  // not built yet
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
