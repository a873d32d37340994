// qvf_page_digests FILE...: the 32-bit pages of each file as the Linux build
// loads them (PageDigest.h), for scripts/windows-test to compare with the
// Windows host's lines.
#include <cstdio>
#include <string>

#include "Files.h"
#include "PageDigest.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    std::string path = argv[i];
    std::string label = path.substr(path.find_last_of('/') + 1);
    std::fputs(argbPageDigests(fltInfo, fltLoad, widen(path), label).c_str(), stdout);
  }
  return 0;
}
