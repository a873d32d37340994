// Writers of a new file's header chunks and of a frame chunk's head.
#include "Krn.h"
#include "Utils.h"

// Not built yet.
int32_t writeNewFileHeader(int32_t handle, int32_t depth) {
  (void)handle, (void)depth;
  return kErrWrite;
}

int32_t writeFrameChunkHead(int32_t handle, const FltBitmap* image, int32_t depth,
                            const uint8_t* palette) {
  (void)handle, (void)image, (void)depth, (void)palette;
  return kErrWrite;
}
