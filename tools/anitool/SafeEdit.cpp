/*
 * Edits a file through a hidden copy in the same folder. beginEdit or beginCreate fills in an
 * EditCopy, the caller writes to its copy path, and then commitEdit swaps the copy in or
 * abandonEdit drops it. The pending flag says whether there is a copy to remove, so abandonEdit
 * does nothing after a commit.
 */
#include "SafeEdit.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace anitool {

namespace {

// For process 42, "a/b.ani" becomes "a/.b.ani.anitool-42". Two edits of one file within a process
// would share this name.
std::string copyName(const std::string& original) {
  fs::path path(original);
  std::string name = "." + path.filename().string() + ".anitool-" + std::to_string(getpid());
  return (path.parent_path() / name).string();
}

bool syncPath(const std::string& path, int flags) {
  int fd = open(path.c_str(), flags);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  // close comes first in the expression so that it runs even when fsync failed.
  return close(fd) == 0 && ok;
}

// Renaming over a file needs no write permission on it, and root may open
// anything: a read-only file is refused here, as the filter refuses it for
// anyone else.
bool readOnly(const std::string& path) {
  std::error_code error;
  fs::perms perms = fs::status(path, error).permissions();
  const fs::perms anyWrite = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  // One write bit of any class is enough to pass: 0464 does, 0444 does not. A path that does not
  // exist is not read-only, which lets beginCreate make a new file.
  return !error && fs::exists(path, error) && (perms & anyWrite) == fs::perms::none;
}

}  // namespace

bool beginEdit(const std::string& original, EditCopy* edit, std::string* detail) {
  edit->original = original;
  edit->copy = copyName(original);
  if (readOnly(original)) {
    *detail = "the file is read-only";
    return false;
  }
  std::error_code error;
  fs::copy_file(original, edit->copy, fs::copy_options::overwrite_existing, error);
  if (error) {
    *detail = "cannot copy it for editing: " + error.message();
    std::remove(edit->copy.c_str());
    return false;
  }
  // Set only once the copy is whole; the failures above clean up after themselves.
  edit->pending = true;
  return true;
}

bool beginCreate(const std::string& original, EditCopy* edit, std::string* detail) {
  edit->original = original;
  edit->copy = copyName(original);
  if (readOnly(original)) {
    *detail = "the file is read-only";
    return false;
  }
  // Clears any leftover of that name, so the filter starts without a file there.
  std::remove(edit->copy.c_str());
  edit->pending = true;
  return true;
}

bool commitEdit(EditCopy* edit, std::string* detail) {
  // The data must reach the disk before the rename, or a crash could leave the original's name on
  // incomplete contents. A copy that was never created fails here too, as the flags do not create
  // one.
  if (!syncPath(edit->copy, O_RDWR)) {
    *detail = std::string("cannot flush the edited copy: ") + std::strerror(errno);
    abandonEdit(edit);
    return false;
  }
  if (std::rename(edit->copy.c_str(), edit->original.c_str()) != 0) {
    *detail = std::string("cannot replace the original: ") + std::strerror(errno);
    abandonEdit(edit);
    return false;
  }
  edit->pending = false;
  // The rename itself is durable only once the folder is.
  fs::path folder = fs::path(edit->original).parent_path();
  // The result is ignored because the original is already replaced by now. A bare file name has no
  // folder part, hence ".".
  syncPath(folder.empty() ? "." : folder.string(), O_RDONLY);
  return true;
}

void abandonEdit(EditCopy* edit) {
  if (edit->pending) std::remove(edit->copy.c_str());
  edit->pending = false;
}

}  // namespace anitool
