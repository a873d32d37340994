// 32-bit cursors through the Windows host (kPageArgb): saved by the filter,
// read back by it, loaded by the platform's cursor loader and blended by
// DrawIconEx with their alpha.
#ifndef QVF_WINTEST_ARGBCASES_H
#define QVF_WINTEST_ARGBCASES_H

#include <windows.h>

#include <string>

#include "HostImages.h"

// A 32-bit frame of patterned colour from seed whose alpha runs 0, 128, 255
// across it, saved without a mask provider.
Frame argbFrame(const std::string& label, int32_t width, int32_t height, uint32_t seed);
// Draws step of the cursor at the frame's size over background and returns
// the first pixel whose blend by the frame's alpha is off by more than 2 in
// a channel, or an empty string.
std::string blendFault(HCURSOR cursor, const Frame& frame, uint32_t background, UINT step = 0);

void runArgbCases(const Entries& entries, const std::wstring& folder);

#endif
