// The host's side of the boundary: frames held in memory as kernel bitmaps,
// the save and load callbacks over them, and what the file must hold for a
// frame once it is saved.
#ifndef QVF_WINTEST_HOSTIMAGES_H
#define QVF_WINTEST_HOSTIMAGES_H

#include <cstdint>
#include <string>
#include <vector>

#include "AniBuilder.h"  // Bytes, colourStride, maskStride
#include "FltHost.h"  // FltInfoEntry and the other entry-point types

struct Entries {
  FltInfoEntry info = nullptr;
  FltLoadEntry load = nullptr;
  FltSaveEntry save = nullptr;
  FltDeleteEntry remove = nullptr;
};

// A frame as the host holds it. Rows are in the host's own row order, which
// viewPerspective names; a set bit of drawMask draws the pixel.
struct Frame {
  std::string label;
  int32_t width = 0;
  int32_t height = 0;
  int32_t depth = 0;
  uint32_t viewPerspective = kViewBottomLeft;
  bool hasMask = true;            // false: saved without a mask provider
  std::vector<uint8_t> palette;   // RGBQUAD entries, 2^depth of them up to 8 bits
  std::vector<uint8_t> rows;      // colourStride bytes each
  std::vector<uint8_t> drawMask;  // maskStride bytes each
};

// Patterned content from seed; monochrome: a black-and-white palette.
Frame makeFrame(const std::string& label, int32_t width, int32_t height, int32_t depth,
                uint32_t seed, uint32_t viewPerspective = kViewBottomLeft,
                bool monochrome = false);

// What the file holds for the frame: stored rows run bottom row first, and
// the stored AND mask is the complement of the drawn pixels.
std::vector<uint8_t> storedRows(const Frame& frame);
std::vector<uint8_t> storedAndMask(const Frame& frame);
// The colour of pixel x of stored row r, as 0xRRGGBB.
uint32_t storedColour(const Frame& frame, int32_t x, int32_t r);
bool storedTransparent(const Frame& frame, int32_t x, int32_t r);

// What the host saw of one fltSave call.
struct SaveTrace {
  int32_t result = 0;
  int prepareCalls = 0;
  int releaseCalls = 0;
  int providerCalls = 0;
  uint32_t flagsAfter = 0;       // the request's flags after the call
  uint32_t workingFlags = 0;     // as prepareImage saw them
  std::vector<int32_t> rowsAsked;
  std::string argumentFault;     // empty when every callback argument was as expected
};

// Saves frame at depth (normally frame.depth) through the filter.
// prepareResult is what prepareImage returns; getImageRow returns 0 for the
// row index failRow.
SaveTrace saveFrame(const Entries& entries, const std::wstring& name, const Frame& frame,
                    int32_t depth, uint32_t flags, uint32_t pageFlags, int32_t pageNumber,
                    int32_t prepareResult = 1, int32_t failRow = -1);

// What the host received from one fltLoad call.
struct LoadTrace {
  int32_t result = 0;
  FltBitmap bitmap{};            // after the call: palette, delay, view, order
  std::vector<uint8_t> rows;     // as delivered, row 0 first
  std::vector<uint8_t> andMask;  // as delivered to the mask receiver
  int rowCalls = 0;
  int maskCalls = 0;
  bool maskBeforeLastRow = false;
  std::string argumentFault;
};

// Loads page at depth into a bitmap of width x height. keepMask: the mask
// receiver takes the mask over (and the host frees it afterwards); the row
// callback returns 0 for the row index stopRow; pageFlags are the page
// options' flags (kPageArgb).
LoadTrace loadFrame(const Entries& entries, const std::wstring& name, int32_t pageNumber,
                    int32_t depth, int32_t width, int32_t height, uint32_t readBufferSize,
                    bool keepMask = false, int32_t stopRow = -1, uint32_t pageFlags = 0);

// Installs the host settings: a mask receiver, and the mask provider or none.
void installSettings(bool withProvider, bool withReceiver = true);

#endif
