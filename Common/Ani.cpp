// The four entry points of the filter and the library entry. Each runs its
// steps in order, the next only after kResultOk, and leaves through the one
// routine that gives back what the call holds.
#include "Delete.h"
#include "FltHost.h"
#include "Load.h"
#include "Save.h"

#if defined(_WIN32)
#include <windows.h>
#endif

extern "C" {

FLTEXPORT int32_t FLTAPI fltInfo(FltInfoRequest* request) {
  WalkState walk;
  int32_t result =
      probeAnimation(request->fileHandle, request->info, request->pageOptions, &walk);
  if (result == kResultOk) {
    result = probeFrame(request->fileHandle, &walk, request->info, request->pageOptions->flags);
  }
  return result;
}

FLTEXPORT int32_t FLTAPI fltLoad(FltLoadRequest* request) {
  LoadState load;
  startLoad(request, &load);
  int32_t result = openForLoad(request, &load);
  if (result == kResultOk) result = readFrameHeaders(request, &load);
  if (result == kResultOk) result = deliverFrame(request, &load);
  return finishLoad(&load, result);
}

FLTEXPORT int32_t FLTAPI fltSave(FltSaveRequest* request) {
  SaveJob job;
  startSave(request, &job);
  int32_t result = checkSaveRequest(request);
  if (result == kResultOk) result = prepareSave(&job);
  if (result == kResultOk) result = placeFrame(&job);
  if (result == kResultOk) result = writeFrameData(&job);
  return finishSave(&job, result);
}

FLTEXPORT int32_t FLTAPI fltDeletePage(FltDeleteRequest* request) {
  DeleteJob job;
  int32_t result = openForDelete(request, &job);
  if (result == kResultOk) result = checkDeletion(&job, request->pageNumber);
  if (result == kResultOk) result = cutFrame(&job, request->pageNumber);
  return finishDelete(&job, result);
}

}  // extern "C"

#if defined(_WIN32)
// Nothing is set up on load: every entry point refreshes what it needs.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reason;
  (void)reserved;
  return TRUE;
}
#endif
