// A small host: builds a sample animated cursor through fltSave (create,
// append, insert, replace) and fltDeletePage, then reads every frame back
// with fltInfo and fltLoad.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "FltHost.h"
#include "Krn.h"
#include "KrnHost.h"

namespace {

// One frame as this host holds it: a patterned picture at its depth.
struct DemoFrame {
  // The header for the buffers below: its bytesPerLine sets the row stride of pixels, and save()
  // passes it as the request's bitmap while prepareImage hands out the same object.
  FltBitmap image;
  std::vector<uint8_t> pixels;   // bytesPerLine per row, row 0 at the bottom
  std::vector<uint8_t> palette;  // two leading words, then RGBQUAD entries
  std::vector<uint8_t> row;      // one colour row or one mask row
};

// Fills the picture with a byte pattern that varies with seed, so frames of different seeds
// differ. Depth must be at least 1, since the grey ramp divides by (1 << depth) - 1.
DemoFrame makeDemoFrame(int32_t side, int32_t depth, uint32_t seed) {
  DemoFrame f;
  krnInitBitmap(&f.image, sizeof f.image, side, side, depth);
  f.pixels.resize(static_cast<size_t>(f.image.bytesPerLine) * static_cast<size_t>(side));
  for (size_t i = 0; i < f.pixels.size(); i++) f.pixels[i] = static_cast<uint8_t>(i * 7 + seed * 31);
  // These 8 zero bytes are the leading words, so colour i starts at byte 8 + 4 * i. A 24-bit frame
  // has nothing after them.
  f.palette.assign(8, 0);
  if (depth <= 8) {
    for (int32_t i = 0; i < (1 << depth); i++) {
      // Spreads the entries evenly over 0 to 255: at depth 4 the step is 17, so entry 3 is 51.
      uint8_t v = static_cast<uint8_t>(i * 255 / ((1 << depth) - 1));
      f.palette.insert(f.palette.end(), {v, static_cast<uint8_t>(v ^ (seed * 40)), v, 0});
    }
  }
  // Mask rows hold one bit per pixel, padded to 4 bytes: side 20 gives 51 / 32 * 4 = 4. The buffer
  // takes the larger stride because colour and mask rows share it.
  uint32_t maskStride = (static_cast<uint32_t>(side) + 31) / 32 * 4;
  f.row.resize(f.image.bytesPerLine > maskStride ? f.image.bytesPerLine : maskStride);
  return f;
}

// Gets the DemoFrame back from saveParamA, where save() put its address. The pointers handed out
// lead into the frame's own vectors, so these must not be resized during the save.
int32_t FLTAPI prepareImage(FltBitmap* bitmap, FltBitmap** preparedImage, int32_t bitsPerPixel,
                            uint32_t* flags, uint8_t** rowBuffer, int32_t one,
                            uintptr_t saveParamA, uintptr_t saveParamB,
                            uint8_t** preparedPalette) {
  (void)bitmap, (void)bitsPerPixel, (void)flags, (void)one, (void)saveParamB;
  DemoFrame* f = reinterpret_cast<DemoFrame*>(saveParamA);
  *preparedImage = &f->image;
  *rowBuffer = f->row.data();
  *preparedPalette = f->palette.data();
  return 1;
}

// Copies one stored row into rowBuffer. rowIndex counts from the bottom row, as pixels does, and
// must be below the height, as it is not checked here.
int32_t FLTAPI getImageRow(FltBitmap* bitmap, FltBitmap* preparedImage, uint8_t* rowBuffer,
                           int32_t rowIndex, int32_t one, uint32_t flags, uintptr_t saveParamA,
                           uintptr_t saveParamB, uint8_t* preparedPalette) {
  (void)bitmap, (void)one, (void)flags, (void)saveParamB, (void)preparedPalette;
  const DemoFrame* f = reinterpret_cast<const DemoFrame*>(saveParamA);
  const uint8_t* source = f->pixels.data() + static_cast<size_t>(rowIndex) * preparedImage->bytesPerLine;
  std::copy(source, source + preparedImage->bytesPerLine, rowBuffer);
  return 1;
}

// Everything prepareImage hands over belongs to the DemoFrame.
int32_t FLTAPI releaseImage(FltBitmap* bitmap, FltBitmap** preparedImage, uint32_t* flags,
                            uint8_t** rowBuffer, uint8_t** preparedPalette) {
  (void)bitmap, (void)preparedImage, (void)flags, (void)rowBuffer, (void)preparedPalette;
  return 1;
}

// Turns each char into one wchar_t without decoding, which suits plain ASCII paths.
std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

bool save(const std::wstring& name, DemoFrame* frame, uint32_t flags, uint32_t pageFlags,
          int32_t pageNumber, const char* what) {
  // Insert and replace are asked for here with a 1-based page number, whereas append goes in the
  // request's own flags and passes page 0.
  FltPageOptions page{pageFlags, pageNumber};
  FltSaveRequest request{};
  request.fileName = name.c_str();
  request.bitmap = &frame->image;
  request.bitsPerPixel = static_cast<int32_t>(frame->image.bitsPerPixel);
  request.flags = flags;
  request.saveParamA = reinterpret_cast<uintptr_t>(frame);
  request.pageOptions = &page;
  request.prepareImage = prepareImage;
  request.releaseImage = releaseImage;
  request.getImageRow = getImageRow;
  int32_t result = fltSave(&request);
  std::printf("%-34s %d x %d, %u bits: result %d\n", what, frame->image.width, frame->image.height,
              frame->image.bitsPerPixel, result);
  return result == kResultOk;
}

bool deletePage(const std::wstring& name, int32_t pageNumber) {
  FltPageOptions page{0, pageNumber};
  FltDeleteRequest request{name.c_str(), pageNumber, &page};
  int32_t result = fltDeletePage(&request);
  std::printf("delete frame %-21d result %d\n", pageNumber, result);
  return result == kResultOk;
}

// The order matters, since each page number counts on the edits before it: a, b, c, g becomes a,
// d, b, c, g after the insert, a, d, e, c, g after the replace, and loses g as frame 5. The &&
// chain stops at the first failure.
bool writeSample(const std::wstring& name) {
  DemoFrame a = makeDemoFrame(16, 1, 1), b = makeDemoFrame(24, 4, 2), c = makeDemoFrame(32, 24, 3);
  DemoFrame d = makeDemoFrame(20, 8, 4), e = makeDemoFrame(28, 4, 5), g = makeDemoFrame(18, 8, 6);
  // Ends as frames a, d, e, c: depths 1, 8, 4 and 24.
  return save(name, &a, 0, 0, 1, "create with frame 1:") &&
         save(name, &b, kSaveAppend, 0, 0, "append:") &&
         save(name, &c, kSaveAppend, 0, 0, "append:") &&
         save(name, &g, kSaveAppend, 0, 0, "append:") &&
         save(name, &d, 0, kPageInsert, 2, "insert before frame 2:") &&
         save(name, &e, 0, kPageReplace, 3, "replace frame 3:") && deletePage(name, 5);
}

struct LoadCount {
  int rows = 0;
  bool mask = false;
};
// Global because noteMask has no parameter to carry a caller's pointer. loadFrame resets it before
// each load.
LoadCount gLoad;

// Counts rows and ignores their pixels; loadFrame compares the total with the height.
int32_t FLTAPI countRow(uintptr_t, FltBitmap*, uint8_t*, uint32_t, int32_t, int32_t, uintptr_t) {
  gLoad.rows++;
  return 1;
}

int32_t FLTAPI noteMask(FltBitmap*, int32_t, FltBitmap*, int32_t) {
  gLoad.mask = true;
  return 1;
}

// Loads one frame into a bitmap of the probed size and depth.
int32_t loadFrame(const std::wstring& name, const FltImageInfo& info) {
  FltBitmap bitmap;
  krnInitBitmap(&bitmap, sizeof bitmap, info.width, info.height,
                static_cast<int32_t>(info.bitsPerPixel));
  FltPageOptions options{0, info.pageNumber};
  FltLoadRequest request{name.c_str(), &bitmap, countRow, 0, 4096, 0, &options};
  gLoad = LoadCount{};
  int32_t result = fltLoad(&request);
  std::printf("frame %d loaded: result %d, %d rows, delay %u, mask %s\n", info.pageNumber,
              result, gLoad.rows, bitmap.delay, gLoad.mask ? "received" : "not received");
  // A load that reports success but delivered another number of rows counts as a read error. A
  // missing mask is only printed.
  if (result == kResultOk && gLoad.rows != info.height) return kErrRead;
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  std::string path = argc > 1 ? argv[1] : "sample.ani";
  std::wstring name = widen(path);
  // Starts from no file, so the frame numbers in writeSample hold. The result is ignored because
  // there may be nothing to remove.
  std::remove(path.c_str());
  if (!writeSample(name)) {
    std::fprintf(stderr, "anidemo: cannot write %s\n", path.c_str());
    return 1;
  }
  int32_t handle = krnOpenFile(name.c_str(), kKrnReadOnly, kKrnPermRead);
  if (handle < 0) {
    std::fprintf(stderr, "anidemo: cannot open %s\n", path.c_str());
    return 1;
  }
  std::printf("%s\n", path.c_str());
  // Starts at 1 so that the first page is probed; each answer then sets the real count, 4 for this
  // sample.
  int32_t total = 1;
  int status = 0;
  std::vector<FltImageInfo> frames;
  for (int32_t page = 1; page <= total; page++) {
    FltImageInfo info{};
    FltPageOptions options{0, page};
    FltInfoRequest request{handle, &info, &options};
    int32_t result = fltInfo(&request);
    if (result != kResultOk) {
      std::printf("frame %d: fltInfo result %d\n", page, result);
      // Ends the probing, but the frames gathered so far are still loaded below.
      status = 1;
      break;
    }
    total = info.totalPages;
    std::printf("frame %d/%d: %d x %d, %u bits per pixel\n", info.pageNumber, info.totalPages,
                info.width, info.height, info.bitsPerPixel);
    frames.push_back(info);
  }
  // fltInfo worked on this handle; fltLoad is given the file name instead.
  krnCloseFile(handle);

  // noteMask is registered here, before the loads, because the load request carries only the row
  // callback.
  FltHostSettings settings{noteMask, nullptr};
  krnSetSettings(&settings);
  for (const FltImageInfo& info : frames) {
    // One failed frame sets the exit status without keeping the others from loading.
    if (loadFrame(name, info) != kResultOk) status = 1;
  }
  return status;
}
