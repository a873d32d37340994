// The roles a cursor plays on a desktop, as a Windows pack assigns its files
// to them, and the names X11 desktops and toolkits ask a cursor theme for
// in each role.
#ifndef ANITOOL_CURSORNAMES_H
#define ANITOOL_CURSORNAMES_H

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace anitool {

// In the order of a scheme's list of files: its positions are these roles.
enum class Role {
  kNormal,
  kHelp,
  kWorking,  // working in background: the pointer stays usable
  kBusy,
  kPrecision,
  kText,
  kHandwriting,
  kUnavailable,
  kVertical,
  kHorizontal,
  kDiagonal1,  // top left to bottom right
  kDiagonal2,  // top right to bottom left
  kMove,
  kAlternate,
  kLink,
  kLocation,
  kPerson
};
inline constexpr size_t kRoleCount = 17;

struct RoleNames {
  const char* words;          // "normal select", for people
  const char* registryValue;  // the value under Control Panel\Cursors, "Arrow"
  // What the theme's cursors/ folder holds for the role: the first is the
  // file, the others links to it. Never empty; no name is in two roles.
  std::vector<std::string> names;
};

const std::array<RoleNames, kRoleCount>& roleNames();
inline const RoleNames& namesOf(Role role) { return roleNames()[static_cast<size_t>(role)]; }

// The role whose registry value this is, in any case; -1 for none.
int roleOfRegistryValue(const std::string& value);

// Cursors desktops and toolkits ask for that are no role of a pack's
// (grab, zoom-in, alias...): each group's first name is the theme's file,
// the others links to it. No name is in two groups or in a role.
const std::vector<std::vector<std::string>>& extraCursorNames();

// The role a pack's file plays by its name alone (extension included or
// not, in any case): one of the role's names exactly ("pointer.cur",
// "not-allowed.cur", "left_ptr_watch.ani"), else the English words packs
// name their files by ("Busy.ani", "Text Select.cur",
// "diagonal_resize_2.ani"); -1 for none, and for a file named after an
// extra cursor ("vertical-text.cur" is not text select).
int roleOfFileName(const std::string& fileName);

// The role one of whose names a file is named after exactly (extension
// included or not, in any case); -1 for none.
int roleOfCursorName(const std::string& fileName);

// The group of extraCursorNames a file is named after exactly (extension
// included or not, in any case); -1 for none.
int extraOfFileName(const std::string& fileName);

}  // namespace anitool

#endif
