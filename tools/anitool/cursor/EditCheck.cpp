/*
 * Reduces an animated cursor to digests and compares two states of a file around an edit.
 * digestFile is taken first, while the file is still unedited; after the writes, checkEdit reads
 * the file again, compares the frame count, then walks the frames. frameBefore pairs each frame
 * with its old index: a frame the edit wrote is held against the intent's pictures and plan, a
 * kept one against its old digest. Edits that leave frames in place also have their steps
 * compared. The answer is an empty string, or words naming the first mismatch.
 */
#include "cursor/EditCheck.h"

#include <algorithm>

#include "cursor/AniHost.h"

namespace anitool {

namespace {

// FNV-1a, 64 bits: a fault that changes a frame is caught, not an attacker.
struct Hash {
  // Only the picture bytes go in, so two pictures of different shape but equal bytes hash alike;
  // sameImage therefore compares width and height as well.
  uint64_t value = 14695981039346656037ull;
  void add(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; i++) value = (value ^ bytes[i]) * 1099511628211ull;
  }
};

// page is 1-based. A failed probe or load returns early and leaves the later fields at their
// defaults, so a frame that failed the same way before and after still compares equal.
FrameDigest digestFrame(const std::string& path, int32_t page) {
  FrameDigest digest;
  FltImageInfo info{};
  FltPageOptions options{};
  digest.probeResult = probeFrame(path, page, &info, &options);
  if (digest.probeResult != kResultOk) return digest;
  digest.width = info.width;
  digest.height = info.height;
  digest.probeBits = info.bitsPerPixel;
  LoadedFrame frame;
  digest.loadResult = loadFrame(path, page, info, &frame);
  if (digest.loadResult != kResultOk) return digest;
  digest.loadedBits = frame.bitsPerPixel;
  digest.delay = frame.delay;
  digest.xResolution = frame.xResolution;
  digest.yResolution = frame.yResolution;
  digest.gotMask = frame.gotMask;
  Hash hash;
  hash.add(frame.picture.rgba.data(), frame.picture.rgba.size());
  digest.pixels = hash.value;
  return digest;
}

// The frames the tool can load: the count the probe reports, never more
// than the "icon" chunks the field reader found, so a count field the file
// does not hold costs nothing.
int32_t framesOf(const std::string& path, const FileDigest& digest) {
  FltImageInfo info{};
  FltPageOptions options{};
  if (probeFrame(path, 1, &info, &options) != kResultOk) return 0;
  // Five pages reported but three "icon" chunks found gives 3. The cap also keeps every index
  // below this count within fields.frames(), which checkEdit relies on.
  return std::min(info.totalPages, static_cast<int32_t>(digest.fields.frames().size()));
}

FileDigest readFields(const std::string& path) {
  FileDigest digest;
  digest.fieldsResult = readCursorFields(path, &digest.fields);
  return digest;
}

// The delay is left out because an edit may change it while the picture stays; checkEdit compares
// it separately when delaysKept allows.
bool sameImage(const FrameDigest& a, const FrameDigest& b) {
  return a.probeResult == b.probeResult && a.width == b.width && a.height == b.height &&
         a.probeBits == b.probeBits && a.loadResult == b.loadResult && a.loadedBits == b.loadedBits &&
         a.xResolution == b.xResolution && a.yResolution == b.yResolution && a.gotMask == b.gotMask &&
         a.pixels == b.pixels;
}

// True for a frame without entries, so a caller that needs entries must check their number itself.
bool hotspotsAre(const FieldFrame& frame, uint16_t x, uint16_t y) {
  for (const FieldImage& e : imagesOf(frame)) {
    if (e.hotspotX != x || e.hotspotY != y) return false;
  }
  return true;
}

bool sameHotspots(const FieldFrame& a, const FieldFrame& b) {
  RecordItems<FieldImage> was = imagesOf(a);
  RecordItems<FieldImage> now = imagesOf(b);
  if (was.size() != now.size()) return false;
  for (size_t i = 0; i < was.size(); i++) {
    if (was[i].hotspotX != now[i].hotspotX || was[i].hotspotY != now[i].hotspotY) {
      return false;
    }
  }
  return true;
}

bool plansDelays(const FieldPlan& plan) { return plan.everyStep || !plan.perStep.empty() || !plan.perFrame.empty(); }

bool hotspotPlanned(const FieldPlan& plan, int32_t frame) {
  return plan.hotspot && (plan.hotspotFrame < 0 || plan.hotspotFrame == frame);
}

std::string frameWords(int32_t index) { return "frame " + std::to_string(index + 1); }

// A frame the edit wrote: the size and depth asked, and the planned hotspot.
// A frame of several sizes: its entries in the filter's order (width, then
// height), each with its planned hotspot; the probe describes the first.
std::string checkSizes(const FieldFrame& fields, std::vector<const Picture*> sizes, const EditIntent& intent,
                       int32_t index) {
  // The vector is a copy, so sorting does not disturb the caller's order. Sizes 32x32, 16x32,
  // 16x16 become 16x16, 16x32, 32x32, to be matched with the entries by position.
  std::sort(sizes.begin(), sizes.end(), [](const Picture* a, const Picture* b) {
    return a->width != b->width ? a->width < b->width : a->height < b->height;
  });
  RecordItems<FieldImage> images = imagesOf(fields);
  if (images.size() != sizes.size()) return frameWords(index) + " does not hold the sizes saved";
  for (size_t i = 0; i < sizes.size(); i++) {
    // The size stands both in the directory entry and in the image's own header, and both must
    // agree with the picture.
    if (images[i].width != sizes[i]->width || images[i].height != sizes[i]->height || !images[i].headerRead ||
        images[i].imageWidth != sizes[i]->width || images[i].imageHeight != sizes[i]->height ||
        images[i].bitsPerPixel != intent.bitsPerPixel) {
      return frameWords(index) + " does not hold the sizes saved";
    }
    // An entry that no planned hotspot names by frame and size is not checked for one.
    for (const ImageHotspot& h : intent.plan.imageHotspots) {
      if (h.frame == index && h.width == images[i].width && h.height == images[i].height &&
          (images[i].hotspotX != h.x || images[i].hotspotY != h.y)) {
        return frameWords(index) + " does not have the hotspot set";
      }
    }
  }
  return "";
}

// index is the frame's place in the edited file, used for messages and the plan; saved is its
// place among the pictures written, used for moreSizes. They differ when one frame is added at the
// end.
std::string checkNewFrame(const FrameDigest& after, const FieldFrame& fields, const Picture& first,
                          const EditIntent& intent, int32_t index, size_t saved) {
  if (after.probeResult != kResultOk || after.loadResult != kResultOk) return frameWords(index) + " does not load";
  const Picture* smallest = &first;
  if (saved < intent.moreSizes.size() && !intent.moreSizes[saved].empty()) {
    std::vector<const Picture*> sizes = intent.moreSizes[saved];
    sizes.push_back(&first);
    std::string wrong = checkSizes(fields, sizes, intent, index);
    if (!wrong.empty()) return wrong;
    for (const Picture* p : sizes) {
      // Width decides first and height breaks ties, the same order as in checkSizes, so this finds
      // the entry the probe describes.
      if (p->width < smallest->width || (p->width == smallest->width && p->height < smallest->height)) smallest = p;
    }
  }
  const Picture& picture = *smallest;
  if (after.width != picture.width || after.height != picture.height ||
      after.probeBits != static_cast<uint32_t>(intent.bitsPerPixel) || after.loadedBits != intent.bitsPerPixel) {
    return frameWords(index) + " is not the size and depth saved";
  }
  if (hotspotPlanned(intent.plan, index) && !hotspotsAre(fields, intent.plan.hotspotX, intent.plan.hotspotY)) {
    return frameWords(index) + " does not have the hotspot set";
  }
  return "";
}

// Where frame `index` of the edited file was before the edit; -1 for a frame
// the edit wrote.
int32_t frameBefore(const EditIntent& intent, int32_t index) {
  // With intent.frame 2, an add maps 0, 1, 2, 3 to 0, 1, -1, 2, and a delete maps 0, 1, 2, 3 to 0,
  // 1, 3, 4.
  switch (intent.kind) {
    case EditChange::kCreate:
      return -1;
    case EditChange::kReplace:
      return index == intent.frame ? -1 : index;
    case EditChange::kAdd:
      return index < intent.frame ? index : index == intent.frame ? -1 : index - 1;
    case EditChange::kDelete:
      return index < intent.frame ? index : index + 1;
    case EditChange::kFields:
      break;
  }
  return index;
}

int32_t expectedCount(const EditIntent& intent, int32_t before) {
  switch (intent.kind) {
    case EditChange::kCreate: return static_cast<int32_t>(intent.pictures.size());
    case EditChange::kAdd: return before + 1;
    case EditChange::kDelete: return before - 1;
    default: return before;
  }
}

// Whether a kept frame's delay, as the filter loads it, stays: the filter
// takes a frame's delay from the "rate" entry of its number, so it travels
// with the frame when frames are steps (no "seq "), and stays wherever the
// steps are not changed.
bool delaysKept(const EditIntent& intent, const CursorFields& before) {
  switch (intent.kind) {
    case EditChange::kFields: return !plansDelays(intent.plan);
    // With a "seq ", a "rate" entry belongs to a step, not a frame. If the steps show frames 0, 2,
    // 1, a new delay for frame 2 goes into entry 1, which the filter reads as frame 1's delay.
    case EditChange::kReplace: return intent.plan.perFrame.empty() || !before->hasSeq;
    case EditChange::kAdd:
    case EditChange::kDelete: return !before->hasSeq;
    case EditChange::kCreate: break;
  }
  return false;
}

// The steps after an edit that keeps the frames where they are: their frames
// as before, their delays as planned.
std::string checkSteps(const FileDigest& before, const CursorFields& after, const FieldPlan& plan) {
  std::vector<Step> was = cursorSteps(before.fields);
  std::vector<uint32_t> planned;
  // A plan the old record cannot take leaves planned empty, so the size test below reports it
  // whenever the cursor had steps.
  if (plannedDelays(before.fields.record(), plan, &planned) != kResultOk) planned.clear();
  std::vector<Step> now = cursorSteps(after);
  if (now.size() != was.size() || planned.size() != was.size()) return "the steps are not as before";
  for (size_t k = 0; k < now.size(); k++) {
    if (now[k].frame != was[k].frame) return "step " + std::to_string(k + 1) + " shows another frame";
    if (now[k].jiffies != planned[k]) return "step " + std::to_string(k + 1) + " does not have the delay set";
  }
  return "";
}

}  // namespace

FileDigest digestFile(const std::string& path) {
  FileDigest digest = readFields(path);
  int32_t count = framesOf(path, digest);
  digest.frames.reserve(static_cast<size_t>(count));
  for (int32_t page = 1; page <= count; page++) digest.frames.push_back(digestFrame(path, page));
  return digest;
}

std::string checkEdit(const FileDigest& before, const std::string& path, const EditIntent& intent) {
  FileDigest after = readFields(path);
  if (after.fieldsResult != kResultOk) return "the field reader does not read it";
  const int32_t count = framesOf(path, after);
  const int32_t wanted = expectedCount(intent, static_cast<int32_t>(before.frames.size()));
  if (count != wanted) {
    return "it has " + std::to_string(count) + " frames where " + std::to_string(wanted) + " were expected";
  }
  const bool keepDelays = delaysKept(intent, before.fields);
  for (int32_t i = 0; i < count; i++) {
    // One frame's digest at a time.
    FrameDigest now = digestFrame(path, i + 1);
    const FieldFrame& fields = after.fields.frames()[static_cast<size_t>(i)];
    int32_t was = frameBefore(intent, i);
    if (was < 0) {
      // Only a create writes several pictures, one per frame in order; a replace or add has its
      // single picture at 0.
      size_t saved = intent.kind == EditChange::kCreate ? static_cast<size_t>(i) : 0;
      std::string wrong = checkNewFrame(now, fields, *intent.pictures[saved], intent, i, saved);
      if (!wrong.empty()) return wrong;
      continue;
    }
    // For an add to 3 frames the count is 4, and frame 3 maps to 2 at most, so was stays within
    // the old digests.
    const FrameDigest& old = before.frames[static_cast<size_t>(was)];
    const FieldFrame& oldFields = before.fields.frames()[static_cast<size_t>(was)];
    std::string name = was == i ? frameWords(i) : frameWords(i) + " (frame " + std::to_string(was + 1) + " before)";
    if (!sameImage(now, old)) return name + " does not load as before";
    if (keepDelays && now.delay != old.delay) return name + " does not keep its delay";
    bool hotspotSet = intent.kind == EditChange::kFields && hotspotPlanned(intent.plan, i);
    // The entry counts are compared first because hotspotsAre accepts an empty directory.
    bool hotspotsRight = hotspotSet ? imagesOf(fields).size() == imagesOf(oldFields).size() &&
                                          hotspotsAre(fields, intent.plan.hotspotX, intent.plan.hotspotY)
                                    : sameHotspots(fields, oldFields);
    if (!hotspotsRight) return name + (hotspotSet ? " does not have the hotspot set" : " does not keep its hotspot");
  }
  // An add or delete renumbers frames, so the old steps cannot be compared one to one.
  if (intent.kind == EditChange::kFields || intent.kind == EditChange::kReplace) {
    return checkSteps(before, after.fields, intent.plan);
  }
  return "";
}

}  // namespace anitool
