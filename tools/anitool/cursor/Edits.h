// The tool's edits, each on a copy of the file that replaces the original
// only when every call into the filter succeeded, or, with EditWay::kInPlace,
// on the file itself under the same lock (see SafeEdit.h).
#ifndef ANITOOL_EDITS_H
#define ANITOOL_EDITS_H

#include <string>
#include <vector>

#include "cursor/AniHost.h"
#include "cursor/CursorFields.h"
#include "files/SafeEdit.h"
#include "pictures/Picture.h"

namespace anitool {

// A result of the filter or a callback, or kEditCopyFailed with detail set
// when the copy could not be made, flushed or renamed. A frame number that
// the file does not have is kErrPageRange, from the tool itself where the
// filter would take the last frame instead.
enum {
  kEditCopyFailed = -1003,
  kEditCountFull = -1004,  // add: the file already counts the most frames a count holds
  // The edited file, read back, does not hold what was asked (detail says
  // which frame): the original stays, or in place, the failure is reported.
  kEditCheckFailed = -1005
};

// A depth the filter writes: 1, 4, 8, 24, and 32 with kPageArgb, which the
// tool always sets.
bool savesDepth(int32_t depth);

struct EditOutcome {
  int32_t result = kResultOk;
  size_t failedPicture = 0;  // create: which picture's save failed
  std::string detail;
  // The edits of an existing file count its frames once they hold its lock,
  // and check every frame number against that count: another edit may have
  // changed the file while this one waited. False: the file was refused
  // before it was counted (result and detail say why).
  bool counted = false;
  int32_t frameCount = 0;    // as the edit found the file, before its change
  int32_t bitsPerPixel = 0;  // add, replace: the depth the frame was saved at
};

// What a create does with a file already at its path: refuse, or replace
// it when the probe accepts it as an animated cursor (never a picture or
// any other file).
enum class Existing { kRefuse, kReplaceCursor };

// A new file from the pictures: the first creates it, the others are
// appended; then the plan's delays and hotspots are set. moreSizes, when
// not empty, holds per picture the further sizes its frame's directory
// takes (kPageAddImage), at the same depth.
EditOutcome createFromPictures(const std::string& path, const std::vector<Picture>& pictures,
                               int32_t bitsPerPixel, Existing existing = Existing::kRefuse,
                               const FieldPlan& plan = FieldPlan{},
                               const std::vector<std::vector<Picture>>& moreSizes = {});

// Delay and hotspot of the frame an add or replace writes.
struct NewFrameFields {
  bool setDelay = false;
  uint32_t jiffies = 0;  // every step that shows the new frame
  bool setHotspot = false;
  uint16_t hotspotX = 0;
  uint16_t hotspotY = 0;
  // A frame of several sizes: each entry's own hotspot (frame ignored), in
  // place of setHotspot.
  std::vector<ImageHotspot> imageHotspots;
};

// Append, insert before pageNumber (one past the last frame appends), or
// replace pageNumber; any other page number is refused. A bitsPerPixel of 0
// takes the depth of the frame replaced, or of the one the new frame goes
// before (after, at the end), when the filter writes that depth, else 8.
// Without a hotspot given, the new frame keeps the old frame's (replace) or
// its neighbour's (add), where the file's layout lets the tool read it and
// the hotspot lies inside the new frame; with moreSizes, the further sizes
// the new frame's directory takes, that hotspot scaled to each.
EditOutcome saveOnCopy(const std::string& path, const Picture& picture, int32_t bitsPerPixel,
                       SaveMode mode, int32_t pageNumber, const NewFrameFields& fields = NewFrameFields{},
                       EditWay way = EditWay::kCopy, const std::vector<Picture>& moreSizes = {});
EditOutcome deleteOnCopy(const std::string& path, int32_t pageNumber, EditWay way = EditWay::kCopy);
// Delays and hotspots alone. A frame the plan names must be in the file.
EditOutcome fieldsOnCopy(const std::string& path, const FieldPlan& plan, EditWay way = EditWay::kCopy);

}  // namespace anitool

#endif
