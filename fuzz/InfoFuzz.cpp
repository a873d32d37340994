// fltInfo at any page number over any file.
// Parameters: p[0..3] page number, p[4..7] the info's flags on entry, p[8]
// bit 0 kPageArgb, bit 1 the file begun as a static cursor (makeStaticHead).
//
// Every input: no crash, no allocation, no write, a result the probe names,
// a consistent description and the page number settled into range. A plainly
// laid-out file must be described, from the right frame's first image.
#include "AniCheck.h"
#include "FuzzSupport.h"
#include "KrnTesting.h"

namespace {

const char* const kHarness = "info";

// The first image's header of the frame the probe describes, when the file
// is laid out plainly (a well-formed frame list) and that header lies inside
// the frame's chunk with biSize 40.
bool describedHeader(const Bytes& file, int32_t page, Bytes* bih) {
  if (!precheckForEdit(file).empty()) return false;
  AniLayout a = parseAni(file);
  int32_t total = a.frameCount < 1 ? 1 : a.frameCount;
  int32_t n = page >= 1 && page <= total ? page : total;
  if (static_cast<size_t>(n) > a.frames.size()) return false;
  const Bytes& chunk = a.frames[locatedFrameIndex(file, a, n)];
  if (chunk.size() < 8 + 22) return false;
  size_t at = 8 + 22;
  if (getLE16(chunk, 8 + 4) > 1) at = 8 + static_cast<size_t>(getLE32(chunk, 8 + 6 + 12));
  if (at + 40 > chunk.size() || at < 8 + 22 || getLE32(chunk, at) != 40) return false;
  bih->assign(chunk.begin() + static_cast<ptrdiff_t>(at), chunk.begin() + static_cast<ptrdiff_t>(at + 40));
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in = splitInput(data, size);
  static const std::string path = scratchPath("info.ani");
  if ((in.p[8] & 2) != 0) makeStaticHead(&in.file);
  writeFile(path, in.file);
  freshKernel();

  int32_t page = le32s(in.p);
  uint32_t flags = static_cast<uint32_t>(le32s(in.p + 4));
  FltImageInfo start{};
  start.flags = flags;
  uint32_t pageFlags = (in.p[8] & 1) != 0 ? kPageArgb : 0;
  Probe out = probeFile(path, page, start, pageFlags);
  requireClean(kHarness);
  if (krnTestCalls(kKrnOpAllocate) != 0 || krnTestCalls(kKrnOpWrite) != 0) {
    fuzzFail(kHarness, "the probe allocated or wrote");
  }

  switch (out.result) {
    case kResultOk:
    case kResultEmpty:
    case kErrRead:
    case kErrBadFormat:
      break;
    default:
      fuzzFail(kHarness, "result " + std::to_string(out.result));
  }
  Bytes expected;
  if (out.result != kResultOk && describedHeader(in.file, page, &expected)) {
    fuzzFail(kHarness, "a plain frame was not described: " + std::to_string(out.result));
  }
  if (out.result == kResultOk) {
    const FltImageInfo& info = out.info;
    if (info.formatCode != kFormatAni || info.totalPages < 1 || info.pageNumber < 1 ||
        info.pageNumber > info.totalPages || (info.flags & kInfoMultiFrame) == 0 ||
        (info.flags & ~static_cast<uint32_t>(kInfoMultiFrame)) != (flags & ~static_cast<uint32_t>(kInfoMultiFrame))) {
      fuzzFail(kHarness, "a success with an inconsistent description");
    }
    bool inRange = page >= 1 && page <= info.totalPages;
    Bytes bih;
    if (describedHeader(in.file, page, &bih) &&
        (info.width != static_cast<int32_t>(getLE32(bih, 4)) ||
         info.height != static_cast<int32_t>(getLE32(bih, 8)) / 2 ||
         info.bitsPerPixel != getLE16(bih, 14))) {
      fuzzFail(kHarness, "the description is not the frame's first image");
    }
    if (out.page.pageNumber != (inRange ? page : info.totalPages)) {
      fuzzFail(kHarness, "the page number was not settled to the last frame");
    }
  }
  return 0;
}
