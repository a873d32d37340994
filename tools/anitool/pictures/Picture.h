// Pictures as the tool sees them: 8-bit RGBA, top row first, and their PNG
// files through libpng.
#ifndef ANITOOL_PICTURE_H
#define ANITOOL_PICTURE_H

#include <cstdint>
#include <string>
#include <vector>

namespace anitool {

struct Picture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4 bytes, top row first

  uint8_t* pixel(int32_t x, int32_t y) { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
  const uint8_t* pixel(int32_t x, int32_t y) const {
    return &rgba[(static_cast<size_t>(y) * width + x) * 4];
  }
};

Picture makePicture(int32_t width, int32_t height);  // all transparent black

// Why a PNG could not be read or written. kNotFile: the name is a FIFO, a
// device or another file that is not regular, refused before any read;
// detail says which.
enum class PngStatus { kOk, kMissing, kNotPng, kBroken, kWriteFailed, kTooLarge, kNotFile };

// Far above any cursor frame, small enough that a hostile header cannot make
// the tool allocate gigabytes.
const int32_t kMaxPngSide = 16384;

// Any PNG colour type and bit depth, converted to 8-bit RGBA. A picture
// wider or taller than maxSide is refused from its header, before any row
// is decoded: kTooLarge, with only its width and height set.
PngStatus readPng(const std::string& path, Picture* picture, std::string* detail,
                  int32_t maxSide = kMaxPngSide);
// Written whole or not at all: an existing file stays as it was on failure.
PngStatus writePng(const std::string& path, const Picture& picture, std::string* detail);

// Alpha below half is transparent; the tool stores no partial transparency.
inline bool opaque(const uint8_t* rgba) { return rgba[3] >= 128; }

}  // namespace anitool

#endif
