/*
 * Builds PNG files from RGBA pixels, along with the data a reader's result can be compared with.
 * encodePng turns the pixels into a PngPlan and writePlan has libpng write it through
 * appendToBytes, while rawPng and pngChunk put a file together by hand with zlib. patternRgba
 * makes repeatable source pictures. decodedRgba, bgraRowsBottomUp and maskWhereAlphaIsZero work
 * from the same top-first RGBA layout that encodePng takes.
 */
#include "PngBytes.h"

#include <png.h>
#include <zlib.h>

#include <map>

namespace {

void appendToBytes(png_structp png, png_bytep data, png_size_t length) {
  // The io pointer is the Bytes that writePlan gave to png_set_write_fn.
  Bytes* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Needed although it does nothing: given a null flush function, libpng falls back to its stdio
// one, which takes the io pointer for a FILE.
void noFlush(png_structp png) { (void)png; }

// Packs all four bytes, alpha included, so one colour with two alphas gets two palette entries.
// The bytes 1, 2, 3, 4 give 0x04030201.
uint32_t key(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

namespace {

// What libpng is to write, worked out before it runs: a libpng error jumps
// back past every object made after the jump point.
struct PngPlan {
  int32_t width;
  int32_t height;
  int type;
  // Bits per sample, not per pixel: 8 or 16.
  int depth;
  bool interlaced;
  // Filled for the palette form only; alphas holds the alpha of the colour at the same index.
  std::vector<png_color> colours;
  std::vector<png_byte> alphas;
  // Rows in source order without padding or filter bytes, so the stride is the size divided by the
  // height.
  Bytes samples;
};

bool writePlan(const PngPlan& plan, Bytes* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows;
  size_t stride = plan.samples.size() / static_cast<size_t>(plan.height > 0 ? plan.height : 1);
  for (int32_t y = 0; y < plan.height; y++) {
    rows.push_back(const_cast<png_bytep>(&plan.samples[static_cast<size_t>(y) * stride]));
  }
  // libpng reports an error by jumping back here, where setjmp then returns nonzero. The row
  // pointers are complete by now, so no vector grows between the jump point and a jump. Bytes
  // already written stay in out; encodePng drops them.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, appendToBytes, noFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(plan.width),
               static_cast<png_uint_32>(plan.height), plan.depth, plan.type,
               plan.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // The palette and its alphas must be set before png_write_info, which writes the chunks that
  // precede the image data.
  if (!plan.colours.empty()) {
    png_set_PLTE(png, info, plan.colours.data(), static_cast<int>(plan.colours.size()));
    png_set_tRNS(png, info, plan.alphas.data(), static_cast<int>(plan.alphas.size()), nullptr);
  }
  png_write_info(png, info);
  // Takes the whole picture at once and makes the Adam7 passes itself, so interlaced plans need no
  // other path.
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

// The grey forms take the red byte as the grey value and ignore green and blue. The palette form
// expects at most 256 different RGBA values, because an index is one byte. A libpng error gives
// empty Bytes.
Bytes encodePng(int32_t width, int32_t height, const Bytes& rgba, PngForm form) {
  PngPlan plan;
  plan.width = width;
  plan.height = height;
  plan.type = PNG_COLOR_TYPE_RGBA;
  plan.depth = 8;
  plan.interlaced = form == PngForm::kInterlaced;
  int channels = 4;
  switch (form) {
    case PngForm::kRgb8: plan.type = PNG_COLOR_TYPE_RGB; channels = 3; break;
    case PngForm::kGrey8: plan.type = PNG_COLOR_TYPE_GRAY; channels = 1; break;
    case PngForm::kGreyAlpha8: plan.type = PNG_COLOR_TYPE_GRAY_ALPHA; channels = 2; break;
    case PngForm::kPalette8: plan.type = PNG_COLOR_TYPE_PALETTE; channels = 1; break;
    case PngForm::kRgba16: plan.depth = 16; break;
    default: break;
  }
  size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::map<uint32_t, uint8_t> index;
  for (size_t i = 0; i < pixels; i++) {
    const uint8_t* p = &rgba[4 * i];
    if (form == PngForm::kPalette8) {
      auto found = index.find(key(p));
      // A value seen for the first time gets the next free index, so the palette is in order of
      // first appearance.
      if (found == index.end()) {
        found = index.emplace(key(p), static_cast<uint8_t>(plan.colours.size())).first;
        plan.colours.push_back(png_color{p[0], p[1], p[2]});
        plan.alphas.push_back(p[3]);
      }
      plan.samples.push_back(found->second);
      continue;
    }
    uint8_t values[4] = {p[0], p[1], p[2], p[3]};
    // Grey with alpha writes two samples, red and alpha, so alpha moves up into the place of
    // green.
    if (channels == 2) values[1] = p[3];
    for (int c = 0; c < channels; c++) {
      plan.samples.push_back(values[c]);
      if (plan.depth == 16) plan.samples.push_back(values[c]);  // v * 257, big-endian
    }
  }
  Bytes out;
  return writePlan(plan, &out) ? out : Bytes();
}

// Gives the pixels encodePng's file should decode to: forms without alpha become opaque, grey
// forms repeat red in green and blue, and the others come back unchanged.
Bytes decodedRgba(const Bytes& rgba, PngForm form) {
  Bytes out = rgba;
  for (size_t i = 0; i + 3 < out.size(); i += 4) {
    switch (form) {
      case PngForm::kRgb8: out[i + 3] = 255; break;
      case PngForm::kGrey8: out[i + 1] = out[i + 2] = out[i]; out[i + 3] = 255; break;
      case PngForm::kGreyAlpha8: out[i + 1] = out[i + 2] = out[i]; break;
      default: break;
    }
  }
  return out;
}

// The same arguments give the same picture. With fewColours there are at most 97 different pixels,
// which fits a palette, and 97 pixels in a row use them all because 7 and 97 share no factor.
// Otherwise alpha steps by 13, an odd number, so 256 pixels in a row take every alpha value.
Bytes patternRgba(int32_t width, int32_t height, uint32_t seed, bool fewColours) {
  Bytes out;
  uint32_t n = 0;
  for (int32_t y = 0; y < height; y++) {
    for (int32_t x = 0; x < width; x++, n++) {
      if (fewColours) {
        // With seed 0 the second pixel has v = 7 and becomes 21, 35, 77 and 259, which the cast
        // cuts to 3.
        uint32_t v = (n * 7 + seed) % 97;
        out.insert(out.end(), {static_cast<uint8_t>(v * 3), static_cast<uint8_t>(v * 5 + seed),
                               static_cast<uint8_t>(v * 11), static_cast<uint8_t>(v * 37)});
        continue;
      }
      uint32_t v = n * 2654435761u + seed * 40503u;
      out.push_back(static_cast<uint8_t>(v * 3 + seed));
      out.push_back(static_cast<uint8_t>(v >> 8 ^ static_cast<uint32_t>(y) * 11));
      out.push_back(static_cast<uint8_t>(v >> 16 ^ static_cast<uint32_t>(x) * 5));
      // Every alpha value, 0 and 255 among them, however small the picture.
      out.push_back(static_cast<uint8_t>(fewColours ? v * 37 : n * 13 + seed));
    }
  }
  return out;
}

// Four-byte pixels fill each row exactly, so no padding is needed.
Bytes bgraRowsBottomUp(const Bytes& rgba, int32_t width, int32_t height) {
  Bytes out;
  for (int32_t y = height - 1; y >= 0; y--) {
    for (int32_t x = 0; x < width; x++) {
      const uint8_t* p = &rgba[4 * (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x))];
      out.insert(out.end(), {p[2], p[1], p[0], p[3]});
    }
  }
  return out;
}

Bytes maskWhereAlphaIsZero(const Bytes& rgba, int32_t width, int32_t height) {
  uint32_t stride = maskStride(width);
  Bytes out;
  for (int32_t y = height - 1; y >= 0; y--) {
    Bytes row(stride, 0);
    for (int32_t x = 0; x < width; x++) {
      size_t at = 4 * (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x));
      // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1. Only alpha 0 sets a
      // bit; alpha 1 already leaves it clear.
      if (rgba[at + 3] == 0) row[static_cast<size_t>(x) / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
    }
    append(out, row);
  }
  return out;
}

Bytes pngChunk(const char* type, const Bytes& data) {
  Bytes out;
  // The length is big-endian and counts the data alone, so 13 bytes give 00 00 00 0D.
  for (int i = 3; i >= 0; i--) out.push_back(static_cast<uint8_t>(data.size() >> (8 * i)));
  Bytes body;
  putTag(body, type);
  append(body, data);
  // The checksum covers the type and the data but not the length, hence the separate body.
  uLong crc = crc32(0, body.data(), static_cast<uInt>(body.size()));
  append(out, body);
  for (int i = 3; i >= 0; i--) out.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  return out;
}

// Compresses raw as it is: the caller supplies the filter byte of each row, and nothing compares
// the length with width and height.
Bytes rawPng(uint32_t width, uint32_t height, uint8_t colourType, const Bytes& raw) {
  Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  for (uint32_t v : {width, height}) {
    for (int i = 3; i >= 0; i--) ihdr.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  // Bit depth 8, then the colour type, then zeros for compression, filter and no interlacing,
  // which makes 13 bytes with the two sizes.
  append(ihdr, {8, colourType, 0, 0, 0});
  append(out, pngChunk("IHDR", ihdr));
  // compressBound gives the worst case for the buffer; compress2 then puts the real length into
  // packed, and the resize cuts off the rest.
  uLongf packed = compressBound(static_cast<uLong>(raw.size()));
  Bytes idat(packed);
  compress2(idat.data(), &packed, raw.data(), static_cast<uLong>(raw.size()), 9);
  idat.resize(packed);
  append(out, pngChunk("IDAT", idat));
  append(out, pngChunk("IEND", {}));
  return out;
}
