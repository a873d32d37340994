// Reduction of a picture to a palette of 2, 16 or 256 colours.
#ifndef ANITOOL_QUANTISE_H
#define ANITOOL_QUANTISE_H

#include <cstdint>
#include <string>
#include <vector>

#include "pictures/Picture.h"

namespace anitool {

struct Indexed {
  int32_t bitsPerPixel = 8;       // 1, 4 or 8
  std::vector<uint8_t> palette;   // 2^bitsPerPixel RGBQUAD entries: blue, green, red, 0
  std::vector<uint8_t> index;     // one palette index per pixel, top row first
};

// At 4 and 8 bits, opaque pixels get the nearest of at most 2^bitsPerPixel
// colours chosen by libimagequant. At 1 bit the two colours are black and
// white, split by brightness: readers take a 1-bit cursor for a monochrome
// one whatever its palette says. Transparent pixels get index 0, and when the
// picture has any, entry 0 is black: a cursor's transparent pixels must have
// colour 0 so that the AND/XOR rule leaves the screen as it was.
bool quantise(const Picture& picture, int32_t bitsPerPixel, Indexed* out, std::string* detail);

}  // namespace anitool

#endif
