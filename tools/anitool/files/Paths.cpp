/*
 * Small stateless helpers that resolve, split, compare and list paths, with a failed lookup told
 * by an empty string or an error text.
 */
#include "files/Paths.h"

#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace anitool {

std::string realPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

std::string parentFolder(const std::string& path) {
  fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? "." : parent.string();
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The error_code forms keep a failed open or step from throwing: either ends the loop, and the
// names read until then are still sorted and returned.
std::vector<std::string> folderNames(const std::string& folder, std::string* why) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  if (error && why != nullptr) *why = error.message();
  std::sort(names.begin(), names.end());
  return names;
}

std::string lowerAscii(const std::string& text) {
  std::string out = text;
  // The cast matters for bytes from 0x80 up: a negative char is not a valid argument to tolower.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace anitool
