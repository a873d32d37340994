// The shared state of KrnState.h: the per-thread call tallies, the armed
// faults and the call log, the block registry with its spare large blocks,
// the host's settings, and the slow path of the kernel's lock. Kept in one
// module so that every kernel call finds what it counts and checks in one
// place, and every block the layer hands out is tracked there: a leaked
// block or a file left open shows in krnLiveBlocks and krnOpenFiles.
#include "KrnState.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "KrnHost.h"

namespace krn {
namespace {

// ---- Counters: one tally per thread, summed when read ----

struct Tallies {
  Mutex lock;
  std::vector<Tally*> all;  // never freed: a thread's counts outlive it
};

Tallies& tallies() {
  static Tallies* t = new Tallies();  // never destroyed: usable from atexit paths
  return *t;
}

Tally* takeTally() {
  Tallies& t = tallies();
  MutexHold hold(&t.lock);
  for (Tally* each : t.all) {
    if (!each->taken.load(std::memory_order_relaxed)) {
      each->taken.store(true, std::memory_order_relaxed);
      return each;
    }
  }
  Tally* fresh = new Tally();
  for (int i = 0; i < kKrnOpCount; i++) {
    fresh->calls[i].store(0, std::memory_order_relaxed);
    fresh->bytes[i].store(0, std::memory_order_relaxed);
  }
  fresh->opened.store(0, std::memory_order_relaxed);
  fresh->systemCalls.store(0, std::memory_order_relaxed);
  fresh->systemReadBytes.store(0, std::memory_order_relaxed);
  fresh->reading.store(nullptr, std::memory_order_relaxed);
  fresh->taken.store(true, std::memory_order_relaxed);
  t.all.push_back(fresh);
  return fresh;
}

// A thread's tally goes back to the list when the thread ends, its counts
// kept, for the next thread to carry on. Calls the thread still makes while
// it ends count in a tally that all such calls share.
thread_local bool gEnding QVF_KRN_FAST_TLS = false;
Tally* const gEndingTally = takeTally();

struct ThreadTally {
  Tally* tally = nullptr;
  ~ThreadTally() {
    gEnding = true;
    gMine = gEndingTally;
    if (tally != nullptr) tally->taken.store(false, std::memory_order_relaxed);
  }
};

// ---- The block registry and the settings ----

struct Block {
  char tag[40];
  int32_t line;
  uint64_t bytes;
  bool counted;  // in liveBytes
};

// The registry is split by address so threads allocating at once rarely
// meet on one lock.
const size_t kShards = 64;  // the hash below takes the top 6 bits
struct alignas(kLine) Shard {
  Mutex lock;
  std::unordered_map<void*, Block> blocks;
};

// The settings every load and save reads come first, on a line no call
// writes.
struct State {
  std::atomic<FltMaskReceiver> maskReceiver{nullptr};
  std::atomic<FltMaskProvider> maskProvider{nullptr};
  Shard shards[kShards];
};

// Made when the library loads, before any call, and never destroyed: usable
// from atexit paths. A plain pointer: every call reads it.
State* const gState = new State();

inline State& state() { return *gState; }

// Threads doing the same work allocate at the same low address bits, each
// in a heap of its own: every bit of the address picks the shard.
Shard& shardOf(void* p) {
  uint64_t a = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
  return state().shards[(a * 0x9E3779B97F4A7C15ull) >> 58];
}

// Fresh blocks carry a pattern, not zeros, so a reader of bytes it never
// wrote shows up in tests. Where no test asked for it, it is skipped: it
// costs about a microsecond a load.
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
// would give the heap's top back and fault its pages in again. Each thread
// keeps its own few, so threads never wait for one another's. Not under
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
const size_t kSpareCount = 4;

struct Spare {
  uint64_t bytes;
  void* pointer;
};

struct Spares {
  Spare kept[kSpareCount] = {};
  size_t count = 0;
  ~Spares() {
    for (size_t i = 0; i < count; i++) rawFree(kept[i].pointer, kept[i].bytes);
  }
};

Spares& mySpares() {
  thread_local Spares mine;
  return mine;
}

void* takeSpare(uint64_t bytes) {
  if (!QVF_KRN_KEEP_SPARES || bytes < kSpareLeast || bytes > kSpareMost) return nullptr;
  Spares& list = mySpares();
  for (size_t i = 0; i < list.count; i++) {
    if (list.kept[i].bytes == bytes) {
      void* p = list.kept[i].pointer;
      list.kept[i] = list.kept[--list.count];
      return p;
    }
  }
  return nullptr;
}

bool keepSpare(void* pointer, uint64_t bytes) {
  if (!QVF_KRN_KEEP_SPARES || bytes < kSpareLeast || bytes > kSpareMost) return false;
  Spares& list = mySpares();
  if (list.count == kSpareCount) {
    rawFree(list.kept[0].pointer, list.kept[0].bytes);
    for (size_t i = 1; i < kSpareCount; i++) list.kept[i - 1] = list.kept[i];
    list.count--;
  }
  list.kept[list.count++] = Spare{bytes, pointer};
  return true;
}

}  // namespace

#if defined(__linux__) && !defined(_WIN32)
void lockMutexSlow(Mutex* m) {
  // A holder copying a block lets go within a few hundred cycles.
  for (int spin = 0; spin < 100; spin++) {
    int free = 0;
    if (m->word.load(std::memory_order_relaxed) == 0 &&
        m->word.compare_exchange_weak(free, 1, std::memory_order_acquire,
                                      std::memory_order_relaxed)) {
      return;
    }
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  // Marked as slept on, so the holder wakes a sleeper when it lets go.
  while (m->word.exchange(2, std::memory_order_acquire) != 0) {
    syscall(SYS_futex, reinterpret_cast<int*>(&m->word), FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr,
            0);
  }
}
#endif

thread_local Tally* gMine QVF_KRN_FAST_TLS = nullptr;
HotFlags gHot;
Controls* const gControls = new Controls();

uint64_t sumCalls(KrnOp op) {
  Tallies& t = tallies();
  MutexHold hold(&t.lock);
  uint64_t n = 0;
  for (Tally* each : t.all) n += each->calls[op].load(std::memory_order_relaxed);
  return n;
}

uint64_t sumBytes(KrnOp op) {
  Tallies& t = tallies();
  MutexHold hold(&t.lock);
  uint64_t n = 0;
  for (Tally* each : t.all) n += each->bytes[op].load(std::memory_order_relaxed);
  return n;
}

uint32_t sumSystemCalls() {
  Tallies& t = tallies();
  MutexHold hold(&t.lock);
  uint32_t n = 0;
  for (Tally* each : t.all) n += each->systemCalls.load(std::memory_order_relaxed);
  return n;
}

uint64_t sumSystemReadBytes() {
  Tallies& t = tallies();
  MutexHold hold(&t.lock);
  uint64_t n = 0;
  for (Tally* each : t.all) n += each->systemReadBytes.load(std::memory_order_relaxed);
  return n;
}

void zeroCounts() {
  Tallies& t = tallies();
  MutexHold hold(&t.lock);
  for (Tally* each : t.all) {
    for (int i = 0; i < kKrnOpCount; i++) {
      each->calls[i].store(0, std::memory_order_relaxed);
      each->bytes[i].store(0, std::memory_order_relaxed);
    }
    each->systemCalls.store(0, std::memory_order_relaxed);
    each->systemReadBytes.store(0, std::memory_order_relaxed);
  }
}

Tally& takeMyTally() {
  if (!gEnding) {
    thread_local ThreadTally owner;
    owner.tally = takeTally();
    gMine = owner.tally;
  }
  return gMine != nullptr ? *gMine : *gEndingTally;
}

Tally* myOwnTally() {
  Tally& mine = myTally();
  return &mine == gEndingTally ? nullptr : &mine;
}

bool someoneReading(const void* what) {
  Tallies& t = tallies();
  MutexHold hold(&t.lock);
  for (Tally* each : t.all) {
    if (each->reading.load(std::memory_order_seq_cst) == what) return true;
  }
  return false;
}

Mutex& stateLock() {
  static Mutex* lock = new Mutex();
  return *lock;
}

Verdict admitArmed(KrnOp op) {
  Armed& a = controls().armed[op];
  uint32_t nth = a.nth.load(std::memory_order_relaxed);
  if (nth == 0) return kProceed;
  if (a.seen.fetch_add(1, std::memory_order_relaxed) + 1 != nth) return kProceed;
  int fault = a.fault.load(std::memory_order_relaxed);
  return fault == kKrnFaultShort ? kShort : fault == kKrnFaultCorrupt ? kCorrupt : kFail;
}

void record(KrnOp op, int32_t handle, int64_t request, int32_t origin, int64_t result) {
  Controls& s = controls();
  MutexHold hold(&s.logLock);
  s.log[s.logNext] = KrnCall{op, handle, request, origin, result};
  s.logNext = (s.logNext + 1) % kKrnLogCapacity;
  if (s.logSize < kKrnLogCapacity) s.logSize++;
}

bool rawWriteFails() {
  Controls& s = controls();
  uint32_t n = s.rawWrites.fetch_add(1, std::memory_order_relaxed) + 1;
  uint32_t from = s.rawFailFrom.load(std::memory_order_relaxed);
  return from != 0 && n >= from && n - from < s.rawFailCount.load(std::memory_order_relaxed);
}

bool reserveRefused() { return controls().noReserve.load(std::memory_order_relaxed); }

bool roomCallsSkipped() { return controls().noRoomCalls.load(std::memory_order_relaxed); }

bool refusedBySize(uint64_t bytes) {
  return bytes > controls().refuseAbove.load(std::memory_order_relaxed);
}

void* trackedAllocate(uint64_t bytes, int32_t line, const char* tag) {
  if (bytes > SIZE_MAX) return nullptr;
  void* p = takeSpare(bytes);
  if (p == nullptr) p = rawAllocate(bytes);
  if (p == nullptr) return nullptr;
  Controls& s = controls();
  if (s.freshPattern.load(std::memory_order_relaxed)) {
    std::memset(p, kFreshPattern, bytes == 0 ? 1 : static_cast<size_t>(bytes));
  }
  Block block{};
  std::strncpy(block.tag, tag, sizeof block.tag - 1);
  block.line = line;
  block.bytes = bytes;
  block.counted = gHot.logging.load(std::memory_order_relaxed);
  {
    Shard& shard = shardOf(p);
    MutexHold hold(&shard.lock);
    shard.blocks[p] = block;
  }
  uint64_t largest = s.largestBlock.load(std::memory_order_relaxed);
  while (bytes > largest &&
         !s.largestBlock.compare_exchange_weak(largest, bytes, std::memory_order_relaxed)) {
  }
  if (!block.counted) return p;
  uint64_t live = s.liveBytes.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  uint64_t peak = s.peakBytes.load(std::memory_order_relaxed);
  while (live > peak && !s.peakBytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
  return p;
}

void trackedFree(void* pointer) {
  if (pointer == nullptr) return;
  uint64_t bytes;
  bool counted;
  {
    Shard& shard = shardOf(pointer);
    MutexHold hold(&shard.lock);
    auto found = shard.blocks.find(pointer);
    if (found == shard.blocks.end()) {
      // A block we never granted, or freed twice: the caller is broken.
      std::fprintf(stderr, "krnFree: %p is not a live block\n", pointer);
      std::abort();
    }
    bytes = found->second.bytes;
    counted = found->second.counted;
    shard.blocks.erase(found);
  }
  if (counted) controls().liveBytes.fetch_sub(bytes, std::memory_order_relaxed);
  if (!keepSpare(pointer, bytes)) rawFree(pointer, bytes);
}

void noteOpened() { bump(myTally().opened, 1); }

void noteClosed() { bump(myTally().opened, -1); }

void noteSystemCall() { bump(myTally().systemCalls, 1); }

void noteSystemRead(uint64_t bytes) { bump(myTally().systemReadBytes, bytes); }

bool testing() { return gHot.logging.load(std::memory_order_relaxed); }

void setSettings(const FltHostSettings* settings) {
  State& s = state();
  s.maskReceiver.store(settings ? settings->maskReceiver : nullptr, std::memory_order_release);
  s.maskProvider.store(settings ? settings->maskProvider : nullptr, std::memory_order_release);
}

FltHostSettings getSettings() {
  State& s = state();
  return FltHostSettings{s.maskReceiver.load(std::memory_order_acquire),
                         s.maskProvider.load(std::memory_order_acquire)};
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
  size_t n = 0;
  for (krn::Shard& shard : krn::state().shards) {
    krn::MutexHold hold(&shard.lock);
    n += shard.blocks.size();
  }
  return static_cast<int32_t>(n);
}

uint32_t krnListLiveBlocks(char* text, uint32_t capacity) {
  std::string all;
  for (krn::Shard& shard : krn::state().shards) {
    krn::MutexHold hold(&shard.lock);
    for (const auto& entry : shard.blocks) {
      all += std::string(entry.second.tag) + ":" + std::to_string(entry.second.line) + "\n";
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
  krn::Tallies& t = krn::tallies();
  krn::MutexHold hold(&t.lock);
  int32_t n = 0;
  for (krn::Tally* each : t.all) n += each->opened.load(std::memory_order_relaxed);
  return n;
}

}  // extern "C"
