/*
 * Reads and writes whole files for the tests and builds the paths they use. Folder names carry the
 * process id, and tempPath adds a folder for the leaf last given to setTestLeaf, so the leaf has
 * to be set before paths are asked for. Folders are made on demand as a path is built.
 */
#include "Files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>

// The lead byte gives the length and the top bits, and each later byte adds six more: C3 A9 starts
// as 3 and becomes 3 << 6 | 0x29 = 0xE9.
std::wstring widen(const std::string& path) {
  std::wstring out;
  for (size_t i = 0; i < path.size();) {
    uint8_t c = static_cast<uint8_t>(path[i]);
    uint32_t code = c;
    size_t len = 1;
    if (c >= 0xF0) {
      code = c & 0x07;
      len = 4;
    } else if (c >= 0xE0) {
      code = c & 0x0F;
      len = 3;
    } else if (c >= 0xC0) {
      code = c & 0x1F;
      len = 2;
    }
    // A sequence cut short by the end of the string stops here; i then passes the size and ends
    // the outer loop.
    for (size_t k = 1; k < len && i + k < path.size(); k++) {
      code = code << 6 | (static_cast<uint8_t>(path[i + k]) & 0x3F);
    }
    out.push_back(static_cast<wchar_t>(code));
    i += len;
  }
  return out;
}

Bytes readFile(const std::string& path) {
  Bytes out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  uint8_t block[65536];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) out.insert(out.end(), block, block + n);
  std::fclose(f);
  return out;
}

std::string readText(const std::string& path) {
  Bytes bytes = readFile(path);
  return std::string(bytes.begin(), bytes.end());
}

void writeFile(const std::string& path, const Bytes& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

bool fileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string safeLeaf(const std::string& name) {
  std::string leaf = name;
  for (char& c : leaf) {
    // isalnum is undefined for negative values, which a plain char can hold for bytes from 0x80
    // up.
    if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') c = '_';
  }
  return leaf;
}

std::string processFolder(const std::string& base, const std::string& prefix) {
  std::string dir = base + "/" + prefix + "-" + std::to_string(getpid());
  // The result is ignored because later calls find the folder already made.
  mkdir(dir.c_str(), 0755);
  return dir;
}

namespace {

std::string gTestLeaf;

}  // namespace

void setTestLeaf(const std::string& leaf) { gTestLeaf = leaf; }

const std::string& testLeaf() { return gTestLeaf; }

std::string tempPath(const std::string& name) {
  std::string dir = processFolder("/tmp", "qvf-tests");
  if (!gTestLeaf.empty()) {
    dir += "/" + gTestLeaf;
    mkdir(dir.c_str(), 0755);
  }
  return dir + "/" + name;
}

std::string scratchPath(const char* name) {
  struct stat st;
  std::string dir = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0
                        ? "/dev/shm"
                        : "/tmp";
  return dir + "/qvf-fuzz-" + std::to_string(getpid()) + "-" + name;
}
