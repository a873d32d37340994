// The folder a theme import or export writes: made whole in a temporary
// folder beside it and moved into place at the end, so that it is always
// one whole theme or pack, and an existing one is replaced only when it is
// of the same kind.
#ifndef ANITOOL_THEMEFOLDER_H
#define ANITOOL_THEMEFOLDER_H

#include <string>

namespace anitool {

struct OutFolder {
  std::string path;    // as given
  std::string marker;  // the file that makes a folder one of its kind: index.theme, install.inf
  bool replace = false;  // there is one to replace
  std::string built;   // the temporary folder beside it
};

// A free name, or with force a folder (not a link) that holds the marker
// as a regular file; never a folder that holds source. False with why.
bool checkOutFolder(OutFolder* out, bool force, const std::string& source, std::string* why);
// The temporary folder beside it, mode 0755.
bool makeBuiltFolder(OutFolder* out, std::string* why);
// Moves the built folder to its place: into the free name, or by swapping
// it with the old one, which is then removed. On failure the built folder
// is removed and the old one is as it was.
bool putInPlace(OutFolder* out, std::string* why);
// Removes the built folder (links are removed, never followed).
void abandonBuilt(OutFolder* out);

}  // namespace anitool

#endif
