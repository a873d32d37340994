// 32-bit frames with their alpha, saved through the filter with kPageArgb:
// what an X11 cursor's images become in a Windows pack, where every reader
// of today blends them by alpha.
#ifndef ANITOOL_ARGBSAVE_H
#define ANITOOL_ARGBSAVE_H

#include <cstdint>
#include <string>

#include "Picture.h"

namespace anitool {

// fltSave of the picture (straight alpha, every level kept) at 32 bits per
// pixel: creates the file, or appends a frame to it. The AND mask is left
// to the filter, which makes a pixel transparent there exactly where its
// alpha is 0.
int32_t saveArgbFrame(const std::string& path, const Picture& picture, bool append);

}  // namespace anitool

#endif
