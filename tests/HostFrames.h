// Frames as a saving host holds them, and the bytes a saved frame should
// leave in the file: the builder of the expected "icon" chunk.
#ifndef QVF_TESTS_HOSTFRAMES_H
#define QVF_TESTS_HOSTFRAMES_H

#include <cstdint>
#include <vector>

#include "AniBuilder.h"
#include "FltHost.h"

// One frame as the host holds it.
struct TestFrame {
  int32_t width = 8;
  int32_t height = 8;
  uint32_t bits = 1;          // depth of the caller's bitmap and the prepared image
  uint32_t bytesPerLine = 0;  // of the prepared image; 0: the colour stride for bits
  uint32_t viewPerspective = kViewBottomLeft;
  Bytes palette;              // RGBQUAD entries, handed over behind two leading words
  std::vector<Bytes> rows;    // by the row index getImageRow is asked for
  bool provideMask = false;   // the host names its mask provider
  std::vector<Bytes> mask;    // provider's rows by row index, bit 1 = drawn
};

// Patterned rows, palette (2^bits entries for 8 bits or less) and, with
// withMask, a patterned mask that the provider hands over (a frame of no
// rows has none); seed tells frames apart.
TestFrame makeFrame(int32_t width, int32_t height, uint32_t bits, uint32_t seed,
                    bool withMask = true);
// Pseudo-random rows, mask rows (with provideMask) and 256 palette entries
// from seed, as the model check and the fuzz harnesses vary them. The row
// stride is fixed here, so a later change of bits keeps the rows.
TestFrame randomFrame(int32_t width, int32_t height, uint32_t bits, uint32_t seed,
                      bool provideMask, uint32_t viewPerspective);
uint32_t frameBytesPerLine(const TestFrame& frame);

// What the file should hold for frame saved at depth: the colour rows and
// the AND-mask rows in file order (bottom row first), and the whole chunk.
// The mask rows are the complement of the provider's, or without one zeros,
// and for 32 bits a set bit exactly where the pixel's alpha is 0.
Bytes storedColour(const TestFrame& frame);
Bytes storedMask(const TestFrame& frame, bool withProvider = true);
Bytes expectedChunk(const TestFrame& frame, int32_t depth, bool withProvider = true);

#endif
