// The demo's pictures, drawn in code: a ring of dots whose bright head goes
// round once in eight frames, and a stray frame for the demo to remove.
#ifndef ANITOOL_DEMO_H
#define ANITOOL_DEMO_H

#include <vector>

#include "pictures/Picture.h"

namespace anitool {

const int32_t kSpinnerFrames = 8;

// Frame 0 to kSpinnerFrames - 1 of the spinner, 32 x 32, transparent around the dots.
Picture drawSpinnerFrame(int32_t frame);
// A red cross on white: clearly not part of the animation.
Picture drawStrayFrame();

}  // namespace anitool

#endif
