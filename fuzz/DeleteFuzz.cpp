// fltDeletePage over any file.
// Parameters: p[0] page to delete (signed), p[1] the page options' page.
//
// Every input: no crash, nothing left live or open, a file untouched by a
// call that wrote nothing, and after a success one whose RIFF and frame-list
// sizes reach its end. Inputs that pass precheckForEdit are held to more:
// the exact result, and on success a file that passes checkStructure and
// holds every other frame byte for byte, in order, with the tables lowered.
#include "AniCheck.h"
#include "FuzzSupport.h"
#include "KrnTesting.h"

namespace {
const char* const kHarness = "delete";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in = splitInput(data, size);
  static const std::string path = scratchPath("delete.ani");
  writeFile(path, in.file);
  freshKernel();

  int32_t page = s8(in.p[0]);
  int32_t result = deleteFile(path, page, s8(in.p[1]));
  requireClean(kHarness);
  requireBlocksWithin(kHarness, in.file.size(), 0);
  Bytes after = readFile(path);
  if (result == kResultOk) {
    requireEditable(kHarness, path);
    requireContainerSizes(kHarness, after);
  }
  if (krnTestCalls(kKrnOpWrite) == 0 && after != in.file) {
    fuzzFail(kHarness, "a call that wrote nothing changed the file");
  }
  switch (result) {
    case kResultOk:
    case kErrNoMemory:
    case kErrSeek:
    case kErrWrite:
    case kErrRead:
    case kErrBadFormat:
    case kErrCreate:
    case kErrPageRange:
    case kErrOnlyPage:
      break;
    default:
      fuzzFail(kHarness, "result " + std::to_string(result));
  }

  if (!precheckForEdit(in.file).empty()) {
    if (result == kResultOk && parseAni(in.file).walked && !parseAni(after).walked) {
      fuzzFail(kHarness, "a successful deletion left a file the walk cannot read");
    }
    return 0;
  }
  AniLayout before = parseAni(in.file);
  int32_t expected = kResultOk;
  if (page == 1 && before.frameCount == 1) {
    expected = kErrOnlyPage;
  } else if (page < 1 || page > before.frameCount) {
    expected = kErrPageRange;
  } else if (before.stepCount < 1) {
    // There is no step to take away: the deletion is refused as it stands.
    expected = kErrBadFormat;
  }
  if (result != expected) {
    fuzzFail(kHarness, "result " + std::to_string(result) + ", expected " + std::to_string(expected));
  }
  if (result != kResultOk) {
    if (after != in.file) fuzzFail(kHarness, "a refused deletion changed the file");
    return 0;
  }
  std::string broken = checkStructure(after);
  if (broken.empty()) broken = compareWithExpect(after, expectDelete(before, page));
  if (!broken.empty()) fuzzFail(kHarness, broken);
  return 0;
}
