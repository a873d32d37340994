// The test controls of KrnTesting.h: faults armed, limits, counters and the
// call log, set and read on the kernel's shared state, and the file cache's
// own peak.
#include "KrnCache.h"
#include "KrnCrash.h"
#include "KrnState.h"

extern "C" {

// Takes the state lock so that no arming lands half-way through. Run it while no kernel call is in
// flight: bump loads and stores in two steps, so a call could write its old count back over the
// zero.
void krnTestReset(void) {
  krn::MutexHold hold(&krn::stateLock());
  krn::Controls& s = krn::controls();
  krn::zeroCounts();
  // Zeroed together with every nth below, because krnTestFailNth moves this count only when an op
  // goes from disarmed to armed or back.
  krn::gHot.armedOps.store(0, std::memory_order_release);
  for (int i = 0; i < kKrnOpCount; i++) {
    s.armed[i].nth.store(0, std::memory_order_relaxed);
    s.armed[i].fault.store(kKrnFaultFail, std::memory_order_relaxed);
    s.armed[i].seen.store(0, std::memory_order_relaxed);
  }
  s.refuseAbove.store(UINT64_MAX, std::memory_order_relaxed);
  s.rawFailFrom.store(0, std::memory_order_relaxed);
  s.rawFailCount.store(0, std::memory_order_relaxed);
  s.rawWrites.store(0, std::memory_order_relaxed);
  s.largestBlock.store(0, std::memory_order_relaxed);
  s.noReserve.store(false, std::memory_order_relaxed);
  s.noRoomCalls.store(false, std::memory_order_relaxed);
  {
    krn::MutexHold log(&s.logLock);
    // The old entries stay in the array; readers go by logSize, so none of them can be reached.
    s.logNext = 0;
    s.logSize = 0;
  }
  krn::gHot.logging.store(true, std::memory_order_relaxed);
  // The peak restarts from the bytes still live, not from zero, since blocks counted earlier still
  // occupy memory.
  s.peakBytes.store(s.liveBytes.load(std::memory_order_relaxed), std::memory_order_relaxed);
  krn::cacheForgetKept();
  krn::cacheResetPeak();
  krn::crashReset();
}

// Blocks already counted carry their own flag, so freeing them later still lowers liveBytes.
void krnTestQuiet(void) { krn::gHot.logging.store(false, std::memory_order_relaxed); }

void krnTestFreshPattern(int32_t on) {
  krn::controls().freshPattern.store(on != 0, std::memory_order_relaxed);
}

uint64_t krnTestPeakBytes(void) {
  return krn::controls().peakBytes.load(std::memory_order_relaxed);
}

uint64_t krnTestCachePeakBytes(void) { return krn::cachePeakBytes(); }

// An n of 0 disarms the op.
void krnTestFailNth(KrnOp op, uint32_t n, KrnFault fault) {
  if (static_cast<int>(op) < 0 || op >= kKrnOpCount) return;
  krn::MutexHold hold(&krn::stateLock());
  krn::Armed& a = krn::controls().armed[op];
  bool was = a.nth.load(std::memory_order_relaxed) != 0;
  // The nth call counts from the reset: the calls made so far count too.
  a.seen.store(static_cast<uint32_t>(krn::sumCalls(op)), std::memory_order_relaxed);
  a.fault.store(fault, std::memory_order_relaxed);
  // With 3 calls made and n = 5, seen starts at 3, the next call makes it 4 and the one after
  // makes it 5, which faults.
  a.nth.store(n, std::memory_order_relaxed);
  // Counts armed ops, not armings: moving n from 5 to 7 leaves it alone.
  if (was != (n != 0)) krn::gHot.armedOps.fetch_add(n != 0 ? 1 : -1, std::memory_order_release);
}

// With n = 3 and count = 2, raw writes 3 and 4 since the reset fail and 5 goes through; n = 0
// disarms.
void krnTestFailWriteBack(uint32_t n, uint32_t count) {
  krn::MutexHold hold(&krn::stateLock());
  krn::controls().rawFailCount.store(count, std::memory_order_relaxed);
  krn::controls().rawFailFrom.store(n, std::memory_order_relaxed);
}

void krnTestCannotReserve(int32_t on) {
  krn::controls().noReserve.store(on != 0, std::memory_order_relaxed);
}

void krnTestNoRoomCalls(int32_t on) {
  krn::controls().noRoomCalls.store(on != 0, std::memory_order_relaxed);
}

uint32_t krnTestWriteBacks(void) {
  return krn::controls().rawWrites.load(std::memory_order_relaxed);
}

uint64_t krnTestLargestBlock(void) {
  return krn::controls().largestBlock.load(std::memory_order_relaxed);
}

// A block of exactly this size is still granted; UINT32_MAX lifts the limit.
void krnTestRefuseAbove(uint32_t bytes) {
  krn::controls().refuseAbove.store(bytes == UINT32_MAX ? UINT64_MAX : bytes,
                                 std::memory_order_relaxed);
}

uint32_t krnTestCalls(KrnOp op) {
  if (static_cast<int>(op) < 0 || op >= kKrnOpCount) return 0;
  return static_cast<uint32_t>(krn::sumCalls(op));
}

uint64_t krnTestBytes(KrnOp op) {
  if (static_cast<int>(op) < 0 || op >= kKrnOpCount) return 0;
  return krn::sumBytes(op);
}

uint32_t krnTestSystemCalls(void) { return krn::sumSystemCalls(); }

uint64_t krnTestSystemReadBytes(void) { return krn::sumSystemReadBytes(); }

uint32_t krnTestLogSize(void) {
  krn::Controls& s = krn::controls();
  krn::MutexHold hold(&s.logLock);
  return s.logSize;
}

int32_t krnTestLogEntry(uint32_t index, KrnCall* call) {
  krn::Controls& s = krn::controls();
  krn::MutexHold hold(&s.logLock);
  if (index >= s.logSize || call == nullptr) return 0;
  // Until the log fills, logSize equals logNext and this gives 0; once full, it gives logNext, the
  // entry to be overwritten next. Adding the capacity first keeps the unsigned subtraction from
  // wrapping.
  uint32_t oldest = (s.logNext + kKrnLogCapacity - s.logSize) % kKrnLogCapacity;
  *call = s.log[(oldest + index) % kKrnLogCapacity];
  return 1;
}

}  // extern "C"
