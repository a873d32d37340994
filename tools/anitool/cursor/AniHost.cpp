#include "cursor/AniHost.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "KrnHost.h"
#include "pictures/Quantise.h"

namespace anitool {

namespace {

// The largest frame the tool decodes: the filter writes at most 255 x 255,
// and real files go up to 256; anything past this is a damaged header.
const int32_t kMaxLoadSide = 1024;

// ---- loading ----

// A cursor frame of up to 64 x 64 at 24 bits comes in one read, mask and all.
const uint32_t kReadAhead = 16384;

struct LoadJob {
  FltBitmap bitmap;  // the frame's size and depth; rows arrive by callback
  bool keepPixels = true;  // false: the rows are taken and dropped
  uint32_t stride = 0;
  std::vector<uint8_t> rows;  // stored rows, bottom first
  std::vector<uint8_t> mask;  // stored AND-mask rows, bottom first
  bool gotMask = false;
};

// The mask receiver has no user argument: it finds its thread's load, and
// checks the bitmap is that load's. The filter calls it on the calling thread.
thread_local LoadJob* tLoad = nullptr;

int32_t FLTAPI receiveRow(uintptr_t userData, FltBitmap*, uint8_t* rowBuffer, uint32_t,
                          int32_t rowIndex, int32_t, uintptr_t) {
  LoadJob* job = reinterpret_cast<LoadJob*>(userData);
  if (rowIndex < 0 || rowIndex >= job->bitmap.height) return kHostErrFrameSize;
  if (!job->keepPixels) return kResultOk;
  std::memcpy(&job->rows[static_cast<size_t>(rowIndex) * job->stride], rowBuffer, job->stride);
  return kResultOk;
}

int32_t FLTAPI receiveMask(FltBitmap* bitmap, int32_t, FltBitmap* mask, int32_t) {
  LoadJob* job = tLoad;
  if (job == nullptr || bitmap != &job->bitmap) return kResultOk;
  uint32_t stride = maskStride(job->bitmap.width);
  for (int32_t row = 0; row < job->bitmap.height && row < mask->height && job->keepPixels; row++) {
    krnGetBitmapRow(mask, &job->mask[static_cast<size_t>(row) * stride], row, stride);
  }
  job->gotMask = true;
  return kResultOk;  // the filter frees the mask: kBitmapOwnsStorage stays set
}

// 5 bits of a 16-bit pixel to 8, with the top bits repeated below so that
// 31 becomes 255.
uint8_t widenFive(uint32_t value) {
  uint32_t five = value & 0x1F;
  return static_cast<uint8_t>(five << 3 | five >> 2);
}

uint32_t loadLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

uint32_t pixelValue(const uint8_t* row, int32_t x, int32_t bitsPerPixel) {
  switch (bitsPerPixel) {
    case 1:
      return row[x / 8] >> (7 - x % 8) & 1;
    case 4:
      return x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 0xF;
    case 8:
      return row[x];
    case 16:
      return static_cast<uint32_t>(row[2 * x] | row[2 * x + 1] << 8);
    case 32:
      return loadLE32(row + 4 * x);
    default:
      return static_cast<uint32_t>(row[3 * x] | row[3 * x + 1] << 8 | row[3 * x + 2] << 16);
  }
}

// A 32-bit image whose alpha is 0 throughout was written for readers that
// go by the AND mask alone.
bool hasAlpha(const LoadJob& job) {
  const FltBitmap& bm = job.bitmap;
  for (int32_t row = 0; row < bm.height; row++) {
    const uint8_t* colours = &job.rows[static_cast<size_t>(row) * job.stride];
    for (int32_t x = 0; x < bm.width; x++) {
      if (colours[4 * x + 3] != 0) return true;
    }
  }
  return false;
}

void decodeFrame(const LoadJob& job, Picture* picture) {
  const FltBitmap& bm = job.bitmap;
  int32_t depth = static_cast<int32_t>(bm.bitsPerPixel);
  uint32_t mstride = maskStride(bm.width);
  bool alpha = depth == 32 && hasAlpha(job);
  *picture = makePicture(bm.width, bm.height);
  for (int32_t stored = 0; stored < bm.height; stored++) {
    const uint8_t* row = &job.rows[static_cast<size_t>(stored) * job.stride];
    const uint8_t* maskRow = &job.mask[static_cast<size_t>(stored) * mstride];
    int32_t y = bm.height - 1 - stored;
    for (int32_t x = 0; x < bm.width; x++) {
      uint8_t* out = picture->pixel(x, y);
      uint32_t v = pixelValue(row, x, depth);
      if (depth <= 8) {
        const uint8_t* entry = &bm.palette[v * 4];
        out[0] = entry[2];
        out[1] = entry[1];
        out[2] = entry[0];
      } else if (depth == 16) {
        out[0] = widenFive(v >> 10);
        out[1] = widenFive(v >> 5);
        out[2] = widenFive(v);
      } else {
        out[0] = static_cast<uint8_t>(v >> 16);
        out[1] = static_cast<uint8_t>(v >> 8);
        out[2] = static_cast<uint8_t>(v);
      }
      if (alpha) {
        out[3] = static_cast<uint8_t>(v >> 24);
        continue;
      }
      bool transparent = maskRow[x / 8] >> (7 - x % 8) & 1;
      out[3] = transparent ? 0 : 255;
      if (transparent) out[0] = out[1] = out[2] = 0;
    }
  }
}

// ---- saving ----

struct SaveJob {
  const Picture* picture = nullptr;
  FltBitmap bitmap;    // the caller's bitmap: size and row order only
  FltBitmap prepared;  // the picture at the requested depth, with storage
  std::vector<uint8_t> rowBuffer;
  std::vector<uint8_t> palette;  // two leading words, then RGBQUAD entries
  std::string detail;
};

// The mask provider has no user argument either.
thread_local SaveJob* tSave = nullptr;

// Row r of a bitmap whose row 0 is the bottom row.
int32_t pictureRow(const FltBitmap& bitmap, int32_t row) { return bitmap.height - 1 - row; }

void packRow(const Indexed& indexed, const Picture& picture, int32_t y, int32_t depth,
             uint8_t* out, uint32_t stride) {
  std::memset(out, 0, stride);
  for (int32_t x = 0; x < picture.width; x++) {
    const uint8_t* p = picture.pixel(x, y);
    if (depth == 32) {
      // Straight colours; a pixel of alpha 0 is stored as 0 so that readers
      // that go by the AND mask leave the screen as it was there.
      bool seen = p[3] != 0;
      out[4 * x + 0] = seen ? p[2] : 0;
      out[4 * x + 1] = seen ? p[1] : 0;
      out[4 * x + 2] = seen ? p[0] : 0;
      out[4 * x + 3] = p[3];
      continue;
    }
    if (depth == 24) {
      bool drawn = opaque(p);
      out[3 * x + 0] = drawn ? p[2] : 0;
      out[3 * x + 1] = drawn ? p[1] : 0;
      out[3 * x + 2] = drawn ? p[0] : 0;
      continue;
    }
    uint8_t v = indexed.index[static_cast<size_t>(y) * picture.width + x];
    if (depth == 8) out[x] = v;
    if (depth == 4) out[x / 2] |= static_cast<uint8_t>(x % 2 == 0 ? v << 4 : v);
    if (depth == 1) out[x / 8] |= static_cast<uint8_t>(v << (7 - x % 8));
  }
}

int32_t FLTAPI prepareImage(FltBitmap* bitmap, FltBitmap** preparedImage, int32_t bitsPerPixel,
                            uint32_t*, uint8_t** rowBuffer, int32_t, uintptr_t saveParamA,
                            uintptr_t, uint8_t** preparedPalette) {
  SaveJob* job = reinterpret_cast<SaveJob*>(saveParamA);
  const Picture& picture = *job->picture;
  Indexed indexed;
  if (bitsPerPixel <= 8 && !quantise(picture, bitsPerPixel, &indexed, &job->detail)) {
    return kHostErrQuantise;
  }
  FltBitmap* out = &job->prepared;
  if (krnInitBitmap(out, sizeof *out, bitmap->width, bitmap->height, bitsPerPixel) != 1 ||
      krnAllocBitmap(out, 1) != 1) {
    return kErrNoMemory;
  }
  job->palette.assign(8, 0);
  if (bitsPerPixel <= 8) {
    job->palette.insert(job->palette.end(), indexed.palette.begin(), indexed.palette.end());
    krnSetPalette(out, indexed.palette.data(), 1 << bitsPerPixel);
  }
  std::vector<uint8_t> row(out->bytesPerLine);
  for (int32_t r = 0; r < out->height; r++) {
    packRow(indexed, picture, pictureRow(*out, r), bitsPerPixel, row.data(), out->bytesPerLine);
    krnPutBitmapRow(out, row.data(), r, out->bytesPerLine);
  }
  uint32_t mask = maskStride(bitmap->width);
  job->rowBuffer.assign(out->bytesPerLine > mask ? out->bytesPerLine : mask, 0);
  *preparedImage = out;
  *rowBuffer = job->rowBuffer.data();
  *preparedPalette = job->palette.data();
  return kResultOk;
}

int32_t FLTAPI releaseImage(FltBitmap*, FltBitmap** preparedImage, uint32_t*, uint8_t** rowBuffer,
                            uint8_t** preparedPalette) {
  if (*preparedImage != nullptr) krnFreeBitmap(*preparedImage);
  *preparedImage = nullptr;
  *rowBuffer = nullptr;
  *preparedPalette = nullptr;
  return kResultOk;
}

int32_t FLTAPI getImageRow(FltBitmap*, FltBitmap* preparedImage, uint8_t* rowBuffer,
                           int32_t rowIndex, int32_t, uint32_t, uintptr_t, uintptr_t, uint8_t*) {
  if (krnGetBitmapRow(preparedImage, rowBuffer, rowIndex, preparedImage->bytesPerLine) != 1) {
    return kHostErrFrameSize;
  }
  return kResultOk;
}

// A set mask bit draws the pixel: the filter stores the complement. At 32
// bits the mask is the one the filter makes without a provider, drawn
// wherever alpha is not 0 (all calls share one provider, see ToolSettings);
// below 32 bits alpha from 128 up draws.
int32_t FLTAPI provideMask(FltBitmap* bitmap, FltBitmap* mask, int32_t recordSize) {
  SaveJob* job = tSave;
  if (job == nullptr || bitmap != &job->bitmap) return kErrNoMemory;
  const uint8_t blackWhite[8] = {0, 0, 0, 0, 255, 255, 255, 0};
  if (krnCreateBitmap(mask, recordSize, 1, bitmap->width, bitmap->height, 1, 0, blackWhite,
                      bitmap->viewPerspective, 0, 0) != 1) {
    return kErrNoMemory;
  }
  std::vector<uint8_t> row(mask->bytesPerLine);
  const Picture& picture = *job->picture;
  const bool argb = bitmap->bitsPerPixel == 32;
  for (int32_t r = 0; r < mask->height; r++) {
    std::fill(row.begin(), row.end(), 0);
    int32_t y = pictureRow(*mask, r);
    for (int32_t x = 0; x < picture.width; x++) {
      const uint8_t* p = picture.pixel(x, y);
      if (argb ? p[3] != 0 : opaque(p)) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
    krnPutBitmapRow(mask, row.data(), r, mask->bytesPerLine);
  }
  return kResultOk;
}

// The kernel's settings are process-wide and every call of the filter takes
// its own copy when it starts. So that calls on several threads need not
// change them under one another, every call of the tool runs with the same
// two callbacks, which find their call's data through the thread-local
// pointers above: the settings are set when the first call starts and
// cleared when the last one running ends, never while a call runs.
const FltHostSettings kToolSettings{receiveMask, provideMask};
std::mutex gSettingsLock;
int gCallsRunning = 0;

class ToolSettings {
 public:
  ToolSettings() {
    std::lock_guard<std::mutex> hold(gSettingsLock);
    if (gCallsRunning++ == 0) krnSetSettings(&kToolSettings);
  }
  ~ToolSettings() {
    std::lock_guard<std::mutex> hold(gSettingsLock);
    if (--gCallsRunning == 0) krnSetSettings(nullptr);
  }
  ToolSettings(const ToolSettings&) = delete;
  ToolSettings& operator=(const ToolSettings&) = delete;
};

}  // namespace

uint32_t colourStride(int32_t width, int32_t bitsPerPixel) {
  return static_cast<uint32_t>((static_cast<int64_t>(width) * bitsPerPixel + 31) / 32 * 4);
}

uint32_t maskStride(int32_t width) { return static_cast<uint32_t>((int64_t{width} + 31) / 32 * 4); }

std::string resultMeaning(int32_t result) {
  switch (result) {
    case kResultOk: return "success";
    case kResultEmpty:
      return "the file ends inside its headers, or a frame holds no bitmap: it is cut short or damaged; get a whole "
             "copy of it";
    case kErrNoMemory: return "out of memory; close other programs and try again";
    case kErrSeek: return "cannot seek in the file; give a file on disk";
    case kErrWrite: return "cannot write the file; check that its disk has room";
    case kErrRead: return "the file is cut short or cannot be read; get a whole copy of it";
    case kErrBadFormat: return "the filter cannot read it as a cursor: it is none, or a damaged one";
    case kErrOpen: return "cannot open the file for reading; check that you may read it";
    case kErrTooLarge: return "a frame larger than 255 x 255 pixels; give pictures of at most 255 x 255";
    case kErrNoMaskReceiver: return "the filter found no mask receiver (a fault of anitool; please report it)";
    case kErrCreate: return "cannot open the file for writing; check that you may write in its folder";
    case kErrBitDepth: return "depth must be 1, 4, 8, 24 or 32";
    case kErrPageRange: return "no such frame";
    case kErrOnlyPage: return "cannot delete the only frame";
    case kHostErrQuantise: return "the picture could not be reduced to that depth";
    case kHostErrFrameSize: return "frame size out of range";
    case kHostErrCutShort: return "the file ends before the image's rows";
    default: return "an unexpected failure (a fault of anitool; please report it)";
  }
}

std::wstring widenPath(const std::string& path) {
  std::wstring out;
  auto byte = [&](size_t i) { return static_cast<uint8_t>(path[i]); };
  for (size_t i = 0; i < path.size();) {
    uint8_t lead = byte(i);
    // A well-formed sequence only: no overlong form, no surrogate, nothing
    // past U+10FFFF. Its length and its smallest code point by lead byte.
    size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                     : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    uint32_t code = length == 1 ? lead : lead & (0x7Fu >> length);
    bool formed = length > 0 && path.size() - i >= length;
    for (size_t k = 1; formed && k < length; k++) {
      formed = (byte(i + k) & 0xC0u) == 0x80;
      code = code << 6 | (byte(i + k) & 0x3Fu);
    }
    formed = formed && code >= least[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    if (!formed) {
      // A byte of no sequence stands for itself as a lone low surrogate,
      // which no well-formed name holds; the kernel turns it back into the
      // byte. Only the one byte: the ones after it start afresh.
      out.push_back(static_cast<wchar_t>(0xDC00 + lead));
      i++;
      continue;
    }
    out.push_back(static_cast<wchar_t>(code));
    i += length;
  }
  return out;
}

int32_t probeFrame(const std::string& path, int32_t pageNumber, FltImageInfo* info,
                   FltPageOptions* pageOptions) {
  std::wstring name = widenPath(path);
  int32_t handle = krnOpenFile(name.c_str(), kKrnReadOnly, kKrnPermRead);
  if (handle < 0) return kErrOpen;
  *info = FltImageInfo{};
  *pageOptions = FltPageOptions{kPageArgb, pageNumber};
  FltInfoRequest request{handle, info, pageOptions};
  int32_t result = fltInfo(&request);
  krnCloseFile(handle);
  return result;
}

int32_t checkImageSize(int32_t width, int32_t height, int32_t bitsPerPixel, uint64_t rowsHeld) {
  if (width <= 0 || height <= 0 || width > kMaxLoadSide || height > kMaxLoadSide) {
    return kHostErrFrameSize;
  }
  if (bitsPerPixel < 0 || bitsPerPixel > 32) bitsPerPixel = 32;
  uint64_t rows = uint64_t{colourStride(width, bitsPerPixel)} * static_cast<uint64_t>(height);
  if (rows > rowsHeld) return kHostErrCutShort;
  return kResultOk;
}

int32_t loadFrame(const std::string& path, int32_t pageNumber, const FltImageInfo& info,
                  LoadedFrame* frame, uint64_t rowsHeld) {
  if (info.bitsPerPixel > 32) return kErrBadFormat;
  return loadImage(path, pageNumber, info.width, info.height, static_cast<int32_t>(info.bitsPerPixel), frame,
                   rowsHeld);
}

namespace {

int32_t runLoad(const std::string& path, int32_t pageNumber, int32_t width, int32_t height, int32_t bitsPerPixel,
                bool keepPixels, LoadedFrame* frame, uint64_t rowsHeld) {
  int32_t checked = checkImageSize(width, height, bitsPerPixel, rowsHeld);
  if (checked != kResultOk) return checked;
  // A depth the filter loads none of still goes to the filter, which says so.
  if (bitsPerPixel < 0 || bitsPerPixel > 32) bitsPerPixel = 32;
  LoadJob job;
  job.keepPixels = keepPixels;
  krnInitBitmap(&job.bitmap, sizeof job.bitmap, width, height, bitsPerPixel);
  // The bitmap's depth and size choose the frame's image, whose rows come in
  // that depth's stride.
  job.stride = colourStride(width, bitsPerPixel);
  if (keepPixels) {
    job.rows.assign(static_cast<size_t>(job.stride) * static_cast<size_t>(height), 0);
    job.mask.assign(static_cast<size_t>(maskStride(width)) * static_cast<size_t>(height), 0);
  }

  std::wstring name = widenPath(path);
  FltPageOptions options{kPageArgb, pageNumber};
  FltLoadRequest request{};
  request.fileName = name.c_str();
  request.bitmap = &job.bitmap;
  request.rowCallback = receiveRow;
  request.readBufferSize = kReadAhead;
  request.userData = reinterpret_cast<uintptr_t>(&job);
  request.pageOptions = &options;
  int32_t result;
  {
    ToolSettings settings;
    tLoad = &job;
    result = fltLoad(&request);
    tLoad = nullptr;
  }
  if (result != kResultOk) return result;

  frame->picture = Picture{};
  if (keepPixels) {
    decodeFrame(job, &frame->picture);
  }
  frame->bitsPerPixel = static_cast<int32_t>(job.bitmap.bitsPerPixel);
  frame->delay = job.bitmap.delay;
  frame->xResolution = job.bitmap.xResolution;
  frame->yResolution = job.bitmap.yResolution;
  frame->gotMask = job.gotMask;
  return kResultOk;
}

}  // namespace

int32_t loadImage(const std::string& path, int32_t pageNumber, int32_t width, int32_t height,
                  int32_t bitsPerPixel, LoadedFrame* frame, uint64_t rowsHeld) {
  return runLoad(path, pageNumber, width, height, bitsPerPixel, true, frame, rowsHeld);
}

int32_t loadImageWithoutPixels(const std::string& path, int32_t pageNumber, int32_t width, int32_t height,
                               int32_t bitsPerPixel, LoadedFrame* frame, uint64_t rowsHeld) {
  return runLoad(path, pageNumber, width, height, bitsPerPixel, false, frame, rowsHeld);
}

int32_t saveFrame(const std::string& path, const Picture& picture, int32_t bitsPerPixel,
                  SaveMode mode, int32_t pageNumber, std::string* detail) {
  SaveJob job;
  job.picture = &picture;
  // No storage: the filter reads only the size and the row order of this
  // bitmap; the rows come from the prepared image.
  krnInitBitmap(&job.bitmap, sizeof job.bitmap, picture.width, picture.height, bitsPerPixel);
  std::memset(&job.prepared, 0, sizeof job.prepared);

  FltPageOptions options{kPageArgb, pageNumber};
  FltSaveRequest request{};
  std::wstring name = widenPath(path);
  request.fileName = name.c_str();
  request.bitmap = &job.bitmap;
  request.bitsPerPixel = bitsPerPixel;
  request.saveParamA = reinterpret_cast<uintptr_t>(&job);
  request.pageOptions = &options;
  request.prepareImage = prepareImage;
  request.releaseImage = releaseImage;
  request.getImageRow = getImageRow;
  switch (mode) {
    case SaveMode::kCreate:
      options.pageNumber = 1;
      break;
    case SaveMode::kAppend:
      request.flags = kSaveAppend;
      break;
    case SaveMode::kInsert:
      options.flags |= kPageInsert;
      break;
    case SaveMode::kReplace:
      options.flags |= kPageReplace;
      break;
    case SaveMode::kStatic:
      options.flags |= kPageStatic;
      options.pageNumber = 1;
      break;
    case SaveMode::kAddImage:
      options.flags |= kPageAddImage;
      break;
    case SaveMode::kAddStaticImage:
      options.flags |= kPageStatic | kPageAddImage;
      options.pageNumber = 1;
      break;
  }
  int32_t result;
  {
    ToolSettings settings;
    tSave = &job;
    result = fltSave(&request);
    tSave = nullptr;
  }
  // A prepared image the filter did not hand back (it always should).
  if (job.prepared.flags & kBitmapOwnsStorage) krnFreeBitmap(&job.prepared);
  if (detail != nullptr) *detail = job.detail;
  return result;
}

int32_t deleteFrame(const std::string& path, int32_t pageNumber) {
  std::wstring name = widenPath(path);
  FltPageOptions options{0, pageNumber};
  FltDeleteRequest request{name.c_str(), pageNumber, &options};
  return fltDeletePage(&request);
}

void setKernelSyncs(bool on) { krnSetDurability(on ? 1 : 0); }

}  // namespace anitool
