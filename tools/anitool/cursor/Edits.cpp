#include "cursor/Edits.h"

#include "files/SafeEdit.h"

#include <algorithm>
#include <utility>

#include "cursor/EditCheck.h"
#include "pictures/Resample.h"

namespace anitool {

bool savesDepth(int32_t depth) {
  return depth == kFltArgbDepth || (depth > 0 && depth < 32 && ((kFltSaveDepths >> depth) & 1) != 0);
}

namespace {

EditOutcome finish(EditCopy* edit, EditOutcome outcome) {
  if (outcome.result != kResultOk) {
    abandonEdit(edit);
    return outcome;
  }
  if (!commitEdit(edit, &outcome.detail)) outcome.result = kEditCopyFailed;
  return outcome;
}

// The edited file read back before it replaces the original: a frame the
// edit did not ask to change that loads otherwise fails the edit. In place
// there is nothing to fall back on; the filter and the field editor check
// what they can before their first write, and a file found wrong here is
// reported as a failure.
EditOutcome finishChecked(EditCopy* edit, EditOutcome outcome, FileDigest before, const EditIntent& intent) {
  if (outcome.result == kResultOk) {
    std::string wrong = checkEdit(before, editedPath(*edit), intent);
    if (!wrong.empty()) {
      outcome.result = kEditCheckFailed;
      outcome.detail = "the check of the edited file failed: " + wrong +
                       (edit->inPlace ? "; the file was edited in place and may be damaged"
                                      : "; the file is left as it was");
    }
  }
  // The digest's field reader holds the edited file open; it closes before
  // the copy replaces the original or is removed, so that the edit leaves
  // nothing open behind it.
  before = FileDigest{};
  return finish(edit, outcome);
}

// Locks the file and counts its frames as it now stands: every check and
// message of the edit is made from this count, never from one taken before
// the lock, when another edit could still change the file.
bool beginCounted(const std::string& path, EditWay way, EditCopy* edit, EditOutcome* outcome) {
  if (!beginEdit(path, edit, &outcome->detail, way)) {
    outcome->result = kEditCopyFailed;
    return false;
  }
  FltImageInfo info{};
  FltPageOptions options{};
  outcome->result = probeFrame(editedPath(*edit), 1, &info, &options);
  if (outcome->result != kResultOk) {
    abandonEdit(edit);
    return false;
  }
  outcome->counted = true;
  outcome->frameCount = info.totalPages;
  return true;
}

EditOutcome refuse(EditCopy* edit, EditOutcome outcome, int32_t result) {
  outcome.result = result;
  abandonEdit(edit);
  return outcome;
}

int32_t savableDepth(uint32_t depth) {
  return depth <= 32 && savesDepth(static_cast<int32_t>(depth)) ? static_cast<int32_t>(depth) : 8;
}

int32_t frameDepth(const std::string& path, int32_t page) {
  FltImageInfo info{};
  FltPageOptions options{};
  return probeFrame(path, page, &info, &options) == kResultOk ? savableDepth(info.bitsPerPixel) : 8;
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

namespace {

// The further sizes of frame pageNumber, each joining its directory.
int32_t addSizes(const std::string& path, const std::vector<Picture>& sizes, int32_t bitsPerPixel,
                 int32_t pageNumber, std::string* detail) {
  int32_t result = kResultOk;
  for (size_t k = 0; k < sizes.size() && result == kResultOk; k++) {
    result = saveFrame(path, sizes[k], bitsPerPixel, SaveMode::kAddImage, pageNumber, detail);
  }
  return result;
}

std::vector<const Picture*> pointersTo(const std::vector<Picture>& pictures) {
  std::vector<const Picture*> pointers;
  for (const Picture& p : pictures) pointers.push_back(&p);
  return pointers;
}

}  // namespace

EditOutcome createFromPictures(const std::string& path, const std::vector<Picture>& pictures,
                               int32_t bitsPerPixel, Existing existing, const FieldPlan& plan,
                               const std::vector<std::vector<Picture>>& moreSizes) {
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
  EditIntent intent;
  intent.kind = EditChange::kCreate;
  intent.bitsPerPixel = bitsPerPixel;
  intent.plan = plan;
  intent.pictures = pointersTo(pictures);
  for (const std::vector<Picture>& sizes : moreSizes) intent.moreSizes.push_back(pointersTo(sizes));
  for (size_t i = 0; i < pictures.size() && outcome.result == kResultOk; i++) {
    SaveMode mode = i == 0 ? SaveMode::kCreate : SaveMode::kAppend;
    outcome.result = saveFrame(edit.copy, pictures[i], bitsPerPixel, mode, 1, &outcome.detail);
    if (outcome.result == kResultOk && i < moreSizes.size()) {
      outcome.result = addSizes(edit.copy, moreSizes[i], bitsPerPixel, static_cast<int32_t>(i) + 1, &outcome.detail);
    }
    outcome.failedPicture = i;
  }
  if (outcome.result == kResultOk && planChangesAnything(plan)) {
    outcome.result = applyFieldPlan(edit.copy, plan);
    outcome.failedPicture = pictures.size();
  }
  if (outcome.result == kResultOk) outcome.failedPicture = pictures.size();
  return finishChecked(&edit, outcome, FileDigest{}, intent);
}

EditOutcome saveOnCopy(const std::string& path, const Picture& picture, int32_t bitsPerPixel,
                       SaveMode mode, int32_t pageNumber, const NewFrameFields& fields, EditWay way,
                       const std::vector<Picture>& moreSizes) {
  EditCopy edit;
  EditOutcome outcome;
  if (!beginCounted(path, way, &edit, &outcome)) return outcome;
  const std::string& edited = editedPath(edit);
  const int32_t count = outcome.frameCount;
  // The new frame's number and the count after it must both be counts.
  if (mode != SaveMode::kReplace && count == INT32_MAX) return refuse(&edit, outcome, kEditCountFull);
  if (mode == SaveMode::kInsert && pageNumber == count + 1) mode = SaveMode::kAppend;
  // The filter answers a frame number beyond the last with the last frame;
  // a person who named a frame that is not there is told so instead.
  if (mode != SaveMode::kAppend && (pageNumber < 1 || pageNumber > count)) {
    return refuse(&edit, outcome, kErrPageRange);
  }
  const bool append = mode == SaveMode::kAppend;
  outcome.bitsPerPixel = bitsPerPixel != 0 ? bitsPerPixel : frameDepth(edited, append ? count : pageNumber);
  FieldPlan plan;
  plan.hotspot = fields.setHotspot;
  plan.hotspotX = fields.hotspotX;
  plan.hotspotY = fields.hotspotY;
  int32_t newFrame = append ? count : pageNumber - 1;
  plan.imageHotspots = fields.imageHotspots;
  // The neighbour's hotspot is read only when the new frame takes it, and
  // its reader closes before the save.
  if (!plan.hotspot && plan.imageHotspots.empty()) {
    CursorFields before;
    bool known = readCursorFields(edited, &before) == kResultOk;
    if (known && !before.frames().empty()) {
      // The frame replaced, or the one the new frame goes before (after, at
      // the end), among the frames the reader found.
      int32_t last = static_cast<int32_t>(before.frames().size()) - 1;
      int32_t from = append ? last : std::min(pageNumber - 1, last);
      const FieldFrame& source = before.frames()[static_cast<size_t>(std::max(from, 0))];
      RecordItems<FieldImage> images = imagesOf(source);
      bool inside = !images.empty() && images[0].hotspotX < picture.width && images[0].hotspotY < picture.height;
      bool set = !images.empty() && (images[0].hotspotX != 0 || images[0].hotspotY != 0);
      if (source.type == kFieldCursorDirectory && set && !moreSizes.empty() && images[0].width > 0 &&
          images[0].height > 0) {
        // Each size takes the neighbour's hotspot scaled from its first image.
        std::vector<const Picture*> sizes = pointersTo(moreSizes);
        sizes.push_back(&picture);
        for (const Picture* p : sizes) {
          plan.imageHotspots.push_back(ImageHotspot{0, p->width, p->height,
                                                    scaleHotspot(images[0].hotspotX, images[0].width, p->width),
                                                    scaleHotspot(images[0].hotspotY, images[0].height, p->height)});
        }
      } else if (source.type == kFieldCursorDirectory && inside && set) {
        plan.hotspot = true;
        plan.hotspotX = images[0].hotspotX;
        plan.hotspotY = images[0].hotspotY;
      }
    }
  }
  for (ImageHotspot& h : plan.imageHotspots) h.frame = newFrame;
  plan.hotspotFrame = newFrame;
  if (fields.setDelay) plan.perFrame.push_back(FrameDelay{newFrame, fields.jiffies});
  EditIntent intent;
  intent.kind = mode == SaveMode::kReplace ? EditChange::kReplace : EditChange::kAdd;
  intent.frame = newFrame;
  intent.bitsPerPixel = outcome.bitsPerPixel;
  intent.pictures = {&picture};
  if (!moreSizes.empty()) intent.moreSizes = {pointersTo(moreSizes)};
  intent.plan = plan;
  FileDigest digest = digestFile(edited);
  outcome.result = saveFrame(edited, picture, outcome.bitsPerPixel, mode, pageNumber, &outcome.detail);
  if (outcome.result == kResultOk) {
    outcome.result = addSizes(edited, moreSizes, outcome.bitsPerPixel, newFrame + 1, &outcome.detail);
  }
  if (outcome.result == kResultOk && planChangesAnything(plan)) {
    outcome.result = applyFieldPlan(edited, plan);
  }
  return finishChecked(&edit, outcome, std::move(digest), intent);
}

EditOutcome fieldsOnCopy(const std::string& path, const FieldPlan& plan, EditWay way) {
  EditCopy edit;
  EditOutcome outcome;
  if (!beginCounted(path, way, &edit, &outcome)) return outcome;
  bool inFile = !plan.hotspot || plan.hotspotFrame < outcome.frameCount;
  for (const FrameDelay& delay : plan.perFrame) inFile = inFile && delay.frame < outcome.frameCount;
  if (!inFile) return refuse(&edit, outcome, kErrPageRange);
  EditIntent intent;
  intent.plan = plan;
  FileDigest digest = digestFile(editedPath(edit));
  outcome.result = applyFieldPlan(editedPath(edit), plan);
  return finishChecked(&edit, outcome, std::move(digest), intent);
}

EditOutcome deleteOnCopy(const std::string& path, int32_t pageNumber, EditWay way) {
  EditCopy edit;
  EditOutcome outcome;
  if (!beginCounted(path, way, &edit, &outcome)) return outcome;
  if (pageNumber < 1 || pageNumber > outcome.frameCount) return refuse(&edit, outcome, kErrPageRange);
  EditIntent intent;
  intent.kind = EditChange::kDelete;
  intent.frame = pageNumber - 1;
  FileDigest digest = digestFile(editedPath(edit));
  outcome.result = deleteFrame(editedPath(edit), pageNumber);
  return finishChecked(&edit, outcome, std::move(digest), intent);
}

}  // namespace anitool
