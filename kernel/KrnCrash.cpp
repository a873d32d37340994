// The crash points and the simulated power cut of KrnCrash.h, and the
// journal's test controls of KrnTesting.h.
//
// The power cut keeps, for every change not yet synced, what it overwrote
// and what it wrote; at the cut it undoes them all, newest first, which
// leaves every file as its last sync left it, then (when tearing) makes
// again the ones the seed keeps, oldest first, some of them only in part,
// as a disk that reorders and tears what it was not told to keep does.
#include "KrnCrash.h"

#include <atomic>
#include <cstdlib>
#include <vector>

#include "KrnLock.h"
#include "KrnState.h"
#include "KrnTesting.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace krn {
namespace {

// The armed crash, the armed journal fault and their counters, set by the krnTest functions at the
// end and read by the hooks in between. Zero in at or failFrom means nothing is armed, which works
// because the counts compared with them start at 1.
struct Crash {
  std::atomic<uint32_t> points{0};
  std::atomic<uint32_t> at{0};
  std::atomic<int> how{kKrnCrashKill};
  std::atomic<uint32_t> seed{0};
  std::atomic<uint32_t> journalOps{0};
  std::atomic<uint32_t> failFrom{0};
  std::atomic<uint32_t> failCount{0};
  std::atomic<uint32_t> journalCalls{0};
  std::atomic<bool> off{false};
  std::atomic<bool> recording{false};
};

// Never deleted, so hooks that run during static destruction still find it.
Crash* const gCrash = new Crash();

#if !defined(_WIN32)
enum SimKind { kSimWrite, kSimCut, kSimCreate, kSimRemove };

// One unsynced change, holding enough to undo it and to make it again. Only creates and removes
// fill folder, since a sync of that folder settles them.
struct SimOp {
  SimKind kind;
  NativeName path, folder;
  int64_t offset = 0;      // write: where; cut: the new length
  int64_t oldLength = 0;   // the file's length before
  std::vector<uint8_t> oldBytes, newBytes;
};

struct Sim {
  Mutex lock;
  std::vector<SimOp> ops;
};

Sim* const gSim = new Sim();

bool recording() { return gCrash->recording.load(std::memory_order_relaxed); }

int64_t lengthOf(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

// An empty range gives no bytes, as for a write that starts at or past the end. A short or failed
// read gives just what arrived.
std::vector<uint8_t> readRange(int fd, int64_t from, int64_t to) {
  std::vector<uint8_t> bytes;
  if (to <= from) return bytes;
  bytes.resize(static_cast<size_t>(to - from));
  ssize_t n = pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(from));
  bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return bytes;
}

void putAt(int fd, const std::vector<uint8_t>& bytes, size_t count, int64_t offset) {
  if (count > 0 && pwrite(fd, bytes.data(), count, static_cast<off_t>(offset)) < 0) return;
}

// Relies on newest-first order: each record describes the file as the changes before it left it.
void undo(const SimOp& op) {
  if (op.kind == kSimCreate) {
    unlink(op.path.c_str());
    return;
  }
  // O_CREAT brings back a file that was removed.
  int fd = open(op.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (op.kind == kSimRemove) {
    if (ftruncate(fd, 0) == 0) putAt(fd, op.oldBytes, op.oldBytes.size(), 0);
  } else if (op.kind == kSimWrite) {
    // A 50-byte write at 80 into a 100-byte file saved 20 old bytes; they go back at 80, then the
    // cut from 130 to 100 drops the rest.
    putAt(fd, op.oldBytes, op.oldBytes.size(), op.offset);
    if (ftruncate(fd, static_cast<off_t>(op.oldLength)) != 0) {
    }
  } else {
    // The length comes back first, then the lost tail is put at the cut. A cut that had lengthened
    // the file saved no bytes, and this alone undoes it.
    if (ftruncate(fd, static_cast<off_t>(op.oldLength)) == 0) {
      putAt(fd, op.oldBytes, op.oldBytes.size(), op.offset);
    }
  }
  close(fd);
}

// part: the share of a write that reaches the disk (all of it, or a torn
// half); other changes reach it whole.
void redo(const SimOp& op, bool torn) {
  if (op.kind == kSimRemove) {
    unlink(op.path.c_str());
    return;
  }
  // For a create, this open is the whole redo.
  int fd = open(op.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (op.kind == kSimWrite) {
    // A torn write keeps half, rounded down to 512-byte steps: 3000 bytes give 1024. When that
    // rounds to nothing, the plain half is used: 1000 bytes give 500.
    size_t count = torn ? op.newBytes.size() / 2 / 512 * 512 : op.newBytes.size();
    if (torn && count == 0) count = op.newBytes.size() / 2;
    putAt(fd, op.newBytes, count, op.offset);
  } else if (op.kind == kSimCut) {
    if (ftruncate(fd, static_cast<off_t>(op.offset)) != 0) {
    }
  }
  close(fd);
}

// Depends only on the seed and the record's place in the list, so the same seed over the same
// changes tears them alike. 0 and 1 keep the change, 2 loses it, 3 tears it.
uint32_t fateOf(uint32_t seed, size_t index) {
  uint64_t x = (static_cast<uint64_t>(seed) << 32) ^ (index * 0x9E3779B97F4A7C15ull);
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  return static_cast<uint32_t>(x % 4);
}

// Holds the lock throughout, since the hooks append to the same list.
void powerCut(bool tear, uint32_t seed) {
  MutexHold hold(&gSim->lock);
  std::vector<SimOp>& ops = gSim->ops;
  for (size_t i = ops.size(); i-- > 0;) undo(ops[i]);
  if (!tear) return;
  for (size_t i = 0; i < ops.size(); i++) {
    uint32_t fate = fateOf(seed, i);
    if (fate == 2) continue;  // lost
    redo(ops[i], fate == 3);
  }
}
#endif

}  // namespace

void crashPoint(CrashPoint) {
  Crash& c = *gCrash;
  // fetch_add gives each caller its own number, so a single thread meets the armed one.
  uint32_t n = c.points.fetch_add(1, std::memory_order_relaxed) + 1;
  if (n != c.at.load(std::memory_order_relaxed)) return;
#if !defined(_WIN32)
  int how = c.how.load(std::memory_order_relaxed);
  if (how == kKrnCrashStop) {
    // The process halts here until continued, then goes on as if nothing were armed.
    raise(SIGSTOP);
    return;
  }
  if (how != kKrnCrashKill) powerCut(how == kKrnCrashPowerTear, c.seed.load());
#endif
  // Skips exit handlers and destructors, so nothing still buffered in the process gets written
  // out.
  _exit(kKrnCrashExitCode);
}

bool journalOpFails() {
  Crash& c = *gCrash;
  uint32_t n = c.journalOps.fetch_add(1, std::memory_order_relaxed) + 1;
  uint32_t from = c.failFrom.load(std::memory_order_relaxed);
  // With failFrom 3 and failCount 2, operations 3 and 4 fail. Testing n >= from first keeps the
  // unsigned difference from wrapping.
  return from != 0 && n >= from && n - from < c.failCount.load(std::memory_order_relaxed);
}

bool journalOff() { return gCrash->off.load(std::memory_order_relaxed); }

void noteJournalCall() { gCrash->journalCalls.fetch_add(1, std::memory_order_relaxed); }

#if defined(_WIN32)
void simBeforeWrite(int, const NativeName&, const uint8_t*, uint32_t, int64_t) {}
void simBeforeCut(int, const NativeName&, int64_t) {}
void simSynced(const NativeName&) {}
void simCreated(const NativeName&, const NativeName&) {}
void simBeforeRemove(const NativeName&, const NativeName&) {}
void simFolderSynced(const NativeName&) {}
#else
// Must run before the write, while the file still holds the bytes and length to be saved.
void simBeforeWrite(int fd, const NativeName& path, const uint8_t* bytes, uint32_t count,
                    int64_t offset) {
  if (!recording() || path.empty()) return;
  SimOp op;
  op.kind = kSimWrite;
  op.path = path;
  op.offset = offset;
  op.oldLength = lengthOf(fd);
  // Stops at the old end: bytes past it did not exist, and undo removes them by length.
  op.oldBytes = readRange(fd, offset, offset + count < op.oldLength ? offset + count : op.oldLength);
  op.newBytes.assign(bytes, bytes + count);
  MutexHold hold(&gSim->lock);
  gSim->ops.push_back(op);
}

void simBeforeCut(int fd, const NativeName& path, int64_t length) {
  if (!recording() || path.empty()) return;
  SimOp op;
  op.kind = kSimCut;
  op.path = path;
  op.offset = length;
  op.oldLength = lengthOf(fd);
  op.oldBytes = readRange(fd, length, op.oldLength);
  MutexHold hold(&gSim->lock);
  gSim->ops.push_back(op);
}

// Syncing a file settles its writes and cuts but not its name, so creates and removes stay until
// the folder is synced.
void simSynced(const NativeName& path) {
  if (!recording()) return;
  MutexHold hold(&gSim->lock);
  std::vector<SimOp> kept;
  for (SimOp& op : gSim->ops) {
    bool data = op.kind == kSimWrite || op.kind == kSimCut;
    if (!(data && op.path == path)) kept.push_back(std::move(op));
  }
  gSim->ops.swap(kept);
}

void simCreated(const NativeName& path, const NativeName& folder) {
  if (!recording()) return;
  SimOp op;
  op.kind = kSimCreate;
  op.path = path;
  op.folder = folder;
  MutexHold hold(&gSim->lock);
  gSim->ops.push_back(op);
}

// Saves the whole content, because undoing the removal has to rebuild the file from nothing.
void simBeforeRemove(const NativeName& path, const NativeName& folder) {
  if (!recording()) return;
  SimOp op;
  op.kind = kSimRemove;
  op.path = path;
  op.folder = folder;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    op.oldBytes = readRange(fd, 0, lengthOf(fd));
    close(fd);
  }
  MutexHold hold(&gSim->lock);
  gSim->ops.push_back(op);
}

// A synced folder keeps its names made and removed; a file removed for good
// takes its unsynced bytes with it.
void simFolderSynced(const NativeName& folder) {
  if (!recording()) return;
  MutexHold hold(&gSim->lock);
  std::vector<SimOp>& ops = gSim->ops;
  std::vector<SimOp> kept;
  for (size_t i = 0; i < ops.size(); i++) {
    if ((ops[i].kind == kSimCreate || ops[i].kind == kSimRemove) && ops[i].folder == folder) {
      // Older records of the removed file must go too, or undoing one would open it with O_CREAT
      // and bring it back. Records after the removal, of a new file under the same name, are not
      // yet in kept and so survive.
      if (ops[i].kind == kSimRemove) {
        std::vector<SimOp> older;
        for (SimOp& k : kept) {
          if (k.path != ops[i].path) older.push_back(std::move(k));
        }
        kept.swap(older);
      }
      continue;
    }
    kept.push_back(std::move(ops[i]));
  }
  ops.swap(kept);
}
#endif

void crashReset() {
  Crash& c = *gCrash;
  c.points.store(0);
  c.at.store(0);
  c.how.store(kKrnCrashKill);
  c.journalOps.store(0);
  c.failFrom.store(0);
  c.failCount.store(0);
  c.journalCalls.store(0);
  c.off.store(false);
  // Recording stops before the list is cleared, so hooks called from here on add nothing.
  c.recording.store(false);
#if !defined(_WIN32)
  MutexHold hold(&gSim->lock);
  gSim->ops.clear();
#endif
}

}  // namespace krn

extern "C" {

// Counts from now: with 7 points passed, n of 3 fires at the 10th. Changes are recorded only from
// this call on, so a power cut goes back no further. An n of 0 disarms.
void krnTestCrashAt(uint32_t n, KrnCrash how, uint32_t seed) {
  krn::Crash& c = *krn::gCrash;
  c.how.store(how);
  c.seed.store(seed);
  c.recording.store((how == kKrnCrashPowerLoss || how == kKrnCrashPowerTear) && n != 0);
  c.at.store(n == 0 ? 0 : c.points.load() + n);
}

// Counts with nothing armed too, so a plain run shows how many points there are to crash at.
uint32_t krnTestCrashPoints(void) { return krn::gCrash->points.load(); }

// Fails count operations starting with the nth from now; an n of 0 ends the faults.
void krnTestFailJournal(uint32_t n, uint32_t count) {
  krn::Crash& c = *krn::gCrash;
  c.failCount.store(count);
  c.failFrom.store(n == 0 ? 0 : c.journalOps.load() + n);
}

uint32_t krnTestJournalCalls(void) { return krn::gCrash->journalCalls.load(); }

void krnTestNoJournal(int32_t on) { krn::gCrash->off.store(on != 0); }

}  // extern "C"
