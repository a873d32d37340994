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

// Why a PNG could not be read or written.
enum class PngStatus { kOk, kMissing, kNotPng, kBroken, kWriteFailed };

// Any PNG colour type and bit depth, converted to 8-bit RGBA.
PngStatus readPng(const std::string& path, Picture* picture, std::string* detail);
PngStatus writePng(const std::string& path, const Picture& picture, std::string* detail);

// Alpha below half is transparent; the tool stores no partial transparency.
inline bool opaque(const uint8_t* rgba) { return rgba[3] >= 128; }

}  // namespace anitool

#endif
