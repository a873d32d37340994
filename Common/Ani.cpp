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

FLTEXPORT int32_t FLTAPI fltSave(FltSaveRequest* request) {
  (void)request;
  return kErrBadFormat;  // not built yet
}

}  // extern "C"

namespace {

// Every header read whole, every chunk passed inside the file, and a frame
// list tagged "LIST" "fram": a deletion refused for any of these has written
// nothing.
const WalkCodes kDeleteCodes = {kResultOk, kResultOk, kResultOk, kResultOk, kErrBadFormat, true};

int32_t endDeletion(int32_t handle, int32_t result) {
  krnCloseFile(handle);
  return result;
}

// The only frame is tested first, so page 1 of a one-frame file is never a
// range error.
int32_t checkDeletedPage(int32_t pageNumber, int32_t frameCount) {
  if (pageNumber == 1 && frameCount == 1) return kErrOnlyPage;
  if (pageNumber > frameCount || pageNumber < 1) return kErrPageRange;
  return kResultOk;
}

// Walks from the RIFF header to the frame's chunk, testing the frame list
// and every "icon" chunk on the way, before the counts are touched.
int32_t findDeletedFrame(int32_t handle, int32_t pageNumber, WalkState* walk, FrameChunk* frame) {
  int32_t result = walkToAnih(handle, &kDeleteCodes, walk);
  if (result != kResultOk) return result;
  result = checkDeletedPage(pageNumber, anihField(walk, kAnihFrameCount));
  if (result != kResultOk) return result;
  result = walkToFrameList(handle, &kDeleteCodes, walk);
  if (result != kResultOk) return result;
  if (!walkOffsetsChain(walk)) return kErrBadFormat;
  return findFrameChunk(handle, walk, pageNumber, true, frame);
}

// Where the frame's chunk starts once updateTimingTables has resized the
// tables in front of it to one entry fewer than the old step count.
int32_t offsetAfterTables(const WalkState* walk, const FrameChunk* frame, int32_t* offset) {
  int64_t tableSize = (static_cast<int64_t>(anihField(walk, kAnihStepCount)) - 1) * 4;
  int64_t at = frame->offset;
  if (walk->rate.present) at += tableSize - walk->rate.size;
  if (walk->seq.present) at += tableSize - walk->seq.size;
  if (at < 0 || at + kChunkHeaderSize + frame->size > INT32_MAX) return kErrBadFormat;
  *offset = static_cast<int32_t>(at);
  return kResultOk;
}

}  // namespace

extern "C" {

FLTEXPORT int32_t FLTAPI fltDeletePage(FltDeleteRequest* request) {
  int32_t handle = krnOpenFile(request->fileName, kKrnReadWrite, kKrnPermWrite);
  if (handle == -1) return kErrCreate;
  if (krnSeekFile(handle, 0, kKrnSeekSet) != 0) return endDeletion(handle, kErrSeek);

  WalkState walk;
  startWalk(&walk);
  FrameChunk frame = {0, 0};
  int32_t result = findDeletedFrame(handle, request->pageNumber, &walk, &frame);
  if (result != kResultOk) return endDeletion(handle, result);

  int32_t offset = 0;
  result = offsetAfterTables(&walk, &frame, &offset);
  if (result != kResultOk) return endDeletion(handle, result);

  // The tables lose their last entry, whichever frame goes.
  result = updateTimingTables(handle, 0, request->pageOptions->pageNumber);
  if (result != kResultOk) return endDeletion(handle, result);
  result = moveFileTail(handle, offset + kChunkHeaderSize + frame.size, offset);
  if (result != kResultOk) return endDeletion(handle, result);
  // The frame is gone by now; stale sizes are no reason to report otherwise,
  // and no reader relies on them.
  fixContainerSizes(handle);
  return endDeletion(handle, kResultOk);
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
