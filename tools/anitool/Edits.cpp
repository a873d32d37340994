/*
 * Runs every change to a cursor file on a working copy, so a step that fails part way leaves the
 * target alone. Each operation begins an edit, saves, deletes or writes fields at the copy's path,
 * and hands its outcome to one shared ending that commits or abandons. Frames are saved before the
 * field plan is applied, because the plan addresses frames by their place in the finished file.
 */
#include "Edits.h"

#include "SafeEdit.h"

#include <algorithm>

namespace anitool {

namespace {

// Ends an edit that has begun: a failed outcome comes back unchanged after the copy is abandoned,
// and a failed commit turns success into kEditCopyFailed.
EditOutcome finish(EditCopy* edit, EditOutcome outcome) {
  if (outcome.result != kResultOk) {
    abandonEdit(edit);
    return outcome;
  }
  if (!commitEdit(edit, &outcome.detail)) outcome.result = kEditCopyFailed;
  return outcome;
}

}  // namespace

// Under the edit's lock, so no other run can put a file there between the
// check and the rename.
bool mayReplace(const EditCopy& edit, Existing existing, std::string* detail) {
  if (!edit.targetExisted) return true;
  if (existing == Existing::kRefuse) {
    *detail = "already exists; --force replaces it";
    return false;
  }
  FltImageInfo info{};
  FltPageOptions options{};
  if (probeFrame(edit.target, 1, &info, &options) != kResultOk) {
    *detail = "exists and is not an animated cursor; not replaced, even with --force";
    return false;
  }
  return true;
}

EditOutcome createFromPictures(const std::string& path, const std::vector<Picture>& pictures,
                               int32_t bitsPerPixel, Existing existing, const FieldPlan& plan) {
  EditCopy edit;
  EditOutcome outcome;
  if (!beginCreate(path, &edit, &outcome.detail)) {
    outcome.result = kEditCopyFailed;
    return outcome;
  }
  if (!mayReplace(edit, existing, &outcome.detail)) {
    abandonEdit(&edit);
    outcome.result = kEditCopyFailed;
    return outcome;
  }
  for (size_t i = 0; i < pictures.size() && outcome.result == kResultOk; i++) {
    SaveMode mode = i == 0 ? SaveMode::kCreate : SaveMode::kAppend;
    outcome.result = saveFrame(edit.copy, pictures[i], bitsPerPixel, mode, 1, &outcome.detail);
    // Set on every pass, so it means something only on failure: a 0-based picture index, or
    // pictures.size() when the field plan failed.
    outcome.failedPicture = i;
  }
  if (outcome.result == kResultOk && planChangesAnything(plan)) {
    outcome.result = applyFieldPlan(edit.copy, plan);
    outcome.failedPicture = pictures.size();
  }
  return finish(&edit, outcome);
}

EditOutcome saveOnCopy(const std::string& path, const Picture& picture, int32_t bitsPerPixel,
                       SaveMode mode, int32_t pageNumber, const NewFrameFields& fields) {
  EditCopy edit;
  EditOutcome outcome;
  if (!beginEdit(path, &edit, &outcome.detail)) {
    outcome.result = kEditCopyFailed;
    return outcome;
  }
  FieldPlan plan;
  plan.hotspot = fields.setHotspot;
  plan.hotspotX = fields.hotspotX;
  plan.hotspotY = fields.hotspotY;
  CursorFields before;
  // Read before the save, while frameCount is still the old count. With 5 frames, an append makes
  // index 5, and page 3 is index 2.
  bool known = readCursorFields(edit.copy, &before) == kResultOk;
  int32_t newFrame = mode == SaveMode::kAppend ? before.frameCount : pageNumber - 1;
  if (!plan.hotspot && known && before.frameCount > 0) {
    // The frame replaced, or the one the new frame goes before (after, at the end).
    int32_t from = mode == SaveMode::kAppend ? before.frameCount - 1
                                             : std::min(pageNumber - 1, before.frameCount - 1);
    const FrameFields& source = before.frames[static_cast<size_t>(std::max(from, 0))];
    // writeHotspot refuses a hotspot outside the frame, which would abandon the whole edit, so one
    // that the new picture can't hold is not carried over: x = 31 fits a width of 32, x = 32 does
    // not.
    bool inside = !source.entries.empty() && source.entries[0].hotspotX < picture.width &&
                  source.entries[0].hotspotY < picture.height;
    if (source.type == 2 && inside && (source.entries[0].hotspotX != 0 || source.entries[0].hotspotY != 0)) {
      plan.hotspot = true;
      plan.hotspotX = source.entries[0].hotspotX;
      plan.hotspotY = source.entries[0].hotspotY;
    }
  }
  // A negative hotspotFrame would set the hotspot of every frame.
  plan.hotspotFrame = newFrame;
  if (fields.setDelay) plan.perFrame.push_back(FrameDelay{newFrame, fields.jiffies});
  outcome.result = saveFrame(edit.copy, picture, bitsPerPixel, mode, pageNumber, &outcome.detail);
  if (outcome.result == kResultOk && planChangesAnything(plan)) {
    outcome.result = applyFieldPlan(edit.copy, plan);
  }
  return finish(&edit, outcome);
}

EditOutcome fieldsOnCopy(const std::string& path, const FieldPlan& plan) {
  EditCopy edit;
  EditOutcome outcome;
  if (!beginEdit(path, &edit, &outcome.detail)) {
    outcome.result = kEditCopyFailed;
    return outcome;
  }
  // Delays are written before hotspots, so a refused hotspot can follow written delays; abandoning
  // the copy drops both.
  outcome.result = applyFieldPlan(edit.copy, plan);
  return finish(&edit, outcome);
}

EditOutcome deleteOnCopy(const std::string& path, int32_t pageNumber) {
  EditCopy edit;
  EditOutcome outcome;
  if (!beginEdit(path, &edit, &outcome.detail)) {
    outcome.result = kEditCopyFailed;
    return outcome;
  }
  outcome.result = deleteFrame(edit.copy, pageNumber);
  return finish(&edit, outcome);
}

}  // namespace anitool
