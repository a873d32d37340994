// A save host over in-memory rows: the callbacks fltSave calls
// (prepareImage, getImageRow, releaseImage and a mask provider), a log of
// every call, and the bytes a saved frame should leave in the file.
// One save at a time: the callbacks find their state through a module-wide
// pointer, since releaseImage and the mask provider get no host parameter.
#ifndef QVF_TESTS_SAVEHOST_H
#define QVF_TESTS_SAVEHOST_H

#include <cstdint>
#include <string>
#include <vector>

#include "AniBuilder.h"
#include "FltHost.h"

// One frame as the host holds it.
struct TestFrame {
  int32_t width = 8;
  int32_t height = 8;
  uint32_t bits = 1;          // depth of the caller's bitmap and the prepared image
  uint32_t bytesPerLine = 0;  // of the prepared image; 0: the colour stride for bits
  uint32_t viewPerspective = kViewBottomLeft;
  Bytes palette;              // RGBQUAD entries, handed over behind two leading words
  std::vector<Bytes> rows;    // by the row index getImageRow is asked for
  std::vector<Bytes> mask;    // provider's rows by row index, bit 1 = drawn; empty: none
};

// Patterned rows, palette (2^bits entries for 8 bits or less) and, with
// withMask, a patterned mask; seed tells frames apart.
TestFrame makeFrame(int32_t width, int32_t height, uint32_t bits, uint32_t seed,
                    bool withMask = true);
uint32_t frameBytesPerLine(const TestFrame& frame);

// What the file should hold for frame saved at depth: the colour rows and
// the AND-mask rows in file order (bottom row first), and the whole chunk.
// The mask rows are the complement of the provider's, or zeros without one.
Bytes storedColour(const TestFrame& frame);
Bytes storedMask(const TestFrame& frame, bool withProvider = true);
Bytes expectedChunk(const TestFrame& frame, int32_t depth, bool withProvider = true);

struct SaveOptions {
  uint32_t flags = 0;  // FltSaveRequest.flags on entry
  uint32_t pageFlags = 0;
  int32_t pageNumber = 1;
  // Name a mask provider in the host settings when the frame has a mask;
  // false: settings without one. leaveSettings: do not touch them.
  bool provider = true;
  bool leaveSettings = false;
  int32_t prepareResult = 1;
  int32_t providerResult = 1;
  int32_t failRowCall = -1;  // the n-th getImageRow call (0-based) returns rowResult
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

#endif
