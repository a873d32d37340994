#include "themes/CursorNames.h"

#include <cctype>

#include "files/Paths.h"

namespace anitool {

// The names desktops and toolkits ask for, by role: CSS's cursor keywords
// (which the freedesktop cursor names follow), the X cursor font's names
// that older toolkits ask for, the names GTK and Qt add (size_ver,
// size_fdiag...), and the hash names some toolkits still look up, each as
// the Adwaita cursor theme links it to the cursor of that role. The first
// name of each role is the X cursor font's, which every reader knows.
// Location and person select have no name a desktop asks for; they keep a
// name of their own so that a theme can be turned back into a pack.
const std::array<RoleNames, kRoleCount>& roleNames() {
  static const std::array<RoleNames, kRoleCount> table = {{
      {"normal select", "Arrow", {"left_ptr", "default", "arrow", "top_left_arrow"}},
      {"help select",
       "Help",
       {"question_arrow", "help", "left_ptr_help", "d9ce0ab605698f320427677b458ad60b",
        "5c6cd98b3f3ebcb1f9c7f1c204630408"}},
      {"working in background",
       "AppStarting",
       {"left_ptr_watch", "progress", "3ecb610c1bf2410f44200f48c40d3599", "08e8e1c95fe2fc01f976f1e063a24ccd"}},
      {"busy", "Wait", {"watch", "wait"}},
      {"precision select", "Crosshair", {"crosshair", "cross", "tcross", "cross_reverse", "diamond_cross"}},
      {"text select", "IBeam", {"xterm", "text"}},
      {"handwriting", "NWPen", {"pencil"}},
      {"unavailable",
       "No",
       {"crossed_circle", "not-allowed", "circle", "no-drop", "dnd-no-drop", "03b6e0fcb3499374a867c041f52298f0"}},
      {"vertical resize",
       "SizeNS",
       {"sb_v_double_arrow", "ns-resize", "n-resize", "s-resize", "row-resize", "v_double_arrow", "double_arrow",
        "size_ver", "top_side", "bottom_side", "00008160000006810000408080010102",
        "2870a09082c103050810ffdffffe0204"}},
      {"horizontal resize",
       "SizeWE",
       {"sb_h_double_arrow", "ew-resize", "e-resize", "w-resize", "col-resize", "h_double_arrow", "size_hor",
        "left_side", "right_side", "028006030e0e7ebffc7f7070c0600140", "14fef782d02440884392942c11205230"}},
      {"diagonal resize 1",
       "SizeNWSE",
       {"bd_double_arrow", "nwse-resize", "nw-resize", "se-resize", "size_fdiag", "top_left_corner",
        "bottom_right_corner", "c7088f0f3e6c8088236ef8e1e3e70000"}},
      {"diagonal resize 2",
       "SizeNESW",
       {"fd_double_arrow", "nesw-resize", "ne-resize", "sw-resize", "size_bdiag", "top_right_corner",
        "bottom_left_corner", "fcf1c3c7cd4491d801f1e1c78f100000"}},
      {"move",
       "SizeAll",
       {"fleur", "move", "all-scroll", "size_all", "4498f0e0c1937ffe01fd06f973665830",
        "9081237383d90e509aa00f00170e968f"}},
      {"alternate select", "UpArrow", {"center_ptr", "sb_up_arrow", "up-arrow"}},
      {"link select",
       "Hand",
       {"hand2", "pointer", "hand", "e29285e634086352946a0e7090d73106", "9d800788f1b08800ae810202380a0822"}},
      {"location select", "Pin", {"pin"}},
      {"person select", "Person", {"person"}},
  }};
  return table;
}

// The cursors desktops ask for beyond the roles: the CSS keywords no role
// covers, and the X cursor font's shapes, each with the names GTK, Qt and
// the drag-and-drop protocols ask for it by. Names a pack might use for a
// role ("link", "hand1", "icon") are left out: a file so named is the
// role's.
const std::vector<std::vector<std::string>>& extraCursorNames() {
  static const std::vector<std::vector<std::string>> table = {
      {"context-menu"},
      {"cell", "plus"},
      {"vertical-text"},
      {"alias", "dnd-link", "3085a0e285430894940527032f8b26df", "640fb0e74195791501fd1ed57b41487f",
       "a2a266d0498c3104214a47bd64ab0fc8"},
      {"copy", "dnd-copy", "1081e37283d90000800003c07f3ef6bf", "6407b0e94181790501fd1e167b474872",
       "b66166c04f8c3109214a4fbd64a50fc8"},
      {"grab", "openhand"},
      {"grabbing", "closedhand"},
      {"zoom-in"},
      {"zoom-out"},
      {"dnd-move"},
      {"dnd-ask"},
      {"dnd-none"},
      {"color-picker"},
      {"right_ptr", "draft_large", "draft_small"},
      {"X_cursor", "x-cursor", "pirate"},
      {"dotbox", "dot_box_mask", "draped_box"},
      {"sb_down_arrow", "down-arrow"},
      {"sb_left_arrow", "left-arrow"},
      {"sb_right_arrow", "right-arrow"},
      {"top_tee"},
      {"bottom_tee"},
      {"left_tee"},
      {"right_tee"},
      {"ul_angle"},
      {"ur_angle"},
      {"ll_angle"},
      {"lr_angle"},
  };
  return table;
}

int roleOfRegistryValue(const std::string& value) {
  std::string wanted = lowerAscii(value);
  for (size_t i = 0; i < kRoleCount; i++) {
    if (wanted == lowerAscii(roleNames()[i].registryValue)) return static_cast<int>(i);
  }
  return -1;
}

namespace {

// The name without its extension, in lower case, as names are matched.
std::string lowerStem(const std::string& fileName) {
  std::string stem = fileName;
  size_t dot = stem.rfind('.');
  if (dot != std::string::npos && dot > 0) stem.resize(dot);
  return lowerAscii(stem);
}

// The role one of whose names stem is, in any case; -1 for none.
int roleOfStem(const std::string& stem) {
  for (size_t i = 0; i < kRoleCount; i++) {
    for (const std::string& name : roleNames()[i].names) {
      if (lowerAscii(name) == stem) return static_cast<int>(i);
    }
  }
  return -1;
}

int extraOfStem(const std::string& stem) {
  const auto& table = extraCursorNames();
  for (size_t i = 0; i < table.size(); i++) {
    for (const std::string& name : table[i]) {
      if (lowerAscii(name) == stem) return static_cast<int>(i);
    }
  }
  return -1;
}

// Words of a file name: lower case, split at anything but letters and
// digits and between letters and digits ("Diagonal1" is diagonal, 1).
std::vector<std::string> nameWords(const std::string& fileName) {
  std::string stem = fileName;
  size_t dot = stem.rfind('.');
  if (dot != std::string::npos && dot > 0) stem.resize(dot);
  std::vector<std::string> words;
  std::string word;
  auto finish = [&]() {
    if (!word.empty()) words.push_back(word);
    word.clear();
  };
  for (char raw : stem) {
    unsigned char c = static_cast<unsigned char>(raw);
    if (!std::isalnum(c)) {
      finish();
      continue;
    }
    if (!word.empty() && (std::isdigit(c) != 0) != (std::isdigit(static_cast<unsigned char>(word.back())) != 0)) {
      finish();
    }
    word.push_back(static_cast<char>(std::tolower(c)));
  }
  finish();
  return words;
}

struct NameRule {
  Role role;
  std::vector<std::vector<const char*>> spellings;  // every word of one spelling is in the name
};

// The most particular first: "Working in background" before "busy",
// "up arrow" and "hand pointer" before the normal arrow and pointer.
const std::vector<NameRule>& nameRules() {
  static const std::vector<NameRule> rules = {
      {Role::kHandwriting, {{"handwriting"}, {"pen"}, {"nwpen"}}},
      {Role::kWorking, {{"working"}, {"appstarting"}, {"background"}}},
      {Role::kBusy, {{"busy"}, {"wait"}}},
      {Role::kHelp, {{"help"}}},
      {Role::kPrecision, {{"precision"}, {"cross"}, {"crosshair"}}},
      {Role::kText, {{"text"}, {"beam"}, {"ibeam"}}},
      {Role::kUnavailable, {{"unavailable"}, {"unavail"}, {"no"}}},
      {Role::kDiagonal1, {{"diagonal", "1"}, {"dgn", "1"}, {"nwse"}, {"sizenwse"}}},
      {Role::kDiagonal2, {{"diagonal", "2"}, {"dgn", "2"}, {"nesw"}, {"sizenesw"}}},
      {Role::kVertical, {{"vertical"}, {"vert"}, {"ns"}, {"sizens"}}},
      {Role::kHorizontal, {{"horizontal"}, {"horz"}, {"horiz"}, {"ew"}, {"we"}, {"sizewe"}}},
      {Role::kMove, {{"move"}, {"sizeall"}}},
      {Role::kAlternate, {{"alternate"}, {"alt"}, {"uparrow"}, {"up"}}},
      {Role::kLink, {{"link"}, {"hand"}}},
      {Role::kLocation, {{"location"}, {"pin"}}},
      {Role::kPerson, {{"person"}}},
      {Role::kNormal, {{"normal"}, {"arrow"}, {"pointer"}}},
  };
  return rules;
}

}  // namespace

int roleOfCursorName(const std::string& fileName) { return roleOfStem(lowerStem(fileName)); }

int extraOfFileName(const std::string& fileName) { return extraOfStem(lowerStem(fileName)); }

// A name desktops ask for means what they mean by it before any word of it
// counts: pointer.cur is the link hand, vertical-text.cur no text select.
int roleOfFileName(const std::string& fileName) {
  std::string stem = lowerStem(fileName);
  int named = roleOfStem(stem);
  if (named >= 0) return named;
  if (extraOfStem(stem) >= 0) return -1;
  std::vector<std::string> words = nameWords(fileName);
  auto has = [&](const char* word) {
    for (const std::string& w : words) {
      if (w == word) return true;
    }
    return false;
  };
  for (const NameRule& rule : nameRules()) {
    for (const auto& spelling : rule.spellings) {
      bool all = true;
      for (const char* word : spelling) all = all && has(word);
      if (all) return static_cast<int>(rule.role);
    }
  }
  return -1;
}

}  // namespace anitool
