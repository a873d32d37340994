// What the kernel layer can tell a test: blocks and handles left behind, its
// call log, and the editors' own layout check run on a file.
#ifndef QVF_TESTS_KERNELLOG_H
#define QVF_TESTS_KERNELLOG_H

#include <cstdint>
#include <string>
#include <vector>

#include "KrnTesting.h"

// Empty when no tagged block is live and no handle open; else what is left.
std::string kernelLeftovers();
// Resets the kernel layer's faults, counters and settings.
void freshKernel();

// Opens path for reading and writing without creating it; -1 on failure.
int32_t openForEdit(const std::string& path);
// The editors' layout check on the file at path: kResultOk when an edit
// would take it, kErrOpen when it does not open.
int32_t editLayoutResult(const std::string& path);

// The kernel's call log since the last reset.
std::vector<KrnCall> callLog();
// Calls of op in the log before entry index end.
uint32_t callsBefore(const std::vector<KrnCall>& log, KrnOp op, size_t end);
// The nth call (1-based) of op in the log; a zeroed record when there is none.
KrnCall nthCall(const std::vector<KrnCall>& log, KrnOp op, uint32_t n);
// Whether a short fault changes what the call moved: not for the read at
// the end, a read asking more than is left, or the zero-length write.
bool halvingShortens(const KrnCall& call);
// Index of the first write in the log, or log.size() when there is none.
size_t firstWrite(const std::vector<KrnCall>& log);

// The code an editor reports when a call of op fails.
int32_t failureCode(KrnOp op);

#endif
