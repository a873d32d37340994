#include "Edits.h"

#include "SafeEdit.h"

namespace anitool {

namespace {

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
                               int32_t bitsPerPixel, Existing existing) {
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
    outcome.failedPicture = i;
  }
  return finish(&edit, outcome);
}

EditOutcome saveOnCopy(const std::string& path, const Picture& picture, int32_t bitsPerPixel,
                       SaveMode mode, int32_t pageNumber) {
  EditCopy edit;
  EditOutcome outcome;
  if (!beginEdit(path, &edit, &outcome.detail)) {
    outcome.result = kEditCopyFailed;
    return outcome;
  }
  outcome.result = saveFrame(edit.copy, picture, bitsPerPixel, mode, pageNumber, &outcome.detail);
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
