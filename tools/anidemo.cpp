// A small host: writes a sample animated cursor and prints what the filter
// reports for each of its frames.
#include <cstdio>
#include <string>

#include "AniBuilder.h"
#include "FltHost.h"
#include "KrnHost.h"

namespace {

bool writeSample(const std::string& path) {
  TestAni spec;
  spec.hasRate = true;
  const uint16_t depths[] = {1, 4, 8, 24};
  for (int i = 0; i < 4; i++) {
    spec.frames.push_back(iconChunk(makeImage(16 + 8 * i, 16 + 8 * i, depths[i], static_cast<uint32_t>(i + 1))));
    spec.rate.push_back(static_cast<uint32_t>(6 + i));
  }
  Bytes bytes = buildAni(spec);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

}  // namespace

int main(int argc, char** argv) {
  std::string path = argc > 1 ? argv[1] : "sample.ani";
  if (!writeSample(path)) {
    std::fprintf(stderr, "anidemo: cannot write %s\n", path.c_str());
    return 1;
  }
  std::wstring name = widen(path);
  int32_t handle = krnOpenFile(name.c_str(), kKrnReadOnly, kKrnPermRead);
  if (handle < 0) {
    std::fprintf(stderr, "anidemo: cannot open %s\n", path.c_str());
    return 1;
  }
  std::printf("%s\n", path.c_str());
  int32_t total = 1;
  int status = 0;
  for (int32_t page = 1; page <= total; page++) {
    FltImageInfo info{};
    FltPageOptions options{0, page};
    FltInfoRequest request{handle, &info, &options};
    int32_t result = fltInfo(&request);
    if (result != kResultOk) {
      std::printf("frame %d: fltInfo result %d\n", page, result);
      status = 1;
      break;
    }
    total = info.totalPages;
    std::printf("frame %d/%d: %d x %d, %u bits per pixel\n", info.pageNumber, info.totalPages,
                info.width, info.height, info.bitsPerPixel);
  }
  krnCloseFile(handle);
  return status;
}
