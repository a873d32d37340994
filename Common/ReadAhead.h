// The read-ahead buffer a frame load reads its rows through, and the
// delivery of the frame's AND mask to the host: the stored mask, or one
// made from a decoded image's alpha.
#ifndef QVF_READAHEAD_H
#define QVF_READAHEAD_H

#include <cstdint>

#include "FltHost.h"

uint8_t* allocReadBuffer(uint32_t* size);
uint32_t readBuffered(int32_t handle, uint8_t* destination, uint32_t count, uint8_t* buffer,
                      uint32_t* position, uint32_t* fillLength);
// The next count bytes where they already lie in the buffer, consumed; null
// when they run past the bytes it holds (readBuffered refills then). Rows
// mostly lie whole in the buffer, so they skip a copy and a call.
inline const uint8_t* bufferedBytes(uint32_t count, const uint8_t* buffer, uint32_t* position,
                                    uint32_t fillLength) {
  uint32_t at = *position;
  if (at >= fillLength || fillLength - at < count) return nullptr;
  *position = at + count;
  return buffer + at;
}
void freeReadBuffer(uint8_t* buffer);
// receiver comes from the calling entry point's own settings copy.
int32_t loadAndMask(int32_t handle, FltBitmap* bitmap, FltMaskReceiver receiver, uint8_t* buffer,
                    uint32_t* position, uint32_t* fillLength);
// The same delivery for a decoded image of 4 bytes a pixel, top row first:
// a mask bit is 1 exactly where the pixel's alpha is 0; bits with no pixel
// of the image behind them are 0.
int32_t deliverAlphaMask(FltBitmap* bitmap, FltMaskReceiver receiver, const uint8_t* pixels,
                         int32_t width, int32_t height);

#endif
