// The platform's own reader: the system cursor loader reads a file, each
// step is drawn into a 32-bit DIB over black and over white, and every pixel
// is checked against the AND/XOR rule for what the host saved.
#ifndef QVF_WINTEST_CURSORCHECK_H
#define QVF_WINTEST_CURSORCHECK_H

#include <string>
#include <vector>

#include "HostImages.h"

enum CursorLoader { kLoadImage, kLoadCursorFromFile };

// frames: the file's frames in order; step i must draw frames[i].
void checkWithPlatform(const std::string& label, const std::wstring& path,
                       const std::vector<Frame>& frames, CursorLoader loader = kLoadImage);

#endif
