// fltSave in create, insert, append and replace modes into any file.
// Parameters: p[0] mode, p[1] page (signed), p[2] depth, p[3..4] size,
// p[5] row order, p[6] mask provider, p[7] row length, p[8..9] a failing
// getImageRow, p[10] prepareImage's result, p[11..12] pixel seed, p[13] bit 0:
// no file at all, p[14] bit 0: kPageArgb at 32 bits (bit 2: a width of 256
// is 256 x 256, the PNG-compressed frame), bit 1: kPageAddImage. Inputs whose
// p[14] is 0 ask what they asked before the flags.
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
//
// An added image (kPageArgb with kPageAddImage, no insert or append, into a
// file with bytes) is held to what a replacement's frame choice and the
// image's own merge promise: every frame but the target byte for byte, the
// counts and tables as they were, the target frame's other images kept with
// their entries and bytes (one of them dropped only when replaced), the new
// one among them with the entry and bytes a new frame's image has, every
// image's data behind the directory (the PNG images' first, then the
// bitmaps', each in the entries' order), and the frame
// loads at the image's size where the load's frame locator reaches
// it. A refusal of the filter's own, or one of the host before the file is
// touched, leaves the file byte for byte.
#include <algorithm>

#include "AniCheck.h"
#include "FuzzSupport.h"
#include "KrnTesting.h"

#include <unistd.h>

namespace {

const char* const kHarness = "save";
const int32_t kDepths[5] = {1, 4, 8, 24, 16};
enum Mode { kCreate, kInsert, kAppend, kReplace, kAddImage };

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
  if (p[14] & 1) r.call.pageFlags |= kPageArgb;
  if (p[14] & 2) r.call.pageFlags |= kPageAddImage;
  bool adds = (r.call.pageFlags & kPageArgb) && (r.call.pageFlags & kPageAddImage);
  if (!fileHasBytes) {
    r.mode = kCreate;
  } else if (adds && !(r.call.flags & kSaveAppend) && !(r.call.pageFlags & kPageInsert)) {
    r.mode = kAddImage;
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

void checkAddedImage(const std::string& path, const AniLayout& before, const Bytes& after,
                     const Bytes& chunk, const TestFrame& image, int32_t pageNumber, bool png,
                     int32_t result);

// One entry of a frame's directory with the image bytes it names; the
// offset field is zeroed, since a merge moves the images.
struct Part {
  Bytes entry;
  Bytes image;
  uint32_t offset;
};

// The parts of an "icon" chunk the filter wrote itself (its offsets lead
// inside it); empty when one does not.
std::vector<Part> partsOf(const Bytes& chunkBytes) {
  std::vector<Part> parts;
  if (chunkBytes.size() < 14) return parts;
  size_t count = getLE16(chunkBytes, 12);
  for (size_t i = 0; i < count; i++) {
    size_t e = 14 + 16 * i;
    if (e + 16 > chunkBytes.size()) return {};
    Part part;
    part.entry.assign(chunkBytes.begin() + static_cast<long>(e), chunkBytes.begin() + static_cast<long>(e + 16));
    uint64_t size = getLE32(part.entry, 8);
    part.offset = getLE32(part.entry, 12);
    uint64_t at = 8 + uint64_t{part.offset};
    if (at + size > chunkBytes.size()) return {};
    part.image.assign(chunkBytes.begin() + static_cast<long>(at), chunkBytes.begin() + static_cast<long>(at + size));
    std::fill(part.entry.begin() + 12, part.entry.end(), 0);
    parts.push_back(part);
  }
  return parts;
}

bool holds(const Bytes& in, const Bytes& part) {
  return part.empty() || std::search(in.begin(), in.end(), part.begin(), part.end()) != in.end();
}

// Whether part i of a merged chunk is what the added image's entry and
// bytes should be.
bool isAddedImage(const Part& part, const std::vector<Part>& expected, bool png) {
  if (!png) return expected.size() == 1 && expected[0].entry == part.entry && expected[0].image == part.image;
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  return part.image.size() >= 8 && std::equal(kSignature, kSignature + 8, part.image.begin()) &&
         part.entry[0] == 0 && part.entry[1] == 0 && getLE32(part.entry, 4) == 0;
}

// Whether the parts but `added` are old entries in their order (one of them
// dropped when replaced), each with bytes of the old chunk. Empty when so.
std::string keptImagesFault(const std::vector<Part>& parts, size_t added, const std::vector<Bytes>& oldEntries,
                            const Bytes& oldChunk) {
  size_t dropped = parts.size() == oldEntries.size() ? 1 : 0;
  size_t next = 0;
  for (size_t i = 0; i < parts.size(); i++) {
    if (i == added) continue;
    while (next < oldEntries.size() && oldEntries[next] != parts[i].entry && dropped > 0) {
      next++;
      dropped--;
    }
    if (next >= oldEntries.size() || oldEntries[next] != parts[i].entry) {
      return "kept entry " + std::to_string(i) + " is not an old one in its order";
    }
    next++;
    if (!holds(oldChunk, parts[i].image)) return "kept image " + std::to_string(i) + " changed its bytes";
  }
  return "";
}

// The target frame after an added image: every image's data behind the
// directory, the PNG images' first, then the bitmaps', each in the
// entries' order, up to the chunk's end; one entry the
// added image's, with its bytes (for a bitmap image, those expected of it);
// the others the old entries in their order (one of them dropped when
// replaced), each with bytes of the old chunk. Empty when it holds.
std::string addedImageFault(const Bytes& oldChunk, const Bytes& newChunk, const Bytes& addedChunk,
                            bool png) {
  std::vector<Part> parts = partsOf(newChunk);
  if (parts.empty()) return "the target's directory leads outside it";
  uint64_t at = 6 + 16 * uint64_t{parts.size()};
  for (int pass = 0; pass < 2; pass++) {
    for (size_t i = 0; i < parts.size(); i++) {
      const Bytes& image = parts[i].image;
      bool isPng = image.size() >= 4 && image[0] == 0x89 && image[1] == 'P' && image[2] == 'N' && image[3] == 'G';
      if (isPng != (pass == 0)) continue;
      if (parts[i].offset != at) return "image " + std::to_string(i) + "'s data is not in its place";
      at += image.size();
    }
  }
  if (8 + at != newChunk.size()) return "the last image does not end the chunk";
  // The old directory's entries, as stored; the count is at least 1.
  size_t oldCount = std::max<size_t>(getLE16(oldChunk, 12), 1);
  std::vector<Bytes> oldEntries;
  for (size_t i = 0; i < oldCount && 14 + 16 * i + 16 <= oldChunk.size(); i++) {
    Bytes e(oldChunk.begin() + static_cast<long>(14 + 16 * i), oldChunk.begin() + static_cast<long>(14 + 16 * i + 16));
    std::fill(e.begin() + 12, e.end(), 0);
    oldEntries.push_back(e);
  }
  if (parts.size() != oldEntries.size() && parts.size() != oldEntries.size() + 1) {
    return "the directory holds " + std::to_string(parts.size()) + " images, it held " +
           std::to_string(oldEntries.size());
  }
  // An old image may look like the added one: any such entry may be it.
  std::vector<Part> expected = partsOf(addedChunk);
  std::string fault = png ? "the added image is no PNG image with its sides 0 and its hotspot (0, 0)"
                          : "the added image's entry or bytes are not a new frame's";
  for (size_t added = 0; added < parts.size(); added++) {
    if (!isAddedImage(parts[added], expected, png)) continue;
    fault = keptImagesFault(parts, added, oldEntries, oldChunk);
    if (fault.empty()) break;
  }
  return fault;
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

  bool argb = p[14] & 1;
  int32_t depth = argb ? kFltArgbDepth : kDepths[p[2] % 5];
  int32_t width = (p[4] & 0x80) ? 256 : p[3] % 48 + 1;
  int32_t height = argb && width == 256 && (p[14] & 4) ? 256 : p[4] % 40;
  bool png = width == kFltPngFrameSide && height == kFltPngFrameSide;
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
  // The host's bitmap and its mask, at most 256 x 256 pixels, are within the allowance.
  requireBlocksWithin(kHarness, in.file.size(), 0);
  Bytes after = readFile(path);
  if (out.result == kResultOk) {
    requireEditable(kHarness, path);
    requireContainerSizes(kHarness, after);
  }

  // Refused before any callback: a depth that cannot be stored, a side
  // beyond 255 but for the PNG frame. (A callback may return the same codes itself.)
  bool rejected = depth == 16 || (width > 255 && !png);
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
  if (width > 255 && !png) {
    if (out.result != kErrTooLarge) fuzzFail(kHarness, "width 256 accepted");
    return 0;
  }

  // A 32-bit row holds the alpha the mask is made from: a longer one is
  // refused once prepareImage and the mask provider have given theirs.
  bool prepared = r.call.prepareResult >= 1 && r.call.providerResult == 1;
  if (prepared && depth == kFltArgbDepth && (p[7] & 1)) {
    if (out.result != kErrTooLarge) fuzzFail(kHarness, "a 32-bit image of longer rows accepted");
    if (!absent && after != in.file) fuzzFail(kHarness, "a refused 32-bit image changed the file");
    return 0;
  }
  bool rowRefuses = r.call.failRowIndex >= 0 && r.call.failRowIndex < height && r.call.rowResult != 1;
  bool hostRefuses = !prepared || rowRefuses;
  // A bitmap image's rows are fetched as they are written, a PNG image's
  // before the file is touched.
  if (r.mode == kAddImage && out.result != kResultOk && !(rowRefuses && !png) && after != in.file) {
    fuzzFail(kHarness, "a refused added image changed the file (result " + std::to_string(out.result) + ")");
  }
  if (hostRefuses) {
    if (out.result == kResultOk) fuzzFail(kHarness, "a refusing host's save succeeded");
    return 0;
  }
  Bytes chunk = expectedChunk(image, depth);
  if (r.mode == kCreate) {
    if (out.result != kResultOk) fuzzFail(kHarness, "create failed: " + std::to_string(out.result));
    std::string broken = checkStructure(after);
    if (broken.empty() && !png) broken = compareWithExpect(after, expectCreate(chunk));
    if (broken.empty() && png && parseAni(after).frameCount != 1) broken = "not one frame";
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
  if (r.mode == kAddImage) {
    checkAddedImage(path, before, after, chunk, image, r.call.pageNumber, png, out.result);
    return 0;
  }
  if (out.result != kResultOk) fuzzFail(kHarness, "edit failed: " + std::to_string(out.result));
  // The PNG frame's bytes are the encoder's: the frame is taken as written.
  if (png) {
    AniLayout written = parseAni(after);
    size_t at = r.mode == kReplace && before.frameCount > 0
                    ? replacedFrameIndex(r.call.pageNumber, before.frameCount)
                    : insertedFrameIndex(r.call.pageNumber, r.mode == kAppend || before.frameCount == 0,
                                         before.frameCount);
    if (at < written.frames.size()) chunk = written.frames[at];
  }
  AniExpect expect = r.mode == kReplace
                         ? expectReplace(before, chunk, r.call.pageNumber)
                         : expectInsert(before, chunk, r.call.pageNumber, r.mode == kAppend);
  std::string broken = checkStructure(after);
  if (broken.empty()) broken = compareWithExpect(after, expect);
  if (!broken.empty()) fuzzFail(kHarness, broken);
  return 0;
}

namespace {

// A successful added image into a file the structural checks take.
void checkAddedImage(const std::string& path, const AniLayout& before, const Bytes& after,
                     const Bytes& chunk, const TestFrame& image, int32_t pageNumber, bool png,
                     int32_t result) {
  // A directory the merge cannot keep whole is refused (untouched, as held above).
  if (result != kResultOk) {
    if (result != kErrBadFormat && result != kErrTooLarge) {
      fuzzFail(kHarness, "added image failed: " + std::to_string(result));
    }
    return;
  }
  AniLayout written = parseAni(after);
  std::string broken = checkStructure(after);
  size_t at = before.frameCount == 0 ? 0 : replacedFrameIndex(pageNumber, before.frameCount);
  if (broken.empty() && at >= written.frames.size()) broken = "no target frame";
  if (broken.empty()) {
    // Everything but the target frame as a replacement by the written frame leaves it.
    broken = compareWithExpect(after, expectReplace(before, written.frames[at], pageNumber));
  }
  if (broken.empty() && before.frameCount == 0 && !png && written.frames[at] != chunk) {
    broken = "the frame added to a file of none is not the image's own";
  }
  if (broken.empty() && before.frameCount > 0) {
    broken = addedImageFault(before.frames[at], written.frames[at], chunk, png);
  }
  // The load's frame locator stops at the first frame whose directory fails
  // its tests: the frame loads where the locator reaches it.
  if (broken.empty() && locatedFrameIndex(after, written, static_cast<int32_t>(at + 1)) == at) {
    LoadOptions load;
    load.pageNumber = static_cast<int32_t>(at + 1);
    load.pageFlags = kPageArgb;
    load.bitsPerPixel = kFltArgbDepth;
    load.width = image.width;
    load.height = image.height;
    load.keepRows = false;
    LoadedFrame loaded = loadFrameWith(path, load);
    requireClean(kHarness);
    if (loaded.result != kResultOk) broken = "the frame does not load: " + std::to_string(loaded.result);
  }
  if (!broken.empty()) fuzzFail(kHarness, "added image: " + broken);
}

}  // namespace
