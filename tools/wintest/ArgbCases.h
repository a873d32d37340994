// 32-bit cursors through the Windows host (kPageArgb): saved by the filter,
// read back by it, loaded by the platform's cursor loader and blended by
// DrawIconEx with their alpha.
#ifndef QVF_WINTEST_ARGBCASES_H
#define QVF_WINTEST_ARGBCASES_H

#include <string>

#include "HostImages.h"

void runArgbCases(const Entries& entries, const std::wstring& folder);

#endif
