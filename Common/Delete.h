// The steps of the deletion (fltDeletePage), which cuts one frame out of a
// file in place, and the record it holds.
#ifndef QVF_DELETE_H
#define QVF_DELETE_H

#include <cstdint>

#include "FltHost.h"
#include "Layout.h"

struct DeleteJob {
  int32_t handle;  // -1 when the file did not open
  EditLayout layout;
};
// fltDeletePage's steps: the open, the checks (the page's range before the
// rest of the layout), the cut, and finishDelete that closes the file.
int32_t openForDelete(const FltDeleteRequest* request, DeleteJob* job);
int32_t checkDeletion(DeleteJob* job, int32_t pageNumber);
int32_t cutFrame(DeleteJob* job, int32_t pageNumber);
int32_t finishDelete(DeleteJob* job, int32_t result);

#endif
