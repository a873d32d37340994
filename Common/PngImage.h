// PNG-compressed frame images: the test of a PNG's header, its decode into
// 32-bit rows and the encode of a saved image, through blocks of the kernel
// layer.
#ifndef QVF_PNGIMAGE_H
#define QVF_PNGIMAGE_H

#include <cstdint>

#include "AniFormat.h"
#include "FltHost.h"

// The largest side a cursor directory entry describes (its byte 0 means 256).
constexpr int32_t kMaxPngSide = 256;
// Signature and the IHDR's length, type, width and height.
constexpr int32_t kPngHeadSize = 24;
// Whether the 8 bytes at head are the PNG signature. Inline, so the field
// editor tests an image's header without the decoder.
inline bool pngSignature(const uint8_t* head) {
  const uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  for (int i = 0; i < 8; i++) {
    if (head[i] != signature[i]) return false;
  }
  return true;
}
// The size the IHDR of kPngHeadSize bytes at head gives; kErrBadFormat for
// a header that is not one, or a side of 0 or above kMaxPngSide. Inline for
// the field editor too, which takes an image as the loader's choice does.
inline int32_t pngHeaderSize(const uint8_t* head, int32_t* width, int32_t* height) {
  constexpr uint32_t kIhdrLength = 13;
  constexpr uint32_t kTagIhdrBigEndian = 0x49484452;  // "IHDR"
  if (!pngSignature(head) || loadBE32(head + 8) != kIhdrLength || loadBE32(head + 12) != kTagIhdrBigEndian) {
    return kErrBadFormat;
  }
  uint32_t w = loadBE32(head + 16);
  uint32_t h = loadBE32(head + 20);
  if (w < 1 || w > kMaxPngSide || h < 1 || h > kMaxPngSide) return kErrBadFormat;
  *width = static_cast<int32_t>(w);
  *height = static_cast<int32_t>(h);
  return kResultOk;
}
// Decodes size bytes of a PNG whose IHDR gave width x height into *pixels:
// 4 bytes a pixel (blue, green, red, alpha, straight), the top row first.
// kErrBadFormat for a damaged image, with nothing left allocated.
int32_t decodePng(const uint8_t* data, uint32_t size, int32_t width, int32_t height,
                  uint8_t** pixels);
void freePngPixels(uint8_t* pixels);
// Encodes width x height pixels (red, green, blue, alpha, straight; the top
// row first) as an 8-bit RGBA PNG into *png, *bytes long. kErrNoMemory when
// a block is refused, with nothing left allocated.
int32_t encodePng(const uint8_t* rgba, int32_t width, int32_t height, uint8_t** png,
                  uint32_t* bytes);
void freePngBytes(uint8_t* png);

#endif
