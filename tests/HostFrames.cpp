/*
 * Builds frames of repeatable pixel data from a seed, and works out the "icon" chunk bytes a test
 * expects for such a frame. expectedChunk writes the directory, the bitmap header and the palette,
 * then appends storedColour and storedMask. Both take their row order from fileOrder, which keeps
 * each mask row matched to its colour row.
 */
#include "HostFrames.h"

#include <algorithm>

namespace {

// Stored order of the rows asked for: bottom row of the picture first.
std::vector<int32_t> fileOrder(const TestFrame& frame) {
  std::vector<int32_t> order;
  for (int32_t i = 0; i < frame.height; i++) {
    // With kViewBottomLeft row 0 is already the bottom one; otherwise a height of 3 gives the
    // order 2, 1, 0.
    order.push_back(frame.viewPerspective == kViewBottomLeft ? i : frame.height - 1 - i);
  }
  return order;
}

}  // namespace

TestFrame makeFrame(int32_t width, int32_t height, uint32_t bits, uint32_t seed, bool withMask) {
  TestFrame frame;
  frame.width = width;
  frame.height = height;
  frame.bits = bits;
  if (bits <= 8) {
    frame.palette =
        patternPalette(1u << bits, {seed, seed * 7, seed * 3}, {5, 11, 23}, static_cast<uint8_t>(seed));
  }
  frame.provideMask = withMask && height > 0;
  for (int32_t y = 0; y < height; y++) {
    uint32_t row = static_cast<uint32_t>(y);
    // frameBytesPerLine works from the frame's own width and bits, so both must be set before this
    // loop.
    frame.rows.push_back(patternBytes(frameBytesPerLine(frame), seed * 41 + row * 19 + 1, 7));
    if (withMask) frame.mask.push_back(patternBytes(maskStride(width), seed * 13 + row * 29 + 3, 53));
  }
  return frame;
}

TestFrame randomFrame(int32_t width, int32_t height, uint32_t bits, uint32_t seed,
                      bool provideMask, uint32_t viewPerspective) {
  TestFrame frame;
  frame.width = width;
  frame.height = height;
  frame.bits = bits;
  frame.bytesPerLine = colourStride(width, static_cast<int>(bits));
  frame.viewPerspective = viewPerspective;
  uint32_t x = seed * 2654435761u + 1;
  // All fills share and advance x, so the order of rows, mask and palette decides the bytes a seed
  // gives. The top byte is taken because the low bits of such a generator repeat quickly.
  auto fill = [&x](Bytes* bytes, size_t count) {
    bytes->resize(count);
    for (uint8_t& b : *bytes) {
      x = x * 1664525u + 1013904223u;
      b = static_cast<uint8_t>(x >> 24);
    }
  };
  frame.rows.resize(static_cast<size_t>(height < 0 ? 0 : height));
  for (Bytes& row : frame.rows) fill(&row, frame.bytesPerLine);
  frame.provideMask = provideMask;
  if (provideMask) {
    frame.mask.resize(frame.rows.size());
    for (Bytes& row : frame.mask) fill(&row, maskStride(width));
  }
  // The palette gets 256 entries at every depth; expectedChunk copies just those its depth needs.
  fill(&frame.palette, 256 * 4);
  return frame;
}

uint32_t frameBytesPerLine(const TestFrame& frame) {
  return frame.bytesPerLine != 0 ? frame.bytesPerLine
                                 : colourStride(frame.width, static_cast<int>(frame.bits));
}

Bytes storedColour(const TestFrame& frame) {
  Bytes out;
  for (int32_t row : fileOrder(frame)) append(out, frame.rows[static_cast<size_t>(row)]);
  return out;
}

Bytes storedMask(const TestFrame& frame, bool withProvider) {
  Bytes out;
  uint32_t stride = maskStride(frame.width);
  for (int32_t row : fileOrder(frame)) {
    // A 32-bit frame with no mask from the host gets one derived from its alpha bytes.
    if (frame.bits == 32 && (!withProvider || !frame.provideMask)) {
      // Transparent exactly where the row's alpha is 0.
      Bytes bits(stride, 0);
      const Bytes& colour = frame.rows[static_cast<size_t>(row)];
      for (int32_t x = 0; x < frame.width; x++) {
        // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1.
        if (colour[4 * static_cast<size_t>(x) + 3] == 0) bits[static_cast<size_t>(x) / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
      }
      append(out, bits);
      continue;
    }
    if (!withProvider || frame.mask.empty()) {
      out.insert(out.end(), stride, 0);
      continue;
    }
    for (uint8_t byte : frame.mask[static_cast<size_t>(row)]) {
      // The host's mask has the opposite sense to the stored one, so 0xF0 is stored as 0x0F.
      out.push_back(static_cast<uint8_t>(~byte));
    }
  }
  return out;
}

Bytes expectedChunk(const TestFrame& frame, int32_t depth, bool withProvider) {
  uint32_t b = frameBytesPerLine(frame);
  uint32_t h = static_cast<uint32_t>(frame.height);
  uint32_t paletteBytes = depth <= 8 ? 4u << depth : 0;
  // With depth 1, b and the mask stride both 4 and a height of 5, this is 40 + 8 + 8 * 5 = 88.
  uint32_t bytesInRes = 40 + paletteBytes + (b + maskStride(frame.width)) * h;
  Bytes res;
  putLE16(res, 0);
  putLE16(res, 2);
  putLE16(res, 1);
  // The directory holds sizes in one byte, so 256 becomes 0, which the icon format reads as 256.
  res.push_back(static_cast<uint8_t>(frame.width));
  res.push_back(static_cast<uint8_t>(frame.height));
  res.push_back(static_cast<uint8_t>(frame.bits < 8 ? 1u << frame.bits : 0));
  res.push_back(0);
  putLE16(res, 0);
  putLE16(res, 0);
  putLE32(res, bytesInRes);
  // The image starts behind the 6-byte directory header and its single 16-byte entry.
  putLE32(res, 22);
  putLE32(res, 40);
  putLE32(res, static_cast<uint32_t>(frame.width));
  // The header's height counts the colour rows and the mask rows together.
  putLE32(res, h * 2);
  putLE16(res, 1);
  putLE16(res, static_cast<uint16_t>(depth));
  putLE32(res, 0);
  putLE32(res, b * h);
  for (int i = 0; i < 4; i++) putLE32(res, 0);
  res.insert(res.end(), frame.palette.begin(),
             frame.palette.begin() + std::min<size_t>(paletteBytes, frame.palette.size()));
  append(res, storedColour(frame));
  append(res, storedMask(frame, withProvider));
  return chunk("icon", res);
}
