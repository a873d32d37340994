// PNG files made in memory with libpng, for frame images stored PNG-
// compressed: the picture goes in as straight RGBA and comes out of any
// decoder as the same pixels, in the form the case names.
#ifndef QVF_TESTS_PNGBYTES_H
#define QVF_TESTS_PNGBYTES_H

#include <cstdint>

#include "AniBuilder.h"

enum class PngForm {
  kRgba8,       // colour type 6, 8 bits
  kRgb8,        // colour type 2: the picture's alpha is dropped (decodes as 255)
  kGrey8,       // colour type 0 from the red channel: decodes as grey, alpha 255
  kGreyAlpha8,  // colour type 4: red as grey, with alpha
  kPalette8,    // colour type 3 with tRNS: at most 256 distinct RGBA colours
  kRgba16,      // colour type 6, 16 bits, each value v stored as v * 257
  kInterlaced,  // colour type 6, 8 bits, Adam7
};

// rgba: width x height pixels, 4 bytes each, top row first.
Bytes encodePng(int32_t width, int32_t height, const Bytes& rgba, PngForm form);
// What a decoder gives for rgba stored in form: straight RGBA, top row first.
Bytes decodedRgba(const Bytes& rgba, PngForm form);
// A picture with every alpha from 0 to 255 and colours that differ from
// pixel to pixel; with fewColours, no more than 256 distinct RGBA values.
Bytes patternRgba(int32_t width, int32_t height, uint32_t seed, bool fewColours = false);

// A PNG put together chunk by chunk, for damaged and hostile images: the
// signature, IHDR (8 bits a sample, colour type colourType, no interlace),
// one IDAT holding the zlib stream of raw (filter bytes included), IEND.
Bytes pngChunk(const char* type, const Bytes& data);
Bytes rawPng(uint32_t width, uint32_t height, uint8_t colourType, const Bytes& raw);

// Stored rows of 4 bytes a pixel (blue, green, red, alpha), bottom row first,
// and the AND mask set where alpha is 0, from straight RGBA top row first.
Bytes bgraRowsBottomUp(const Bytes& rgba, int32_t width, int32_t height);
Bytes maskWhereAlphaIsZero(const Bytes& rgba, int32_t width, int32_t height);

#endif
