/*
 * Opens and reads files by path after making sure each is a regular file. Stat results pass
 * through fromStat, which turns them into a FileCheck and its wording, so the check by name and
 * the check on the open descriptor answer alike. openRegularFile runs both, one on each side of
 * the open, and readSmallFile builds on it. A descriptor is handed out only with kRegular;
 * otherwise *fd is -1.
 */
#include "files/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace anitool {

namespace {

std::string kindWords(mode_t mode) {
  if (S_ISFIFO(mode)) return "not a regular file (a FIFO)";
  if (S_ISCHR(mode)) return "not a regular file (a character device)";
  if (S_ISBLK(mode)) return "not a regular file (a block device)";
  if (S_ISSOCK(mode)) return "not a regular file (a socket)";
  if (S_ISDIR(mode)) return "not a regular file (a folder)";
  return "not a regular file";
}

FileCheck openFailure(int error, std::string* words) {
  *words = error == ENOENT ? "no such file" : std::strerror(error);
  return error == ENOENT ? FileCheck::kMissing : FileCheck::kFailed;
}

// Must run straight after the stat or fstat: on failure errno still has to be that call's, and st
// is then unset and not looked at.
FileCheck fromStat(int statResult, const struct stat& st, std::string* words) {
  if (statResult != 0) return openFailure(errno, words);
  if (!S_ISREG(st.st_mode)) {
    *words = kindWords(st.st_mode);
    return FileCheck::kNotRegular;
  }
  return FileCheck::kRegular;
}

}  // namespace

FileCheck checkRegularFile(const std::string& path, std::string* words) {
  struct stat st;
  int result = stat(path.c_str(), &st);
  return fromStat(result, st, words);
}

FileCheck openRegularFile(const std::string& path, int flags, int* fd, std::string* words) {
  *fd = -1;
  FileCheck check = checkRegularFile(path, words);
  if (check == FileCheck::kNotRegular || check == FileCheck::kFailed) return check;
  // A missing file goes on only when O_CREAT can make it; words then still holds "no such file",
  // so callers go by the result, not by words.
  if (check == FileCheck::kMissing && (flags & O_CREAT) == 0) return check;
  // O_NONBLOCK: a FIFO put at the name after the stat opens at once, to be
  // refused below, instead of waiting for its other end.
  int opened = open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (opened < 0) return openFailure(errno, words);
  struct stat st;
  int result = fstat(opened, &st);
  check = fromStat(result, st, words);
  int status = check == FileCheck::kRegular ? fcntl(opened, F_GETFL) : -1;
  if (check == FileCheck::kRegular && (status < 0 || fcntl(opened, F_SETFL, status & ~O_NONBLOCK) != 0)) {
    *words = std::strerror(errno);
    check = FileCheck::kFailed;
  }
  if (check != FileCheck::kRegular) {
    close(opened);
    return check;
  }
  *fd = opened;
  return check;
}

bool readSmallFile(const std::string& path, size_t limit, std::string* bytes, bool* tooLarge, std::string* why) {
  *tooLarge = false;
  bytes->clear();
  int fd = -1;
  if (openRegularFile(path, O_RDONLY, &fd, why) != FileCheck::kRegular) return false;
  // Reads in steps, so a file past the limit is told by one byte more and
  // a small one costs its size.
  char step[65536];
  for (;;) {
    ssize_t n = read(fd, step, sizeof step);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = std::strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    // Checked before the append, so bytes never grows past limit: with limit 10, a file of 10
    // bytes passes, while a read of 11 gives 0 + 11 > 10 and is refused.
    if (bytes->size() + static_cast<size_t>(n) > limit) {
      close(fd);
      bytes->clear();
      *tooLarge = true;
      return false;
    }
    bytes->append(step, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

}  // namespace anitool
