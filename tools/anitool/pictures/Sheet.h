// All frames of an animation side by side on a checkerboard, so that a person
// sees at a glance what the frames hold and where they are transparent.
#ifndef ANITOOL_SHEET_H
#define ANITOOL_SHEET_H

#include <cstdint>
#include <vector>

#include "pictures/Picture.h"

namespace anitool {

// Where the frames go: cells as large as the largest side of any frame,
// small cursors magnified, known from the frames' sizes alone.
struct SheetLayout {
  int32_t scale = 1;
  int32_t cell = 0;
  int32_t count = 0;
};

SheetLayout sheetLayout(int32_t largestSide, int32_t count);
// The sheet's pixels, 4 bytes each.
uint64_t sheetBytes(const SheetLayout& layout);
// The checkerboard with no frame on it yet.
Picture blankSheet(const SheetLayout& layout);
// Frame index (0-based) drawn in its cell, so that the frames can be drawn
// one at a time as they are loaded.
void drawOnSheet(Picture* sheet, const SheetLayout& layout, int32_t index, const Picture& frame);

Picture renderSheet(const std::vector<Picture>& frames);

}  // namespace anitool

#endif
