/*
 * Draws two 32 x 32 pictures pixel by pixel, with no image file behind them. Both start from
 * makePicture's transparent black and set pixels through one helper that writes them opaque, so
 * what stays transparent is what no step touched. The spinner's dots keep their places from frame
 * to frame; the frame number changes only the shade each one takes.
 */
#include "pictures/Demo.h"

#include <cmath>

namespace anitool {

namespace {

const int32_t kSide = 32;
// 11 + 3.3 and 1 of outline make 15.3, under the 15.5 from the centre to the edge, so no dot is
// cut off.
const double kRingRadius = 11.0;
const double kDotRadius = 3.3;

void put(Picture* picture, int32_t x, int32_t y, uint8_t r, uint8_t g, uint8_t b) {
  uint8_t* p = picture->pixel(x, y);
  p[0] = r;
  p[1] = g;
  p[2] = b;
  p[3] = 255;
}

}  // namespace

Picture drawSpinnerFrame(int32_t frame) {
  // Head first, then the fading tail; the other dots are grey.
  const uint8_t shades[4][3] = {{255, 140, 0}, {230, 170, 60}, {200, 180, 120}, {150, 150, 150}};
  Picture picture = makePicture(kSide, kSide);
  const double centre = (kSide - 1) / 2.0;
  for (int32_t dot = 0; dot < kSpinnerFrames; dot++) {
    double angle = 2 * M_PI * dot / kSpinnerFrames - M_PI / 2;
    double cx = centre + kRingRadius * std::cos(angle);
    double cy = centre + kRingRadius * std::sin(angle);
    // Steps since the head was on this dot; adding kSpinnerFrames keeps the sum from going
    // negative. At frame 1, dot 7 gives (1 - 7 + 8) % 8 = 2, the last shade before grey.
    int32_t behind = (frame - dot + kSpinnerFrames) % kSpinnerFrames;
    const uint8_t* shade = shades[behind < 3 ? behind : 3];
    for (int32_t y = 0; y < kSide; y++) {
      for (int32_t x = 0; x < kSide; x++) {
        double d = std::hypot(x - cx, y - cy);
        if (d <= kDotRadius) {
          put(&picture, x, y, shade[0], shade[1], shade[2]);
        } else if (d <= kDotRadius + 1.0) {
          put(&picture, x, y, 0, 0, 0);  // outline, so the dots show on any background
        }
      }
    }
  }
  return picture;
}

Picture drawStrayFrame() {
  Picture picture = makePicture(kSide, kSide);
  for (int32_t y = 0; y < kSide; y++) {
    for (int32_t x = 0; x < kSide; x++) {
      bool cross = std::abs(x - y) <= 2 || std::abs(x + y - (kSide - 1)) <= 2;
      bool border = x == 0 || y == 0 || x == kSide - 1 || y == kSide - 1;
      // Tested before the cross, so the border stays whole where the diagonals reach the corners.
      if (border) {
        put(&picture, x, y, 0, 0, 0);
      } else if (cross) {
        put(&picture, x, y, 220, 0, 0);
      } else {
        put(&picture, x, y, 255, 255, 255);
      }
    }
  }
  return picture;
}

}  // namespace anitool
