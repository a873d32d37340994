// Edits that leave the original untouched unless they succeed: the filter
// edits in place and rolls nothing back, so the tool gives it a copy beside
// the original and renames the copy over the original only on success.
//
// One edit of a file at a time: an edit holds an exclusive lock (flock) on
// the file for its whole run, so a second edit waits for the first and then
// edits its result. The copy is locked by its maker as well, so any copy
// found unlocked belongs to an edit that was killed, and the next edit of
// the file removes it. A symbolic link is followed: its target is edited and
// the link stays. anitool is built for POSIX systems only.
//
// The copy takes the file's owner, group, mode and extended attributes (its
// ACLs among them) before it replaces it. A file with other hard links is
// not edited through a copy, which would leave the other names with the old
// content; it is edited in place instead when asked (EditWay::kInPlace),
// under the same lock, without the copy's all-or-nothing promise: a
// failure leaves the file as far as the filter got.
#ifndef ANITOOL_SAFEEDIT_H
#define ANITOOL_SAFEEDIT_H

#include <cstddef>
#include <functional>
#include <string>

namespace anitool {

enum class EditWay { kCopy, kInPlace };

struct EditCopy {
  std::string original;  // as the user named it
  std::string target;    // the file edited: original with its links followed
  std::string copy;      // in the target's folder, so the rename stays on one file system
  int lockFd = -1;       // the target, or its folder while the target does not exist
  int copyFd = -1;       // holds the copy's lock
  bool targetExisted = false;
  bool pending = false;
  bool inPlace = false;  // the edit's calls go to target itself; there is no copy
};

// The file the edit's calls go to: the copy, or the target when in place.
inline const std::string& editedPath(const EditCopy& edit) { return edit.inPlace ? edit.target : edit.copy; }

// A copy of an existing file to edit, or with kInPlace the file itself. A
// file without write permission is refused, here and by beginCreate, and
// so is a file with other hard links unless in place. Waits while another
// edit runs.
bool beginEdit(const std::string& original, EditCopy* edit, std::string* detail,
               EditWay way = EditWay::kCopy);
// An empty copy for the filter to create a file in, to replace original.
bool beginCreate(const std::string& original, EditCopy* edit, std::string* detail);
// Flushes the copy to disk and renames it over the original. A file created
// by someone else while this edit made a new one is not replaced. In place:
// flushes the file.
bool commitEdit(EditCopy* edit, std::string* detail);
// Removes the copy; the original stays as it was (in place: as far as the
// edit got).
void abandonEdit(EditCopy* edit);

// A file written whole or not at all, for every file the tool makes that is
// not an edit (exports, extracted frames, pictures). write gets a locked
// temporary beside path (an edit's copy name, so the next write of path
// removes what a killed run left), created empty with mode 0600 and given
// path's mode, or a new file's under the umask; it writes there and leaves
// the descriptor open. Only when it returns true is the temporary flushed and
// renamed over path; otherwise, or when that fails, path is as it was.
// detail says why it failed; write sets it for its own failures.
using OutputWriter = std::function<bool(int fd, std::string* detail)>;
bool writeFileAtomically(const std::string& path, const OutputWriter& write, std::string* detail);
// The same for a writer that writes by the temporary's name, as the filter
// opens its files: it gets the name, not the descriptor.
using NamedOutputWriter = std::function<bool(const std::string& temporary, std::string* detail)>;
bool writeNamedFileAtomically(const std::string& path, const NamedOutputWriter& write, std::string* detail);
// The same for bytes already in memory.
bool writeBytesAtomically(const std::string& path, const void* bytes, size_t length, std::string* detail);

// flock(2) that waits on through signals: locks are advisory, and a signal
// during the wait just means waiting again.
int lockWaiting(int fd, int operation);

// All of bytes written to fd, through short and interrupted writes; errno
// says why not.
bool writeAll(int fd, const void* bytes, size_t length);

// The copies a killed edit of target may have left, by name: the tool's
// copy names for target, whatever their lock.
bool isCopyName(const std::string& target, const std::string& name);

}  // namespace anitool

#endif
