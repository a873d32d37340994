// A recording host for the four entry points: it calls each by name on a
// file, supplies the callbacks, and records what crossed the boundary. Free
// of any test framework, so the fuzz harnesses, the fault sweep and the model
// check share it.
#ifndef QVF_TESTS_ENTRYHOST_H
#define QVF_TESTS_ENTRYHOST_H

#include <cstdint>
#include <string>
#include <vector>

#include "AniBuilder.h"
#include "FltHost.h"

std::wstring wideName(const std::string& path);
Bytes slurp(const std::string& path);
void spill(const std::string& path, const Bytes& bytes);

// ---- fltInfo ----
struct InfoOutcome {
  int32_t result = 0;
  FltImageInfo info{};
  FltPageOptions page{};
};
// Opens path read-only through the kernel, probes pageNumber, closes.
InfoOutcome infoFile(const std::string& path, int32_t pageNumber, uint32_t infoFlags = 0);

// ---- fltLoad ----
enum MaskMode { kMaskNone, kMaskReceive, kMaskKeep };
struct LoadCall {
  int32_t pageNumber = 1;
  uint32_t bitsPerPixel = 1;
  uint32_t readBufferSize = 4096;
  int32_t width = 0;
  int32_t height = 0;
  int32_t colors = 0;
  uint32_t order = 0;
  MaskMode mask = kMaskReceive;
  uint32_t rowBytes = 0;  // bytes of each delivered row to keep
  int32_t stopRow = -1;   // the row whose callback returns stopValue
  int32_t stopValue = 0;
};
struct LoadOutcome {
  int32_t result = 0;
  FltBitmap bitmap{};
  Bytes rows;             // rowBytes of each delivered row, in delivery order (the first 16 MB)
  uint32_t rowSum = 0;    // of the rows beyond
  int32_t rowCalls = 0;
  bool rowArgsOk = true;  // indices 0, 1, ... with the right flags and constants
  int32_t maskCalls = 0;
  bool maskBeforeLastRow = true;
  FltBitmap maskShape{};  // the mask as received
  Bytes mask;             // its rows, row 0 first
};
LoadOutcome loadFile(const std::string& path, const LoadCall& call);

// ---- fltSave ----
// A frame as the host holds it: rows by row index, the host's own mask rows
// (1 = drawn, inverted into the file), and the palette entries.
struct HostImage {
  int32_t width = 8;
  int32_t height = 8;
  int32_t depth = 1;
  uint32_t bytesPerLine = 4;
  uint32_t viewPerspective = kViewBottomLeft;
  Bytes rows;      // bytesPerLine per row
  bool provideMask = false;
  Bytes maskRows;  // maskStride(width) per row
  Bytes palette;   // 256 entries of 4 bytes
};
HostImage makeHostImage(int32_t width, int32_t height, int32_t depth, uint32_t seed,
                        bool provideMask, uint32_t viewPerspective);
// The "icon" chunk that saving image writes.
Bytes savedChunk(const HostImage& image);
// Bottom row first, as loaded back: colour rows and the stored AND mask.
Bytes storedColourRows(const HostImage& image);
Bytes storedMaskRows(const HostImage& image);

struct SaveCall {
  uint32_t flags = 0;      // request flags (kSaveAppend)
  uint32_t pageFlags = 0;  // kPageInsert, kPageReplace
  int32_t pageNumber = 1;
  int32_t prepareResult = 1;
  int32_t failRow = -1;       // getImageRow returns failValue for this row
  int32_t failValue = 0;
  bool providerRefuses = false;
};
struct SaveRecord {
  int32_t result = 0;
  int32_t prepareCalls = 0;
  int32_t releaseCalls = 0;
  bool releaseAfterPrepare = true;
  int32_t providerCalls = 0;
  uint32_t requestFlags = 0;
  std::vector<int32_t> rowsAsked;
};
SaveRecord saveFile(const std::string& path, const HostImage& image, const SaveCall& call);

// ---- fltDeletePage ----
int32_t deleteFile(const std::string& path, int32_t pageNumber, int32_t optionsPage);

// Empty when no tagged block is live and no handle open; else what is left.
std::string kernelLeftovers();

#endif
