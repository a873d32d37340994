// In-place file splice and the container size fix-up.
#include "Krn.h"
#include "Utils.h"

// Not built yet.
int32_t moveFileTail(int32_t handle, int32_t fromOffset, int32_t toOffset) {
  (void)handle, (void)fromOffset, (void)toOffset;
  return kErrWrite;
}

int32_t fixContainerSizes(int32_t handle) {
  (void)handle;
  return kErrRead;
}
