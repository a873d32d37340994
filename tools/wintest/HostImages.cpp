/*
 * Plays the host for the filter's save and load entry points: it builds test frames, answers the
 * filter's callbacks from them and records what the filter did. saveFrame and loadFrame each set
 * up a context on the stack, publish it in gSave or gLoad for the length of one call and return a
 * trace of the results. The callbacks compare their arguments with that context and note the first
 * mismatch in the trace. Separately, the stored* functions compute from a frame what the saved
 * file should contain, so that tests can compare the two. The global contexts allow one save and
 * one load in progress at a time, without nesting.
 */
#include "HostImages.h"

#include <cstring>

#include "KrnHost.h"

namespace {

// Values the host passes through the filter untouched; seeing them come back
// shows the filter handed over the right argument.
const uintptr_t kSaveParamB = 0x5EED0B0B;
// Given to the load request in loadFrame and compared again in rowCallback.
const uintptr_t kCallbackExtra = 0xE7A0C0DE;
// preparedPalette starts with two words the filter must skip.
const uint8_t kPaletteLead = 0xEE;
const int kPaletteLeadBytes = 8;

// A fixed hash without state: the same seed and index give the same value, so a frame can be
// rebuilt exactly and a failure repeats.
uint32_t mix(uint32_t seed, uint32_t index) {
  uint32_t v = seed * 0x9E3779B9u ^ (index + 0x7F4A7C15u) * 0x85EBCA6Bu;
  v ^= v >> 15;
  v *= 0x2C1B3C6Du;
  v ^= v >> 12;
  return v;
}

// Converts a bottom-up file row into the host's row index. With height 3 and a view other than
// kViewBottomLeft, stored row 0 is host row 2; with kViewBottomLeft the index stays as it is.
int32_t hostRowOf(const Frame& frame, int32_t storedRow) {
  return frame.viewPerspective == kViewBottomLeft ? storedRow : frame.height - 1 - storedRow;
}

// Keeps the first fault only, since later ones are often its consequences.
void noteFault(std::string* fault, const std::string& what) {
  if (fault->empty()) *fault = what;
}

// One save call: the host bitmap and what the callbacks hand out.
struct SaveContext {
  const Frame* frame = nullptr;
  int32_t depth = 0;
  int32_t prepareResult = 1;
  // No row has index -1, so the default makes no row fail.
  int32_t failRow = -1;
  FltBitmap bitmap{};
  // This buffer and the palette are allocated in prepareImage and freed in releaseImage, or by
  // saveFrame if no release came.
  uint8_t* rowBuffer = nullptr;
  uint8_t* palette = nullptr;
  SaveTrace* trace = nullptr;
};
// The mask provider and releaseImage get no user value: the call in progress.
SaveContext* gSave = nullptr;

int32_t FLTAPI prepareImage(FltBitmap* bitmap, FltBitmap** preparedImage, int32_t bitsPerPixel,
                            uint32_t* flags, uint8_t** rowBuffer, int32_t one,
                            uintptr_t saveParamA, uintptr_t saveParamB,
                            uint8_t** preparedPalette) {
  SaveContext* ctx = reinterpret_cast<SaveContext*>(saveParamA);
  // The pointer is compared before it is used: a wrong value must not be dereferenced, so the
  // fault goes through gSave instead.
  if (ctx != gSave) {
    noteFault(&gSave->trace->argumentFault, "prepareImage: saveParamA not passed through");
    return -1000;
  }
  SaveTrace* trace = ctx->trace;
  trace->prepareCalls++;
  if (bitmap != &ctx->bitmap) noteFault(&trace->argumentFault, "prepareImage: bitmap");
  if (bitsPerPixel != ctx->depth) noteFault(&trace->argumentFault, "prepareImage: depth");
  if (one != 1) noteFault(&trace->argumentFault, "prepareImage: constant 1");
  if (saveParamB != kSaveParamB) noteFault(&trace->argumentFault, "prepareImage: saveParamB");
  // Kept so that getImageRow can check that it receives the same flags.
  trace->workingFlags = *flags;
  // The host's image already has the requested depth: it is the prepared one.
  *preparedImage = &ctx->bitmap;
  uint32_t bytes = ctx->bitmap.bytesPerLine;
  // The buffer has to hold the longer of a colour row and a mask row. A 1-bit image needs the same
  // for both if the strides agree; deeper ones are usually governed by bytesPerLine.
  if (maskStride(ctx->bitmap.width) > bytes) bytes = maskStride(ctx->bitmap.width);
  ctx->rowBuffer = new uint8_t[bytes];
  *rowBuffer = ctx->rowBuffer;
  // Room for 256 entries at any depth, zeroed beyond the frame's own, so a read past a short
  // palette stays inside the block.
  ctx->palette = new uint8_t[kPaletteLeadBytes + 256 * 4];
  std::memset(ctx->palette, kPaletteLead, kPaletteLeadBytes);
  std::memset(ctx->palette + kPaletteLeadBytes, 0, 256 * 4);
  if (!ctx->frame->palette.empty()) {
    std::memcpy(ctx->palette + kPaletteLeadBytes, ctx->frame->palette.data(),
                ctx->frame->palette.size());
  }
  *preparedPalette = ctx->palette;
  // The buffers exist even when this result reports a failure, which lets a test see whether the
  // filter still releases them.
  return ctx->prepareResult;
}

int32_t FLTAPI releaseImage(FltBitmap* bitmap, FltBitmap** preparedImage, uint32_t* flags,
                            uint8_t** rowBuffer, uint8_t** preparedPalette) {
  // No user value arrives here, so the context can only come from gSave, which saveFrame sets
  // before the call.
  SaveContext* ctx = gSave;
  SaveTrace* trace = ctx->trace;
  trace->releaseCalls++;
  if (bitmap != &ctx->bitmap) noteFault(&trace->argumentFault, "releaseImage: bitmap");
  if (flags == nullptr || preparedImage == nullptr || rowBuffer == nullptr ||
      preparedPalette == nullptr) {
    noteFault(&trace->argumentFault, "releaseImage: a place is null");
    return 1;
  }
  // A mismatch is only noted. The deletes below use the context's own pointers, so a wrong pointer
  // from the filter is never freed.
  if (*rowBuffer != ctx->rowBuffer || *preparedPalette != ctx->palette) {
    noteFault(&trace->argumentFault, "releaseImage: not the places prepareImage filled");
  }
  delete[] ctx->rowBuffer;
  delete[] ctx->palette;
  // Cleared so that a second release, or the deletes at the end of saveFrame, act on null and do
  // nothing.
  ctx->rowBuffer = nullptr;
  ctx->palette = nullptr;
  *rowBuffer = nullptr;
  *preparedPalette = nullptr;
  *preparedImage = nullptr;
  return 1;
}

int32_t FLTAPI getImageRow(FltBitmap* bitmap, FltBitmap* preparedImage, uint8_t* rowBuffer,
                           int32_t rowIndex, int32_t one, uint32_t flags, uintptr_t saveParamA,
                           uintptr_t saveParamB, uint8_t* preparedPalette) {
  SaveContext* ctx = reinterpret_cast<SaveContext*>(saveParamA);
  if (ctx != gSave) return -1001;
  SaveTrace* trace = ctx->trace;
  if (bitmap != &ctx->bitmap || preparedImage != &ctx->bitmap)
    noteFault(&trace->argumentFault, "getImageRow: bitmap");
  if (rowBuffer != ctx->rowBuffer) noteFault(&trace->argumentFault, "getImageRow: rowBuffer");
  if (one != 1) noteFault(&trace->argumentFault, "getImageRow: constant 1");
  if (flags != trace->workingFlags) noteFault(&trace->argumentFault, "getImageRow: flags");
  if (saveParamB != kSaveParamB) noteFault(&trace->argumentFault, "getImageRow: saveParamB");
  if (preparedPalette != ctx->palette) noteFault(&trace->argumentFault, "getImageRow: palette");
  // Recorded before the failure test, so a refused row still appears in rowsAsked.
  trace->rowsAsked.push_back(rowIndex);
  // A planned refusal returns 0, while the host's own errors are negative and can be told apart
  // from it.
  if (rowIndex == ctx->failRow) return 0;
  if (krnGetBitmapRow(preparedImage, rowBuffer, rowIndex, preparedImage->bytesPerLine) != 1) {
    return -1002;
  }
  return 1;
}

// Fills the mask record passed in by the filter. It gets the same view as the colour bitmap, so
// row i of both describes the same line of the picture.
int32_t FLTAPI maskProvider(FltBitmap* bitmap, FltBitmap* mask, int32_t recordSize) {
  SaveContext* ctx = gSave;
  ctx->trace->providerCalls++;
  if (bitmap != &ctx->bitmap) noteFault(&ctx->trace->argumentFault, "maskProvider: bitmap");
  if (recordSize != static_cast<int32_t>(sizeof(FltBitmap))) {
    noteFault(&ctx->trace->argumentFault, "maskProvider: record size");
  }
  const Frame& frame = *ctx->frame;
  if (krnInitBitmap(mask, recordSize, frame.width, frame.height, 1) != 1) return 0;
  mask->viewPerspective = frame.viewPerspective;
  if (krnAllocBitmap(mask, 1) != 1) return 0;
  uint32_t stride = maskStride(frame.width);
  for (int32_t i = 0; i < frame.height; i++) {
    // drawMask is already in host row order and set bits mean drawn; the complement that the file
    // needs is not made here.
    krnPutBitmapRow(mask, &frame.drawMask[static_cast<size_t>(i) * stride], i, stride);
  }
  return 1;
}

// One load call.
struct LoadContext {
  // The trace belongs to loadFrame, and its bitmap member is the very bitmap the filter is given,
  // which is why the callbacks compare addresses with it.
  LoadTrace* trace = nullptr;
  int32_t height = 0;
  uint32_t stride = 0;
  bool keepMask = false;
  int32_t stopRow = -1;
  FltBitmap* keptMask = nullptr;
};
// maskReceiver has no user value and finds its context here; rowCallback uses it to verify the one
// it was passed.
LoadContext* gLoad = nullptr;

int32_t FLTAPI rowCallback(uintptr_t userData, FltBitmap* bitmap, uint8_t* rowBuffer,
                           uint32_t rowFlags, int32_t rowIndex, int32_t rowCount,
                           uintptr_t callbackExtra) {
  LoadContext* ctx = reinterpret_cast<LoadContext*>(userData);
  if (ctx != gLoad) return -1003;
  LoadTrace* trace = ctx->trace;
  if (bitmap != &trace->bitmap) noteFault(&trace->argumentFault, "rowCallback: bitmap");
  // rowCalls still counts the rows already delivered, so it equals the index expected next: 0 for
  // the first call, 1 for the second.
  if (rowIndex != trace->rowCalls) noteFault(&trace->argumentFault, "rowCallback: row order");
  // The first and last rows carry an extra flag each; an image one row high carries both at once.
  uint32_t expected = 0x3 | (rowIndex == 0 ? kRowFirst : 0) |
                      (rowIndex == ctx->height - 1 ? kRowLast : 0);
  if (rowFlags != expected) {
    noteFault(&trace->argumentFault,
              "rowCallback: row flags " + std::to_string(rowFlags) + " for row " +
                  std::to_string(rowIndex));
  }
  if (rowCount != 1) noteFault(&trace->argumentFault, "rowCallback: row count");
  if (callbackExtra != kCallbackExtra) noteFault(&trace->argumentFault, "rowCallback: extra");
  // The bytes are copied now, giving the trace its own record of the row whatever happens to the
  // buffer afterwards.
  trace->rows.insert(trace->rows.end(), rowBuffer, rowBuffer + ctx->stride);
  trace->rowCalls++;
  // The row is counted before the stop, so stopping at row 2 leaves rowCalls at 3.
  return rowIndex == ctx->stopRow ? 0 : 1;
}

int32_t FLTAPI maskReceiver(FltBitmap* bitmap, int32_t zero, FltBitmap* mask, int32_t six) {
  LoadContext* ctx = gLoad;
  LoadTrace* trace = ctx->trace;
  trace->maskCalls++;
  // True when all rows but the last have arrived: for height 32, after 31 row calls.
  trace->maskBeforeLastRow = trace->rowCalls == ctx->height - 1;
  if (bitmap != &trace->bitmap) noteFault(&trace->argumentFault, "maskReceiver: bitmap");
  if (zero != 0 || six != 6) noteFault(&trace->argumentFault, "maskReceiver: constants");
  // The size and stride are checked before any row is read, because the copying below relies on
  // them.
  if (mask == nullptr || mask->bitsPerPixel != 1 || mask->width != bitmap->width ||
      mask->height != bitmap->height || mask->bytesPerLine != maskStride(bitmap->width)) {
    noteFault(&trace->argumentFault, "maskReceiver: mask description");
    return 1;
  }
  std::vector<uint8_t> row(mask->bytesPerLine);
  for (int32_t i = 0; i < mask->height; i++) {
    krnGetBitmapRow(mask, row.data(), i, mask->bytesPerLine);
    trace->andMask.insert(trace->andMask.end(), row.begin(), row.end());
  }
  // Clearing the flag marks the storage as no longer owned by the record; loadFrame sets it again
  // before it frees the kept mask.
  if (ctx->keepMask) {
    mask->flags &= ~static_cast<uint32_t>(kBitmapOwnsStorage);
    ctx->keptMask = mask;
  }
  return 1;
}

}  // namespace

// Content depends only on the arguments, never on chance. Rows and mask are filled completely,
// padding included, so comparisons cover whole strides.
Frame makeFrame(const std::string& label, int32_t width, int32_t height, int32_t depth,
                uint32_t seed, uint32_t viewPerspective, bool monochrome) {
  Frame frame;
  frame.label = label;
  frame.width = width;
  frame.height = height;
  frame.depth = depth;
  frame.viewPerspective = viewPerspective;
  uint32_t n = 0;
  if (depth <= 8) {
    // One entry per possible index: depth 4 gives 16 entries, 64 bytes. Deeper frames keep an
    // empty palette.
    n = 1u << depth;
    for (uint32_t i = 0; i < n; i++) {
      uint32_t c = mix(seed, 1000 + i);
      // Index 0 becomes black and each other index white, whatever the seed.
      if (monochrome) c = i == 0 ? 0 : 0xFFFFFF;
      // Bytes go in as blue, green, red, the RGBQUAD order that storedColour reads back.
      frame.palette.push_back(static_cast<uint8_t>(c));
      frame.palette.push_back(static_cast<uint8_t>(c >> 8));
      frame.palette.push_back(static_cast<uint8_t>(c >> 16));
      frame.palette.push_back(0xA5);  // reserved: the file keeps it, the loader clears it
    }
  }
  // The cast makes the product size_t, wider than the 32-bit stride on 64-bit builds.
  size_t colourBytes = static_cast<size_t>(colourStride(width, depth)) * height;
  for (size_t i = 0; i < colourBytes; i++) {
    frame.rows.push_back(static_cast<uint8_t>(mix(seed, static_cast<uint32_t>(i)) >> 8));
  }
  size_t maskBytes = static_cast<size_t>(maskStride(width)) * height;
  for (size_t i = 0; i < maskBytes; i++) {
    // About one pixel in four lets the background through.
    uint32_t a = mix(seed ^ 0xA5A5, static_cast<uint32_t>(i));
    // A bit ends up clear only if it is clear in both low bytes of the hash, hence one chance in
    // four.
    frame.drawMask.push_back(static_cast<uint8_t>((a | a >> 8) & 0xFF));
  }
  return frame;
}

// Whole strides are copied, so padding bytes are part of the expected file content.
std::vector<uint8_t> storedRows(const Frame& frame) {
  uint32_t stride = colourStride(frame.width, frame.depth);
  std::vector<uint8_t> out;
  for (int32_t r = 0; r < frame.height; r++) {
    const uint8_t* row = &frame.rows[static_cast<size_t>(hostRowOf(frame, r)) * stride];
    out.insert(out.end(), row, row + stride);
  }
  return out;
}

std::vector<uint8_t> storedAndMask(const Frame& frame) {
  uint32_t stride = maskStride(frame.width);
  std::vector<uint8_t> out;
  for (int32_t r = 0; r < frame.height; r++) {
    for (uint32_t i = 0; i < stride; i++) {
      // Without a mask each pixel counts as drawn, so the complement yields an AND mask of zeros.
      // With one, a byte F0 becomes 0F, padding bits included.
      uint8_t drawn = frame.hasMask
                          ? frame.drawMask[static_cast<size_t>(hostRowOf(frame, r)) * stride + i]
                          : 0xFF;
      out.push_back(static_cast<uint8_t>(~drawn));
    }
  }
  return out;
}

// Takes a stored row, bottom first, and maps it to the host's row before reading the pixel.
uint32_t storedColour(const Frame& frame, int32_t x, int32_t r) {
  const uint8_t* row =
      &frame.rows[static_cast<size_t>(hostRowOf(frame, r)) * colourStride(frame.width, frame.depth)];
  uint32_t index = 0;
  switch (frame.depth) {
    // The leftmost pixel is the highest bit: x = 10 reads byte 1, shifted right by 5.
    case 1: index = row[x / 8] >> (7 - x % 8) & 1; break;
    // Even pixels sit in the high half of the byte, so x = 2 and x = 3 share byte 1.
    case 4: index = x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 0xF; break;
    case 8: index = row[x]; break;
    default: {
      const uint8_t* p = row + 3 * x;
      return static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
    }
  }
  const uint8_t* e = &frame.palette[index * 4];
  return static_cast<uint32_t>(e[2]) << 16 | static_cast<uint32_t>(e[1]) << 8 | e[0];
}

// A clear drawMask bit lets the background through; this is the file's AND bit seen from the
// host's side.
bool storedTransparent(const Frame& frame, int32_t x, int32_t r) {
  if (!frame.hasMask) return false;
  const uint8_t* row =
      &frame.drawMask[static_cast<size_t>(hostRowOf(frame, r)) * maskStride(frame.width)];
  return (row[x / 8] >> (7 - x % 8) & 1) == 0;
}

// The bitmap is built at frame.depth while the request carries depth, so a caller can ask for a
// depth the bitmap does not have. The trace is complete only after the entry point returns.
SaveTrace saveFrame(const Entries& entries, const std::wstring& name, const Frame& frame,
                    int32_t depth, uint32_t flags, uint32_t pageFlags, int32_t pageNumber,
                    int32_t prepareResult, int32_t failRow) {
  SaveTrace trace;
  SaveContext ctx;
  ctx.frame = &frame;
  ctx.depth = depth;
  ctx.prepareResult = prepareResult;
  ctx.failRow = failRow;
  ctx.trace = &trace;
  krnInitBitmap(&ctx.bitmap, sizeof(FltBitmap), frame.width, frame.height, frame.depth);
  ctx.bitmap.viewPerspective = frame.viewPerspective;
  // This exit comes before gSave is set and the filter is called, so the counts stay 0 and the
  // result tells the host's failure from the filter's.
  if (krnAllocBitmap(&ctx.bitmap, 1) != 1) {
    trace.argumentFault = "host: no bitmap storage";
    trace.result = -1004;
    return trace;
  }
  uint32_t stride = colourStride(frame.width, frame.depth);
  for (int32_t i = 0; i < frame.height; i++) {
    krnPutBitmapRow(&ctx.bitmap, &frame.rows[static_cast<size_t>(i) * stride], i, stride);
  }
  if (!frame.palette.empty()) {
    // The kernel call takes entries, not bytes: 64 bytes are 16 colours.
    krnSetPalette(&ctx.bitmap, frame.palette.data(),
                  static_cast<int32_t>(frame.palette.size() / 4));
  }

  FltPageOptions page{pageFlags, pageNumber};
  FltSaveRequest request{};
  request.fileName = name.c_str();
  request.bitmap = &ctx.bitmap;
  request.bitsPerPixel = depth;
  request.flags = flags;
  request.saveParamA = reinterpret_cast<uintptr_t>(&ctx);
  request.saveParamB = kSaveParamB;
  request.pageOptions = &page;
  request.prepareImage = prepareImage;
  request.releaseImage = releaseImage;
  request.getImageRow = getImageRow;

  // Must precede the save, because hasMask decides whether a provider is installed for it.
  installSettings(frame.hasMask);
  // The context lives on this stack, so the pointer is set just for the call and cleared before
  // the context goes away.
  gSave = &ctx;
  trace.result = entries.save(&request);
  gSave = nullptr;
  trace.flagsAfter = request.flags;
  // A release that never came would leave these with the host.
  delete[] ctx.rowBuffer;
  // After a normal release both pointers are null and these deletes do nothing.
  delete[] ctx.palette;
  krnFreeBitmap(&ctx.bitmap);
  return trace;
}

// The height and depth given here also set the expected last row and row length, so they have to
// match the page for the callback checks to hold.
LoadTrace loadFrame(const Entries& entries, const std::wstring& name, int32_t pageNumber,
                    int32_t depth, int32_t width, int32_t height, uint32_t readBufferSize,
                    bool keepMask, int32_t stopRow, uint32_t pageFlags) {
  LoadTrace trace;
  LoadContext ctx;
  ctx.trace = &trace;
  ctx.height = height;
  ctx.stride = colourStride(width, depth);
  ctx.keepMask = keepMask;
  ctx.stopRow = stopRow;
  // Only the description is set up, without krnAllocBitmap; the pixels are collected from the row
  // callback into trace.rows.
  krnInitBitmap(&trace.bitmap, sizeof(FltBitmap), width, height, depth);
  // Neither 0 nor 1: the filter picks the order from the depth.
  trace.bitmap.order = 7;

  FltPageOptions page{pageFlags, pageNumber};
  FltLoadRequest request{};
  request.fileName = name.c_str();
  request.bitmap = &trace.bitmap;
  request.rowCallback = rowCallback;
  request.callbackExtra = kCallbackExtra;
  request.readBufferSize = readBufferSize;
  request.userData = reinterpret_cast<uintptr_t>(&ctx);
  request.pageOptions = &page;

  gLoad = &ctx;
  trace.result = entries.load(&request);
  gLoad = nullptr;
  // Set only if maskReceiver ran with keepMask and accepted the mask's description.
  if (ctx.keptMask != nullptr) {
    // Taken over from the filter: the host gives it back to the kernel.
    ctx.keptMask->flags |= kBitmapOwnsStorage;
    krnFreeBitmap(ctx.keptMask);
    // krnFreeBitmap is followed by a separate krnFree for the record itself, so the bitmap must be
    // freed first, while the record still exists.
    krnFree(ctx.keptMask, __LINE__, L"tools/wintest");
  }
  return trace;
}

// saveFrame calls this before its save, but loadFrame does not, so a test that expects
// maskReceiver to run needs the receiver installed beforehand.
void installSettings(bool withProvider, bool withReceiver) {
  FltHostSettings settings{withReceiver ? maskReceiver : nullptr,
                           withProvider ? maskProvider : nullptr};
  krnSetSettings(&settings);
}
