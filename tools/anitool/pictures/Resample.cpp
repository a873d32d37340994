// stb_image_resize is compiled here alone, as a system header: its code is
// not ours to hold to our warnings.
#include "pictures/Resample.h"

#include <algorithm>

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb_image_resize.h>

namespace anitool {

bool resamplePicture(const Picture& from, int32_t width, int32_t height, Picture* to) {
  if (width < 1 || height < 1 || width > kMaxResampleSide || height > kMaxResampleSide) return false;
  if (from.width < 1 || from.height < 1 ||
      from.rgba.size() != static_cast<size_t>(from.width) * static_cast<size_t>(from.height) * 4) {
    return false;
  }
  Picture out = makePicture(width, height);
  // The pictures hold straight alpha. Without STBIR_FLAG_ALPHA_PREMULTIPLIED
  // and with channel 3 named as alpha, the library premultiplies each pixel
  // as it reads it, filters, and divides by the filtered alpha as it writes:
  // a transparent pixel's colour weighs nothing, so a hard edge gets no dark
  // fringe. Mitchell-Netravali (B = C = 1/3) both ways: cursors are hard
  // outlines on transparency, where Catmull-Rom's sharper kernel rings into
  // halos and a B-spline blurs the outline away; Mitchell stays between.
  // Clamped edges: the picture has nothing past its border but its border.
  // Linear in the stored values, as the desktop blends a cursor.
  int done = stbir_resize_uint8_generic(from.rgba.data(), from.width, from.height, from.width * 4, out.rgba.data(),
                                        width, height, width * 4, 4, 3, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_MITCHELL,
                                        STBIR_COLORSPACE_LINEAR, nullptr);
  if (done == 0) return false;
  *to = std::move(out);
  return true;
}

void scaledExtent(int32_t width, int32_t height, int32_t nominal, int32_t* scaledWidth, int32_t* scaledHeight) {
  int64_t larger = std::max(width, height);
  auto side = [&](int32_t s) {
    if (s == larger) return nominal;
    int64_t rounded = (int64_t{s} * nominal * 2 + larger) / (2 * larger);
    return static_cast<int32_t>(std::max<int64_t>(1, rounded));
  };
  *scaledWidth = side(width);
  *scaledHeight = side(height);
}

uint16_t scaleHotspot(uint16_t h, int32_t oldSide, int32_t newSide) {
  if (oldSide < 1 || newSide < 1) return 0;
  int64_t inside = std::min<int64_t>(h, oldSide - 1);
  int64_t scaled = inside * newSide / oldSide;
  return static_cast<uint16_t>(std::min<int64_t>(scaled, newSide - 1));
}

}  // namespace anitool
