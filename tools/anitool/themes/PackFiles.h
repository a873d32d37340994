// The files of a cursor pack's folder, found as Windows finds the files an
// install.inf names, and held inside the folder: a pack is someone else's
// folder, and a name in it may lead anywhere.
#ifndef ANITOOL_PACKFILES_H
#define ANITOOL_PACKFILES_H

#include <string>

namespace anitool {

// What the .inf's bytes were: the file names it gives may be spelled in
// the folder in that code page's own bytes.
enum class InfCharset { kUtf8, kUtf16, kWindows1252 };

// The file in folder that a path given in the .inf names, as Windows finds
// it: in any case (ASCII letters), spaces kept. A path that starts with a
// folder number (%10%\Cursors\Pack\Busy.ani: where CopyFiles put the
// pack's files, which it copies side by side) names its last component; any
// other path is taken inside folder, one component at a time. A name from
// a Windows-1252 .inf is matched in its Windows-1252 bytes, as the pack was
// written, and in UTF-8, as an unpacker may have renamed it; a folder that
// holds both is refused, naming both, rather than one taken for the other.
// Refused, with why: "..", an absolute path (/..., \\..., C:\...), a name
// that is missing or no regular file, or one whose links lead outside
// folder.
bool resolvePackFile(const std::string& folder, const std::string& given, std::string* path, std::string* why,
                     InfCharset charset = InfCharset::kUtf8);
// The last check of resolvePackFile: path, its links followed, is a regular
// file inside folder.
bool checkInsidePack(const std::string& folder, const std::string& path, std::string* why);

}  // namespace anitool

#endif
