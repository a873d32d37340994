// The kernel layer's file operations on Windows: wide names, the three open
// modes, binary content, seeks and the zero-length write that ends a file.
#ifndef QVF_WINTEST_KERNELCASES_H
#define QVF_WINTEST_KERNELCASES_H

#include <string>

void runKernelCases(const std::wstring& folder);

#endif
