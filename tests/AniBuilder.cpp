/*
 * Builds ANI cursor files in memory from plain descriptions, working outwards: patterned rows and
 * palettes make an image, images behind a directory make an icon resource, and buildAni sets the
 * resulting chunks in a RIFF file after its header chunks. Everything is appended in little-endian
 * order to a byte vector, so an offset is simply the size reached so far. Counts, sizes and
 * offsets follow from the content unless a field overrides them, which lets a test write a header
 * that disagrees with its data.
 */
#include "AniBuilder.h"

void putLE16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void putLE32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Copies exactly four bytes and no terminator, so a shorter tag is padded by the caller, as in
// "seq ".
void putTag(Bytes& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

// out and more must be different vectors: insert may not take its range from the vector it grows.
void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

uint32_t getLE32(const Bytes& in, size_t offset) {
  // at() throws on an offset past the end. Each byte is widened to unsigned before its shift, as a
  // high byte of 0x80 or more shifted by 24 would overflow a signed int.
  return static_cast<uint32_t>(in.at(offset)) | static_cast<uint32_t>(in.at(offset + 1)) << 8 |
         static_cast<uint32_t>(in.at(offset + 2)) << 16 |
         static_cast<uint32_t>(in.at(offset + 3)) << 24;
}

uint16_t getLE16(const Bytes& in, size_t offset) {
  return static_cast<uint16_t>(in.at(offset) | in.at(offset + 1) << 8);
}

Bytes chunkSized(const char* tag, int32_t sizeField, const Bytes& data) {
  Bytes out;
  putTag(out, tag);
  putLE32(out, static_cast<uint32_t>(sizeField));
  append(out, data);
  return out;
}

Bytes chunk(const char* tag, const Bytes& data) {
  return chunkSized(tag, static_cast<int32_t>(data.size()), data);
}

Bytes listChunk(const char* type, const Bytes& body) {
  Bytes data;
  // The type is part of the data, so the size field counts its four bytes: a 10-byte body gives
  // 14.
  putTag(data, type);
  append(data, body);
  return chunk("LIST", data);
}

Bytes table(const std::vector<uint32_t>& entries) {
  Bytes out;
  for (uint32_t e : entries) putLE32(out, e);
  return out;
}

uint32_t colourStride(int32_t width, int bits) {
  uint32_t w = static_cast<uint32_t>(width);
  // One-bit and four-bit rows round up to whole bytes before the rounding to 4: 9 pixels at 4 bits
  // take 5 bytes, stored as 8. Other depths must be multiples of 8.
  uint32_t row = bits == 1 ? (w + 7) / 8 : bits == 4 ? (w + 1) / 2 : w * static_cast<uint32_t>(bits / 8);
  return (row + 3) & ~3u;
}

uint32_t maskStride(int32_t width) { return (static_cast<uint32_t>(width) + 31) / 32 * 4; }

Bytes patternBytes(uint32_t count, uint32_t start, uint32_t step) {
  Bytes out;
  for (uint32_t x = 0; x < count; x++) out.push_back(static_cast<uint8_t>(start + x * step));
  return out;
}

Bytes patternPalette(uint32_t entries, const uint32_t (&start)[3], const uint32_t (&step)[3],
                     uint8_t reserved) {
  Bytes out;
  for (uint32_t i = 0; i < entries; i++) {
    for (int c = 0; c < 3; c++) out.push_back(static_cast<uint8_t>(start[c] + i * step[c]));
    out.push_back(reserved);
  }
  return out;
}

TestImage makeImage(int32_t width, int32_t height, uint16_t bits, uint32_t seed) {
  TestImage image;
  image.width = width;
  image.height = height;
  image.bitCount = bits;
  // The reserved bytes are set, so that the loader's clearing them shows.
  if (bits <= 8) image.palette = patternPalette(1u << bits, {seed, seed * 3, seed * 5}, {7, 13, 29}, 0x5A);
  for (int32_t y = 0; y < height; y++) {
    uint32_t row = static_cast<uint32_t>(y);
    // With seed 1, colour rows 0 and 1 start at 31 and 48 and mask rows at 11 and 16, so a
    // misplaced row shows.
    append(image.colour, patternBytes(colourStride(width, bits), seed * 31 + row * 17, 3));
    append(image.mask, patternBytes(maskStride(width), seed * 11 + row * 5, 37));
  }
  return image;
}

// png must not be empty: imageBytes tells the two kinds of image apart by that alone, and would
// otherwise write a bitmap header with no rows.
TestImage pngImage(int32_t width, int32_t height, const Bytes& png) {
  TestImage image;
  image.width = width;
  image.height = height;
  image.bitCount = 32;
  image.png = png;
  return image;
}

Bytes imageBytes(const TestImage& image) {
  if (!image.png.empty()) return image.png;
  Bytes out;
  putLE32(out, image.biSize);
  putLE32(out, static_cast<uint32_t>(image.width));
  // The stored height covers colour and mask rows together, so an 8-row image writes 16.
  putLE32(out, static_cast<uint32_t>(image.setBiHeight ? image.biHeight : image.height * 2));
  putLE16(out, 1);
  putLE16(out, image.bitCount);
  putLE32(out, 0);  // biCompression
  putLE32(out, static_cast<uint32_t>(image.colour.size()));
  putLE32(out, static_cast<uint32_t>(image.xPels));
  putLE32(out, static_cast<uint32_t>(image.yPels));
  putLE32(out, image.clrUsed);
  putLE32(out, 0);
  // A header of another declared size still occupies 40 bytes here: tests
  // of biSize only care about the field.
  append(out, image.palette);
  append(out, image.colour);
  append(out, image.mask);
  return out;
}

Bytes iconResource(const TestIcon& icon) {
  uint16_t count = icon.setCount ? icon.count : static_cast<uint16_t>(icon.images.size());
  Bytes out;
  putLE16(out, icon.reserved);
  putLE16(out, icon.type);
  putLE16(out, count);
  std::vector<Bytes> images;
  for (const TestImage& image : icon.images) images.push_back(imageBytes(image));
  // Image data starts after the 6-byte header and 16 bytes per entry, at 38 for two images. It
  // uses the real number of images even when count is overridden.
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(icon.images.size());
  for (size_t i = 0; i < icon.images.size(); i++) {
    const TestImage& image = icon.images[i];
    out.push_back(static_cast<uint8_t>(image.width));
    out.push_back(static_cast<uint8_t>(image.height));
    // The colour count has one byte: 1 bit gives 2, 4 bits give 16, and the 256 of 8 bits wraps to
    // 0, the value deeper images get as well.
    out.push_back(image.bitCount <= 8 ? static_cast<uint8_t>(1u << image.bitCount) : 0);
    out.push_back(0);
    putLE16(out, 0);
    putLE16(out, 0);
    putLE32(out, static_cast<uint32_t>(images[i].size()));
    putLE32(out, i < icon.imageOffsets.size() ? icon.imageOffsets[i] : offset);
    // The real offset advances even past an overridden entry, so entries beyond the end of
    // imageOffsets still point at their own image.
    offset += static_cast<uint32_t>(images[i].size());
  }
  for (const Bytes& image : images) append(out, image);
  return out;
}

Bytes iconChunk(const TestIcon& icon) { return chunk("icon", iconResource(icon)); }

Bytes iconChunk(const TestImage& image) {
  TestIcon icon;
  icon.images.push_back(image);
  return iconChunk(icon);
}

namespace {

Bytes anihChunk(const TestAni& cursor) {
  Bytes body;
  // The body is nine 32-bit fields, and this first one stays 36. anihSize changes only the size
  // field of the chunk around it.
  putLE32(body, 36);
  putLE32(body, static_cast<uint32_t>(cursor.setFrameCount ? cursor.frameCount
                                                         : static_cast<int32_t>(cursor.frames.size())));
  putLE32(body, static_cast<uint32_t>(cursor.setStepCount ? cursor.stepCount
                                                        : static_cast<int32_t>(cursor.frames.size())));
  putLE32(body, cursor.frameWidth);
  putLE32(body, cursor.frameHeight);
  putLE32(body, cursor.bitCount);
  putLE32(body, cursor.planes);
  putLE32(body, cursor.displayRate);
  putLE32(body, cursor.attributes);
  return chunkSized("anih", static_cast<int32_t>(cursor.anihSize), body);
}

Bytes headerPart(const TestAni& cursor) {
  Bytes out;
  putTag(out, "RIFF");
  // Holds the place of the RIFF size, which buildAni fills in once the whole length is known.
  putLE32(out, 0);
  putTag(out, "ACON");
  append(out, cursor.leadingList);
  append(out, anihChunk(cursor));
  if (cursor.hasRate) append(out, chunk("rate", table(cursor.rate)));
  if (cursor.hasSeq) append(out, chunk("seq ", table(cursor.seq)));
  append(out, cursor.raw);
  return out;
}

}  // namespace

// Builds the same header part as buildAni, so the two cannot disagree. A default cursor gives 56:
// 12 bytes of RIFF header and 44 of "anih" chunk.
size_t frameListOffset(const TestAni& cursor) { return headerPart(cursor).size(); }

Bytes buildAni(const TestAni& cursor) {
  Bytes out = headerPart(cursor);
  size_t list = out.size();
  putTag(out, "LIST");
  putLE32(out, 0);
  putTag(out, cursor.listType);
  for (const Bytes& frame : cursor.frames) append(out, frame);
  append(out, cursor.trailing);
  // Neither size counts its own tag and size field, hence the 8. A default cursor without frames
  // is 68 bytes long: riffSize is 60 and listSize 4, the list type alone. Trailing bytes count as
  // part of the list.
  uint32_t riffSize = static_cast<uint32_t>(out.size() - 8);
  uint32_t listSize = static_cast<uint32_t>(out.size() - list - 8);
  for (int i = 0; i < 4; i++) out[4 + i] = static_cast<uint8_t>(riffSize >> (8 * i));
  for (int i = 0; i < 4; i++) out[list + 4 + i] = static_cast<uint8_t>(listSize >> (8 * i));
  return out;
}

TestAni simpleAni(int frames, int32_t width, int32_t height, uint16_t bits) {
  TestAni cursor;
  for (int i = 0; i < frames; i++) {
    cursor.frames.push_back(iconChunk(makeImage(width, height, bits, static_cast<uint32_t>(i + 1))));
  }
  return cursor;
}
