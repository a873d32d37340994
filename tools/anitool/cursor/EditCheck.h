// The check under every edit: before the edited file replaces the original,
// it is read again through the filter and the field editor, as any host
// reads it, and each frame must load as it did before the edit, but for the
// change asked. A fault of the filter, the kernel or the field editor that
// damages another frame then costs the edit, not the file.
//
// A file is taken down to one digest a frame (the probe's and the load's
// results, a hash of the loaded picture, whose colours show where the mask
// draws, and the frame's hotspots), so the check holds one frame's pixels
// at a time.
#ifndef ANITOOL_EDITCHECK_H
#define ANITOOL_EDITCHECK_H

#include <cstdint>
#include <string>
#include <vector>

#include "cursor/CursorFields.h"
#include "pictures/Picture.h"

namespace anitool {

struct FrameDigest {
  int32_t probeResult = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t probeBits = 0;
  int32_t loadResult = 0;
  int32_t loadedBits = 0;
  uint32_t delay = 0;
  int32_t xResolution = 0;
  int32_t yResolution = 0;
  bool gotMask = false;
  uint64_t pixels = 0;
};

struct FileDigest {
  int32_t fieldsResult = 0;
  CursorFields fields;  // the field reader's record: hotspots and steps
  std::vector<FrameDigest> frames;
};

// What the edit was asked to do.
enum class EditChange { kFields, kReplace, kAdd, kDelete, kCreate };
struct EditIntent {
  EditChange kind = EditChange::kFields;
  int32_t frame = -1;  // 0-based: the frame replaced or deleted, or the new one's place
  int32_t bitsPerPixel = 0;  // of every frame saved
  std::vector<const Picture*> pictures;  // the frames saved, in order
  // Per frame saved, when not empty: the further sizes its directory holds
  // beside the picture (at the same depth).
  std::vector<std::vector<const Picture*>> moreSizes;
  FieldPlan plan;  // delays and hotspots set after any save
};

// The digests of every frame of the file, as the tool loads them.
FileDigest digestFile(const std::string& path);
// Empty when the file at path holds what before and the intent say it must;
// else which frame is not, in a few words.
std::string checkEdit(const FileDigest& before, const std::string& path, const EditIntent& intent);

}  // namespace anitool

#endif
