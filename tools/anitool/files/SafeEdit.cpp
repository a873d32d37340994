#include "files/SafeEdit.h"

#include "files/Paths.h"
#include "files/RegularFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace anitool {

namespace {

const char kCopyInfix[] = ".anitool-";
const char kCopyTemplate[] = "XXXXXX";  // mkstemp's unique part
// As the kernel does for the path it resolves: a longer chain is a loop.
const int kMaxLinkHops = 40;

std::string errorText() { return std::strerror(errno); }

// The file a path names once every link on the way is followed; a missing
// last file is the name a create makes.
bool followLinks(const std::string& path, std::string* target, std::string* detail) {
  fs::path at = path;
  for (int hop = 0; hop < kMaxLinkHops; hop++) {
    struct stat st;
    if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *target = at.string();
      return true;
    }
    std::error_code error;
    fs::path link = fs::read_symlink(at, error);
    if (error) {
      *detail = "cannot follow the link: " + error.message();
      return false;
    }
    at = link.is_absolute() ? link : at.parent_path() / link;
  }
  *detail = "too many levels of symbolic links";
  return false;
}

// Renaming over a file needs no write permission on it, and root may open
// anything: a read-only file is refused here, as the filter refuses it for
// anyone else.
bool readOnly(const struct stat& st) { return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

// Locks the target, waiting for an edit that holds it. The lock is on the
// file itself, and an edit that finishes renames a new file over it (or a
// link is pointed elsewhere), so a waiter that gets the lock of a file the
// name no longer leads to tries again on the file it leads to now. A
// target that does not exist is locked through its folder until it does,
// when the edit makes a new file; otherwise it is refused.
bool lockTarget(EditCopy* edit, bool create, std::string* detail) {
  for (;;) {
    if (!followLinks(edit->original, &edit->target, detail)) return false;
    int fd = -1;
    std::string words;
    FileCheck check = openRegularFile(edit->target, O_RDONLY, &fd, &words);
    if (check == FileCheck::kNotRegular) {
      *detail = words;
      return false;
    }
    if (check == FileCheck::kRegular) {
      struct stat held;
      struct stat now;
      bool locked = lockWaiting(fd, LOCK_EX) == 0;
      if (!locked) *detail = "cannot lock it for editing: " + errorText();
      bool stillThere = locked && fstat(fd, &held) == 0 && stat(edit->target.c_str(), &now) == 0 &&
                        sameFile(held, now) && stat(edit->original.c_str(), &now) == 0 && sameFile(held, now);
      if (stillThere) {
        edit->lockFd = fd;
        edit->targetExisted = true;
        return true;
      }
      close(fd);
      if (!locked) return false;
      continue;
    }
    if (check == FileCheck::kFailed) {
      *detail = "cannot open it for editing: " + words;
      return false;
    }
    if (!create) {
      *detail = words;
      return false;
    }
    int folder = open(parentFolder(edit->target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
      *detail = "cannot open its folder: " + errorText();
      return false;
    }
    if (lockWaiting(folder, LOCK_EX) != 0) {
      *detail = "cannot lock its folder: " + errorText();
      close(folder);
      return false;
    }
    struct stat st;
    if (lstat(edit->target.c_str(), &st) == 0) {
      close(folder);  // made while we waited: lock the file instead
      continue;
    }
    edit->lockFd = folder;
    edit->targetExisted = false;
    return true;
  }
}

// Every edit of the target makes its copy while holding the target's lock,
// so under that lock a copy nobody holds locked is a killed edit's. A
// process id in the name proves nothing: ids are reused.
void removeStaleCopies(const std::string& target) {
  std::error_code error;
  for (fs::directory_iterator it(parentFolder(target), error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    if (!isCopyName(target, name)) continue;
    std::string path = it->path().string();
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat held;
    struct stat now;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
        lstat(path.c_str(), &now) == 0 && sameFile(held, now)) {
      unlink(path.c_str());
    }
    close(fd);
  }
}

mode_t createMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

bool copyContents(int from, int to, std::string* detail) {
  std::vector<uint8_t> buffer(1 << 16);
  off_t at = 0;
  for (;;) {
    ssize_t got = pread(from, buffer.data(), buffer.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *detail = "cannot copy it for editing: " + errorText();
      return false;
    }
    if (got == 0) return true;
    if (!writeAll(to, buffer.data(), static_cast<size_t>(got))) {
      *detail = "cannot copy it for editing: " + errorText();
      return false;
    }
    at += got;
  }
}

// The names of fd's extended attributes, each ending in a zero byte. A file
// system without them has none.
bool attributeNames(int fd, std::vector<char>* names) {
  for (;;) {
    ssize_t size = flistxattr(fd, nullptr, 0);
    if (size < 0) {
      names->clear();
      return errno == ENOTSUP;
    }
    names->resize(static_cast<size_t>(size));
    ssize_t got = size == 0 ? 0 : flistxattr(fd, names->data(), names->size());
    if (got >= 0) {
      names->resize(static_cast<size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;  // ERANGE: one was added since the size was asked
  }
}

bool attributeValue(int fd, const char* name, std::vector<char>* value) {
  for (;;) {
    ssize_t size = fgetxattr(fd, name, nullptr, 0);
    if (size < 0) return false;
    value->resize(static_cast<size_t>(size));
    ssize_t got = size == 0 ? 0 : fgetxattr(fd, name, value->data(), value->size());
    if (got >= 0) {
      value->resize(static_cast<size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;
  }
}

std::vector<std::string> splitNames(const std::vector<char>& names) {
  std::vector<std::string> out;
  for (size_t at = 0; at < names.size();) {
    std::string name(&names[at]);
    at += name.size() + 1;
    out.push_back(name);
  }
  return out;
}

// The file's extended attributes on the copy, ACLs among them, and none
// besides (the new file may have inherited its folder's default ACL). An
// attribute the copy already holds with the same value is left, so a label
// the system gave it needs no privilege to keep.
bool copyAttributes(int from, int to, std::string* detail) {
  std::vector<char> list;
  std::vector<char> present;
  if (!attributeNames(from, &list) || !attributeNames(to, &present)) {
    *detail = "cannot read the file's extended attributes: " + errorText();
    return false;
  }
  std::vector<std::string> names = splitNames(list);
  for (const std::string& name : splitNames(present)) {
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    if (fremovexattr(to, name.c_str()) != 0 && errno != ENODATA) {
      *detail = "cannot clear the copy's extended attribute " + name + ": " + errorText();
      return false;
    }
  }
  for (const std::string& name : names) {
    std::vector<char> value;
    std::vector<char> mine;
    if (!attributeValue(from, name.c_str(), &value)) {
      if (errno == ENODATA) continue;  // removed since it was listed
      *detail = "cannot read the file's extended attribute " + name + ": " + errorText();
      return false;
    }
    if (attributeValue(to, name.c_str(), &mine) && mine == value) continue;
    if (fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0) {
      *detail = "cannot give the copy the file's extended attribute " + name + ": " + errorText();
      return false;
    }
  }
  return true;
}

// Owner and group first: a change of owner clears the set-user-ID and
// set-group-ID bits, which the mode then sets; the mode last, since an ACL
// written among the attributes rewrites the group bits.
bool takeFileAttributes(int from, int to, std::string* detail) {
  struct stat file;
  struct stat copy;
  if (fstat(from, &file) != 0 || fstat(to, &copy) != 0) {
    *detail = "cannot read the file's owner and mode: " + errorText();
    return false;
  }
  if ((copy.st_uid != file.st_uid || copy.st_gid != file.st_gid) && fchown(to, file.st_uid, file.st_gid) != 0) {
    *detail = "cannot give the copy the file's owner and group: " + errorText();
    return false;
  }
  if (!copyAttributes(from, to, detail)) return false;
  if (fchmod(to, file.st_mode & 07777) != 0) {
    *detail = "cannot give the copy the file's mode: " + errorText();
    return false;
  }
  return true;
}

// A new, locked copy with the owner, mode and attributes the file will have.
// copyWords name it in a failure: an edit's copy or an output's temporary.
bool makeCopy(EditCopy* edit, const char* copyWords, std::string* detail) {
  fs::path target(edit->target);
  std::string name = "." + target.filename().string() + kCopyInfix + kCopyTemplate;
  std::string path = (target.parent_path() / name).string();
  std::vector<char> writable(path.begin(), path.end());
  writable.push_back('\0');
  int fd = mkstemp(writable.data());
  if (fd < 0) {
    *detail = std::string("cannot make ") + copyWords + ": " + errorText();
    return false;
  }
  edit->copy = writable.data();
  edit->copyFd = fd;
  edit->pending = true;
  if (lockWaiting(fd, LOCK_EX) != 0) {
    *detail = std::string("cannot make ") + copyWords + ": " + errorText();
    return false;
  }
  if (edit->targetExisted) return takeFileAttributes(edit->lockFd, fd, detail);
  if (fchmod(fd, createMode()) != 0) {
    *detail = std::string("cannot make ") + copyWords + ": " + errorText();
    return false;
  }
  return true;
}

void releaseLocks(EditCopy* edit) {
  if (edit->copyFd >= 0) close(edit->copyFd);
  if (edit->lockFd >= 0) close(edit->lockFd);
  edit->copyFd = -1;
  edit->lockFd = -1;
}

bool syncPath(const std::string& path, int flags) {
  int fd = open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  return close(fd) == 0 && ok;
}

const char kInPlaceHint[] = "; --in-place edits the file itself, without the copy's all-or-nothing promise";

// Starts either kind of edit: the target found, locked, cleared of stale
// copies and checked writable, and a copy made unless in place.
bool begin(const std::string& original, bool create, EditWay way, const char* copyWords, EditCopy* edit,
           std::string* detail) {
  *edit = EditCopy{};
  edit->original = original;
  if (!lockTarget(edit, create, detail)) return false;
  removeStaleCopies(edit->target);
  struct stat st{};
  if (edit->targetExisted && fstat(edit->lockFd, &st) != 0) {
    *detail = "cannot read its permissions: " + errorText();
    releaseLocks(edit);
    return false;
  }
  if (edit->targetExisted && readOnly(st)) {
    *detail = "the file is read-only; make it writable (chmod u+w) to edit it";
    releaseLocks(edit);
    return false;
  }
  if (way == EditWay::kInPlace) {
    edit->inPlace = true;
    return true;
  }
  if (!create && st.st_nlink > 1) {
    *detail = "has " + std::to_string(st.st_nlink) +
              " hard links, which a copy renamed over it would leave with the old content" + kInPlaceHint;
    releaseLocks(edit);
    return false;
  }
  if (!makeCopy(edit, copyWords, detail)) {
    // A copy that cannot be made like the file: only an edit in place keeps it as it is.
    if (!create && edit->copyFd >= 0) *detail += kInPlaceHint;
    abandonEdit(edit);
    return false;
  }
  return true;
}

const char kEditCopyWords[] = "a copy for editing";

}  // namespace

int lockWaiting(int fd, int operation) {
  int result;
  do {
    result = flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result;
}

bool writeAll(int fd, const void* bytes, size_t length) {
  const uint8_t* at = static_cast<const uint8_t*>(bytes);
  while (length > 0) {
    ssize_t done = write(fd, at, length);
    if (done < 0 && errno == EINTR) continue;
    if (done == 0) errno = EIO;
    if (done <= 0) return false;
    at += done;
    length -= static_cast<size_t>(done);
  }
  return true;
}

namespace {

bool writeThroughTemporary(const std::string& path, const std::function<bool(const EditCopy&, std::string*)>& write,
                           std::string* detail) {
  EditCopy output;
  if (!begin(path, true, EditWay::kCopy, "a temporary file beside it", &output, detail)) return false;
  if (!write(output, detail)) {
    if (detail->empty()) *detail = "cannot write the temporary file";
    abandonEdit(&output);
    return false;
  }
  return commitEdit(&output, detail);
}

}  // namespace

bool writeFileAtomically(const std::string& path, const OutputWriter& write, std::string* detail) {
  return writeThroughTemporary(
      path, [&](const EditCopy& output, std::string* why) { return write(output.copyFd, why); }, detail);
}

bool writeNamedFileAtomically(const std::string& path, const NamedOutputWriter& write, std::string* detail) {
  return writeThroughTemporary(
      path, [&](const EditCopy& output, std::string* why) { return write(output.copy, why); }, detail);
}

bool writeBytesAtomically(const std::string& path, const void* bytes, size_t length, std::string* detail) {
  return writeFileAtomically(
      path,
      [&](int fd, std::string* why) {
        if (writeAll(fd, bytes, length)) return true;
        *why = errorText();
        return false;
      },
      detail);
}

bool isCopyName(const std::string& target, const std::string& name) {
  std::string prefix = "." + fs::path(target).filename().string() + kCopyInfix;
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
  std::string rest = name.substr(prefix.size());
  bool digits = true;
  bool alphanumeric = true;
  for (char c : rest) {
    digits = digits && c >= '0' && c <= '9';
    alphanumeric = alphanumeric && std::isalnum(static_cast<unsigned char>(c));
  }
  // Earlier versions named the copy after the process id alone.
  return digits || (alphanumeric && rest.size() == sizeof kCopyTemplate - 1);
}

bool beginEdit(const std::string& original, EditCopy* edit, std::string* detail, EditWay way) {
  if (!begin(original, false, way, kEditCopyWords, edit, detail)) return false;
  if (edit->inPlace) return true;
  if (!copyContents(edit->lockFd, edit->copyFd, detail)) {
    abandonEdit(edit);
    return false;
  }
  return true;
}

bool beginCreate(const std::string& original, EditCopy* edit, std::string* detail) {
  return begin(original, true, EditWay::kCopy, kEditCopyWords, edit, detail);
}

bool commitEdit(EditCopy* edit, std::string* detail) {
  if (edit->inPlace) {
    bool flushed = fsync(edit->lockFd) == 0;
    if (!flushed) *detail = "cannot flush the edited file: " + errorText();
    releaseLocks(edit);
    return flushed;
  }
  if (fsync(edit->copyFd) != 0) {
    *detail = "cannot flush the edited copy: " + errorText();
    abandonEdit(edit);
    return false;
  }
  if (edit->targetExisted) {
    if (std::rename(edit->copy.c_str(), edit->target.c_str()) != 0) {
      *detail = "cannot replace the original: " + errorText();
      abandonEdit(edit);
      return false;
    }
  } else if (link(edit->copy.c_str(), edit->target.c_str()) == 0) {
    unlink(edit->copy.c_str());
  } else if (errno == EEXIST) {
    *detail = "made by another program while this one was writing it; left as it is";
    abandonEdit(edit);
    return false;
  } else if (std::rename(edit->copy.c_str(), edit->target.c_str()) != 0) {
    // A file system without hard links: the folder lock still keeps other
    // anitool runs out.
    *detail = "cannot put the new file in place: " + errorText();
    abandonEdit(edit);
    return false;
  }
  edit->pending = false;
  // The rename itself is durable only once the folder is.
  syncPath(parentFolder(edit->target), O_RDONLY);
  releaseLocks(edit);
  return true;
}

void abandonEdit(EditCopy* edit) {
  if (edit->pending) std::remove(edit->copy.c_str());
  edit->pending = false;
  releaseLocks(edit);
}

}  // namespace anitool
