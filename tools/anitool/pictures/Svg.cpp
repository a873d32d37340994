/*
 * Loads an SVG into a librsvg handle and draws it into pictures of any size asked. openSvg fills
 * the document only once a usable size is known; the same document can then be rendered repeatedly
 * until closeSvg drops the handle. Rendering goes through a Cairo surface, whose premultiplied
 * pixels are converted to the straight alpha that Picture holds.
 */
#include "pictures/Svg.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <librsvg/rsvg.h>

#include "files/RegularFile.h"

namespace anitool {

namespace {

bool readWhole(const std::string& path, std::string* bytes, std::string* why) {
  bool tooLarge = false;
  if (readSmallFile(path, kMaxSvgBytes, bytes, &tooLarge, why)) return true;
  if (tooLarge) *why = "is past " + std::to_string(kMaxSvgBytes >> 20) + " MB; no cursor's SVG is";
  return false;
}

}  // namespace

bool openSvg(const std::string& path, SvgDocument* svg, std::string* why) {
  std::string bytes;
  if (!readWhole(path, &bytes, why)) return false;
  GError* error = nullptr;
  RsvgHandle* handle =
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(bytes.data()), bytes.size(), &error);
  if (handle == nullptr) {
    *why = std::string("not an SVG librsvg reads: ") + (error != nullptr ? error->message : "no reason given");
    if (error != nullptr) g_error_free(error);
    return false;
  }
  gboolean hasWidth = FALSE;
  gboolean hasHeight = FALSE;
  gboolean hasViewBox = FALSE;
  RsvgLength width{};
  RsvgLength height{};
  RsvgRectangle viewBox{};
  rsvg_handle_get_intrinsic_dimensions(handle, &hasWidth, &width, &hasHeight, &height, &hasViewBox, &viewBox);
  double w = 0;
  double h = 0;
  // The viewBox wins even when a width and height are given, so w and h may be in its units and
  // not in pixels.
  if (hasViewBox) {
    w = viewBox.width;
    h = viewBox.height;
  } else if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &w, &h)) {
    w = h = 0;
  }
  // Phrased as a negated conjunction so that a NaN, which fails every comparison, is refused along
  // with zero, negative and infinite sizes.
  if (!(w > 0 && h > 0 && std::isfinite(w) && std::isfinite(h))) {
    g_object_unref(handle);
    *why = "has no size of its own; give the svg element a viewBox or a width and height";
    return false;
  }
  // The reference passes to svg here, and closeSvg releases it. Open into an empty or closed
  // document, as a handle already in it would be overwritten and leak.
  svg->handle = handle;
  svg->width = w;
  svg->height = h;
  return true;
}

void closeSvg(SvgDocument* svg) {
  if (svg->handle != nullptr) g_object_unref(static_cast<RsvgHandle*>(svg->handle));
  // Cleared so that closing the same document twice does no harm; a copy of the struct would still
  // hold the old pointer.
  svg->handle = nullptr;
}

bool renderSvg(const SvgDocument& svg, int32_t width, int32_t height, Picture* picture, std::string* why) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  // Cairo reports failure through a surface in an error state, not a null pointer, and that
  // surface is destroyed like any other.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    *why = "cannot make a picture to draw it in";
    return false;
  }
  cairo_t* cr = cairo_create(surface);
  RsvgRectangle viewport{0, 0, static_cast<double>(width), static_cast<double>(height)};
  GError* error = nullptr;
  gboolean drawn = rsvg_handle_render_document(static_cast<RsvgHandle*>(svg.handle), cr, &viewport, &error);
  cairo_destroy(cr);
  if (!drawn) {
    *why = std::string("librsvg cannot draw it: ") + (error != nullptr ? error->message : "no reason given");
    if (error != nullptr) g_error_free(error);
    cairo_surface_destroy(surface);
    return false;
  }
  // Cairo wants pending drawing flushed before its pixels are read directly.
  cairo_surface_flush(surface);
  // Cairo's premultiplied native-endian ARGB to straight RGBA.
  Picture out = makePicture(width, height);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  for (int32_t y = 0; y < height; y++) {
    // Rows are stride bytes apart, which Cairo may pad beyond width * 4.
    const uint32_t* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * static_cast<size_t>(stride));
    for (int32_t x = 0; x < width; x++) {
      uint32_t p = row[x];
      uint32_t a = p >> 24;
      uint8_t* px = out.pixel(x, y);
      px[3] = static_cast<uint8_t>(a);
      for (int c = 0; c < 3; c++) {
        uint32_t v = p >> (16 - 8 * c) & 0xFF;
        // Divides the alpha back out, rounded to nearest: a stored 64 at alpha 128 gives (64 * 255
        // + 64) / 128 = 128. Alpha 0 would divide by zero and has no colour to recover; the cap
        // holds a channel larger than its alpha to 255.
        px[c] = a == 0 ? 0 : static_cast<uint8_t>(std::min<uint32_t>(255, (v * 255 + a / 2) / a));
      }
    }
  }
  cairo_surface_destroy(surface);
  *picture = std::move(out);
  return true;
}

}  // namespace anitool
