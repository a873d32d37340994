// Writers of a new file's header chunks and of a frame chunk's head.
#include "ChunkWriters.h"

#include "AniFormat.h"
#include "Krn.h"

namespace {

constexpr uint32_t kNewFileDisplayRate = 10;  // jiffies per step without a "rate" entry
constexpr uint32_t kNewFileRate = 6;          // the one step of a new file
// Bit 0 of the anih flags: the frames are icon or cursor resources, not raw bitmap data.
constexpr uint32_t kIconResourceAttribute = 1;
// Palettes are handed over behind two leading words the writer skips.
constexpr uint32_t kPaletteLeadBytes = 8;

// A short write counts as a failure too, not only an error return.
bool wrote(int32_t handle, const uint8_t* bytes, uint32_t count) {
  return krnWriteFile(handle, bytes, count) == static_cast<int32_t>(count);
}

// Fits the 8-byte chunk headers and the 12-byte list headers alike, since tag and size sit at the
// same offsets in both. The size must leave out the 8 bytes of tag and size themselves.
void putTagged(uint8_t* header, uint32_t tag, uint32_t size) {
  storeLE32(header + kChunkTag, tag);
  storeLE32(header + kChunkSize, size);
}

}  // namespace

// Four bytes for each of 2^depth colours: 64 at depth 4, 1024 at depth 8. Deeper images carry no
// palette.
uint32_t framePaletteBytes(int32_t depth) {
  return depth <= 8 ? 4u << depth : 0u;
}

// The mask takes one bit per pixel, each row padded to 4 bytes: width 32 gives 4, width 33 gives
// 8. A 32x32 image at depth 8 with 32 bytes per line makes (4 + 32) * 32 + 1024 + 40 = 2216, and
// 2238 with directory and entry.
uint32_t frameChunkSize(const FltBitmap* image, int32_t depth) {
  uint32_t width = static_cast<uint32_t>(image->width);
  uint32_t maskStride = (width + 31) / 32 * 4;
  uint32_t rows = static_cast<uint32_t>(image->height);
  uint32_t bytesInRes = (maskStride + image->bytesPerLine) * rows + framePaletteBytes(depth) +
                        kBitmapInfoSize;
  return bytesInRes + kSingleImageOffset;
}

int32_t writeListHeader(int32_t handle, uint32_t tag, uint32_t size, uint32_t type) {
  uint8_t header[kRiffHeaderSize];
  krnFillMemory(header, 0, sizeof header);
  putTagged(header, tag, size);
  storeLE32(header + kListType, type);
  return wrote(handle, header, sizeof header) ? kResultOk : kErrWrite;
}

// The pieces add up to kNewFileHeaderSize: 12 + 44 + 8 + 4 + 12 = 80, so adding or resizing one
// must change that constant too. Both container sizes go out as 0. A failed write ends the
// sequence and leaves the earlier pieces in the file.
int32_t writeNewFileHeader(int32_t handle, int32_t depth) {
  int32_t result = writeListHeader(handle, kTagRiff, 0, kTagAcon);
  if (result != kResultOk) return result;

  uint8_t anih[kAnihChunkSize];
  krnFillMemory(anih, 0, sizeof anih);
  putTagged(anih, kTagAnih, kAnihBodySize);
  storeLE32(anih + kAnihHeaderSize, kAnihBodySize);
  // Frame and step are counted here before any frame chunk exists. Width and height keep the 0 of
  // the fill.
  storeLE32(anih + kAnihFrameCount, 1);
  storeLE32(anih + kAnihStepCount, 1);
  storeLE32(anih + kAnihBitCount, static_cast<uint32_t>(depth));
  storeLE32(anih + kAnihPlanes, 1);
  storeLE32(anih + kAnihDisplayRate, kNewFileDisplayRate);
  storeLE32(anih + kAnihAttributes, kIconResourceAttribute);
  if (!wrote(handle, anih, sizeof anih)) return kErrWrite;

  uint8_t rateHeader[kChunkHeaderSize];
  krnFillMemory(rateHeader, 0, sizeof rateHeader);
  putTagged(rateHeader, kTagRate, 4);
  if (!wrote(handle, rateHeader, sizeof rateHeader)) return kErrWrite;
  uint8_t rate[4];
  // This entry takes precedence over the anih display rate: the step lasts 6 jiffies, a tenth of a
  // second, not 10.
  storeLE32(rate, kNewFileRate);
  if (!wrote(handle, rate, sizeof rate)) return kErrWrite;

  return writeListHeader(handle, kTagList, 0, kTagFram);
}

// Takes the 22 bytes of directory and entry back off the chunk size: 2238 becomes 2216.
uint32_t frameImageBytes(const FrameImage* frame) {
  if (frame->png != nullptr) return frame->pngBytes;
  return frameChunkSize(frame->image, frame->depth) - kSingleImageOffset;
}

int32_t writeFrameChunkHead(int32_t handle, const FltBitmap* image, int32_t depth,
                            const uint8_t* palette) {
  FrameImage frame = {image, depth, palette, nullptr, 0};
  return writeFrameHead(handle, &frame);
}

// The size field already covers a bitmap's colour and mask rows, which are not written here; the
// caller must add exactly that many bytes after the head.
int32_t writeFrameHead(int32_t handle, const FrameImage* frame) {
  uint32_t chunkSize = frameImageBytes(frame) + kSingleImageOffset;

  uint8_t header[kChunkHeaderSize];
  krnFillMemory(header, 0, sizeof header);
  putTagged(header, kTagIcon, chunkSize);
  if (!wrote(handle, header, sizeof header)) return kErrWrite;
  return writeDirectoryHead(handle, frame);
}

int32_t writeDirectoryHead(int32_t handle, const FrameImage* frame) {
  const FltBitmap* image = frame->image;
  uint8_t dir[kIconDirSize];
  krnFillMemory(dir, 0, sizeof dir);
  storeLE16(dir + kDirType, kIconDirTypeCursor);
  storeLE16(dir + kDirCount, 1);
  if (!wrote(handle, dir, sizeof dir)) return kErrWrite;

  uint8_t entry[kIconDirEntrySize];
  // The image offset counts from the directory's start, not from the chunk header or the file.
  fillImageEntry(entry, image, frameImageBytes(frame), kSingleImageOffset);
  if (!wrote(handle, entry, sizeof entry)) return kErrWrite;
  return writeImageHead(handle, frame);
}

void fillImageEntry(uint8_t* entry, const FltBitmap* image, uint32_t bytesInRes,
                    uint32_t imageOffset) {
  // bColorCount follows the image's own depth, not the requested one; 2^8
  // and above keep no bits in the byte. A side of 256 is stored as 0. The
  // hotspot stays (0, 0).
  uint32_t imageBits = image->bitsPerPixel;
  krnFillMemory(entry, 0, kIconDirEntrySize);
  entry[kEntryWidth] = static_cast<uint8_t>(image->width);
  entry[kEntryHeight] = static_cast<uint8_t>(image->height);
  // The test also keeps the shift defined, as 1u << 32 would not be for a 32-bit image.
  entry[kEntryColorCount] = static_cast<uint8_t>(imageBits < 8 ? 1u << imageBits : 0u);
  storeLE32(entry + kEntryBytesInRes, bytesInRes);
  storeLE32(entry + kEntryImageOffset, imageOffset);
}

int32_t writeImageHead(int32_t handle, const FrameImage* frame) {
  if (frame->png != nullptr) {
    return wrote(handle, frame->png, frame->pngBytes) ? kResultOk : kErrWrite;
  }
  const FltBitmap* image = frame->image;
  int32_t depth = frame->depth;
  const uint8_t* palette = frame->palette;
  uint32_t paletteBytes = framePaletteBytes(depth);
  uint8_t bih[kBitmapInfoSize];
  // The fields left at 0 have meaning: no compression, and a colour count of 0 stands for the full
  // 2^depth palette, which is what framePaletteBytes sizes.
  krnFillMemory(bih, 0, sizeof bih);
  storeLE32(bih + kBiSize, kBitmapInfoSize);
  storeLE32(bih + kBiWidth, static_cast<uint32_t>(image->width));
  // An icon image's header height covers the colour rows and the mask below them, so 32 rows are
  // stored as 64.
  storeLE32(bih + kBiHeight, static_cast<uint32_t>(image->height) * 2);
  storeLE16(bih + kBiPlanes, 1);
  storeLE16(bih + kBiBitCount, static_cast<uint16_t>(depth));
  // Colour rows only; the mask is left out, though the entry's byte count includes it.
  storeLE32(bih + kBiSizeImage, image->bytesPerLine * static_cast<uint32_t>(image->height));
  if (!wrote(handle, bih, sizeof bih)) return kErrWrite;

  if (paletteBytes == 0) return kResultOk;
  // A host that hands no palette gets a failed write rather than a read of
  // address 8.
  const uint8_t* entries = palette == nullptr ? nullptr : palette + kPaletteLeadBytes;
  return wrote(handle, entries, paletteBytes) ? kResultOk : kErrWrite;
}
