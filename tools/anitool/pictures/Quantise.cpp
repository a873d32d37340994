/*
 * Maps an RGBA picture to palette indices. One bit per pixel goes through a plain brightness
 * split; deeper palettes go through libimagequant, which sees a copy with its transparency painted
 * black. The library orders its palette as it likes, so the result is then renumbered to put black
 * at entry 0 whenever the picture has transparent pixels. Alpha is read from the original picture
 * throughout, as the copy has lost it.
 */
#include "pictures/Quantise.h"

#include <libimagequant.h>

#include <cstring>

namespace anitool {

namespace {

// The libimagequant objects of one run, released together.
struct LiqRun {
  liq_attr* attr = nullptr;
  liq_image* image = nullptr;
  liq_result* result = nullptr;
  // Runs on each early return too, so a member not yet created is null and skipped.
  ~LiqRun() {
    if (result != nullptr) liq_result_destroy(result);
    if (image != nullptr) liq_image_destroy(image);
    if (attr != nullptr) liq_attr_destroy(attr);
  }
};

bool hasTransparency(const Picture& picture) {
  for (size_t i = 3; i < picture.rgba.size(); i += 4) {
    if (picture.rgba[i] < 128) return true;
  }
  return false;
}

// Rec. 601 brightness, 0 to 255.
int32_t brightness(const uint8_t* rgba) { return (rgba[0] * 299 + rgba[1] * 587 + rgba[2] * 114) / 1000; }

void blackAndWhite(const Picture& picture, Indexed* out) {
  const uint8_t palette[8] = {0, 0, 0, 0, 255, 255, 255, 0};
  out->palette.assign(palette, palette + 8);
  for (size_t i = 0; i < out->index.size(); i++) {
    const uint8_t* p = &picture.rgba[i * 4];
    // Transparent pixels share index 0 with black. Opaque orange (255, 140, 0) has brightness 158
    // and becomes white; red (220, 0, 0) has 65 and becomes black.
    out->index[i] = opaque(p) && brightness(p) >= 128 ? 1 : 0;
  }
}

}  // namespace

bool quantise(const Picture& picture, int32_t bitsPerPixel, Indexed* out, std::string* detail) {
  const int32_t maxColours = 1 << bitsPerPixel;
  size_t pixels = static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height);
  out->bitsPerPixel = bitsPerPixel;
  // Zeroed to full length, so entries libimagequant does not use stay black and the fourth byte of
  // each stays 0.
  out->palette.assign(static_cast<size_t>(maxColours) * 4, 0);
  out->index.assign(pixels, 0);
  if (pixels == 0) return true;
  if (bitsPerPixel == 1) {
    blackAndWhite(picture, out);
    return true;
  }

  // The quantiser sees every pixel opaque: transparent ones as black, which
  // the fixed colour below keeps in the palette for them.
  Picture solid = picture;
  for (size_t i = 0; i < pixels; i++) {
    uint8_t* p = &solid.rgba[i * 4];
    if (p[3] < 128) p[0] = p[1] = p[2] = 0;
    p[3] = 255;
  }
  bool transparent = hasTransparency(picture);

  LiqRun run;
  run.attr = liq_attr_create();
  if (run.attr == nullptr || liq_set_max_colors(run.attr, maxColours) != LIQ_OK) {
    *detail = "libimagequant refused its settings";
    return false;
  }
  // The library reads these pixels in place for as long as the image lives. solid is declared
  // before run and so is destroyed after it; keep that order. Gamma 0 selects the library's
  // default.
  run.image = liq_image_create_rgba(run.attr, solid.rgba.data(), picture.width, picture.height, 0);
  if (run.image == nullptr) {
    *detail = "libimagequant refused the picture";
    return false;
  }
  if (transparent) liq_image_add_fixed_color(run.image, liq_color{0, 0, 0, 255});
  if (liq_image_quantize(run.image, run.attr, &run.result) != LIQ_OK) {
    *detail = "libimagequant could not reduce the colours";
    return false;
  }
  liq_set_dithering_level(run.result, 1.0f);
  if (liq_write_remapped_image(run.result, run.image, out->index.data(), pixels) != LIQ_OK) {
    *detail = "libimagequant could not remap the picture";
    return false;
  }
  // Fetched after the remap, which may still adjust the palette. It belongs to run.result and must
  // not be freed here.
  const liq_palette* palette = liq_get_palette(run.result);

  // Move black to entry 0 so that transparent pixels can take index 0.
  uint8_t order[256];
  for (int i = 0; i < 256; i++) order[i] = static_cast<uint8_t>(i);
  if (transparent) {
    unsigned black = palette->count;
    for (unsigned i = 0; i < palette->count && black == palette->count; i++) {
      const liq_color& c = palette->entries[i];
      if (c.r == 0 && c.g == 0 && c.b == 0) black = i;
    }
    if (black == palette->count) {
      *detail = "libimagequant dropped the black entry for transparent pixels";
      return false;
    }
    // A swap of two entries: order gives the old entry for a new place, position below the new
    // place for an old entry. With black at 5, pixels of index 5 become 0 and those of index 0
    // become 5; the others keep theirs.
    order[0] = static_cast<uint8_t>(black);
    order[black] = 0;
  }
  uint8_t position[256];
  for (int i = 0; i < 256; i++) position[order[i]] = static_cast<uint8_t>(i);
  for (unsigned i = 0; i < palette->count && i < static_cast<unsigned>(maxColours); i++) {
    const liq_color& c = palette->entries[order[i]];
    out->palette[i * 4 + 0] = c.b;
    out->palette[i * 4 + 1] = c.g;
    out->palette[i * 4 + 2] = c.r;
  }
  for (size_t i = 0; i < pixels; i++) {
    // Transparent pixels take 0 whatever entry the remap or its dithering gave them.
    out->index[i] = picture.rgba[i * 4 + 3] < 128 ? 0 : position[out->index[i]];
  }
  return true;
}

}  // namespace anitool
