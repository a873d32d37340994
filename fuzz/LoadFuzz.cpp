// fltLoad at every requested depth and read-ahead size over any file.
// Parameters: p[0] page (signed), p[1] depth, p[2..4] read-ahead size,
// p[5..7] bitmap size, p[8..9] colors, p[10] mask receiver, p[11..12] a row
// callback that stops, p[13] order on entry, p[14] bit 0 kPageArgb, bit 1
// the file begun as a static cursor (makeStaticHead).
//
// Every input: no crash, nothing left live or open, a result the load names,
// rows 0, 1, ... with the right flags, the mask at most once and before the
// last row. A plainly laid-out frame (storedFrame) must load, with exactly
// the stored rows and mask, whatever the read-ahead size.
#include "AniCheck.h"
#include "FuzzSupport.h"
#include "KrnTesting.h"

namespace {

const char* const kHarness = "load";
const uint32_t kDepths[8] = {1, 4, 8, 16, 24, 0, 2, 32};
// Bitmaps wider than this are not host-like; their rows are not read back.
const int32_t kRowCopyWidth = 1 << 16;
const uint64_t kMostHostPixels = uint64_t{1} << 26;
const int32_t kWidestHostBitmap = 65535;
// A PNG image's decode may take blocks up to twice the raw rows of a 256 x
// 256 image at 16 bits a sample, with a few bytes of its own.
const uint64_t kPngDecodeBlock = 2 * (8 * 256 + 1) * 256 + 8;

uint32_t readAheadSize(const uint8_t* p) {
  uint32_t v = le16(p + 2);
  switch (p[4] % 4) {
    case 0: return v;
    case 1: return 0;
    case 2: return v & 0x3FF;
    default: return v * 16;
  }
}

// The rows and mask the file stores for the frame the load picks, when the
// file is laid out plainly enough to say: a well-formed frame list, a
// one-image resource of the depth asked for, the bitmap the image's size,
// and every row and mask row inside the file.
struct Stored {
  Bytes rows;
  Bytes mask;
};
bool storedFrame(const Bytes& file, const LoadOptions& call, Stored* out) {
  if (!precheckForEdit(file).empty()) return false;
  // 32-bit images load only for a host that asks for them, and depths the
  // filter has no rows for (2 bits, say) never load.
  if (call.bitsPerPixel == 32 && (call.pageFlags & kPageArgb) == 0) return false;
  switch (call.bitsPerPixel) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: return false;
  }
  AniLayout a = parseAni(file);
  int32_t n = call.pageNumber;
  if (n < 1 || n > a.frameCount) n = a.frameCount >= 1 ? a.frameCount : 1;
  if (static_cast<size_t>(n) > a.frames.size()) return false;
  const Bytes& chunk = a.frames[locatedFrameIndex(file, a, n)];
  if (chunk.size() < 8 + 22 + 40 || getLE16(chunk, 8 + 4) > 1) return false;
  size_t bih = 8 + 22;
  int32_t width = static_cast<int32_t>(getLE32(chunk, bih + 4));
  int32_t height = static_cast<int32_t>(getLE32(chunk, bih + 8)) / 2;
  uint32_t depth = getLE16(chunk, bih + 14);
  uint32_t clrUsed = getLE32(chunk, bih + 32);
  if (getLE32(chunk, bih) != 40 || depth != call.bitsPerPixel || width != call.width ||
      height != call.height || width < 1 || width > 1024 || height < 1 || height > 1024) {
    return false;
  }
  uint32_t entries = 0;
  if (depth <= 8) entries = clrUsed > 0 && clrUsed <= (1u << depth) ? clrUsed : 1u << depth;
  size_t stride = colourStride(width, static_cast<int>(depth));
  size_t mstride = maskStride(width);
  size_t rows = bih + 40 + 4 * entries;
  size_t masks = rows + stride * static_cast<size_t>(height);
  size_t end = masks + mstride * static_cast<size_t>(height);
  if (end > chunk.size()) return false;
  out->rows.assign(chunk.begin() + static_cast<ptrdiff_t>(rows), chunk.begin() + static_cast<ptrdiff_t>(masks));
  out->mask.assign(chunk.begin() + static_cast<ptrdiff_t>(masks), chunk.begin() + static_cast<ptrdiff_t>(end));
  return true;
}

// What the host's own choices ask the load to hold: the read-ahead buffer,
// the mask of the host's bitmap, and a row buffer as wide as that bitmap.
uint64_t hostBytes(const LoadOptions& call) {
  uint64_t width = call.width > 0 ? static_cast<uint64_t>(call.width) : 0;
  uint64_t height = call.height > 0 ? static_cast<uint64_t>(call.height) : 0;
  uint64_t mask = (width + 31) / 32 * 4 * height;
  uint64_t rows = 4 * (width + 4);
  uint64_t most = mask > rows ? mask : rows;
  return most > call.readBufferSize ? most : call.readBufferSize;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in = splitInput(data, size);
  const uint8_t* p = in.p;
  static const std::string path = scratchPath("load.ani");
  if ((p[14] & 2) != 0) makeStaticHead(&in.file);
  writeFile(path, in.file);
  freshKernel();

  LoadOptions call;
  call.keepRows = false;
  call.pageNumber = s8(p[0]);
  call.pageFlags = (p[14] & 1) != 0 ? kPageArgb : 0;
  call.bitsPerPixel = kDepths[p[1] % 8];
  call.readBufferSize = readAheadSize(p);
  // A host sizes its bitmap from the probe, or passes something else.
  Probe info = probeFile(path, call.pageNumber, {}, call.pageFlags);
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
    default: {
      // A little wider than described; a described width near the top of the
      // range stays there rather than wrapping.
      int64_t wider = int64_t{described ? info.info.width : 0} + p[6] % 8;
      call.width = wider > INT32_MAX ? INT32_MAX : static_cast<int32_t>(wider);
      call.height = described ? info.info.height : p[7] % 16;
      break;
    }
  }
  uint32_t depthColors = call.bitsPerPixel >= 1 && call.bitsPerPixel <= 8 ? 1u << call.bitsPerPixel : 0;
  switch (p[8] % 4) {
    case 0: call.colors = 0; break;
    case 1: call.colors = static_cast<int32_t>(depthColors); break;
    case 2: call.colors = p[9]; break;
    default: call.colors = 256 + p[9]; break;
  }
  // No receiver, one that lets the filter free the mask, or one that keeps it.
  call.maskReceiver = p[10] % 3 != 0;
  call.keepMask = p[10] % 3 == 2;
  if (p[11] & 0x80) {
    call.stopAtRow = p[11] & 0x3F;
    call.stopResult = s8(p[12]);
  }
  call.order = p[13] % 6;
  if (call.width > 0 && call.width <= kRowCopyWidth && call.bitsPerPixel >= 1 && call.bitsPerPixel <= 32 &&
      call.bitsPerPixel != 2) {
    call.rowBytes = colourStride(call.width, static_cast<int>(call.bitsPerPixel));
    call.keepRows = true;
  }

  // A host holds pixel storage for its bitmap; one it could not hold (and
  // whose mask the load would then build just as large) is not asked for,
  // nor one wider than the widest image the load takes: the row buffer is
  // sized for the host's width too, 4 bytes a pixel, and a 32-bit host's
  // kernel refuses gigabytes where this one grants them.
  if (call.width > kWidestHostBitmap ||
      (call.width > 0 && call.height > 0 &&
       static_cast<uint64_t>(call.width) * static_cast<uint64_t>(call.height) > kMostHostPixels)) {
    return 0;
  }
  freshKernel();
  LoadedFrame out = loadFrameWith(path, call);
  requireClean(kHarness);
  requireBlocksWithin(kHarness, in.file.size(),
                      hostBytes(call) + ((call.pageFlags & kPageArgb) != 0 ? kPngDecodeBlock : 0));
  if (krnTestCalls(kKrnOpWrite) != 0) fuzzFail(kHarness, "the load wrote");

  bool stopped = call.stopAtRow >= 0 && call.stopResult != 1 && out.rowCalls == call.stopAtRow + 1;
  if (stopped) {
    if (out.result != call.stopResult) fuzzFail(kHarness, "the row callback's result was not returned");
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
  if (!out.rowArgumentsOk) fuzzFail(kHarness, "rows delivered out of order or with wrong arguments");
  if (out.maskCalls > 1 || !out.maskAfterLastRow) fuzzFail(kHarness, "mask delivered wrongly");
  if (out.maskCalls == 1 && !call.maskReceiver) fuzzFail(kHarness, "mask without a receiver");
  if (out.result != kResultOk && out.result != call.stopResult && out.rowCalls > 0) {
    fuzzFail(kHarness, "rows delivered by a load that failed");
  }
  Stored stored;
  if (!stopped && storedFrame(in.file, call, &stored)) {
    if (out.result != kResultOk) fuzzFail(kHarness, "a plain frame did not load: " + std::to_string(out.result));
    if (out.colourRows() != stored.rows) fuzzFail(kHarness, "rows differ from the stored ones");
    if (out.maskCalls == 1 && out.mask.bits != stored.mask) fuzzFail(kHarness, "mask differs from the stored one");
    if (call.maskReceiver && out.maskCalls != 1) fuzzFail(kHarness, "no mask delivered");
  }
  if (out.result == kResultOk) {
    if (out.bitmap.viewPerspective != kViewBottomLeft) fuzzFail(kHarness, "row origin not set");
    if (call.maskReceiver && out.rowCalls > 0 && out.maskCalls == 1 &&
        (out.mask.width != call.width || out.mask.height != call.height)) {
      fuzzFail(kHarness, "mask of the wrong size");
    }
  }
  return 0;
}
