// fltLoad at every requested depth and read-ahead size over any file.
// Parameters: p[0] page (signed), p[1] depth, p[2..4] read-ahead size,
// p[5..7] bitmap size, p[8..9] colors, p[10] mask receiver, p[11..12] a row
// callback that stops, p[13] order on entry.
#include "AniCheck.h"
#include "EntryHost.h"
#include "FuzzSupport.h"
#include "KrnTesting.h"

namespace {

const char* const kHarness = "load";
const uint32_t kDepths[8] = {1, 4, 8, 16, 24, 0, 2, 32};
// Bitmaps wider than this are not host-like; their rows are not read back.
const int32_t kRowCopyWidth = 1 << 16;

uint32_t readAheadSize(const uint8_t* p) {
  uint32_t v = le16(p + 2);
  switch (p[4] % 4) {
    case 0: return v;
    case 1: return 0;
    case 2: return v & 0x3FF;
    default: return v * 16;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in = splitInput(data, size);
  const uint8_t* p = in.p;
  static const std::string path = scratchPath("load.ani");
  spill(path, in.file);
  freshKernel();

  LoadCall call;
  call.pageNumber = s8(p[0]);
  call.bitsPerPixel = kDepths[p[1] % 8];
  call.readBufferSize = readAheadSize(p);
  // A host sizes its bitmap from the probe, or passes something else.
  InfoOutcome info = infoFile(path, call.pageNumber);
  requireClean(kHarness);
  bool described = info.result == kResultOk;
  switch (p[5] % 3) {
    case 0:
      call.width = described ? info.info.width : s8(p[6]);
      call.height = described ? info.info.height : s8(p[7]);
      break;
    case 1:
      call.width = s8(p[6]);
      call.height = s8(p[7]);
      break;
    default:
      call.width = (described ? info.info.width : 0) + p[6] % 8;
      call.height = described ? info.info.height : p[7] % 16;
      break;
  }
  uint32_t depthColors = call.bitsPerPixel >= 1 && call.bitsPerPixel <= 8 ? 1u << call.bitsPerPixel : 0;
  switch (p[8] % 4) {
    case 0: call.colors = 0; break;
    case 1: call.colors = static_cast<int32_t>(depthColors); break;
    case 2: call.colors = p[9]; break;
    default: call.colors = 256 + p[9]; break;
  }
  call.mask = static_cast<MaskMode>(p[10] % 3);
  if (p[11] & 0x80) {
    call.stopRow = p[11] & 0x3F;
    call.stopValue = s8(p[12]);
  }
  call.order = p[13] % 6;
  if (call.width > 0 && call.width <= kRowCopyWidth && call.bitsPerPixel >= 1 && call.bitsPerPixel <= 24) {
    call.rowBytes = colourStride(call.width, static_cast<int>(call.bitsPerPixel));
  }

  freshKernel();
  LoadOutcome out = loadFile(path, call);
  requireClean(kHarness);
  if (krnTestCalls(kKrnOpWrite) != 0) fuzzFail(kHarness, "the load wrote");

  bool stopped = call.stopRow >= 0 && call.stopValue != 1 && out.rowCalls == call.stopRow + 1;
  if (stopped) {
    if (out.result != call.stopValue) fuzzFail(kHarness, "the row callback's result was not returned");
  } else {
    switch (out.result) {
      case kResultOk:
      case kResultEmpty:
      case kErrNoMemory:
      case kErrRead:
      case kErrBadFormat:
      case kErrOpen:
        break;
      default:
        fuzzFail(kHarness, "result " + std::to_string(out.result));
    }
  }
  if (!out.rowArgsOk) fuzzFail(kHarness, "rows delivered out of order or with wrong arguments");
  if (out.maskCalls > 1 || !out.maskBeforeLastRow) fuzzFail(kHarness, "mask delivered wrongly");
  if (out.maskCalls == 1 && call.mask == kMaskNone) fuzzFail(kHarness, "mask without a receiver");
  if (out.result != kResultOk && out.result != call.stopValue && out.rowCalls > 0) {
    fuzzFail(kHarness, "rows delivered by a load that failed");
  }
  if (out.result == kResultOk) {
    if (out.bitmap.viewPerspective != kViewBottomLeft) fuzzFail(kHarness, "row origin not set");
    if (call.mask != kMaskNone && out.rowCalls > 0 && out.maskCalls == 1 &&
        (out.maskShape.width != call.width || out.maskShape.height != call.height)) {
      fuzzFail(kHarness, "mask of the wrong size");
    }
  }
  return 0;
}
