// The fields of a cursor that the filter's host records do not carry: each
// step's delay ("rate" entries, or the header's display rate), the order of
// the steps ("seq "), each image's hotspot, size and depth, and the title and
// author. The library's field editor reads and writes them (FieldEditor.h)
// and the tool reads its records as they are: CursorFields holds the
// editor open, and with it the record, until it goes. This module adds the
// steps as a reader plays them and turns the tool's plans into the editor's
// writes, one editor open per read or edit.
#ifndef ANITOOL_CURSORFIELDS_H
#define ANITOOL_CURSORFIELDS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FieldEditor.h"
#include "FltHost.h"

namespace anitool {

// One of a record's arrays, as a range.
template <typename T>
class RecordItems {
 public:
  RecordItems(const T* items, int32_t count) : items_(items), count_(count > 0 ? static_cast<size_t>(count) : 0) {}
  const T* begin() const { return items_; }
  const T* end() const { return items_ + count_; }
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const T& operator[](size_t i) const { return items_[i]; }

 private:
  const T* items_;
  size_t count_;
};

// The directory entries of a frame: max(idCount, 1) of them when they fit.
inline RecordItems<FieldImage> imagesOf(const FieldFrame& frame) { return {frame.images, frame.imageCount}; }

// The editor's record of one read, and the editor that owns it, closed when
// this goes. Move only. Before a read, or after an open that failed, the
// record is empty.
class CursorFields {
 public:
  const FieldRecord& record() const;
  const FieldRecord* operator->() const { return &record(); }
  // The editors' layout check on the same file: kResultOk when the field
  // editor's writes and the filter's editors take it, kErrBadFormat when
  // not; the open's failure when the editor did not open, so the check did
  // not run.
  int32_t layoutResult() const { return layoutResult_; }
  // The "icon" chunks of the first "LIST" "fram", in order.
  RecordItems<FieldFrame> frames() const { return {record().frames, record().framesFound}; }
  // The entries covered by the chunk, the step count and the file.
  RecordItems<uint32_t> rates() const { return {record().rates, record().rateCount}; }
  RecordItems<uint32_t> seq() const { return {record().seq, record().seqCount}; }
  // "LIST" "INFO" "INAM" and "IART", up to their first NUL.
  std::string title() const;
  std::string author() const;

 private:
  struct Close {
    void operator()(FieldEditor* editor) const;
  };
  std::unique_ptr<FieldEditor, Close> editor_;
  int32_t layoutResult_ = kErrOpen;
  friend int32_t readCursorFields(const std::string& path, CursorFields* fields);
};

// Every chunk of the RIFF form "ACON", in file order, wherever it lies; the
// first of each kind counts. kResultOk; kErrBadFormat when the file is no
// such form or holds no "anih"; kErrOpen, or a kernel failure. The record
// holds what was read up to a failure, and the layout check's result is set
// whenever the editor opened.
int32_t readCursorFields(const std::string& path, CursorFields* fields);

// The steps a reader plays: frame shown and delay in jiffies of each.
struct Step {
  int64_t frame = 0;  // 0-based; a "seq " entry as stored (unsigned), which may name no frame
  uint32_t jiffies = 0;
};
std::vector<Step> cursorSteps(const FieldRecord& record);
inline std::vector<Step> cursorSteps(const CursorFields& fields) { return cursorSteps(fields.record()); }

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
// The hotspot of one entry of a frame of several sizes: the entry of that
// width and height.
struct ImageHotspot {
  int32_t frame = 0;  // 0-based
  int32_t width = 0;
  int32_t height = 0;
  uint16_t x = 0;
  uint16_t y = 0;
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
  std::vector<ImageHotspot> imageHotspots;  // after the rest, each into its entry alone
};
bool planChangesAnything(const FieldPlan& plan);
// One ImageHotspot through an open editor (kFieldEdit or kFieldEditStatic):
// kFieldErrFrame when the frame holds no entry of its size.
int32_t writeImageHotspot(FieldEditor* editor, const ImageHotspot& hotspot);
// Each step's delay once the plan's delays are set (cursorSteps' order):
// kFieldErrStepCount or kFieldErrFrame for a plan the cursor cannot take.
int32_t plannedDelays(const FieldRecord& record, const FieldPlan& plan, std::vector<uint32_t>* jiffies);
// The whole plan in one open of the field editor: one layout check, the
// fields read once, then the writes.
int32_t applyFieldPlan(const std::string& path, const FieldPlan& plan);

// What a refusal of the field editor means, in a few words.
std::string fieldMeaning(int32_t result);

}  // namespace anitool

#endif
