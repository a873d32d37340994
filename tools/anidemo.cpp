// A small host: writes a sample animated cursor, prints what the filter
// reports for each of its frames, then loads each frame.
#include <cstdio>
#include <string>
#include <vector>

#include "AniBuilder.h"
#include "FltHost.h"
#include "Krn.h"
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

struct LoadCount {
  int rows = 0;
  bool mask = false;
};
LoadCount gLoad;

int32_t FLTAPI countRow(uintptr_t, FltBitmap*, uint8_t*, uint32_t, int32_t, int32_t, uintptr_t) {
  gLoad.rows++;
  return 1;
}

int32_t FLTAPI noteMask(FltBitmap*, int32_t, FltBitmap*, int32_t) {
  gLoad.mask = true;
  return 1;
}

// Loads one frame into a bitmap of the probed size and depth.
int32_t loadFrame(const std::wstring& name, const FltImageInfo& info) {
  FltBitmap bitmap;
  krnInitBitmap(&bitmap, sizeof bitmap, info.width, info.height,
                static_cast<int32_t>(info.bitsPerPixel));
  FltPageOptions options{0, info.pageNumber};
  FltLoadRequest request{name.c_str(), &bitmap, countRow, 0, 4096, 0, &options};
  gLoad = LoadCount{};
  int32_t result = fltLoad(&request);
  std::printf("frame %d loaded: result %d, %d rows, delay %u, mask %s\n", info.pageNumber,
              result, gLoad.rows, bitmap.delay, gLoad.mask ? "received" : "not received");
  return result;
}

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
  std::vector<FltImageInfo> frames;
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
    frames.push_back(info);
  }
  krnCloseFile(handle);

  FltHostSettings settings{noteMask, nullptr};
  krnSetSettings(&settings);
  for (const FltImageInfo& info : frames) {
    if (loadFrame(name, info) != kResultOk) status = 1;
  }
  return status;
}
