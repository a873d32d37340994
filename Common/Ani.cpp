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
