// Read-ahead buffer of a frame load, and delivery of the stored AND mask.
#include "ReadAhead.h"

#include "BlockTags.h"
#include "Krn.h"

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

namespace {

// The rows of a mask on their way: stride bytes each, made in row or found
// where they already lie; last is the row put before, whose bytes a short
// read leaves in place.
struct MaskRun {
  uint8_t* row;
  uint32_t stride;
  const uint8_t* last;
  const uint8_t* rows;  // the first of those fill found
};

// Where the rows of a delivered mask come from, from row i on: fill sets
// run->rows and returns how many follow one another there (1 in row, at
// most wanted).
struct MaskSource {
  uint32_t (*fill)(const MaskSource* source, MaskRun* run, int32_t i, uint32_t wanted);
  // The stored mask: read through the read-ahead state, or from the file.
  int32_t handle;
  uint8_t* buffer;
  uint32_t* position;
  uint32_t* fillLength;
  // A decoded image's alpha: 4 bytes a pixel, top row first.
  const uint8_t* pixels;
  int32_t width;
  int32_t height;
};

// The rows that lie whole in the read-ahead buffer go to the mask from
// there, all at once; one that runs past it is read into row, over the last
// row's bytes.
uint32_t storedMaskRows(const MaskSource* source, MaskRun* run, int32_t i, uint32_t wanted) {
  (void)i;
  uint8_t* row = run->row;
  uint32_t stride = run->stride;
  run->rows = row;
  if (source->buffer == nullptr) {
    krnReadFile(source->handle, row, stride);
    return 1;
  }
  uint32_t at = *source->position;
  uint32_t held = at < *source->fillLength ? (*source->fillLength - at) / stride : 0;
  if (held > 0) {
    if (held > wanted) held = wanted;
    run->rows = source->buffer + at;
    *source->position = at + held * stride;
    return held;
  }
  // Copied before the refill overwrites them.
  if (run->last != row) krnCopyMemory(row, run->last, stride);
  readBuffered(source->handle, row, stride, source->buffer, source->position, source->fillLength);
  return 1;
}

// Row i of the mask runs bottom-up, as a stored mask does.
uint32_t alphaMaskRow(const MaskSource* source, MaskRun* run, int32_t i, uint32_t wanted) {
  (void)wanted;
  uint8_t* row = run->row;
  uint32_t stride = run->stride;
  run->rows = row;
  krnFillMemory(row, 0, stride);
  if (i >= source->height) return 1;
  const uint8_t* pixel = source->pixels + static_cast<uint32_t>(source->height - 1 - i) *
                                              static_cast<uint32_t>(source->width) * 4;
  uint32_t width = static_cast<uint32_t>(source->width);
  if (width > stride * 8) width = stride * 8;
  for (uint32_t x = 0; x < width; x++) {
    if (pixel[4 * x + 3] == 0) row[x / 8] = static_cast<uint8_t>(row[x / 8] | 0x80u >> (x % 8));
  }
  return 1;
}

int32_t deliverMask(FltBitmap* bitmap, FltMaskReceiver receiver, const MaskSource* source) {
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
  MaskRun run{row, stride, row, row};
  for (int32_t i = 0; stride > 0 && i < mask->height;) {
    uint32_t n = source->fill(source, &run, i, static_cast<uint32_t>(mask->height - i));
    const uint8_t* next = run.rows;
    krnPutBitmapRow(mask, next, i++, stride);
    for (uint32_t k = 1; k < n; k++, i++) {
      next += stride;
      krnPutBitmapRow(mask, next, i, stride);
    }
    run.last = next;
  }
  krnReleaseBitmap(mask);

  int32_t result = receiver(bitmap, kMaskReceiverZero, mask, kMaskReceiverSix);
  releaseMask(mask, row);
  return result;
}

}  // namespace

int32_t loadAndMask(int32_t handle, FltBitmap* bitmap, FltMaskReceiver receiver, uint8_t* buffer,
                    uint32_t* position, uint32_t* fillLength) {
  MaskSource source{storedMaskRows, handle, buffer, position, fillLength, nullptr, 0, 0};
  return deliverMask(bitmap, receiver, &source);
}

int32_t deliverAlphaMask(FltBitmap* bitmap, FltMaskReceiver receiver, const uint8_t* pixels,
                         int32_t width, int32_t height) {
  MaskSource source{alphaMaskRow, -1, nullptr, nullptr, nullptr, pixels, width, height};
  return deliverMask(bitmap, receiver, &source);
}
