// The one-bit mask of a frame being saved.
#include "Krn.h"
#include "Utils.h"

// Not built yet.
FltBitmap* createSaveMask(FltBitmap* bitmap) {
  (void)bitmap;
  return nullptr;
}

void destroySaveMask(FltBitmap* mask) { (void)mask; }
