// The "anih" counts and the "rate" and "seq " tables after an insertion or deletion.
#include "Krn.h"
#include "Utils.h"

// Not built yet.
int32_t updateTimingTables(int32_t handle, int32_t insert, int32_t pageNumber) {
  (void)handle, (void)insert, (void)pageNumber;
  return kErrBadFormat;
}
