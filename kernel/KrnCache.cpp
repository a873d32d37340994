// The file cache of KrnCache.h: each file's windows and handles, and the
// registries that find them without a process-wide lock. It owns the bytes
// written and not yet stored, and the disk space set aside for writes that
// lengthen a file, so that a full disk fails the write that lengthens it,
// not a write-back no caller sees, and a file whose write-back failed holds
// its bytes in order. KrnFile.cpp opens and closes the descriptors; every
// read, write, seek and cut between goes through here.
#include "KrnCache.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "KrnState.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <time.h>
#endif

namespace krn {
namespace {

// Slots are aligned windows of the file. A few of them let a tail move keep
// its source and its destination cached at once, whichever is ahead.
const uint32_t kSlotSize = 256 * 1024;
const int kSlotCount = 6;
// Fills start small, so a walk over the chunk heads of a large file reads
// little more than the heads, and double while each miss lies within a fill's
// length of the last fill: reading the bytes between costs less than a call.
const uint32_t kFillUnit = 256;
// A read this long that no unwritten byte overlaps goes straight to the file:
// the caller's buffer is as good as ours.
const uint32_t kDirectRead = 256 * 1024;
// A read this long of a file larger than the windows together, that they do
// not hold and that no unwritten byte overlaps, goes straight into the
// caller's buffer too: one copy instead of two, and nothing read ahead that
// the caller did not ask for. A file the windows can hold whole is read into
// them instead, so that the next open of it, unchanged, reads nothing.
const uint32_t kDirectMiss = 16 * 1024;
// A copy out of a window this long is made outside the file's lock while no
// handle can write, so readers of one file do not take turns at their copies.
const uint32_t kUnlockedCopy = 4096;
// Windows kept of files no handle has open, for the next open of an
// unchanged file: 8 MiB at most, the least recently closed given up first.
const uint32_t kKeptSlots = 32;
// Spare slot buffers kept by each thread.
const size_t kSpareSlots = kSlotCount;

struct Slot {
  int64_t start = -1;  // a multiple of kSlotSize; -1 when unused
  uint8_t* data = nullptr;
  // data[knownLo, knownHi) is the file's current content there; of that,
  // data[dirtyLo, dirtyHi) is not yet written back.
  uint32_t knownLo = 0, knownHi = 0;
  uint32_t dirtyLo = 0, dirtyHi = 0;
  uint64_t used = 0;
  bool counted = false;  // in the registry's held bytes
  // Reads copying from data outside the file's lock. While any are, the
  // slot is not given to another window, nor its known bytes rewritten.
  std::atomic<int> pins{0};
  bool pinned() const { return pins.load(std::memory_order_acquire) != 0; }
  bool dirty() const { return dirtyHi > dirtyLo; }
  void forget() { knownLo = knownHi = dirtyLo = dirtyHi = 0; }
};

// Device and file number; all zero where the platform gives none, and then
// handles on one file keep caches of their own.
struct Identity {
  uint64_t device = 0, file = 0;
  int64_t length = -1;  // when the same question gave it
  bool regular = false;
  // The change and modification times to the nanosecond, where the
  // platform gives both, and the time just before they were asked for;
  // without them nothing is kept across opens.
  bool stamped = false;
  int64_t changeSeconds = 0, changeNanoseconds = 0;
  int64_t modifySeconds = 0, modifyNanoseconds = 0;
  int64_t seenSeconds = 0, seenNanoseconds = 0;
  int64_t coarseNanoseconds = 0;  // the resolution of the clock stamps come from
  bool known() const { return device != 0 || file != 0; }
  bool operator==(const Identity& o) const { return device == o.device && file == o.file; }
  // Whether the last change lies so far before the file was measured that
  // any later change, or another file given the same number, shows another
  // change time: stamps come from a clock that lags by up to its
  // resolution, and a file system that keeps whole seconds keeps no
  // nanoseconds. Only bytes of a settled file are kept across opens.
  bool settled() const {
    int64_t margin = 2 * coarseNanoseconds + (changeNanoseconds == 0 ? 1000000000 : 0);
    int64_t change = changeSeconds * 1000000000 + changeNanoseconds;
    return stamped && change + margin < seenSeconds * 1000000000 + seenNanoseconds;
  }
  // Whether o shows the same file unchanged: the same identity, length and times.
  bool unchanged(const Identity& o) const {
    return stamped && o.stamped && *this == o && length == o.length &&
           changeSeconds == o.changeSeconds && changeNanoseconds == o.changeNanoseconds &&
           modifySeconds == o.modifySeconds && modifyNanoseconds == o.modifyNanoseconds;
  }
};

// A file's lock is held for one kernel call on the file, its system calls
// included, and guards everything below it; attached, under the registry's
// lock, counts the handles on the file and the opens on their way to it.
struct FileCache {
  Mutex lock;
  int attached = 0;
  Identity identity;
  const RawFile* raw = nullptr;
  std::vector<int> fds;
  std::vector<int> readers;
  std::vector<int> writers;
  int64_t physical = 0;  // the file's length on disk
  int64_t length = 0;    // its length with what is not yet written back
  int64_t reserved = 0;  // disk space is set aside up to here
  bool reservable = true;  // false once the file system has set nothing aside
  Slot slots[kSlotCount];
  uint64_t clock = 0;
  bool failed = false;  // a write-back failed: its bytes are still held
  int64_t lastFillLo = -1, lastFillHi = -1;
  uint32_t fillSize = kFillUnit;
  Slot* last = nullptr;  // the slot of the last transfer
  // The file as the open that the windows' bytes follow measured it, and
  // whether those clean bytes are still that file's: false once written or
  // cut through here, or when a later open measured the file otherwise.
  // Only such a cache is kept after its last handle closes. (identity
  // itself is read under the bucket's lock, and never changes.)
  Identity measured;
  bool keepable = false;
  // While no handle can write: the windows that hold all of their part of
  // the file (of frozenLength bytes), by window number, which reads then
  // copy from without the lock, each marked in its thread's tally. Set and
  // cleared under the lock, frozen last when set and first when cleared;
  // cleared before anything could change those bytes, which then waits for
  // the copies under way.
  // On lines of their own: every read reads them, and opens and closes
  // write what lies around them.
  alignas(64) std::atomic<bool> frozen{false};
  std::atomic<int64_t> frozenLength{0};
  std::atomic<const uint8_t*> frozenWindows[kSlotCount] = {};
  alignas(64) bool mayFreeze = false;  // a fill or the last writer's close since the last look
  int draining = 0;  // calls waiting for unlocked copies to end: none start
  // Under the bucket's lock: kept with no handle since keptSince, holding
  // keptSlots slot buffers.
  bool kept = false;
  int64_t keptSince = 0;
  uint32_t keptSlots = 0;
};

struct Handle {
  FileCache* cache = nullptr;
  // Its own thread's alone: a handle is used by one thread at a time, so a
  // seek from the start or the position moves it without the file's lock.
  std::atomic<int64_t> position{0};
  bool readable = false;
  bool writable = false;
};

// Handles by descriptor, in pages made as descriptors need them and never
// freed, so a file call finds its handle without a lock.
const size_t kPageHandles = 1024;
const size_t kPages = 1024;
typedef std::atomic<Handle*> HandlePage[kPageHandles];

// The caches in buckets by file identity, each with a lock over its list and
// the attached counts of its caches, so opens and closes of different files
// rarely meet. No bucket's lock is held across a system call, nor while
// waiting for a file's lock.
const size_t kBuckets = 64;
struct alignas(64) Bucket {
  Mutex lock;
  std::vector<FileCache*> caches;
};

struct Registry {
  Mutex lock;  // the making of pages
  std::atomic<HandlePage*> pages[kPages] = {};
  Bucket buckets[kBuckets];
  // Slot buffers of kept caches, over all buckets; the one shared figure a
  // close and an open of a kept file change. One thread at a time gives
  // kept caches up; the others go on meanwhile.
  alignas(64) std::atomic<uint32_t> keptSlots{0};
  alignas(64) std::atomic<bool> givingUp{false};
  alignas(64) std::atomic<uint64_t> held{0};
  std::atomic<uint64_t> peak{0};
};

// Made when the library loads, never destroyed; every call reads it.
Registry* const gRegistry = new Registry();

inline Registry& registry() { return *gRegistry; }

std::atomic<Handle*>* handleSlot(int fd, bool make) {
  if (fd < 0 || static_cast<size_t>(fd) >= kPageHandles * kPages) return nullptr;
  Registry& r = registry();
  std::atomic<HandlePage*>& page = r.pages[static_cast<size_t>(fd) / kPageHandles];
  HandlePage* p = page.load(std::memory_order_acquire);
  if (p == nullptr) {
    if (!make) return nullptr;
    MutexHold hold(&r.lock);
    p = page.load(std::memory_order_acquire);
    if (p == nullptr) {
      p = reinterpret_cast<HandlePage*>(new std::atomic<Handle*>[kPageHandles]);
      for (size_t i = 0; i < kPageHandles; i++) (*p)[i].store(nullptr, std::memory_order_relaxed);
      page.store(p, std::memory_order_release);
    }
  }
  return &(*p)[static_cast<size_t>(fd) % kPageHandles];
}

Bucket& bucketOf(const Identity& id) {
  return registry().buckets[(id.device * 31 + id.file) % kBuckets];
}

// Slot buffers of closed files, for the next file this thread opens: a
// fresh buffer costs its page faults on every open.
struct SpareSlots {
  uint8_t* kept[kSpareSlots] = {};
  size_t count = 0;
  ~SpareSlots() {
    for (size_t i = 0; i < count; i++) ::operator delete[](kept[i], std::align_val_t(4096));
  }
};

SpareSlots& mySpareSlots() {
  thread_local SpareSlots mine;
  return mine;
}

Handle* handleOf(int fd) {
  std::atomic<Handle*>* slot = handleSlot(fd, false);
  return slot == nullptr ? nullptr : slot->load(std::memory_order_acquire);
}

int64_t readAt(FileCache* c, int64_t offset, uint8_t* buffer, uint32_t count) {
  if (c->readers.empty()) return -1;
  int fd = c->readers.front();
  int64_t n;
  if (c->raw->readAt != nullptr) {
    n = c->raw->readAt(fd, buffer, count, offset);
  } else {
    if (c->raw->seek(fd, offset, 0) != offset) return -1;
    n = c->raw->read(fd, buffer, count);
  }
  if (n > 0) noteSystemRead(static_cast<uint64_t>(n));
  return n;
}

// Writes through fd, or through any writer of the file when fd is -1.
int64_t writeAt(FileCache* c, int fd, int64_t offset, const uint8_t* buffer, uint32_t count) {
  if (fd < 0) {
    if (c->writers.empty()) return -1;
    fd = c->writers.front();
  }
  if (rawWriteFails()) return -1;
  int64_t n;
  if (c->raw->writeAt != nullptr) {
    n = c->raw->writeAt(fd, buffer, count, offset);
  } else {
    if (c->raw->seek(fd, offset, 0) != offset) return -1;
    n = c->raw->write(fd, buffer, count);
  }
  if (n > 0 && offset + n > c->physical) c->physical = offset + n;
  return n;
}

bool writeBack(FileCache* c, Slot* s) {
  if (!s->dirty()) return true;
  uint32_t count = s->dirtyHi - s->dirtyLo;
  if (writeAt(c, -1, s->start + s->dirtyLo, s->data + s->dirtyLo, count) != count) {
    c->failed = true;
    return false;
  }
  s->dirtyLo = s->dirtyHi = 0;
  return true;
}

// Writes back every slot starting below end, lowest first, and stops at the
// first that fails. Every raw write at an offset comes after this up to it,
// so what reaches the file is always all the unwritten bytes below some
// point: a failure never leaves later bytes stored and earlier ones lost.
bool writeBackBelow(FileCache* c, int64_t end) {
  for (;;) {
    Slot* next = nullptr;
    for (Slot& s : c->slots) {
      if (s.dirty() && s.start < end && (next == nullptr || s.start < next->start)) next = &s;
    }
    if (next == nullptr) return true;
    if (!writeBack(c, next)) return false;
  }
}

bool writeBackAll(FileCache* c) {
  if (!writeBackBelow(c, INT64_MAX)) return false;
  c->failed = false;
  return true;
}

// Whether reads without the lock copy from s.
bool frozenSlot(const FileCache* c, const Slot& s) {
  if (s.data == nullptr || s.start < 0 || s.start / kSlotSize >= kSlotCount) return false;
  return c->frozenWindows[s.start / kSlotSize].load(std::memory_order_relaxed) == s.data;
}

// The slot for the window at start: the one holding it, else an unused one,
// else the least recently used, written back first. A slot that reads copy
// from is never taken for another window: with every other one so, none is
// found and *busy says so.
Slot* slotFor(FileCache* c, int64_t start, bool* busy = nullptr) {
  if (c->last != nullptr && c->last->start == start) {
    c->last->used = ++c->clock;
    return c->last;
  }
  Slot* pick = nullptr;
  for (Slot& s : c->slots) {
    if (s.start == start) {
      s.used = ++c->clock;
      c->last = &s;
      return &s;
    }
    if (s.pinned() || frozenSlot(c, s)) continue;
    if (pick == nullptr || (pick->start >= 0 && (s.start < 0 || s.used < pick->used))) pick = &s;
  }
  if (pick == nullptr) {
    if (busy != nullptr) *busy = true;
    return nullptr;
  }
  if (pick->dirty() && !writeBackBelow(c, pick->start + kSlotSize)) return nullptr;
  if (pick->data == nullptr) {
    Registry& r = registry();
    SpareSlots& spare = mySpareSlots();
    if (spare.count > 0) pick->data = spare.kept[--spare.count];
    // On a page: see the kernel's allocation.
    if (pick->data == nullptr) {
      pick->data = static_cast<uint8_t*>(::operator new[](kSlotSize, std::align_val_t(4096)));
    }
    // Counted only while tests read it: threads would all meet on it.
    pick->counted = testing();
    if (pick->counted) {
      uint64_t held = r.held.fetch_add(kSlotSize, std::memory_order_relaxed) + kSlotSize;
      uint64_t peak = r.peak.load(std::memory_order_relaxed);
      while (held > peak && !r.peak.compare_exchange_weak(peak, held, std::memory_order_relaxed)) {
      }
    }
  }
  pick->start = start;
  pick->forget();
  pick->used = ++c->clock;
  c->last = pick;
  return pick;
}

// Reads data[from, to) of the slot, all of it below the length, from the
// file: bytes of the slot that it does not know are the file's. Where the
// file ends before them they are a gap not yet written, and read as zeros.
bool readGap(FileCache* c, Slot* s, uint32_t from, uint32_t to) {
  if (from >= to) return true;
  int64_t n = readAt(c, s->start + from, s->data + from, to - from);
  if (n < 0) return false;
  if (n < to - from) std::memset(s->data + from + n, 0, to - from - static_cast<size_t>(n));
  return true;
}

// Makes data[a, b) known, reading more in the direction the reads are going
// while they follow one another. Known bytes stay one run: a fill apart from
// unwritten bytes reads the bytes between too, which a tail move reads next
// anyway, rather than write back a block at a time. False on a failed read.
// Bytes that reads are copying from are never rewritten: where the fill
// would give them up, it leaves [a, b) unknown, and the caller reads past
// the slot.
bool fill(FileCache* c, Slot* s, uint32_t a, uint32_t b) {
  bool known = s->knownHi > s->knownLo;
  if (known && s->knownLo <= a && b <= s->knownHi) return true;
  int64_t absA = s->start + a, absB = s->start + b;
  // A miss follows the last fill when it starts within it or less than a
  // fill's length past it, or ends within it or less than a fill's length
  // below it; a jump further, as a walk over long chunks makes, starts
  // small again.
  bool filled = c->lastFillLo >= 0;
  bool forwards = filled && absA >= c->lastFillLo && absA <= c->lastFillHi + c->fillSize;
  bool backwards = filled && absA < c->lastFillLo && absB <= c->lastFillHi &&
                   absB + c->fillSize >= c->lastFillLo;
  if (forwards || backwards) {
    c->fillSize = c->fillSize * 2 > kSlotSize ? kSlotSize : c->fillSize * 2;
  } else {
    c->fillSize = kFillUnit;
  }
  int64_t lo, hi;
  if (backwards) {
    hi = b;
    lo = hi - c->fillSize;
    if (lo > a) lo = a;
    if (lo < 0) lo = 0;
  } else {
    lo = a;
    hi = lo + c->fillSize;
    if (hi < b) hi = b;
    if (hi > kSlotSize) hi = kSlotSize;
  }
  // A small file is read whole on its first miss: one read for a load, and
  // with the file unchanged, for every load after it.
  if (c->length <= kSlotSize) {
    lo = 0;
    hi = kSlotSize;
  }
  // Nothing lies beyond the end to be read; a read never reaches past it.
  int64_t end = c->length - s->start;
  if (hi > end) hi = end > b ? end : b;
  uint32_t from = static_cast<uint32_t>(lo), to = static_cast<uint32_t>(hi);
  // Clean bytes apart from the fill are given up rather than joined to it:
  // the caller may have read the bytes between straight from the file.
  if (known && !s->dirty() && (to < s->knownLo || from > s->knownHi)) {
    if (s->pinned()) return true;
    s->forget();
    known = false;
  }
  if (!known) {
    if (!readGap(c, s, from, to)) return false;
    s->knownLo = from;
    s->knownHi = to;
  } else {
    if (from < s->knownLo) {
      if (!readGap(c, s, from, s->knownLo)) return false;
      s->knownLo = from;
    }
    if (to > s->knownHi) {
      if (!readGap(c, s, s->knownHi, to)) return false;
      s->knownHi = to;
    }
  }
  c->lastFillLo = s->start + lo;
  c->lastFillHi = s->start + hi;
  c->mayFreeze = true;
  return true;
}

// Offers the windows that hold all of their part of the file to reads
// without the lock, while no handle can write.
void offerFrozen(FileCache* c) {
  if (!c->writers.empty() || c->draining != 0 || c->length <= 0) return;
  bool any = false;
  for (const Slot& s : c->slots) {
    if (s.start < 0 || s.start >= c->length || s.dirty()) continue;
    int64_t window = s.start / kSlotSize;
    if (window >= kSlotCount) continue;
    int64_t part = c->length - s.start < kSlotSize ? c->length - s.start : kSlotSize;
    if (s.knownLo != 0 || s.knownHi < part) continue;
    c->frozenWindows[window].store(s.data, std::memory_order_release);
    any = true;
  }
  if (!any || c->frozen.load(std::memory_order_relaxed)) return;
  c->frozenLength.store(c->length, std::memory_order_relaxed);
  c->frozen.store(true, std::memory_order_release);
}

// Takes the windows back from reads without the lock, before their bytes or
// the slots holding them may change, and waits for the copies under way.
void withdrawFrozen(FileCache* c) {
  bool any = c->frozen.load(std::memory_order_relaxed);
  for (auto& window : c->frozenWindows) {
    any = any || window.load(std::memory_order_relaxed) != nullptr;
  }
  if (!any) return;
  c->frozen.store(false, std::memory_order_seq_cst);
  for (auto& window : c->frozenWindows) window.store(nullptr, std::memory_order_relaxed);
  while (someoneReading(c)) std::this_thread::yield();
}

// Waits until no read copies from a slot outside the file's lock, the lock
// held between looks, and lets none start meanwhile: then the slots' bytes
// may be rewritten. Reads start none while a handle can write, so the wait
// ends with the copies under way.
void drainPins(FileCache* c) {
  auto pinned = [c] {
    for (Slot& s : c->slots) {
      if (s.pinned()) return true;
    }
    return false;
  };
  if (!pinned()) return;
  c->draining++;
  while (pinned()) {
    unlockMutex(&c->lock);
    std::this_thread::yield();
    lockMutex(&c->lock);
  }
  c->draining--;
}

// Writes back every slot overlapping [from, to), and those below, and
// unless keep forgets the overlapping ones.
bool dropOverlapping(FileCache* c, int64_t from, int64_t to, bool keep) {
  if (!writeBackBelow(c, to)) return false;
  if (keep) return true;
  for (Slot& s : c->slots) {
    if (s.start < 0 || s.start >= to || s.start + kSlotSize <= from) continue;
    s.forget();
  }
  return true;
}

// After bytes went straight to the file with no slot dirty, puts them into
// the slots that hold their windows, so what those know stays the file's.
void absorb(FileCache* c, int64_t position, const uint8_t* buffer, uint32_t count) {
  for (Slot& s : c->slots) {
    if (s.start < 0 || s.start >= position + count || s.start + kSlotSize <= position) continue;
    int64_t lo = position > s.start ? position - s.start : 0;
    int64_t hi = position + count - s.start;
    if (hi > kSlotSize) hi = kSlotSize;
    uint32_t a = static_cast<uint32_t>(lo), b = static_cast<uint32_t>(hi);
    std::memcpy(s.data + a, buffer + (s.start + a - position), b - a);
    // Known bytes stay one run: clean ones apart from these are given up.
    if (s.knownHi <= s.knownLo || b < s.knownLo || a > s.knownHi) {
      s.knownLo = a;
      s.knownHi = b;
    } else {
      if (a < s.knownLo) s.knownLo = a;
      if (b > s.knownHi) s.knownHi = b;
    }
  }
}

// The window that holds byte at, and the part [from, to) of it that a
// transfer of remaining bytes from there covers.
struct WindowSpan {
  int64_t start;
  uint32_t from, to;
};
WindowSpan spanAt(int64_t at, uint32_t remaining) {
  int64_t start = at / kSlotSize * kSlotSize;
  uint32_t from = static_cast<uint32_t>(at - start);
  uint32_t to = remaining < kSlotSize - from ? from + remaining : kSlotSize;
  return WindowSpan{start, from, to};
}

// A read from frozen windows, the thread's mark set: the bytes read, or -1
// when a window it needs is not frozen.
int64_t readFrozen(FileCache* c, Handle* h, uint8_t* buffer, uint32_t count) {
  int64_t length = c->frozenLength.load(std::memory_order_relaxed);
  int64_t at = h->position.load(std::memory_order_relaxed);
  if (at >= length || count == 0) return 0;
  uint32_t n = length - at < count ? static_cast<uint32_t>(length - at) : count;
  const uint8_t* from[kSlotCount];
  WindowSpan spans[kSlotCount];
  int parts = 0;
  for (uint32_t done = 0; done < n; parts++) {
    WindowSpan w = spanAt(at + done, n - done);
    int64_t window = w.start / kSlotSize;
    if (parts == kSlotCount || window >= kSlotCount) return -1;
    from[parts] = c->frozenWindows[window].load(std::memory_order_acquire);
    if (from[parts] == nullptr) return -1;
    spans[parts] = w;
    done += w.to - w.from;
  }
  uint32_t done = 0;
  for (int i = 0; i < parts; i++) {
    std::memcpy(buffer + done, from[i] + spans[i].from, spans[i].to - spans[i].from);
    done += spans[i].to - spans[i].from;
  }
  h->position.store(at + n, std::memory_order_relaxed);
  return n;
}

// Whether the windows hold every byte of [position, position + count).
bool held(FileCache* c, int64_t position, uint32_t count) {
  uint32_t done = 0;
  while (done < count) {
    WindowSpan w = spanAt(position + done, count - done);
    const Slot* found = nullptr;
    for (const Slot& s : c->slots) {
      if (s.start == w.start) found = &s;
    }
    if (found == nullptr || w.from < found->knownLo || w.to > found->knownHi) return false;
    done += w.to - w.from;
  }
  return true;
}

// Whether a byte of [from, to) is not yet written back.
bool unwrittenWithin(const FileCache* c, int64_t from, int64_t to) {
  for (const Slot& s : c->slots) {
    if (s.start >= 0 && s.dirty() && s.start + s.dirtyLo < to && s.start + s.dirtyHi > from) {
      return true;
    }
  }
  return false;
}

// A part of a read to copy out of a slot once the file's lock is dropped;
// the slot is pinned until then.
struct PendingCopy {
  const Slot* slot;
  uint32_t from, count;
  uint8_t* to;
};
const int kPendingCopies = 2;  // a read shorter than a window spans two at most

// Reads count bytes at position into buffer, through the windows or
// straight from the file. Copies out of windows that can wait for the lock
// to drop go to pending instead.
int64_t readThrough(FileCache* c, int64_t position, uint8_t* buffer, uint32_t count,
                    PendingCopy* pending, int* pendingCount) {
  bool large = c->length > kSlotSize;
  if (count >= kDirectRead && large) {
    // Unwritten bytes in the range go to the file first; clean slots stay.
    if (!dropOverlapping(c, position, position + count, true)) return -1;
    return readAt(c, position, buffer, count);
  }
  bool beyondWindows = c->length > static_cast<int64_t>(kSlotSize) * kSlotCount;
  if (count >= kDirectMiss && beyondWindows && !held(c, position, count) &&
      !unwrittenWithin(c, position, position + count)) {
    // The clean bytes any window holds of the range are the file's own.
    int64_t n = readAt(c, position, buffer, count);
    if (n > 0) {
      c->lastFillLo = position;
      c->lastFillHi = position + n;
    }
    return n;
  }
  bool unlocked = c->writers.empty() && c->draining == 0;
  uint32_t done = 0;
  while (done < count) {
    WindowSpan w = spanAt(position + done, count - done);
    uint32_t a = w.from, b = w.to;
    bool busy = false;
    Slot* s = slotFor(c, w.start, &busy);
    if (s == nullptr && !busy) return done > 0 ? done : -1;
    if (s != nullptr && !fill(c, s, a, b)) return done > 0 ? done : -1;
    if (s == nullptr || a < s->knownLo || a >= s->knownHi) {
      // The slots are all being copied from, or this one holds other bytes
      // that are: the span comes from the file. Copies run only while no
      // handle can write, so no byte of it is unwritten.
      int64_t n = readAt(c, w.start + a, buffer + done, b - a);
      if (n <= 0) return done > 0 ? done : -1;
      done += static_cast<uint32_t>(n);
      if (n < b - a) break;
      continue;
    }
    uint32_t n = (b < s->knownHi ? b : s->knownHi) - a;
    if (unlocked && n >= kUnlockedCopy && *pendingCount < kPendingCopies) {
      s->pins.fetch_add(1, std::memory_order_relaxed);
      pending[(*pendingCount)++] = PendingCopy{s, a, n, buffer + done};
    } else {
      std::memcpy(buffer + done, s->data + a, n);
    }
    done += n;
    if (a + n < b) break;
  }
  return done;
}

int64_t writeThrough(FileCache* c, int64_t position, const uint8_t* buffer, uint32_t count) {
  uint32_t done = 0;
  while (done < count) {
    WindowSpan w = spanAt(position + done, count - done);
    uint32_t a = w.from, b = w.to;
    Slot* s = slotFor(c, w.start);
    if (s == nullptr) return done > 0 ? done : -1;
    // Known bytes stay one run: clean ones apart from the write are given
    // up, unwritten ones joined to it by reading the bytes between.
    if (s->knownHi > s->knownLo && !s->dirty() && (b < s->knownLo || a > s->knownHi)) s->forget();
    if (s->knownHi <= s->knownLo) {
      s->knownLo = a;
      s->knownHi = b;
    } else {
      if (b < s->knownLo && !readGap(c, s, b, s->knownLo)) return done > 0 ? done : -1;
      if (a > s->knownHi && !readGap(c, s, s->knownHi, a)) return done > 0 ? done : -1;
      if (a < s->knownLo) s->knownLo = a;
      if (b > s->knownHi) s->knownHi = b;
    }
    if (!s->dirty()) {
      s->dirtyLo = a;
      s->dirtyHi = b;
    } else {
      if (a < s->dirtyLo) s->dirtyLo = a;
      if (b > s->dirtyHi) s->dirtyHi = b;
    }
    std::memcpy(s->data + a, buffer + done, b - a);
    done += b - a;
    if (position + done > c->length) c->length = position + done;
  }
  return done;
}

// Frees a cache no handle and no open can reach any more.
void release(FileCache* c) {
  Registry& r = registry();
  for (Slot& s : c->slots) {
    if (s.data == nullptr) continue;
    if (s.counted) r.held.fetch_sub(kSlotSize, std::memory_order_relaxed);
    SpareSlots& spare = mySpareSlots();
    if (spare.count < kSpareSlots) {
      spare.kept[spare.count++] = s.data;
    } else {
      ::operator delete[](s.data, std::align_val_t(4096));
    }
  }
  delete c;
}

void removeFd(std::vector<int>* fds, int fd) {
  for (size_t i = 0; i < fds->size(); i++) {
    if ((*fds)[i] == fd) {
      fds->erase(fds->begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

Identity identityOf(int fd) {
  Identity id;
#if defined(_WIN32)
  BY_HANDLE_FILE_INFORMATION info;
  HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  noteSystemCall();
  id.regular = true;
  if (file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &info)) {
    id.regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    id.device = info.dwVolumeSerialNumber;
    id.file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    id.length =
        static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  }
#else
  struct stat st;
#if defined(__linux__)
  timespec seen{}, coarse{};
  clock_gettime(CLOCK_REALTIME, &seen);
  clock_getres(CLOCK_REALTIME_COARSE, &coarse);
#endif
  noteSystemCall();
  if (fstat(fd, &st) == 0) {
    id.regular = S_ISREG(st.st_mode);
    id.device = static_cast<uint64_t>(st.st_dev);
    id.file = static_cast<uint64_t>(st.st_ino);
    id.length = static_cast<int64_t>(st.st_size);
#if defined(__linux__)
    id.stamped = true;
    id.changeSeconds = static_cast<int64_t>(st.st_ctim.tv_sec);
    id.changeNanoseconds = static_cast<int64_t>(st.st_ctim.tv_nsec);
    id.modifySeconds = static_cast<int64_t>(st.st_mtim.tv_sec);
    id.modifyNanoseconds = static_cast<int64_t>(st.st_mtim.tv_nsec);
    id.seenSeconds = static_cast<int64_t>(seen.tv_sec);
    id.seenNanoseconds = static_cast<int64_t>(seen.tv_nsec);
    id.coarseNanoseconds = static_cast<int64_t>(coarse.tv_sec) * 1000000000 + coarse.tv_nsec;
#endif
  }
#endif
  return id;
}

bool canReserve(const FileCache* c) {
  return c->reservable && c->raw->reserve != nullptr && !reserveRefused();
}

// Sets aside the disk space that bytes up to end will need, before they are
// accepted into a window; false when the disk has no room for them. Where
// nothing can be set aside, true, and the write goes to the file.
// The first bytes past the file's length on disk are set aside to the block
// they end in, so an edit that lengthens a file a little (its room, a small
// frame) keeps nothing past its last block and its close has nothing to give
// back. Past them space is set aside a window at a time, so a file that
// grows by rows costs one reservation per window rather than one per write.
const int64_t kReserveBlock = 4096;
const int64_t kReserveExactly = 16 * 1024;

int64_t roundUp(int64_t at, int64_t unit) { return (at + unit - 1) / unit * unit; }

bool reserveUpTo(FileCache* c, int fd, int64_t end) {
  if (end <= c->reserved || !canReserve(c)) return true;
  int64_t mark = roundUp(end, end - c->physical <= kReserveExactly ? kReserveBlock : kSlotSize);
  ReserveResult r = c->raw->reserve(fd, c->reserved, mark - c->reserved);
  if (r == kReserveNoSpace) {
    // The whole window may not fit where the bytes asked for still do.
    r = c->raw->reserve(fd, c->reserved, end - c->reserved);
    mark = end;
  }
  if (r == kReserveUnsupported) {
    c->reservable = false;
    return true;
  }
  if (r == kReserveNoSpace) return false;
  c->reserved = mark;
  return true;
}

// Ends the file at `at` through fd. Space set aside past the file's end on
// disk stays set aside until the last writer closes (giveBackReserve): an
// edit makes sure of its room by writing it and cutting back, and must not
// lose it to another writer before it writes there.
bool cutAt(FileCache* c, int fd, int64_t at) {
  // The file on disk ends there already: what lies past it is only in the
  // windows, which the caller trims. A cut would only free what is set
  // aside, to be set aside again: two calls an edit's room check paid.
  if (at == c->physical) return true;
  bool setAside = c->reserved > c->physical && c->reserved > at;
  if (!c->raw->truncate(fd, at)) return false;
  if (!setAside) {
    if (c->reserved > at) c->reserved = at;
    return true;
  }
  // A cut that lengthens the file frees nothing; one at or below the length
  // on disk frees the blocks past it (ext4 even at the same length), so they
  // are set aside again.
  if (at > c->physical) return true;
  if (canReserve(c)) {
    ReserveResult r = c->raw->reserve(fd, at, c->reserved - at);
    if (r == kReserved) return true;
    if (r == kReserveUnsupported) c->reservable = false;
  }
  // Whatever a failed reservation took goes back with the record.
  if (c->raw->unreserve != nullptr) c->raw->unreserve(fd, at, c->reserved - at);
  c->reserved = at;
  return true;
}

// What was set aside beyond the file's end goes back when the last handle
// that can write closes, so a closed file occupies no more disk than its
// length needs. The file's own length: bytes that could not be written back
// are gone with this handle.
void giveBackReserve(FileCache* c, int fd) {
  // Within the last block nothing is kept that the file does not hold.
  if (c->reserved <= roundUp(c->physical, kReserveBlock) || c->raw->unreserve == nullptr) return;
  int64_t end = c->raw->seek(fd, 0, 2);
  if (end < 0) return;
  if (c->raw->unreserve(fd, end, c->reserved - end)) c->reserved = end;
}

// A write on a file that cannot reserve: where it lengthens the file, the
// file system's answer is the caller's, so it goes straight there, after
// every unwritten byte below it (so a failure leaves nothing pending).
int64_t writeUnreserved(FileCache* c, int fd, int64_t position, const uint8_t* buffer,
                        uint32_t count) {
  if (!writeBackAll(c)) return -1;
  int64_t n = writeAt(c, fd, position, buffer, count);
  if (n <= 0) return n;
  absorb(c, position, buffer, static_cast<uint32_t>(n));
  if (position + n > c->length) c->length = position + n;
  return n;
}

void removeFrom(Bucket* bucket, FileCache* c) {
  for (size_t i = 0; i < bucket->caches.size(); i++) {
    if (bucket->caches[i] == c) {
      bucket->caches.erase(bucket->caches.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

uint32_t slotsWithBuffers(const FileCache* c) {
  uint32_t n = 0;
  for (const Slot& s : c->slots) {
    if (s.data != nullptr) n++;
  }
  return n;
}

// Whether a cache whose last handle closed holds bytes worth keeping for the
// next open: clean ones of the file as it was measured. Under the bucket's
// lock, with nothing else reaching the cache.
bool worthKeeping(const FileCache* c) {
  if (!c->keepable || c->failed) return false;
  bool any = false;
  for (const Slot& s : c->slots) {
    if (s.dirty()) return false;
    if (s.knownHi > s.knownLo) any = true;
  }
  return any && slotsWithBuffers(c) <= kKeptSlots;
}

// Keeps a cache with no handle in its bucket, under the bucket's lock:
// whether the kept caches now hold more than they may.
bool keep(FileCache* c) {
  c->kept = true;
  c->keptSince = std::chrono::steady_clock::now().time_since_epoch().count();
  c->keptSlots = slotsWithBuffers(c);
  Registry& r = registry();
  return r.keptSlots.fetch_add(c->keptSlots, std::memory_order_relaxed) + c->keptSlots > kKeptSlots;
}

// An open takes a kept cache back, or a kept cache is given up, under its
// bucket's lock.
void unkeep(FileCache* c) {
  c->kept = false;
  registry().keptSlots.fetch_sub(c->keptSlots, std::memory_order_relaxed);
}

// Gives up kept caches, the least recently closed first, until they hold
// no more than three quarters of what they may (all of them when all is
// set), so that one look over the buckets serves many closes. Only a close
// that takes the kept caches past their limit comes here; one that finds
// another thread at it leaves it to that one.
void giveUpKept(bool all) {
  Registry& r = registry();
  if (r.givingUp.exchange(true, std::memory_order_acquire)) {
    if (!all) return;
    while (r.givingUp.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
  }
  struct Candidate {
    Bucket* bucket;
    FileCache* cache;
    int64_t since;
  };
  std::vector<Candidate> candidates;
  for (Bucket& b : r.buckets) {
    MutexHold bucketHold(&b.lock);
    for (FileCache* each : b.caches) {
      if (each->kept) candidates.push_back(Candidate{&b, each, each->keptSince});
    }
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& x, const Candidate& y) { return x.since < y.since; });
  uint32_t target = all ? 0 : kKeptSlots * 3 / 4;
  for (const Candidate& k : candidates) {
    if (r.keptSlots.load(std::memory_order_relaxed) <= target) break;
    FileCache* c = nullptr;
    {
      // Still there and kept, unless an open took it back meanwhile.
      MutexHold bucketHold(&k.bucket->lock);
      for (FileCache* each : k.bucket->caches) {
        if (each == k.cache && each->kept && each->keptSince == k.since) c = each;
      }
      if (c == nullptr) continue;
      unkeep(c);
      removeFrom(k.bucket, c);
    }
    release(c);
  }
  r.givingUp.store(false, std::memory_order_release);
}

}  // namespace

void cacheForgetKept() { giveUpKept(true); }

bool cacheAttach(int fd, const RawFile* raw, bool readable, bool writable, bool truncated) {
  if (fd < 0) return false;
  std::atomic<Handle*>* slot = handleSlot(fd, true);
  if (slot == nullptr) return false;
  Identity identity = identityOf(fd);
  if (!identity.regular) return false;
  int64_t length = identity.length >= 0 ? identity.length : raw->seek(fd, 0, 2);
  if (length < 0) return false;
  Bucket& bucket = bucketOf(identity);
  FileCache* c = nullptr;
  {
    // Found and counted under the bucket's lock, so the close of the
    // file's last handle cannot free it meanwhile.
    MutexHold hold(&bucket.lock);
    if (identity.known()) {
      for (FileCache* each : bucket.caches) {
        if (each->identity == identity) c = each;
      }
    }
    if (c == nullptr) {
      c = new FileCache();
      c->identity = identity;
      c->raw = raw;
      c->physical = c->length = c->reserved = length;
      c->measured = identity;
      c->keepable = identity.settled();
      bucket.caches.push_back(c);
    } else if (c->kept) {
      unkeep(c);
    }
    c->attached++;
  }
  {
    MutexHold hold(&c->lock);
    if (c->fds.empty()) {
      // No handle is open: every byte was written back. What the windows
      // hold is kept only for the file as it was when they were filled.
      if (!c->keepable || !c->measured.unchanged(identity)) {
        withdrawFrozen(c);
        for (Slot& s : c->slots) s.forget();
        c->lastFillLo = c->lastFillHi = -1;
      }
      c->measured = identity;
      c->keepable = identity.settled();
      c->physical = c->length = c->reserved = length;
      c->failed = false;
    } else if (!c->measured.unchanged(identity)) {
      // Changed under the open handles, by others than these.
      c->keepable = false;
    }
    if (writable) withdrawFrozen(c);
    if (truncated) {
      // The open cut the file after every write so far: those are gone too.
      drainPins(c);
      for (Slot& s : c->slots) s.forget();
      c->physical = c->length = c->reserved = 0;
      c->failed = false;
      c->keepable = false;
    }
    c->fds.push_back(fd);
    if (readable) c->readers.push_back(fd);
    if (writable) c->writers.push_back(fd);
  }
  Handle* h = new Handle();
  h->cache = c;
  h->readable = readable;
  h->writable = writable;
  slot->store(h, std::memory_order_release);
  return true;
}

int cacheDetach(int fd) {
  std::atomic<Handle*>* slot = handleSlot(fd, false);
  Handle* h = slot == nullptr ? nullptr : slot->exchange(nullptr, std::memory_order_acq_rel);
  if (h == nullptr) return -1;
  FileCache* c = h->cache;
  bool writable = h->writable;
  delete h;
  bool ok;
  {
    MutexHold hold(&c->lock);
    if (writable) drainPins(c);
    // A reader's close reports nothing of the writers' bytes: theirs does.
    ok = !writable || writeBackAll(c);
    if (writable && c->writers.size() == 1) giveBackReserve(c, fd);
    removeFd(&c->fds, fd);
    removeFd(&c->readers, fd);
    removeFd(&c->writers, fd);
    if (writable && c->writers.empty()) c->mayFreeze = true;
    if (!c->fds.empty() && c->writers.empty()) {
      // Nothing can be written back any more: forget what could not be.
      for (Slot& s : c->slots) {
        if (s.dirty()) s.forget();
        s.dirtyLo = s.dirtyHi = 0;
      }
      c->length = c->physical;
      c->failed = false;
    }
  }
  bool last = false, over = false;
  {
    Bucket& bucket = bucketOf(c->identity);
    MutexHold hold(&bucket.lock);
    // No handle and no open can reach the cache now but through the bucket.
    if (--c->attached == 0) {
      if (worthKeeping(c)) {
        over = keep(c);
      } else {
        last = true;
        removeFrom(&bucket, c);
      }
    }
  }
  if (last) release(c);
  if (over) giveUpKept(false);
  return ok ? 1 : 0;
}

int64_t cacheRead(int fd, uint8_t* buffer, uint32_t count) {
  Handle* h = handleOf(fd);
  if (h == nullptr || !h->readable) return -1;
  FileCache* c = h->cache;
  Tally* mine = c->frozen.load(std::memory_order_acquire) ? myOwnTally() : nullptr;
  if (mine != nullptr) {
    // Marked first, then checked: a withdrawal either sees the mark and
    // waits, or came first and this read takes the lock.
    mine->reading.store(c, std::memory_order_seq_cst);
    int64_t n = c->frozen.load(std::memory_order_seq_cst) ? readFrozen(c, h, buffer, count) : -1;
    mine->reading.store(nullptr, std::memory_order_release);
    if (n >= 0) return n;
  }
  PendingCopy pending[kPendingCopies];
  int pendingCount = 0;
  int64_t n;
  {
    MutexHold hold(&c->lock);
    int64_t at = h->position.load(std::memory_order_relaxed);
    if (at >= c->length || count == 0) return 0;
    if (c->length - at < count) count = static_cast<uint32_t>(c->length - at);
    n = readThrough(c, at, buffer, count, pending, &pendingCount);
    if (n > 0) h->position.store(at + n, std::memory_order_relaxed);
    if (c->mayFreeze) {
      c->mayFreeze = false;
      offerFrozen(c);
    }
  }
  // The pins keep these bytes as they are until the copies are made.
  for (int i = 0; i < pendingCount; i++) {
    const PendingCopy& p = pending[i];
    std::memcpy(p.to, p.slot->data + p.from, p.count);
    const_cast<Slot*>(p.slot)->pins.fetch_sub(1, std::memory_order_release);
  }
  return n;
}

int64_t cacheWrite(int fd, const uint8_t* buffer, uint32_t count) {
  Handle* h = handleOf(fd);
  if (h == nullptr || !h->writable) return -1;
  FileCache* c = h->cache;
  MutexHold hold(&c->lock);
  drainPins(c);
  c->keepable = false;
  if (c->failed && !writeBackAll(c)) return -1;
  int64_t at = h->position.load(std::memory_order_relaxed);
  if (!reserveUpTo(c, fd, at + count)) return -1;
  if (at > c->length) {
    // The gap reads as zeros, as the file system makes it.
    if (!c->raw->truncate(fd, at)) return -1;
    c->physical = c->length = at;
  }
  int64_t n;
  if (!canReserve(c) && at + count > c->physical) {
    n = writeUnreserved(c, fd, at, buffer, count);
  } else if (count >= kSlotSize) {
    if (!dropOverlapping(c, at, at + count, false)) return -1;
    n = writeAt(c, fd, at, buffer, count);
    if (n > 0 && at + n > c->length) c->length = at + n;
  } else {
    n = writeThrough(c, at, buffer, count);
  }
  if (n > 0) h->position.store(at + n, std::memory_order_relaxed);
  return n;
}

int64_t cacheTruncate(int fd) {
  Handle* h = handleOf(fd);
  if (h == nullptr || !h->writable) return -1;
  FileCache* c = h->cache;
  MutexHold hold(&c->lock);
  drainPins(c);
  c->keepable = false;
  int64_t at = h->position.load(std::memory_order_relaxed);
  if (!cutAt(c, fd, at)) return -1;
  for (Slot& s : c->slots) {
    if (s.start < 0) continue;
    int64_t keep = at - s.start;  // bytes of the slot still in the file
    if (keep <= 0) {
      s.forget();
      continue;
    }
    if (keep >= kSlotSize) continue;
    uint32_t k = static_cast<uint32_t>(keep);
    if (s.knownHi > k) s.knownHi = k;
    if (s.knownLo >= s.knownHi) s.forget();
    if (s.dirtyHi > k) s.dirtyHi = k;
    if (s.dirtyLo >= s.dirtyHi) s.dirtyLo = s.dirtyHi = 0;
  }
  c->physical = c->length = at;
  return 0;
}

int64_t cacheSeek(int fd, int64_t offset, int origin, int64_t limit) {
  Handle* h = handleOf(fd);
  if (h == nullptr) return -1;
  int64_t base;
  if (origin == 2) {
    if (h->cache->frozen.load(std::memory_order_acquire)) {
      base = h->cache->frozenLength.load(std::memory_order_relaxed);
    } else {
      MutexHold hold(&h->cache->lock);
      base = h->cache->length;
    }
  } else {
    base = origin == 0 ? 0 : h->position.load(std::memory_order_relaxed);
  }
  int64_t target = base + offset;
  if (target < 0 || target > limit) return -1;
  h->position.store(target, std::memory_order_relaxed);
  return target;
}

bool cacheHas(int fd) { return handleOf(fd) != nullptr; }

uint64_t cacheBytesHeld() { return registry().held.load(std::memory_order_relaxed); }

uint64_t cachePeakBytes() { return registry().peak.load(std::memory_order_relaxed); }

void cacheResetPeak() {
  Registry& r = registry();
  r.peak.store(r.held.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

}  // namespace krn
