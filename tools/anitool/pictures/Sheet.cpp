/*
 * Lays frames out in one row of equal square cells over an opaque checkerboard. The layout is
 * computed first, from the largest side and the count, and then sizes the sheet and places each
 * frame. A caller can therefore draw frames singly, in any order, or hand over all of them at
 * once.
 */
#include "pictures/Sheet.h"

#include <algorithm>

namespace anitool {

namespace {

const int32_t kGap = 8;       // between frames and around the sheet
const int32_t kSquare = 8;    // checkerboard square, in sheet pixels
const int32_t kMinCell = 64;  // small cursors are magnified up to this size

void blend(uint8_t* out, const uint8_t* in) {
  for (int c = 0; c < 3; c++) {
    // Straight alpha over an opaque background: black at alpha 128 over 255 gives 255 * 127 / 255
    // = 127. The sheet's own alpha is left at 255.
    out[c] = static_cast<uint8_t>((in[c] * in[3] + out[c] * (255 - in[3])) / 255);
  }
}

}  // namespace

SheetLayout sheetLayout(int32_t largestSide, int32_t count) {
  SheetLayout layout;
  int32_t side = std::max(1, largestSide);
  // Whole steps only, so pixels stay square: a side of 32 doubles to 64, 20 triples to 60, and 48
  // or more stays as it is.
  layout.scale = std::max(1, kMinCell / side);
  layout.cell = side * layout.scale;
  layout.count = count;
  return layout;
}

uint64_t sheetBytes(const SheetLayout& layout) {
  // Must match the dimensions in blankSheet. Computed in 64 bits so that a long animation's size
  // does not wrap: 3 cells of 64 give 224 x 80 x 4 = 71680.
  uint64_t width = kGap + uint64_t{static_cast<uint32_t>(std::max(layout.count, 1))} *
                              static_cast<uint32_t>(layout.cell + kGap);
  return 4 * width * static_cast<uint32_t>(layout.cell + 2 * kGap);
}

Picture blankSheet(const SheetLayout& layout) {
  Picture sheet = makePicture(kGap + std::max(layout.count, 1) * (layout.cell + kGap), layout.cell + 2 * kGap);
  for (int32_t y = 0; y < sheet.height; y++) {
    for (int32_t x = 0; x < sheet.width; x++) {
      uint8_t* p = sheet.pixel(x, y);
      bool dark = (x / kSquare + y / kSquare) % 2 == 1;
      p[0] = p[1] = p[2] = dark ? 204 : 255;
      p[3] = 255;
    }
  }
  return sheet;
}

void drawOnSheet(Picture* sheet, const SheetLayout& layout, int32_t index, const Picture& f) {
  int32_t scale = layout.scale;
  int32_t cell = layout.cell;
  // Centres the frame in its cell. No side of it may exceed the largestSide given to sheetLayout,
  // and index must be below count, or the pixels land outside the cell or the sheet.
  int32_t left = kGap + index * (cell + kGap) + (cell - f.width * scale) / 2;
  int32_t top = kGap + (cell - f.height * scale) / 2;
  for (int32_t y = 0; y < f.height * scale; y++) {
    for (int32_t x = 0; x < f.width * scale; x++) {
      blend(sheet->pixel(left + x, top + y), f.pixel(x / scale, y / scale));
    }
  }
}

Picture renderSheet(const std::vector<Picture>& frames) {
  // Starts at 1 so that an empty list still gives a sheet, one blank cell wide.
  int32_t side = 1;
  for (const Picture& f : frames) side = std::max({side, f.width, f.height});
  SheetLayout layout = sheetLayout(side, static_cast<int32_t>(frames.size()));
  Picture sheet = blankSheet(layout);
  for (int32_t i = 0; i < layout.count; i++) drawOnSheet(&sheet, layout, i, frames[static_cast<size_t>(i)]);
  return sheet;
}

}  // namespace anitool
