// Edits that leave the original untouched unless they succeed: the filter
// edits in place and rolls nothing back, so the tool gives it a copy beside
// the original and renames the copy over the original only on success.
#ifndef ANITOOL_SAFEEDIT_H
#define ANITOOL_SAFEEDIT_H

#include <string>

namespace anitool {

struct EditCopy {
  std::string original;
  std::string copy;  // in the original's folder, so the rename stays on one file system
  bool pending = false;
};

// A copy of an existing file to edit. A file without write permission is
// refused, here and by beginCreate.
bool beginEdit(const std::string& original, EditCopy* edit, std::string* detail);
// A fresh name for a file the filter is to create, to replace original.
bool beginCreate(const std::string& original, EditCopy* edit, std::string* detail);
// Flushes the copy to disk and renames it over the original.
bool commitEdit(EditCopy* edit, std::string* detail);
// Removes the copy; the original stays as it was.
void abandonEdit(EditCopy* edit);

}  // namespace anitool

#endif
