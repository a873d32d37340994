/*
 * Saves one picture as a 32-bit frame by filling a save request with three callbacks and running
 * fltSave. prepareArgb turns the picture into a stored bitmap, argbRow copies single rows out of
 * it, and releaseArgb frees it. The ArgbJob on saveArgbFrame's stack holds the data for the whole
 * save and reaches prepareArgb through saveParamA.
 */
#include "ArgbSave.h"

#include <cstring>
#include <vector>

#include "AniHost.h"
#include "KrnHost.h"

namespace anitool {

namespace {

// Must outlive fltSave: prepareArgb gives out raw pointers into these members, so the two vectors
// may not be resized once it has returned.
struct ArgbJob {
  const Picture* picture = nullptr;
  FltBitmap bitmap;    // the caller's bitmap: size and row order only
  FltBitmap prepared;  // the rows as stored: blue, green, red, alpha, bottom row first
  std::vector<uint8_t> rowBuffer;
  std::vector<uint8_t> palette;  // the two leading words alone: 32 bits have no palette
};

int32_t FLTAPI prepareArgb(FltBitmap* bitmap, FltBitmap** preparedImage, int32_t bitsPerPixel, uint32_t*,
                           uint8_t** rowBuffer, int32_t, uintptr_t saveParamA, uintptr_t, uint8_t** preparedPalette) {
  ArgbJob* job = reinterpret_cast<ArgbJob*>(saveParamA);
  const Picture& picture = *job->picture;
  FltBitmap* out = &job->prepared;
  // A depth other than 32 is refused before anything is allocated.
  if (bitsPerPixel != 32 || krnInitBitmap(out, sizeof *out, bitmap->width, bitmap->height, 32) != 1 ||
      krnAllocBitmap(out, 1) != 1) {
    return kErrNoMemory;
  }
  std::vector<uint8_t> row(out->bytesPerLine);
  for (int32_t r = 0; r < out->height; r++) {
    // Stored row 0 is the bottom one: at height 4, r = 0 takes picture row 3.
    const int32_t y = out->height - 1 - r;
    for (int32_t x = 0; x < picture.width; x++) {
      const uint8_t* p = picture.pixel(x, y);
      uint8_t* q = &row[static_cast<size_t>(x) * 4];
      // The picture holds red first and the file blue first; alpha is copied as it is, with no
      // colour multiplied by it.
      q[0] = p[2];
      q[1] = p[1];
      q[2] = p[0];
      q[3] = p[3];
    }
    krnPutBitmapRow(out, row.data(), r, out->bytesPerLine);
  }
  uint32_t mask = maskStride(bitmap->width);
  // Long enough for a colour row or an AND-mask row, whichever is larger.
  job->rowBuffer.assign(out->bytesPerLine > mask ? out->bytesPerLine : mask, 0);
  job->palette.assign(8, 0);
  *preparedImage = out;
  *rowBuffer = job->rowBuffer.data();
  *preparedPalette = job->palette.data();
  return kResultOk;
}

int32_t FLTAPI releaseArgb(FltBitmap*, FltBitmap** preparedImage, uint32_t*, uint8_t** rowBuffer,
                           uint8_t** preparedPalette) {
  if (*preparedImage != nullptr) krnFreeBitmap(*preparedImage);
  *preparedImage = nullptr;
  *rowBuffer = nullptr;
  *preparedPalette = nullptr;
  return kResultOk;
}

int32_t FLTAPI argbRow(FltBitmap*, FltBitmap* preparedImage, uint8_t* rowBuffer, int32_t rowIndex, int32_t, uint32_t,
                       uintptr_t, uintptr_t, uint8_t*) {
  if (krnGetBitmapRow(preparedImage, rowBuffer, rowIndex, preparedImage->bytesPerLine) != 1) return kHostErrFrameSize;
  return kResultOk;
}

}  // namespace

int32_t saveArgbFrame(const std::string& path, const Picture& picture, bool append) {
  ArgbJob job;
  job.picture = &picture;
  krnInitBitmap(&job.bitmap, sizeof job.bitmap, picture.width, picture.height, 32);
  // Zeroed so that the flags test after the save holds even if prepareArgb never ran.
  std::memset(&job.prepared, 0, sizeof job.prepared);
  FltPageOptions options{kPageArgb, 1};
  FltSaveRequest request{};
  std::wstring name = widenPath(path);
  request.fileName = name.c_str();
  request.bitmap = &job.bitmap;
  request.bitsPerPixel = 32;
  request.flags = append ? kSaveAppend : 0;
  request.saveParamA = reinterpret_cast<uintptr_t>(&job);
  request.pageOptions = &options;
  request.prepareImage = prepareArgb;
  request.releaseImage = releaseArgb;
  request.getImageRow = argbRow;
  // No mask provider: the filter takes the mask from alpha.
  krnSetSettings(nullptr);
  int32_t result = fltSave(&request);
  if (job.prepared.flags & kBitmapOwnsStorage) krnFreeBitmap(&job.prepared);
  return result;
}

}  // namespace anitool
