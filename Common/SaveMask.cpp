// The one-bit mask of a frame being saved.
#include "SaveMask.h"

#include "BlockTags.h"
#include "Krn.h"

namespace {

// Entry 0 black, entry 1 white, in RGBQUAD order.
const uint8_t kMaskPalette[8] = {0, 0, 0, 0, 255, 255, 255, 0};
// Palette index 1: every pixel white, which the save stores as drawn.
constexpr uint32_t kMaskWhite = 0x01000001;

}  // namespace

FltBitmap* createSaveMask(FltBitmap* bitmap, FltMaskProvider provider) {
  FltBitmap* mask =
      static_cast<FltBitmap*>(krnAllocate(sizeof(FltBitmap), 1, __LINE__, kSourceUtils));
  if (mask == nullptr) return nullptr;
  constexpr int32_t kRecordSize = static_cast<int32_t>(sizeof(FltBitmap));

  if (provider != nullptr) {
    if (provider(bitmap, mask, kRecordSize) != 1) {
      krnFree(mask, __LINE__, kSourceUtils);
      return nullptr;
    }
    krnAccessBitmap(mask);
    return mask;
  }

  if (krnCreateBitmap(mask, kRecordSize, 1, bitmap->width, bitmap->height, 1, 0, kMaskPalette,
                      bitmap->viewPerspective, 0, 0) != 1) {
    krnFree(mask, __LINE__, kSourceUtils);
    return nullptr;
  }
  krnFillBitmap(mask, kMaskWhite);
  krnAccessBitmap(mask);
  return mask;
}

void destroySaveMask(FltBitmap* mask) {
  if (mask == nullptr) return;
  krnReleaseBitmap(mask);
  krnFreeBitmap(mask);
  krnFree(mask, __LINE__, kSourceUtils);
}
