// The resampler: exact sizes both ways, alpha-weighted filtering that keeps
// a one-colour cursor one colour at its edges, and the size and hotspot
// arithmetic stated in Resample.h.
#include <gtest/gtest.h>

#include <cstdlib>

#include "pictures/Resample.h"

using namespace anitool;

namespace {

// One opaque colour in a disc on transparent black: the black that a
// resampler blind to alpha mixes into the edge as a dark fringe.
Picture disc(int32_t side, uint8_t r, uint8_t g, uint8_t b) {
  Picture p = makePicture(side, side);
  // The centre lies between pixels for an even side, so the disc is symmetric. For side 32 it is
  // 15.5 with radius 12.8, which leaves columns 0 to 2 and 29 to 31 clear.
  double c = (side - 1) / 2.0;
  double radius = side * 0.4;
  for (int32_t y = 0; y < side; y++) {
    for (int32_t x = 0; x < side; x++) {
      if ((x - c) * (x - c) + (y - c) * (y - c) > radius * radius) continue;
      uint8_t* px = p.pixel(x, y);
      px[0] = r;
      px[1] = g;
      px[2] = b;
      px[3] = 255;
    }
  }
  return p;
}

// The cases include single-pixel sides, the 256 limit, and 255x3 to 17x256, which shrinks one side
// while it enlarges the other. The buffer must hold exactly four bytes per pixel, without row
// padding.
TEST(Resample, SizesComeOutExactUpAndDown) {
  struct Case {
    int32_t fromW, fromH, toW, toH;
  } cases[] = {{32, 32, 48, 48}, {32, 32, 64, 64}, {64, 64, 24, 24}, {32, 32, 1, 1},
               {1, 1, 256, 256}, {20, 10, 40, 20}, {255, 3, 17, 256}};
  for (const Case& c : cases) {
    Picture out;
    ASSERT_TRUE(resamplePicture(makePicture(c.fromW, c.fromH), c.toW, c.toH, &out))
        << c.fromW << "x" << c.fromH << " to " << c.toW << "x" << c.toH;
    EXPECT_EQ(out.width, c.toW);
    EXPECT_EQ(out.height, c.toH);
    EXPECT_EQ(out.rgba.size(), static_cast<size_t>(c.toW) * static_cast<size_t>(c.toH) * 4);
  }
}

TEST(Resample, HardAlphaEdgeKeepsItsColour) {
  const uint8_t colour[3] = {200, 40, 90};
  const int32_t sides[][2] = {{32, 24}, {32, 48}, {32, 64}, {64, 17}, {48, 256}};
  for (const auto& s : sides) {
    Picture out;
    ASSERT_TRUE(resamplePicture(disc(s[0], colour[0], colour[1], colour[2]), s[1], s[1], &out));
    int partial = 0;
    for (int32_t y = 0; y < out.height; y++) {
      for (int32_t x = 0; x < out.width; x++) {
        const uint8_t* px = out.pixel(x, y);
        // A fully transparent pixel shows no colour, so its colour bytes are not checked.
        if (px[3] == 0) continue;
        if (px[3] < 255) partial++;
        for (int k = 0; k < 3; k++) {
          // Two levels of slack allow for rounding. Mixing in the black unweighted would show
          // clearly: red 200 at half coverage would drop to about 100.
          ASSERT_LE(std::abs(px[k] - colour[k]), 2)
              << s[0] << " to " << s[1] << ": pixel " << x << "," << y << " channel " << k << " alpha "
              << int{px[3]};
        }
      }
    }
    // The edge was filtered, not copied: there is an edge to fringe.
    EXPECT_GT(partial, 0) << s[0] << " to " << s[1];
  }
}

TEST(Resample, RefusesSizesOutsideOneTo256) {
  Picture from = disc(32, 1, 2, 3);
  // Starts at 2x2, a size no case asks for, so that a refused call which resized it would show.
  Picture out = makePicture(2, 2);
  const int32_t sizes[][2] = {{0, 32}, {32, 0}, {257, 32}, {32, 257}, {-1, -1}};
  for (const auto& s : sizes) {
    EXPECT_FALSE(resamplePicture(from, s[0], s[1], &out)) << s[0] << "x" << s[1];
    EXPECT_EQ(out.width, 2);  // untouched
  }
  EXPECT_FALSE(resamplePicture(Picture{}, 32, 32, &out));
}

// The larger side becomes nominal and the other is rounded to nearest, but never to 0: 20x30 at 64
// gives 20 * 64 / 30 = 42.67, so 43, while 1x200 at 10 gives 0.05, raised to 1.
TEST(Resample, ExtentKeepsAspectByTheLargerSide) {
  struct Case {
    int32_t w, h, nominal, expectW, expectH;
  } cases[] = {{32, 32, 48, 48, 48}, {32, 16, 48, 48, 24}, {20, 30, 64, 43, 64},
               {1, 200, 10, 1, 10},  {3, 2, 5, 5, 3},      {64, 48, 24, 24, 18}};
  for (const Case& c : cases) {
    int32_t w = 0;
    int32_t h = 0;
    scaledExtent(c.w, c.h, c.nominal, &w, &h);
    EXPECT_EQ(w, c.expectW) << c.w << "x" << c.h << " at " << c.nominal;
    EXPECT_EQ(h, c.expectH) << c.w << "x" << c.h << " at " << c.nominal;
  }
}

// Flooring: 17 * 24 / 32 = 12.75 gives 12. A hotspot outside the old side is clamped before
// scaling: 40 of 32 becomes 31, then 31 * 64 / 32 = 62, where clamping only the scaled value would
// give 63.
TEST(Resample, HotspotIsFlooredAndClampedInside) {
  struct Case {
    uint16_t h;
    int32_t oldSide, newSide;
    uint16_t expect;
  } cases[] = {{0, 32, 64, 0},   {5, 32, 64, 10},  {31, 32, 64, 62}, {31, 32, 48, 46},
               {17, 32, 24, 12}, {40, 32, 64, 62}, {255, 256, 1, 0}, {3, 4, 256, 192}};
  for (const Case& c : cases) {
    EXPECT_EQ(scaleHotspot(c.h, c.oldSide, c.newSide), c.expect) << c.h << " of " << c.oldSide << " to " << c.newSide;
  }
}

}  // namespace
