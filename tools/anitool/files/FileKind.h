// What a file holds by its content, as libmagic tells it, for the message
// about a file a command cannot take: a picture of some kind, a cursor of
// another kind, or something else. Only ever asked once a read has failed.
#ifndef ANITOOL_FILEKIND_H
#define ANITOOL_FILEKIND_H

#include <string>

namespace anitool {

enum class FileKind {
  kOther,           // nothing anitool has a word for, or libmagic cannot tell
  kPicture,         // name: "PNG", "GIF", "JPEG"...
  kAnimatedCursor,  // an .ani
  kIcon,            // a .cur or .ico
  kXcursor,         // an X11 cursor, as a theme's cursors/ holds them
};

struct FileType {
  FileKind kind = FileKind::kOther;
  std::string name;  // a picture's format
};

FileType fileType(const std::string& path);

}  // namespace anitool

#endif
