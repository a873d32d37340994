// fltInfo at any page number over any file.
// Parameters: p[0..3] page number, p[4..7] the info's flags on entry.
#include "EntryHost.h"
#include "FuzzSupport.h"
#include "KrnTesting.h"

namespace {
const char* const kHarness = "info";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in = splitInput(data, size);
  static const std::string path = scratchPath("info.ani");
  spill(path, in.file);
  freshKernel();

  int32_t page = le32s(in.p);
  uint32_t flags = static_cast<uint32_t>(le32s(in.p + 4));
  InfoOutcome out = infoFile(path, page, flags);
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
  if (out.result == kResultOk) {
    const FltImageInfo& info = out.info;
    if (info.formatCode != kFormatAni || info.totalPages < 1 || info.pageNumber < 1 ||
        info.pageNumber > info.totalPages || (info.flags & kInfoMultiFrame) == 0 ||
        (info.flags & ~static_cast<uint32_t>(kInfoMultiFrame)) != (flags & ~static_cast<uint32_t>(kInfoMultiFrame))) {
      fuzzFail(kHarness, "a success with an inconsistent description");
    }
    bool inRange = page >= 1 && page <= info.totalPages;
    if (out.page.pageNumber != (inRange ? page : info.totalPages)) {
      fuzzFail(kHarness, "the page number was not settled to the last frame");
    }
  }
  return 0;
}
