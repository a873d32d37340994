// PNG-compressed frame images: the header test, the decode and the encode.
// stb_image's PNG decoder and stb_image_write's PNG encoder are compiled
// into this file alone, with every block they ask for taken from the kernel
// layer under the helpers' tag.
#include "PngImage.h"

#include "AniFormat.h"
#include "BlockTags.h"
#include "FltHost.h"
#include "Krn.h"

#include <zlib.h>

namespace {

// A decode of an image of at most 256 x 256 pixels needs no block larger
// than its raw 16-bit RGBA rows, (8 x 256 + 1) x 256 bytes; the inflater
// may double its buffer once past its estimate. Anything larger is a stream
// that inflates beyond its picture, or an image of more data than a cursor
// carries, and fails the decode instead of growing. The encode of a
// 256 x 256 8-bit image stays below it too: its filtered rows are
// (4 x 256 + 1) x 256 bytes, and its stream grows to at most twice that.
constexpr uint64_t kPngLargestBlock = 2 * (8 * kMaxPngSide + 1) * kMaxPngSide;

// Each block carries its size in front of it: the inflater's realloc
// hands the old size, the others do not.
constexpr uint32_t kBlockHead = 8;

void* pngAllocate(size_t size) {
  if (size > kPngLargestBlock) return nullptr;
  uint32_t bytes = static_cast<uint32_t>(size) + kBlockHead;
  uint8_t* block = static_cast<uint8_t*>(krnAllocate(bytes, 1, __LINE__, kSourceUtils));
  if (block == nullptr) return nullptr;
  storeLE32(block, static_cast<uint32_t>(size));
  return block + kBlockHead;
}

// The deflated stream the encoder holds: when the block it asks for next is
// refused, the encoder returns without freeing it, and encodePng frees it.
// One for each thread, so encodes on several threads stay apart.
thread_local void* tDeflated = nullptr;

void pngFree(void* pointer) {
  if (pointer == nullptr) return;
  if (pointer == tDeflated) tDeflated = nullptr;
  krnFree(static_cast<uint8_t*>(pointer) - kBlockHead, __LINE__, kSourceUtils);
}

void* pngReallocate(void* pointer, size_t size) {
  void* grown = pngAllocate(size);
  if (grown == nullptr || pointer == nullptr) return grown;
  uint32_t held = loadLE32(static_cast<uint8_t*>(pointer) - kBlockHead);
  krnCopyMemory(grown, pointer, held < size ? held : static_cast<uint32_t>(size));
  pngFree(pointer);
  return grown;
}

}  // namespace

// Only the PNG decoder, reading from memory; no failure strings, so the
// decoder writes no shared state and calls on several threads stay apart.
// No SIMD paths, so the Linux and Windows builds give the same bytes.
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_NO_SIMD
#define STBI_NO_FAILURE_STRINGS
#define STBI_MAX_DIMENSIONS kMaxPngSide
#define STBI_MALLOC(size) pngAllocate(size)
#define STBI_REALLOC(pointer, size) pngReallocate(pointer, size)
#define STBI_FREE(pointer) pngFree(pointer)
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

namespace {

voidpf zlibAllocate(voidpf opaque, uInt items, uInt size) {
  (void)opaque;
  uint64_t bytes = uint64_t{items} * size;
  return bytes > kPngLargestBlock ? Z_NULL : pngAllocate(static_cast<size_t>(bytes));
}

void zlibFree(voidpf opaque, voidpf pointer) {
  (void)opaque;
  pngFree(pointer);
}

// The encoder's deflate: zlib's, at the level stb_image_write asks for,
// into one block of zlib's bound for the data; null when a block is refused
// (the encoder then gives up and frees what it holds).
unsigned char* zlibCompress(unsigned char* data, int length, int* outLength, int quality) {
  *outLength = 0;
  z_stream stream;
  krnFillMemory(&stream, 0, sizeof stream);
  stream.zalloc = zlibAllocate;
  stream.zfree = zlibFree;
  int level = quality < Z_BEST_COMPRESSION ? quality : Z_BEST_COMPRESSION;
  if (length < 0 || deflateInit(&stream, level) != Z_OK) return nullptr;
  uLong bound = deflateBound(&stream, static_cast<uLong>(length));
  uint8_t* out = bound <= kPngLargestBlock ? static_cast<uint8_t*>(pngAllocate(bound)) : nullptr;
  if (out != nullptr) {
    stream.next_in = data;
    stream.avail_in = static_cast<uInt>(length);
    stream.next_out = out;
    stream.avail_out = static_cast<uInt>(bound);
    if (deflate(&stream, Z_FINISH) == Z_STREAM_END) {
      *outLength = static_cast<int>(stream.total_out);
    } else {
      pngFree(out);
      out = nullptr;
    }
  }
  deflateEnd(&stream);
  tDeflated = out;
  return out;
}

}  // namespace

// Only the encoder to memory, its deflate zlib's.
#define STBI_WRITE_NO_STDIO
#define STBIW_ZLIB_COMPRESS zlibCompress
#define STBIW_MALLOC(size) pngAllocate(size)
#define STBIW_REALLOC(pointer, size) pngReallocate(pointer, size)
#define STBIW_FREE(pointer) pngFree(pointer)
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

int32_t decodePng(const uint8_t* data, uint32_t size, int32_t width, int32_t height,
                  uint8_t** pixels) {
  *pixels = nullptr;
  if (size > static_cast<uint32_t>(INT32_MAX)) return kErrBadFormat;
  int x = 0;
  int y = 0;
  int channels = 0;
  stbi_uc* rgba = stbi_load_from_memory(data, static_cast<int>(size), &x, &y, &channels, 4);
  if (rgba == nullptr) return kErrBadFormat;
  if (x != width || y != height) {
    stbi_image_free(rgba);
    return kErrBadFormat;
  }
  // Red and blue change places: rows go out in the order 32-bit DIBs store.
  uint32_t count = static_cast<uint32_t>(width) * static_cast<uint32_t>(height);
  for (uint32_t i = 0; i < count; i++) {
    uint8_t red = rgba[4 * i];
    rgba[4 * i] = rgba[4 * i + 2];
    rgba[4 * i + 2] = red;
  }
  *pixels = rgba;
  return kResultOk;
}

void freePngPixels(uint8_t* pixels) {
  if (pixels != nullptr) stbi_image_free(pixels);
}

int32_t encodePng(const uint8_t* rgba, int32_t width, int32_t height, uint8_t** png,
                  uint32_t* bytes) {
  *png = nullptr;
  *bytes = 0;
  int length = 0;
  tDeflated = nullptr;
  unsigned char* stream = stbi_write_png_to_mem(rgba, 4 * width, width, height, 4, &length);
  if (tDeflated != nullptr) pngFree(tDeflated);
  if (stream == nullptr || length <= 0) {
    if (stream != nullptr) pngFree(stream);
    return kErrNoMemory;
  }
  // An even length keeps the frame's chunk even, so the next chunk starts
  // right behind it both for readers that step by the size and for those
  // that skip a pad byte after an odd one; the decoder stops at IEND.
  if ((length & 1) != 0) {
    unsigned char* even = static_cast<unsigned char*>(pngReallocate(stream, static_cast<size_t>(length) + 1));
    if (even == nullptr) {
      pngFree(stream);
      return kErrNoMemory;
    }
    stream = even;
    stream[length++] = 0;
  }
  *png = stream;
  *bytes = static_cast<uint32_t>(length);
  return kResultOk;
}

void freePngBytes(uint8_t* png) { pngFree(png); }
