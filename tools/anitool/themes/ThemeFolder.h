// The folder a theme import or export writes: made whole in a temporary
// folder beside it and moved into place at the end, so that it is always
// one whole theme or pack, and an existing one is replaced only when it is
// one anitool made.
//
// The temporary folder is locked (flock on the folder itself) by its maker
// for its whole life, so one found unlocked under the tool's name belongs to
// a run that was killed, and the next run for the same folder removes it.
// SIGINT, SIGTERM and SIGHUP remove it at once; the process then dies of the
// signal as it would have without it. Nothing in the temporary folder may be
// written through writeFileAtomically while it is held: a new file's write
// locks its folder, and this one is locked already. Files go in with
// writeBuiltFile, or are written in a subfolder and moved in.
#ifndef ANITOOL_THEMEFOLDER_H
#define ANITOOL_THEMEFOLDER_H

#include <string>
#include <vector>

namespace anitool {

struct OutFolder {
  std::string path;    // as given
  std::string kind;    // in messages: "cursor theme", "cursor pack"
  // What anitool writes at the top of one: the entries that make a folder
  // one of its kind, and those it may also hold. A name ending in '/' is a
  // folder, any other a regular file.
  std::vector<std::string> required;
  std::vector<std::string> allowed;
  bool replace = false;  // there is one to replace
  std::string built;   // the temporary folder beside it
  int lockFd = -1;     // holds the temporary folder's lock
};

// A free name, or with force a folder (not a link) that holds exactly what
// anitool writes in one of its kind; never a folder that holds source.
// False with why, in one line.
bool checkOutFolder(OutFolder* out, bool force, const std::string& source, std::string* why);
// Removes the temporary folders killed runs left beside it, then makes its
// own, mode 0755, locked.
bool makeBuiltFolder(OutFolder* out, std::string* why);
// A new regular file in the built folder, flushed.
bool writeBuiltFile(const OutFolder& out, const std::string& name, const std::string& bytes, std::string* why);
// Moves the built folder to its place: into the free name, or by swapping
// it with the old one, which is then removed. On failure the built folder
// is removed and the old one is as it was.
bool putInPlace(OutFolder* out, std::string* why);
// Removes the built folder (links are removed, never followed).
void abandonBuilt(OutFolder* out);

// The names a temporary folder for path takes: ".NAME.anitool-" and six
// letters or digits.
bool isBuiltFolderName(const std::string& path, const std::string& name);

}  // namespace anitool

#endif
