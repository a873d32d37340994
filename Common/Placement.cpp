// Room for an inserted, appended or replaced frame.
#include "Krn.h"
#include "Utils.h"

// Not built yet.
int32_t placeInsertedFrame(int32_t handle, const FltBitmap* image, int32_t depth,
                           const uint8_t* palette, int32_t pageNumber, int32_t append) {
  (void)handle, (void)image, (void)depth, (void)palette, (void)pageNumber, (void)append;
  return kErrBadFormat;
}

int32_t placeReplacedFrame(int32_t handle, const FltBitmap* image, int32_t depth,
                           const uint8_t* palette, int32_t pageNumber) {
  (void)handle, (void)image, (void)depth, (void)palette, (void)pageNumber;
  return kErrBadFormat;
}
