// The fields of a cursor that the filter's host records do not carry: each
// step's delay ("rate" entries, or the header's display rate), the order of
// the steps ("seq "), each image's hotspot, size and depth, and the title and
// author, as the tool holds them. The library's field editor reads and
// writes them (FieldEditor.h); this module turns its records into the
// tool's own types and its plans into the editor's writes, one editor open
// per read or edit.
#ifndef ANITOOL_CURSORFIELDS_H
#define ANITOOL_CURSORFIELDS_H

#include <cstdint>
#include <string>
#include <vector>

#include "FieldEditor.h"

namespace anitool {

const int32_t kLayoutUnchecked = -1019;  // CursorFields::layoutResult before a read

struct DirectoryEntry {
  int32_t width = 0;   // 0 in the file means 256
  int32_t height = 0;
  uint16_t hotspotX = 0;
  uint16_t hotspotY = 0;
  int32_t imageBytes = 0;
  uint32_t imageOffset = 0;  // from the directory's start, as stored
  // The image's own header, as the filter's image choice reads it: a bitmap
  // header's width, half its height and its bit count, or a PNG's IHDR size
  // at 32 bits. False when the header is neither or lies outside the chunk.
  bool headerRead = false;
  bool png = false;
  int32_t imageWidth = 0;
  int32_t imageHeight = 0;
  uint16_t bitsPerPixel = 0;
};

struct FrameFields {
  int32_t offset = 0;  // of the "icon" chunk header
  int32_t size = 0;    // its size field
  uint16_t type = 0;   // 2: a cursor directory; 1: an icon directory
  uint16_t count = 0;  // idCount as stored
  bool fits = false;   // every entry lies inside the chunk (images may still overlap them)
  std::vector<DirectoryEntry> entries;  // max(idCount, 1) of them when they fit
};

// Where a chunk lies: its header's offset and its size field.
struct ChunkPlace {
  bool present = false;
  int64_t offset = 0;
  uint32_t size = 0;
};

struct CursorFields {
  // The editors' layout check on the same file: kResultOk when the field
  // editor's writes and the filter's editors take it, kErrBadFormat when not.
  int32_t layoutResult = kLayoutUnchecked;
  int32_t frameCount = 0;  // the "anih" frame count, at least 0
  int32_t stepCountField = 0;
  uint32_t displayRate = 0;  // jiffies of every step without a "rate" entry
  bool hasRate = false;
  std::vector<uint32_t> rates;  // the entries covered by both the chunk and the step count
  bool hasSeq = false;
  std::vector<uint32_t> seq;  // likewise
  std::vector<FrameFields> frames;  // the "icon" chunks of the first "LIST" "fram", in order
  std::string title;   // "LIST" "INFO" "INAM"
  std::string author;  // "LIST" "INFO" "IART"
  ChunkPlace anih;
  ChunkPlace rate;
  ChunkPlace seqChunk;
};

// Every chunk of the RIFF form "ACON", in file order, wherever it lies; the
// first of each kind counts. kResultOk; kErrBadFormat when the file is no
// such form or holds no "anih"; kErrOpen, or a kernel failure. layoutResult
// is set on success.
int32_t readCursorFields(const std::string& path, CursorFields* fields);

// The steps a reader plays: frame shown and delay in jiffies of each.
struct Step {
  int64_t frame = 0;  // 0-based; a "seq " entry as stored (unsigned), which may name no frame
  uint32_t jiffies = 0;
};
std::vector<Step> cursorSteps(const CursorFields& fields);

// Sets the delay of every step (jiffies.size() is the number of steps
// cursorSteps gives). A cursor without a "rate" table has its display rate
// set when all delays are equal, and is refused otherwise.
int32_t writeStepDelays(const std::string& path, const std::vector<uint32_t>& jiffies);

// Writes the hotspot into every directory entry of the frame (0-based).
int32_t writeHotspot(const std::string& path, int32_t frame, uint16_t x, uint16_t y);

// Changes to make in one edit: delays first, then the hotspot.
struct FrameDelay {
  int32_t frame = 0;  // 0-based: every step that shows it
  uint32_t jiffies = 0;
};
struct FieldPlan {
  bool everyStep = false;  // every step takes everyStepJiffies
  uint32_t everyStepJiffies = 0;
  std::vector<uint32_t> perStep;  // when not empty, one delay per step
  std::vector<FrameDelay> perFrame;
  bool hotspot = false;
  int32_t hotspotFrame = -1;  // 0-based; -1: every frame
  uint16_t hotspotX = 0;
  uint16_t hotspotY = 0;
};
bool planChangesAnything(const FieldPlan& plan);
// Each step's delay once the plan's delays are set (cursorSteps' order):
// kFieldErrStepCount or kFieldErrFrame for a plan the cursor cannot take.
int32_t plannedDelays(const CursorFields& fields, const FieldPlan& plan, std::vector<uint32_t>* jiffies);
// The whole plan in one open of the field editor: one layout check, the
// fields read once, then the writes.
int32_t applyFieldPlan(const std::string& path, const FieldPlan& plan);

// What a refusal of the field editor means, in a few words.
std::string fieldMeaning(int32_t result);

}  // namespace anitool

#endif
