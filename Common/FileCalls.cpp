// The file calls the writing modules share.
#include "FileCalls.h"

#include "FltHost.h"
#include "Krn.h"

bool seekTo(int32_t handle, int32_t offset) {
  return krnSeekFile(handle, offset, kKrnSeekSet) == offset;
}

int32_t closeWritten(int32_t handle, int32_t result) {
  if (krnCloseFile(handle) == -1 && result == kResultOk) return kErrWrite;
  return result;
}
