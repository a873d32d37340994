/*
 * Drives each entry point once per call with a request built on the stack, and turns what the
 * callbacks see into a plain outcome record. Callbacks reach their context through a request
 * parameter where their signature carries one, and through gLoad or gSave where it does not, so
 * loads and saves must not nest or run in parallel. Settings and globals are installed before the
 * entry point runs and cleared after it, because they point at locals. The image helpers compute
 * independently the bytes a save should produce, for comparison with the file.
 */
#include "EntryHost.h"

#include <algorithm>
#include <cstdio>

#include "Krn.h"
#include "KrnHost.h"

// Widens each char by itself with no decoding, so paths are expected to be ASCII.
std::wstring wideName(const std::string& path) { return std::wstring(path.begin(), path.end()); }

// A file that cannot be opened and an empty file both give an empty result.
Bytes slurp(const std::string& path) {
  Bytes out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  uint8_t block[65536];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) out.insert(out.end(), block, block + n);
  std::fclose(f);
  return out;
}

void spill(const std::string& path, const Bytes& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  // Opening with "wb" has already truncated or created the file, so empty input still leaves a
  // zero-length file behind.
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::string kernelLeftovers() {
  int32_t live = krnLiveBlocks();
  int32_t open = krnOpenFiles();
  if (live == 0 && open == 0) return "";
  char text[2048];
  krnListLiveBlocks(text, sizeof text);
  return std::to_string(live) + " live block(s), " + std::to_string(open) + " open file(s): " + text;
}

// The handle belongs to this function: it is closed whatever fltInfo returns. When the open fails,
// fltInfo is not called and the outcome holds kErrOpen beside the page number and flags passed in.
InfoOutcome infoFile(const std::string& path, int32_t pageNumber, uint32_t infoFlags) {
  InfoOutcome out;
  std::wstring name = wideName(path);
  int32_t handle = krnOpenFile(name.c_str(), kKrnReadOnly, kKrnPermRead);
  out.page.pageNumber = pageNumber;
  out.info.flags = infoFlags;
  if (handle < 0) {
    out.result = kErrOpen;
    return out;
  }
  FltInfoRequest request{handle, &out.info, &out.page};
  out.result = fltInfo(&request);
  krnCloseFile(handle);
  return out;
}

// ---- fltLoad ----

namespace {

// Masks larger than this are received but not copied; rows beyond this
// many bytes are read but not kept.
const uint64_t kMaskCopyLimit = 1u << 20;
// A total over the whole load, not per row: with rowBytes 4096, rows 0 to 4095 are kept and row
// 4096 is the first to go into rowSum.
const size_t kRowKeepLimit = 16u << 20;

struct LoadContext {
  const LoadCall* call;
  LoadOutcome* out;
  // Index of the row that carried kRowLast, or -1 until one has.
  int32_t lastFlagged = -1;
  FltBitmap* keptMask = nullptr;
};
LoadContext* gLoad = nullptr;

int32_t FLTAPI onRow(uintptr_t userData, FltBitmap* bitmap, uint8_t* rowBuffer, uint32_t rowFlags,
                     int32_t rowIndex, int32_t rowCount, uintptr_t callbackExtra) {
  LoadContext* ctx = reinterpret_cast<LoadContext*>(userData);
  LoadOutcome* out = ctx->out;
  // kRowFirst is required on row 0 and forbidden on the others; the test below compares against
  // this value.
  uint32_t first = rowIndex == 0 ? static_cast<uint32_t>(kRowFirst) : 0u;
  // rowCalls still counts the rows before this one, so it is also the index expected now. A row
  // arriving after one flagged last fails through lastFlagged. A mismatch is only recorded and the
  // load goes on, so the outcome still shows the rest.
  if (bitmap != &out->bitmap || rowIndex != out->rowCalls || rowCount != 1 ||
      callbackExtra != reinterpret_cast<uintptr_t>(ctx) + 1 || (rowFlags & 0x3) != 0x3 ||
      (rowFlags & kRowFirst) != first || (rowFlags & ~0xFu) != 0 || ctx->lastFlagged >= 0) {
    out->rowArgsOk = false;
  }
  if (rowFlags & kRowLast) ctx->lastFlagged = rowIndex;
  // Runs after lastFlagged is updated, so a mask followed directly by the last row passes, while
  // one followed by an earlier row clears the flag.
  if (ctx->lastFlagged < 0 && out->maskCalls > 0) out->maskBeforeLastRow = false;
  out->rowCalls++;
  if (out->rows.size() + ctx->call->rowBytes <= kRowKeepLimit) {
    out->rows.insert(out->rows.end(), rowBuffer, rowBuffer + ctx->call->rowBytes);
  } else {
    // Still touch its ends, so a row buffer shorter than a row shows.
    if (ctx->call->rowBytes > 0) out->rowSum += rowBuffer[0] + rowBuffer[ctx->call->rowBytes - 1];
  }
  // The row has been counted and kept by now, so rowCalls includes the row that stops the load.
  // The default stopRow of -1 matches no valid index.
  if (rowIndex == ctx->call->stopRow) return ctx->call->stopValue;
  return 1;
}

// The signature has no user data, so the context comes from gLoad. Unexpected arguments are
// recorded and end the call before mask is dereferenced, since it may be null.
int32_t FLTAPI onMask(FltBitmap* bitmap, int32_t zero, FltBitmap* mask, int32_t six) {
  LoadContext* ctx = gLoad;
  LoadOutcome* out = ctx->out;
  out->maskCalls++;
  if (bitmap != &out->bitmap || zero != 0 || six != 6 || mask == nullptr) {
    out->rowArgsOk = false;
    return 1;
  }
  // Copies the fields only; the pixels pointer in maskShape must not be followed once the mask is
  // freed.
  out->maskShape = *mask;
  // Multiplied in 64 bits so large dimensions cannot wrap below the copy limit; a negative height
  // counts as zero rows.
  uint64_t bytes = static_cast<uint64_t>(mask->bytesPerLine) *
                   static_cast<uint64_t>(mask->height < 0 ? 0 : mask->height);
  if (mask->pixels != nullptr && bytes > 0 && bytes <= kMaskCopyLimit) {
    Bytes row(mask->bytesPerLine);
    for (int32_t i = 0; i < mask->height; i++) {
      krnGetBitmapRow(mask, row.data(), i, mask->bytesPerLine);
      out->mask.insert(out->mask.end(), row.begin(), row.end());
    }
  }
  // Only the first mask is kept. Clearing the ownership flag marks its storage as no longer the
  // loader's, and loadFile sets the flag again before freeing it.
  if (ctx->call->mask == kMaskKeep && ctx->keptMask == nullptr) {
    mask->flags &= ~static_cast<uint32_t>(kBitmapOwnsStorage);
    ctx->keptMask = mask;
  }
  return 1;
}

}  // namespace

LoadOutcome loadFile(const std::string& path, const LoadCall& call) {
  LoadOutcome out;
  LoadContext ctx{&call, &out, -1, nullptr};
  gLoad = &ctx;
  FltHostSettings settings{call.mask == kMaskNone ? nullptr : onMask, nullptr};
  krnSetSettings(&settings);

  out.bitmap.width = call.width;
  out.bitmap.height = call.height;
  out.bitmap.bitsPerPixel = call.bitsPerPixel;
  out.bitmap.colors = call.colors;
  out.bitmap.order = call.order;
  FltPageOptions page{0, call.pageNumber};
  std::wstring name = wideName(path);
  // The extra value is the context address plus one, distinct from the user data, so onRow can
  // tell if the two were swapped.
  FltLoadRequest request{name.c_str(), &out.bitmap, onRow, reinterpret_cast<uintptr_t>(&ctx) + 1,
                         call.readBufferSize, reinterpret_cast<uintptr_t>(&ctx), &page};
  out.result = fltLoad(&request);
  // On success the flagged row must be the final one: after 3 rows lastFlagged has to be 2. Failed
  // loads are exempt, as they may end before any last row.
  if (out.result == kResultOk && out.rowCalls > 0 && ctx.lastFlagged != out.rowCalls - 1) {
    out.rowArgsOk = false;
  }
  if (ctx.keptMask != nullptr) {
    // The host took the mask over; it gives it back the way it came.
    ctx.keptMask->flags |= kBitmapOwnsStorage;
    // The bitmap's storage goes first, then the record that describes it; the record must stay
    // valid until krnFreeBitmap has read it.
    krnFreeBitmap(ctx.keptMask);
    krnFree(ctx.keptMask, __LINE__, L"tests/EntryHost");
  }
  krnSetSettings(nullptr);
  gLoad = nullptr;
  return out;
}

// ---- fltSave ----

namespace {

uint32_t strideFor(int32_t width, int32_t depth) { return colourStride(width, depth); }

struct SaveContext {
  const HostImage* image;
  const SaveCall* call;
  SaveRecord* out;
  FltBitmap prepared{};
  Bytes rowBuffer;
  Bytes palette;  // two leading words, then the entries
};
SaveContext* gSave = nullptr;

// Every output is filled before prepareResult is returned, even when that value reports a failure.
// The prepared depth is the one the caller passes in, not image.depth.
int32_t FLTAPI onPrepare(FltBitmap* bitmap, FltBitmap** preparedImage, int32_t bitsPerPixel,
                         uint32_t* flags, uint8_t** rowBuffer, int32_t one, uintptr_t saveParamA,
                         uintptr_t saveParamB, uint8_t** preparedPalette) {
  SaveContext* ctx = reinterpret_cast<SaveContext*>(saveParamA);
  (void)bitmap;
  (void)flags;
  (void)one;
  (void)saveParamB;
  ctx->out->prepareCalls++;
  const HostImage& image = *ctx->image;
  ctx->prepared.width = image.width;
  ctx->prepared.height = image.height;
  ctx->prepared.bitsPerPixel = static_cast<uint32_t>(bitsPerPixel);
  ctx->prepared.bytesPerLine = image.bytesPerLine;
  ctx->prepared.viewPerspective = image.viewPerspective;
  *preparedImage = &ctx->prepared;
  *rowBuffer = ctx->rowBuffer.data();
  *preparedPalette = ctx->palette.data();
  return ctx->call->prepareResult;
}

int32_t FLTAPI onRelease(FltBitmap* bitmap, FltBitmap** preparedImage, uint32_t* flags,
                         uint8_t** rowBuffer, uint8_t** preparedPalette) {
  (void)bitmap;
  (void)preparedImage;
  (void)flags;
  (void)rowBuffer;
  (void)preparedPalette;
  // No save parameter reaches this callback, hence gSave.
  SaveRecord* out = gSave->out;
  if (out->prepareCalls == 0) out->releaseAfterPrepare = false;
  out->releaseCalls++;
  return 1;
}

int32_t FLTAPI onGetRow(FltBitmap* bitmap, FltBitmap* preparedImage, uint8_t* rowBuffer,
                        int32_t rowIndex, int32_t one, uint32_t flags, uintptr_t saveParamA,
                        uintptr_t saveParamB, uint8_t* preparedPalette) {
  (void)bitmap;
  (void)flags;
  (void)saveParamB;
  SaveContext* ctx = reinterpret_cast<SaveContext*>(saveParamA);
  const HostImage& image = *ctx->image;
  // Logged before validation, so rowsAsked also shows out-of-range requests.
  ctx->out->rowsAsked.push_back(rowIndex);
  if (preparedImage != &ctx->prepared || one != 1 || preparedPalette != ctx->palette.data() ||
      rowBuffer != ctx->rowBuffer.data() || rowIndex < 0 || rowIndex >= image.height) {
    // A value of its own, so wrong arguments are distinguishable from a test's failValue unless
    // the test picks the same number.
    return -999;
  }
  const uint8_t* row = image.rows.data() + static_cast<size_t>(rowIndex) * image.bytesPerLine;
  std::copy(row, row + image.bytesPerLine, rowBuffer);
  return rowIndex == ctx->call->failRow ? ctx->call->failValue : 1;
}

int32_t FLTAPI onProvideMask(FltBitmap* bitmap, FltBitmap* mask, int32_t recordSize) {
  SaveContext* ctx = gSave;
  const HostImage& image = *ctx->image;
  ctx->out->providerCalls++;
  if (ctx->call->providerRefuses) return 0;
  // Two four-byte palette entries: index 0 is black and index 1 white.
  static const uint8_t kBlackWhite[8] = {0, 0, 0, 0, 255, 255, 255, 0};
  if (krnCreateBitmap(mask, recordSize, 1, bitmap->width, bitmap->height, 1, 0, kBlackWhite,
                      bitmap->viewPerspective, 0, 0) != 1) {
    return 0;
  }
  uint32_t stride = maskStride(image.width);
  for (int32_t i = 0; i < image.height; i++) {
    krnPutBitmapRow(mask, image.maskRows.data() + static_cast<size_t>(i) * stride, i, stride);
  }
  return 1;
}

// Row indices in the order the file stores them: the bottom row first.
std::vector<int32_t> fileOrder(const HostImage& image) {
  std::vector<int32_t> order;
  for (int32_t j = 0; j < image.height; j++) {
    // In a bottom-left view row 0 is already the bottom, giving 0, 1, 2 for height 3; otherwise
    // the order is 2, 1, 0.
    order.push_back(image.viewPerspective == kViewBottomLeft ? j : image.height - 1 - j);
  }
  return order;
}

}  // namespace

HostImage makeHostImage(int32_t width, int32_t height, int32_t depth, uint32_t seed,
                        bool provideMask, uint32_t viewPerspective) {
  HostImage image;
  image.width = width;
  image.height = height;
  image.depth = depth;
  image.bytesPerLine = strideFor(width, depth);
  image.viewPerspective = viewPerspective;
  // Unsigned wraparound makes the sequence repeatable for a given seed. Rows, mask and palette
  // draw from it in turn, so turning provideMask on also changes the palette.
  uint32_t x = seed * 2654435761u + 1;
  auto next = [&x]() {
    x = x * 1664525u + 1013904223u;
    // Takes the top byte, because the low bits of such a generator repeat after short periods.
    return static_cast<uint8_t>(x >> 24);
  };
  image.rows.resize(static_cast<size_t>(image.bytesPerLine) * static_cast<size_t>(height));
  for (uint8_t& b : image.rows) b = next();
  image.provideMask = provideMask;
  if (provideMask) {
    image.maskRows.resize(static_cast<size_t>(maskStride(width)) * static_cast<size_t>(height));
    for (uint8_t& b : image.maskRows) b = next();
  }
  image.palette.resize(256 * 4);
  for (uint8_t& b : image.palette) b = next();
  return image;
}

Bytes storedColourRows(const HostImage& image) {
  Bytes out;
  for (int32_t i : fileOrder(image)) {
    const uint8_t* row = image.rows.data() + static_cast<size_t>(i) * image.bytesPerLine;
    out.insert(out.end(), row, row + image.bytesPerLine);
  }
  return out;
}

Bytes storedMaskRows(const HostImage& image) {
  Bytes out;
  uint32_t stride = maskStride(image.width);
  for (int32_t i : fileOrder(image)) {
    for (uint32_t k = 0; k < stride; k++) {
      // Without a provided mask every pixel counts as drawn: 0xFF inverts to a stored 0x00. A host
      // byte of 0xF0 is stored as 0x0F.
      uint8_t host = image.provideMask ? image.maskRows[static_cast<size_t>(i) * stride + k] : 0xFF;
      out.push_back(static_cast<uint8_t>(~host));
    }
  }
  return out;
}

Bytes savedChunk(const HostImage& image) {
  uint32_t w = static_cast<uint32_t>(image.width);
  uint32_t h = static_cast<uint32_t>(image.height);
  uint32_t entries = image.depth <= 8 ? 1u << image.depth : 0u;
  uint32_t m = (w + 31) / 32 * 4;
  // Everything after the 22 bytes of icon header and directory entry: info header, palette, colour
  // rows and mask. For 8x8 at depth 1 with a 4-byte stride, m is 4, so r = (4 + 4) * 8 + 4 * 2 +
  // 40 = 112 and the chunk size is 134.
  uint32_t r = (m + image.bytesPerLine) * h + 4 * entries + 40;
  Bytes out;
  putTag(out, "icon");
  putLE32(out, r + 22);
  putLE16(out, 0);
  putLE16(out, 2);
  putLE16(out, 1);
  // One byte each, so a dimension of 256 is stored as 0, as the icon format expects.
  out.push_back(static_cast<uint8_t>(w));
  out.push_back(static_cast<uint8_t>(h));
  // Depth 4 gives 16, while depths 8 and 24 truncate to 0. Depth 32 is handled apart because
  // shifting a 32-bit value by 32 is undefined.
  out.push_back(static_cast<uint8_t>(image.depth < 32 ? 1u << image.depth : 0u));
  out.push_back(0);
  putLE32(out, 0);  // hotspot
  putLE32(out, r);
  putLE32(out, 22);
  putLE32(out, 40);
  putLE32(out, w);
  // Doubled because the icon's height covers the colour rows and the mask rows together, whereas
  // the image size below counts colour rows only.
  putLE32(out, 2 * h);
  putLE16(out, 1);
  putLE16(out, static_cast<uint16_t>(image.depth));
  putLE32(out, 0);
  putLE32(out, image.bytesPerLine * h);
  for (int i = 0; i < 4; i++) putLE32(out, 0);
  out.insert(out.end(), image.palette.begin(), image.palette.begin() + 4 * entries);
  append(out, storedColourRows(image));
  append(out, storedMaskRows(image));
  return out;
}

SaveRecord saveFile(const std::string& path, const HostImage& image, const SaveCall& call) {
  SaveRecord out;
  SaveContext ctx{&image, &call, &out, {}, {}, {}};
  size_t rowBytes = image.bytesPerLine;
  if (maskStride(image.width) > rowBytes) rowBytes = maskStride(image.width);
  // Wide enough for either a colour or a mask row; the extra byte keeps data() pointing at real
  // storage even for zero width.
  ctx.rowBuffer.assign(rowBytes + 1, 0);
  // Fills the two leading words, so the real entries start at byte 8.
  ctx.palette.assign(8, 0xEE);
  ctx.palette.insert(ctx.palette.end(), image.palette.begin(), image.palette.end());
  gSave = &ctx;
  FltHostSettings settings{nullptr, image.provideMask ? onProvideMask : nullptr};
  krnSetSettings(&settings);

  FltBitmap bitmap{};
  bitmap.width = image.width;
  bitmap.height = image.height;
  // The host bitmap stays at 24 bits whatever the image holds; the depth to save travels
  // separately in the request.
  bitmap.bitsPerPixel = 24;
  bitmap.viewPerspective = image.viewPerspective;
  FltPageOptions page{call.pageFlags, call.pageNumber};
  std::wstring name = wideName(path);
  FltSaveRequest request{name.c_str(), &bitmap, image.depth, call.flags,
                         reinterpret_cast<uintptr_t>(&ctx), 7, &page, onPrepare, onRelease,
                         onGetRow};
  out.result = fltSave(&request);
  // Read back from the request after the call, so a change fltSave makes to the flags is visible.
  out.requestFlags = request.flags;
  krnSetSettings(nullptr);
  gSave = nullptr;
  return out;
}

// The request and the page options carry separate page numbers, so a caller can make them disagree
// and see which one counts.
int32_t deleteFile(const std::string& path, int32_t pageNumber, int32_t optionsPage) {
  std::wstring name = wideName(path);
  FltPageOptions page{0, optionsPage};
  FltDeleteRequest request{name.c_str(), pageNumber, &page};
  return fltDeletePage(&request);
}
