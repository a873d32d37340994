// On-disk constants of the ANI container and the little-endian field helpers
// that every reader and writer of the filter uses. Fields are always loaded
// from and stored to byte buffers; file bytes are never cast to structs.
#ifndef QVF_ANIFORMAT_H
#define QVF_ANIFORMAT_H

#include <cstdint>

constexpr uint32_t fourcc(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
         static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

constexpr uint32_t kTagRiff = fourcc('R', 'I', 'F', 'F');
constexpr uint32_t kTagAcon = fourcc('A', 'C', 'O', 'N');
constexpr uint32_t kTagList = fourcc('L', 'I', 'S', 'T');
constexpr uint32_t kTagAnih = fourcc('a', 'n', 'i', 'h');
constexpr uint32_t kTagRate = fourcc('r', 'a', 't', 'e');
constexpr uint32_t kTagSeq = fourcc('s', 'e', 'q', ' ');
constexpr uint32_t kTagFram = fourcc('f', 'r', 'a', 'm');
constexpr uint32_t kTagIcon = fourcc('i', 'c', 'o', 'n');

inline uint16_t loadLE16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t loadLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline int32_t loadLE32s(const uint8_t* p) { return static_cast<int32_t>(loadLE32(p)); }
// PNG images inside frames keep their own fields big-endian.
inline uint32_t loadBE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}
inline void storeLE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void storeLE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Structure sizes. The walk takes these as fixed, whatever a size field says.
constexpr int32_t kRiffHeaderSize = 12;
constexpr int32_t kChunkHeaderSize = 8;
constexpr int32_t kAnihChunkSize = 44;  // 8-byte header and 36-byte body
constexpr int32_t kAnihBodySize = 36;
constexpr int32_t kFrameListHeaderSize = 12;
constexpr int32_t kIconDirSize = 6;
constexpr int32_t kIconDirEntrySize = 16;
constexpr int32_t kBitmapInfoSize = 40;
constexpr int32_t kNewFileHeaderSize = 80;  // RIFF, anih, one-entry rate, frame-list header
constexpr int32_t kNewFileListOffset = kNewFileHeaderSize - kFrameListHeaderSize;
// Directory and one entry: where the image of a one-image resource starts.
constexpr int32_t kSingleImageOffset = kIconDirSize + kIconDirEntrySize;

// Checked offsets. Sizes, offsets and counts in the file are 32-bit (or
// 16-bit) fields, and a sum of them can leave 32 bits: these add them in 64
// bits and say whether the sum is a place in the file. The entry points'
// steps keep 32-bit values only; the field editor's readers keep places in
// 64 bits throughout, so that a damaged field compares as it stands, and take
// a chunk's end, a directory's entries and an image's place from here too.

// Where a chunk whose 8-byte header is at `at` ends by its size field, taken
// as signed by the walk and as unsigned by the field readers. For comparing
// offsets; chunkEnd when the end is used.
constexpr int64_t wideChunkEnd(int64_t at, int64_t size) { return at + kChunkHeaderSize + size; }

// Where the first `entries` entries of a directory end, from its start: for
// the whole count, where its first image may start.
constexpr int64_t entriesEnd(int64_t entries) { return kIconDirSize + entries * kIconDirEntrySize; }

// Where an entry's offset field puts its image, from the directory's start
// at `directory`: as stored, as the loader's choice takes it, or as signed,
// as the probe's relative seek takes it.
constexpr int64_t imagePlace(int64_t directory, uint32_t offset) { return directory + offset; }
constexpr int64_t signedImagePlace(int64_t directory, uint32_t offset) {
  return directory + static_cast<int32_t>(offset);
}

// Whether at + count is a position a file of 32-bit offsets has (0 to
// INT32_MAX); *position takes it when it is.
inline bool filePosition(int32_t at, int64_t count, int32_t* position) {
  int64_t sum = at + count;
  if (sum < 0 || sum > INT32_MAX) return false;
  *position = static_cast<int32_t>(sum);
  return true;
}

// The bytes a file that ends at `end` holds from `at` on: 0 when none (at
// lies past the end, or the end is a failed seek's -1). Past 32 bits it is
// held at INT32_MAX, more than any 32-bit size asks for.
inline int32_t bytesHeld(int32_t at, int32_t end) {
  int64_t held = int64_t{end} - at;
  if (held <= 0) return 0;
  return held > INT32_MAX ? INT32_MAX : static_cast<int32_t>(held);
}

// A distance for a relative seek. One beyond 32 bits leads to no place of a
// file, so it is held at INT32_MIN, where the seek fails and leaves the
// position alone, as every such seek does.
inline int32_t seekDistance(int64_t distance) {
  if (distance < INT32_MIN || distance > INT32_MAX) return INT32_MIN;
  return static_cast<int32_t>(distance);
}

// Whether the chunk at `at` has a size that is not negative and lies inside
// a file of fileLength bytes; *end takes where it ends when it does.
inline bool chunkEnd(int32_t at, int32_t size, int32_t fileLength, int32_t* end) {
  int64_t wide = wideChunkEnd(at, size);
  if (size < 0 || wide > fileLength) return false;
  *end = static_cast<int32_t>(wide);
  return true;
}

// Offsets in the 12-byte RIFF and frame-list headers and 8-byte chunk headers.
constexpr int kChunkTag = 0;
constexpr int kChunkSize = 4;
constexpr int kListType = 8;  // RIFF form or list type

// Offsets of the anih fields in the 44-byte chunk buffer (header included).
constexpr int kAnihHeaderSize = 8 + 0;
constexpr int kAnihFrameCount = 8 + 4;
constexpr int kAnihStepCount = 8 + 8;
constexpr int kAnihFrameWidth = 8 + 12;
constexpr int kAnihFrameHeight = 8 + 16;
constexpr int kAnihBitCount = 8 + 20;
constexpr int kAnihPlanes = 8 + 24;
constexpr int kAnihDisplayRate = 8 + 28;
constexpr int kAnihAttributes = 8 + 32;

// ICONDIR and ICONDIRENTRY.
constexpr int kDirReserved = 0;
constexpr int kDirType = 2;
constexpr int kDirCount = 4;
constexpr uint16_t kIconDirTypeIcon = 1;
constexpr uint16_t kIconDirTypeCursor = 2;
constexpr int kEntryWidth = 0;
constexpr int kEntryHeight = 1;
constexpr int kEntryColorCount = 2;
// A cursor directory keeps the hotspot where an icon directory keeps its
// planes and bit count.
constexpr int kEntryHotspotX = 4;
constexpr int kEntryHotspotY = 6;
constexpr int kEntryBytesInRes = 8;
constexpr int kEntryImageOffset = 12;
// An entry's side of 0 stands for 256 pixels.
constexpr int32_t kEntryFullSide = 256;

// BITMAPINFOHEADER.
constexpr int kBiSize = 0;
constexpr int kBiWidth = 4;
constexpr int kBiHeight = 8;
constexpr int kBiPlanes = 12;
constexpr int kBiBitCount = 14;
constexpr int kBiCompression = 16;
constexpr int kBiSizeImage = 20;
constexpr int kBiXPelsPerMeter = 24;
constexpr int kBiYPelsPerMeter = 28;
constexpr int kBiClrUsed = 32;
constexpr int kBiClrImportant = 36;

#endif
