// A host for fltLoad: prepares the bitmap, records every row handed to the
// row callback and every mask handed to the mask receiver.
#ifndef QVF_TESTS_LOADHOST_H
#define QVF_TESTS_LOADHOST_H

#include <cstdint>
#include <string>
#include <vector>

#include "AniBuilder.h"
#include "FltHost.h"

struct LoadedMask {
  int32_t zero = -1;  // the receiver's second and fourth arguments
  int32_t six = -1;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t bitsPerPixel = 0;
  uint32_t bytesPerLine = 0;
  uint32_t viewPerspective = 0;
  bool ownsStorage = false;  // kBitmapOwnsStorage as the receiver found it
  Bytes palette;             // the first two entries, 8 bytes
  Bytes bits;                // rows 0, 1, ... of the mask bitmap, bytesPerLine each
  int rowsBefore = 0;        // row callbacks made before the receiver ran
};

struct LoadedFrame {
  int32_t result = 0;
  std::vector<Bytes> rows;  // the bytes of each row as the callback got them
  std::vector<uint32_t> flags;
  std::vector<int32_t> indices;
  bool rowArgumentsOk = true;  // userData, bitmap, count 1 and callbackExtra as passed
  FltBitmap bitmap{};          // the host bitmap after the load (palette in bitmap.palette)
  int maskCalls = 0;
  LoadedMask mask;  // the last mask received

  Bytes colourRows() const;  // every row, one after the other
};

struct LoadOptions {
  int32_t pageNumber = 1;
  uint32_t readBufferSize = 4096;
  // The host bitmap before the load; bytesPerLine is left as krnInitBitmap
  // sets it, colors as given (-1: krnInitBitmap's count for the depth).
  uint32_t bitsPerPixel = 1;
  int32_t width = 8;
  int32_t height = 8;
  int32_t colors = -1;
  uint32_t order = 0;
  int32_t xResolution = 0;
  int32_t yResolution = 0;
  uint8_t paletteFill = 0;  // every byte of the bitmap's palette before the load
  // Bytes of each row recorded; 0 means the bitmap's bytesPerLine.
  uint32_t rowBytes = 0;
  bool maskReceiver = true;
  bool keepMask = false;      // the receiver clears kBitmapOwnsStorage and keeps it
  int32_t maskResult = 1;     // what the receiver returns
  int32_t stopAtRow = -1;     // the row whose callback returns stopResult
  int32_t stopResult = 0;
};

// Loads through fltLoad with the settings naming (or not) the recording mask
// receiver. A kept mask is freed by the host after the call.
LoadedFrame loadFrameWith(const std::string& path, const LoadOptions& options);
LoadedFrame loadFrame(const std::string& path, int32_t pageNumber, uint32_t bitsPerPixel,
                      int32_t width, int32_t height, int32_t colors = -1,
                      uint32_t readBufferSize = 4096);
// Writes file to a temporary path first.
LoadedFrame loadBytes(const Bytes& file, const LoadOptions& options);

#endif
