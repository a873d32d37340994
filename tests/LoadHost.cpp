/*
 * Plays the host for a load: it describes a bitmap, runs fltLoad on a file and records what the
 * callbacks receive. loadFrame and loadBytes both end in loadFrameWith, which points gRecorder at
 * its own locals, installs the settings and clears both before it returns. The callbacks find
 * their data through that one global, so loads must not overlap or nest.
 */
#include "LoadHost.h"

#include "Krn.h"
#include "KrnHost.h"
#include "TestHost.h"

namespace {

struct Recorder {
  const LoadOptions* options;
  LoadedFrame* frame;
  FltBitmap* bitmap;
  FltBitmap* keptMask;
};

// Callbacks carry no host pointer for the receiver; one load runs at a time.
Recorder* gRecorder = nullptr;

// Both values go into the request and must come back unchanged in each row call; recordRow notes a
// mismatch.
const uintptr_t kUserData = 0x5EED;
const uintptr_t kCallbackExtra = 0xE7A;

int32_t FLTAPI recordRow(uintptr_t userData, FltBitmap* bitmap, uint8_t* rowBuffer,
                         uint32_t rowFlags, int32_t rowIndex, int32_t rowCount,
                         uintptr_t callbackExtra) {
  Recorder* r = gRecorder;
  LoadedFrame* f = r->frame;
  if (userData != kUserData || bitmap != r->bitmap || rowCount != 1 ||
      callbackExtra != kCallbackExtra) {
    f->rowArgumentsOk = false;
  }
  // rowBytes overrides how much is copied from the row buffer; 0 takes the bitmap's own line
  // length.
  uint32_t n = r->options->rowBytes != 0 ? r->options->rowBytes : bitmap->bytesPerLine;
  f->rows.emplace_back(rowBuffer, rowBuffer + n);
  f->flags.push_back(rowFlags);
  f->indices.push_back(rowIndex);
  // The row is recorded before this test, so the row that stops the load is among the recorded
  // ones.
  if (rowIndex == r->options->stopAtRow) return r->options->stopResult;
  return 1;
}

int32_t FLTAPI recordMask(FltBitmap* bitmap, int32_t zero, FltBitmap* mask, int32_t six) {
  Recorder* r = gRecorder;
  LoadedFrame* f = r->frame;
  f->maskCalls++;
  LoadedMask& m = f->mask;
  // A second mask call replaces the first one's record, and only maskCalls shows that there were
  // several.
  m = LoadedMask{};
  m.zero = zero;
  m.six = six;
  m.width = mask->width;
  m.height = mask->height;
  m.bitsPerPixel = mask->bitsPerPixel;
  m.bytesPerLine = mask->bytesPerLine;
  m.viewPerspective = mask->viewPerspective;
  m.ownsStorage = (mask->flags & kBitmapOwnsStorage) != 0;
  m.palette.assign(mask->palette, mask->palette + 8);
  // This tells a test whether the mask came before, between or after the colour rows.
  m.rowsBefore = static_cast<int>(f->rows.size());
  if (bitmap != r->bitmap) f->rowArgumentsOk = false;
  Bytes row(mask->bytesPerLine);
  krnAccessBitmap(mask);
  for (int32_t y = 0; y < mask->height; y++) {
    krnGetBitmapRow(mask, row.data(), y, mask->bytesPerLine);
    append(m.bits, row);
  }
  krnReleaseBitmap(mask);
  if (r->options->keepMask) {
    // Clearing the flag claims the storage for the host. loadFrameWith must set it again, or
    // krnFreeBitmap would not see the storage as the mask's own.
    mask->flags &= ~static_cast<uint32_t>(kBitmapOwnsStorage);
    r->keptMask = mask;
  }
  return r->options->maskResult;
}

}  // namespace

Bytes LoadedFrame::colourRows() const {
  Bytes out;
  for (const Bytes& row : rows) append(out, row);
  return out;
}

LoadedFrame loadFrameWith(const std::string& path, const LoadOptions& options) {
  LoadedFrame frame;
  FltBitmap bitmap;
  krnInitBitmap(&bitmap, sizeof bitmap, options.width, options.height,
                static_cast<int32_t>(options.bitsPerPixel));
  // A negative value keeps the colour count that krnInitBitmap chose.
  if (options.colors >= 0) bitmap.colors = options.colors;
  bitmap.order = options.order;
  bitmap.xResolution = options.xResolution;
  bitmap.yResolution = options.yResolution;
  // Palette entries that the load does not write still hold this fill in the returned bitmap.
  krnFillMemory(bitmap.palette, options.paletteFill, sizeof bitmap.palette);
  bitmap.viewPerspective = 0;

  Recorder recorder{&options, &frame, &bitmap, nullptr};
  gRecorder = &recorder;
  FltHostSettings settings{options.maskReceiver ? recordMask : nullptr, nullptr};
  krnSetSettings(&settings);

  std::wstring name = widen(path);
  FltPageOptions page{0, options.pageNumber};
  FltLoadRequest request{name.c_str(), &bitmap,   recordRow, kCallbackExtra,
                         options.readBufferSize, kUserData, &page};
  frame.result = fltLoad(&request);
  frame.bitmap = bitmap;

  if (recorder.keptMask != nullptr) {
    // The host owns a kept mask: it hands the storage back and frees both.
    recorder.keptMask->flags |= kBitmapOwnsStorage;
    // The storage goes first, because the structure freed next is what refers to it.
    krnFreeBitmap(recorder.keptMask);
    krnFree(recorder.keptMask, __LINE__, L"tests/LoadHost");
  }
  gRecorder = nullptr;
  krnSetSettings(nullptr);
  return frame;
}

LoadedFrame loadFrame(const std::string& path, int32_t pageNumber, uint32_t bitsPerPixel,
                      int32_t width, int32_t height, int32_t colors, uint32_t readBufferSize) {
  LoadOptions options;
  options.pageNumber = pageNumber;
  options.bitsPerPixel = bitsPerPixel;
  options.width = width;
  options.height = height;
  options.colors = colors;
  options.readBufferSize = readBufferSize;
  return loadFrameWith(path, options);
}

// Each call overwrites the same temporary file, so it holds only the latest bytes.
LoadedFrame loadBytes(const Bytes& file, const LoadOptions& options) {
  std::string path = tempPath("load.ani");
  writeFile(path, file);
  return loadFrameWith(path, options);
}
