// Helpers for the tests of the in-place editors: opening a file as the
// editors do, reading the kernel's call log, and sweeping injected faults.
#ifndef QVF_TESTS_EDITHOST_H
#define QVF_TESTS_EDITHOST_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "TestHost.h"

// Opens path for reading and writing without creating it; -1 on failure.
int32_t openForEdit(const std::string& path);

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
