/*
 * Reads and edits a cursor's step delays and hotspots through a FieldEditor. The edits that take a
 * path open the file, write through the editor and pass the outcome to fieldClose, whose return
 * value is the one the caller gets. Delays are planned as a whole list, one entry per step, before
 * they are written. Reading instead leaves its editor with the CursorFields object, which serves
 * the record and texts from it until it is reset or destroyed.
 */
#include "cursor/CursorFields.h"

#include <algorithm>

#include "cursor/AniHost.h"
#include "cursor/StaticCursor.h"

namespace anitool {

namespace {

// On kResultOk the caller holds the editor and must end with fieldClose, also when a write fails
// in between.
int32_t openForEdit(const std::string& path, FieldEditor** editor) {
  return fieldOpen(widenPath(path).c_str(), kFieldEdit, editor);
}

int32_t writeDelays(FieldEditor* editor, const std::vector<uint32_t>& jiffies) {
  return fieldWriteDelays(editor, jiffies.data(), static_cast<int32_t>(jiffies.size()));
}

// Applies delays, then the frame hotspot, then the hotspots of single images. The first failure
// skips all later writes and is returned for applyFieldPlan to hand to fieldClose.
int32_t applyOpened(FieldEditor* editor, const FieldPlan& plan) {
  const FieldRecord& record = *fieldRecord(editor);
  int32_t result = kResultOk;
  if (plan.everyStep || !plan.perStep.empty() || !plan.perFrame.empty()) {
    std::vector<uint32_t> jiffies;
    // The whole list is checked before writing, so a plan with a wrong step count or frame number
    // fails with no delay written.
    result = plannedDelays(record, plan, &jiffies);
    if (result == kResultOk) result = writeDelays(editor, jiffies);
  }
  if (result == kResultOk && plan.hotspot) {
    // A negative hotspotFrame means every frame, and the loop ends at the first one refused.
    if (plan.hotspotFrame >= 0) {
      result = fieldWriteHotspot(editor, plan.hotspotFrame, plan.hotspotX, plan.hotspotY);
    } else {
      for (int32_t i = 0; i < record.frameCount && result == kResultOk; i++) {
        result = fieldWriteHotspot(editor, i, plan.hotspotX, plan.hotspotY);
      }
    }
  }
  for (const ImageHotspot& h : plan.imageHotspots) {
    if (result != kResultOk) break;
    result = writeImageHotspot(editor, h);
  }
  return result;
}

}  // namespace

// The delays the plan gives every step, as the steps stand in the file.
int32_t plannedDelays(const FieldRecord& record, const FieldPlan& plan, std::vector<uint32_t>* jiffies) {
  // Later rules override earlier ones: everyStep or the file's own delays, then perStep, then
  // perFrame. With steps showing frames 0, 1, 0 at 6 jiffies each, a perFrame entry of 10 for
  // frame 0 gives 10, 6, 10. Use the list only on kResultOk, as a failure can leave it partly
  // planned.
  std::vector<Step> steps = cursorSteps(record);
  jiffies->clear();
  for (const Step& step : steps) jiffies->push_back(plan.everyStep ? plan.everyStepJiffies : step.jiffies);
  if (!plan.perStep.empty()) {
    if (plan.perStep.size() != steps.size()) return kFieldErrStepCount;
    *jiffies = plan.perStep;
  }
  for (const FrameDelay& d : plan.perFrame) {
    if (d.frame < 0 || d.frame >= record.frameCount) return kFieldErrFrame;
    // A sequence may show a frame several times, so the search runs through all steps. A valid
    // frame that no step shows changes nothing and is no error.
    for (size_t k = 0; k < steps.size(); k++) {
      if (steps[k].frame == d.frame) (*jiffies)[k] = d.jiffies;
    }
  }
  return kResultOk;
}

const FieldRecord& CursorFields::record() const {
  // The function returns a reference, so without an editor it needs an object that outlives the
  // call.
  static const FieldRecord kNothingRead{};
  return editor_ ? *fieldRecord(editor_.get()) : kNothingRead;
}

// An inspection writes nothing, so its close has nothing to report.
void CursorFields::Close::operator()(FieldEditor* editor) const { fieldClose(editor, kResultOk); }

namespace {

// The length bounds the text, not a terminator, and at 0 or below the pointer is not read.
std::string textOf(const char* text, int32_t length) {
  // No text read is no block: nothing to take.
  return length > 0 ? std::string(text, static_cast<size_t>(length)) : std::string();
}

}  // namespace

std::string CursorFields::title() const { return textOf(record().title, record().titleLength); }
std::string CursorFields::author() const { return textOf(record().author, record().authorLength); }

int32_t readCursorFields(const std::string& path, CursorFields* fields) {
  *fields = CursorFields{};
  FieldEditor* editor = nullptr;
  // A static file is read in its static form, as the filter reads it.
  std::string ignored;
  int32_t mode = sniffCursorFile(path, &ignored) == CursorKind::kStatic ? kFieldInspectStatic : kFieldInspect;
  int32_t result = fieldOpen(widenPath(path).c_str(), mode, &editor);
  if (result != kResultOk) {
    fields->layoutResult_ = result;
    return result;
  }
  // Ownership passes before the form is read, so the editor is still closed by Close if
  // fieldReadForm fails. The layout result is kept apart from the returned one.
  fields->editor_.reset(editor);
  fields->layoutResult_ = fieldLayoutResult(editor);
  return fieldReadForm(editor);
}

// Steps past the rate table take the display rate. With seq 0, 1, 0, rates 5, 8 and display rate
// 10, the steps are frame 0 for 5, frame 1 for 8 and frame 0 for 10.
std::vector<Step> cursorSteps(const FieldRecord& record) {
  std::vector<Step> steps;
  // Without "seq " each frame is one step, in order; with it, the covered
  // entries name the frames.
  // A frame count past the frames found plays no more steps than there are.
  size_t count = record.hasSeq ? static_cast<size_t>(record.seqCount)
                               : static_cast<size_t>(std::min(record.frameCount, record.framesFound));
  for (size_t k = 0; k < count; k++) {
    Step step;
    // The entry is taken as stored and not checked against the frame count, so callers must check
    // it before indexing frames.
    step.frame = record.hasSeq ? int64_t{record.seq[k]} : static_cast<int64_t>(k);
    step.jiffies = k < static_cast<size_t>(record.rateCount) ? record.rates[k] : record.displayRate;
    steps.push_back(step);
  }
  return steps;
}

int32_t writeStepDelays(const std::string& path, const std::vector<uint32_t>& jiffies) {
  FieldEditor* editor = nullptr;
  int32_t result = openForEdit(path, &editor);
  if (result != kResultOk) return result;
  return fieldClose(editor, writeDelays(editor, jiffies));
}

int32_t writeHotspot(const std::string& path, int32_t frame, uint16_t x, uint16_t y) {
  FieldEditor* editor = nullptr;
  int32_t result = openForEdit(path, &editor);
  if (result != kResultOk) return result;
  return fieldClose(editor, fieldWriteHotspot(editor, frame, x, y));
}

// The entry of the hotspot's size, wherever the directory's order put it.
int32_t writeImageHotspot(FieldEditor* editor, const ImageHotspot& h) {
  const FieldRecord& record = *fieldRecord(editor);
  // This must precede the indexing below, and it uses framesFound because the declared frameCount
  // can be larger.
  if (h.frame < 0 || h.frame >= record.framesFound) return kFieldErrFrame;
  RecordItems<FieldImage> images = imagesOf(record.frames[h.frame]);
  for (size_t i = 0; i < images.size(); i++) {
    // Only the size is compared, so of two entries with equal sides the first takes the hotspot.
    if (images[i].width == h.width && images[i].height == h.height) {
      return fieldWriteImageHotspot(editor, h.frame, static_cast<int32_t>(i), h.x, h.y);
    }
  }
  return kFieldErrFrame;
}

// These conditions mirror the ones applyOpened tests; a new kind of edit must be added in both
// places.
bool planChangesAnything(const FieldPlan& plan) {
  return plan.everyStep || !plan.perStep.empty() || !plan.perFrame.empty() || plan.hotspot ||
         !plan.imageHotspots.empty();
}

int32_t applyFieldPlan(const std::string& path, const FieldPlan& plan) {
  FieldEditor* editor = nullptr;
  int32_t result = openForEdit(path, &editor);
  if (result != kResultOk) return result;
  return fieldClose(editor, applyOpened(editor, plan));
}

std::string fieldMeaning(int32_t result) {
  switch (result) {
    case kFieldErrNoRateTable:
      return "the cursor has no \"rate\" table, so all its steps take one delay";
    case kFieldErrTableShort:
      return "the cursor's \"rate\" table does not cover every step";
    case kFieldErrNotCursor:
      return "the frame is stored as an icon, which has no hotspot";
    case kFieldErrHotspot:
      return "the hotspot lies outside the frame";
    case kFieldErrDirectory:
      return "the frame's directory does not fit in its chunk";
    case kFieldErrFrame:
      return "no such frame";
    case kFieldErrStepCount:
      return "the delays listed are not one per step";
    case kFieldErrEntries:
      return "the frame's directory counts more entries than lie before its image data";
    case kFieldErrOutside:
      return "a field to write lies outside its chunk as the chunk's size gives it";
    // resultMeaning has this code too, worded for loading, so it is caught here before the default
    // passes other codes on.
    case kErrBadFormat:
      return "cannot be edited: its chunks are not laid out as anitool writes them (a pad byte, a chunk after "
             "the frames, or a frame list cut short); extract its frames (anitool extract) and create it anew";
    default:
      return resultMeaning(result);
  }
}

}  // namespace anitool
