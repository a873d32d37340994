/*
 * Turns PNG files into RGBA pictures and back. Reading opens the file, checks its signature, then
 * decodes in three guarded steps: the header, the conversions, the rows. The size check sits
 * between the first two, so an oversized picture costs no pixel memory. Writing encodes into the
 * temporary file that writeFileAtomically hands over. Each step that calls into libpng sets its
 * own jump point, and its caller owns the libpng structs and the row table and frees them
 * whichever way the step ends.
 */
#include "pictures/Picture.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "files/RegularFile.h"
#include "files/SafeEdit.h"

namespace anitool {

namespace {

// libpng's own ceiling on a side, lifted so that the header of any valid
// PNG reads and the tool's limit decides.
const png_uint_32 kPngSideCeiling = 0x7FFFFFFF;

struct PngError {
  std::string message;
};

// libpng requires that an error handler does not return. The text is stored before the jump, as it
// is all that decode and encode have left to report; the jump lands in the setjmp of the step that
// is running, so each step must set its own before its first libpng call.
void onPngError(png_structp png, png_const_charp message) {
  static_cast<PngError*>(png_get_error_ptr(png))->message = message;
  png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

// libpng reports errors by longjmp: the routines that call it hold no C++
// object that needs destroying, so the jump skips nothing.
struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngError error;
};

bool readHeader(PngReader* reader, FILE* file, png_uint_32* width, png_uint_32* height) {
  if (setjmp(png_jmpbuf(reader->png))) return false;
  png_set_user_limits(reader->png, kPngSideCeiling, kPngSideCeiling);
  png_init_io(reader->png, file);
  png_read_info(reader->png, reader->info);
  *width = png_get_image_width(reader->png, reader->info);
  *height = png_get_image_height(reader->png, reader->info);
  return true;
}

bool prepareRows(PngReader* reader) {
  if (setjmp(png_jmpbuf(reader->png))) return false;
  png_set_expand(reader->png);  // palette and grey to RGB, tRNS to alpha, low depths to 8
  png_set_strip_16(reader->png);
  png_set_gray_to_rgb(reader->png);
  // Adds a fourth byte only where the file has no alpha of its own, so each pixel is 4 bytes and a
  // row fits Picture's width * 4.
  png_set_add_alpha(reader->png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(reader->png);
  // Makes the conversions above take effect; they must all be requested before this call.
  png_read_update_info(reader->png, reader->info);
  return true;
}

bool readRows(PngReader* reader, png_bytep* rows) {
  if (setjmp(png_jmpbuf(reader->png))) return false;
  png_read_image(reader->png, rows);
  // Reads on to the end of the file's chunks, so a PNG cut off after its last row still counts as
  // broken.
  png_read_end(reader->png, nullptr);
  return true;
}

PngStatus decode(FILE* file, Picture* picture, std::string* message, int32_t maxSide) {
  PngReader reader;
  reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader.error, onPngError, onPngWarning);
  if (reader.png == nullptr) return PngStatus::kBroken;
  reader.info = png_create_info_struct(reader.png);
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  bool ok = reader.info != nullptr && readHeader(&reader, file, &width, &height);
  // Compared unsigned and before any cast to int32_t, as the header's sides come straight from the
  // file.
  if (ok && (width > static_cast<png_uint_32>(maxSide) || height > static_cast<png_uint_32>(maxSide))) {
    png_destroy_read_struct(&reader.png, &reader.info, nullptr);
    *picture = Picture{};
    picture->width = static_cast<int32_t>(width);
    picture->height = static_cast<int32_t>(height);
    return PngStatus::kTooLarge;
  }
  ok = ok && prepareRows(&reader);
  if (ok) {
    *picture = makePicture(static_cast<int32_t>(width), static_cast<int32_t>(height));
    std::vector<png_bytep> rows(height);
    // The rows point into the picture itself, so libpng decodes in place with no copy. The table
    // lives here and not in readRows, where a jump would skip its destructor.
    for (png_uint_32 y = 0; y < height; y++) rows[y] = picture->pixel(0, static_cast<int32_t>(y));
    ok = readRows(&reader, rows.data());
  }
  png_destroy_read_struct(&reader.png, reader.info != nullptr ? &reader.info : nullptr, nullptr);
  if (!ok) *message = reader.error.message.empty() ? "cannot decode" : reader.error.message;
  return ok ? PngStatus::kOk : PngStatus::kBroken;
}

bool writeRows(png_structp png, png_infop info, FILE* file, const Picture& picture, png_bytep* rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width),
               static_cast<png_uint_32>(picture.height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

bool encode(FILE* file, const Picture& picture, std::string* message) {
  PngError error;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, onPngError, onPngWarning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows(static_cast<size_t>(picture.height));
  for (int32_t y = 0; y < picture.height; y++) {
    // png_write_image takes non-const rows but only reads them, so the const picture is not
    // changed.
    rows[static_cast<size_t>(y)] = const_cast<png_bytep>(picture.pixel(0, y));
  }
  bool ok = info != nullptr && writeRows(png, info, file, picture, rows.data());
  png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  if (!ok) *message = error.message.empty() ? "cannot encode" : error.message;
  return ok;
}

}  // namespace

Picture makePicture(int32_t width, int32_t height) {
  Picture picture;
  picture.width = width;
  picture.height = height;
  // Widened before multiplying: 32768 x 16384 x 4 is 2^31, one more than an int32_t holds. Neither
  // side may be negative, as the cast would make it huge.
  picture.rgba.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
  return picture;
}

PngStatus readPng(const std::string& path, Picture* picture, std::string* detail, int32_t maxSide) {
  int fd = -1;
  FileCheck check = openRegularFile(path, O_RDONLY, &fd, detail);
  if (check != FileCheck::kRegular) {
    return check == FileCheck::kMissing ? PngStatus::kMissing
           : check == FileCheck::kNotRegular ? PngStatus::kNotFile
                                             : PngStatus::kBroken;
  }
  FILE* file = fdopen(fd, "rb");
  if (file == nullptr) {
    *detail = std::strerror(errno);
    // errno is turned into text first, since close may overwrite it. From a successful fdopen on,
    // fclose closes the descriptor instead.
    close(fd);
    return PngStatus::kBroken;
  }
  unsigned char signature[8] = {};
  size_t got = std::fread(signature, 1, sizeof signature, file);
  // A file shorter than 8 bytes, an empty one included, is no PNG; one with the signature that
  // fails later is a broken PNG.
  if (got != sizeof signature || png_sig_cmp(signature, 0, sizeof signature) != 0) {
    std::fclose(file);
    return PngStatus::kNotPng;
  }
  // decode does not tell libpng that the signature was consumed, so it has to start from the first
  // byte again.
  std::rewind(file);
  PngStatus status = decode(file, picture, detail, maxSide);
  std::fclose(file);
  return status;
}

PngStatus writePng(const std::string& path, const Picture& picture, std::string* detail) {
  bool ok = writeFileAtomically(
      path,
      [&](int fd, std::string* why) {
        // Its own descriptor: fclose must leave the temporary's lock held.
        int own = dup(fd);
        FILE* file = own >= 0 ? fdopen(own, "wb") : nullptr;
        if (file == nullptr) {
          *why = std::strerror(errno);
          if (own >= 0) close(own);
          return false;
        }
        bool encoded = encode(file, picture, why);
        // Buffered bytes may reach the file only here, so a full disk can show up as a failed
        // close after a good encode. Both must succeed, and an encoder's own message is kept over
        // the close's.
        bool closed = std::fclose(file) == 0;
        if (encoded && !closed) *why = std::strerror(errno);
        return encoded && closed;
      },
      detail);
  return ok ? PngStatus::kOk : PngStatus::kWriteFailed;
}

}  // namespace anitool
