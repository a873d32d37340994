// Read-ahead buffer of a frame load, and delivery of the stored AND mask.
#include "Krn.h"
#include "Utils.h"

// Not built yet.
uint8_t* allocReadBuffer(uint32_t* size) {
  (void)size;
  return nullptr;
}

uint32_t readBuffered(int32_t handle, uint8_t* destination, uint32_t count, uint8_t* buffer,
                      uint32_t* position, uint32_t* fillLength) {
  (void)handle, (void)destination, (void)count, (void)buffer, (void)position, (void)fillLength;
  return 0;
}

void freeReadBuffer(uint8_t* buffer) { (void)buffer; }

int32_t loadAndMask(int32_t handle, FltBitmap* bitmap, uint8_t* buffer, uint32_t* position,
                    uint32_t* fillLength) {
  (void)handle, (void)bitmap, (void)buffer, (void)position, (void)fillLength;
  return kErrNoMemory;
}
