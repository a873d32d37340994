#include "KrnState.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "KrnCache.h"
#include "KrnHost.h"

namespace krn {
namespace {

struct Armed {
  uint32_t nth;
  KrnFault fault;
};

struct Block {
  std::string tag;
  int32_t line;
  uint64_t bytes;
};

struct State {
  uint32_t calls[kKrnOpCount] = {};
  uint64_t bytes[kKrnOpCount] = {};
  Armed armed[kKrnOpCount] = {};
  uint64_t refuseAbove = UINT64_MAX;
  uint32_t rawWrites = 0;
  uint32_t rawFailFrom = 0;  // 0: disarmed
  uint32_t rawFailCount = 0;
  bool noReserve = false;
  KrnCall log[kKrnLogCapacity] = {};
  uint32_t logNext = 0;
  uint32_t logSize = 0;
  std::unordered_map<void*, Block> blocks;
  uint64_t liveBytes = 0;
  uint64_t peakBytes = 0;
  uint64_t largestBlock = 0;
  std::vector<uint8_t> open;  // by handle
  int32_t openCount = 0;
  FltHostSettings settings = {nullptr, nullptr};
};

State& state() {
  static State* s = new State();  // never destroyed: usable from atexit paths
  return *s;
}

// Fresh blocks carry a pattern, not zeros, so a reader of bytes it never
// wrote shows up in tests.
const int kFreshPattern = 0xCD;

// Blocks of a page or more start on a page: the system copies file data
// into a buffer that starts part-way into a page at a fraction of the speed.
const uint64_t kPageAligned = 4096;

void* rawAllocate(uint64_t bytes) {
  size_t n = bytes == 0 ? 1 : static_cast<size_t>(bytes);
  if (bytes < kPageAligned) return std::malloc(n);
  return ::operator new[](n, std::align_val_t(kPageAligned), std::nothrow);
}

void rawFree(void* pointer, uint64_t bytes) {
  if (bytes < kPageAligned) {
    std::free(pointer);
  } else {
    ::operator delete[](pointer, std::align_val_t(kPageAligned));
  }
}

// Large blocks freed are kept for the next request of the same size: a
// load asks for the same read-ahead buffer every time, and the C runtime
// would give the heap's top back and fault its pages in again. Not under
// AddressSanitizer, which must see every block really freed.
#if defined(__SANITIZE_ADDRESS__)
#define QVF_KRN_KEEP_SPARES 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QVF_KRN_KEEP_SPARES 0
#endif
#endif
#ifndef QVF_KRN_KEEP_SPARES
#define QVF_KRN_KEEP_SPARES 1
#endif

const uint64_t kSpareLeast = 16 * 1024;
const uint64_t kSpareMost = 1024 * 1024;
const size_t kSpareCount = 8;

struct Spare {
  uint64_t bytes;
  void* pointer;
};

std::vector<Spare>& spares() {
  static std::vector<Spare>* list = new std::vector<Spare>();
  return *list;
}

void* takeSpare(uint64_t bytes) {
  if (!QVF_KRN_KEEP_SPARES || bytes < kSpareLeast || bytes > kSpareMost) return nullptr;
  LockHold hold(stateLock());
  std::vector<Spare>& list = spares();
  for (size_t i = 0; i < list.size(); i++) {
    if (list[i].bytes == bytes) {
      void* p = list[i].pointer;
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
      return p;
    }
  }
  return nullptr;
}

bool keepSpare(void* pointer, uint64_t bytes) {
  if (!QVF_KRN_KEEP_SPARES || bytes < kSpareLeast || bytes > kSpareMost) return false;
  LockHold hold(stateLock());
  std::vector<Spare>& list = spares();
  if (list.size() >= kSpareCount) {
    rawFree(list.front().pointer, list.front().bytes);
    list.erase(list.begin());
  }
  list.push_back(Spare{bytes, pointer});
  return true;
}

}  // namespace

StateLock& stateLock() {
  static StateLock lock;
  return lock;
}

namespace {

Verdict admitLocked(State& s, KrnOp op) {
  uint32_t n = ++s.calls[op];
  if (s.armed[op].nth != 0 && s.armed[op].nth == n) {
    return s.armed[op].fault == kKrnFaultShort ? kShort : kFail;
  }
  return kProceed;
}

bool openLocked(const State& s, int32_t handle) {
  return handle >= 0 && static_cast<size_t>(handle) < s.open.size() &&
         s.open[static_cast<size_t>(handle)] != 0;
}

void recordLocked(State& s, KrnOp op, int32_t handle, int64_t request, int32_t origin,
                  int64_t result) {
  s.log[s.logNext] = KrnCall{op, handle, request, origin, result};
  s.logNext = (s.logNext + 1) % kKrnLogCapacity;
  if (s.logSize < kKrnLogCapacity) s.logSize++;
}

}  // namespace

Verdict admit(KrnOp op) {
  LockHold hold(stateLock());
  return admitLocked(state(), op);
}

Verdict admitLocked(KrnOp op) { return admitLocked(state(), op); }

bool openLocked(int32_t handle) { return openLocked(state(), handle); }

void finishLocked(KrnOp op, int32_t handle, int64_t request, int32_t origin, int64_t result,
                  uint64_t bytes) {
  State& s = state();
  s.bytes[op] += bytes;
  recordLocked(s, op, handle, request, origin, result);
}

bool rawWriteFailsLocked() {
  State& s = state();
  uint32_t n = ++s.rawWrites;
  return s.rawFailFrom != 0 && n >= s.rawFailFrom && n - s.rawFailFrom < s.rawFailCount;
}

bool reserveRefusedLocked() { return state().noReserve; }

bool refusedBySize(uint64_t bytes) {
  LockHold hold(stateLock());
  return bytes > state().refuseAbove;
}

void record(KrnOp op, int32_t handle, int64_t request, int32_t origin, int64_t result) {
  LockHold hold(stateLock());
  recordLocked(state(), op, handle, request, origin, result);
}

void addBytes(KrnOp op, uint64_t bytes) {
  LockHold hold(stateLock());
  state().bytes[op] += bytes;
}

void* trackedAllocate(uint64_t bytes, int32_t line, const char* tag) {
  if (bytes > SIZE_MAX) return nullptr;
  void* p = takeSpare(bytes);
  if (p == nullptr) p = rawAllocate(bytes);
  if (p == nullptr) return nullptr;
  std::memset(p, kFreshPattern, bytes == 0 ? 1 : static_cast<size_t>(bytes));
  LockHold hold(stateLock());
  State& s = state();
  s.blocks[p] = Block{tag, line, bytes};
  s.liveBytes += bytes;
  if (s.liveBytes > s.peakBytes) s.peakBytes = s.liveBytes;
  if (bytes > s.largestBlock) s.largestBlock = bytes;
  return p;
}

void trackedFree(void* pointer) {
  if (pointer == nullptr) return;
  uint64_t bytes;
  {
    LockHold hold(stateLock());
    State& s = state();
    auto found = s.blocks.find(pointer);
    if (found == s.blocks.end()) {
      // A block we never granted, or freed twice: the caller is broken.
      std::fprintf(stderr, "krnFree: %p is not a live block\n", pointer);
      std::abort();
    }
    bytes = found->second.bytes;
    s.liveBytes -= bytes;
    s.blocks.erase(found);
  }
  if (!keepSpare(pointer, bytes)) rawFree(pointer, bytes);
}

void noteOpened(int32_t handle) {
  if (handle < 0) return;
  LockHold hold(stateLock());
  State& s = state();
  if (s.open.size() <= static_cast<size_t>(handle)) s.open.resize(static_cast<size_t>(handle) + 1);
  if (s.open[static_cast<size_t>(handle)] == 0) s.openCount++;
  s.open[static_cast<size_t>(handle)] = 1;
}

void noteClosed(int32_t handle) {
  LockHold hold(stateLock());
  State& s = state();
  if (!openLocked(s, handle)) return;
  s.open[static_cast<size_t>(handle)] = 0;
  s.openCount--;
}

bool isOpen(int32_t handle) {
  LockHold hold(stateLock());
  return openLocked(state(), handle);
}

void setSettings(const FltHostSettings* settings) {
  LockHold hold(stateLock());
  state().settings = settings ? *settings : FltHostSettings{nullptr, nullptr};
}

FltHostSettings getSettings() {
  LockHold hold(stateLock());
  return state().settings;
}

}  // namespace krn

extern "C" {

void krnSetSettings(const FltHostSettings* settings) { krn::setSettings(settings); }

int32_t krnGetSettings(FltHostSettings* settings) {
  if (settings == nullptr) return 0;
  *settings = krn::getSettings();
  return 1;
}

int32_t krnLiveBlocks(void) {
  krn::LockHold hold(krn::stateLock());
  return static_cast<int32_t>(krn::state().blocks.size());
}

uint32_t krnListLiveBlocks(char* text, uint32_t capacity) {
  std::string all;
  {
    krn::LockHold hold(krn::stateLock());
    for (const auto& entry : krn::state().blocks) {
      all += entry.second.tag + ":" + std::to_string(entry.second.line) + "\n";
    }
  }
  if (text != nullptr && capacity > 0) {
    size_t n = all.size() < capacity - 1 ? all.size() : capacity - 1;
    std::memcpy(text, all.data(), n);
    text[n] = '\0';
  }
  return static_cast<uint32_t>(all.size());
}

int32_t krnOpenFiles(void) {
  krn::LockHold hold(krn::stateLock());
  return krn::state().openCount;
}

void krnTestReset(void) {
  krn::LockHold hold(krn::stateLock());
  krn::State& s = krn::state();
  for (int i = 0; i < kKrnOpCount; i++) {
    s.calls[i] = 0;
    s.bytes[i] = 0;
    s.armed[i] = krn::Armed{0, kKrnFaultFail};
  }
  s.refuseAbove = UINT64_MAX;
  s.rawWrites = 0;
  s.rawFailFrom = 0;
  s.rawFailCount = 0;
  s.noReserve = false;
  s.largestBlock = 0;
  s.logNext = 0;
  s.logSize = 0;
  s.peakBytes = s.liveBytes;
  krn::cacheResetPeak();
}

uint64_t krnTestPeakBytes(void) {
  krn::LockHold hold(krn::stateLock());
  return krn::state().peakBytes;
}

uint64_t krnTestCachePeakBytes(void) {
  krn::LockHold hold(krn::stateLock());
  return krn::cachePeakBytes();
}

void krnTestFailNth(KrnOp op, uint32_t n, KrnFault fault) {
  if (static_cast<int>(op) < 0 || op >= kKrnOpCount) return;
  krn::LockHold hold(krn::stateLock());
  krn::state().armed[op] = krn::Armed{n, fault};
}

void krnTestFailWriteBack(uint32_t n, uint32_t count) {
  krn::LockHold hold(krn::stateLock());
  krn::state().rawFailFrom = n;
  krn::state().rawFailCount = count;
}

void krnTestCannotReserve(int32_t on) {
  krn::LockHold hold(krn::stateLock());
  krn::state().noReserve = on != 0;
}

uint32_t krnTestWriteBacks(void) {
  krn::LockHold hold(krn::stateLock());
  return krn::state().rawWrites;
}

uint64_t krnTestLargestBlock(void) {
  krn::LockHold hold(krn::stateLock());
  return krn::state().largestBlock;
}

void krnTestRefuseAbove(uint32_t bytes) {
  krn::LockHold hold(krn::stateLock());
  krn::state().refuseAbove = bytes == UINT32_MAX ? UINT64_MAX : bytes;
}

uint32_t krnTestCalls(KrnOp op) {
  if (static_cast<int>(op) < 0 || op >= kKrnOpCount) return 0;
  krn::LockHold hold(krn::stateLock());
  return krn::state().calls[op];
}

uint64_t krnTestBytes(KrnOp op) {
  if (static_cast<int>(op) < 0 || op >= kKrnOpCount) return 0;
  krn::LockHold hold(krn::stateLock());
  return krn::state().bytes[op];
}

uint32_t krnTestLogSize(void) {
  krn::LockHold hold(krn::stateLock());
  return krn::state().logSize;
}

int32_t krnTestLogEntry(uint32_t index, KrnCall* call) {
  krn::LockHold hold(krn::stateLock());
  krn::State& s = krn::state();
  if (index >= s.logSize || call == nullptr) return 0;
  uint32_t oldest = (s.logNext + kKrnLogCapacity - s.logSize) % kKrnLogCapacity;
  *call = s.log[(oldest + index) % kKrnLogCapacity];
  return 1;
}

}  // extern "C"
