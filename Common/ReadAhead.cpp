// Read-ahead buffer of a frame load, and delivery of the stored AND mask.
#include "Krn.h"
#include "Utils.h"

namespace {

// A starved heap is asked for a buffer this much smaller each time.
constexpr uint32_t kReadBufferStep = 1024;

// Arguments the mask receiver gets besides the two bitmaps, as they stand.
constexpr int32_t kMaskReceiverZero = 0;
constexpr int32_t kMaskReceiverSix = 6;

uint8_t* allocateBytes(uint32_t size, int32_t line) {
  return static_cast<uint8_t*>(krnAllocate(size, 1, line, kSourceUtils));
}

// Releases what loadAndMask still owns: a mask whose receiver cleared
// kBitmapOwnsStorage belongs to the receiver, storage and record alike.
void releaseMask(FltBitmap* mask, uint8_t* row) {
  if (mask->flags & kBitmapOwnsStorage) {
    krnFreeBitmap(mask);
    krnFree(mask, __LINE__, kSourceUtils);
  }
  if (row != nullptr) krnFree(row, __LINE__, kSourceUtils);
}

}  // namespace

uint8_t* allocReadBuffer(uint32_t* size) {
  // A buffer of no bytes could never deliver one; the caller reads straight
  // from the file instead.
  if (*size == 0) return nullptr;
  uint8_t* buffer = allocateBytes(*size, __LINE__);
  while (buffer == nullptr) {
    if (*size <= kReadBufferStep) return nullptr;
    *size -= kReadBufferStep;
    buffer = allocateBytes(*size, __LINE__);
  }
  return buffer;
}

uint32_t readBuffered(int32_t handle, uint8_t* destination, uint32_t count, uint8_t* buffer,
                      uint32_t* position, uint32_t* fillLength) {
  uint32_t remaining = count;
  while (remaining > 0) {
    if (*position >= *fillLength) {
      // Asks for what the last refill delivered, not for the capacity: the
      // capacity is not kept, and the first fill length is the granted size.
      *position = 0;
      int32_t got = krnReadFile(handle, buffer, *fillLength);
      *fillLength = got < 0 ? 0 : static_cast<uint32_t>(got);
      if (*fillLength == 0) break;
    }
    uint32_t n = *fillLength - *position;
    if (n > remaining) n = remaining;
    krnCopyMemory(destination, buffer + *position, n);
    destination += n;
    *position += n;
    remaining -= n;
  }
  return count - remaining;
}

void freeReadBuffer(uint8_t* buffer) {
  if (buffer != nullptr) krnFree(buffer, __LINE__, kSourceUtils);
}

int32_t loadAndMask(int32_t handle, FltBitmap* bitmap, FltMaskReceiver receiver, uint8_t* buffer,
                    uint32_t* position, uint32_t* fillLength) {
  if (receiver == nullptr) return kErrNoMaskReceiver;

  FltBitmap* mask = static_cast<FltBitmap*>(
      krnAllocate(sizeof(FltBitmap), 1, __LINE__, kSourceUtils));
  if (mask == nullptr) return kErrNoMemory;
  // Cleared first so the release test never reads fresh heap bytes as flags.
  krnFillMemory(mask, 0, sizeof(FltBitmap));
  krnInitBitmap(mask, sizeof(FltBitmap), bitmap->width, bitmap->height, 1);

  uint32_t stride = mask->bytesPerLine;
  uint8_t* row = allocateBytes(stride, __LINE__);
  if (row == nullptr || krnAllocBitmap(mask, 1) != 1) {
    // No storage was granted; the record goes all the same.
    krnFree(mask, __LINE__, kSourceUtils);
    if (row != nullptr) krnFree(row, __LINE__, kSourceUtils);
    return kErrNoMemory;
  }
  // A short first read hands over zeros, not fresh heap bytes.
  krnFillMemory(row, 0, stride);

  uint8_t palette[2 * 4];
  krnFixedPalette(palette, 1);
  krnSetPalette(mask, palette, 2);

  krnAccessBitmap(mask);
  // Stored bits go over unchanged: a set bit lets the background show. A
  // mask of no row bytes (a bitmap of no width) has nothing to read however
  // many rows it declares; walking them only spends time.
  for (int32_t i = 0; stride > 0 && i < mask->height; i++) {
    if (buffer != nullptr) {
      readBuffered(handle, row, stride, buffer, position, fillLength);
    } else {
      krnReadFile(handle, row, stride);
    }
    krnPutBitmapRow(mask, row, i, stride);
  }
  krnReleaseBitmap(mask);

  int32_t result = receiver(bitmap, kMaskReceiverZero, mask, kMaskReceiverSix);
  releaseMask(mask, row);
  return result;
}
