// The rollback journal of KrnJournal.h: the journals of the files this
// process edits, their records, the commit, and the rollback of a hot
// journal at open. The raw layer in KrnFile.cpp calls in before each change.
#include "KrnJournal.h"

#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <unordered_map>
#include <vector>

#include "KrnCrash.h"
#include "KrnHost.h"
#include "KrnLock.h"
#include "KrnState.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace krn {
namespace {

const char kMagic[8] = {'Q', 'V', 'K', 'R', 'N', 'J', 'N', 'L'};
const uint32_t kVersion = 1;
const uint32_t kHeaderSize = 64;
const uint32_t kRecordHead = 16;
// Records are read and written through one buffer of this size, so an
// edit's memory stays this whatever the file's length.
const uint32_t kRecordMost = 256 * 1024;
// Original bytes are kept a little ahead of the writes that need them, the
// more the longer a run goes on, so a tail move of any length costs a few
// syncs of the journal rather than one per write-back.
const int64_t kAheadFirst = 256 * 1024;
const int64_t kAheadMost = 16 * 1024 * 1024;
const int64_t kAlign = 4096;
// The lock lies far past any byte a file of 32-bit positions holds: where
// locks are mandatory (Windows) it keeps no reader from the file's bytes.
const int64_t kLockByte = int64_t{1} << 40;

std::atomic<bool> gDurable{true};

void putLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void putLE64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t getLE32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; i--) v = (v << 8) | p[i];
  return v;
}
uint64_t getLE64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = (v << 8) | p[i];
  return v;
}

uint32_t crcOf(uint32_t crc, const uint8_t* bytes, uint32_t count) {
  return static_cast<uint32_t>(crc32(crc, bytes, count));
}

// ---- The operating system's calls, each through its crash point ----

struct FileFacts {
  bool ok = false;
  uint64_t device = 0, file = 0;
  int64_t length = 0;
  int permission = 0;
};

#if defined(_WIN32)
HANDLE osHandle(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

FileFacts factsOf(int fd) {
  FileFacts f;
  BY_HANDLE_FILE_INFORMATION info;
  noteJournalCall();
  HANDLE h = osHandle(fd);
  if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info)) return f;
  f.ok = true;
  f.device = info.dwVolumeSerialNumber;
  f.file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  f.length = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  f.permission = _S_IREAD | _S_IWRITE;
  return f;
}

bool exists(const NativeName& name) {
  noteJournalCall();
  return GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

int openExisting(const NativeName& name, bool write) {
  noteJournalCall();
  return _wopen(name.c_str(), (write ? _O_RDWR : _O_RDONLY) | _O_BINARY | _O_NOINHERIT);
}

int createNew(const NativeName& name, int permission) {
  noteJournalCall();
  return _wopen(name.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                permission & (_S_IREAD | _S_IWRITE));
}

int64_t readAtOs(int fd, uint8_t* buffer, uint32_t count, int64_t offset) {
  uint32_t done = 0;
  noteJournalCall();
  if (_lseeki64(fd, offset, SEEK_SET) != offset) return -1;
  while (done < count) {
    noteJournalCall();
    int n = _read(fd, buffer + done, count - done);
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  return done;
}

int64_t writeAtOs(int fd, const uint8_t* buffer, uint32_t count, int64_t offset) {
  uint32_t done = 0;
  noteJournalCall();
  if (_lseeki64(fd, offset, SEEK_SET) != offset) return -1;
  while (done < count) {
    noteJournalCall();
    int n = _write(fd, buffer + done, count - done);
    if (n <= 0) return -1;
    done += static_cast<uint32_t>(n);
  }
  return done;
}

bool cutOs(int fd, int64_t length) {
  noteJournalCall();
  return _chsize_s(fd, length) == 0;
}

bool syncOs(int fd) {
  noteJournalCall();
  return FlushFileBuffers(osHandle(fd)) != 0;
}

// NTFS keeps its own log of names: a made or removed name needs no sync.
bool syncFolderOs(const NativeName&) { return true; }

bool removeOs(const NativeName& name) {
  noteJournalCall();
  return DeleteFileW(name.c_str()) != 0 || GetLastError() == ERROR_FILE_NOT_FOUND;
}

int dupOs(int fd) {
  noteJournalCall();
  return _dup(fd);
}

void closeOs(int fd) {
  noteJournalCall();
  _close(fd);
}

bool lockOs(int fd, bool exclusive) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(kLockByte & 0xFFFFFFFF);
  at.OffsetHigh = static_cast<DWORD>(kLockByte >> 32);
  noteJournalCall();
  return LockFileEx(osHandle(fd), exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0, 0, 1, 0, &at) != 0;
}

void unlockOs(int fd) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(kLockByte & 0xFFFFFFFF);
  at.OffsetHigh = static_cast<DWORD>(kLockByte >> 32);
  noteJournalCall();
  UnlockFileEx(osHandle(fd), 0, 1, 0, &at);
}

// A descriptor that can write the file fd is open on, found again by name
// and held to the same file number: Windows has no way from the handle.
int reopenForWriting(int fd, const NativeName& path) {
  FileFacts want = factsOf(fd);
  int again = openExisting(path, true);
  if (again < 0) return -1;
  FileFacts got = factsOf(again);
  if (!want.ok || !got.ok || got.device != want.device || got.file != want.file) {
    closeOs(again);
    return -1;
  }
  return again;
}

NativeName journalNameOf(const NativeName& path) { return path + L".krnjournal"; }

NativeName folderOf(const NativeName& path) {
  size_t cut = path.find_last_of(L"\\/");
  return cut == NativeName::npos ? NativeName(L".") : path.substr(0, cut + 1);
}
#else
FileFacts factsOf(int fd) {
  FileFacts f;
  struct stat st;
  noteJournalCall();
  if (fstat(fd, &st) != 0) return f;
  f.ok = true;
  f.device = static_cast<uint64_t>(st.st_dev);
  f.file = static_cast<uint64_t>(st.st_ino);
  f.length = static_cast<int64_t>(st.st_size);
  f.permission = static_cast<int>(st.st_mode & 0666);
  return f;
}

bool exists(const NativeName& name) {
  noteJournalCall();
  return access(name.c_str(), F_OK) == 0;
}

int openExisting(const NativeName& name, bool write) {
  noteJournalCall();
  return open(name.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW);
}

int createNew(const NativeName& name, int permission) {
  noteJournalCall();
  return open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
              static_cast<mode_t>(permission));
}

int64_t readAtOs(int fd, uint8_t* buffer, uint32_t count, int64_t offset) {
  uint32_t done = 0;
  while (done < count) {
    noteJournalCall();
    ssize_t n = pread(fd, buffer + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  return done;
}

int64_t writeAtOs(int fd, const uint8_t* buffer, uint32_t count, int64_t offset) {
  uint32_t done = 0;
  while (done < count) {
    noteJournalCall();
    ssize_t n = pwrite(fd, buffer + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    done += static_cast<uint32_t>(n);
  }
  return done;
}

bool cutOs(int fd, int64_t length) {
  noteJournalCall();
  return ftruncate(fd, static_cast<off_t>(length)) == 0;
}

bool syncOs(int fd) {
  noteJournalCall();
  return fdatasync(fd) == 0;
}

// A made or removed name lasts a power cut only once its folder is synced.
bool syncFolderOs(const NativeName& folder) {
  noteJournalCall();
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  noteJournalCall();
  bool ok = fsync(fd) == 0;
  noteJournalCall();
  close(fd);
  return ok;
}

bool removeOs(const NativeName& name) {
  noteJournalCall();
  return unlink(name.c_str()) == 0 || errno == ENOENT;
}

int dupOs(int fd) {
  noteJournalCall();
  return fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

void closeOs(int fd) {
  noteJournalCall();
  close(fd);
}

// Locks of the open file description (not of the process), so two handles
// of this process on one file lock apart as two processes would, and the
// lock goes with the description: a kill drops it.
bool lockOs(int fd, bool exclusive) {
  struct flock fl = {};
  fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(kLockByte);
  fl.l_len = 1;
  for (;;) {
    noteJournalCall();
    if (fcntl(fd, F_OFD_SETLKW, &fl) == 0) return true;
    if (errno != EINTR) return false;
  }
}

void unlockOs(int fd) {
  struct flock fl = {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(kLockByte);
  fl.l_len = 1;
  noteJournalCall();
  fcntl(fd, F_OFD_SETLK, &fl);
}

// The very file fd is open on, whatever its name leads to now.
int reopenForWriting(int fd, const NativeName&) {
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  noteJournalCall();
  return open(self.c_str(), O_RDWR | O_CLOEXEC);
}

const size_t kNameMost = 255;  // NAME_MAX of the file systems Linux runs on

NativeName journalNameOf(const NativeName& path) {
  static const char kSuffix[] = ".krnjournal";
  size_t cut = path.rfind('/');
  size_t leafAt = cut == NativeName::npos ? 0 : cut + 1;
  NativeName leaf = path.substr(leafAt);
  if (leaf.size() + sizeof kSuffix - 1 > kNameMost) {
    // Too long to take the suffix: its head and a checksum of it all.
    uint32_t crc = crcOf(0, reinterpret_cast<const uint8_t*>(leaf.data()),
                         static_cast<uint32_t>(leaf.size()));
    char tag[10];
    static const char kHex[] = "0123456789abcdef";
    tag[0] = '~';
    for (int i = 0; i < 8; i++) tag[1 + i] = kHex[(crc >> (28 - 4 * i)) & 0xF];
    tag[9] = '\0';
    leaf = leaf.substr(0, kNameMost - (sizeof kSuffix - 1) - 9) + tag;
  }
  return path.substr(0, leafAt) + leaf + kSuffix;
}

NativeName folderOf(const NativeName& path) {
  size_t cut = path.rfind('/');
  if (cut == NativeName::npos) return ".";
  return cut == 0 ? "/" : path.substr(0, cut);
}
#endif

bool durable() { return gDurable.load(std::memory_order_relaxed); }

bool writeJournal(int fd, const NativeName& name, const uint8_t* bytes, uint32_t count,
                  int64_t offset) {
  crashPoint(kPointJournalWrite);
  if (journalOpFails()) return false;
  simBeforeWrite(fd, name, bytes, count, offset);
  return writeAtOs(fd, bytes, count, offset) == count;
}

bool syncJournal(int fd, const NativeName& name) {
  if (!durable()) return true;
  crashPoint(kPointJournalSync);
  if (journalOpFails()) return false;
  if (!syncOs(fd)) return false;
  simSynced(name);
  return true;
}

bool syncFolder(const NativeName& folder) {
  if (!durable()) return true;
  crashPoint(kPointFolderSync);
  if (!syncFolderOs(folder)) return false;
  simFolderSynced(folder);
  return true;
}

bool removeJournal(const NativeName& name, const NativeName& folder) {
  crashPoint(kPointJournalRemove);
  if (journalOpFails()) return false;
  simBeforeRemove(name, folder);
  return removeOs(name);
}

// ---- Journals being written ----

struct Range {
  int64_t lo, hi;
};

struct Journal {
  Mutex lock;
  uint64_t device = 0, file = 0;
  NativeName path, name, folder;
  int writers = 0;
  std::vector<int> readers;  // writers' descriptors that can read
  std::atomic<bool> started{false};  // the journal is on disk and the lock held
  bool failed = false;       // a journal operation failed: the edit is undone
  int lockFd = -1, fd = -1;
  int64_t original = 0;  // the file's length at the start of the edit
  int64_t end = 0;       // the journal's length
  int64_t ahead = kAheadFirst;
  uint64_t salt = 0;
  std::vector<Range> covered;  // kept original bytes, sorted and apart
  std::vector<uint8_t> buffer;
};

// Journals by descriptor in a table read without a lock (every write of
// the filter asks), and those past it in a map; a descriptor is used by one
// thread at a time and leaves the table before its journal goes.
const size_t kTableFds = 4096;

struct Registry {
  Mutex lock;
  std::vector<Journal*> journals;
  std::atomic<Journal*> table[kTableFds] = {};
  std::unordered_map<int, Journal*> beyond;
};

Registry* const gRegistry = new Registry();

Journal* journalOf(int fd) {
  if (fd < 0) return nullptr;
  if (static_cast<size_t>(fd) < kTableFds) {
    return gRegistry->table[fd].load(std::memory_order_acquire);
  }
  MutexHold hold(&gRegistry->lock);
  auto found = gRegistry->beyond.find(fd);
  return found == gRegistry->beyond.end() ? nullptr : found->second;
}

// Under the registry's lock.
void setJournalOf(int fd, Journal* j) {
  if (static_cast<size_t>(fd) < kTableFds) {
    gRegistry->table[fd].store(j, std::memory_order_release);
  } else if (j != nullptr) {
    gRegistry->beyond[fd] = j;
  } else {
    gRegistry->beyond.erase(fd);
  }
}

bool liveHere(uint64_t device, uint64_t file) {
  MutexHold hold(&gRegistry->lock);
  for (Journal* j : gRegistry->journals) {
    if (j->device == device && j->file == file && j->started.load()) return true;
  }
  return false;
}

uint64_t freshSalt() {
  static std::atomic<uint64_t> counter{0};
  uint64_t now = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&counter));
#if defined(_WIN32)
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  now ^= static_cast<uint64_t>(t.QuadPart) * 0x9E3779B97F4A7C15ull;
  now ^= static_cast<uint64_t>(GetCurrentProcessId()) << 32;
#else
  now ^= static_cast<uint64_t>(getpid()) << 32;
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  now ^= (static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec)) *
         0x9E3779B97F4A7C15ull;
#endif
  return now + counter.fetch_add(1, std::memory_order_relaxed);
}

void makeHeader(uint8_t* h, uint64_t device, uint64_t file, int64_t original, uint64_t salt) {
  std::memset(h, 0, kHeaderSize);
  std::memcpy(h, kMagic, 8);
  putLE32(h + 8, kVersion);
  putLE32(h + 12, kHeaderSize);
  putLE64(h + 16, device);
  putLE64(h + 24, file);
  putLE64(h + 32, static_cast<uint64_t>(original));
  putLE64(h + 40, salt);
  putLE32(h + 60, crcOf(0, h, 60));
}

uint32_t recordCrc(uint64_t salt, const uint8_t* head, const uint8_t* bytes, uint32_t count) {
  uint8_t s[8];
  putLE64(s, salt);
  uint32_t crc = crcOf(0, s, 8);
  crc = crcOf(crc, head, 12);
  return crcOf(crc, bytes, count);
}

// ---- Rollback: what a hot journal restores ----

enum Settled { kNoJournal, kStale, kRolledBack, kCannot };

// Puts the journal's original bytes back into the file through fd (open for
// writing), restores its length, syncs it and removes the journal. Closes
// jfd whatever happens: Windows removes no file still open.
bool rollBack(int fd, int jfd, const NativeName& name, const NativeName& folder, int64_t original,
              uint64_t salt) {
  // Cut first: what the edit added past the original end gives back the
  // room the original bytes may need.
  bool ok = cutOs(fd, original);
  std::vector<uint8_t> buffer(kRecordHead + kRecordMost);
  for (int64_t at = kHeaderSize; ok;) {
    uint8_t* head = buffer.data();
    if (readAtOs(jfd, head, kRecordHead, at) != kRecordHead) break;
    int64_t offset = static_cast<int64_t>(getLE64(head));
    uint32_t count = getLE32(head + 8);
    if (count == 0 || count > kRecordMost || offset < 0 || offset + count > original) break;
    uint8_t* bytes = head + kRecordHead;
    if (readAtOs(jfd, bytes, count, at + kRecordHead) != count) break;
    if (recordCrc(salt, head, bytes, count) != getLE32(head + 12)) break;
    ok = writeAtOs(fd, bytes, count, offset) == count;
    at += kRecordHead + count;
  }
  ok = ok && cutOs(fd, original) && syncOs(fd);
  closeOs(jfd);
  if (!ok || !removeOs(name)) return false;
  syncFolderOs(folder);
  return true;
}

// Under the file's lock: what the journal beside it says, and the rollback
// when it is hot. fd writes the file, or is -1 when nothing here can.
Settled settle(int fd, const FileFacts& facts, const NativeName& name, const NativeName& folder) {
  int jfd = openExisting(name, false);
  if (jfd < 0) return exists(name) ? kCannot : kNoJournal;
  uint8_t h[kHeaderSize];
  bool whole = readAtOs(jfd, h, kHeaderSize, 0) == kHeaderSize && std::memcmp(h, kMagic, 8) == 0 &&
               getLE32(h + 8) == kVersion && getLE32(h + 12) == kHeaderSize &&
               getLE32(h + 60) == crcOf(0, h, 60);
  // A header not yet whole was never synced, so the file was not touched;
  // another file number's journal restores nothing of this file. The file
  // number alone: a device number need not survive a restart.
  if (!whole || getLE64(h + 24) != facts.file) {
    closeOs(jfd);
    return removeOs(name) ? kStale : kCannot;
  }
  if (fd < 0) {
    closeOs(jfd);
    return kCannot;
  }
  // Positions are 32-bit: a longer original length is no edit of ours, and
  // must not stretch the file.
  uint64_t original = getLE64(h + 32);
  if (original > INT32_MAX) {
    closeOs(jfd);
    return removeOs(name) ? kStale : kCannot;
  }
  if (!rollBack(fd, jfd, name, folder, static_cast<int64_t>(original), getLE64(h + 40))) {
    return kCannot;
  }
  return kRolledBack;
}

// ---- Writing the journal ----

void fail(Journal* j) { j->failed = true; }

// Takes the file's lock and writes the journal's header: from here on the
// edit can be undone. A hot journal found now belongs to an edit that died
// since this process opened the file: it is rolled back, and this change
// refused, as what the cache holds may be stale.
bool start(Journal* j, int fd) {
  if (j->failed) return false;
  if (j->started) return true;
  j->lockFd = dupOs(fd);
  if (j->lockFd < 0) return false;
  if (!lockOs(j->lockFd, true)) {
    closeOs(j->lockFd);
    j->lockFd = -1;
    return false;
  }
  FileFacts facts = factsOf(fd);
  bool ok = facts.ok && facts.file == j->file;
  if (ok && exists(j->name)) {
    settle(fd, facts, j->name, j->folder);
    ok = false;
  }
  if (ok) {
    crashPoint(kPointJournalCreate);
    ok = !journalOpFails();
  }
  if (ok) {
    j->fd = createNew(j->name, facts.permission | 0600);
    ok = j->fd >= 0;
    if (ok) simCreated(j->name, j->folder);
  }
  if (ok) {
    j->original = facts.length;
    j->salt = freshSalt();
    uint8_t h[kHeaderSize];
    makeHeader(h, j->device, j->file, j->original, j->salt);
    ok = writeJournal(j->fd, j->name, h, kHeaderSize, 0) && syncJournal(j->fd, j->name) &&
         syncFolder(j->folder);
    j->end = kHeaderSize;
    if (!ok) {
      closeOs(j->fd);
      j->fd = -1;
      removeOs(j->name);
    }
  }
  if (!ok) {
    unlockOs(j->lockFd);
    closeOs(j->lockFd);
    j->lockFd = -1;
    fail(j);
    return false;
  }
  j->started.store(true, std::memory_order_release);
  return true;
}

bool covers(const Journal* j, int64_t at) {
  for (const Range& r : j->covered) {
    if (r.lo <= at && at < r.hi) return true;
  }
  return false;
}

void addCovered(Journal* j, int64_t lo, int64_t hi) {
  std::vector<Range> merged;
  for (const Range& r : j->covered) {
    if (r.hi < lo || r.lo > hi) {
      merged.push_back(r);
    } else {
      if (r.lo < lo) lo = r.lo;
      if (r.hi > hi) hi = r.hi;
    }
  }
  size_t i = 0;
  while (i < merged.size() && merged[i].lo < lo) i++;
  merged.insert(merged.begin() + static_cast<std::ptrdiff_t>(i), Range{lo, hi});
  j->covered.swap(merged);
}

int readerOf(const Journal* j) { return j->readers.empty() ? -1 : j->readers.front(); }

// Appends the original bytes of [lo, hi), none of them kept yet.
bool keep(Journal* j, int64_t lo, int64_t hi) {
  int source = readerOf(j);
  if (source < 0) return false;
  if (j->buffer.empty()) j->buffer.resize(kRecordHead + kRecordMost);
  while (lo < hi) {
    uint32_t count = hi - lo < kRecordMost ? static_cast<uint32_t>(hi - lo) : kRecordMost;
    uint8_t* head = j->buffer.data();
    uint8_t* bytes = head + kRecordHead;
    if (readAtOs(source, bytes, count, lo) != count) return false;
    putLE64(head, static_cast<uint64_t>(lo));
    putLE32(head + 8, count);
    putLE32(head + 12, recordCrc(j->salt, head, bytes, count));
    if (!writeJournal(j->fd, j->name, head, kRecordHead + count, j->end)) return false;
    j->end += kRecordHead + count;
    addCovered(j, lo, lo + count);
    lo += count;
  }
  return true;
}

// Keeps the original bytes of [lo, hi) that are not kept yet, and more past
// them in the direction a run of writes goes, then syncs the journal.
bool keepOriginals(Journal* j, int64_t lo, int64_t hi) {
  if (hi > j->original) hi = j->original;
  if (lo >= hi) return true;
  bool down = hi >= j->original || covers(j, hi);
  bool up = lo > 0 && covers(j, lo - 1);
  if (up || down) {
    if (up) hi = hi + j->ahead < j->original ? hi + j->ahead : j->original;
    if (down && !up) lo = lo > j->ahead ? lo - j->ahead : 0;
    if (j->ahead < kAheadMost) j->ahead *= 2;
  } else {
    lo = lo / kAlign * kAlign;
    hi = (hi + kAlign - 1) / kAlign * kAlign;
    if (hi > j->original) hi = j->original;
  }
  bool kept = false;
  int64_t at = lo;
  while (at < hi) {
    if (covers(j, at)) {
      for (const Range& r : j->covered) {
        if (r.lo <= at && at < r.hi) at = r.hi;
      }
      continue;
    }
    int64_t gapEnd = hi;
    for (const Range& r : j->covered) {
      if (r.lo > at && r.lo < gapEnd) gapEnd = r.lo;
    }
    if (!keep(j, at, gapEnd)) return false;
    kept = true;
    at = gapEnd;
  }
  return !kept || syncJournal(j->fd, j->name);
}

bool needsOriginals(const Journal* j, int64_t lo, int64_t hi) {
  if (hi > j->original) hi = j->original;
  int64_t at = lo;
  while (at < hi) {
    if (!covers(j, at)) return true;
    for (const Range& r : j->covered) {
      if (r.lo <= at && at < r.hi) at = r.hi;
    }
  }
  return false;
}

bool before(Journal* j, int fd, int64_t lo, int64_t hi) {
  MutexHold hold(&j->lock);
  if (j->failed || !start(j, fd)) return false;
  if (!needsOriginals(j, lo, hi)) return true;
  if (!keepOriginals(j, lo, hi)) {
    fail(j);
    return false;
  }
  return true;
}

// The end of an edit: the file synced, then the journal removed (the commit
// point) and the removal synced. A failed journal undoes the edit instead.
bool finish(Journal* j, int fd) {
  if (!j->started) return !j->failed;
  bool ok;
  if (j->failed) {
    // What the journal holds is what the file lost: put it back. A journal
    // that cannot be read back stays, hot, for the next open to roll back.
    if (j->fd >= 0) closeOs(j->fd);
    int jfd = openExisting(j->name, false);
    if (jfd >= 0) rollBack(fd, jfd, j->name, j->folder, j->original, j->salt);
    ok = false;
  } else {
    ok = true;
    if (durable()) {
      crashPoint(kPointFileSync);
      ok = syncOs(fd);
      if (ok) simSynced(j->path);
    }
    closeOs(j->fd);
    bool committed = ok && removeJournal(j->name, j->folder);
    // Not committed: undone now, rather than at the next open.
    int jfd = committed ? -1 : openExisting(j->name, false);
    if (jfd >= 0) rollBack(fd, jfd, j->name, j->folder, j->original, j->salt);
    ok = committed && syncFolder(j->folder);
  }
  j->fd = -1;
  unlockOs(j->lockFd);
  closeOs(j->lockFd);
  j->lockFd = -1;
  return ok;
}

}  // namespace

void setDurable(bool on) { gDurable.store(on, std::memory_order_relaxed); }

bool journalOnOpen(int fd, const NativeName& path, bool readable, bool writable) {
  NativeName name = journalNameOf(path);
  if (!exists(name)) return true;
  FileFacts facts = factsOf(fd);
  if (!facts.ok) return false;
  if (liveHere(facts.device, facts.file)) return true;  // this process's own edit
  int rollFd = writable ? fd : reopenForWriting(fd, path);
  int lockFd = rollFd >= 0 ? rollFd : fd;
  // Waits while another process edits the file: its journal is live.
  if (!lockOs(lockFd, rollFd >= 0 || !readable)) {
    if (rollFd >= 0 && rollFd != fd) closeOs(rollFd);
    return false;
  }
  Settled v = settle(rollFd, facts, name, folderOf(path));
  unlockOs(lockFd);
  if (rollFd >= 0 && rollFd != fd) closeOs(rollFd);
  return v != kCannot;
}

bool journalAttach(int fd, const NativeName& path, bool readable) {
  FileFacts facts = factsOf(fd);
  if (!facts.ok) return false;
  MutexHold hold(&gRegistry->lock);
  Journal* j = nullptr;
  for (Journal* each : gRegistry->journals) {
    if (each->device == facts.device && each->file == facts.file) j = each;
  }
  if (j == nullptr) {
    j = new Journal();
    j->device = facts.device;
    j->file = facts.file;
    j->path = path;
    j->name = journalNameOf(path);
    j->folder = folderOf(path);
    gRegistry->journals.push_back(j);
  }
  {
    MutexHold own(&j->lock);
    j->writers++;
    if (readable) j->readers.push_back(fd);
  }
  setJournalOf(fd, j);
  return true;
}

bool journalBegin(int fd) {
  Journal* j = journalOf(fd);
  if (j == nullptr || j->started.load(std::memory_order_acquire) || journalOff()) return true;
  MutexHold hold(&j->lock);
  return start(j, fd);
}

bool journalBeforeWrite(int fd, const uint8_t* bytes, uint32_t count, int64_t offset) {
  Journal* j = journalOf(fd);
  if (j != nullptr && !journalOff() && !before(j, fd, offset, offset + count)) return false;
  crashPoint(kPointFileWrite);
  if (j != nullptr) simBeforeWrite(fd, j->path, bytes, count, offset);
  return true;
}

bool journalBeforeCut(int fd, int64_t length) {
  Journal* j = journalOf(fd);
  // Everything from the cut to the original end is lost by it.
  if (j != nullptr && !journalOff() && !before(j, fd, length, INT64_MAX)) return false;
  crashPoint(kPointFileCut);
  if (j != nullptr) simBeforeCut(fd, j->path, length);
  return true;
}

void journalWriteFailed(int fd, int error) {
#if defined(EDQUOT)
  if (error == EDQUOT) error = ENOSPC;
#endif
  if (error != ENOSPC && error != EFBIG) return;
  Journal* j = journalOf(fd);
  if (j == nullptr) return;
  MutexHold hold(&j->lock);
  // A file only lengthened keeps what it accepted, as any file would; one
  // whose original bytes were overwritten would be neither old nor new.
  if (j->started.load() && !j->covered.empty()) fail(j);
}

bool journalDetach(int fd) {
  Journal* j = nullptr;
  bool last = false;
  {
    MutexHold hold(&gRegistry->lock);
    j = journalOf(fd);
    if (j == nullptr) return true;
    setJournalOf(fd, nullptr);
    MutexHold own(&j->lock);
    for (size_t i = 0; i < j->readers.size(); i++) {
      if (j->readers[i] == fd) {
        j->readers.erase(j->readers.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
    last = --j->writers == 0;
    if (last) {
      for (size_t i = 0; i < gRegistry->journals.size(); i++) {
        if (gRegistry->journals[i] == j) {
          gRegistry->journals.erase(gRegistry->journals.begin() + static_cast<std::ptrdiff_t>(i));
          break;
        }
      }
    }
  }
  if (!last) return true;
  bool ok = finish(j, fd);
  delete j;
  return ok;
}

}  // namespace krn

extern "C" {

void krnSetDurability(int32_t durable) { krn::setDurable(durable != 0); }

}  // extern "C"
