// SVG pictures, rendered by librsvg at the size asked, so that a cursor
// drawn as an SVG stays sharp at every size instead of being scaled down
// from one bitmap.
#ifndef ANITOOL_SVG_H
#define ANITOOL_SVG_H

#include <cstdint>
#include <string>

#include "pictures/Picture.h"

namespace anitool {

// Far above any cursor's drawing.
inline constexpr size_t kMaxSvgBytes = size_t{16} << 20;

// An SVG read and parsed; its own units are its viewBox's, else its width
// and height in pixels.
struct SvgDocument {
  void* handle = nullptr;  // librsvg's
  double width = 0;
  double height = 0;
};

// False with why in a few words; a document without a size of its own (no
// viewBox, no width and height) is refused.
bool openSvg(const std::string& path, SvgDocument* svg, std::string* why);
void closeSvg(SvgDocument* svg);

// The whole document drawn into width x height pixels (straight RGBA), its
// aspect kept. False with why.
bool renderSvg(const SvgDocument& svg, int32_t width, int32_t height, Picture* picture, std::string* why);

}  // namespace anitool

#endif
