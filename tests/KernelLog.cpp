/*
 * Reads the kernel layer's counters and call log for tests, and runs the editors' layout check on
 * a file given by path. The log starts at the last reset, so freshKernel belongs before the
 * operation under test and callLog right after it. The search functions work on that copy, which
 * later kernel calls do not change.
 */
#include "KernelLog.h"

#include "Files.h"
#include "Krn.h"
#include "KrnHost.h"
#include "Layout.h"

std::string kernelLeftovers() {
  int32_t live = krnLiveBlocks();
  int32_t open = krnOpenFiles();
  if (live == 0 && open == 0) return "";
  char text[2048];
  krnListLiveBlocks(text, sizeof text);
  return std::to_string(live) + " live block(s), " + std::to_string(open) + " open file(s); blocks:\n" +
         text;
}

void freshKernel() {
  krnTestReset();
  krnSetSettings(nullptr);
}

int32_t openForEdit(const std::string& path) {
  std::wstring name = widen(path);
  return krnOpenFile(name.c_str(), kKrnReadWrite, kKrnPermWrite);
}

int32_t editLayoutResult(const std::string& path) {
  std::wstring name = widen(path);
  int32_t handle = krnOpenFile(name.c_str(), kKrnReadOnly, kKrnPermRead);
  if (handle < 0) return kErrOpen;
  EditLayout layout;
  krnFillMemory(&layout, 0, sizeof layout);
  int32_t result = checkEditLayout(handle, &layout);
  // The release also runs after a failed check; the zero fill above gives it a defined layout in
  // either case.
  releaseEditLayout(&layout);
  krnCloseFile(handle);
  return result;
}

std::vector<KrnCall> callLog() {
  std::vector<KrnCall> log(krnTestLogSize());
  for (uint32_t i = 0; i < log.size(); i++) krnTestLogEntry(i, &log[i]);
  return log;
}

uint32_t callsBefore(const std::vector<KrnCall>& log, KrnOp op, size_t end) {
  uint32_t n = 0;
  for (size_t i = 0; i < end && i < log.size(); i++) n += log[i].op == op ? 1 : 0;
  return n;
}

KrnCall nthCall(const std::vector<KrnCall>& log, KrnOp op, uint32_t n) {
  for (const KrnCall& c : log) {
    // The count drops only on a matching op, because && skips --n otherwise.
    if (c.op == op && --n == 0) return c;
  }
  return KrnCall{op, 0, 0, 0, 0};
}

// For a request of 10, a result of 6 would shrink to 5, while 5 or less stays as it is.
bool halvingShortens(const KrnCall& call) { return call.result > call.request / 2; }

size_t firstWrite(const std::vector<KrnCall>& log) {
  for (size_t i = 0; i < log.size(); i++) {
    if (log[i].op == kKrnOpWrite) return i;
  }
  return log.size();
}

int32_t failureCode(KrnOp op) {
  switch (op) {
    case kKrnOpRead: return kErrRead;
    case kKrnOpWrite: return kErrWrite;
    case kKrnOpSeek: return kErrSeek;
    case kKrnOpAllocate: return kErrNoMemory;
    default: return kResultOk;
  }
}
