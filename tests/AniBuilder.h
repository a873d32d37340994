// Composes ANI files byte by byte, so each fixture shows in a few lines what
// is odd about it.
#ifndef QVF_TESTS_ANIBUILDER_H
#define QVF_TESTS_ANIBUILDER_H

#include <cstddef>
#include <cstdint>
#include <vector>

using Bytes = std::vector<uint8_t>;

void putLE16(Bytes& out, uint16_t v);
void putLE32(Bytes& out, uint32_t v);
void putTag(Bytes& out, const char* tag);  // four characters
void append(Bytes& out, const Bytes& more);
uint32_t getLE32(const Bytes& in, size_t offset);
uint16_t getLE16(const Bytes& in, size_t offset);

// A chunk: tag, size (the data's length unless given), data. No pad byte.
Bytes chunk(const char* tag, const Bytes& data);
Bytes chunkSized(const char* tag, int32_t sizeField, const Bytes& data);
// "LIST", size, list type, body.
Bytes listChunk(const char* type, const Bytes& body);
Bytes table(const std::vector<uint32_t>& entries);

// count bytes start, start + step, start + 2 * step, ... (mod 256): rows
// that differ from row to row and from image to image.
Bytes patternBytes(uint32_t count, uint32_t start, uint32_t step);
// entries RGBQUADs: channel c of entry i is start[c] + i * step[c] (mod 256),
// the fourth byte is reserved.
Bytes patternPalette(uint32_t entries, const uint32_t (&start)[3], const uint32_t (&step)[3],
                     uint8_t reserved);

uint32_t colourStride(int32_t width, int bits);  // row bytes rounded up to 4
uint32_t maskStride(int32_t width);              // ((width + 31) / 32) * 4

// One image of an icon resource: BITMAPINFOHEADER, palette, colour rows, mask rows.
struct TestImage {
  int32_t width = 8;
  int32_t height = 8;  // frame height; biHeight is twice this unless biHeight is set
  uint16_t bitCount = 1;
  uint32_t biSize = 40;
  bool setBiHeight = false;
  int32_t biHeight = 0;
  uint32_t clrUsed = 0;
  int32_t xPels = 0;
  int32_t yPels = 0;
  Bytes palette;  // written as it stands
  Bytes colour;   // stored rows, bottom row first
  Bytes mask;     // stored AND-mask rows
  // A PNG-compressed image: these bytes are the whole image, and the fields
  // above only describe its directory entry (width, height, bitCount).
  Bytes png;
};

// An image with distinct patterned rows, a full palette for 8 bits or less
// (reserved bytes nonzero, so clearing them shows), and a patterned mask.
TestImage makeImage(int32_t width, int32_t height, uint16_t bits, uint32_t seed);
// An image whose bytes are png, entered in the directory at 32 bits.
TestImage pngImage(int32_t width, int32_t height, const Bytes& png);
Bytes imageBytes(const TestImage& image);

struct TestIcon {
  uint16_t reserved = 0;
  uint16_t type = 2;
  bool setCount = false;  // idCount other than images.size()
  uint16_t count = 0;
  std::vector<TestImage> images;
  // Per-entry dwImageOffset; empty: the real offsets of the images.
  std::vector<uint32_t> imageOffsets;
};

Bytes iconResource(const TestIcon& icon);
Bytes iconChunk(const TestIcon& icon);
Bytes iconChunk(const TestImage& image);  // one-image cursor resource

struct TestAni {
  Bytes leadingList;  // a whole chunk placed before "anih"; empty: none
  uint32_t anihSize = 36;
  bool setFrameCount = false;
  int32_t frameCount = 0;
  bool setStepCount = false;
  int32_t stepCount = 0;
  uint32_t frameWidth = 0;
  uint32_t frameHeight = 0;
  uint32_t bitCount = 0;
  uint32_t planes = 1;
  uint32_t displayRate = 10;
  uint32_t attributes = 1;
  bool hasRate = false;
  std::vector<uint32_t> rate;
  bool hasSeq = false;
  std::vector<uint32_t> seq;
  Bytes raw;  // placed after the tables, before the frame list
  const char* listType = "fram";
  std::vector<Bytes> frames;  // whole chunks
  Bytes trailing;             // after the last frame
};

// RIFF and frame-list sizes measured from the result; counts default to the
// number of frames.
Bytes buildAni(const TestAni& cursor);
// Offset of the frame-list header in a file made by buildAni.
size_t frameListOffset(const TestAni& cursor);

// frames one-image frames of width x height at bits, images seeded 1, 2, ...
TestAni simpleAni(int frames, int32_t width, int32_t height, uint16_t bits);

#endif
