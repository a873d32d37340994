// PNG-compressed frame images: the header test and the decode. stb_image's
// PNG decoder is compiled into this file alone, with every block it asks for
// taken from the kernel layer under the helpers' tag.
#include "PngImage.h"

#include "AniFormat.h"
#include "BlockTags.h"
#include "FltHost.h"
#include "Krn.h"

namespace {

// A decode of an image of at most 256 x 256 pixels needs no block larger
// than its raw 16-bit RGBA rows, (8 x 256 + 1) x 256 bytes; the inflater
// may double its buffer once past its estimate. Anything larger is a stream
// that inflates beyond its picture, or an image of more data than a cursor
// carries, and fails the decode instead of growing.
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

void pngFree(void* pointer) {
  if (pointer == nullptr) return;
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
