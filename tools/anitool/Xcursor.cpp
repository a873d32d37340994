// The X11 cursor file, through libXcursor.
#include <X11/Xcursor/Xcursor.h>

#include <algorithm>

#include "Playback.h"

namespace anitool {

namespace {

// Transparent pixels are (0, 0, 0, 0) and drawn ones opaque, so the colours
// are already premultiplied as Xcursor wants them.
XcursorPixel argb(const uint8_t* rgba) {
  return static_cast<XcursorPixel>(rgba[3]) << 24 | static_cast<XcursorPixel>(rgba[0]) << 16 |
         static_cast<XcursorPixel>(rgba[1]) << 8 | rgba[2];
}

}  // namespace

bool writeXcursor(const std::string& out, const Playback& playback, std::string* detail) {
  if (playback.steps.empty()) {
    *detail = "the cursor has no step to show";
    return false;
  }
  XcursorDim nominal = 0;
  for (const PlayFrame& frame : playback.frames) {
    nominal = std::max<XcursorDim>(nominal, static_cast<XcursorDim>(std::max(frame.picture.width, frame.picture.height)));
  }
  XcursorImages* images = XcursorImagesCreate(static_cast<int>(playback.steps.size()));
  if (images == nullptr) {
    *detail = "out of memory";
    return false;
  }
  bool ok = true;
  for (const Step& step : playback.steps) {
    const PlayFrame& frame = playback.frames[static_cast<size_t>(step.frame)];
    XcursorImage* image = XcursorImageCreate(frame.picture.width, frame.picture.height);
    if (image == nullptr) {
      ok = false;
      break;
    }
    image->size = nominal;
    image->xhot = frame.hotspotX;
    image->yhot = frame.hotspotY;
    image->delay = jiffiesToWholeMs(step.jiffies);
    for (int32_t y = 0; y < frame.picture.height; y++) {
      for (int32_t x = 0; x < frame.picture.width; x++) {
        image->pixels[static_cast<size_t>(y) * frame.picture.width + x] = argb(frame.picture.pixel(x, y));
      }
    }
    images->images[images->nimage++] = image;
  }
  if (!ok) {
    *detail = "out of memory";
  } else if (!XcursorFilenameSaveImages(out.c_str(), images)) {
    *detail = "cannot write the file";
    ok = false;
  }
  XcursorImagesDestroy(images);
  return ok;
}

}  // namespace anitool
