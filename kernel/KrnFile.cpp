// File operations on the C runtime: POSIX on Linux, the Win32 C runtime on
// Windows. Modes and permissions arrive with the Windows C runtime's values.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>

#include "KrnCache.h"
#include "KrnJournal.h"
#include "KrnState.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/magic.h>
#include <sys/vfs.h>
#endif
#endif

namespace {

#if !defined(_WIN32)
// wchar_t is UTF-32 here; the file system takes bytes, UTF-8 by custom. A
// lone surrogate U+DC80..U+DCFF is a byte of a name that is not UTF-8 (the
// host's wide name keeps it so, since no code point encodes to it), and is
// written as that byte; any other surrogate names nothing and is refused.
bool toUtf8(const wchar_t* name, std::string* out) {
  for (const wchar_t* p = name; *p != 0; p++) {
    uint32_t c = static_cast<uint32_t>(*p);
    if (c >= 0xDC80 && c <= 0xDCFF) {
      out->push_back(static_cast<char>(c - 0xDC00));
    } else if (c < 0x80) {
      out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (c >> 6)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      if (c >= 0xD800 && c <= 0xDFFF) return false;
      out->push_back(static_cast<char>(0xE0 | (c >> 12)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x110000) {
      out->push_back(static_cast<char>(0xF0 | (c >> 18)));
      out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      return false;
    }
  }
  return true;
}

int openFlags(int32_t mode) {
  int flags = (mode & 0x3) == kKrnReadOnly ? O_RDONLY : ((mode & 0x3) == 1 ? O_WRONLY : O_RDWR);
  if (mode & kKrnCreate) flags |= O_CREAT;
  // _O_TRUNC (0x200) is made a cut after the open, so the journal keeps
  // what it loses.
  if (mode & 0x400) flags |= O_EXCL;   // _O_EXCL
  return flags | O_CLOEXEC;
}

// A file is always readable on Windows; the write permission decides the rest.
mode_t openPermission(int32_t permission) {
  mode_t bits = S_IRUSR | S_IRGRP | S_IROTH;
  if (permission & kKrnPermWrite) bits |= S_IWUSR | S_IWGRP | S_IWOTH;
  return bits;
}

int64_t rawSeek(int fd, int64_t offset, int whence) {
  krn::noteSystemCall();
  return static_cast<int64_t>(lseek(fd, static_cast<off_t>(offset), whence));
}
int64_t rawRead(int fd, void* buffer, uint32_t count) {
  krn::noteSystemCall();
  return static_cast<int64_t>(read(fd, buffer, count));
}
int64_t rawWrite(int fd, const void* buffer, uint32_t count) {
  krn::noteSystemCall();
  return static_cast<int64_t>(write(fd, buffer, count));
}
int64_t rawReadAt(int fd, void* buffer, uint32_t count, int64_t offset) {
  krn::noteSystemCall();
  return static_cast<int64_t>(pread(fd, buffer, count, static_cast<off_t>(offset)));
}
int64_t rawWriteAt(int fd, const void* buffer, uint32_t count, int64_t offset) {
  krn::noteSystemCall();
  return static_cast<int64_t>(pwrite(fd, buffer, count, static_cast<off_t>(offset)));
}
bool rawTruncate(int fd, int64_t length) {
  krn::noteSystemCall();
  return ftruncate(fd, static_cast<off_t>(length)) == 0;
}
int rawClose(int fd) {
  krn::noteSystemCall();
  return close(fd);
}
#else
int64_t rawSeek(int fd, int64_t offset, int whence) {
  krn::noteSystemCall();
  return _lseeki64(fd, offset, whence);
}
int64_t rawRead(int fd, void* buffer, uint32_t count) {
  krn::noteSystemCall();
  return _read(fd, buffer, count);
}
int64_t rawWrite(int fd, const void* buffer, uint32_t count) {
  krn::noteSystemCall();
  return _write(fd, buffer, count);
}
bool rawTruncate(int fd, int64_t length) {
  krn::noteSystemCall();
  return _chsize_s(fd, length) == 0;
}
int rawClose(int fd) {
  krn::noteSystemCall();
  return _close(fd);
}
#endif

// Every cut goes through the journal first: it may lose original bytes.
bool journaledTruncate(int fd, int64_t length) {
  return krn::journalBeforeCut(fd, length) && rawTruncate(fd, length);
}

// Moves count bytes with step (bytes moved so far -> what one call moved),
// retrying short transfers, until all moved, the end, or an error.
template <typename Step>
int64_t transferFully(uint32_t count, Step step) {
  uint32_t done = 0;
  while (done < count) {
    int64_t n = step(done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Signed: in the type of done, a failure would read as 4 GiB moved.
      return done > 0 ? static_cast<int64_t>(done) : -1;
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  return done;
}

int64_t readFully(int fd, uint8_t* buffer, uint32_t count) {
  return transferFully(count, [&](uint32_t done) { return rawRead(fd, buffer + done, count - done); });
}

int64_t writeFully(int fd, const uint8_t* buffer, uint32_t count) {
  return transferFully(count, [&](uint32_t done) { return rawWrite(fd, buffer + done, count - done); });
}

#if !defined(_WIN32)
// Positioned transfers: one system call where a seek and a transfer were two.
int64_t readFullyAt(int fd, uint8_t* buffer, uint32_t count, int64_t offset) {
  return transferFully(count, [&](uint32_t done) {
    return rawReadAt(fd, buffer + done, count - done, offset + done);
  });
}

int64_t writeFullyAt(int fd, const uint8_t* buffer, uint32_t count, int64_t offset) {
  if (!krn::journalBeforeWrite(fd, buffer, count, offset)) return -1;
  int64_t n = transferFully(count, [&](uint32_t done) {
    return rawWriteAt(fd, buffer + done, count - done, offset + done);
  });
  if (n != count) krn::journalWriteFailed(fd, errno);
  return n;
}

// Only a lack of space refuses; any other failure means the file system
// sets nothing aside, and the cache then writes through where it would
// have relied on the reservation.
krn::ReserveResult rawReserve(int fd, int64_t offset, int64_t length) {
  if (krn::roomCallsSkipped()) return krn::kReserved;
#if defined(__linux__)
  for (;;) {
    krn::noteSystemCall();
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(length)) ==
        0) {
      return krn::kReserved;
    }
    if (errno != EINTR) break;
  }
  if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) return krn::kReserveNoSpace;
  return krn::kReserveUnsupported;
#else
  (void)fd, (void)offset, (void)length;
  return krn::kReserveUnsupported;
#endif
}

// Some file systems free blocks set aside past the end only when cut (ext4
// punches nothing past the end), others only when punched (tmpfs ignores a
// cut at the file's own length). Where the file system is known, the one
// call that frees; elsewhere both, the cut first, so the punch only ever
// reaches past the end.
bool rawUnreserve(int fd, int64_t offset, int64_t length) {
  if (krn::roomCallsSkipped()) return true;
#if defined(__linux__)
  struct statfs fs;
  krn::noteSystemCall();
  bool known = fstatfs(fd, &fs) == 0;
  bool cut = !known || fs.f_type != TMPFS_MAGIC;
  bool punch = !known || fs.f_type != EXT4_SUPER_MAGIC;
#else
  bool cut = true, punch = false;
#endif
  if (cut && !journaledTruncate(fd, offset)) return false;
#if defined(__linux__)
  if (punch) {
    krn::noteSystemCall();
    fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
              static_cast<off_t>(length));
  }
#else
  (void)length, (void)punch;
#endif
  return true;
}

const krn::RawFile kRawFile = {rawSeek, readFully, writeFully, journaledTruncate, readFullyAt,
                               writeFullyAt, rawReserve, rawUnreserve};
#else
// The C runtime has no positioned transfers: a seek comes first, here so
// that the journal sees where each write goes.
int64_t writeFullyAt(int fd, const uint8_t* buffer, uint32_t count, int64_t offset) {
  if (!krn::journalBeforeWrite(fd, buffer, count, offset)) return -1;
  if (rawSeek(fd, offset, 0) != offset) return -1;
  int64_t n = writeFully(fd, buffer, count);
  if (n != count) krn::journalWriteFailed(fd, errno);
  return n;
}

const krn::RawFile kRawFile = {rawSeek, readFully, writeFully, journaledTruncate, nullptr,
                               writeFullyAt, nullptr, nullptr};
#endif

// Opens name; the journal's side of it: a hot journal of the file rolled
// back first, a writer joined to the file's journal, and a truncating open
// made a journaled cut. -1 when any of it fails.
int openJournaled(const krn::NativeName& path, int fd, int32_t mode) {
  bool readable = (mode & 0x3) != 1, writable = (mode & 0x3) != 0;
  if (!krn::journalOnOpen(fd, path, readable, writable) ||
      (writable && !krn::journalAttach(fd, path, readable))) {
    rawClose(fd);
    return -1;
  }
  if ((mode & 0x200) != 0 && writable && rawSeek(fd, 0, 2) > 0 && !journaledTruncate(fd, 0)) {
    krn::journalDetach(fd);
    rawClose(fd);
    return -1;
  }
  return fd;
}

}  // namespace

extern "C" {

int32_t krnOpenFile(const wchar_t* name, int32_t mode, int32_t permission) {
  krn::Verdict v = krn::admit(kKrnOpOpen);
  int32_t handle = -1;
  if (v == krn::kProceed && name != nullptr) {
#if defined(_WIN32)
    krn::noteSystemCall();
    int fd = _wopen(name, (mode & ~0x200) | _O_BINARY | _O_NOINHERIT,
                    permission & (_S_IREAD | _S_IWRITE));
    if (fd >= 0) fd = openJournaled(krn::NativeName(name), fd, mode);
#else
    std::string path;
    int fd = -1;
    if (toUtf8(name, &path)) {
      krn::noteSystemCall();
      fd = open(path.c_str(), openFlags(mode), openPermission(permission));
      if (fd >= 0) fd = openJournaled(path, fd, mode);
    }
#endif
    // The cache keeps the position from here on. It refuses what is not a
    // regular file, as directories open read-only on POSIX and no file
    // operation works on them, and a file whose length cannot be measured.
    if (fd >= 0 && !krn::cacheAttach(fd, &kRawFile, (mode & 0x3) != 1, (mode & 0x3) != 0,
                                     (mode & 0x200) != 0)) {
      krn::journalDetach(fd);
      rawClose(fd);
      fd = -1;
    }
    if (fd >= 0) {
      handle = fd;
      krn::noteOpened();
    }
  }
  krn::finish(kKrnOpOpen, handle, mode, permission, handle, 0);
  return handle;
}

int32_t krnCloseFile(int32_t handle) {
  krn::Verdict v = krn::admit(kKrnOpClose);
  int written = krn::cacheDetach(handle);
  int32_t result = -1;
  if (written >= 0) {
    // The last writer's close ends the edit: synced, then committed.
    if (!krn::journalDetach(handle)) written = 0;
    krn::noteClosed();
    // An injected failure still closes: the caller cannot retry a close.
    bool closed = rawClose(handle) == 0;
    if (closed && written == 1 && v == krn::kProceed) result = 0;
  }
  krn::finish(kKrnOpClose, handle, 0, 0, result, 0);
  return result;
}

int32_t krnReadFile(int32_t handle, void* buffer, uint32_t count) {
  krn::Verdict v = krn::admit(kKrnOpRead);
  int64_t result = -1;
  if (v != krn::kFail && v != krn::kCorrupt && (buffer != nullptr || count == 0)) {
    uint32_t ask = count > INT32_MAX ? INT32_MAX : count;
    if (v == krn::kShort) ask /= 2;
    if (ask != 0) {
      result = krn::cacheRead(handle, static_cast<uint8_t*>(buffer), ask);
    } else if (krn::cacheHas(handle)) {
      result = 0;
    }
  }
  krn::finish(kKrnOpRead, handle, count, 0, result, result > 0 ? static_cast<uint64_t>(result) : 0);
  return static_cast<int32_t>(result);
}

int32_t krnWriteFile(int32_t handle, const void* buffer, uint32_t count) {
  krn::Verdict v = krn::admit(kKrnOpWrite);
  int64_t result = -1;
  if (v != krn::kFail && (v != krn::kCorrupt || count > 0) && krn::journalBegin(handle)) {
    if (count == 0) {
      // A zero-length write ends the file at the current position.
      result = krn::cacheTruncate(handle);
    } else if (buffer != nullptr) {
      uint32_t ask = count > INT32_MAX ? INT32_MAX : count;
      if (v == krn::kShort) ask /= 2;
      const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
      if (v == krn::kCorrupt) {
        // The first byte goes out with its bits inverted; the caller is told all went well.
        uint8_t first = static_cast<uint8_t>(~bytes[0]);
        result = krn::cacheWrite(handle, &first, 1);
        if (result == 1 && ask > 1) {
          int64_t rest = krn::cacheWrite(handle, bytes + 1, ask - 1);
          result = rest < 0 ? rest : rest + 1;
        }
      } else if (ask != 0) {
        result = krn::cacheWrite(handle, bytes, ask);
      } else if (krn::cacheHas(handle)) {
        result = 0;
      }
    }
  }
  krn::finish(kKrnOpWrite, handle, count, 0, result,
              result > 0 ? static_cast<uint64_t>(result) : 0);
  return static_cast<int32_t>(result);
}

int32_t krnSeekFile(int32_t handle, int32_t offset, int32_t origin) {
  krn::Verdict v = krn::admit(kKrnOpSeek);
  int64_t result = -1;
  // Positions are 32-bit signed on every target; the position is kept
  // unchanged when the new one cannot be represented.
  if (v == krn::kProceed && origin >= 0 && origin <= 2) {
    result = krn::cacheSeek(handle, offset, origin, INT32_MAX);
  }
  krn::finish(kKrnOpSeek, handle, offset, origin, result, 0);
  return static_cast<int32_t>(result);
}

}  // extern "C"
