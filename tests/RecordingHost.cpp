/*
 * Plays the host for fltInfo, fltLoad, fltSave and fltDeletePage, running them on real files and
 * recording what they do. The filter's callbacks receive no session pointer, so loadFrameWith and
 * saveFrame keep a session on their stack and publish it through gLoad or gSave just for the
 * length of the filter call. During a load, recordRow and recordMask fill a LoadedFrame and clear
 * its flags when an argument or the order is not as promised. During a save, prepareImage,
 * getImageRow, maskProvider and releaseImage log each call and add mismatches as text to the
 * outcome's problems. Nothing here asserts; the test judges the returned record.
 */
#include "RecordingHost.h"

#include <algorithm>

#include "Files.h"
#include "Krn.h"
#include "KrnHost.h"

// The info record starts as the caller's preset, so a test can tell fields the filter wrote from
// fields it left alone. If the file cannot be opened, fltInfo is not called and the presets come
// back with kErrOpen.
Probe probeFile(const std::string& path, int32_t pageNumber, const FltImageInfo& start,
                uint32_t pageFlags) {
  Probe probe;
  probe.info = start;
  probe.page.flags = pageFlags;
  probe.page.pageNumber = pageNumber;
  std::wstring name = widen(path);
  int32_t handle = krnOpenFile(name.c_str(), kKrnReadOnly, kKrnPermRead);
  if (handle < 0) {
    probe.result = kErrOpen;
    return probe;
  }
  FltInfoRequest request{handle, &probe.info, &probe.page};
  probe.result = fltInfo(&request);
  krnCloseFile(handle);
  return probe;
}

Probe probeBytes(const Bytes& file, int32_t pageNumber, const FltImageInfo& start,
                 uint32_t pageFlags) {
  std::string path = tempPath("probe.ani");
  writeFile(path, file);
  return probeFile(path, pageNumber, start, pageFlags);
}

// ---- fltLoad ----

namespace {

// Masks larger than this are received but not copied; rows beyond this
// many bytes are read but not kept, so a fuzzed height stays cheap.
const uint64_t kMaskCopyLimit = 1u << 20;
// A budget for all rows of one load together, not a limit per row: with rows of 4096 bytes, the
// first 4096 rows are kept.
const size_t kRowKeepLimit = 16u << 20;

// Two different nonzero values, so a filter that drops or swaps them fails the check in
// rowArgumentsAsPromised.
const uintptr_t kUserData = 0x5EED;
const uintptr_t kCallbackExtra = 0xE7A;

// The first three pointers borrow locals of loadFrameWith and end with that call.
struct LoadSession {
  const LoadOptions* options;
  LoadedFrame* frame;
  FltBitmap* bitmap;
  // Null until recordMask takes a mask over; from then on loadFrameWith has to free it.
  FltBitmap* keptMask;
  size_t keptBytes;
  int32_t lastFlagged;  // index of the row flagged kRowLast, -1 before it
};

// Null outside a load. Loads must not nest: loadFrameWith resets this to null instead of restoring
// an earlier session.
LoadSession* gLoad = nullptr;

// Has to run before recordRow updates its counters: rowIndex is compared with the number of rows
// seen so far, so the third call must carry index 2. kRowFirst must be set on row 0 and on no
// other, and once a row was flagged last, a further row breaks the promise.
bool rowArgumentsAsPromised(const LoadSession* s, FltBitmap* bitmap, uint32_t rowFlags,
                            int32_t rowIndex, int32_t rowCount, uintptr_t userData,
                            uintptr_t callbackExtra) {
  uint32_t first = rowIndex == 0 ? static_cast<uint32_t>(kRowFirst) : 0u;
  return userData == kUserData && bitmap == s->bitmap && rowCount == 1 &&
         callbackExtra == kCallbackExtra && rowIndex == s->frame->rowCalls &&
         (rowFlags & 0x3) == 0x3 && (rowFlags & kRowFirst) == first && (rowFlags & ~0xFu) == 0 &&
         s->lastFlagged < 0;
}

int32_t FLTAPI recordRow(uintptr_t userData, FltBitmap* bitmap, uint8_t* rowBuffer,
                         uint32_t rowFlags, int32_t rowIndex, int32_t rowCount,
                         uintptr_t callbackExtra) {
  LoadSession* s = gLoad;
  LoadedFrame* f = s->frame;
  if (!rowArgumentsAsPromised(s, bitmap, rowFlags, rowIndex, rowCount, userData, callbackExtra)) {
    f->rowArgumentsOk = false;
  }
  if (rowFlags & kRowLast) s->lastFlagged = rowIndex;
  if (s->lastFlagged < 0 && f->maskCalls > 0) f->maskAfterLastRow = false;
  f->rowCalls++;
  f->flags.push_back(rowFlags);
  f->indices.push_back(rowIndex);
  // A rowBytes of 0 means the bitmap's own line length; another value overrides how many bytes are
  // read from the row buffer.
  uint32_t n = s->options->rowBytes != 0 ? s->options->rowBytes : bitmap->bytesPerLine;
  if (s->options->keepRows && s->keptBytes + n <= kRowKeepLimit) {
    f->rows.emplace_back(rowBuffer, rowBuffer + n);
    s->keptBytes += n;
  } else if (s->options->keepRows && n > 0) {
    // Still touch its ends, so a row buffer shorter than a row shows.
    f->rowSum += rowBuffer[0] + rowBuffer[n - 1];
  }
  // The row is already recorded when the stop result goes back, so stopping at row 2 leaves
  // rowCalls at 3.
  if (rowIndex == s->options->stopAtRow) return s->options->stopResult;
  return 1;
}

// The size is computed in 64 bits, with a negative height counted as 0, so extreme dimensions
// cannot wrap below the limit. A mask without pixels, without bytes or above the limit leaves bits
// empty while the other fields stay recorded. Otherwise bits holds the rows by rising index: 3
// rows of 8 bytes give 24.
void copyMask(FltBitmap* mask, LoadedMask* m) {
  uint64_t bytes = static_cast<uint64_t>(mask->bytesPerLine) *
                   static_cast<uint64_t>(mask->height < 0 ? 0 : mask->height);
  if (mask->pixels == nullptr || bytes == 0 || bytes > kMaskCopyLimit) return;
  Bytes row(mask->bytesPerLine);
  krnAccessBitmap(mask);
  for (int32_t y = 0; y < mask->height; y++) {
    krnGetBitmapRow(mask, row.data(), y, mask->bytesPerLine);
    append(m->bits, row);
  }
  krnReleaseBitmap(mask);
}

// Wrong arguments clear the same rowArgumentsOk flag the rows use. If the filter delivers more
// than one mask, the record describes the latest and maskCalls shows the count.
int32_t FLTAPI recordMask(FltBitmap* bitmap, int32_t zero, FltBitmap* mask, int32_t six) {
  LoadSession* s = gLoad;
  LoadedFrame* f = s->frame;
  f->maskCalls++;
  if (bitmap != s->bitmap || zero != 0 || six != 6) f->rowArgumentsOk = false;
  if (mask == nullptr) {
    f->rowArgumentsOk = false;
    return 1;
  }
  LoadedMask& m = f->mask;
  m = LoadedMask{};
  m.zero = zero;
  m.six = six;
  m.width = mask->width;
  m.height = mask->height;
  m.bitsPerPixel = mask->bitsPerPixel;
  m.bytesPerLine = mask->bytesPerLine;
  m.viewPerspective = mask->viewPerspective;
  // Read before the keepMask branch below clears the flag, so it tells what the filter handed
  // over.
  m.ownsStorage = (mask->flags & kBitmapOwnsStorage) != 0;
  m.palette.assign(mask->palette, mask->palette + 8);
  // Equals the image's row count when the mask comes after all colour rows.
  m.rowsBefore = f->rowCalls;
  copyMask(mask, &m);
  // Clearing the ownership flag is how a receiver takes over both the record and its storage. Only
  // the first mask is kept, since the session has room for one pointer; later ones stay with the
  // filter.
  if (s->options->keepMask && s->keptMask == nullptr) {
    mask->flags &= ~static_cast<uint32_t>(kBitmapOwnsStorage);
    s->keptMask = mask;
  }
  return s->options->maskResult;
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
  // A negative value leaves the count that krnInitBitmap set.
  if (options.colors >= 0) bitmap.colors = options.colors;
  bitmap.order = options.order;
  bitmap.xResolution = options.xResolution;
  bitmap.yResolution = options.yResolution;
  // A known fill byte shows which palette entries the filter wrote and which it left.
  krnFillMemory(bitmap.palette, options.paletteFill, sizeof bitmap.palette);
  bitmap.viewPerspective = 0;

  LoadSession session{&options, &frame, &bitmap, nullptr, 0, -1};
  gLoad = &session;
  FltHostSettings settings{options.maskReceiver ? recordMask : nullptr, nullptr};
  krnSetSettings(&settings);

  std::wstring name = widen(path);
  FltPageOptions page{options.pageFlags, options.pageNumber};
  FltLoadRequest request{name.c_str(), &bitmap,   recordRow, kCallbackExtra,
                         options.readBufferSize, kUserData, &page};
  frame.result = fltLoad(&request);
  frame.bitmap = bitmap;
  // A successful load must end on the row flagged last: with 3 rows, lastFlagged has to be 2.
  // Failed loads and loads without rows are exempt, as they may have no such row.
  if (frame.result == kResultOk && frame.rowCalls > 0 && session.lastFlagged != frame.rowCalls - 1) {
    frame.rowArgumentsOk = false;
  }

  if (session.keptMask != nullptr) {
    // The host owns a kept mask: it hands the storage back and frees both.
    session.keptMask->flags |= kBitmapOwnsStorage;
    // The storage goes first, because the record that points to it is gone after krnFree.
    krnFreeBitmap(session.keptMask);
    krnFree(session.keptMask, __LINE__, L"tests/RecordingHost");
  }
  gLoad = nullptr;
  // Without this, recordMask could still be installed for a later load and would then find gLoad
  // null.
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

LoadedFrame loadBytes(const Bytes& file, const LoadOptions& options) {
  std::string path = tempPath("load.ani");
  writeFile(path, file);
  return loadFrameWith(path, options);
}

// ---- fltSave ----

namespace {

// caller and prepared are separate records, so the callbacks can tell by address which one the
// filter passed. They only describe the image; its pixel rows come from frame->rows through
// getImageRow.
struct SaveSession {
  const TestFrame* frame;
  const SaveOptions* options;
  SaveOutcome* outcome;
  FltBitmap caller;
  FltBitmap prepared;
  Bytes rowBuffer;
  Bytes palette;  // two leading words, then the entries
  int rowCalls;
};

SaveSession* gSave = nullptr;

// Needs a current session, so it may be called only from the save callbacks.
void problem(const std::string& what) { gSave->outcome->problems.push_back(what); }

int32_t FLTAPI prepareImage(FltBitmap* bitmap, FltBitmap** preparedImage, int32_t bitsPerPixel,
                            uint32_t* flags, uint8_t** rowBuffer, int32_t one,
                            uintptr_t saveParamA, uintptr_t saveParamB,
                            uint8_t** preparedPalette) {
  SaveSession* s = gSave;
  SaveOutcome* out = s->outcome;
  out->calls.push_back("prepare");
  out->prepareCalls++;
  if (bitmap != &s->caller) problem("prepareImage: not the caller's bitmap");
  if (one != 1) problem("prepareImage: sixth argument not 1");
  if (saveParamA != s->options->paramA || saveParamB != s->options->paramB) {
    problem("prepareImage: save parameters changed");
  }
  (void)bitsPerPixel;
  // Taken before prepareAddsFlags is merged in, so this is what the filter passed; rowFlags later
  // shows whether the added bits reached getImageRow.
  out->prepareFlags = *flags;
  *flags |= s->options->prepareAddsFlags;
  // A result below 1 leaves the three output places untouched, and releaseImage then expects to
  // find them null.
  if (s->options->prepareResult < 1) return s->options->prepareResult;
  *preparedImage = &s->prepared;
  *rowBuffer = s->rowBuffer.data();
  *preparedPalette = s->palette.data();
  return s->options->prepareResult;
}

int32_t FLTAPI getImageRow(FltBitmap* bitmap, FltBitmap* preparedImage, uint8_t* rowBuffer,
                           int32_t rowIndex, int32_t one, uint32_t flags, uintptr_t saveParamA,
                           uintptr_t saveParamB, uint8_t* preparedPalette) {
  SaveSession* s = gSave;
  SaveOutcome* out = s->outcome;
  out->calls.push_back("row " + std::to_string(rowIndex));
  out->rowsAsked.push_back(rowIndex);
  out->rowFlags = flags;
  // Only problems found in this call make it refuse; earlier ones do not. Refusing before the copy
  // keeps a bad index from reaching rows and a wrong buffer from being written.
  size_t before = out->problems.size();
  if (bitmap != &s->caller) problem("getImageRow: not the caller's bitmap");
  if (preparedImage != &s->prepared) problem("getImageRow: not the prepared image");
  if (rowBuffer != s->rowBuffer.data()) problem("getImageRow: not the row buffer");
  if (preparedPalette != s->palette.data()) problem("getImageRow: not the prepared palette");
  if (one != 1) problem("getImageRow: fifth argument not 1");
  if (saveParamA != s->options->paramA || saveParamB != s->options->paramB) {
    problem("getImageRow: save parameters changed");
  }
  if (rowIndex < 0 || rowIndex >= static_cast<int32_t>(s->frame->rows.size())) {
    problem("getImageRow: row index out of range");
  }
  int call = s->rowCalls++;
  if (out->problems.size() != before) return kWrongArguments;
  const Bytes& row = s->frame->rows[static_cast<size_t>(rowIndex)];
  // The whole stored row is copied, so it must not be longer than the buffer saveFrame sized from
  // the frame's line length.
  std::copy(row.begin(), row.end(), rowBuffer);
  // The failure can be tied to the order of requests or to a row. If a filter asks for the bottom
  // row first, failRowCall 0 fails on that row, while failRowIndex 0 fails only when row 0 is
  // asked for.
  if (call == s->options->failRowCall || rowIndex == s->options->failRowIndex) {
    return s->options->rowResult;
  }
  return 1;
}

int32_t FLTAPI releaseImage(FltBitmap* bitmap, FltBitmap** preparedImage, uint32_t* flags,
                            uint8_t** rowBuffer, uint8_t** preparedPalette) {
  SaveSession* s = gSave;
  SaveOutcome* out = s->outcome;
  out->calls.push_back("release");
  if (out->prepareCalls == 0) out->releaseAfterPrepare = false;
  out->releaseCalls++;
  if (bitmap != &s->caller) problem("releaseImage: not the caller's bitmap");
  if (preparedImage == nullptr || flags == nullptr || rowBuffer == nullptr ||
      preparedPalette == nullptr) {
    problem("releaseImage: a place is null");
    return 1;
  }
  // What release must be given depends on the configured prepare result: the session's own three
  // pointers after a success, three nulls after a failure.
  bool prepared = s->options->prepareResult >= 1;
  if (*preparedImage != (prepared ? &s->prepared : nullptr) ||
      *rowBuffer != (prepared ? s->rowBuffer.data() : nullptr) ||
      *preparedPalette != (prepared ? s->palette.data() : nullptr)) {
    problem("releaseImage: not what prepareImage produced");
  }
  *preparedImage = nullptr;
  *rowBuffer = nullptr;
  *preparedPalette = nullptr;
  return 1;
}

int32_t FLTAPI maskProvider(FltBitmap* bitmap, FltBitmap* mask, int32_t recordSize) {
  SaveSession* s = gSave;
  s->outcome->calls.push_back("mask");
  s->outcome->providerCalls++;
  if (bitmap != &s->caller) problem("maskProvider: not the caller's bitmap");
  if (recordSize != static_cast<int32_t>(sizeof(FltBitmap))) problem("maskProvider: record size");
  // A refusing provider leaves the record without storage: the filter then
  // frees only the record.
  if (s->options->providerResult != 1) return s->options->providerResult;
  static const uint8_t kBlackWhite[8] = {0, 0, 0, 0, 255, 255, 255, 0};
  const TestFrame& f = *s->frame;
  // A negative option takes the frame's own size; other values let a test provide a mask that does
  // not match the image.
  int32_t width = s->options->maskWidth >= 0 ? s->options->maskWidth : f.width;
  int32_t height = s->options->maskHeight >= 0 ? s->options->maskHeight : f.height;
  if (krnCreateBitmap(mask, recordSize, 1, width, height, 1, 0, kBlackWhite, f.viewPerspective,
                      0, 0) != 1) {
    problem("maskProvider: no mask bitmap");
    return 0;
  }
  // Stops at the shortest of frame height, mask height and rows given, so a mask made taller than
  // the frame has rows that are not written here. The byte count is capped too: an 8-byte row
  // going into 4-byte lines writes 4.
  for (int32_t y = 0; y < f.height && y < height && static_cast<size_t>(y) < f.mask.size(); y++) {
    const Bytes& row = f.mask[static_cast<size_t>(y)];
    uint32_t count = std::min<uint32_t>(static_cast<uint32_t>(row.size()), mask->bytesPerLine);
    krnPutBitmapRow(mask, row.data(), y, count);
  }
  return 1;
}

}  // namespace

SaveOutcome saveFrame(const std::string& path, const TestFrame& frame, int32_t depth,
                      const SaveOptions& options) {
  SaveOutcome outcome;
  SaveSession session;
  session.frame = &frame;
  session.options = &options;
  session.outcome = &outcome;
  session.caller = FltBitmap{};
  session.caller.width = frame.width;
  session.caller.height = frame.height;
  session.caller.bitsPerPixel = frame.bits;
  session.caller.bytesPerLine = frameBytesPerLine(frame);
  session.caller.viewPerspective = frame.viewPerspective;
  // Copied once the caller's fields are set; preparedHeight then changes this record alone, so the
  // outcome shows which of the two heights the filter follows.
  session.prepared = session.caller;
  if (options.preparedHeight >= 0) session.prepared.height = options.preparedHeight;
  uint32_t colourBytes = frameBytesPerLine(frame);
  // A negative width counts as 0 mask bytes and is not passed to maskStride. The minimum of 1 in
  // the size below keeps the buffer's address distinct from null, which releaseImage relies on.
  uint32_t maskBytes = frame.width < 0 ? 0 : maskStride(frame.width);
  // Exactly one row of either kind, so a longer access shows under ASan.
  session.rowBuffer.assign(std::max<uint32_t>({colourBytes, maskBytes, 1u}), 0xEE);
  // Eight filler bytes stand in for the two leading words, so the entries start at offset 8 and a
  // filter that reads from the start picks up 0x77.
  session.palette.assign(8, 0x77);
  append(session.palette, frame.palette);
  session.rowCalls = 0;

  // With leaveSettings, whatever the test installed stays in force. Otherwise a provider is
  // offered only if both the options and the frame ask for one.
  if (!options.leaveSettings) {
    FltHostSettings settings{nullptr, nullptr};
    if (options.provider && frame.provideMask) settings.maskProvider = maskProvider;
    krnSetSettings(&settings);
  }

  std::wstring name = widen(path);
  FltPageOptions page{options.pageFlags, options.pageNumber};
  FltSaveRequest request{};
  request.fileName = name.c_str();
  request.bitmap = &session.caller;
  request.bitsPerPixel = depth;
  request.flags = options.flags;
  request.saveParamA = options.paramA;
  request.saveParamB = options.paramB;
  request.pageOptions = &page;
  request.prepareImage = prepareImage;
  request.releaseImage = releaseImage;
  request.getImageRow = getImageRow;

  // The previous session is put back afterwards, so a save started while another is running does
  // not disturb the outer one.
  SaveSession* outer = gSave;
  gSave = &session;
  outcome.result = fltSave(&request);
  gSave = outer;
  // Read back after the call, so a test sees any change the filter made to the request's flags.
  outcome.requestFlags = request.flags;
  if (page.flags != options.pageFlags || page.pageNumber != options.pageNumber) {
    outcome.problems.push_back("fltSave changed the page options");
  }
  return outcome;
}

SaveOutcome saveCreate(const std::string& path, const TestFrame& frame, int32_t depth) {
  return saveFrame(path, frame, depth);
}

namespace {

// Append is chosen by a request flag, insert and replace by a page option flag together with a
// page number.
SaveOutcome saveInMode(const std::string& path, const TestFrame& frame, int32_t depth,
                       uint32_t flags, uint32_t pageFlags, int32_t pageNumber) {
  SaveOptions options;
  options.flags = flags;
  options.pageFlags = pageFlags;
  options.pageNumber = pageNumber;
  return saveFrame(path, frame, depth, options);
}

}  // namespace

SaveOutcome saveAppend(const std::string& path, const TestFrame& frame, int32_t depth) {
  return saveInMode(path, frame, depth, kSaveAppend, 0, 1);
}

SaveOutcome saveInsert(const std::string& path, const TestFrame& frame, int32_t depth,
                       int32_t pageNumber) {
  return saveInMode(path, frame, depth, 0, kPageInsert, pageNumber);
}

SaveOutcome saveReplace(const std::string& path, const TestFrame& frame, int32_t depth,
                        int32_t pageNumber) {
  return saveInMode(path, frame, depth, 0, kPageReplace, pageNumber);
}

// The page number travels twice, in the request and in the page options; passing different values
// shows which one the filter obeys.
int32_t deleteFile(const std::string& path, int32_t pageNumber, int32_t optionsPage) {
  std::wstring name = widen(path);
  FltPageOptions page{0, optionsPage};
  FltDeleteRequest request{name.c_str(), pageNumber, &page};
  return fltDeletePage(&request);
}
