// A pack's install.inf as packs write it, read by the tool's own reader:
// every encoding packs use, any case, comments, quotes, %key% replacement,
// both ways of naming a scheme's files, and the paths that would lead out
// of the pack's folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include "Files.h"
#include "Peers.h"
#include "themes/CursorNames.h"
#include "themes/InfFile.h"

using namespace anitool;

namespace {

// Each character becomes a pair of bytes whose other half is zero, after the mark that tells the
// byte order: 'S' (0x53) gives 53 00 in little endian and 00 53 in big endian. The input has to be
// ASCII, since a UTF-8 sequence would be widened byte by byte into the wrong characters.
std::string utf16(const std::string& ascii, bool little) {
  std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
  for (char c : ascii) {
    out.push_back(little ? c : '\0');
    out.push_back(little ? '\0' : c);
  }
  return out;
}

TEST(InfText, EachEncodingPacksWriteComesBackAsUtf8) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string text;  // empty: refused
  };
  // Texts holding zero bytes are given with their length, because a plain literal would end at the
  // first zero. Literals are split before a letter such as "b" because a hex escape takes in every
  // hex digit that follows. The surrogate pair D83D DE00 works out as 0x10000 + (0x3D << 10) +
  // 0x200 = 0x1F600, which is F0 9F 98 80 in UTF-8.
  const std::vector<Case> cases = {
      {"UTF-8", "a\xC3\xA9" "b", "a\xC3\xA9" "b"},
      {"UTF-8 with its mark", "\xEF\xBB\xBF[x]", "[x]"},
      {"UTF-16 LE with its mark", utf16("[Strings]\r\n", true), "[Strings]\r\n"},
      {"UTF-16 BE with its mark", utf16("[Strings]\r\n", false), "[Strings]\r\n"},
      {"UTF-16 LE, a pair of surrogates", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80"},
      {"Windows-1252", "caf\xE9 \x80", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"Windows-1252, a byte it leaves undefined", "a\x81" "b", ""},
      {"UTF-16 LE cut inside a character", std::string("\xFF\xFE[\x00x", 5), ""},
      {"UTF-16 LE, a lone surrogate", std::string("\xFF\xFE\x00\xD8" "a\x00", 6), ""},
      {"bad UTF-8 after the UTF-8 mark", "\xEF\xBB\xBF\xC3(", ""},
      {"UTF-16 without a mark", std::string("[\x00S\x00]\x00", 6), ""},
      {"larger than any pack's", std::string(kMaxInfBytes + 1, 'a'), ""},
  };
  for (const Case& c : cases) {
    std::string text;
    std::string why;
    bool ok = decodeInfText(c.bytes, &text, &why);
    // An empty expected text stands for a refusal, so this table can't hold a case where an empty
    // text is accepted.
    EXPECT_EQ(ok, !c.text.empty()) << c.what << ": " << why;
    // This holds for refused bytes too: text starts empty in each round and must still be empty
    // after a failure, so no half-decoded text reaches the caller.
    EXPECT_EQ(text, c.text) << c.what;
    if (!ok) {
      EXPECT_FALSE(why.empty()) << c.what;
    }
  }
}

// The files of the roles a case names, the rest empty.
using Files = std::map<Role, std::string>;

// One install.inf and what reading it must give. Roles missing from files must come out empty, and
// the two counts default to zero, so a case that leaves them out also demands that nothing is
// reported.
struct SchemeCase {
  const char* what;
  std::string inf;
  std::string name;
  Files files;
  size_t problems = 0;  // entries left out
  size_t notes = 0;     // nothing left out
};

// The list's place for each role, as a scheme line writes them.
const char kSchemeStrings[] =
    "[Strings]\r\n"
    "CUR_DIR = \"Cursors\\Pack\"\r\n"
    "SCHEME_NAME = \"Pack\"\r\n"
    "pointer = \"Normal Select.ani\"\r\n"
    "Help = \"help.cur\"\r\n"
    "Work=\"Working In Background.ani\"\r\n"
    "busy = \"Busy.ani\"\r\n"
    "Text = \"Text.cur\"\r\n"
    "hand= \"Link Select.ani\"\r\n";

// The table is built on the first call and shared by the tests of this suite. The encoding test
// takes entry 0, so the first case must stay first, stay pure ASCII and keep its name and link
// file. In a scheme line a file's role is its position: in the first case Busy is at 3, the empty
// entry leaves position 4 without a file, and text follows at 5.
const std::vector<SchemeCase>& schemeCases() {
  static const std::vector<SchemeCase> cases = {
      {"a scheme line with replaced names, mixed-case keys, CRLF",
       std::string("[Version]\r\nsignature=\"$CHICAGO$\"\r\n\r\n[Scheme.Reg]\r\n"
                   "HKCU,\"Control Panel\\Cursors\\Schemes\",\"%SCHEME_NAME%\",0x00020000,"
                   "\"%10%\\%CUR_DIR%\\%POINTER%,%10%\\%CUR_DIR%\\%help%,%10%\\%CUR_DIR%\\%work%,"
                   "%10%\\%CUR_DIR%\\%Busy%,,%10%\\%CUR_DIR%\\%text%,,,,,,,,,%10%\\%CUR_DIR%\\%Hand%\"\r\n\r\n") +
           kSchemeStrings,
       "Pack",
       {{Role::kNormal, "%10%\\Cursors\\Pack\\Normal Select.ani"},
        {Role::kHelp, "%10%\\Cursors\\Pack\\help.cur"},
        {Role::kWorking, "%10%\\Cursors\\Pack\\Working In Background.ani"},
        {Role::kBusy, "%10%\\Cursors\\Pack\\Busy.ani"},
        {Role::kText, "%10%\\Cursors\\Pack\\Text.cur"},
        {Role::kLink, "%10%\\Cursors\\Pack\\Link Select.ani"}}},
      {"values per role, keys and sections in any case, LF",
       "[wreg]\n"
       "HKCU,\"Control Panel\\Cursors\",,0x00020000,\"%scheme_name%\"\n"
       "HKCU,\"Control Panel\\Cursors\",arrow,0x00020000,\"%10%\\%CUR_DIR%\\%pointer%\"\n"
       "hkey_current_user,\"control panel\\cursors\\\",APPSTARTING,0x00020000,\"%10%\\%CUR_DIR%\\%work%\"\n"
       "HKCU,\"Control Panel\\Cursors\",Scheme Source,0x00010001,2\n"
       "HKCU,\"Control Panel\\Cursors\",SizeNESW,0x00020000,\"%10%\\%CUR_DIR%\\dgn2.cur\"\n"
       "[STRINGS]\n"
       "cur_dir = \"Cursors\\Pack\"\n"
       "Scheme_Name = \"Pack\"\n"
       "POINTER = \"Normal Select.ani\"\n"
       "work = \"Working In Background.ani\"\n",
       "Pack",
       {{Role::kNormal, "%10%\\Cursors\\Pack\\Normal Select.ani"},
        {Role::kWorking, "%10%\\Cursors\\Pack\\Working In Background.ani"},
        {Role::kDiagonal2, "%10%\\Cursors\\Pack\\dgn2.cur"}}},
      {"comments, quotes, %% and a line that goes on",
       "; made by hand ; with \"quotes\"\n"
       "[Scheme.Reg] ; the scheme\n"
       "HKCU,\"Control Panel\\Cursors\\Schemes\",\"Semi;colon\" , 0x00020000, \\\n"
       "   \"a;b.ani, say \"\"hi\"\".cur ,100%%.ani\" ; files\n",
       "Semi;colon",
       {{Role::kNormal, "a;b.ani"}, {Role::kHelp, "say \"hi\".cur"}, {Role::kWorking, "100%.ani"}}},
      {"both forms: the values the install applies, and the list for what they leave empty",
       "[Scheme.Reg]\n"
       "HKCU,\"Control Panel\\Cursors\\Schemes\",\"Both\",0x00020000,\"list.ani,,,,,,,,,,,,,,,list-pin.ani\"\n"
       "HKCU,\"Control Panel\\Cursors\",Arrow,0x00020000,\"value.ani\"\n"
       "HKCU,\"Control Panel\\Cursors\",Help,0x00020000,\"help.ani\"\n",
       "Both",
       {{Role::kNormal, "value.ani"}, {Role::kHelp, "help.ani"}, {Role::kLocation, "list-pin.ani"}}},
      {"the machine's scheme line, as converters write it, and empty entries past the last role",
       "[Scheme.Reg]\n"
       "HKLM,\"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Control Panel\\Cursors\\Schemes\",\"Machine\",,"
       "\"arrow.cur,help.cur,,,,,,,,,,,,,,,,,,,\"\n"
       // Not a place any scheme is read from.
       "HKLM,\"Software\\Cursors\\Schemes\",\"Other\",,\"other.cur\"\n",
       "Machine",
       {{Role::kNormal, "arrow.cur"}, {Role::kHelp, "help.cur"}}},
      {"a list of 10,000 files, and a second scheme",
       [] {
         // The names count up from 0.ani, so each one shows its own position in the list. Entries
         // from kRoleCount on have no role to go to, and the case allows one problem and one note
         // in total, not one for each surplus entry.
         std::string list;
         for (int i = 0; i < 10000; i++) list += (i > 0 ? "," : "") + std::to_string(i) + ".ani";
         return "[s]\nHKCU,\"Control Panel\\Cursors\\Schemes\",\"Long\",0x00020000,\"" + list +
                "\"\nHKCU,\"Control Panel\\Cursors\\Schemes\",\"Other\",0x00020000,\"x.ani\"\n";
       }(),
       "Long",
       [] {
         // Role values double as positions in the list, so the role with value 3 must get 3.ani.
         Files files;
         for (size_t i = 0; i < kRoleCount; i++) files[static_cast<Role>(i)] = std::to_string(i) + ".ani";
         return files;
       }(),
       1,
       1},
      {"10,000 values of one role",
       [] {
         // The same role is set again and again, and the last value wins: 9999.ani. The repeats
         // must add up to a single problem, so a hostile or broken pack can't flood the report.
         std::string inf = "[s]\n";
         for (int i = 0; i < 10000; i++) {
           inf += "HKCU,\"Control Panel\\Cursors\",Wait,0x00020000,\"" + std::to_string(i) + ".ani\"\n";
         }
         return inf;
       }(),
       "",
       {{Role::kBusy, "9999.ani"}},
       1},
      {"a string repeated past the limit of a value",
       "[s]\nHKCU,\"Control Panel\\Cursors\",Arrow,0x00020000,\"%big%%big%%big%\"\n"
       "HKCU,\"Control Panel\\Cursors\",Wait,0x00020000,\"busy.ani\"\n[Strings]\nbig=\"" +
           std::string(kMaxInfValueBytes / 2 + 1, 'x') + "\"\n",
       "",
       {{Role::kBusy, "busy.ani"}},
       1},
      {"no cursors at all", "[Version]\nsignature=\"$CHICAGO$\"\n", "", {}},
  };
  // In the case of the repeated string, big is one byte more than half the limit, so one copy fits
  // and two don't: with a limit of 100 it would be 51 bytes, and two make 102. Only the Arrow
  // value is lost to it; Wait, on the next line, must still be read.
  return cases;
}

TEST(InfScheme, EachFormGivesTheFilesOfItsRoles) {
  for (const SchemeCase& c : schemeCases()) {
    SCOPED_TRACE(c.what);
    // The parsed file is kept in a variable of its own because its problems are counted below
    // along with those of the scheme.
    InfFile inf = parseInf(c.inf);
    InfScheme scheme = readScheme(inf);
    EXPECT_EQ(scheme.name, c.name);
    for (size_t i = 0; i < kRoleCount; i++) {
      auto wanted = c.files.find(static_cast<Role>(i));
      // Every role is checked, not just those the case lists, so a file that lands in the wrong
      // role fails twice: once where it is missing and once where it should be empty.
      EXPECT_EQ(scheme.files[i], wanted == c.files.end() ? "" : wanted->second) << namesOf(static_cast<Role>(i)).words;
    }
    // Either step may report an entry it leaves out, so only the sum is fixed, and the case
    // doesn't depend on which step noticed.
    EXPECT_EQ(inf.problems.size() + scheme.problems.size(), c.problems);
    EXPECT_EQ(scheme.notes.size(), c.notes);
  }
}

// The same text in every encoding gives the same scheme.
TEST(InfScheme, Utf16AndUtf8GiveTheSameScheme) {
  const SchemeCase& first = schemeCases()[0];
  // The decoded text goes through the same parse as the plain one. A mark left at its start or a
  // stray zero byte would spoil the section names and keys, and the scheme would come out
  // different.
  for (const std::string& bytes : {utf16(first.inf, true), utf16(first.inf, false), "\xEF\xBB\xBF" + first.inf}) {
    std::string text;
    std::string why;
    // Stops here on failure, as parsing an empty text would only add misleading failures about the
    // name and the files.
    ASSERT_TRUE(decodeInfText(bytes, &text, &why)) << why;
    InfScheme scheme = readScheme(parseInf(text));
    EXPECT_EQ(scheme.name, "Pack");
    // The link's file is the last entry of the scheme line, and its %Hand% is the last line of
    // [Strings], so a text cut short anywhere before that value would show here.
    EXPECT_EQ(scheme.files[static_cast<size_t>(Role::kLink)], "%10%\\Cursors\\Pack\\Link Select.ani");
  }
}

TEST(InfScheme, APathNamesAFileInsideThePackOnly) {
  namespace fs = std::filesystem;
  std::string root = scratchFolder("paths");
  std::string pack = root + "/pack";
  fs::create_directories(pack + "/Sub");
  // Cursor.cur and cursor.CUR differ only in case, so the test needs a file system that tells them
  // apart; elsewhere the second write would replace the first.
  for (const char* name : {"Normal Select.ani", "Cursor.cur", "cursor.CUR", "Sub/In.cur"}) {
    writeFile(pack + "/" + name, Bytes{1});
  }
  writeFile(root + "/outside.cur", Bytes{1});
  // A link's target is read from the folder the link is in, so out.cur leads to the file beside
  // the pack and up to the pack's parent, while in.cur stays inside.
  fs::create_symlink("../outside.cur", pack + "/out.cur");
  fs::create_symlink("Cursor.cur", pack + "/in.cur");
  fs::create_symlink("..", pack + "/up");
  fs::create_symlink("nowhere.cur", pack + "/dangling.cur");
  struct Case {
    const char* given;
    const char* file;  // in pack; empty: refused
  };
  // CURSOR.cur matches two files without being either, and Cursor.cur is expected because 'C'
  // (0x43) sorts before 'c' (0x63). Leading folders that the pack doesn't have, such as
  // %10%\Cursors\Pack, don't stop a match, but Sub, which it does have, stays in the result.
  // Sub/../Cursor.cur is refused although it would end inside the pack: a ".." is enough.
  const Case cases[] = {
      {"%10%\\Cursors\\Pack\\CURSOR.cur", "Cursor.cur"},  // in any case; none exact: the first in order
      {"%10%\\Cursors\\Pack\\cursor.CUR", "cursor.CUR"},  // the exact name when there is one
      {"  Normal Select.ani ", "Normal Select.ani"},
      {"normal select.ANI", "Normal Select.ani"},
      {"sub\\in.cur", "Sub/In.cur"},
      {"%10%\\Pack\\normal select.ani", "Normal Select.ani"},
      {"in.cur", "in.cur"},
      {"out.cur", ""},
      {"up\\outside.cur", ""},
      {"dangling.cur", ""},
      {"..\\outside.cur", ""},
      {"%10%\\..\\..\\outside.cur", ""},
      {"Sub/../Cursor.cur", ""},
      {"/etc/passwd", ""},
      {"C:\\Windows\\Cursors\\arrow.cur", ""},
      {"\\\\server\\share\\a.cur", ""},
      {"missing.cur", ""},
      {"Sub", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string path;
    std::string why;
    bool ok = resolvePackFile(pack, c.given, &path, &why);
    EXPECT_EQ(ok, *c.file != '\0') << c.given << ": " << why;
    if (ok) {
      // The result carries the name as it is spelled on disk, not as the caller gave it, and for
      // in.cur it is the link's own path, not that of its target.
      EXPECT_EQ(path, pack + "/" + c.file) << c.given;
    } else {
      EXPECT_FALSE(why.empty()) << c.given;
    }
  }
}

TEST(CursorNames, PacksFileNamesGiveTheirRoles) {
  struct Case {
    const char* file;
    // An int and not a Role, so that it can also hold the -1 that roleOfFileName gives for no
    // role.
    int role;  // -1: none
  };
  // Words count whole: no.cur is the unavailable cursor, but notice.cur, which merely begins with
  // "no", has no role. Diagonal Resize.cur has none either, as nothing in it says which of the two
  // diagonals is meant. vertical-text.cur and dnd-link.cur contain words of roles but belong to
  // the extra cursors tested below.
  const Case cases[] = {
      {"Normal Select.ani", int(Role::kNormal)},     {"arrow.cur", int(Role::kNormal)},
      {"Help Select.ani", int(Role::kHelp)},
      {"Working In Background.ani", int(Role::kWorking)}, {"appstarting.ani", int(Role::kWorking)},
      {"Busy.ani", int(Role::kBusy)},                {"wait.ani", int(Role::kBusy)},
      {"Precision Select.cur", int(Role::kPrecision)}, {"cross.cur", int(Role::kPrecision)},
      {"Text Select.cur", int(Role::kText)},         {"beam.cur", int(Role::kText)},
      {"Handwriting.cur", int(Role::kHandwriting)},  {"pen.cur", int(Role::kHandwriting)},
      {"Unavailable.ani", int(Role::kUnavailable)},  {"no.cur", int(Role::kUnavailable)},
      {"Vertical Resize.cur", int(Role::kVertical)}, {"horizontal_resize.cur", int(Role::kHorizontal)},
      {"Diagonal Resize 1.cur", int(Role::kDiagonal1)}, {"diagonal-resize-2.cur", int(Role::kDiagonal2)},
      {"Diagonal2.cur", int(Role::kDiagonal2)},      {"move.cur", int(Role::kMove)},
      {"Alternate Select.ani", int(Role::kAlternate)}, {"Up Arrow.cur", int(Role::kAlternate)},
      {"Link Select.ani", int(Role::kLink)},         {"Hand Pointer.cur", int(Role::kLink)},
      {"Location Select.ani", int(Role::kLocation)}, {"pin.cur", int(Role::kLocation)},
      {"Person Select.ani", int(Role::kPerson)},     {"NORMAL.ANI", int(Role::kNormal)},
      {"notice.cur", -1},                            {"install.ani", -1},
      {"Diagonal Resize.cur", -1},
      // A name desktops ask for means what they mean by it, whatever its
      // words would say.
      {"pointer.cur", int(Role::kLink)},             {"default.cur", int(Role::kNormal)},
      {"Not-Allowed.cur", int(Role::kUnavailable)},  {"progress.ani", int(Role::kWorking)},
      {"question_arrow.cur", int(Role::kHelp)},      {"left_ptr_watch.ani", int(Role::kWorking)},
      {"up-arrow.cur", int(Role::kAlternate)},       {"sb_up_arrow", int(Role::kAlternate)},
      {"vertical-text.cur", -1},                     {"dnd-link.cur", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(roleOfFileName(c.file), c.role) << c.file;
  // Only a whole name names a role.
  EXPECT_EQ(roleOfCursorName("Pointer.CUR"), int(Role::kLink));
  // The same file name gives kNormal through roleOfFileName, which also goes by the words; this
  // lookup accepts only a cursor name, with its extension and case ignored.
  EXPECT_EQ(roleOfCursorName("Normal Select.ani"), -1);
}

TEST(CursorNames, FilesNamedAfterOtherCursorsGiveThoseCursors) {
  // Turns the index into the first name of its group, and a negative index into an empty string
  // before it can be used as a subscript. The expected names below are therefore the first of
  // their groups, and reordering a group changes them.
  auto groupOf = [](const char* file) {
    int extra = extraOfFileName(file);
    return extra < 0 ? std::string() : extraCursorNames()[static_cast<size_t>(extra)].front();
  };
  // An empty second name means no extra cursor: pointer.cur already belongs to a role, and
  // zoom.cur is neither zoom-in nor zoom-out in full.
  const std::pair<const char*, const char*> cases[] = {
      {"alias.cur", "alias"},       {"dnd-link.cur", "alias"},     {"grabbing.cur", "grabbing"},
      {"closedhand.ani", "grabbing"}, {"openhand.cur", "grab"},     {"GRAB.cur", "grab"},
      {"zoom-in.cur", "zoom-in"},   {"zoom-out", "zoom-out"},      {"context-menu.cur", "context-menu"},
      {"cell.cur", "cell"},         {"vertical-text.cur", "vertical-text"}, {"copy.ani", "copy"},
      {"x_cursor.cur", "X_cursor"}, {"pointer.cur", ""},           {"zoom.cur", ""},
      {"link.cur", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(groupOf(c.first), c.second) << c.first;
}

// Each name a desktop asks for is a file or link of one role's cursor: a
// name in two roles would be two files at one path.
TEST(CursorNames, EveryNameBelongsToOneRole) {
  std::map<std::string, size_t> roleOf;
  for (size_t i = 0; i < kRoleCount; i++) {
    ASSERT_FALSE(roleNames()[i].names.empty()) << roleNames()[i].words;
    for (const std::string& name : roleNames()[i].names) {
      // emplace refuses a key it already has, so a name listed twice fails here, even within one
      // role, and the map keeps the first role it was given.
      EXPECT_TRUE(roleOf.emplace(name, i).second) << name << " is in two roles";
      // Names become file names, and a slash would put the file in another folder.
      EXPECT_EQ(name.find('/'), std::string::npos) << name;
    }
    // A round trip: the registry value listed for a role must lead back to the same index, so two
    // roles can't share one.
    EXPECT_EQ(roleOfRegistryValue(roleNames()[i].registryValue), static_cast<int>(i));
  }
  // The names the issue found missing, and those of CSS for the same roles.
  const std::pair<const char*, Role> asked[] = {
      {"default", Role::kNormal},       {"left_ptr", Role::kNormal},      {"watch", Role::kBusy},
      {"wait", Role::kBusy},            {"progress", Role::kWorking},     {"left_ptr_watch", Role::kWorking},
      {"text", Role::kText},            {"xterm", Role::kText},           {"pointer", Role::kLink},
      {"hand2", Role::kLink},           {"help", Role::kHelp},            {"crosshair", Role::kPrecision},
      {"not-allowed", Role::kUnavailable}, {"ns-resize", Role::kVertical}, {"ew-resize", Role::kHorizontal},
      {"nwse-resize", Role::kDiagonal1}, {"nesw-resize", Role::kDiagonal2}, {"move", Role::kMove},
      {"sb_up_arrow", Role::kAlternate}, {"up-arrow", Role::kAlternate},
  };
  for (const auto& a : asked) {
    auto found = roleOf.find(a.first);
    // Has to stop the test, since the next line reads through the iterator.
    ASSERT_NE(found, roleOf.end()) << a.first;
    EXPECT_EQ(found->second, static_cast<size_t>(a.second)) << a.first;
  }
  // Extra cursors share no name with a role or with each other.
  std::set<std::string> extra;
  for (const auto& group : extraCursorNames()) {
    // The group's first name is read without a check in groupOf above, which an empty group would
    // make undefined.
    ASSERT_FALSE(group.empty());
    for (const std::string& name : group) {
      // Relies on roleOf having been filled by the loop over all roles above.
      EXPECT_EQ(roleOf.count(name), 0u) << name << " is a role's";
      EXPECT_TRUE(extra.insert(name).second) << name << " is in two groups";
    }
  }
  // The nine CSS cursors no role plays.
  for (const char* css : {"context-menu", "cell", "vertical-text", "alias", "copy", "grab", "grabbing", "zoom-in",
                          "zoom-out"}) {
    EXPECT_EQ(extra.count(css), 1u) << css;
  }
  EXPECT_EQ(roleOfRegistryValue("sIzEaLl"), static_cast<int>(Role::kMove));
  // Scheme Source stands under the same registry key as the role values, as one of the cases above
  // shows, so it must not be taken for a role.
  EXPECT_EQ(roleOfRegistryValue("Scheme Source"), -1);
}

}  // namespace
