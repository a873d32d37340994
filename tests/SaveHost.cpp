/*
 * Plays the host side of a save in memory and computes the bytes that save should produce.
 * saveFrame puts a session on its stack, points gSession at it and runs fltSave, whose callbacks
 * serve the frame's data, check their arguments against the session and log into the outcome. The
 * expected-byte functions work from the same TestFrame but never look at the session, so a test
 * can compare the file with an independent result. Both sides rely on row indices meaning the same
 * thing, which fileOrder settles from the view perspective.
 */
#include "SaveHost.h"

#include <algorithm>

#include "KrnHost.h"
#include "TestHost.h"

namespace {

// Borrows the frame, options and outcome from saveFrame. The callbacks compare buffer addresses,
// so neither vector may be resized once the save has begun.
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

// Null unless saveFrame is running; the callbacks dereference it unchecked.
SaveSession* gSession = nullptr;

// Records the mismatch instead of stopping, so the save runs on to its release and the test sees
// every complaint together.
void problem(const std::string& what) { gSession->outcome->problems.push_back(what); }

int32_t FLTAPI prepareImage(FltBitmap* bitmap, FltBitmap** preparedImage, int32_t bitsPerPixel,
                            uint32_t* flags, uint8_t** rowBuffer, int32_t one,
                            uintptr_t saveParamA, uintptr_t saveParamB,
                            uint8_t** preparedPalette) {
  SaveSession* s = gSession;
  SaveOutcome* out = s->outcome;
  out->calls.push_back("prepare");
  out->prepareCalls++;
  if (bitmap != &s->caller) problem("prepareImage: not the caller's bitmap");
  if (one != 1) problem("prepareImage: sixth argument not 1");
  if (saveParamA != s->options->paramA || saveParamB != s->options->paramB) {
    problem("prepareImage: save parameters changed");
  }
  (void)bitsPerPixel;
  // Read before the option's bits are added, so the outcome shows what the caller passed in rather
  // than what this callback made of it.
  out->prepareFlags = *flags;
  *flags |= s->options->prepareAddsFlags;
  // A refusal leaves the three output places untouched, although the flags word has already
  // changed. Any result of 1 or more, such as 2, counts as success and fills them.
  if (s->options->prepareResult < 1) return s->options->prepareResult;
  *preparedImage = &s->prepared;
  *rowBuffer = s->rowBuffer.data();
  *preparedPalette = s->palette.data();
  return s->options->prepareResult;
}

int32_t FLTAPI getImageRow(FltBitmap* bitmap, FltBitmap* preparedImage, uint8_t* rowBuffer,
                           int32_t rowIndex, int32_t one, uint32_t flags, uintptr_t saveParamA,
                           uintptr_t saveParamB, uint8_t* preparedPalette) {
  SaveSession* s = gSession;
  SaveOutcome* out = s->outcome;
  out->calls.push_back("row " + std::to_string(rowIndex));
  out->rowsAsked.push_back(rowIndex);
  out->rowFlags = flags;
  if (bitmap != &s->caller) problem("getImageRow: not the caller's bitmap");
  if (preparedImage != &s->prepared) problem("getImageRow: not the prepared image");
  if (rowBuffer != s->rowBuffer.data()) problem("getImageRow: not the row buffer");
  if (preparedPalette != s->palette.data()) problem("getImageRow: not the prepared palette");
  if (one != 1) problem("getImageRow: fifth argument not 1");
  if (saveParamA != s->options->paramA || saveParamB != s->options->paramB) {
    problem("getImageRow: save parameters changed");
  }
  // Counted before the failure test, so numbering starts at 0: failRowCall 1 refuses the second
  // call, and -1 matches none. The refused row is already in rowsAsked, but the buffer keeps its
  // old contents.
  int call = s->rowCalls++;
  if (call == s->options->failRowCall) return s->options->rowResult;
  if (rowIndex < 0 || rowIndex >= static_cast<int32_t>(s->frame->rows.size())) {
    problem("getImageRow: row index out of range");
    return 0;
  }
  const Bytes& row = s->frame->rows[static_cast<size_t>(rowIndex)];
  // Copies the row at its full held length, so a row must not be longer than the buffer saveFrame
  // sized from frameBytesPerLine.
  std::copy(row.begin(), row.end(), rowBuffer);
  return 1;
}

int32_t FLTAPI releaseImage(FltBitmap* bitmap, FltBitmap** preparedImage, uint32_t* flags,
                            uint8_t** rowBuffer, uint8_t** preparedPalette) {
  SaveSession* s = gSession;
  SaveOutcome* out = s->outcome;
  out->calls.push_back("release");
  out->releaseCalls++;
  if (bitmap != &s->caller) problem("releaseImage: not the caller's bitmap");
  // Must come before the comparison below, which dereferences these places.
  if (preparedImage == nullptr || flags == nullptr || rowBuffer == nullptr ||
      preparedPalette == nullptr) {
    problem("releaseImage: a place is null");
    return 1;
  }
  // Same threshold as in prepareImage. Release is expected after a refused prepare too, and then
  // all three places must still be null.
  bool prepared = s->options->prepareResult >= 1;
  if (*preparedImage != (prepared ? &s->prepared : nullptr) ||
      *rowBuffer != (prepared ? s->rowBuffer.data() : nullptr) ||
      *preparedPalette != (prepared ? s->palette.data() : nullptr)) {
    problem("releaseImage: not what prepareImage produced");
  }
  *preparedImage = nullptr;
  *rowBuffer = nullptr;
  *preparedPalette = nullptr;
  // With the places cleared, a second release over them after a successful prepare would be logged
  // as a problem.
  return 1;
}

int32_t FLTAPI maskProvider(FltBitmap* bitmap, FltBitmap* mask, int32_t recordSize) {
  SaveSession* s = gSession;
  s->outcome->calls.push_back("mask");
  s->outcome->providerCalls++;
  if (bitmap != &s->caller) problem("maskProvider: not the caller's bitmap");
  if (recordSize != static_cast<int32_t>(sizeof(FltBitmap))) problem("maskProvider: record size");
  // A refusing provider leaves the record without storage: the filter then
  // frees only the record.
  if (s->options->providerResult != 1) return s->options->providerResult;
  static const uint8_t kBlackWhite[8] = {0, 0, 0, 0, 255, 255, 255, 0};
  const TestFrame& f = *s->frame;
  // Only a negative override falls back to the frame's size; 0 is taken literally.
  int32_t width = s->options->maskWidth >= 0 ? s->options->maskWidth : f.width;
  int32_t height = s->options->maskHeight >= 0 ? s->options->maskHeight : f.height;
  // The mask gets the frame's view perspective, so row y is the same picture line in mask and
  // colour image.
  if (krnCreateBitmap(mask, recordSize, 1, width, height, 1, 0, kBlackWhite, f.viewPerspective,
                      0, 0) != 1) {
    problem("maskProvider: no mask bitmap");
    return 0;
  }
  // Bounded by the frame, the mask and the rows held. A 16-row frame with maskHeight 17 fills rows
  // 0 to 15, and with maskHeight 8 only rows 0 to 7.
  for (int32_t y = 0; y < f.height && y < height && static_cast<size_t>(y) < f.mask.size(); y++) {
    const Bytes& row = f.mask[static_cast<size_t>(y)];
    // An overridden mask width can make the mask's line shorter or longer than the held row; the
    // smaller length keeps both the read and the write in bounds.
    uint32_t count = std::min<uint32_t>(static_cast<uint32_t>(row.size()), mask->bytesPerLine);
    krnPutBitmapRow(mask, row.data(), y, count);
  }
  return 1;
}

// Stored order of the rows asked for: bottom row of the picture first.
std::vector<int32_t> fileOrder(const TestFrame& frame) {
  std::vector<int32_t> order;
  for (int32_t i = 0; i < frame.height; i++) {
    // For height 3 this gives 0, 1, 2 with a bottom-left view and 2, 1, 0 with any other.
    order.push_back(frame.viewPerspective == kViewBottomLeft ? i : frame.height - 1 - i);
  }
  return order;
}

}  // namespace

// The contents depend on the arguments alone, so a test can rebuild the same frame. Bytes wrap at
// 256, so seeds 256 apart give identical data. A height of zero or less gives no rows.
TestFrame makeFrame(int32_t width, int32_t height, uint32_t bits, uint32_t seed, bool withMask) {
  TestFrame frame;
  frame.width = width;
  frame.height = height;
  frame.bits = bits;
  if (bits <= 8) {
    for (uint32_t i = 0; i < (1u << bits); i++) {
      frame.palette.push_back(static_cast<uint8_t>(i * 5 + seed));
      frame.palette.push_back(static_cast<uint8_t>(i * 11 + seed * 7));
      frame.palette.push_back(static_cast<uint8_t>(i * 23 + seed * 3));
      // The fourth byte carries the seed rather than zero, so a save that clears it differs from
      // the expected chunk.
      frame.palette.push_back(static_cast<uint8_t>(seed));
    }
  }
  uint32_t stride = frameBytesPerLine(frame);
  for (int32_t y = 0; y < height; y++) {
    Bytes row;
    for (uint32_t x = 0; x < stride; x++) {
      // With seed 1, row 0 starts 42, 49 and row 1 starts at 61, so swapped rows or shifted bytes
      // show up.
      row.push_back(static_cast<uint8_t>(seed * 41 + static_cast<uint32_t>(y) * 19 + x * 7 + 1));
    }
    frame.rows.push_back(row);
  }
  if (withMask) {
    uint32_t mstride = maskStride(width);
    for (int32_t y = 0; y < height; y++) {
      Bytes row;
      for (uint32_t x = 0; x < mstride; x++) {
        // Fills the whole stride, padding bits included, so these must reach the file complemented
        // as well.
        row.push_back(static_cast<uint8_t>(seed * 13 + static_cast<uint32_t>(y) * 29 + x * 53 + 3));
      }
      frame.mask.push_back(row);
    }
  }
  return frame;
}

uint32_t frameBytesPerLine(const TestFrame& frame) {
  return frame.bytesPerLine != 0 ? frame.bytesPerLine
                                 : colourStride(frame.width, static_cast<int>(frame.bits));
}

Bytes storedColour(const TestFrame& frame) {
  Bytes out;
  // Needs a held row for each index below frame.height; rows are appended whole, padding included.
  for (int32_t row : fileOrder(frame)) append(out, frame.rows[static_cast<size_t>(row)]);
  return out;
}

Bytes storedMask(const TestFrame& frame, bool withProvider) {
  Bytes out;
  uint32_t stride = maskStride(frame.width);
  for (int32_t row : fileOrder(frame)) {
    // A zero bit in the AND mask means drawn, so a missing mask makes the whole picture opaque.
    if (!withProvider || frame.mask.empty()) {
      out.insert(out.end(), stride, 0);
      continue;
    }
    for (uint8_t byte : frame.mask[static_cast<size_t>(row)]) {
      // The provider marks drawn pixels with 1 and the file with 0, so 0xF0 becomes 0x0F.
      out.push_back(static_cast<uint8_t>(~byte));
    }
  }
  return out;
}

// The requested depth sets the palette size and the header's bit count, while frame.bits sets the
// row stride and the directory's colour count; the two agree when a frame is saved at its own
// depth.
Bytes expectedChunk(const TestFrame& frame, int32_t depth, bool withProvider) {
  uint32_t b = frameBytesPerLine(frame);
  uint32_t h = static_cast<uint32_t>(frame.height);
  uint32_t paletteBytes = depth <= 8 ? 4u << depth : 0;
  // For 32x32 at 1 bit: 40 + 8 + (4 + 4) * 32 = 304, and the 22 directory bytes in front make the
  // chunk's data 326 bytes.
  uint32_t bytesInRes = 40 + paletteBytes + (b + maskStride(frame.width)) * h;
  Bytes res;
  putLE16(res, 0);
  // Type 2 marks a cursor resource, which is why the two words at the hotspot position below are
  // zero rather than planes and bit count.
  putLE16(res, 2);
  putLE16(res, 1);
  res.push_back(static_cast<uint8_t>(frame.width));
  res.push_back(static_cast<uint8_t>(frame.height));
  // One byte cannot hold 256, so 8 bits and above store 0; 1 bit stores 2 and 4 bits store 16.
  res.push_back(static_cast<uint8_t>(frame.bits < 8 ? 1u << frame.bits : 0));
  res.push_back(0);
  putLE16(res, 0);
  putLE16(res, 0);
  putLE32(res, bytesInRes);
  // Offset of the image: a 6-byte directory header plus one 16-byte entry.
  putLE32(res, 22);
  putLE32(res, 40);
  putLE32(res, static_cast<uint32_t>(frame.width));
  // The header's height covers colour and mask rows together, whereas the image size below counts
  // the colour rows only.
  putLE32(res, h * 2);
  putLE16(res, 1);
  putLE16(res, static_cast<uint16_t>(depth));
  putLE32(res, 0);
  putLE32(res, b * h);
  for (int i = 0; i < 4; i++) putLE32(res, 0);
  res.insert(res.end(), frame.palette.begin(),
             frame.palette.begin() + std::min<size_t>(paletteBytes, frame.palette.size()));
  append(res, storedColour(frame));
  append(res, storedMask(frame, withProvider));
  return chunk("icon", res);
}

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
  session.prepared = session.caller;
  // Only the prepared image's height can depart from the caller's bitmap; the stride and the rows
  // served stay the frame's.
  if (options.preparedHeight >= 0) session.prepared.height = options.preparedHeight;
  uint32_t colourBytes = frameBytesPerLine(frame);
  // Tests pass negative widths to see them refused, so the mask stride is not computed for them.
  uint32_t maskBytes = frame.width < 0 ? 0 : maskStride(frame.width);
  // Exactly one row of either kind, so a longer access shows under ASan.
  session.rowBuffer.assign(std::max<uint32_t>({colourBytes, maskBytes, 1u}), 0xEE);
  // The two leading words get a filler value, which would be visible if they were copied into the
  // file as palette entries.
  session.palette.assign(8, 0x77);
  append(session.palette, frame.palette);
  session.rowCalls = 0;

  if (!options.leaveSettings) {
    FltHostSettings settings{nullptr, nullptr};
    // The provider is named only if the frame has mask rows; otherwise the save must manage
    // without one.
    if (options.provider && !frame.mask.empty()) settings.maskProvider = maskProvider;
    krnSetSettings(&settings);
  }

  // The request holds bare pointers to this string and to the page options, so both must outlive
  // the fltSave call.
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

  // Set only once the session is complete, and put back afterwards so no pointer to this stack
  // frame remains.
  SaveSession* outer = gSession;
  gSession = &session;
  outcome.result = fltSave(&request);
  gSession = outer;
  outcome.requestFlags = request.flags;
  if (page.flags != options.pageFlags || page.pageNumber != options.pageNumber) {
    // Pushed directly because problem() writes through gSession, which no longer points at this
    // session.
    outcome.problems.push_back("fltSave changed the page options");
  }
  return outcome;
}

SaveOutcome saveCreate(const std::string& path, const TestFrame& frame, int32_t depth) {
  // Default options carry no flags and page 1, which creates the file anew even over an existing
  // one.
  return saveFrame(path, frame, depth);
}

SaveOutcome saveAppend(const std::string& path, const TestFrame& frame, int32_t depth) {
  SaveOptions options;
  // The page number stays at 1 and has no effect, since the append flag outranks the page options.
  options.flags = kSaveAppend;
  return saveFrame(path, frame, depth, options);
}

SaveOutcome saveInsert(const std::string& path, const TestFrame& frame, int32_t depth,
                       int32_t pageNumber) {
  SaveOptions options;
  options.pageFlags = kPageInsert;
  // Page 1 puts the frame first; 0, negative numbers and numbers past the end put it last.
  options.pageNumber = pageNumber;
  return saveFrame(path, frame, depth, options);
}

SaveOutcome saveReplace(const std::string& path, const TestFrame& frame, int32_t depth,
                        int32_t pageNumber) {
  SaveOptions options;
  options.pageFlags = kPageReplace;
  // A page outside the stored frames, such as 0 or 4 in a file of three, replaces the last one.
  options.pageNumber = pageNumber;
  return saveFrame(path, frame, depth, options);
}
