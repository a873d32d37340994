// The file cache behind krnReadFile, krnWriteFile and krnSeekFile. Internal
// to kernel/.
//
// The filter moves files in 1024-byte blocks with a seek before every read
// and write; done one system call each, that costs far more than the bytes.
// So the position is the cache's own, seeks cost nothing, and reads and
// writes go through a few aligned windows of one cache per file, filled with
// positioned reads that start at what was asked and grow while each miss
// lies within a fill's length of the last (a walk that jumps over long
// chunks reads little more than their heads), and written back in whole runs
// when a window is reused, before a long transfer that overlaps it, and when
// a handle closes. A file of up to one window is read whole at its first
// miss. Reads of a window or more, and long reads of a file larger than the
// windows together that they do not hold, go straight into the caller's
// buffer. A cut trims what the windows hold. Handles on the same file share
// its cache, so each sees the others' writes at once.
//
// What the windows hold of a file is kept after its last handle closes (a
// few MiB over all files, the least recently closed given up first) only
// while no byte of it was written or cut through here, and serves the next
// open only when the file is unchanged: the same device and file number,
// length, and change and modification times to the nanosecond, its last
// change well before it was measured (a change within the resolution of the
// clock that stamps files could leave the same time). So a load of every
// frame, one open each, reads a small file once.
//
// A write that lengthens the file first reserves the disk space for it, so a
// full disk fails that write, as it would uncached, instead of a write-back
// that no caller sees. Where the space cannot be reserved (the file system
// does not, or the platform has no way to), a write that lengthens the file
// goes straight to it instead. A write-back that fails otherwise (an I/O
// error) shows at the handle's next write, which then fails, and at close,
// which returns -1.
//
// Write-backs go in file order: before bytes at some offset go to the file,
// every unwritten byte below them does, and the first failure stops the
// rest. So a file whose bytes could not all be stored holds those below the
// failure, never later bytes with earlier ones lost.
//
// The space set aside past the file's end stays set aside while the file is
// open for writing, across cuts too (a writer may make sure of its room by
// writing it and cutting back), and goes back when the last handle open for
// writing closes, whatever handles stay open for reading.
#ifndef QVF_KRNCACHE_H
#define QVF_KRNCACHE_H

#include <cstdint>

namespace krn {

// Each function takes the file's own lock for its call; no process-wide lock
// is held across a system call, so threads on different files never wait
// for one another's transfers, and threads on one file take turns call by
// call, but for their copies: while no handle can write, a read copies out
// of a window outside the lock (a window that holds all its part of the
// file without taking the lock at all), and what would change those bytes
// waits until the copies are made.

enum ReserveResult {
  kReserved,
  kReserveNoSpace,     // the disk or the quota is full
  kReserveUnsupported  // the file system sets nothing aside
};

// The platform's primitives on a descriptor; each moves what it can and
// reports -1 on failure (the read and write ones retry short transfers).
struct RawFile {
  int64_t (*seek)(int fd, int64_t offset, int whence);  // whence 0, 1, 2
  int64_t (*read)(int fd, uint8_t* buffer, uint32_t count);
  int64_t (*write)(int fd, const uint8_t* buffer, uint32_t count);
  bool (*truncate)(int fd, int64_t length);
  // Transfers at an offset, leaving the descriptor's position alone; null
  // where the platform has none, and then a seek comes first.
  int64_t (*readAt)(int fd, uint8_t* buffer, uint32_t count, int64_t offset);
  int64_t (*writeAt)(int fd, const uint8_t* buffer, uint32_t count, int64_t offset);
  // Sets aside disk space for length bytes at offset without changing the
  // file's length. Null where the platform cannot reserve.
  ReserveResult (*reserve)(int fd, int64_t offset, int64_t length);
  // Ends the file at offset, the file's length, and gives back what reserve
  // set aside from there on (length bytes); fd is open for writing.
  bool (*unreserve)(int fd, int64_t offset, int64_t length);
};

// Starts caching an open descriptor, sharing the cache of any handle open on
// the same file; truncated says the open cut the file to nothing. False when
// the file's length cannot be measured.
bool cacheAttach(int fd, const RawFile* raw, bool readable, bool writable, bool truncated);
// Forgets the descriptor, a writer's after writing back everything of the
// file: 1, 0 when that write-back failed, -1 when fd is no handle. The
// descriptor itself stays open. The close of a file's last handle frees its
// cache only when no open is on its way to it.
int cacheDetach(int fd);
// Whether fd is an attached handle.
bool cacheHas(int fd);

// Bytes read at the position, which advances; 0 at the end; -1 on failure.
int64_t cacheRead(int fd, uint8_t* buffer, uint32_t count);
// Bytes written at the position; a write beyond the end first fills the gap
// with zeros. -1 on failure or on a handle not open for writing.
int64_t cacheWrite(int fd, const uint8_t* buffer, uint32_t count);
// Ends the file at the position: 0, or -1.
int64_t cacheTruncate(int fd);
// Moves the position by offset from the start (origin 0), the position (1)
// or the end (2); returns the new position, or -1 with the position kept
// when it would fall outside 0 to limit.
int64_t cacheSeek(int fd, int64_t offset, int origin, int64_t limit);

// Frees what is kept of files no handle has open, for tests that count
// what opens read.
void cacheForgetKept();

// Bytes the caches hold now and at most since the last reset, for reports.
uint64_t cacheBytesHeld();
uint64_t cachePeakBytes();
void cacheResetPeak();

}  // namespace krn

#endif
