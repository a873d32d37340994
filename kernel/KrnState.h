// Shared state of the kernel layer: call counters, armed faults, the call
// log and the block registry. Internal to kernel/.
//
// Every file call passes through here, from as many threads as a host runs,
// so nothing on that path takes a process-wide lock: counters are kept per
// thread and summed when read, a fault or the call log costs one shared
// flag read while none is armed, and the block registry is split by address.
#ifndef QVF_KRNSTATE_H
#define QVF_KRNSTATE_H

#include <cstdint>

#include "KrnLock.h"
#include "KrnTesting.h"

namespace krn {

// The lock of the test controls (reset, arming) and of reading the counters
// together; no file call takes it.
Mutex& stateLock();

// What an operation about to run must do. Counts the call.
enum Verdict { kProceed, kFail, kShort };
Verdict admit(KrnOp op);
// The bytes a call moved, and its log entry while the log is kept.
void finish(KrnOp op, int32_t handle, int64_t request, int32_t origin, int64_t result,
            uint64_t bytes);
// Counts a raw write the file cache is about to issue; true when it is to
// fail as an I/O error would.
bool rawWriteFails();
// Whether a test has the file cache act as on a file system that reserves
// nothing.
bool reserveRefused();
// Whether an allocation of bytes is refused by the size limit.
bool refusedBySize(uint64_t bytes);

// Tracked heap blocks; tag is an ASCII rendering of the source path.
void* trackedAllocate(uint64_t bytes, int32_t line, const char* tag);
void trackedFree(void* pointer);

void noteOpened();
void noteClosed();
// Counts one call into the operating system on a file.
void noteSystemCall();
// Whether tests read the shared tallies now (from a reset on): figures only
// they read are kept only then.
bool testing();

void setSettings(const FltHostSettings* settings);
FltHostSettings getSettings();

}  // namespace krn

#endif
