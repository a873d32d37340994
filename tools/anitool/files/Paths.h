// Paths and folders as every layer names them: Linux names are bytes, so
// nothing here decodes or normalises a name beyond what it says.
#ifndef ANITOOL_PATHS_H
#define ANITOOL_PATHS_H

#include <sys/stat.h>

#include <string>
#include <vector>

namespace anitool {

// The path with every link followed, absolute; empty when it names nothing
// (or a link that leads nowhere).
std::string realPath(const std::string& path);

// The folder a path is in, "." for a bare name: where its temporaries go,
// so that a rename stays on one file system.
std::string parentFolder(const std::string& path);

// Two stats of one file: a name that still names what was opened.
bool sameFile(const struct stat& a, const struct stat& b);

// The names in a folder, "." and ".." aside, in byte order: a listing that
// comes out the same on every run. As far as the folder could be read: a
// non-empty why, when given, says why it could not be read to the end.
std::vector<std::string> folderNames(const std::string& folder, std::string* why = nullptr);

// ASCII letters in lower case, every other byte as it is: names matched in
// any case as Windows matches them, and extensions.
std::string lowerAscii(const std::string& text);

}  // namespace anitool

#endif
