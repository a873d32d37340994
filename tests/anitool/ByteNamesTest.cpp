// File names that are not UTF-8: each command reaches the file of exactly
// the bytes given, and never one whose name those bytes resemble once
// misread. Run as a person runs the tool.
#include <algorithm>
#include <filesystem>
#include <set>

#include "Files.h"
#include "Peers.h"
#include "Pictures.h"

namespace fs = std::filesystem;

namespace {

std::set<std::string> entriesOf(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

size_t lineCount(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

struct Name {
  const char* what;
  std::string leaf;
  std::string decoy;  // what a reading that joins bytes across sequences makes of it
};

const std::vector<Name>& names() {
  static const std::vector<Name> table = {
      {"a Latin-1 letter", "caf\xE9.ani", "caf\xE9\xAE\xA1ni.ani"},
      {"a lead byte before ASCII", "Fl\xE8" "che.ani", "Fl\xE8\xA3\xA8" "e.ani"},
      {"a sequence cut short at the end", "trunc\xE2\x82", "trunc\xC2\x82"},
      {"an overlong '.'", "a\xC0\xAE" "ani", "a.ani"},
      {"an encoded surrogate", "s\xED\xB3\xA9.ani", "s\xE9.ani"},
  };
  return table;
}

// Made, read, edited through a temporary and in place, and extracted to a
// folder of such a name: the file of those bytes has every change, a decoy
// at the misread name (a cursor of its own) is untouched, and nothing else
// is left in the folder.
TEST(ByteNames, EveryCommandReachesTheFileOfThoseBytes) {
  std::string root = scratchFolder("names");
  std::string picture = writePicture(root, "f.png", patternPicture(16, 16, 3, true, 0));
  std::string one = root + "/one.ani";
  ASSERT_EQ(runAnitool({"create", one, picture}).status, 0);
  for (const Name& n : names()) {
    SCOPED_TRACE(n.what);
    std::string folder = root + "/" + safeLeaf(n.what);
    fs::create_directories(folder);
    std::string file = folder + "/" + n.leaf;
    std::string decoy = folder + "/" + n.decoy;
    fs::copy_file(one, decoy);
    const std::string decoyBytes = readText(decoy);
    const std::vector<std::vector<std::string>> steps = {
        {"create", file, picture, picture},
        {"add", file, picture},
        {"hotspot", file, "3,4"},
        {"timing", file, "--delay", "200"},
        {"replace", file, "1", picture, "--in-place"},
        {"extract", file, file + ".frames"},
    };
    for (const std::vector<std::string>& step : steps) {
      ChildRun run = runAnitool(step);
      ASSERT_TRUE(run.exited);
      EXPECT_EQ(run.status, 0) << step[0] << ": " << run.err;
    }
    ChildRun info = runAnitool({"info", file});
    EXPECT_NE(info.out.find(": 3 frames"), std::string::npos) << info.out << info.err;
    EXPECT_NE(info.out.find("3,4"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("(200 ms)"), std::string::npos) << info.out;
    EXPECT_EQ(readText(decoy), decoyBytes);
    EXPECT_EQ(entriesOf(folder), (std::set<std::string>{n.leaf, n.decoy, n.leaf + ".frames"}));
    EXPECT_TRUE(fs::is_regular_file(file + ".frames/frame-03.png"));
  }
}

// A pack whose .inf is Windows-1252 names its files in those bytes; an
// unpacker may have made them UTF-8. Either is found, a folder with both
// is refused in one line naming both, and a folder of any name is read.
TEST(ByteNames, PacksFindTheFileTheirInfNames) {
  std::string root = scratchFolder("packs");
  std::string picture = writePicture(root, "f.png", patternPicture(16, 16, 3, true, 0));
  std::string cursor = root + "/c.ani";
  ASSERT_EQ(runAnitool({"create", cursor, picture}).status, 0);
  const std::string inf =
      "[Scheme.Reg]\n"
      "HKCU,\"Control Panel\\Cursors\",\"Arrow\",0x00020000,\"Normal.ani\"\n"
      "HKCU,\"Control Panel\\Cursors\",\"Wait\",0x00020000,\"Fl\xE8" "che.ani\"\n";
  const std::string latin1 = "Fl\xE8" "che.ani";
  const std::string utf8 = "Fl\xC3\xA8" "che.ani";
  struct Case {
    const char* what;
    std::string pack;                // the folder's name
    std::vector<std::string> files;  // beside Normal.ani
    int status;
    bool busy;  // the busy role has its cursor
  };
  const std::vector<Case> cases = {
      {"the .inf's own bytes", "pack", {latin1}, 0, true},
      {"renamed to UTF-8", "pack", {utf8}, 0, true},
      {"both", "pack", {latin1, utf8}, 1, false},
      {"a folder of a Latin-1 name", "paquet-\xE9t\xE9", {latin1}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string at = scratchFolder(safeLeaf(c.what));
    std::string pack = at + "/" + c.pack;
    fs::create_directories(pack);
    fs::copy_file(cursor, pack + "/Normal.ani");
    for (const std::string& file : c.files) fs::copy_file(cursor, pack + "/" + file);
    writeFile(pack + "/install.inf", Bytes(inf.begin(), inf.end()));
    ChildRun run = runAnitool({"theme", "import", pack, at + "/theme"});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_TRUE(fs::is_regular_file(at + "/theme/cursors/left_ptr")) << run.out << run.err;
    EXPECT_EQ(fs::is_regular_file(at + "/theme/cursors/watch"), c.busy) << run.out << run.err;
    if (c.status == 0) {
      EXPECT_EQ(run.err, "");
      continue;
    }
    EXPECT_EQ(lineCount(run.err), 1u) << run.err;
    EXPECT_NE(run.err.find(pack + "/" + latin1), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(pack + "/" + utf8), std::string::npos) << run.err;
  }
}

}  // namespace
