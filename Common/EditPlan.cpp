// The edit plan: page numbers become frame and step indices here alone.
#include "EditPlan.h"

#include "Krn.h"

namespace {

void startPlan(EditKind kind, EditPlan* plan) {
  krnFillMemory(plan, 0, sizeof(EditPlan));
  plan->kind = kind;
}

}  // namespace

void planInsertion(const EditLayout* layout, int32_t pageNumber, int32_t append, EditPlan* plan) {
  startPlan(kEditInsert, plan);
  int32_t framesHeld = layout->frameCount;
  bool atEnd = append != 0 || pageNumber <= 0 || pageNumber > framesHeld;
  plan->frameIndex = atEnd ? framesHeld : pageNumber - 1;
  // Steps and frames are numbered apart: with more steps than frames, step
  // n and frame n differ. In 64 bits: a count raised past the 32-bit range
  // wraps in the file, but the last index, the old count, still fits.
  int64_t steps = int64_t{anihField(&layout->walk, kAnihStepCount)} + 1;
  int64_t page = append != 0 ? 0 : pageNumber;
  plan->stepIndex = static_cast<int32_t>(page >= 1 && page <= steps ? page - 1 : steps - 1);
}

void planReplacement(const EditLayout* layout, int32_t pageNumber, EditPlan* plan) {
  startPlan(kEditReplace, plan);
  int32_t frames = layout->frameCount;
  // Compared unsigned, so a negative page is past the frames too.
  bool last = pageNumber == 0 || static_cast<uint32_t>(pageNumber) > static_cast<uint32_t>(frames);
  plan->frameIndex = last ? frames - 1 : pageNumber - 1;
}

void planDeletion(int32_t pageNumber, EditPlan* plan) {
  startPlan(kEditDelete, plan);
  plan->frameIndex = pageNumber - 1;
}
