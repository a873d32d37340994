// A cursor file made elsewhere (by anitool on Linux), read by the system's
// cursor loader: every step's rate and every frame's hotspot as the platform
// reports them.
#ifndef QVF_WINTEST_MADECURSOR_H
#define QVF_WINTEST_MADECURSOR_H

#include <windows.h>

#include <string>

// user32 exports it without a declaration in the SDK headers: the frame
// shown at a step, its rate in jiffies and the number of steps.
typedef HCURSOR(WINAPI* CursorFrameInfo)(HCURSOR cursor, DWORD reserved, DWORD step, DWORD* jiffies,
                                         DWORD* steps);
// The system's own, or null where it has none.
CursorFrameInfo frameInfoEntry();

// steps: the number of steps expected, each of jiffies, each frame's
// hotspot (x, y).
void checkMadeCursor(const std::wstring& path, int steps, unsigned jiffies, unsigned x, unsigned y);
// A file of another tool, edited: when the platform reads the original, it
// reads the edited file and draws every step of it.
void checkEditedCursor(const std::wstring& original, const std::wstring& edited);

#endif
