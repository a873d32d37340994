// Shared state of the kernel layer: call counters, armed faults, the call
// log and the block registry. Internal to kernel/; the test controls that
// arm and read it (KrnTesting.h) are in KrnTestControls.cpp.
//
// Every file call passes through here, from as many threads as a host runs,
// so nothing on that path takes a process-wide lock: counters are kept per
// thread and summed when read, a fault or the call log costs one shared
// flag read while none is armed, and the block registry is split by address.
#ifndef QVF_KRNSTATE_H
#define QVF_KRNSTATE_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "KrnLock.h"
#include "KrnTesting.h"

namespace krn {

// The lock of the test controls (reset, arming) and of reading the counters
// together; no file call takes it.
Mutex& stateLock();

const size_t kLine = 64;

// A thread's counts, on lines of its own: it writes them on every call.
struct alignas(kLine) Tally {
  std::atomic<uint32_t> calls[kKrnOpCount];
  std::atomic<uint64_t> bytes[kKrnOpCount];
  std::atomic<int32_t> opened;  // opens less closes made on this thread
  std::atomic<uint32_t> systemCalls;
  std::atomic<uint64_t> systemReadBytes;  // bytes the system's reads delivered
  // What the thread is copying from outside any lock (a file's cache), so
  // that what would change those bytes waits for the copy.
  std::atomic<const void*> reading;
  std::atomic<bool> taken;
};

// The tally of this thread, found with one load from the thread's own block
// where the platform allows: every kernel call counts itself twice.
#if defined(__ELF__)
#define QVF_KRN_FAST_TLS __attribute__((tls_model("initial-exec")))
#else
#define QVF_KRN_FAST_TLS
#endif
extern thread_local Tally* gMine QVF_KRN_FAST_TLS;
Tally& takeMyTally();
inline Tally& myTally() {
  Tally* mine = gMine;
  return mine != nullptr ? *mine : takeMyTally();
}

// Only the owning thread adds to its tally; a reset may zero it meanwhile,
// which tests never do while calls run, so a plain load and store serve.
template <typename T, typename U>
inline void bump(std::atomic<T>& counter, U by) {
  counter.store(counter.load(std::memory_order_relaxed) + static_cast<T>(by),
                std::memory_order_relaxed);
}

// What every call reads, on a line no call writes.
struct alignas(kLine) HotFlags {
  std::atomic<int> armedOps{0};      // ops with a fault armed
  std::atomic<bool> logging{false};  // the call log is kept (tests reset)
};
extern HotFlags gHot;

// The thread's own tally, to mark what it reads; null while the thread
// ends, when its calls share one tally.
Tally* myOwnTally();
// Whether some thread marked what as being read.
bool someoneReading(const void* what);

// Every thread's counts summed, and zeroed (the files each thread has open
// stay counted).
uint64_t sumCalls(KrnOp op);
uint64_t sumBytes(KrnOp op);
uint32_t sumSystemCalls();
uint64_t sumSystemReadBytes();
void zeroCounts();

// What the test controls arm and the calls act on.
struct Armed {
  std::atomic<uint32_t> nth{0};
  std::atomic<int> fault{kKrnFaultFail};
  std::atomic<uint32_t> seen{0};  // calls of the op since the reset, while armed
};

// What every call reads comes first, on a line no call writes; what calls
// write while tests run is on lines of its own. Live and peak bytes are
// shared counters, kept only while tests read them (after a reset, with the
// call log).
struct Controls {
  std::atomic<uint64_t> refuseAbove{UINT64_MAX};
#if defined(NDEBUG)
  std::atomic<bool> freshPattern{false};
#else
  std::atomic<bool> freshPattern{true};
#endif
  alignas(kLine) Armed armed[kKrnOpCount];
  alignas(kLine) Mutex logLock;
  std::atomic<bool> noReserve{false};
  std::atomic<bool> noRoomCalls{false};
  KrnCall log[kKrnLogCapacity] = {};
  uint32_t logNext = 0;
  uint32_t logSize = 0;
  alignas(kLine) std::atomic<uint64_t> liveBytes{0};
  std::atomic<uint64_t> peakBytes{0};
  alignas(kLine) std::atomic<uint64_t> largestBlock{0};
  // The raw-write fault: raw writes counted from the reset, and the ones
  // from rawFailFrom (0: disarmed) for rawFailCount that fail.
  alignas(kLine) std::atomic<uint32_t> rawWrites{0};
  std::atomic<uint32_t> rawFailFrom{0};
  std::atomic<uint32_t> rawFailCount{0};
};

// Made when the library loads, before any call, and never destroyed: usable
// from atexit paths. A plain pointer: every call reads it.
extern Controls* const gControls;
inline Controls& controls() { return *gControls; }

// What an operation about to run must do. Counts the call.
enum Verdict { kProceed, kFail, kShort, kCorrupt };
Verdict admitArmed(KrnOp op);
inline Verdict admit(KrnOp op) {
  bump(myTally().calls[op], 1);
  if (gHot.armedOps.load(std::memory_order_acquire) == 0) return kProceed;
  return admitArmed(op);
}
// The bytes a call moved, and its log entry while the log is kept.
void record(KrnOp op, int32_t handle, int64_t request, int32_t origin, int64_t result);
inline void finish(KrnOp op, int32_t handle, int64_t request, int32_t origin, int64_t result,
                   uint64_t bytes) {
  if (bytes != 0) bump(myTally().bytes[op], bytes);
  if (gHot.logging.load(std::memory_order_relaxed)) record(op, handle, request, origin, result);
}
// Counts a raw write the file cache is about to issue; true when it is to
// fail as an I/O error would.
bool rawWriteFails();
// Whether a test has the file cache act as on a file system that reserves
// nothing.
bool reserveRefused();
// Whether a benchmark has reservations granted without a call.
bool roomCallsSkipped();
// Whether an allocation of bytes is refused by the size limit.
bool refusedBySize(uint64_t bytes);

// Tracked heap blocks; tag is an ASCII rendering of the source path.
void* trackedAllocate(uint64_t bytes, int32_t line, const char* tag);
void trackedFree(void* pointer);

void noteOpened();
void noteClosed();
// Counts one call into the operating system on a file.
void noteSystemCall();
// Counts the bytes a read from the operating system delivered.
void noteSystemRead(uint64_t bytes);
// Whether tests read the shared tallies now (from a reset on): figures only
// they read are kept only then.
bool testing();

void setSettings(const FltHostSettings* settings);
FltHostSettings getSettings();

}  // namespace krn

#endif
