// The save driver's steps: fltSave creates a file, or inserts, appends or
// replaces a frame in an existing one, or adds an image to a frame.
#include "Save.h"

#include "ChunkWriters.h"
#include "EditPlan.h"
#include "FileCalls.h"
#include "BlockTags.h"
#include "Krn.h"
#include "Placement.h"
#include "PngImage.h"
#include "SaveMask.h"
#include "Splice.h"
#include "TimingTables.h"

namespace {

constexpr int32_t kMaxFrameSide = kFltMaxFrameSide;

constexpr int32_t kArgbDepth = kFltArgbDepth;

bool storableDepth(int32_t depth, bool argb) {
  return (depth > 0 && depth < 32 && ((kFltSaveDepths >> depth) & 1) != 0) || (argb && depth == kArgbDepth);
}

bool argbRequested(const FltSaveRequest* request) {
  return (request->pageOptions->flags & kPageArgb) != 0;
}

// A static cursor is asked for: alone, kPageStatic changes nothing.
bool staticRequested(const FltSaveRequest* request) {
  return (request->pageOptions->flags & kPageStatic) != 0 && argbRequested(request);
}

// Negative sides are refused too: the chunk size would wrap and the file
// would grow by gigabytes.
bool sideFits(int32_t side) { return side >= 0 && side <= kMaxFrameSide; }

// With kPageArgb a 32-bit frame of kFltPngFrameSide pixels a side is stored
// PNG-compressed, as the platform stores its largest cursors; a bitmap
// image keeps to kMaxFrameSide.
bool pngFrame(const FltSaveRequest* request) {
  const FltBitmap* bitmap = request->bitmap;
  return argbRequested(request) && request->bitsPerPixel == kArgbDepth &&
         bitmap->width == kFltPngFrameSide && bitmap->height == kFltPngFrameSide;
}

FrameImage frameImage(const SaveJob* job) {
  return {job->prepared, job->request->bitsPerPixel, job->palette, job->png, job->pngBytes};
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
  // Alone, kPageAddImage changes nothing: without kPageArgb every result
  // is as before.
  bool addImage = (page->flags & kPageAddImage) != 0 && (page->flags & kPageArgb) != 0;
  if (addImage) return kModeAddImage;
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
  FrameImage frame = frameImage(job);
  if (job->staticFile) return writeDirectoryHead(job->handle, &frame);
  int32_t result = writeNewFileHeader(job->handle, request->bitsPerPixel);
  if (result != kResultOk) return result;
  return writeFrameHead(job->handle, &frame);
}

// The edit's one plan: the frame and step it acts on, from the page number,
// and the most it lengthens the file by (the new chunk, or the change of the
// replaced one's size, and the tables that grow).
// An added image: the frame the replacement would take, and the change of
// its size once the image joins it.
int32_t planSave(SaveJob* job, SaveMode mode, EditPlan* plan) {
  int32_t page = job->request->pageOptions->pageNumber;
  FrameImage frame = frameImage(job);
  int64_t chunk = int64_t{kSingleImageOffset} + frameImageBytes(&frame);
  if (mode == kModeAddImage) {
    planReplacement(&job->layout, page, plan);
    int32_t result = mergeFrameImages(job->handle, &job->layout, &frame, plan, &job->merge);
    if (result != kResultOk) return result;
    plan->growth = int64_t{job->merge.size} - editFrameSize(&job->layout, plan->frameIndex);
    return kResultOk;
  }
  if (mode == kModeReplace) {
    planReplacement(&job->layout, page, plan);
    plan->growth = chunk - editFrameSize(&job->layout, plan->frameIndex);
    return kResultOk;
  }
  planInsertion(&job->layout, page, mode == kModeAppend ? 1 : 0, plan);
  int64_t tables = 0;
  int32_t result = timingTablesGrowth(&job->layout, plan, &tables);
  if (result != kResultOk) return result;
  plan->growth = tables + kChunkHeaderSize + chunk;
  return kResultOk;
}

int32_t editFile(SaveJob* job) {
  FrameImage frame = frameImage(job);
  // Checked whole before the first write: a file the editors cannot keep
  // whole stays untouched.
  int32_t result = checkEditLayout(job->handle, &job->layout);
  if (result != kResultOk) return result;
  // With no frame to replace, the frame is added as the first: left at a
  // count of 0, the file would show a frame its own count denies, and no
  // edit could take it up again.
  SaveMode mode = job->mode;
  bool replaces = mode == kModeReplace || mode == kModeAddImage;
  if (replaces && job->layout.frameCount == 0) mode = kModeAppend;
  EditPlan plan;
  result = planSave(job, mode, &plan);
  if (result != kResultOk) return result;
  // The counts, the tables and the tail are changed in place and never put
  // back, so the room the edit grows into is made sure of first: a full
  // disk or a file that would outgrow 32-bit positions refuses the edit
  // with the file as it was.
  result = secureRoom(job->handle, job->layout.walk.fileLength, plan.growth);
  if (result != kResultOk) return result;
  if (mode == kModeAddImage) {
    return placeAddedImage(job->handle, &job->layout, &frame, &job->merge, &plan);
  }
  if (plan.kind == kEditReplace) {
    return placeReplacedFrame(job->handle, &job->layout, &frame, &plan);
  }
  result = updateTimingTables(job->handle, &job->layout, &plan);
  if (result != kResultOk) return result;
  return placeInsertedFrame(job->handle, &job->layout, &frame, &plan);
}

// An image added to a static file: the whole file is the frame's
// directory. Read whole and merged before the first write, as a frame's.
int32_t editStaticFile(SaveJob* job) {
  if (!readStaticDirectory(job->handle)) return kErrBadFormat;
  int32_t length = krnSeekFile(job->handle, 0, kKrnSeekEnd);
  if (length < 0) return kErrSeek;
  job->staticLength = length;
  FrameImage frame = frameImage(job);
  int32_t result = mergeStaticImages(job->handle, length, &frame, &job->merge);
  if (result != kResultOk) return result;
  result = secureRoom(job->handle, length, int64_t{job->merge.size} - length);
  if (result != kResultOk) return result;
  return placeStaticImage(job->handle, length, &frame, &job->merge);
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
  // The alpha of every pixel is read from the row: it must hold them all.
  if (job->request->bitsPerPixel == kArgbDepth &&
      (prepared->width < 0 || prepared->bytesPerLine != 4 * static_cast<uint64_t>(prepared->width))) {
    return kErrTooLarge;
  }
  return kResultOk;
}

// The widest mask row a frame has (a PNG-compressed one is the widest).
constexpr uint32_t kMaxMaskRow = (kFltPngFrameSide + 31) / 32 * 4;

// Without a provider a 32-bit frame is drawn exactly where its alpha is not
// 0, so readers that ignore alpha show the same outline. Bits beyond the
// image's width stay drawn, as in the all-drawn mask.
void maskFromAlpha(FltBitmap* mask, const uint8_t* row, int32_t width, int32_t rowIndex) {
  uint8_t bits[kMaxMaskRow];
  uint32_t stride = mask->bytesPerLine;
  if (stride > kMaxMaskRow) return;
  krnFillMemory(bits, 0xFF, stride);
  for (int32_t x = 0; x < width; x++) {
    if (row[4 * x + 3] == 0) bits[x / 8] = static_cast<uint8_t>(bits[x / 8] & ~(0x80u >> (x % 8)));
  }
  krnPutBitmapRow(mask, bits, rowIndex, stride);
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
  bool alphaMask = request->bitsPerPixel == kArgbDepth && job->settings.maskProvider == nullptr;
  for (int32_t i = 0; i < bitmap->height; i++) {
    int32_t row = fileRowIndex(bitmap, i);
    int32_t result = request->getImageRow(bitmap, job->prepared, job->rowBuffer, row, 1,
                                          job->flags, request->saveParamA, request->saveParamB,
                                          job->palette);
    if (result != 1) return result;
    if (alphaMask) maskFromAlpha(job->mask, job->rowBuffer, job->prepared->width, row);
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

// A PNG image is written whole with its head, so its rows are fetched and
// encoded before the file is touched. It holds no AND mask: a pixel the
// provider's mask leaves undrawn gets alpha 0, so a load, which makes the
// mask from alpha, gives the outline back.
int32_t encodeFrame(SaveJob* job) {
  FltSaveRequest* request = job->request;
  FltBitmap* bitmap = request->bitmap;
  int32_t side = bitmap->width;
  uint32_t stride = 4u * static_cast<uint32_t>(side);
  uint8_t* rgba = static_cast<uint8_t*>(
      krnAllocate(stride * static_cast<uint32_t>(side), 1, __LINE__, kSourceAni));
  if (rgba == nullptr) return kErrNoMemory;
  bool provided = job->settings.maskProvider != nullptr;
  uint8_t bits[kMaxMaskRow];
  krnFillMemory(bits, 0xFF, sizeof bits);
  int32_t result = kResultOk;
  for (int32_t i = 0; i < side && result == kResultOk; i++) {
    int32_t row = fileRowIndex(bitmap, i);
    result = request->getImageRow(bitmap, job->prepared, job->rowBuffer, row, 1, job->flags,
                                  request->saveParamA, request->saveParamB, job->palette);
    if (result != 1) break;
    if (provided) krnGetBitmapRow(job->mask, bits, row, job->mask->bytesPerLine);
    // Red and blue change places; the picture's top row comes first.
    const uint8_t* in = job->rowBuffer;
    uint8_t* out = rgba + static_cast<uint32_t>(side - 1 - i) * stride;
    for (int32_t x = 0; x < side; x++) {
      bool drawn = (bits[x / 8] & (0x80u >> (x % 8))) != 0;
      out[4 * x] = in[4 * x + 2];
      out[4 * x + 1] = in[4 * x + 1];
      out[4 * x + 2] = in[4 * x];
      out[4 * x + 3] = drawn ? in[4 * x + 3] : 0;
    }
  }
  if (result == kResultOk) result = encodePng(rgba, side, side, &job->png, &job->pngBytes);
  krnFree(rgba, __LINE__, kSourceAni);
  return result;
}

// A file created over a longer one keeps nothing of it behind the new frame,
// where a later append would land out of the readers' reach.
int32_t endFileHere(int32_t handle) {
  uint8_t none = 0;
  return krnWriteFile(handle, &none, 0) == 0 ? kResultOk : kErrWrite;
}

}  // namespace

void startSave(FltSaveRequest* request, SaveJob* job) {
  krnFillMemory(job, 0, sizeof(SaveJob));
  job->request = request;
  job->handle = -1;
  // This call's own copy: another thread's call may change the settings.
  krnGetSettings(&job->settings);
}

int32_t checkSaveRequest(const FltSaveRequest* request) {
  if (!storableDepth(request->bitsPerPixel, argbRequested(request))) return kErrBitDepth;
  // A static file holds its one frame only.
  if (staticRequested(request)) {
    if ((request->flags & kSaveAppend) != 0 || (request->pageOptions->flags & kPageInsert) != 0) {
      return kErrOnlyPage;
    }
    if (request->pageOptions->pageNumber != 1) return kErrPageRange;
  }
  const FltBitmap* bitmap = request->bitmap;
  if (pngFrame(request)) return kResultOk;
  if (!sideFits(bitmap->width) || !sideFits(bitmap->height)) return kErrTooLarge;
  return kResultOk;
}

int32_t prepareSave(SaveJob* job) {
  FltSaveRequest* request = job->request;
  int32_t depth = request->bitsPerPixel;
  if (depth > 8) request->flags |= kSaveWide;
  job->flags = request->flags;
  job->imagePrepared = true;
  int32_t result = request->prepareImage(request->bitmap, &job->prepared, depth, &job->flags,
                                         &job->rowBuffer, 1, request->saveParamA,
                                         request->saveParamB, &job->palette);
  if (result < 1) return result;
  job->mask = createSaveMask(request->bitmap, job->settings.maskProvider);
  if (job->mask == nullptr) return kErrNoMemory;
  result = checkPreparedRows(job);
  if (result == kResultOk && pngFrame(request)) result = encodeFrame(job);
  return result;
}

int32_t placeFrame(SaveJob* job) {
  job->mode = kModeCreate;
  job->staticFile = staticRequested(job->request);
  OpenOutcome opened = openForEdit(job->request->fileName, &job->handle);
  if (opened == kOpenedForEdit) {
    job->mode = chooseMode(job->request);
    // Without kPageAddImage the one frame is replaced: the file is made anew.
    if (job->staticFile && job->mode != kModeAddImage) job->mode = kModeCreate;
    if (job->mode == kModeCreate) {
      krnCloseFile(job->handle);
      job->handle = -1;
    }
  }
  if (job->mode == kModeCreate) return createFile(job, opened == kOpenFailed);
  return job->staticFile ? editStaticFile(job) : editFile(job);
}

int32_t writeFrameData(SaveJob* job) {
  // A PNG image's stream went with its head.
  int32_t result = job->png != nullptr ? kResultOk : writeRows(job);
  // The frame's images behind an added one follow its data; a static file
  // ends behind the last of them.
  if (result == kResultOk && job->mode == kModeAddImage) {
    result = writeImagesBehindAdded(job->handle, &job->merge);
  }
  bool ends = job->mode == kModeCreate || job->staticFile;
  if (result == kResultOk && ends) result = endFileHere(job->handle);
  if (result != kResultOk || job->staticFile) return result;
  int32_t list = job->mode == kModeCreate ? kNewFileListOffset : job->layout.walk.listOffset;
  return fixContainerSizes(job->handle, list);
}

int32_t finishSave(SaveJob* job, int32_t result) {
  if (job->handle >= 0) result = closeWritten(job->handle, result);
  freePngBytes(job->png);
  releaseImageMerge(&job->merge);
  releaseEditLayout(&job->layout);
  destroySaveMask(job->mask);
  if (!job->imagePrepared) return result;
  FltSaveRequest* request = job->request;
  request->releaseImage(request->bitmap, &job->prepared, &job->flags, &job->rowBuffer,
                        &job->palette);
  return result;
}

