// A recording host for the four entry points: it calls each on a file,
// supplies the callbacks, checks every argument that crosses the boundary
// against what the filter promises, and records what it got. Free of any
// test framework: the test suites, the fault sweep, the model check and the
// fuzz harnesses all drive the filter through it.
//
// One call at a time: the mask receiver, the mask provider and releaseImage
// get no host parameter, so the callbacks find their state through a
// module-wide pointer.
#ifndef QVF_TESTS_RECORDINGHOST_H
#define QVF_TESTS_RECORDINGHOST_H

#include <cstdint>
#include <string>
#include <vector>

#include "AniBuilder.h"
#include "FltHost.h"
#include "HostFrames.h"

// What a callback returns when fltLoad or fltSave handed it arguments other
// than those it promises: a code the filter passes on, so a caller that
// checks only the result notices too.
constexpr int32_t kWrongArguments = -999;

// ---- fltInfo ----
struct Probe {
  int32_t result = 0;
  FltImageInfo info{};
  FltPageOptions page{};
};
// Opens path through the kernel layer (kErrOpen when it does not open),
// calls fltInfo for pageNumber with the info record starting as start, closes.
// pageFlags: the page options' flags (kPageArgb).
Probe probeFile(const std::string& path, int32_t pageNumber, const FltImageInfo& start = {},
                uint32_t pageFlags = 0);
// Writes file to a temporary path first.
Probe probeBytes(const Bytes& file, int32_t pageNumber, const FltImageInfo& start = {},
                 uint32_t pageFlags = 0);

// ---- fltLoad ----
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
  Bytes bits;                // rows 0, 1, ... of the mask bitmap, bytesPerLine each (up to 1 MB)
  int rowsBefore = 0;        // row callbacks made before the receiver ran
};

struct LoadedFrame {
  int32_t result = 0;
  std::vector<Bytes> rows;  // the bytes of each kept row as the callback got them
  std::vector<uint32_t> flags;
  std::vector<int32_t> indices;
  int32_t rowCalls = 0;
  uint32_t rowSum = 0;  // of the rows beyond the first 16 MB kept: their ends are read
  // userData, bitmap, count 1 and callbackExtra as passed; indices 0, 1, ...
  // with the first and last flags where they belong, nothing after the last.
  bool rowArgumentsOk = true;
  FltBitmap bitmap{};  // the host bitmap after the load (palette in bitmap.palette)
  int maskCalls = 0;
  bool maskAfterLastRow = true;  // no row was delivered after the mask
  LoadedMask mask;               // the last mask received

  Bytes colourRows() const;  // every kept row, one after the other
};

struct LoadOptions {
  int32_t pageNumber = 1;
  uint32_t pageFlags = 0;  // the page options' flags (kPageArgb)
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
  // Bytes of each row recorded; 0 means the bitmap's bytesPerLine. keepRows
  // false: rows are counted, not kept (a host bitmap wider than any row).
  uint32_t rowBytes = 0;
  bool keepRows = true;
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

// ---- fltSave ----
struct SaveOptions {
  uint32_t flags = 0;  // FltSaveRequest.flags on entry
  uint32_t pageFlags = 0;
  int32_t pageNumber = 1;
  // Name a mask provider in the host settings when the frame provides a
  // mask; false: settings without one. leaveSettings: do not touch them.
  bool provider = true;
  bool leaveSettings = false;
  int32_t prepareResult = 1;
  int32_t providerResult = 1;
  // The n-th getImageRow call (0-based), or the call for row index
  // failRowIndex, returns rowResult once it has filled the row.
  int32_t failRowCall = -1;
  int32_t failRowIndex = -1;
  int32_t rowResult = 0;
  uint32_t prepareAddsFlags = 0;  // bits prepareImage sets in the working flags word
  // A host whose images do not match the caller's bitmap: the prepared
  // image's height, the provider's mask width and height (-1: the frame's).
  int32_t preparedHeight = -1;
  int32_t maskWidth = -1;
  int32_t maskHeight = -1;
  uintptr_t paramA = 0xA11CE;
  uintptr_t paramB = 0xB0B;
};

struct SaveOutcome {
  int32_t result = 0;
  uint32_t requestFlags = 0;  // FltSaveRequest.flags after the call
  // "prepare", "mask", "row <index>", "release", in call order.
  std::vector<std::string> calls;
  std::vector<int32_t> rowsAsked;
  int prepareCalls = 0;
  int releaseCalls = 0;
  bool releaseAfterPrepare = true;  // releaseImage never came before prepareImage
  int providerCalls = 0;
  uint32_t prepareFlags = 0;  // the working flags word as prepareImage found it
  uint32_t rowFlags = 0;      // as the last getImageRow call received it
  // Callback arguments that were not what fltSave promises; empty when all were.
  std::vector<std::string> problems;
};

SaveOutcome saveFrame(const std::string& path, const TestFrame& frame, int32_t depth,
                      const SaveOptions& options = SaveOptions());
// The four modes as a host asks for them.
SaveOutcome saveCreate(const std::string& path, const TestFrame& frame, int32_t depth);
SaveOutcome saveAppend(const std::string& path, const TestFrame& frame, int32_t depth);
SaveOutcome saveInsert(const std::string& path, const TestFrame& frame, int32_t depth,
                       int32_t pageNumber);
SaveOutcome saveReplace(const std::string& path, const TestFrame& frame, int32_t depth,
                        int32_t pageNumber);

// ---- fltDeletePage ----
int32_t deleteFile(const std::string& path, int32_t pageNumber, int32_t optionsPage);

#endif
