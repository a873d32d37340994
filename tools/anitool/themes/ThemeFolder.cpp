#include "themes/ThemeFolder.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "files/Paths.h"
#include "files/SafeEdit.h"

namespace fs = std::filesystem;

namespace anitool {

namespace {

const char kBuiltInfix[] = ".anitool-";
const char kBuiltTemplate[] = "XXXXXX";  // mkdtemp's unique part
// mkdtemp may make a name that a cleaner of another run removes before it is
// locked; a new name is tried.
const int kMakeTries = 16;
// A tree removed while a job thread still writes in it may need a few passes.
const int kRemovePasses = 100;

std::string errorText() { return std::strerror(errno); }

void removeTree(const std::string& path) {
  struct stat st;
  for (int pass = 0; pass < kRemovePasses && lstat(path.c_str(), &st) == 0; pass++) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
}

bool syncFolder(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  return close(fd) == 0 && ok;
}

// ---- removal on SIGINT, SIGTERM and SIGHUP ----
//
// The handler only writes the signal's number to a pipe; a thread of its
// own reads it, removes every temporary folder this process holds and lets
// the signal end the process. Every change to the folders (made, swapped,
// removed) is made under the same mutex, so the thread never removes a
// folder halfway through a swap.

struct Held {
  std::mutex mutex;
  std::vector<std::string> folders;
  bool watching = false;
};

Held& held() {
  static Held* h = new Held;  // never destroyed: the thread may use it while the process exits
  return *h;
}

int gSignalPipe = -1;
pid_t gWatchingPid = 0;

extern "C" void onSignal(int signal) {
  int saved = errno;
  if (getpid() != gWatchingPid) {
    // A child forked without exec: the thread and its folders are its parent's.
    ::signal(signal, SIG_DFL);
    raise(signal);
  } else {
    unsigned char number = static_cast<unsigned char>(signal);
    ssize_t ignored = write(gSignalPipe, &number, 1);
    (void)ignored;
  }
  errno = saved;
}

void watchSignals(int readFd) {
  unsigned char number = 0;
  for (;;) {
    ssize_t n = read(readFd, &number, 1);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    return;
  }
  // Held to the end: nothing is made or swapped once the process goes.
  held().mutex.lock();
  for (const std::string& folder : held().folders) removeTree(folder);
  int signal = number;
  ::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  _exit(128 + signal);
}

// Under the mutex. Without a thread or a pipe, a signal kills the run as
// before, and the next run removes what it left.
void watchOnce() {
  Held& h = held();
  if (h.watching) return;
  h.watching = true;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  try {
    std::thread(watchSignals, fds[0]).detach();
  } catch (const std::system_error&) {
    close(fds[0]);
    close(fds[1]);
    return;
  }
  gSignalPipe = fds[1];
  gWatchingPid = getpid();
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction before {};
    // A run started with the signal ignored (nohup) keeps it ignored.
    if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
}

void forget(const std::string& folder) {
  std::vector<std::string>& folders = held().folders;
  folders.erase(std::remove(folders.begin(), folders.end(), folder), folders.end());
}

// Under the mutex.
void abandonHeld(OutFolder* out) {
  if (!out->built.empty()) {
    removeTree(out->built);
    forget(out->built);
  }
  if (out->lockFd >= 0) close(out->lockFd);
  out->lockFd = -1;
  out->built.clear();
}

// ---- what anitool writes ----

bool isFolderEntry(const std::string& entry) { return !entry.empty() && entry.back() == '/'; }

std::string entryName(const std::string& entry) {
  return isFolderEntry(entry) ? entry.substr(0, entry.size() - 1) : entry;
}

bool entryFits(const std::string& entry, const struct stat& st) {
  return isFolderEntry(entry) ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
}

// The folder holds every entry one of its kind needs and nothing at its top
// that anitool does not write there.
bool madeByAnitool(const OutFolder& out, const std::string& folder, std::string* why) {
  std::string unread;
  std::vector<std::string> names = folderNames(folder, &unread);
  if (!unread.empty()) {
    *why = "cannot be read: " + unread;
    return false;
  }
  for (const std::string& entry : out.required) {
    struct stat st;
    if (lstat((folder + "/" + entryName(entry)).c_str(), &st) != 0 || !entryFits(entry, st)) {
      *why = "is not a " + out.kind + ": it holds no " + entryName(entry) + (isFolderEntry(entry) ? " folder" : "");
      return false;
    }
  }
  for (const std::string& name : names) {
    struct stat st;
    if (lstat((folder + "/" + name).c_str(), &st) != 0) continue;  // removed meanwhile
    bool known = false;
    for (const std::vector<std::string>* list : {&out.required, &out.allowed}) {
      for (const std::string& entry : *list) known = known || (entryName(entry) == name && entryFits(entry, st));
    }
    if (!known) {
      *why = "holds " + name + ", which no " + out.kind + " anitool makes holds";
      return false;
    }
  }
  return true;
}

const char kNotReplaced[] = "; not replaced, even with --force: choose another OUT or remove it";

// Every folder beside path with the tool's name for its temporary folders
// that no run holds locked: a killed run's. Its lock is held while it goes,
// so two runs never remove the same one at once.
void removeDeadBuilt(const std::string& path) {
  std::error_code error;
  for (fs::directory_iterator it(parentFolder(path), error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    if (!isBuiltFolderName(path, name)) continue;
    std::string found = it->path().string();
    int fd = open(found.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat locked;
    struct stat now;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &locked) == 0 && lstat(found.c_str(), &now) == 0 &&
        sameFile(locked, now)) {
      removeTree(found);
    }
    close(fd);
  }
}

}  // namespace

bool isBuiltFolderName(const std::string& path, const std::string& name) {
  std::string prefix = "." + fs::path(path).filename().string() + kBuiltInfix;
  if (name.size() != prefix.size() + sizeof kBuiltTemplate - 1 || name.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

bool checkOutFolder(OutFolder* out, bool force, const std::string& source, std::string* why) {
  std::string leaf = fs::path(out->path).filename().string();
  if (leaf.empty() || leaf == "." || leaf == "..") {
    *why = "names no folder to make";
    return false;
  }
  struct stat st;
  if (stat(parentFolder(out->path).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *why = "the folder it would be in does not exist";
    return false;
  }
  out->replace = lstat(out->path.c_str(), &st) == 0;
  if (!out->replace) return true;
  if (!force) {
    *why = "already exists; --force replaces it when it is a " + out->kind + " anitool made";
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *why = std::string("is not a folder") + kNotReplaced;
    return false;
  }
  if (!madeByAnitool(*out, out->path, why)) {
    *why += kNotReplaced;
    return false;
  }
  std::string outReal = realPath(out->path);
  std::string sourceReal = realPath(source);
  if (!outReal.empty() && (sourceReal == outReal || sourceReal.compare(0, outReal.size() + 1, outReal + "/") == 0)) {
    *why = "holds what it is made from; not replaced";
    return false;
  }
  return true;
}

bool makeBuiltFolder(OutFolder* out, std::string* why) {
  removeDeadBuilt(out->path);
  std::string pattern = parentFolder(out->path) + "/." + fs::path(out->path).filename().string() + kBuiltInfix +
                        kBuiltTemplate;
  std::lock_guard<std::mutex> hold(held().mutex);
  watchOnce();
  for (int attempt = 0; attempt < kMakeTries; attempt++) {
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) break;
    int fd = open(name.data(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) continue;
    if (fd < 0) break;
    // Locked only once the name still leads to it: another run's cleaner
    // may have taken it in between.
    struct stat locked;
    struct stat now;
    if (lockWaiting(fd, LOCK_EX) != 0 || fstat(fd, &locked) != 0) {
      close(fd);
      break;
    }
    if (lstat(name.data(), &now) != 0 || !sameFile(locked, now)) {
      close(fd);
      continue;
    }
    if (fchmod(fd, 0755) != 0) {
      *why = "cannot make a temporary folder beside it: " + errorText();
      close(fd);
      rmdir(name.data());
      return false;
    }
    out->built = name.data();
    out->lockFd = fd;
    held().folders.push_back(out->built);
    return true;
  }
  *why = "cannot make a temporary folder beside it: " + errorText();
  return false;
}

bool writeBuiltFile(const OutFolder& out, const std::string& name, const std::string& bytes, std::string* why) {
  std::string path = out.built + "/" + name;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  bool ok = fd >= 0 && writeAll(fd, bytes.data(), bytes.size()) && fsync(fd) == 0;
  if (!ok) *why = "cannot write " + name + ": " + errorText();
  if (fd >= 0 && close(fd) != 0 && ok) {
    *why = "cannot write " + name + ": " + errorText();
    ok = false;
  }
  return ok;
}

namespace {

// Into the free name, unless something took it meanwhile. Called under the
// lock of the held folders, as is swapWithOld.
bool moveIntoFreeName(OutFolder* out, std::string* why) {
  if (renameat2(AT_FDCWD, out->built.c_str(), AT_FDCWD, out->path.c_str(), RENAME_NOREPLACE) != 0) {
    *why = errno == EEXIST ? "made by another program meanwhile; left as it is" : errorText();
    abandonHeld(out);
    return false;
  }
  forget(out->built);
  out->built.clear();
  abandonHeld(out);
  syncFolder(parentFolder(out->path));
  return true;
}

// The old one is locked for the swap, so that no cleaner takes it for a
// killed run's once it has the temporary name, and checked again: it may
// have changed while the new one was made.
bool swapWithOld(OutFolder* out, std::string* why) {
  const char* built = out->built.c_str();
  const char* path = out->path.c_str();
  int oldFd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat old;
  struct stat now;
  bool ready = oldFd >= 0 && fstat(oldFd, &old) == 0;
  if (!ready) {
    *why = "cannot open it: " + errorText();
  } else if (flock(oldFd, LOCK_EX | LOCK_NB) != 0) {
    *why = "in use by another anitool run; left as it is";
    ready = false;
  } else if (!madeByAnitool(*out, out->path, why)) {
    *why = "changed meanwhile: it " + *why + "; left as it is";
    ready = false;
  } else if (renameat2(AT_FDCWD, built, AT_FDCWD, path, RENAME_EXCHANGE) != 0) {
    *why = "cannot put it in place: " + errorText();
    ready = false;
  } else if (lstat(built, &now) != 0 || !sameFile(old, now)) {
    // Not the folder checked: it goes back.
    renameat2(AT_FDCWD, built, AT_FDCWD, path, RENAME_EXCHANGE);
    *why = "replaced by something else meanwhile; left as it is";
    ready = false;
  } else if (!syncFolder(parentFolder(out->path))) {
    *why = "cannot flush the folder it is in: " + errorText();
    renameat2(AT_FDCWD, built, AT_FDCWD, path, RENAME_EXCHANGE);
    ready = false;
  }
  // Either way, the built name now holds what goes: the new one, or the
  // old one swapped out.
  abandonHeld(out);
  if (oldFd >= 0) close(oldFd);
  return ready;
}

}  // namespace

bool putInPlace(OutFolder* out, std::string* why) {
  // What the built folder holds is on disk before any name leads to it.
  if (fsync(out->lockFd) != 0) {
    *why = "cannot flush it: " + errorText();
    abandonBuilt(out);
    return false;
  }
  std::lock_guard<std::mutex> hold(held().mutex);
  return out->replace ? swapWithOld(out, why) : moveIntoFreeName(out, why);
}

void abandonBuilt(OutFolder* out) {
  std::lock_guard<std::mutex> hold(held().mutex);
  abandonHeld(out);
}

}  // namespace anitool
