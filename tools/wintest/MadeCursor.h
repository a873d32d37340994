// A cursor file made elsewhere (by anitool on Linux), read by the system's
// cursor loader: every step's rate and every frame's hotspot as the platform
// reports them.
#ifndef QVF_WINTEST_MADECURSOR_H
#define QVF_WINTEST_MADECURSOR_H

#include <string>

// steps: the number of steps expected, each of jiffies, each frame's
// hotspot (x, y).
void checkMadeCursor(const std::wstring& path, int steps, unsigned jiffies, unsigned x, unsigned y);

#endif
