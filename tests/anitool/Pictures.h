// Pictures for anitool's tests, and ways of comparing them.
#ifndef ANITOOL_TESTS_PICTURES_H
#define ANITOOL_TESTS_PICTURES_H

#include <gtest/gtest.h>

#include <string>

#include "pictures/Picture.h"

// A picture of exactly `colours` distinct opaque colours, none of them black
// (up to 2 colours: white, then black), with every fifth diagonal transparent
// when `holes` is set. Saved at a depth
// whose palette holds colours + 1 entries (black for the holes), it comes
// back unchanged.
anitool::Picture patternPicture(int32_t width, int32_t height, int32_t colours, bool holes,
                                uint32_t seed);
// Colour on transparency with a soft edge, where scaling shows any
// bleeding of colour and any alpha lost.
anitool::Picture softPicture(int32_t width, int32_t height, uint8_t shade);
// A smooth picture of many colours, for 24 bits.
anitool::Picture gradientPicture(int32_t width, int32_t height, uint32_t seed);

// What a reader gives back for a saved picture: alpha 255 where drawn, and
// (0, 0, 0, 0) where transparent.
anitool::Picture asSaved(const anitool::Picture& picture);

// Writes picture as folder/name with libpng; the path.
std::string writePicture(const std::string& folder, const std::string& name,
                         const anitool::Picture& picture);

// Every pixel equal.
::testing::AssertionResult samePixels(const anitool::Picture& expected,
                                      const anitool::Picture& actual);
// Equal colour where expected draws; transparent where it does not, whatever
// colour the reader left there.
::testing::AssertionResult sameDrawn(const anitool::Picture& expected,
                                     const anitool::Picture& actual);

#endif
