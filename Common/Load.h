// The steps of the probe (fltInfo) and of the frame load (fltLoad), and the
// records a load holds from its first step to its last.
#ifndef QVF_LOAD_H
#define QVF_LOAD_H

#include <cstdint>

#include "FltHost.h"
#include "Walk.h"

// fltInfo's steps. The animation's page count and number are described
// before the rest of the walk, so a later failure leaves them written; the
// frame is then described from its first image's bitmap header.
int32_t probeAnimation(int32_t handle, FltImageInfo* info, FltPageOptions* page,
                       WalkState* walk);
// The page options ask for today's cursors.
inline bool argbAsked(const FltPageOptions* page) { return (page->flags & kPageArgb) != 0; }
// With kPageArgb in pageFlags a PNG first image is described by its size.
int32_t probeFrame(int32_t handle, const WalkState* walk, FltImageInfo* info, uint32_t pageFlags);

constexpr int32_t kPaletteEntries = 256;

// The image of the frame that is loaded.
struct LoadImage {
  uint8_t entry[kIconDirEntrySize];
  // A PNG image's header is made up here: its IHDR's size at 32 bits and
  // nothing else, so it shows no resolution.
  uint8_t bih[kBitmapInfoSize];
  int32_t width;
  int32_t height;
  int32_t depth;
  uint32_t stride;
  uint32_t rowBufferSize;
  bool png;         // PNG-compressed: decoded whole, its mask made from alpha
  int32_t offset;   // where the image starts in the file (PNG only)
};

// What one load holds; finishLoad releases it on every exit.
struct LoadState {
  // Taken once at the start of the call: another thread's call may change
  // the kernel's settings meanwhile, and this load must not see that.
  FltHostSettings settings;
  uint32_t orderOnEntry;  // the bitmap's colour order as the host handed it
  int32_t handle;         // -1 until the file is open
  WalkState walk;
  int32_t frame;          // the frame loaded, 1-based
  LoadImage image;
  uint8_t palette[kPaletteEntries * 4];
  uint8_t* rateTable;
  uint32_t rateBytes;  // bytes of the table the file delivered
  uint8_t* rowBuffer;
  uint8_t* readBuffer;
  uint32_t readPosition;
  uint32_t readFill;
  bool argb;           // the host set kPageArgb
  uint8_t* pngPixels;  // a decoded PNG image: blue, green, red, alpha, top row first
};

// fltLoad's steps: startLoad takes the settings; the walk, the frame's image
// headers, palette and properties come before the row buffer is allocated
// and the rows and the mask are delivered.
void startLoad(const FltLoadRequest* request, LoadState* load);
int32_t openForLoad(const FltLoadRequest* request, LoadState* load);
int32_t readFrameHeaders(const FltLoadRequest* request, LoadState* load);
int32_t deliverFrame(const FltLoadRequest* request, LoadState* load);
int32_t finishLoad(LoadState* load, int32_t result);

#endif
