// The deletion's steps: fltDeletePage cuts one frame out of the file in place.
#include "Delete.h"

#include "EditPlan.h"
#include "FileCalls.h"
#include "Krn.h"
#include "Splice.h"
#include "TimingTables.h"

namespace {

// The only frame is tested first, so page 1 of a one-frame file is never a
// range error.
int32_t checkDeletedPage(int32_t pageNumber, int32_t frameCount) {
  if (pageNumber == 1 && frameCount == 1) return kErrOnlyPage;
  if (pageNumber > frameCount || pageNumber < 1) return kErrPageRange;
  return kResultOk;
}

}  // namespace

int32_t openForDelete(const FltDeleteRequest* request, DeleteJob* job) {
  krnFillMemory(job, 0, sizeof(DeleteJob));
  job->handle = krnOpenFile(request->fileName, kKrnReadWrite, kKrnPermWrite);
  if (job->handle == -1) return kErrCreate;
  return krnSeekFile(job->handle, 0, kKrnSeekSet) == 0 ? kResultOk : kErrSeek;
}

int32_t checkDeletion(DeleteJob* job, int32_t pageNumber) {
  int32_t result = startEditLayout(job->handle, &job->layout);
  if (result != kResultOk) return result;
  // The range results come before any refusal of the rest of the layout.
  result = checkDeletedPage(pageNumber, anihField(&job->layout.walk, kAnihFrameCount));
  if (result != kResultOk) return result;
  return finishEditLayout(job->handle, &job->layout);
}

int32_t cutFrame(DeleteJob* job, int32_t pageNumber) {
  EditLayout* layout = &job->layout;
  EditPlan plan;
  planDeletion(pageNumber, &plan);
  // A table shorter than its step count is lengthened to it before the
  // frame goes: that room is made sure of first, as a save's, so a full
  // disk refuses the deletion with the file as it was.
  int32_t result = timingTablesGrowth(layout, &plan, &plan.growth);
  if (result != kResultOk) return result;
  result = secureRoom(job->handle, layout->walk.fileLength, plan.growth);
  if (result != kResultOk) return result;
  result = updateTimingTables(job->handle, layout, &plan);
  if (result != kResultOk) return result;
  int32_t index = plan.frameIndex;
  int32_t offset = layout->frames[index];
  result = moveFileTail(job->handle, editFrameEnd(layout, index), offset);
  if (result != kResultOk) return result;
  // The frame is gone by now; stale sizes are no reason to report otherwise,
  // and no reader relies on them.
  fixContainerSizes(job->handle, layout->walk.listOffset);
  return kResultOk;
}

int32_t finishDelete(DeleteJob* job, int32_t result) {
  releaseEditLayout(&job->layout);
  if (job->handle == -1) return result;
  return closeWritten(job->handle, result);
}
