/*
 * Draws repeatable RGBA test images and judges what comes back once they have been saved or
 * scaled. The generators start from makePicture and set pixels from position, size and arguments
 * alone, with no random source, so equal arguments give equal pictures. asSaved turns such a
 * source into the expected side of a comparison, and samePixels and sameDrawn run the same
 * comparison, differing only in how strictly they treat transparent pixels.
 */
#include "Pictures.h"

#include <algorithm>
#include <cmath>

using namespace anitool;

// Colour on transparency with a soft edge, where a scaled image shows any
// bleeding of colour and any alpha lost.
Picture softPicture(int32_t width, int32_t height, uint8_t shade) {
  Picture p = makePicture(width, height);
  for (int32_t y = 0; y < height; y++) {
    for (int32_t x = 0; x < width; x++) {
      double dx = (x - width / 2.0) / (width / 2.0);
      double dy = (y - height / 2.0) / (height / 2.0);
      double d = std::sqrt(dx * dx + dy * dy);
      if (d > 0.95) continue;
      uint8_t* px = p.pixel(x, y);
      px[0] = shade;
      px[1] = static_cast<uint8_t>(x * 255 / width);
      px[2] = static_cast<uint8_t>(y * 255 / height);
      // Alpha falls from full to nothing between d = 0.78 and 0.95: at d = 0.9 it is 255 * 6 *
      // 0.05 = 76. Further in the product passes 255, and std::min keeps it in range for the cast.
      px[3] = static_cast<uint8_t>(std::min(255.0, 255 * 6 * (0.95 - d)));
    }
  }
  return p;
}

std::string writePicture(const std::string& folder, const std::string& name, const Picture& picture) {
  std::string path = folder + "/" + name;
  std::string detail;
  // EXPECT, since gtest's ASSERT macros need a function returning void; after a failed write the
  // path is still returned.
  EXPECT_EQ(writePng(path, picture, &detail), PngStatus::kOk) << detail;
  return path;
}

Picture patternPicture(int32_t width, int32_t height, int32_t colours, bool holes, uint32_t seed) {
  Picture picture = makePicture(width, height);
  int32_t next = 0;
  for (int32_t y = 0; y < height; y++) {
    for (int32_t x = 0; x < width; x++) {
      uint8_t* p = picture.pixel(x, y);
      // Skipped before next advances, so a hole uses up no colour. The seed shifts which diagonals
      // are left out.
      if (holes && (x + y + static_cast<int32_t>(seed)) % 5 == 0) continue;
      // Round-robin, so that every colour appears in any picture with room.
      int32_t i = next++ % colours;
      p[3] = 255;
      if (colours <= 2) {
        p[0] = p[1] = p[2] = i == 0 ? 255 : 0;  // what 1 bit holds: white, and black
        continue;
      }
      // Red alone keeps the colours distinct and off black, running from 1 to 255 for i from 0 to
      // 254; the seed alters only green.
      p[0] = static_cast<uint8_t>(1 + i);
      p[1] = static_cast<uint8_t>(i * 7 + seed * 31);
      p[2] = static_cast<uint8_t>(255 - i);
    }
  }
  return picture;
}

Picture gradientPicture(int32_t width, int32_t height, uint32_t seed) {
  Picture picture = makePicture(width, height);
  for (int32_t y = 0; y < height; y++) {
    for (int32_t x = 0; x < width; x++) {
      uint8_t* p = picture.pixel(x, y);
      // Dividing by width - 1 brings the last column to exactly 255; a picture one pixel wide
      // divides by 1 instead of 0.
      p[0] = static_cast<uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
      p[1] = static_cast<uint8_t>(y * 255 / (height > 1 ? height - 1 : 1));
      p[2] = static_cast<uint8_t>((x * y + seed * 17) & 0xFF);
      // Partial alpha on both sides of half, to check the threshold.
      p[3] = (x + y) % 7 == 0 ? 127 : (x + y) % 7 == 1 ? 128 : 255;
    }
  }
  return picture;
}

Picture asSaved(const Picture& picture) {
  Picture out = picture;
  for (size_t i = 0; i < out.rgba.size(); i += 4) {
    // Alpha 127 is cleared and 128 becomes opaque. The colour goes too, so that a byte-for-byte
    // comparison holds.
    if (out.rgba[i + 3] < 128) {
      out.rgba[i] = out.rgba[i + 1] = out.rgba[i + 2] = out.rgba[i + 3] = 0;
    } else {
      out.rgba[i + 3] = 255;
    }
  }
  return out;
}

namespace {

::testing::AssertionResult compare(const Picture& expected, const Picture& actual, bool drawnOnly) {
  // Must come first: the loops below index actual with expected's sizes.
  if (expected.width != actual.width || expected.height != actual.height) {
    return ::testing::AssertionFailure() << "size " << actual.width << "x" << actual.height
                                         << ", expected " << expected.width << "x" << expected.height;
  }
  int32_t wrong = 0;
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  for (int32_t y = 0; y < expected.height; y++) {
    for (int32_t x = 0; x < expected.width; x++) {
      const uint8_t* e = expected.pixel(x, y);
      const uint8_t* a = actual.pixel(x, y);
      // With drawnOnly, an expected alpha of 127 accepts any colour at alpha 0, but not alpha 1.
      // From 128 up all four bytes must match.
      bool same = drawnOnly && e[3] < 128 ? a[3] == 0
                                          : std::equal(e, e + 4, a, a + 4);
      if (same) continue;
      // Only the first three differences are spelled out; wrong goes on counting for the total.
      if (wrong++ < 3) {
        failure << "pixel (" << x << ", " << y << ") is " << int(a[0]) << "," << int(a[1]) << ","
                << int(a[2]) << "," << int(a[3]) << ", expected " << int(e[0]) << "," << int(e[1])
                << "," << int(e[2]) << "," << int(e[3]) << "; ";
      }
    }
  }
  if (wrong == 0) return ::testing::AssertionSuccess();
  return failure << wrong << " pixel(s) differ";
}

}  // namespace

::testing::AssertionResult samePixels(const Picture& expected, const Picture& actual) {
  return compare(expected, actual, false);
}

::testing::AssertionResult sameDrawn(const Picture& expected, const Picture& actual) {
  return compare(expected, actual, true);
}
