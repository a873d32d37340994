/*
 * Turns the 32-bit pages of a file into text lines by probing each page, loading it and running
 * the delivered bytes into one hash. The load hands rows to digestRow, which finds the digest
 * through the request's user value, and the mask to digestMask, which finds it through
 * gMaskDigest. That pointer and the host settings must therefore be set before the load, and one
 * load runs at a time.
 */
#include "PageDigest.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "Krn.h"
#include "KrnHost.h"

namespace {

struct Digest {
  uint64_t hash = 14695981039346656037ull;
  // Each byte is XORed in before the multiply, so the result depends on the order of the bytes as
  // well as on their values.
  void add(const uint8_t* bytes, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) hash = (hash ^ bytes[i]) * 1099511628211ull;
  }
};

// The mask receiver gets no user value: the load in progress.
Digest* gMaskDigest = nullptr;

int32_t FLTAPI digestRow(uintptr_t userData, FltBitmap* bitmap, uint8_t* rowBuffer,
                         uint32_t rowFlags, int32_t rowIndex, int32_t rowCount,
                         uintptr_t callbackExtra) {
  (void)rowFlags;
  (void)rowIndex;
  (void)rowCount;
  (void)callbackExtra;
  reinterpret_cast<Digest*>(userData)->add(rowBuffer, bitmap->bytesPerLine);
  return 1;
}

int32_t FLTAPI digestMask(FltBitmap* bitmap, int32_t zero, FltBitmap* mask, int32_t six) {
  (void)bitmap;
  (void)zero;
  (void)six;
  std::vector<uint8_t> row(mask->bytesPerLine);
  for (int32_t i = 0; i < mask->height; i++) {
    krnGetBitmapRow(mask, row.data(), i, mask->bytesPerLine);
    gMaskDigest->add(row.data(), mask->bytesPerLine);
  }
  return 1;
}

}  // namespace

std::string argbPageDigests(FltInfoEntry info, FltLoadEntry load, const std::wstring& path,
                            const std::string& label) {
  std::string out;
  // The page count comes from the probe, so the loop ends inside: on a failed probe, or once page
  // reaches totalPages. With totalPages 3 the third pass returns. A page of another depth adds no
  // line.
  for (int32_t page = 1;; page++) {
    FltImageInfo described{};
    FltPageOptions options{kPageArgb, page};
    int32_t handle = krnOpenFile(path.c_str(), kKrnReadOnly, kKrnPermRead);
    if (handle < 0) return out + label + " does not open\n";
    FltInfoRequest probe{handle, &described, &options};
    int32_t probed = info(&probe);
    // The load request carries the path, not this handle, so the handle is done with here.
    krnCloseFile(handle);
    if (probed == kResultOk && described.bitsPerPixel == 32) {
      FltBitmap bitmap;
      krnInitBitmap(&bitmap, sizeof bitmap, described.width, described.height, 32);
      Digest digest;
      gMaskDigest = &digest;
      FltHostSettings settings{digestMask, nullptr};
      krnSetSettings(&settings);
      FltPageOptions loadOptions{kPageArgb, page};
      FltLoadRequest request{path.c_str(), &bitmap, digestRow, 0, 4096,
                             reinterpret_cast<uintptr_t>(&digest), &loadOptions};
      int32_t result = load(&request);
      // The settings and the digest are locals of this pass, so neither may stay registered after
      // it.
      krnSetSettings(nullptr);
      gMaskDigest = nullptr;
      char line[160];
      std::snprintf(line, sizeof line, " %d %dx%d %d %016" PRIx64 "\n", page, described.width,
                    described.height, result, digest.hash);
      // The label stays out of the fixed buffer, so a long file name is not cut.
      out += label + line;
    }
    if (probed != kResultOk || page >= described.totalPages) return out;
  }
}
