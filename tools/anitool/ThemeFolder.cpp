/*
 * Prepares an output folder under a hidden temporary name, then renames it to its final path in
 * one step. The OutFolder carries the state: checkOutFolder decides replace, makeBuiltFolder sets
 * built, the caller fills that folder, and putInPlace or abandonBuilt ends the work. Since time
 * passes between the check and the move, putInPlace has the kernel's rename flags and a second
 * marker test catch what changed meanwhile.
 */
#include "ThemeFolder.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace anitool {

namespace {

std::string realPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

// A bare name such as "pack" has an empty parent, which becomes "." so that stat and the temporary
// name work in the current folder.
std::string parentOf(const std::string& path) {
  fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? "." : parent.string();
}

bool holdsMarker(const std::string& folder, const std::string& marker) {
  struct stat st;
  return lstat((folder + "/" + marker).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void removeTree(const std::string& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

}  // namespace

bool checkOutFolder(OutFolder* out, bool force, const std::string& source, std::string* why) {
  std::string leaf = fs::path(out->path).filename().string();
  if (leaf.empty() || leaf == "." || leaf == "..") {
    *why = "names no folder to make";
    return false;
  }
  struct stat st;
  if (stat(parentOf(out->path).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *why = "the folder it would be in does not exist";
    return false;
  }
  // lstat makes a dangling link count as existing too.
  out->replace = lstat(out->path.c_str(), &st) == 0;
  if (!out->replace) return true;
  if (!force) {
    *why = "already exists; --force replaces it when it holds " + out->marker;
    return false;
  }
  if (!S_ISDIR(st.st_mode) || !holdsMarker(out->path, out->marker)) {
    *why = "is not a folder that holds " + out->marker + "; not replaced, even with --force";
    return false;
  }
  std::string outReal = realPath(out->path);
  std::string sourceReal = realPath(source);
  // The added slash keeps the prefix test to whole names: /a/pack holds /a/pack/src but not
  // /a/pack2.
  if (!outReal.empty() && (sourceReal == outReal || sourceReal.compare(0, outReal.size() + 1, outReal + "/") == 0)) {
    *why = "holds what it is made from; not replaced";
    return false;
  }
  return true;
}

bool makeBuiltFolder(OutFolder* out, std::string* why) {
  // The same parent keeps both names on one file system, which a rename needs.
  std::string pattern = parentOf(out->path) + "/." + fs::path(out->path).filename().string() + ".anitool-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr || chmod(name.data(), 0755) != 0) {
    *why = std::string("cannot make a temporary folder beside it: ") + std::strerror(errno);
    return false;
  }
  out->built = name.data();
  return true;
}

bool putInPlace(OutFolder* out, std::string* why) {
  const char* built = out->built.c_str();
  const char* path = out->path.c_str();
  if (!out->replace) {
    if (renameat2(AT_FDCWD, built, AT_FDCWD, path, RENAME_NOREPLACE) == 0) return true;
    *why = errno == EEXIST ? "made by another program meanwhile; left as it is" : std::strerror(errno);
    abandonBuilt(out);
    return false;
  }
  // After the exchange, built names the old folder, so the marker test and the removal below act
  // on that one.
  if (renameat2(AT_FDCWD, built, AT_FDCWD, path, RENAME_EXCHANGE) != 0) {
    *why = std::strerror(errno);
    abandonBuilt(out);
    return false;
  }
  // What was swapped out must still be of its kind; anything put there
  // meanwhile goes back.
  struct stat st;
  if (lstat(built, &st) != 0 || !S_ISDIR(st.st_mode) || !holdsMarker(out->built, out->marker)) {
    renameat2(AT_FDCWD, built, AT_FDCWD, path, RENAME_EXCHANGE);
    *why = "replaced by something else meanwhile; left as it is";
    abandonBuilt(out);
    return false;
  }
  abandonBuilt(out);  // the old one, swapped out
  return true;
}

void abandonBuilt(OutFolder* out) {
  // Clearing the name makes a second call harmless; exportTheme makes one after putInPlace fails.
  if (!out->built.empty()) removeTree(out->built);
  out->built.clear();
}

}  // namespace anitool
