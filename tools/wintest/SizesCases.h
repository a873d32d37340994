// Cursors whose frames hold several sizes (kPageAddImage): written here
// through the filter, their hotspots and rates through the library's field
// editor, then loaded by the platform at each size the file holds. Each step
// must come at exactly that size, with that image's own hotspot and pixels
// and the step's rate; what a size the file lacks gives is printed, not
// held to anything.
#ifndef QVF_WINTEST_SIZESCASES_H
#define QVF_WINTEST_SIZESCASES_H

#include <string>

#include "HostImages.h"

void runSizesCases(const Entries& entries, const std::wstring& folder);

#endif
