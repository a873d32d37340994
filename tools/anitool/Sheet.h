// All frames of an animation side by side on a checkerboard, so that a person
// sees at a glance what the frames hold and where they are transparent.
#ifndef ANITOOL_SHEET_H
#define ANITOOL_SHEET_H

#include <vector>

#include "Picture.h"

namespace anitool {

Picture renderSheet(const std::vector<Picture>& frames);

}  // namespace anitool

#endif
