// Pictures scaled to another size, for the nominal sizes a desktop asks for
// that a cursor does not hold: resampled by stb_image_resize, weighted by
// alpha so that the colour of transparent pixels never bleeds into an edge.
#ifndef ANITOOL_RESAMPLE_H
#define ANITOOL_RESAMPLE_H

#include <cstdint>

#include "pictures/Picture.h"

namespace anitool {

// The largest side a picture is scaled to: far above any nominal size a
// desktop asks for, and the largest an X11 theme's cursors come in.
inline constexpr int32_t kMaxResampleSide = 256;

// from scaled to width x height into to. False, with to untouched, for a
// side below 1 or past kMaxResampleSide, an empty picture, or a failure of
// the library. Memory: the output and the library's work buffer.
bool resamplePicture(const Picture& from, int32_t width, int32_t height, Picture* to);

// The width and height of a width x height picture scaled so that its
// larger side is nominal, keeping its aspect: the smaller side rounded to
// the nearest, at least 1.
void scaledExtent(int32_t width, int32_t height, int32_t nominal, int32_t* scaledWidth, int32_t* scaledHeight);

// A hotspot coordinate on a side of oldSide pixels, on that side scaled to
// newSide: floor(h x newSide / oldSide), the pixel the old one's top-left
// corner falls in, clamped to the last pixel (a hotspot past its picture
// is brought inside first).
uint16_t scaleHotspot(uint16_t h, int32_t oldSide, int32_t newSide);

}  // namespace anitool

#endif
