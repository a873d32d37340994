// The X11 cursor made of a cursor, as libXcursor reads it: every size of
// every step, its size known from the plan before a frame is loaded.
#ifndef ANITOOL_XCURSOR_H
#define ANITOOL_XCURSOR_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "cursor/Playback.h"

namespace anitool {

// libXcursor reads a file of at most this many table entries (one per image
// of a step) and returns nothing for a larger one.
const size_t kXcursorMaxImages = 0x10000;

// The images of the X11 cursor: those sizedImages gives (every size the
// frame holds, or the plan's sizes) of every step.
uint64_t xcursorImageCount(const PlaybackPlan& plan);

// What libXcursor's reader holds for the X11 cursor of the plan, and its
// writer writes: every image of every step whole, 4 bytes a pixel, with its
// headers, the scaled ones too. Known before anything is read or written.
uint64_t xcursorImageBytes(const PlaybackPlan& plan);

// An X11 cursor file written by libXcursor from the cursor at path: for
// every step, an image of each size of its frame (or of each of the plan's
// sizes, scaled where the frame holds none), with its own nominal size
// (its larger side), its hotspot and the step's delay, so that a desktop
// plays the size it wants. The frames are loaded one at a time, and each
// one a step shows is kept once, as libXcursor's pixels, however many
// steps show it: memory follows the output and the largest frame. Written
// whole or not at all; false with failure set when a frame did not load,
// else with detail.
bool writeXcursor(const std::string& out, const std::string& path, PlaybackPlan* plan, LoadFailure* failure,
                  std::string* detail);

}  // namespace anitool

#endif
