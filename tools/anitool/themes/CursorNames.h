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

// The role a pack's file plays by its name alone (extension included or
// not), from the English words packs name their files by: "Busy.ani",
// "Text Select.cur", "diagonal_resize_2.ani"; -1 for none.
int roleOfFileName(const std::string& fileName);

}  // namespace anitool

#endif
