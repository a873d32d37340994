// Bitmap operations. Storage and the palette live in the host fields of
// FltBitmap; storage is a tracked block, so a leaked bitmap shows as live.
#include <cstring>

#include "KrnState.h"

namespace {

// Bitmap storage beyond this is refused: no bitmap of this toolkit needs it.
const uint64_t kMaxBitmapBytes = 1ull << 30;

// Row bytes in 64 bits; 0 for a width or depth that describes no row.
uint64_t rowBytes(int32_t width, uint32_t bitsPerPixel) {
  // A negative width or a depth outside 1 to 32 counts as no row, which also keeps the product
  // below free of wrapped values.
  if (width < 0 || bitsPerPixel == 0 || bitsPerPixel > 32) return 0;
  uint64_t bits = static_cast<uint64_t>(width) * bitsPerPixel;
  // Rounds the bits up to whole 32-bit units: 10 pixels of 24 bits are 240 bits, (240 + 31) / 32 =
  // 8 units, so 32 bytes.
  return (bits + 31) / 32 * 4;
}

// A larger record is accepted, but krnInitBitmap clears and fills just the FltBitmap part of it.
bool validRecord(const FltBitmap* bitmap, int32_t recordSize) {
  return bitmap != nullptr && recordSize >= static_cast<int32_t>(sizeof(FltBitmap));
}

// Counts rows in storage order, whatever viewPerspective says; null stands for a missing bitmap,
// missing storage or a row out of range.
uint8_t* rowAt(FltBitmap* bitmap, int32_t row) {
  if (bitmap == nullptr || bitmap->pixels == nullptr || row < 0 || row >= bitmap->height) {
    return nullptr;
  }
  return bitmap->pixels + static_cast<size_t>(row) * bitmap->bytesPerLine;
}

// The standard 16 colours of 4-bit displays, in RGB.
const uint8_t kVga16[16][3] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                               {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                               {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                               {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};

// Takes red first but stores blue first, the byte order krnFillBitmap relies on when it copies an
// entry into a pixel.
void putEntry(uint8_t* entries, int index, uint8_t red, uint8_t green, uint8_t blue) {
  entries[index * 4 + 0] = blue;
  entries[index * 4 + 1] = green;
  entries[index * 4 + 2] = red;
  entries[index * 4 + 3] = 0;
}

}  // namespace

extern "C" {

int32_t krnInitBitmap(FltBitmap* bitmap, int32_t recordSize, int32_t width, int32_t height,
                      int32_t bitsPerPixel) {
  if (!validRecord(bitmap, recordSize)) return 0;
  // Drops any pixels pointer and ownership flag without freeing, so a bitmap that owns storage
  // must go through krnFreeBitmap first.
  std::memset(bitmap, 0, sizeof(FltBitmap));
  bitmap->width = width;
  bitmap->height = height;
  bitmap->bitsPerPixel = static_cast<uint32_t>(bitsPerPixel);
  uint64_t row = rowBytes(width, static_cast<uint32_t>(bitsPerPixel));
  bitmap->bytesPerLine = row > UINT32_MAX ? 0 : static_cast<uint32_t>(row);
  bitmap->colors = bitsPerPixel > 0 && bitsPerPixel <= 8 ? 1 << bitsPerPixel : 0;
  // Rows are kept in the order DIBs store them: row 0 at the bottom.
  bitmap->viewPerspective = kViewBottomLeft;
  return 1;
}

int32_t krnAllocBitmap(FltBitmap* bitmap, int32_t one) {
  (void)one;
  if (bitmap == nullptr || bitmap->height < 0) return 0;
  // A second call keeps the storage and its contents.
  if (bitmap->flags & kBitmapOwnsStorage) return 1;
  // Measured from the description, so a row size that did not fit 32 bits
  // is refused rather than stored as 0.
  uint64_t row = rowBytes(bitmap->width, bitmap->bitsPerPixel);
  if (row != bitmap->bytesPerLine) return 0;
  // Cannot overflow: the row equals a 32-bit field here and the height is below 2^31, so the
  // product stays below 2^63.
  uint64_t bytes = row * static_cast<uint64_t>(bitmap->height);
  krn::Verdict v = krn::admit(kKrnOpAllocate);
  void* p = nullptr;
  if (v == krn::kProceed && bytes <= kMaxBitmapBytes && !krn::refusedBySize(bytes)) {
    p = krn::trackedAllocate(bytes, 0, "kernel/bitmap");
  }
  // Reached on refusal too, so a request over a limit is reported with its size and a result of 0.
  krn::finish(kKrnOpAllocate, -1, static_cast<int64_t>(bytes), 0, p != nullptr ? 1 : 0, 0);
  if (p == nullptr) return 0;
  // Storage starts as zeros. A bitmap of no bytes still has one byte cleared, so trackedAllocate
  // must return at least one byte for a size of 0.
  std::memset(p, 0, bytes == 0 ? 1 : static_cast<size_t>(bytes));
  bitmap->pixels = static_cast<uint8_t*>(p);
  bitmap->flags |= kBitmapOwnsStorage;
  return 1;
}

int32_t krnCreateBitmap(FltBitmap* bitmap, int32_t recordSize, int32_t one, int32_t width,
                        int32_t height, int32_t bitsPerPixel, int32_t order,
                        const uint8_t* palette, uint32_t viewPerspective, int32_t reservedA,
                        int32_t reservedB) {
  (void)reservedA;
  (void)reservedB;
  if (krnInitBitmap(bitmap, recordSize, width, height, bitsPerPixel) != 1) return 0;
  if (krnAllocBitmap(bitmap, one) != 1) return 0;
  bitmap->order = static_cast<uint32_t>(order);
  // Set after krnInitBitmap, which would otherwise leave its bottom-left default in place.
  bitmap->viewPerspective = viewPerspective;
  if (palette != nullptr && bitsPerPixel <= 8) {
    // The caller's palette must hold four bytes for each index of the depth: 64 bytes at 4 bits,
    // 1024 at 8.
    krnSetPalette(bitmap, palette, 1 << bitsPerPixel);
  }
  return 1;
}

int32_t krnFillBitmap(FltBitmap* bitmap, uint32_t colour) {
  if (bitmap == nullptr || bitmap->pixels == nullptr || bitmap->height < 0) return 0;
  size_t bytes = static_cast<size_t>(bitmap->bytesPerLine) * static_cast<size_t>(bitmap->height);
  bool indexed = (colour >> 24) == 1;
  uint32_t value = colour & 0xFFFFFF;
  switch (bitmap->bitsPerPixel) {
    case 1:
      // An index gives its lowest bit; a plain colour sets every pixel unless it is black.
      std::memset(bitmap->pixels, (indexed ? value & 1 : value != 0) ? 0xFF : 0x00, bytes);
      return 1;
    case 4:
      // Multiplying by 0x11 puts the index in both halves of the byte: 5 becomes 0x55, two pixels
      // of index 5.
      std::memset(bitmap->pixels, static_cast<int>((value & 0xF) * 0x11), bytes);
      return 1;
    case 8:
      std::memset(bitmap->pixels, static_cast<int>(value & 0xFF), bytes);
      return 1;
    case 24:
    case 32: {
      // The colour holds red in its low byte and pixels store blue first, so 0x0000FF becomes the
      // bytes 0, 0, 255.
      uint8_t bgr[3] = {static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
                        static_cast<uint8_t>(value)};
      // The bound keeps the read inside the 256 palette entries; a larger value is used as a plain
      // colour.
      if (indexed && value < 256) std::memcpy(bgr, bitmap->palette + value * 4, 3);
      int step = static_cast<int>(bitmap->bitsPerPixel / 8);
      for (int32_t y = 0; y < bitmap->height; y++) {
        uint8_t* row = rowAt(bitmap, y);
        // Copies three bytes per pixel, so the fourth byte of a 32-bit pixel and the row padding
        // keep their old values.
        for (int32_t x = 0; x < bitmap->width; x++) std::memcpy(row + x * step, bgr, 3);
      }
      return 1;
    }
    default:
      return 0;
  }
}

int32_t krnAccessBitmap(FltBitmap* bitmap) {
  if (bitmap == nullptr) return 0;
  bitmap->accessCount++;
  return 1;
}

int32_t krnReleaseBitmap(FltBitmap* bitmap) {
  // An unmatched release fails rather than taking the count below zero. The count does not hold
  // storage: krnFreeBitmap ignores it.
  if (bitmap == nullptr || bitmap->accessCount == 0) return 0;
  bitmap->accessCount--;
  return 1;
}

int32_t krnPutBitmapRow(FltBitmap* bitmap, const uint8_t* buffer, int32_t row, uint32_t count) {
  uint8_t* dest = rowAt(bitmap, row);
  if (dest == nullptr || buffer == nullptr) return 0;
  // Cut to the stored row, padding included; a shorter count leaves the rest of the row as it was.
  std::memcpy(dest, buffer, count < bitmap->bytesPerLine ? count : bitmap->bytesPerLine);
  return 1;
}

int32_t krnGetBitmapRow(FltBitmap* bitmap, uint8_t* buffer, int32_t row, uint32_t count) {
  uint8_t* src = rowAt(bitmap, row);
  if (src == nullptr || buffer == nullptr) return 0;
  std::memcpy(buffer, src, count < bitmap->bytesPerLine ? count : bitmap->bytesPerLine);
  return 1;
}

int32_t krnSetPalette(FltBitmap* bitmap, const uint8_t* entries, int32_t count) {
  if (bitmap == nullptr || entries == nullptr || count < 0) return 0;
  int32_t n = count > 256 ? 256 : count;
  std::memcpy(bitmap->palette, entries, static_cast<size_t>(n) * 4);
  // The count becomes the new colour count even when it is below what the depth allows; entries
  // past it keep their old bytes.
  bitmap->colors = n;
  return 1;
}

// Returns the number of entries written, four bytes each, so the buffer needs 1024 bytes at 8
// bits; 0 means the depth has no fixed palette.
int32_t krnFixedPalette(uint8_t* entries, int32_t bitsPerPixel) {
  if (entries == nullptr) return 0;
  switch (bitsPerPixel) {
    case 1:
      putEntry(entries, 0, 0, 0, 0);
      putEntry(entries, 1, 255, 255, 255);
      return 2;
    case 4:
      for (int i = 0; i < 16; i++) putEntry(entries, i, kVga16[i][0], kVga16[i][1], kVga16[i][2]);
      return 16;
    case 8:
      // 6 x 6 x 6 colour cube, then a grey ramp.
      for (int i = 0; i < 216; i++) {
        // Red changes slowest and blue fastest, in steps of 51: entry 100 has levels 2, 4 and 4,
        // giving 102, 204, 204.
        putEntry(entries, i, static_cast<uint8_t>(i / 36 * 51), static_cast<uint8_t>(i / 6 % 6 * 51),
                 static_cast<uint8_t>(i % 6 * 51));
      }
      for (int i = 216; i < 256; i++) {
        // The 40 greys run from 0 at entry 216 to 39 * 255 / 39 = 255 at entry 255.
        uint8_t grey = static_cast<uint8_t>((i - 216) * 255 / 39);
        putEntry(entries, i, grey, grey, grey);
      }
      return 256;
    default:
      return 0;
  }
}

int32_t krnFreeBitmap(FltBitmap* bitmap) {
  if (bitmap == nullptr) return 0;
  // Pixels the bitmap does not own are just let go. Clearing pointer and flag makes a second call
  // harmless and lets krnAllocBitmap allocate again from the description, which stays.
  if (bitmap->flags & kBitmapOwnsStorage) krn::trackedFree(bitmap->pixels);
  bitmap->pixels = nullptr;
  bitmap->flags &= ~static_cast<uint32_t>(kBitmapOwnsStorage);
  return 1;
}

}  // extern "C"
