// Shared state of the kernel layer: call counters, armed faults, the call
// log and the block registry. Internal to kernel/.
#ifndef QVF_KRNSTATE_H
#define QVF_KRNSTATE_H

#include <cstdint>
#include <atomic>

#include "KrnTesting.h"

namespace krn {

// A small lock over the shared state; every section it guards is short.
// (std::mutex is missing from some Windows toolchains.)
struct StateLock {
  std::atomic_flag flag = ATOMIC_FLAG_INIT;
};
StateLock& stateLock();
struct LockHold {
  explicit LockHold(StateLock& lock) : lock_(lock) {
    while (lock_.flag.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~LockHold() { lock_.flag.clear(std::memory_order_release); }
  LockHold(const LockHold&) = delete;
  LockHold& operator=(const LockHold&) = delete;
  StateLock& lock_;
};

// What an operation about to run must do. Counts the call.
enum Verdict { kProceed, kFail, kShort };
Verdict admit(KrnOp op);
// For file operations, which come by the hundred thousand and so take
// stateLock() once for the whole call: the same verdict, whether handle is
// open, and the count of bytes moved with the log entry.
Verdict admitLocked(KrnOp op);
bool openLocked(int32_t handle);
void finishLocked(KrnOp op, int32_t handle, int64_t request, int32_t origin, int64_t result,
                  uint64_t bytes);
// Counts a raw write the file cache is about to issue; true when it is to
// fail as an I/O error would.
bool rawWriteFailsLocked();
// Whether the file cache is to act as if no file system could reserve space.
bool reserveRefusedLocked();
// Whether an allocation of bytes is refused by the size limit.
bool refusedBySize(uint64_t bytes);
void record(KrnOp op, int32_t handle, int64_t request, int32_t origin, int64_t result);
void addBytes(KrnOp op, uint64_t bytes);

// Tracked heap blocks; tag is an ASCII rendering of the source path.
void* trackedAllocate(uint64_t bytes, int32_t line, const char* tag);
void trackedFree(void* pointer);

void noteOpened(int32_t handle);
void noteClosed(int32_t handle);
bool isOpen(int32_t handle);

void setSettings(const FltHostSettings* settings);
FltHostSettings getSettings();

}  // namespace krn

#endif
