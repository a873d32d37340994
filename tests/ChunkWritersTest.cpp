// The new-file header and the frame chunk head, byte for byte, and their
// write failures.
#include <cstdio>

#include "ChunkWriters.h"
#include "Krn.h"
#include "TestHost.h"

namespace {

class ChunkWritersTest : public KernelTest {};

// Returns a handle the caller must close. Bytes of an older file at the path survive, so callers
// that reuse a name remove the file first.
int32_t openNew(const std::string& path) {
  std::wstring name = widen(path);
  return krnOpenFile(name.c_str(), kKrnReadWrite | kKrnCreate, kKrnPermWrite);
}

// result and position are taken while the handle is open, bytes by reading the file back after the
// close, so the tests can hold the position against the real length.
struct Head {
  int32_t result;
  int32_t position;  // after the writer
  Bytes bytes;
};

// The palette record: two words the writer must skip, then the entries.
Bytes paletteRecord(const Bytes& entries) {
  // The filler differs from the start of entries(), so a writer that failed to skip it would put
  // visibly wrong palette bytes in the file.
  Bytes record = {0xDE, 0xAD, 0xBE, 0xEF, 0xDE, 0xAD, 0xBE, 0xEF};
  append(record, entries);
  return record;
}

// bytesPerLine is passed in, not derived from width and bits, so a test can pair an image's own
// depth with the line size of another.
FltBitmap imageOf(int32_t width, int32_t height, uint32_t bits, uint32_t bytesPerLine) {
  FltBitmap image{};
  image.width = width;
  image.height = height;
  image.bitsPerPixel = bits;
  image.bytesPerLine = bytesPerLine;
  return image;
}

Head writeHead(const FltBitmap& image, int32_t depth, const Bytes& palette) {
  std::string path = tempPath("head.bin");
  std::remove(path.c_str());  // the create mode does not truncate
  int32_t handle = openNew(path);
  EXPECT_GE(handle, 0);
  Bytes record = paletteRecord(palette);
  Head head;
  head.result = writeFrameChunkHead(handle, &image, depth, record.data());
  // Seeking by 0 from the current place reports the position without moving it.
  head.position = krnSeekFile(handle, 0, kKrnSeekCur);
  krnCloseFile(handle);
  head.bytes = readFile(path);
  return head;
}

// The bytes run 1, 4, 7, 10 and so on, wrapping at 256, so a palette copied from a few bytes off
// does not compare equal.
Bytes entries(uint32_t count) {
  Bytes out;
  for (uint32_t i = 0; i < count * 4; i++) out.push_back(static_cast<uint8_t>(i * 3 + 1));
  return out;
}

TEST_F(ChunkWritersTest, HeadPerDepth) {
  struct Case {
    int32_t depth;
    int32_t width, height;
    uint32_t bytesPerLine;
    uint32_t headBytes;
    uint32_t chunkSize;
    uint8_t colorCount;
  };
  // headBytes is 8 + 6 + 16 + 40 plus the palette: 70 + 8 = 78 at 1 bit, 70 + 64 = 134 at 4 bits.
  // chunkSize also counts the pixels and mask that follow the head, but not the 8-byte chunk
  // header: 22 + 40 + 8 + (4 + 4) * 32 = 326 for the first case.
  const Case cases[] = {
      {1, 32, 32, 4, 78, 326, 2},
      {4, 8, 8, 4, 134, 190, 16},
      {8, 8, 8, 8, 1094, 1086 + 96, 0},
      {24, 8, 8, 24, 70, 286, 0},
      {1, 1, 1, 4, 78, 78, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    uint32_t paletteBytes = c.depth <= 8 ? 4u << c.depth : 0;
    // At 24 bits the record still holds 4 entries, though paletteBytes is 0: none of them may
    // reach the file.
    Bytes palette = entries(c.depth <= 8 ? 1u << c.depth : 4);
    FltBitmap image = imageOf(c.width, c.height, static_cast<uint32_t>(c.depth), c.bytesPerLine);
    Head head = writeHead(image, c.depth, palette);
    ASSERT_EQ(head.result, kResultOk);
    ASSERT_EQ(head.bytes.size(), c.headBytes);
    EXPECT_EQ(head.position, static_cast<int32_t>(c.headBytes));

    uint32_t maskStrideBytes = maskStride(c.width);
    uint32_t bytesInRes =
        40 + paletteBytes + (c.bytesPerLine + maskStrideBytes) * static_cast<uint32_t>(c.height);
    EXPECT_EQ(bytesInRes + 22, c.chunkSize);

    Bytes want;
    putTag(want, "icon");
    putLE32(want, c.chunkSize);
    putLE16(want, 0);
    putLE16(want, 2);
    putLE16(want, 1);
    want.push_back(static_cast<uint8_t>(c.width));
    want.push_back(static_cast<uint8_t>(c.height));
    want.push_back(c.colorCount);
    want.push_back(0);
    putLE32(want, 0);  // hotspot (0, 0)
    putLE32(want, bytesInRes);
    // The image offset counts from the end of the chunk header: 6 bytes of directory and 16 of
    // entry.
    putLE32(want, 22);
    putLE32(want, 40);
    putLE32(want, static_cast<uint32_t>(c.width));
    // The bitmap height is doubled because it covers the colour rows and the mask rows; the
    // directory entry above keeps the plain height.
    putLE32(want, static_cast<uint32_t>(c.height) * 2);
    putLE16(want, 1);
    putLE16(want, static_cast<uint16_t>(c.depth));
    putLE32(want, 0);
    // The image size counts the colour rows alone, without the mask.
    putLE32(want, c.bytesPerLine * static_cast<uint32_t>(c.height));
    for (int i = 0; i < 4; i++) putLE32(want, 0);  // no resolution, biClrUsed 0
    want.insert(want.end(), palette.begin(), palette.begin() + paletteBytes);
    EXPECT_EQ(head.bytes, want);
  }
}

TEST_F(ChunkWritersTest, ColourCountFollowsTheImageAndTheRestTheRequestedDepth) {
  // An 8-bit image written as 4 bits: 16 palette entries, biBitCount 4,
  // bColorCount from the image's 256, truncated to 0.
  FltBitmap image = imageOf(8, 8, 8, 4);
  Head head = writeHead(image, 4, entries(256));
  ASSERT_EQ(head.result, kResultOk);
  ASSERT_EQ(head.bytes.size(), 134u);
  // The entry starts at 8 + 6, after the chunk header and directory, and its third byte is the
  // colour count. The bitmap header starts at 30, with biBitCount 14 bytes in.
  EXPECT_EQ(head.bytes[8 + 6 + 2], 0);
  EXPECT_EQ(getLE16(head.bytes, 30 + 14), 4);
  EXPECT_EQ(getLE32(head.bytes, 4), 190u);

  // A 1-bit image written at 24 bits: bColorCount 2, no palette.
  image = imageOf(8, 8, 1, 24);
  head = writeHead(image, 24, Bytes());
  ASSERT_EQ(head.result, kResultOk);
  ASSERT_EQ(head.bytes.size(), 70u);
  EXPECT_EQ(head.bytes[8 + 6 + 2], 2);
}

TEST_F(ChunkWritersTest, LargestFrame) {
  FltBitmap image = imageOf(255, 255, 24, 768);
  Head head = writeHead(image, 24, Bytes());
  ASSERT_EQ(head.result, kResultOk);
  EXPECT_EQ(head.bytes[14], 255);
  EXPECT_EQ(head.bytes[15], 255);
  EXPECT_EQ(getLE32(head.bytes, 14 + 8), 40u + (768u + 32u) * 255u);
}

TEST_F(ChunkWritersTest, NewFileHeader) {
  std::string path = tempPath("new.ani");
  int32_t handle = openNew(path);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(writeNewFileHeader(handle, 8), kResultOk);
  // 12 bytes of RIFF header, 44 of "anih", 12 of "rate" and 12 of frame list header make 80. The
  // RIFF and LIST sizes are still 0 at this stage.
  EXPECT_EQ(krnSeekFile(handle, 0, kKrnSeekCur), 80);
  krnCloseFile(handle);

  Bytes want;
  putTag(want, "RIFF");
  putLE32(want, 0);
  putTag(want, "ACON");
  putTag(want, "anih");
  putLE32(want, 36);
  // The 8 given to writeNewFileHeader comes back as the sixth word.
  for (uint32_t v : {36u, 1u, 1u, 0u, 0u, 8u, 1u, 10u, 1u}) putLE32(want, v);
  putTag(want, "rate");
  putLE32(want, 4);
  putLE32(want, 6);
  putTag(want, "LIST");
  putLE32(want, 0);
  putTag(want, "fram");
  EXPECT_EQ(readFile(path), want);
}

// Each structure is one write; the n-th failing or short stops the writer
// with kErrWrite, and what went before stays.
TEST_F(ChunkWritersTest, WriteFailures) {
  struct Case {
    const char* what;
    bool header;  // writeNewFileHeader, else an 8-bit chunk head
    uint32_t failing;
    size_t kept;  // bytes in the file afterwards, for a failed write
  };
  // kept is the sum of the structures written before the failing one. For the palette that is 8 +
  // 6 + 16 + 40 = 70, for the frame list 12 + 44 + 8 + 4 = 68.
  const Case cases[] = {
      {"RIFF", true, 1, 0},           {"anih", true, 2, 12},
      {"rate header", true, 3, 56},   {"rate entry", true, 4, 64},
      {"frame list", true, 5, 68},    {"chunk header", false, 1, 0},
      {"directory", false, 2, 8},     {"entry", false, 3, 14},
      {"bitmap header", false, 4, 30}, {"palette", false, 5, 70},
  };
  for (const Case& c : cases) {
    for (KrnFault fault : {kKrnFaultFail, kKrnFaultShort}) {
      SCOPED_TRACE(std::string(c.what) + (fault == kKrnFaultFail ? " failed" : " short"));
      // Clears the call counts, so that c.failing and the count checked below start from this
      // case's own writes.
      krnTestReset();
      std::string path = tempPath("fail.bin");
      int32_t handle = openNew(path);
      ASSERT_GE(handle, 0);
      krnTestFailNth(kKrnOpWrite, c.failing, fault);
      int32_t result;
      if (c.header) {
        result = writeNewFileHeader(handle, 1);
      } else {
        FltBitmap image = imageOf(8, 8, 8, 8);
        Bytes record = paletteRecord(entries(256));
        result = writeFrameChunkHead(handle, &image, 8, record.data());
      }
      EXPECT_EQ(result, kErrWrite);
      // The failing write is counted too, so equality shows that the writer tried nothing after
      // it.
      EXPECT_EQ(krnTestCalls(kKrnOpWrite), c.failing);
      krnCloseFile(handle);
      size_t size = readFile(path).size();
      if (fault == kKrnFaultFail) {
        EXPECT_EQ(size, c.kept);
      } else {
        // A short write stores part of its structure, so the file ends beyond the structures
        // before it.
        EXPECT_GT(size, c.kept);
      }
      // The next case opens the same path without truncating; leftover bytes would falsify its
      // size.
      std::remove(path.c_str());
    }
  }
}

}  // namespace
