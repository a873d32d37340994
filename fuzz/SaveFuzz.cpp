// fltSave in create, insert, append and replace modes into any file.
// Parameters: p[0] mode, p[1] page (signed), p[2] depth, p[3..4] size,
// p[5] row order, p[6] mask provider, p[7] row length, p[8..9] a failing
// getImageRow, p[10] prepareImage's result, p[11..12] pixel seed, p[13] bit 0:
// no file at all.
//
// Every input: no crash, nothing left live or open, releaseImage exactly once
// after prepareImage (never without it), and a file untouched by a call that
// wrote nothing. A create that succeeds leaves exactly the new single-frame
// file. An edit of an input that passes precheckForEdit must succeed unless a
// callback refused, and leave a file that passes checkStructure, with the new
// frame where the mode puts it, every other frame byte for byte and in order,
// and the tables raised as an insertion raises them (a replacement in a file
// of no frames adds its frame). Whatever succeeds leaves a file the editors'
// own layout check accepts (what an edit writes, an edit can edit again)
// and whose RIFF and frame-list sizes reach its end.
#include "AniCheck.h"
#include "FuzzSupport.h"
#include "KrnTesting.h"

#include <unistd.h>

namespace {

const char* const kHarness = "save";
const int32_t kDepths[5] = {1, 4, 8, 24, 16};
enum Mode { kCreate, kInsert, kAppend, kReplace };

struct Request {
  SaveOptions call;
  Mode mode;  // what the filter should choose
};

Request chooseRequest(const uint8_t* p, bool fileHasBytes) {
  Request r;
  r.call.pageNumber = s8(p[1]);
  switch (p[0] % 6) {
    case 0: r.call.pageNumber = r.call.pageNumber > 1 ? 1 : r.call.pageNumber; break;
    case 1: r.call.pageFlags = kPageInsert; break;
    case 2: r.call.flags = kSaveAppend; r.call.pageFlags = (p[0] & 0x40) ? kPageReplace : 0; break;
    case 3: r.call.pageFlags = kPageReplace; break;
    case 4: r.call.pageFlags = kPageInsert | kPageReplace; break;
    default: break;
  }
  if (!fileHasBytes) {
    r.mode = kCreate;
  } else if (r.call.flags & kSaveAppend) {
    r.mode = kAppend;
  } else if (r.call.pageFlags & kPageInsert) {
    r.mode = kInsert;
  } else if (r.call.pageFlags & kPageReplace) {
    r.mode = kReplace;
  } else {
    r.mode = r.call.pageNumber <= 1 ? kCreate : kAppend;
  }
  if (p[8] & 0x80) {
    r.call.failRowIndex = p[8] & 0x3F;
    r.call.rowResult = s8(p[9]);
  }
  static const int32_t kPrepare[5] = {1, 1, 1, 2, 0};
  r.call.prepareResult = (p[10] & 0x80) ? -3 : kPrepare[p[10] % 5];
  r.call.providerResult = p[6] % 3 == 2 ? 0 : 1;
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in = splitInput(data, size);
  const uint8_t* p = in.p;
  static const std::string path = scratchPath("save.ani");
  bool absent = p[13] & 1;
  if (absent) {
    unlink(path.c_str());
    in.file.clear();
  } else {
    writeFile(path, in.file);
  }
  freshKernel();

  int32_t depth = kDepths[p[2] % 5];
  int32_t width = (p[4] & 0x80) ? 256 : p[3] % 48 + 1;
  int32_t height = p[4] % 40;
  uint32_t view = (p[5] & 1) ? kViewBottomLeft : 0;
  TestFrame image = randomFrame(width, height, depth == 16 ? 24 : depth, le16(p + 11),
                                p[6] % 3 != 0, view);
  image.bits = static_cast<uint32_t>(depth);
  if (p[7] & 1) {
    // A host whose rows are longer than the stride: still a well-formed file.
    TestFrame wide = image;
    wide.bytesPerLine = image.bytesPerLine + 4;
    wide.rows.assign(static_cast<size_t>(height), Bytes(wide.bytesPerLine, 0x3C));
    image = wide;
  }
  Request r = chooseRequest(p, !in.file.empty());
  SaveOutcome out = saveFrame(path, image, depth, r.call);
  requireClean(kHarness);
  if (!out.problems.empty()) fuzzFail(kHarness, out.problems.front());
  // The mask of the host's bitmap, at most 256 x 39 pixels, is within the allowance.
  requireBlocksWithin(kHarness, in.file.size(), 0);
  Bytes after = readFile(path);
  if (out.result == kResultOk) {
    requireEditable(kHarness, path);
    requireContainerSizes(kHarness, after);
  }

  // Refused before any callback: a depth that cannot be stored, a side
  // beyond 255. (A callback may return the same codes itself.)
  bool rejected = depth == 16 || width > 255;
  if (rejected) {
    if (out.prepareCalls != 0 || out.releaseCalls != 0) fuzzFail(kHarness, "callbacks before the early refusal");
    if (out.requestFlags != r.call.flags) fuzzFail(kHarness, "flags changed by an early refusal");
  } else if (out.prepareCalls != 1 || out.releaseCalls != 1 || !out.releaseAfterPrepare) {
    fuzzFail(kHarness, "prepareImage " + std::to_string(out.prepareCalls) + " and releaseImage " +
                           std::to_string(out.releaseCalls) + " times");
  }
  if (krnTestCalls(kKrnOpWrite) == 0 && !absent && after != in.file) {
    fuzzFail(kHarness, "a call that wrote nothing changed the file");
  }
  if (depth == 16) {
    if (out.result != kErrBitDepth) fuzzFail(kHarness, "depth 16 accepted");
    return 0;
  }
  if (width > 255) {
    if (out.result != kErrTooLarge) fuzzFail(kHarness, "width 256 accepted");
    return 0;
  }

  bool hostRefuses = r.call.prepareResult < 1 || r.call.providerResult != 1 ||
                     (r.call.failRowIndex >= 0 && r.call.failRowIndex < height && r.call.rowResult != 1);
  if (hostRefuses) {
    if (out.result == kResultOk) fuzzFail(kHarness, "a refusing host's save succeeded");
    return 0;
  }
  Bytes chunk = expectedChunk(image, depth);
  if (r.mode == kCreate) {
    if (out.result != kResultOk) fuzzFail(kHarness, "create failed: " + std::to_string(out.result));
    std::string broken = checkStructure(after);
    if (broken.empty()) broken = compareWithExpect(after, expectCreate(chunk));
    if (!broken.empty()) fuzzFail(kHarness, "create: " + broken);
    return 0;
  }

  if (!precheckForEdit(in.file).empty()) {
    if (out.result == kResultOk && parseAni(after).walked == false) {
      fuzzFail(kHarness, "a successful edit left a file the walk cannot read");
    }
    return 0;
  }
  AniLayout before = parseAni(in.file);
  if (out.result != kResultOk) fuzzFail(kHarness, "edit failed: " + std::to_string(out.result));
  AniExpect expect = r.mode == kReplace
                         ? expectReplace(before, chunk, r.call.pageNumber)
                         : expectInsert(before, chunk, r.call.pageNumber, r.mode == kAppend);
  std::string broken = checkStructure(after);
  if (broken.empty()) broken = compareWithExpect(after, expect);
  if (!broken.empty()) fuzzFail(kHarness, broken);
  return 0;
}
