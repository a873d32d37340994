#include "files/FileKind.h"

#include <magic.h>

#include <algorithm>
#include <iterator>

namespace anitool {

namespace {

struct PictureName {
  const char* mime;
  const char* name;
};

// The formats people keep pictures in, by the MIME types libmagic gives
// them; any other image/ type is named by its subtype.
const PictureName kPictureNames[] = {
    {"image/png", "PNG"},   {"image/gif", "GIF"},   {"image/jpeg", "JPEG"}, {"image/bmp", "BMP"},
    {"image/x-ms-bmp", "BMP"}, {"image/webp", "WebP"}, {"image/tiff", "TIFF"}, {"image/svg+xml", "SVG"},
    {"image/avif", "AVIF"}, {"image/heic", "HEIC"}, {"image/x-portable-pixmap", "PPM"},
};

const char* const kIconTypes[] = {"image/vnd.microsoft.icon", "image/x-icon", "image/x-win-bitmap"};

// libmagic's answer for the file with these flags, or empty.
std::string ask(magic_t cookie, int flags, const std::string& path) {
  if (magic_setflags(cookie, flags) != 0) return "";
  const char* answer = magic_file(cookie, path.c_str());
  return answer != nullptr ? answer : "";
}

}  // namespace

FileType fileType(const std::string& path) {
  FileType type;
  magic_t cookie = magic_open(MAGIC_NONE);
  if (cookie == nullptr) return type;
  if (magic_load(cookie, nullptr) != 0) {
    magic_close(cookie);
    return type;
  }
  std::string mime = ask(cookie, MAGIC_MIME_TYPE, path);
  if (mime == "application/x-navi-animation") {
    type.kind = FileKind::kAnimatedCursor;
  } else if (std::any_of(std::begin(kIconTypes), std::end(kIconTypes), [&](const char* t) { return mime == t; })) {
    type.kind = FileKind::kIcon;
  } else if (mime.compare(0, 6, "image/") == 0) {
    type.kind = FileKind::kPicture;
    type.name = mime.substr(6);
    for (const PictureName& known : kPictureNames) {
      if (mime == known.mime) type.name = known.name;
    }
  } else if (ask(cookie, MAGIC_NONE, path).compare(0, 10, "X11 cursor") == 0) {
    // libmagic names X11 cursors but gives them no MIME type of their own.
    type.kind = FileKind::kXcursor;
  }
  magic_close(cookie);
  return type;
}

}  // namespace anitool
