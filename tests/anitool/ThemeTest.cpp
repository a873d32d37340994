// Whole cursor themes: packs built from the shared real files under the
// names and with the .inf files packs write, imported as a person runs the
// tool, and read back through libXcursor by the names desktops ask for.
// Static cursors (.cur, .ico) read by every reading command and made by
// create.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "AniCheck.h"
#include "cursor/AniHost.h"
#include "cursor/StaticCursor.h"
#include "Files.h"
#include "Peers.h"
#include "Pictures.h"
#include "TestHost.h"
#include "themes/CursorNames.h"
#include "themes/InfFile.h"
#include "themes/Theme.h"

// Last: X11's headers define macros (None, Status) that gtest's own use.
#include <X11/Xcursor/Xcursor.h>

namespace fs = std::filesystem;
using namespace anitool;

namespace {

std::string lowerAscii(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string corpus(const std::string& name) { return corpusPath(name); }

// The icon resource of a real file's frame, found with the tests' own
// layout reader: what a .cur file holds.
Bytes iconOf(const std::string& ani, size_t frame) {
  AniLayout layout = parseAni(readFile(ani));
  if (frame >= layout.frames.size()) return Bytes();
  const Bytes& chunk = layout.frames[frame];
  uint32_t size = static_cast<uint32_t>(chunk[4] | chunk[5] << 8 | chunk[6] << 16 | chunk[7] << 24);
  return Bytes(chunk.begin() + 8, chunk.begin() + 8 + size);
}

// The roles of the test pack and the real file each plays; text select is
// a static cursor, one frame of a real file.
struct PackFile {
  Role role;
  const char* source;  // in the corpus; empty: the static cursor
  const char* fileName;  // as the pack's folder names it
  const char* infName;   // as its .inf names it: another case
};

const char kStaticSource[] = "katahiromz-showanicursor-searching.ani";

const std::vector<PackFile>& packFiles() {
  static const std::vector<PackFile> files = {
      {Role::kNormal, "webamp-anicursor-fixture-piano.ani", "Normal Select.ani", "normal select.ANI"},
      {Role::kHelp, "webamp-fixture-supermario-close.ani", "Help Select.ani", "HELP SELECT.ani"},
      {Role::kWorking, "jvcl-example-bchball.ani", "Working In Background.ani", "working in background.ani"},
      {Role::kBusy, "wx-sample-animate-hourglass.ani", "Busy.ani", "busy.ani"},
      {Role::kText, "", "Text Select.cur", "text select.CUR"},
      {Role::kLink, "webamp-skin-sonicattitude-emerald.ani", "Link Select.ani", "link select.ani"},
  };
  return files;
}

// Copies the real files into folder under their pack names; the path of
// each role's file.
std::map<Role, std::string> buildPack(const std::string& folder, const std::map<Role, std::string>& renamed = {}) {
  fs::create_directories(folder);
  std::map<Role, std::string> paths;
  for (const PackFile& f : packFiles()) {
    auto other = renamed.find(f.role);
    std::string path = folder + "/" + (other != renamed.end() ? other->second : std::string(f.fileName));
    if (*f.source == '\0') {
      writeFile(path, iconOf(corpus(kStaticSource), 1));
    } else {
      fs::copy_file(corpus(f.source), path, fs::copy_options::overwrite_existing);
    }
    paths[f.role] = path;
  }
  return paths;
}

std::string utf16le(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

void writeText(const std::string& path, const std::string& text) { writeFile(path, Bytes(text.begin(), text.end())); }

// The .inf a pack ships, with its scheme as one line, in CRLF.
std::string schemeInf(const std::map<Role, std::string>& infNames) {
  std::string list;
  for (size_t i = 0; i < kRoleCount; i++) {
    auto found = infNames.find(static_cast<Role>(i));
    if (i > 0) list += ",";
    if (found != infNames.end()) list += "%10%\\%CUR_DIR%\\%role" + std::to_string(i) + "%";
  }
  std::string strings;
  for (const auto& n : infNames) {
    // Keys defined in lower case, used above in another case.
    strings += "ROLE" + std::to_string(static_cast<int>(n.first)) + " = \"" + n.second + "\"\r\n";
  }
  return "; Test Pack, installed by right-clicking Install\r\n"
         "[Version]\r\nsignature=\"$CHICAGO$\"\r\n\r\n"
         "[DefaultInstall]\r\nCopyFiles = Scheme.Cur\r\nAddReg    = Scheme.Reg\r\n\r\n"
         "[DestinationDirs]\r\nScheme.Cur = 10,\"%CUR_DIR%\"\r\n\r\n"
         "[Scheme.Reg]\r\n"
         "HKCU,\"Control Panel\\Cursors\\Schemes\",\"%SCHEME_NAME%\",0x00020000,\"" + list + "\"\r\n\r\n"
         "[Strings]\r\nCUR_DIR = \"Cursors\\Test Pack\"\r\nSCHEME_NAME = \"Test Pack\" ; shown in the list\r\n" +
         strings;
}

// The .inf with a value per role under Control Panel\Cursors, in LF, with
// section and key names in other cases.
std::string valuesInf(const std::map<Role, std::string>& infNames) {
  std::string values;
  for (const auto& n : infNames) {
    std::string key = lowerAscii(namesOf(n.first).registryValue);
    values += "HKCU,\"Control Panel\\Cursors\"," + key + ",0x00020000,\"%10%\\%Cur_Dir%\\" + n.second + "\" ; " +
              namesOf(n.first).words + "\n";
  }
  return "[defaultinstall]\naddreg = wreg\n[WREG]\n"
         "HKCU,\"Control Panel\\Cursors\",,0x00020000,\"%scheme_name%\"\n" + values +
         "[strings]\ncur_dir = \"Cursors\\Test Pack\"\nScheme_Name = \"Test Pack\"\n";
}

std::map<Role, std::string> infNames() {
  std::map<Role, std::string> names;
  for (const PackFile& f : packFiles()) names[f.role] = f.infName;
  return names;
}

// What libXcursor loads by name from a theme: per name, each image's
// delay, hotspot and size; no entry for a name it finds nothing for.
// The size the tests ask libXcursor for, and the image of a frame that
// libXcursor serves for it: the nominal size (the larger side) nearest.
constexpr int32_t kAskedSize = 32;
const PlayImage& nearestSize(const PlayFrame& frame, int32_t asked) {
  const PlayImage* best = &frame.images.front();
  auto distance = [asked](const PlayImage& i) {
    int32_t nominal = std::max(i.picture.width, i.picture.height);
    return nominal > asked ? nominal - asked : asked - nominal;
  };
  for (const PlayImage& image : frame.images) {
    if (distance(image) < distance(*best)) best = &image;
  }
  return *best;
}

struct Loaded {
  struct Image {
    uint32_t delay, xhot, yhot, width, height;
  };
  std::map<std::string, std::vector<Image>> byName;
};

// In a child process: libXcursor reads its search path once, on its
// first call.
Loaded loadByNames(const std::string& searchPath, const std::string& theme, const std::vector<std::string>& names) {
  std::string results = scratchFolder("xcursor-child") + "/loaded";
  pid_t pid = fork();
  if (pid == 0) {
    setenv("XCURSOR_PATH", searchPath.c_str(), 1);
    std::FILE* out = std::fopen(results.c_str(), "w");
    for (const std::string& name : names) {
      XcursorImages* images = XcursorLibraryLoadImages(name.c_str(), theme.c_str(), kAskedSize);
      if (images == nullptr) continue;
      std::fprintf(out, "%s %d", name.c_str(), images->nimage);
      for (int k = 0; k < images->nimage; k++) {
        const XcursorImage* i = images->images[k];
        std::fprintf(out, " %u %u %u %u %u", i->delay, i->xhot, i->yhot, i->width, i->height);
      }
      std::fprintf(out, "\n");
      XcursorImagesDestroy(images);
    }
    std::fclose(out);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Loaded loaded;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the libXcursor child failed";
  std::istringstream in(readText(results));
  std::string name;
  int count = 0;
  while (in >> name >> count) {
    std::vector<Loaded::Image>& images = loaded.byName[name];
    for (int k = 0; k < count; k++) {
      Loaded::Image i{};
      in >> i.delay >> i.xhot >> i.yhot >> i.width >> i.height;
      images.push_back(i);
    }
  }
  return loaded;
}

// The names of every role and extra cursor.
std::vector<std::string> everyName() {
  std::vector<std::string> names;
  for (const RoleNames& role : roleNames()) names.insert(names.end(), role.names.begin(), role.names.end());
  for (const auto& extra : extraCursorNames()) names.insert(names.end(), extra.begin(), extra.end());
  return names;
}

// Each name of sourceOf plays that file's steps as the tool's own reader
// plays the source; every other name of a role or extra cursor gives
// nothing.
void expectNamesPlay(const std::string& themeFolder, const std::map<std::string, std::string>& sourceOf) {
  fs::path theme(themeFolder);
  Loaded loaded = loadByNames(theme.parent_path().string(), theme.filename().string(), everyName());
  for (const std::string& name : everyName()) {
    auto source = sourceOf.find(name);
    auto got = loaded.byName.find(name);
    if (source == sourceOf.end()) {
      EXPECT_EQ(got, loaded.byName.end()) << name << " has no file";
      continue;
    }
    ASSERT_NE(got, loaded.byName.end()) << name << " not found";
    Playback playback;
    std::string why;
    ASSERT_TRUE(readAnyCursor(source->second, &playback, &why)) << source->second << ": " << why;
    ASSERT_EQ(got->second.size(), playback.steps.size()) << name;
    for (size_t k = 0; k < playback.steps.size(); k++) {
      const Step& step = playback.steps[k];
      const PlayImage& frame = nearestSize(playback.frames[static_cast<size_t>(step.frame)], kAskedSize);
      const Loaded::Image& image = got->second[k];
      EXPECT_EQ(image.delay, jiffiesToWholeMs(step.jiffies)) << name << " step " << k;
      EXPECT_EQ(image.xhot, frame.hotspotX) << name << " step " << k;
      EXPECT_EQ(image.yhot, frame.hotspotY) << name << " step " << k;
      EXPECT_EQ(image.width, static_cast<uint32_t>(frame.picture.width)) << name << " step " << k;
      EXPECT_EQ(image.height, static_cast<uint32_t>(frame.picture.height)) << name << " step " << k;
    }
  }
  EXPECT_TRUE(kernelClean());
}

// Every name of each role with a file plays that file; the names of the
// others, and of every extra cursor, give nothing.
void expectThemePlays(const std::string& themeFolder, const std::map<Role, std::string>& sources) {
  std::map<std::string, std::string> sourceOf;
  for (const auto& s : sources) {
    for (const std::string& name : namesOf(s.first).names) sourceOf[name] = s.second;
  }
  expectNamesPlay(themeFolder, sourceOf);
}

// A child's environment: its own temporary folder, and libXcursor's
// search path, where the tool looks for a theme to inherit.
std::function<void()> childEnvironment(const std::string& tmp, const std::string& searchPath) {
  return [tmp, searchPath] {
    setenv("TMPDIR", tmp.c_str(), 1);
    setenv("XCURSOR_PATH", searchPath.c_str(), 1);
  };
}

ChildRun runImport(const std::vector<std::string>& args, const std::string& tmp, const std::string& searchPath) {
  fs::create_directories(tmp);
  fs::create_directories(searchPath);
  std::vector<std::string> all{"theme", "import"};
  all.insert(all.end(), args.begin(), args.end());
  return finishChild(startAnitool(all, childEnvironment(tmp, searchPath)));
}

size_t entriesIn(const std::string& folder) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

size_t lineCount(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST(ThemeImport, DesktopsFindEveryNameOfEachRoleInEachFormOfPack) {
  SKIP_WITHOUT_CORPUS();
  struct Case {
    const char* what;
    std::string inf;                   // empty: no .inf
    std::map<Role, std::string> renamed;  // files named otherwise on disk
    const char* themeName;
    bool infAsSource = false;  // SOURCE names the .inf, not its folder
  };
  std::map<Role, std::string> german = infNames();
  german[Role::kBusy] = "Besch\xE4" "ftigt.ani";  // Windows-1252
  const std::vector<Case> cases = {
      {"a scheme line, UTF-16 with its mark", utf16le(schemeInf(infNames())), {}, "Test Pack"},
      {"values per role, UTF-8 without a mark", valuesInf(infNames()), {}, "Test Pack"},
      {"the .inf named as the source", valuesInf(infNames()), {}, "Test Pack", true},
      {"a scheme line in Windows-1252", schemeInf(german), {{Role::kBusy, "Besch\xC3\xA4" "ftigt.ani"}}, "Test Pack"},
      {"no .inf: the names packs use", "", {}, "pack"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string root = scratchFolder(c.what);
    std::map<Role, std::string> sources = buildPack(root + "/pack", c.renamed);
    if (!c.inf.empty()) writeText(root + "/pack/Install.inf", c.inf);
    fs::create_directories(root + "/icons");
    std::string source = root + "/pack" + (c.infAsSource ? "/Install.inf" : "");
    ChildRun run = runImport({source, root + "/icons/test-theme"}, root + "/tmp", root + "/none");
    ASSERT_TRUE(run.exited);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // A line per role with a file, the summary, the roles without one.
    EXPECT_EQ(lineCount(run.out), sources.size() + 2) << run.out;
    EXPECT_NE(run.out.find("no file for: precision select, handwriting, unavailable"), std::string::npos) << run.out;
    std::string index = readText(root + "/icons/test-theme/index.theme");
    EXPECT_NE(index.find("[Icon Theme]\nName=" + std::string(c.themeName) + "\n"), std::string::npos) << index;
    EXPECT_EQ(index.find("Inherits="), std::string::npos) << "no theme on the search path: " << index;
    expectThemePlays(root + "/icons/test-theme", sources);
    EXPECT_TRUE(fs::is_empty(root + "/tmp")) << "the static cursor's temporary";
    EXPECT_EQ(entriesIn(root + "/icons"), 1u)
        << "nothing beside the theme";
  }
}

// Every link is relative and names the role's file in the same folder, so
// that the theme can be moved or installed anywhere.
TEST(ThemeImport, LinksAreRelativeToTheRolesFile) {
  SKIP_WITHOUT_CORPUS();
  std::string root = scratchFolder("links");
  buildPack(root + "/pack");
  ChildRun run = runImport({root + "/pack", root + "/theme"}, root + "/tmp", root + "/none");
  ASSERT_EQ(run.status, 0) << run.err;
  size_t links = 0;
  for (const auto& entry : fs::directory_iterator(root + "/theme/cursors")) {
    if (!entry.is_symlink()) continue;
    links++;
    fs::path target = fs::read_symlink(entry.path());
    EXPECT_EQ(target, target.filename()) << entry.path();
    EXPECT_TRUE(fs::is_regular_file(root + "/theme/cursors/" + target.string())) << entry.path();
  }
  EXPECT_GT(links, 0u);
}

TEST(ThemeImport, InheritsTheDefaultOrAdwaitaThemeWhereTheSearchPathHasOne) {
  SKIP_WITHOUT_CORPUS();
  struct Case {
    std::vector<const char*> themes;  // made on the search path, each with cursors/
    const char* inherits;             // empty: no Inherits line
  };
  const Case cases[] = {
      {{"default", "Adwaita"}, "default"},
      {{"Adwaita"}, "Adwaita"},
      {{"Other"}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    std::string root = scratchFolder("inherits");
    fs::create_directories(root + "/pack");
    fs::copy_file(corpus("jvcl-example-bchball.ani"), root + "/pack/Busy.ani");
    for (const char* theme : c.themes) fs::create_directories(root + "/search/" + theme + "/cursors");
    ChildRun run = runImport({root + "/pack", root + "/theme"}, root + "/tmp", root + "/search");
    ASSERT_EQ(run.status, 0) << run.err;
    std::string index = readText(root + "/theme/index.theme");
    if (*c.inherits == '\0') {
      EXPECT_EQ(index.find("Inherits="), std::string::npos) << index;
    } else {
      EXPECT_NE(index.find("\nInherits=" + std::string(c.inherits) + "\n"), std::string::npos) << index;
    }
  }
}

// .inf files that would lead the tool out of the pack, make it work
// without end, or that are not text: one line each on standard error, the
// rest of the theme written, and nothing written anywhere but the theme.
TEST(ThemeImport, HostileInfFilesGiveOneLineEachAndNothingOutsideTheTheme) {
  SKIP_WITHOUT_CORPUS();
  auto scheme = [](const std::string& list) {
    return "[Scheme.Reg]\nHKCU,\"Control Panel\\Cursors\\Schemes\",\"Hostile\",0x00020000,\"" + list + "\"\n";
  };
  auto tenThousand = [] {
    std::string inf = "[Strings]\n";
    for (int i = 0; i < 10000; i++) inf += "k" + std::to_string(i) + "=\"v\"\n";
    // Every role the same file, and thousands past the last role.
    std::string list = "Normal.ani";
    for (int i = 0; i < 10000; i++) list += ",normal.ani";
    return inf + "[Scheme.Reg]\nHKCU,\"Control Panel\\Cursors\\Schemes\",\"Many\",0x00020000,\"" + list + "\"\n";
  };
  struct Case {
    const char* what;
    std::string inf;
    size_t lines;    // on standard error
    int status;
    bool escapeLink = false;  // the pack holds escape.ani, a link to a file outside it
  };
  const std::vector<Case> cases = {
      {"a path up and out", scheme("Normal.ani,..\\secret.ani"), 1, 1},
      {"a folder number, then up and out", scheme("Normal.ani,%10%\\..\\..\\secret.ani"), 1, 1},
      {"an absolute path", scheme("Normal.ani,/etc/passwd"), 1, 1},
      {"a drive letter", scheme("Normal.ani,C:\\Windows\\Cursors\\aero_arrow.cur"), 1, 1},
      {"a link that leads out", scheme("Normal.ani,escape.ani"), 1, 1, true},
      {"missing files", scheme("Normal.ani,missing.ani,Missing Too.cur"), 2, 1},
      // Entries past the last role are a note on standard output, no failure.
      {"10,000 entries", tenThousand(), 0, 0},
      {"a line of 900 KB", scheme("Normal.ani," + std::string(900 << 10, 'a')), 1, 1},
      {"broken UTF-16", std::string("\xFF\xFE[\0S\0\x00\xD8", 8), 1, 1},
      {"a byte Windows-1252 leaves undefined", scheme("Normal.ani,\x81.ani"), 1, 1},
      {"NUL bytes", std::string("[Scheme.Reg]\0\0", 14), 1, 1},
      {"larger than any pack's", std::string(kMaxInfBytes + 10, ';'), 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string root = scratchFolder("hostile");
    fs::create_directories(root + "/pack");
    fs::copy_file(corpus("jvcl-example-bchball.ani"), root + "/pack/Normal.ani");
    fs::copy_file(corpus("wpftest-anitest.ani"), root + "/secret.ani");
    if (c.escapeLink) fs::create_symlink("../secret.ani", root + "/pack/escape.ani");
    writeText(root + "/pack/install.inf", c.inf);
    for (const char* made : {"/icons", "/tmp", "/none"}) fs::create_directories(root + made);
    std::map<std::string, std::string> before = treeContents(root, root + "/icons");
    ChildRun run = runImport({root + "/pack", root + "/icons/theme"}, root + "/tmp", root + "/none");
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(lineCount(run.err), c.lines) << run.err.substr(0, 2000);
    EXPECT_LT(run.err.size(), 2000u);
    // The good file went in: by the scheme, or by its name when the .inf
    // could not be read.
    EXPECT_TRUE(fs::is_regular_file(root + "/icons/theme/cursors/left_ptr")) << run.out;
    EXPECT_EQ(treeContents(root, root + "/icons"), before);
    EXPECT_EQ(entriesIn(root + "/icons"), 1u);
  }
}

// Real files of distinct step counts, so that a file taken for another
// role or cursor reads back wrong.
const char* const kDistinct[] = {
    "wx-sample-animate-hourglass.ani",      "jvcl-example-bchball.ani",
    "webamp-anicursor-fixture-piano.ani",   "webamp-fixture-supermario-close.ani",
    "wpftest-anitest.ani",                  "webamp-skin-sonicattitude-emerald.ani",
    "webamp-skin-sonicattitude-mmenu.ani",  "bluearchive-millennium-link.ani",
    "gdkpixbuf-test-animation.ani",         "materialdark-busy.ani",
    "katahiromz-showanicursor-searching.ani", "webamp-fixture-aftershock-close.ani",
};

// A pack's folder of the given files, each a distinct real file; the path
// of each.
std::map<std::string, std::string> buildNamedPack(const std::string& folder, const std::vector<std::string>& files) {
  fs::create_directories(folder);
  std::map<std::string, std::string> paths;
  EXPECT_LE(files.size(), std::size(kDistinct));
  for (size_t i = 0; i < files.size() && i < std::size(kDistinct); i++) {
    paths[files[i]] = folder + "/" + files[i];
    fs::copy_file(corpus(kDistinct[i]), paths[files[i]]);
  }
  return paths;
}

// A scheme line of the entries given, under the hive and key given.
std::string schemeLine(const std::string& hive, const std::string& key, const std::vector<std::string>& entries,
                       const std::string& flags = "0x00020000") {
  std::string list;
  for (size_t i = 0; i < entries.size(); i++) {
    list += (i > 0 ? "," : "") + (entries[i].empty() ? "" : "%10%\\%CUR_DIR%\\" + entries[i]);
  }
  return hive + ",\"" + key + "\",\"%SCHEME_NAME%\"," + flags + ",\"" + list + "\"\r\n";
}

std::vector<std::string> placed(std::map<Role, std::string> files, size_t count = kRoleCount) {
  std::vector<std::string> entries(count);
  for (const auto& f : files) entries[static_cast<size_t>(f.first)] = f.second;
  return entries;
}

std::string installInf(const std::string& reg) {
  return "[Version]\r\nsignature=\"$CHICAGO$\"\r\n[DefaultInstall]\r\nAddReg = Scheme.Reg\r\n"
         "[Scheme.Reg]\r\n" + reg + "[Strings]\r\nCUR_DIR = \"Cursors\\Installed\"\r\nSCHEME_NAME = \"Installed\"\r\n";
}

const char kUserSchemes[] = "Control Panel\\Cursors\\Schemes";

// The roles as the install applies them: the named values over the scheme
// line, which fills what they leave; a note where the two differ, and for
// entries past the last role, neither a failure; and the scheme line as
// converters write it under HKLM.
TEST(ThemeImport, EachRoleTakesTheFileTheInstallApplies) {
  SKIP_WITHOUT_CORPUS();
  // As the real pack names them: pin and person are also their roles'
  // names, which a file an .inf leaves unused would play.
  const std::vector<std::string> swappedFiles = {"arrow.ani", "pin.ani", "person.ani", "busy.ani"};
  const std::vector<std::string> files = {"arrow.ani", "busy.ani"};
  auto value = [](const char* name, const char* file) {
    return std::string("HKCU,\"Control Panel\\Cursors\",") + name + ",0x00020000,\"%10%\\%CUR_DIR%\\" + file +
           "\"\r\n";
  };
  std::map<Role, std::string> swapped = {
      {Role::kNormal, "arrow.ani"}, {Role::kLocation, "person.ani"}, {Role::kPerson, "pin.ani"}};
  std::vector<std::string> past = placed({{Role::kNormal, "arrow.ani"}}, kRoleCount + 2);
  past[kRoleCount + 1] = "busy.ani";
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::string reg;
    std::map<Role, const char*> roles;  // the file each role plays
    std::vector<std::string> notes;     // in one line each on standard output
  };
  const std::vector<Case> cases = {
      {"named values over a scheme line that swaps two roles",
       swappedFiles,
       schemeLine("HKCU", kUserSchemes, placed(swapped)) + value("Pin", "pin.ani") + value("Person", "person.ani") +
           value("Wait", "busy.ani"),
       {{Role::kNormal, "arrow.ani"}, {Role::kLocation, "pin.ani"}, {Role::kPerson, "person.ani"},
        {Role::kBusy, "busy.ani"}},
       {"the scheme line names other files than the values the install applies, which are used: "
        "location select pin.ani (the line: person.ani), person select person.ani (the line: pin.ani)"}},
      {"named values that agree with the scheme line in another case",
       files,
       schemeLine("HKCU", kUserSchemes, placed({{Role::kNormal, "arrow.ani"}})) + value("Arrow", "ARROW.ANI"),
       {{Role::kNormal, "arrow.ani"}},
       {}},
      {"a scheme line ending in empty entries",
       files,
       schemeLine("HKCU", kUserSchemes, placed({{Role::kNormal, "arrow.ani"}}, kRoleCount + 4)),
       {{Role::kNormal, "arrow.ani"}},
       {}},
      {"a scheme line with an entry past the last role",
       files,
       schemeLine("HKCU", kUserSchemes, past),
       {{Role::kNormal, "arrow.ani"}},
       {"line 6: the scheme lists 19 files for 17 roles; those past the 17th are ignored"}},
      // As x2wincur writes it: no flags.
      {"the machine's scheme line",
       files,
       schemeLine("HKLM", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Control Panel\\Cursors\\Schemes",
                  placed({{Role::kNormal, "arrow.ani"}, {Role::kBusy, "busy.ani"}}), ""),
       {{Role::kNormal, "arrow.ani"}, {Role::kBusy, "busy.ani"}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string root = scratchFolder("applied");
    fs::create_directories(root + "/icons");
    std::map<std::string, std::string> paths = buildNamedPack(root + "/pack", c.files);
    writeText(root + "/pack/install.inf", installInf(c.reg));
    ChildRun run = runImport({root + "/pack", root + "/icons/theme"}, root + "/tmp", root + "/none");
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // A line per role, each note, the summary and the roles without a file.
    EXPECT_EQ(lineCount(run.out), c.roles.size() + c.notes.size() + 2) << run.out;
    for (const std::string& note : c.notes) EXPECT_NE(run.out.find("install.inf: " + note + "\n"), std::string::npos) << run.out;
    EXPECT_NE(readText(root + "/icons/theme/index.theme").find("\nName=Installed\n"), std::string::npos)
        << "the scheme's name";
    std::map<Role, std::string> sources;
    for (const auto& r : c.roles) sources[r.first] = paths.at(r.second);
    expectThemePlays(root + "/icons/theme", sources);
  }
}

// Files named after the cursors desktops ask for are those cursors, with
// every name they go by: what the .inf leaves to no role, or without one,
// what CSS means by each name before any word of it.
TEST(ThemeImport, FilesNamedAfterXOrCssCursorsAreThoseCursors) {
  SKIP_WITHOUT_CORPUS();
  struct Case {
    const char* what;
    std::vector<std::string> files;  // each a distinct real file
    std::map<Role, std::string> inf;  // the .inf's scheme; none when empty
    std::map<std::string, const char*> plays;  // a name of each cursor, and its file
  };
  const std::vector<Case> cases = {
      {"with an .inf",
       {"Normal.ani", "help.ani", "pointer.ani", "alias.ani", "grabbing.ani", "openhand.ani", "zoom-in.ani",
        "zoom-out.ani", "sb_up_arrow.ani", "copy.ani"},
       // copy.ani plays the role the .inf gives it, and only that; pointer
       // names link select, which the .inf gives help.ani.
       {{Role::kNormal, "Normal.ani"}, {Role::kLink, "help.ani"}, {Role::kHelp, "copy.ani"}},
       {{"left_ptr", "Normal.ani"},
        {"pointer", "help.ani"},
        {"question_arrow", "copy.ani"},
        {"alias", "alias.ani"},
        {"grabbing", "grabbing.ani"},
        {"grab", "openhand.ani"},
        {"zoom-in", "zoom-in.ani"},
        {"zoom-out", "zoom-out.ani"},
        {"center_ptr", "sb_up_arrow.ani"}}},
      {"without one",
       {"pointer.ani", "default.ani", "not-allowed.ani", "progress.ani", "vertical-text.ani", "alias.ani",
        "grabbing.ani", "openhand.ani", "zoom-in.ani", "zoom-out.ani", "up-arrow.ani", "Text Select.ani"},
       {},
       {{"pointer", "pointer.ani"},
        {"left_ptr", "default.ani"},
        {"crossed_circle", "not-allowed.ani"},
        {"left_ptr_watch", "progress.ani"},
        {"vertical-text", "vertical-text.ani"},
        {"alias", "alias.ani"},
        {"grabbing", "grabbing.ani"},
        {"grab", "openhand.ani"},
        {"zoom-in", "zoom-in.ani"},
        {"zoom-out", "zoom-out.ani"},
        {"center_ptr", "up-arrow.ani"},
        {"xterm", "Text Select.ani"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string root = scratchFolder("css-names");
    fs::create_directories(root + "/icons");
    std::map<std::string, std::string> paths = buildNamedPack(root + "/pack", c.files);
    if (!c.inf.empty()) {
      std::vector<std::string> entries = placed(c.inf);
      writeText(root + "/pack/install.inf", installInf(schemeLine("HKCU", kUserSchemes, entries)));
    }
    ChildRun run = runImport({root + "/pack", root + "/icons/theme"}, root + "/tmp", root + "/none");
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // Every file is taken: nothing is left without a role or cursor.
    EXPECT_EQ(run.out.find("no role by name"), std::string::npos) << run.out;
    // Each cursor under every name of its role or group.
    std::map<std::string, std::string> sourceOf;
    for (const auto& p : c.plays) {
      int role = -1;
      for (size_t i = 0; i < kRoleCount; i++) {
        const auto& names = roleNames()[i].names;
        if (std::find(names.begin(), names.end(), p.first) != names.end()) role = static_cast<int>(i);
      }
      const std::vector<std::string>* names = role >= 0 ? &roleNames()[static_cast<size_t>(role)].names : nullptr;
      for (const auto& extra : extraCursorNames()) {
        if (std::find(extra.begin(), extra.end(), p.first) != extra.end()) names = &extra;
      }
      ASSERT_NE(names, nullptr) << p.first;
      for (const std::string& name : *names) sourceOf[name] = paths.at(p.second);
    }
    expectNamesPlay(root + "/icons/theme", sourceOf);
  }
}

TEST(ThemeImport, AnExistingOutIsReplacedOnlyWithForceAndOnlyWhenATheme) {
  SKIP_WITHOUT_CORPUS();
  struct Case {
    const char* what;
    std::function<void(const std::string& out)> make;  // what is at OUT before
    bool force;
    bool replaced;
  };
  auto theme = [](const std::string& out) {
    fs::create_directories(out + "/cursors");
    writeText(out + "/index.theme", "[Icon Theme]\nName=Old\n");
    writeText(out + "/cursors/old", "old");
  };
  const std::vector<Case> cases = {
      {"nothing", [](const std::string&) {}, false, true},
      {"a theme", theme, false, false},
      {"a theme, --force", theme, true, true},
      {"a folder that is no theme, --force",
       [](const std::string& out) {
         fs::create_directories(out);
         writeText(out + "/keep", "mine");
       },
       true, false},
      {"a file, --force", [](const std::string& out) { writeText(out, "index.theme"); }, true, false},
      {"a link to a theme, --force",
       [&](const std::string& out) {
         theme(out + "-target");
         fs::create_directory_symlink(fs::path(out).filename().string() + "-target", out);
       },
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string root = scratchFolder("existing");
    fs::create_directories(root + "/pack");
    fs::copy_file(corpus("jvcl-example-bchball.ani"), root + "/pack/Busy.ani");
    std::string out = root + "/icons/theme";
    fs::create_directories(root + "/icons");
    c.make(out);
    std::map<std::string, std::string> before = treeContents(root + "/icons", "");
    std::vector<std::string> args{root + "/pack", out};
    if (c.force) args.push_back("--force");
    ChildRun run = runImport(args, root + "/tmp", root + "/none");
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, c.replaced ? 0 : 1) << run.err;
    if (c.replaced) {
      EXPECT_TRUE(fs::is_regular_file(out + "/cursors/watch")) << run.err;
      EXPECT_FALSE(fs::exists(out + "/cursors/old"));
      EXPECT_EQ(entriesIn(root + "/icons"),
                1u)
          << "the old theme is gone, and no temporary is left";
    } else {
      EXPECT_EQ(lineCount(run.err), 1u) << run.err;
      EXPECT_EQ(treeContents(root + "/icons", ""), before);
    }
  }
  // The pack's own folder, as a theme, is never replaced by its import.
  std::string root = scratchFolder("itself");
  buildPack(root + "/pack");
  writeText(root + "/pack/index.theme", "[Icon Theme]\n");
  ChildRun run = runImport({root + "/pack", root + "/pack", "--force"}, root + "/tmp", root + "/none");
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(fs::is_regular_file(root + "/pack/Busy.ani"));
}

// Files converted side by side print as one job prints them, and write the
// same theme; a file that cannot be read is named, and the rest written.
TEST(ThemeImport, AnyNumberOfJobsGivesTheSameOutputAndTheme) {
  SKIP_WITHOUT_CORPUS();
  std::string root = scratchFolder("jobs");
  buildPack(root + "/pack");
  writeText(root + "/pack/Unavailable.ani", "RIFF, but no cursor");
  writeText(root + "/pack/Move.cur", std::string("\0\0\2\0\1\0 cut short", 16));
  std::vector<ChildRun> runs;
  for (const char* jobs : {"1", "3", "16"}) {
    std::string out = root + "/theme-" + jobs;
    runs.push_back(runImport({root + "/pack", out, "--jobs", jobs, "--name", "Jobs"}, root + "/tmp", root + "/none"));
    ASSERT_EQ(runs.back().status, 1) << runs.back().err;
    // Both broken files named, with the role each would have played.
    EXPECT_EQ(lineCount(runs.back().err), 2u) << runs.back().err;
    EXPECT_NE(runs.back().err.find("Unavailable.ani: unavailable: "), std::string::npos) << runs.back().err;
    EXPECT_NE(runs.back().err.find("Move.cur: move: "), std::string::npos) << runs.back().err;
  }
  auto outOf = [&](size_t i, const char* jobs) {
    std::string text = runs[i].out;
    std::string name = root + "/theme-" + jobs;
    size_t at = text.find(name);
    if (at != std::string::npos) text.replace(at, name.size(), "OUT");
    return text;
  };
  EXPECT_EQ(outOf(0, "1"), outOf(1, "3"));
  EXPECT_EQ(outOf(0, "1"), outOf(2, "16"));
  EXPECT_EQ(runs[0].err, runs[1].err);
  EXPECT_EQ(treeContents(root + "/theme-1", "").size(), treeContents(root + "/theme-16", "").size());
  for (const auto& entry : fs::directory_iterator(root + "/theme-1/cursors")) {
    std::string other = root + "/theme-16/cursors/" + entry.path().filename().string();
    if (entry.is_symlink()) {
      EXPECT_EQ(fs::read_symlink(entry.path()), fs::read_symlink(other));
    } else {
      EXPECT_EQ(readFile(entry.path().string()), readFile(other)) << entry.path();
    }
  }
}

// On a terminal the import shows how far it got, on one line that it
// clears at the end; what it prints on standard output stays the same.
TEST(ThemeImport, OnATerminalAProgressLineIsShownAndCleared) {
  SKIP_WITHOUT_CORPUS();
  std::string root = scratchFolder("terminal");
  buildPack(root + "/pack");
  fs::create_directories(root + "/tmp");
  std::string text;
  ChildRun shown = runAnitoolOnTerminal({"theme", "import", root + "/pack", root + "/a", "--jobs", "2"}, [&] {
    setenv("TMPDIR", (root + "/tmp").c_str(), 1);
    setenv("XCURSOR_PATH", root.c_str(), 1);
  }, &text);
  ASSERT_EQ(shown.status, 0);
  EXPECT_NE(text.find("\rconverting: 1 of 6 files"), std::string::npos) << text;
  EXPECT_NE(text.find("\rconverting: 6 of 6 files"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 4), "\r\033[K") << "the line is cleared";
  ChildRun piped = runImport({root + "/pack", root + "/b", "--jobs", "2"}, root + "/tmp", root);
  ASSERT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "");
  size_t at = shown.out.find(root + "/a");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(shown.out.replace(at, root.size() + 2, root + "/b"), piped.out);
}

// In the tool's own process: the pack's files read through the filter,
// and the theme's cursors saved through it, leave no allocation and no
// file open in the kernel layer.
TEST(ThemeImport, LeavesTheKernelLayerClean) {
  SKIP_WITHOUT_CORPUS();
  std::string root = scratchFolder("kernel");
  buildPack(root + "/pack");
  writeText(root + "/pack/Unavailable.ani", "RIFF, but no cursor");
  std::FILE* sink = std::fopen("/dev/null", "w");
  ImportRequest request;
  request.source = root + "/pack";
  request.out = root + "/theme";
  request.jobs = 4;
  EXPECT_EQ(importTheme(request, sink, sink), 1);
  EXPECT_TRUE(fs::is_regular_file(root + "/theme/cursors/left_ptr"));
  EXPECT_TRUE(kernelClean());
  ExportRequest back;
  back.theme = root + "/theme";
  back.out = root + "/back";
  EXPECT_EQ(exportTheme(back, sink, sink), 0);
  std::fclose(sink);
  EXPECT_TRUE(fs::is_regular_file(root + "/back/Busy.ani"));
  EXPECT_TRUE(kernelClean());
}

// ---- export ----

// An X11 cursor's image as a picture: straight alpha is premultiplied
// alpha where alpha is 0 or 255, as in every theme the tool makes.
Picture pictureOfImage(const XcursorImage& image) {
  Picture picture = makePicture(static_cast<int32_t>(image.width), static_cast<int32_t>(image.height));
  for (int32_t y = 0; y < picture.height; y++) {
    for (int32_t x = 0; x < picture.width; x++) {
      XcursorPixel p = image.pixels[static_cast<size_t>(y) * image.width + static_cast<size_t>(x)];
      uint8_t* o = picture.pixel(x, y);
      o[0] = static_cast<uint8_t>(p >> 16);
      o[1] = static_cast<uint8_t>(p >> 8);
      o[2] = static_cast<uint8_t>(p);
      o[3] = static_cast<uint8_t>(p >> 24);
    }
  }
  return picture;
}

uint32_t roundedJiffies(uint32_t ms) { return std::max<uint32_t>(1, (ms * 60 + 500) / 1000); }

// A theme made from the real files, made into a pack again: gdk-pixbuf
// plays each .ani as libXcursor plays the theme's cursor, icotool reads
// each .cur at 32 bits with its hotspot, and the .inf names every file.
TEST(ThemeExport, EveryRoleReadsBackAsTheThemePlaysIt) {
  SKIP_WITHOUT_CORPUS();
  std::string root = scratchFolder("export");
  buildPack(root + "/pack");
  ChildRun imported = runImport({root + "/pack", root + "/theme"}, root + "/tmp", root + "/none");
  ASSERT_EQ(imported.status, 0) << imported.err;
  ChildRun run = runAnitool({"theme", "export", root + "/theme", root + "/out"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");

  std::string text;
  std::string why;
  Bytes infBytes = readFile(root + "/out/install.inf");
  ASSERT_TRUE(decodeInfText(std::string(infBytes.begin(), infBytes.end()), &text, &why)) << why;
  InfFile inf = parseInf(text);
  for (const char* section : {"Version", "DefaultInstall", "DestinationDirs", "Scheme.Reg", "Scheme.Cur", "Strings"}) {
    EXPECT_EQ(findSections(inf, section).size(), 1u) << section;
  }
  InfScheme scheme = readScheme(inf);
  EXPECT_EQ(scheme.name, "pack");  // the theme's Name=
  std::set<Role> roles;
  for (const PackFile& f : packFiles()) roles.insert(f.role);
  for (size_t i = 0; i < kRoleCount; i++) {
    const RoleNames& role = roleNames()[i];
    SCOPED_TRACE(role.words);
    if (roles.count(static_cast<Role>(i)) == 0) {
      EXPECT_EQ(scheme.files[i], "");
      continue;
    }
    std::string file;
    ASSERT_TRUE(resolvePackFile(root + "/out", scheme.files[i], &file, &why)) << scheme.files[i] << ": " << why;
    XcursorImages* images = XcursorFilenameLoadImages((root + "/theme/cursors/" + role.names.front()).c_str(), 32);
    ASSERT_NE(images, nullptr);
    if (images->nimage == 1) {
      EXPECT_EQ(file.substr(file.size() - 4), ".cur");
      ChildRun list = icotoolList(file);
      const XcursorImage* image = images->images[0];
      EXPECT_EQ(list.out, "--cursor --index=1 --width=" + std::to_string(image->width) + " --height=" +
                              std::to_string(image->height) + " --bit-depth=32 --palette-size=0 --hotspot-x=" +
                              std::to_string(image->xhot) + " --hotspot-y=" + std::to_string(image->yhot) + "\n");
      fs::create_directories(root + "/x" + std::to_string(i));
      ChildRun extract;
      std::string png = icotoolExtract(file, root + "/x" + std::to_string(i), &extract);
      Picture picture;
      ASSERT_EQ(readPng(png, &picture, &why), PngStatus::kOk) << why;
      EXPECT_TRUE(sameDrawn(pictureOfImage(*image), picture));
    } else {
      EXPECT_EQ(file.substr(file.size() - 4), ".ani");
      PixbufResult pixbuf = decodeWithPixbuf(file);
      ASSERT_EQ(pixbuf.run.status, 0) << pixbuf.message;
      ASSERT_EQ(pixbuf.frames.size(), static_cast<size_t>(images->nimage));
      ASSERT_GE(pixbuf.steps.size(), pixbuf.frames.size());
      for (int k = 0; k < images->nimage; k++) {
        const XcursorImage* image = images->images[k];
        EXPECT_TRUE(sameDrawn(pictureOfImage(*image), pixbuf.frames[static_cast<size_t>(k)])) << "frame " << k;
        EXPECT_EQ(pixbuf.steps[static_cast<size_t>(k)].second, static_cast<int>(roundedJiffies(image->delay) * 1000 / 60))
            << "step " << k;
      }
    }
    XcursorImagesDestroy(images);
  }
}

// Themes name the up arrow center_ptr, sb_up_arrow (Adwaita) or up-arrow:
// an export takes alternate select from any of them, and its import gives
// the cursor under all three.
TEST(ThemeExport, AlternateSelectIsTakenUnderEachOfItsNames) {
  SKIP_WITHOUT_CORPUS();
  const std::vector<std::string> upArrow = {"center_ptr", "sb_up_arrow", "up-arrow"};
  for (const std::string& name : upArrow) {
    SCOPED_TRACE(name);
    std::string root = scratchFolder("up-arrow");
    fs::create_directories(root + "/theme/cursors");
    writeText(root + "/theme/index.theme", "[Icon Theme]\nName=Up\n");
    ChildRun made = runAnitool({"xcursor", corpus("jvcl-example-bchball.ani"), root + "/theme/cursors/" + name});
    ASSERT_EQ(made.status, 0) << made.err;
    ChildRun run = runAnitool({"theme", "export", root + "/theme", root + "/pack"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("alternate select: " + name + ", "), std::string::npos) << run.out;
    Bytes infBytes = readFile(root + "/pack/install.inf");
    std::string text;
    std::string why;
    ASSERT_TRUE(decodeInfText(std::string(infBytes.begin(), infBytes.end()), &text, &why)) << why;
    InfScheme scheme = readScheme(parseInf(text));
    std::string file;
    ASSERT_TRUE(resolvePackFile(root + "/pack", scheme.files[static_cast<size_t>(Role::kAlternate)], &file, &why))
        << why;
    fs::create_directories(root + "/icons");
    ChildRun again = runImport({root + "/pack", root + "/icons/again"}, root + "/tmp", root + "/none");
    ASSERT_EQ(again.status, 0) << again.err;
    std::map<std::string, std::string> sourceOf;
    for (const std::string& n : upArrow) sourceOf[n] = file;
    expectNamesPlay(root + "/icons/again", sourceOf);
  }
}

// A theme's cursor at two nominal sizes, written by libXcursor's own
// writer: both when no size is asked, else the size asked or the nearest.
TEST(ThemeExport, TakesTheSizeAskedOrTheNearest) {
  std::string root = scratchFolder("sizes");
  fs::create_directories(root + "/theme/cursors");
  writeText(root + "/theme/index.theme", "[Icon Theme]\nName=Sizes\n");
  XcursorImages* images = XcursorImagesCreate(2);
  for (int k = 0; k < 2; k++) {
    int side = k == 0 ? 24 : 48;
    XcursorImage* image = XcursorImageCreate(side, side);
    image->size = static_cast<XcursorDim>(side);
    image->xhot = static_cast<XcursorDim>(side / 4);
    image->yhot = static_cast<XcursorDim>(side / 3);
    for (int p = 0; p < side * side; p++) image->pixels[p] = p % 3 == 0 ? 0 : 0xFF000000u | static_cast<XcursorPixel>(p * 2654435761u >> 8);
    images->images[images->nimage++] = image;
  }
  ASSERT_TRUE(XcursorFilenameSaveImages((root + "/theme/cursors/left_ptr").c_str(), images));
  XcursorImagesDestroy(images);
  struct Case {
    std::vector<std::string> size;
    std::vector<int> sides;
  };
  const Case cases[] = {{{}, {24, 48}},
                        {{"--size", "48"}, {48}},
                        {{"--size", "40"}, {48}},
                        {{"--size", "36"}, {48}},
                        {{"--size", "30"}, {24}},
                        {{"--size", "32"}, {24}}};
  for (const Case& c : cases) {
    std::vector<std::string> args{"theme", "export", root + "/theme", root + "/out", "--force"};
    args.insert(args.end(), c.size.begin(), c.size.end());
    if (!fs::exists(root + "/out")) args.pop_back();
    ChildRun run = runAnitool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    std::string listed;
    for (size_t i = 0; i < c.sides.size(); i++) {
      int side = c.sides[i];
      listed += "--cursor --index=" + std::to_string(i + 1) + " --width=" + std::to_string(side) + " --height=" +
                std::to_string(side) + " --bit-depth=32 --palette-size=0 --hotspot-x=" + std::to_string(side / 4) +
                " --hotspot-y=" + std::to_string(side / 3) + "\n";
    }
    EXPECT_EQ(icotoolList(root + "/out/Normal Select.cur").out, listed) << c.sides.size() << " sizes";
  }
}

TEST(ThemeExport, RefusalsAndCursorsLeftOutGiveOneLineEach) {
  SKIP_WITHOUT_CORPUS();
  std::string root = scratchFolder("refused");
  fs::create_directories(root + "/theme/cursors");
  fs::create_directories(root + "/notheme");
  fs::create_directories(root + "/folder");
  writeText(root + "/folder/keep", "mine");
  // A cursor larger than a frame holds, and a file libXcursor reads nothing from.
  XcursorImages* images = XcursorImagesCreate(1);
  XcursorImage* big = XcursorImageCreate(300, 300);
  big->size = 32;
  big->xhot = big->yhot = 0;  // XcursorImageCreate leaves them unset
  std::fill(big->pixels, big->pixels + 300 * 300, 0xFF112233u);
  images->images[images->nimage++] = big;
  ASSERT_TRUE(XcursorFilenameSaveImages((root + "/theme/cursors/watch").c_str(), images));
  XcursorImagesDestroy(images);
  writeText(root + "/theme/cursors/xterm", "not a cursor");
  fs::copy_file(corpus("jvcl-example-bchball.ani"), root + "/ball.ani");
  ASSERT_EQ(runAnitool({"xcursor", root + "/ball.ani", root + "/theme/cursors/left_ptr"}).status, 0);
  struct Case {
    std::vector<std::string> args;
    int status;
    size_t lines;
    bool written;
  };
  const std::vector<Case> cases = {
      {{root + "/notheme", root + "/a"}, 1, 1, false},
      {{root + "/theme", root + "/folder"}, 1, 1, false},
      {{root + "/theme", root + "/folder", "--force"}, 1, 1, false},
      {{root + "/theme", root + "/b"}, 1, 2, true},
      {{root + "/theme", root + "/c", "--size", "0"}, 2, 1, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"theme", "export"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ChildRun run = runAnitool(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(lineCount(run.err), c.lines) << run.err;
    EXPECT_EQ(fs::exists(c.args[1] + "/install.inf"), c.written) << c.args[1];
  }
  EXPECT_TRUE(fs::is_regular_file(root + "/b/Normal Select.ani"));
  EXPECT_FALSE(fs::exists(root + "/b/Busy.ani"));
  EXPECT_EQ(readText(root + "/folder/keep"), "mine");
}

// --json: one document with the usage error, or with every role, every
// line the plain run prints beside the roles' (as notes) and the last
// line's counts; the roles and counts agree with the plain run's. A
// picture in the pack is left out as what it is.
TEST(ThemeJson, ImportAndExportAsOneDocumentEach) {
  SKIP_WITHOUT_CORPUS();
  std::string root = scratchFolder("theme as json");
  buildPack(root + "/pack");
  fs::copy_file(corpus(kStaticSource), root + "/pack/extra.ani");
  fs::copy_file(corpus(kStaticSource), root + "/pack/zoom-in.ani");
  writePicture(root + "/pack", "Move.ani", patternPicture(16, 16, 3, true, 0));
  ChildRun bad = runAnitool({"theme", "import", root + "/pack", "--json"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "");
  EXPECT_EQ(parsedJson(bad.out, "[d['error'], d['usage'], d['help'], d['exitStatus']]"),
            "[\"theme import needs SOURCE and OUT\", true, \"anitool theme import --help\", 2]");

  ChildRun plain = runImport({root + "/pack", root + "/plain"}, root + "/tmp", root + "/icons");
  ASSERT_EQ(plain.status, 1) << plain.err;
  const std::string leftOut = "a PNG picture, not a cursor (anitool create makes one of a PNG picture)";
  EXPECT_EQ(plain.err, "anitool: " + root + "/pack/Move.ani: move: " + leftOut + "; left out\n");
  ChildRun json = runImport({root + "/pack", root + "/theme", "--json"}, root + "/tmp", root + "/icons");
  ASSERT_EQ(json.status, 1) << json.err;
  EXPECT_EQ(json.err, "");
  EXPECT_EQ(parsedJson(json.out, "[d['exitStatus'], d['written'], len(d['roles']), d['summary']['roles'], "
                                 "d['summary']['ofRoles'], d['summary']['moreCursors'], len(d['summary']['missing'])]"),
            "[1, true, 8, 6, 17, 1, 10]");
  EXPECT_EQ(parsedJson(json.out, "[r['names'] for r in d['roles'] if r['role'] == 'zoom-in']"), "[[\"zoom-in\"]]");
  EXPECT_EQ(parsedJson(json.out, "[r['leftOut'] for r in d['roles'] if r['role'] == 'move']"), "[\"" + leftOut + "\"]");
  EXPECT_EQ(plain.out.find(root + "/plain: cursor theme \"pack\" with 6 of 17 roles and 1 more cursor, " +
                           parsedJson(json.out, "d['summary']['names']") + " names"),
            plain.out.find(root + "/plain")) << plain.out;
  EXPECT_EQ(parsedJson(json.out, "[(r['role'], r['source'].split('/')[-1], r['steps'] > 0, len(r['sizes']) > 0, "
                                 "r['names'][0]) for r in d['roles'] if r['role'] == 'normal select']"),
            "[[\"normal select\", \"Normal Select.ani\", true, true, \"left_ptr\"]]");
  EXPECT_EQ(parsedJson(json.out, "[n.get('subject', '').split('/')[-1] + ': ' + n['text'] for n in d['notes']]"),
            "[\": no role by name for extra.ani\", \"Move.ani: move: " + leftOut + "; left out\"]");

  ChildRun pack = runAnitool({"theme", "export", root + "/theme", root + "/back", "--json"});
  ASSERT_EQ(pack.status, 0) << pack.err;
  EXPECT_EQ(parsedJson(pack.out, "[d['exitStatus'], d['written'], d['summary']['files'], d['summary']['roles'], "
                                 "sorted(set(r['file'][-4:] for r in d['roles']))]"),
            "[0, true, 6, 6, [\".ani\", \".cur\"]]");
  EXPECT_EQ(parsedJson(pack.out, "[(r['source'], r['file'], r['sizes'][0]['width'] > 0) for r in d['roles'] "
                                 "if r['role'] == 'normal select']"),
            "[[\"left_ptr\", \"Normal Select.ani\", true]]");
  // Refused: nothing written, and the line that says why.
  ChildRun again = runAnitool({"theme", "export", root + "/theme", root + "/back", "--json"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(parsedJson(again.out, "[d['exitStatus'], d['written'], d['error'].startswith('" + root +
                                      "/back: already exists'), len(d['notes'])]"),
            "[1, false, true, 1]");
}

// An X11 cursor file of one image that every entry of its table names, as
// no writer makes one and libXcursor's readers decode once an entry: the
// image is side x side, opaque, with its hotspot and delay.
void writeSharedImageCursor(const std::string& path, uint32_t entries, uint32_t side) {
  Bytes bytes;
  auto put = [&bytes](uint32_t v) {
    for (int k = 0; k < 4; k++) bytes.push_back(static_cast<uint8_t>(v >> (8 * k)));
  };
  const uint32_t imageType = 0xFFFD0002;
  uint32_t image = 16 + 12 * entries;
  for (uint32_t v : {0x72756358u, 16u, 0x10000u, entries}) put(v);
  for (uint32_t k = 0; k < entries; k++) {
    for (uint32_t v : {imageType, 32u, image}) put(v);
  }
  for (uint32_t v : {36u, imageType, 32u, 1u, side, side, 3u, 5u, 50u}) put(v);
  for (uint32_t p = 0; p < side * side; p++) put(0xFF000000u | (p * 2654435761u >> 8));
  writeFile(path, bytes);
}

Picture sharedImage(uint32_t side) {
  Picture picture = makePicture(static_cast<int32_t>(side), static_cast<int32_t>(side));
  for (uint32_t p = 0; p < side * side; p++) {
    uint32_t v = p * 2654435761u >> 8;
    uint8_t* o = picture.pixel(static_cast<int32_t>(p % side), static_cast<int32_t>(p / side));
    o[0] = static_cast<uint8_t>(v >> 16);
    o[1] = static_cast<uint8_t>(v >> 8);
    o[2] = static_cast<uint8_t>(v);
    o[3] = 255;
  }
  return picture;
}

// Tables that name one image again and again: a pack past the output limit
// is refused from the table, before any image is decoded or anything is
// written, and a table of more entries than a pack's cursor holds is
// refused before libXcursor would hold an image for each.
TEST(ThemeExport, HostileTablesAreRefusedBeforeAnythingIsHeldOrWritten) {
  std::string root = scratchFolder("hostile");
  struct Case {
    uint32_t entries;
    uint32_t side;
    std::vector<std::string> options;
    size_t lines;
    std::string said;
  };
  const Case cases[] = {
      // 281 MB of frames as the filter writes them.
      {1100, 255, {}, 1, "; the limit is 256 MB (--max-output-mb N lifts it); nothing written"},
      // 4.9 MB.
      {300, 64, {"--max-output-mb", "4"}, 1, "; the limit is 4 MB (--max-output-mb N lifts it); nothing written"},
      // libXcursor's readers would hold 272 MB of copies.
      {65536, 32, {}, 2, "has 65536 images; a pack's cursor has at most 4096; left out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    std::string theme = root + "/theme" + std::to_string(c.entries);
    fs::create_directories(theme + "/cursors");
    writeSharedImageCursor(theme + "/cursors/left_ptr", c.entries, c.side);
    std::vector<std::string> args{"theme", "export", theme, root + "/out"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ChildRun run = runAnitool(args);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(lineCount(run.err), c.lines) << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    // No pack and no temporary beside it: the themes alone.
    for (const auto& entry : fs::directory_iterator(root)) {
      EXPECT_EQ(entry.path().filename().string().rfind("theme", 0), 0u) << entry.path();
    }
    EXPECT_LT(run.maxRssKb, 128 * 1024);
  }
}

// 1000 entries that name one image: it is decoded once, and the .ani plays
// it at each of 1000 steps, with its delay and hotspot, as gdk-pixbuf and
// the field editor read it back; the limit lifted writes what it refused.
TEST(ThemeExport, AnImageNamedAtEveryStepPlaysAtEveryStep) {
  std::string root = scratchFolder("shared");
  fs::create_directories(root + "/theme/cursors");
  writeSharedImageCursor(root + "/theme/cursors/left_ptr", 1000, 16);
  ChildRun run = runAnitool({"theme", "export", root + "/theme", root + "/out"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::string ani = root + "/out/Normal Select.ani";
  PixbufResult pixbuf = decodeWithPixbuf(ani);
  ASSERT_EQ(pixbuf.run.status, 0) << pixbuf.message;
  ASSERT_EQ(pixbuf.frames.size(), 1000u);
  Picture image = sharedImage(16);
  for (size_t k = 0; k < pixbuf.frames.size(); k++) ASSERT_TRUE(sameDrawn(image, pixbuf.frames[k])) << "frame " << k;
  // The peer plays the first 256 steps.
  ASSERT_EQ(pixbuf.steps.size(), 256u);
  for (size_t k = 0; k < pixbuf.steps.size(); k++) {
    ASSERT_EQ(pixbuf.steps[k].first, static_cast<int>(k));
    ASSERT_EQ(pixbuf.steps[k].second, 50) << "step " << k;
  }
  CursorFields fields;
  ASSERT_EQ(readCursorFields(ani, &fields), kResultOk);
  ASSERT_EQ(fields.frames().size(), 1000u);
  ASSERT_EQ(cursorSteps(fields).size(), 1000u);
  for (const FieldFrame& frame : fields.frames()) {
    ASSERT_EQ(imagesOf(frame).size(), 1u);
    ASSERT_EQ(imagesOf(frame)[0].hotspotX, 3);
    ASSERT_EQ(imagesOf(frame)[0].hotspotY, 5);
  }
  // 1.2 MB: refused under 1 MB, written over it.
  run = runAnitool({"theme", "export", root + "/theme", root + "/small", "--max-output-mb", "1"});
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(fs::exists(root + "/small"));
  run = runAnitool({"theme", "export", root + "/theme", root + "/large", "--max-output-mb", "2"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(readFile(root + "/large/Normal Select.ani"), readFile(ani));
}

// One X11 cursor of several sizes, by libXcursor's own writer: each step
// an image of each size (side, hotspot), every pixel opaque or 0, each
// step's delay the same at every size.
struct XSize {
  uint32_t side;
  uint32_t xhot;
  uint32_t yhot;
};

uint32_t sizedPixel(size_t k, uint32_t side, int p) {
  uint32_t v = static_cast<uint32_t>(p) * 2654435761u + side * 40503u + static_cast<uint32_t>(k) * 977u;
  return v % 5 == 0 ? 0 : 0xFF000000u | (v >> 8);
}

void writeSizedCursor(const std::string& path, const std::vector<XSize>& sizes, const std::vector<uint32_t>& delays) {
  XcursorImages* images = XcursorImagesCreate(static_cast<int>(sizes.size() * delays.size()));
  for (size_t k = 0; k < delays.size(); k++) {
    for (const XSize& size : sizes) {
      int side = static_cast<int>(size.side);
      XcursorImage* image = XcursorImageCreate(side, side);
      image->size = size.side;
      image->xhot = size.xhot;
      image->yhot = size.yhot;
      image->delay = delays[k];
      for (int p = 0; p < side * side; p++) image->pixels[p] = sizedPixel(k, size.side, p);
      images->images[images->nimage++] = image;
    }
  }
  ASSERT_TRUE(XcursorFilenameSaveImages(path.c_str(), images));
  XcursorImagesDestroy(images);
}

// Step k's image of a side, as writeSizedCursor made it.
Picture sizedPicture(size_t k, uint32_t side) {
  Picture picture = makePicture(static_cast<int32_t>(side), static_cast<int32_t>(side));
  for (int32_t y = 0; y < picture.height; y++) {
    for (int32_t x = 0; x < picture.width; x++) {
      uint32_t p = sizedPixel(k, side, y * picture.width + x);
      uint8_t* o = picture.pixel(x, y);
      o[0] = static_cast<uint8_t>(p >> 16);
      o[1] = static_cast<uint8_t>(p >> 8);
      o[2] = static_cast<uint8_t>(p);
      o[3] = static_cast<uint8_t>(p >> 24);
    }
  }
  return picture;
}

const std::vector<uint32_t> kSizedDelays = {50, 120, 200, 80};

// busy: four steps at 32, 48, 64 and 256, one hotspot; normal select: one
// image at 24, 32 and 48; text select: two steps whose hotspot at 64 is
// twice that at 32.
void buildSizedTheme(const std::string& theme) {
  fs::create_directories(theme + "/cursors");
  writeText(theme + "/index.theme", "[Icon Theme]\nName=Sized\n");
  writeSizedCursor(theme + "/cursors/watch", {{32, 4, 5}, {48, 4, 5}, {64, 4, 5}, {256, 4, 5}}, kSizedDelays);
  writeSizedCursor(theme + "/cursors/left_ptr", {{24, 1, 2}, {32, 1, 2}, {48, 1, 2}}, {0});
  writeSizedCursor(theme + "/cursors/xterm", {{32, 4, 4}, {64, 8, 8}}, {100, 100});
}

// Each listed size the cursor has (every size, listed as all or not
// listed at all; the one size of --size alone) is in every frame, as the
// X11 image of that step (through the filter at that size), with its
// hotspot; the delays are the steps'; a one-image cursor is a .cur of each
// size; each image keeps its own hotspot, where the sizes' hotspots differ.
TEST(ThemeExport, SizesPutEachHeldSizeInEveryFrame) {
  std::string root = scratchFolder("export-sizes");
  buildSizedTheme(root + "/theme");
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::vector<uint32_t> busy;
    std::vector<uint32_t> normal;
    std::vector<XSize> text;
  };
  const std::vector<XSize> bothText = {{32, 4, 4}, {64, 8, 8}};
  const Case cases[] = {{"listed", {"--sizes", "32,48,64,20"}, {32, 48, 64}, {32, 48}, bothText},
                        {"all", {"--sizes", "all"}, {32, 48, 64, 256}, {24, 32, 48}, bothText},
                        {"bare", {}, {32, 48, 64, 256}, {24, 32, 48}, bothText},
                        // Of 32 and 64, as near to 48, the larger.
                        {"one", {"--size", "48"}, {48}, {48}, {{64, 8, 8}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = root + "/out-" + c.name;
    std::vector<std::string> args{"theme", "export", root + "/theme", out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ChildRun run = runAnitool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::string busySizes = c.busy.size() == 1 ? " at size " : " at sizes ";
    for (size_t s = 0; s < c.busy.size(); s++) busySizes += (s == 0 ? "" : ", ") + std::to_string(c.busy[s]);
    EXPECT_NE(run.out.find("busy: watch, 4 images" + busySizes + " -> Busy.ani"), std::string::npos) << run.out;

    std::string ani = out + "/Busy.ani";
    CursorFields fields;
    ASSERT_EQ(readCursorFields(ani, &fields), kResultOk);
    ASSERT_EQ(fields.frames().size(), kSizedDelays.size());
    for (size_t k = 0; k < kSizedDelays.size(); k++) {
      const FieldFrame& frame = fields.frames()[k];
      ASSERT_EQ(imagesOf(frame).size(), c.busy.size()) << "frame " << k;
      for (size_t s = 0; s < c.busy.size(); s++) {
        uint32_t side = c.busy[s];
        SCOPED_TRACE("frame " + std::to_string(k) + " size " + std::to_string(side));
        const FieldImage& image = imagesOf(frame)[s];
        EXPECT_EQ(image.width == 0 ? 256u : static_cast<uint32_t>(image.width), side);
        EXPECT_EQ(image.png, side == 256);
        EXPECT_EQ(image.hotspotX, 4);
        EXPECT_EQ(image.hotspotY, 5);
        LoadedFrame loaded;
        ASSERT_EQ(loadImage(ani, static_cast<int32_t>(k + 1), static_cast<int32_t>(side), static_cast<int32_t>(side), 32,
                            &loaded),
                  kResultOk);
        EXPECT_TRUE(samePixels(loaded.picture, sizedPicture(k, side)));
      }
    }
    PixbufResult pixbuf = decodeWithPixbuf(ani);
    ASSERT_EQ(pixbuf.run.status, 0) << pixbuf.message;
    ASSERT_EQ(pixbuf.frames.size(), kSizedDelays.size());
    ASSERT_GE(pixbuf.steps.size(), kSizedDelays.size());
    // The peer shows each frame's largest image; it reads no PNG image.
    bool png = c.busy.back() == 256;
    for (size_t k = 0; k < kSizedDelays.size(); k++) {
      if (!png) {
        EXPECT_TRUE(sameDrawn(sizedPicture(k, c.busy.back()), pixbuf.frames[k])) << k;
      }
      EXPECT_EQ(pixbuf.steps[k].second, static_cast<int>(roundedJiffies(kSizedDelays[k]) * 1000 / 60)) << k;
    }

    std::string listed;
    for (uint32_t side : c.normal) {
      listed += "--cursor --index=" + std::to_string(listed.empty() ? 1 : std::count(listed.begin(), listed.end(), '\n') + 1) +
                " --width=" + std::to_string(side) + " --height=" + std::to_string(side) +
                " --bit-depth=32 --palette-size=0 --hotspot-x=1 --hotspot-y=2\n";
    }
    EXPECT_EQ(icotoolList(out + "/Normal Select.cur").out, listed);
    for (uint32_t side : c.normal) {
      LoadedFrame loaded;
      ASSERT_EQ(loadImage(out + "/Normal Select.cur", 1, static_cast<int32_t>(side), static_cast<int32_t>(side), 32,
                          &loaded),
                kResultOk);
      EXPECT_TRUE(samePixels(loaded.picture, sizedPicture(0, side))) << side;
    }
    // Text select's 64 holds its own hotspot, twice the 32's, where both are taken.
    CursorFields text;
    ASSERT_EQ(readCursorFields(out + "/Text Select.ani", &text), kResultOk);
    for (const FieldFrame& frame : text.frames()) {
      ASSERT_EQ(imagesOf(frame).size(), c.text.size());
      for (size_t s = 0; s < c.text.size(); s++) {
        const FieldImage& image = imagesOf(frame)[s];
        EXPECT_EQ(static_cast<uint32_t>(image.width), c.text[s].side);
        EXPECT_EQ(static_cast<uint32_t>(image.hotspotX), c.text[s].xhot);
        EXPECT_EQ(static_cast<uint32_t>(image.hotspotY), c.text[s].yhot);
      }
    }
  }

  // The pack imported again gives libXcursor every size of every step.
  ChildRun imported = runImport({root + "/out-all", root + "/back"}, root + "/tmp", root + "/none");
  ASSERT_EQ(imported.status, 0) << imported.err;
  for (uint32_t side : {32u, 48u, 64u, 256u}) {
    XcursorImages* images = XcursorFilenameLoadImages((root + "/back/cursors/watch").c_str(), static_cast<int>(side));
    ASSERT_NE(images, nullptr);
    ASSERT_EQ(images->nimage, static_cast<int>(kSizedDelays.size())) << side;
    for (int k = 0; k < images->nimage; k++) {
      EXPECT_EQ(images->images[k]->width, side);
      EXPECT_EQ(images->images[k]->xhot, 4u);
      EXPECT_TRUE(samePixels(pictureOfImage(*images->images[k]), sizedPicture(static_cast<size_t>(k), side)))
          << side << " step " << k;
    }
    XcursorImagesDestroy(images);
  }

  // Every size is counted before anything is written, the default's too:
  // four 256 x 256 PNG images pass 1 MB, the nominal size alone does not.
  for (const std::vector<std::string>& all : std::vector<std::vector<std::string>>{{"--sizes", "all"}, {}}) {
    std::vector<std::string> args{"theme", "export", root + "/theme", root + "/limited", "--max-output-mb", "1"};
    args.insert(args.end(), all.begin(), all.end());
    ChildRun refused = runAnitool(args);
    EXPECT_EQ(refused.status, 1) << all.size();
    EXPECT_NE(refused.err.find("would come to 1.2 MB"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("nothing written"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(root + "/limited"));
  }
  ChildRun nominal = runAnitool({"theme", "export", root + "/theme", root + "/limited", "--size", "32",
                                 "--max-output-mb", "1"});
  EXPECT_EQ(nominal.status, 0) << nominal.err;
  EXPECT_EQ(nominal.err, "");
  // "all" is the export's alone.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"theme", "import", root + "/out-all", root + "/bad", "--sizes", "all"},
           {"xcursor", root + "/theme/cursors/watch", root + "/bad", "--sizes", "all"},
           {"create", root + "/bad", root + "/pack/Normal Select.ani", "--sizes", "all"},
           {"add", root + "/bad", root + "/pack/Normal Select.ani", "--sizes", "all"},
           {"replace", root + "/bad", "1", root + "/pack/Normal Select.ani", "--sizes", "all"}}) {
    ChildRun bad = runAnitool(args);
    EXPECT_EQ(bad.status, 2) << args[0];
    EXPECT_NE(bad.err.find("--sizes all is theme export's"), std::string::npos) << args[0] << ": " << bad.err;
    EXPECT_FALSE(fs::exists(root + "/bad")) << args[0];
  }
}

// Sizes below the nominal one join every frame too, in the entries' order,
// each image with its own pixels and its own hotspot.
TEST(ThemeExport, SizesBelowTheNominalOneKeepEveryFramesHotspots) {
  std::string root = scratchFolder("export-smaller");
  fs::create_directories(root + "/theme/cursors");
  writeText(root + "/theme/index.theme", "[Icon Theme]\nName=Smaller\n");
  writeSizedCursor(root + "/theme/cursors/watch", {{16, 2, 3}, {24, 3, 4}, {32, 4, 6}}, {50, 60, 70});
  ChildRun run = runAnitool({"theme", "export", root + "/theme", root + "/out", "--sizes", "32,16,24"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  CursorFields fields;
  ASSERT_EQ(readCursorFields(root + "/out/Busy.ani", &fields), kResultOk);
  ASSERT_EQ(fields.frames().size(), 3u);
  const std::vector<std::vector<uint16_t>> expected = {{16, 2, 3}, {24, 3, 4}, {32, 4, 6}};
  for (size_t k = 0; k < 3; k++) {
    const FieldFrame& frame = fields.frames()[k];
    ASSERT_EQ(imagesOf(frame).size(), 3u) << "frame " << k;
    for (size_t i = 0; i < 3; i++) {
      const FieldImage& image = imagesOf(frame)[i];
      EXPECT_EQ(image.width, expected[i][0]) << "frame " << k;
      EXPECT_EQ(image.hotspotX, expected[i][1]) << "frame " << k << " image " << i;
      EXPECT_EQ(image.hotspotY, expected[i][2]) << "frame " << k << " image " << i;
      LoadedFrame loaded;
      ASSERT_EQ(loadImage(root + "/out/Busy.ani", static_cast<int32_t>(k + 1), expected[i][0], expected[i][0], 32,
                          &loaded),
                kResultOk);
      EXPECT_TRUE(samePixels(loaded.picture, sizedPicture(k, expected[i][0]))) << "frame " << k << " image " << i;
    }
  }
}

// ---- round trip ----

// The round trip's pack: 32-bit frames of one size and of several, 4-, 8-
// and 24-bit ones, "seq " and "rate" tables, and static cursors made of a
// 32-bit and a 4-bit frame. The real file of 256 x 256 frames is not in it:
// a frame the filter writes is at most 255 x 255.
struct RoundTripFile {
  Role role;
  const char* source;  // in the corpus
  int staticFrame;     // -1: the .ani itself; else its frame (0-based) as a .cur
  const char* fileName;
};

const std::vector<RoundTripFile>& roundTripFiles() {
  static const std::vector<RoundTripFile> files = {
      {Role::kNormal, "webamp-anicursor-fixture-piano.ani", -1, "Normal Select.ani"},
      {Role::kHelp, "gdkpixbuf-test-animation.ani", -1, "Help Select.ani"},
      {Role::kWorking, "anifileextractor-test.ani", -1, "Working In Background.ani"},
      {Role::kBusy, "materialdark-busy.ani", -1, "Busy.ani"},
      {Role::kPrecision, "macoscursors-sierra-normal-busy.ani", -1, "Precision Select.ani"},
      {Role::kText, "anifileextractor-test.ani", 1, "Text Select.cur"},
      {Role::kHandwriting, "webamp-fixture-greendimension-eqslid.ani", -1, "Handwriting.ani"},
      {Role::kUnavailable, "gdkpixbuf-fail-cve-2022-48622.ani", -1, "Unavailable.ani"},
      {Role::kVertical, "animecursors-mixed-4-8bpp.ani", -1, "Vertical Resize.ani"},
      {Role::kMove, "animecursors-24bpp-seq-only.ani", -1, "Move.ani"},
      {Role::kAlternate, "katahiromz-showanicursor-searching.ani", 0, "Alternate Select.cur"},
      {Role::kLink, "bluearchive-millennium-link.ani", -1, "Link Select.ani"},
  };
  return files;
}

void buildRoundTripPack(const std::string& folder) {
  fs::create_directories(folder);
  for (const RoundTripFile& f : roundTripFiles()) {
    std::string path = folder + "/" + f.fileName;
    if (f.staticFrame >= 0) {
      writeFile(path, iconOf(corpus(f.source), static_cast<size_t>(f.staticFrame)));
    } else {
      fs::copy_file(corpus(f.source), path);
    }
  }
}

// Every image of an X11 cursor file as libXcursor reads it, in file order.
struct CursorImage {
  uint32_t size, width, height, xhot, yhot, delay;
  std::vector<uint32_t> pixels;  // premultiplied ARGB, as stored
};

std::vector<CursorImage> allImages(const std::string& path) {
  std::vector<CursorImage> out;
  XcursorImages* images = XcursorFilenameLoadAllImages(path.c_str());
  if (images == nullptr) return out;
  for (int k = 0; k < images->nimage; k++) {
    const XcursorImage* i = images->images[k];
    out.push_back({i->size, i->width, i->height, i->xhot, i->yhot, i->delay,
                   std::vector<uint32_t>(i->pixels, i->pixels + static_cast<size_t>(i->width) * i->height)});
  }
  XcursorImagesDestroy(images);
  return out;
}

// The nominal size an export takes: the one asked, else the nearest, and of
// two as near the larger.
uint32_t takenSize(const std::vector<CursorImage>& images, uint32_t asked) {
  uint32_t best = 0;
  for (const CursorImage& i : images) {
    uint32_t distance = i.size > asked ? i.size - asked : asked - i.size;
    uint32_t bestDistance = best > asked ? best - asked : asked - best;
    if (best == 0 || distance < bestDistance || (distance == bestDistance && i.size > best)) best = i.size;
  }
  return best;
}

// A theme exported to a pack at a size and imported again holds, for every
// role, the cursor the theme had at that size: the same steps, delays,
// hotspots and pixels. Pixels are compared premultiplied, exactly, as
// libXcursor stores them: the export un-premultiplies with rounding and the
// import premultiplies again with rounding, which gives back every
// premultiplied value (the straight colour is off by less than 255 / alpha
// / 2, so the product is off by less than half a step). Compared straight,
// a pixel of alpha 1 could come back 127 away from its colour: the theme
// never held more than that pixel's premultiplied value.
TEST(ThemeRoundTrip, AnExportedPackImportsToTheSameCursorsAtThatSize) {
  SKIP_WITHOUT_CORPUS();
  std::string root = scratchFolder("round-trip");
  buildRoundTripPack(root + "/pack");
  ChildRun first = runImport({root + "/pack", root + "/theme", "--jobs", "8"}, root + "/tmp", root + "/none");
  ASSERT_EQ(first.status, 0) << first.err;
  // 32 and 64 are sizes the cursors hold; at 48 busy, whose sizes are 32
  // and 64, is as near to either.
  for (uint32_t size : {32u, 48u, 64u}) {
    SCOPED_TRACE("size " + std::to_string(size));
    std::string pack = root + "/pack-" + std::to_string(size);
    std::string theme = root + "/theme-" + std::to_string(size);
    ChildRun exported = runAnitool({"theme", "export", root + "/theme", pack, "--size", std::to_string(size)});
    ASSERT_EQ(exported.status, 0) << exported.err;
    ChildRun again = runImport({pack, theme}, root + "/tmp", root + "/none");
    ASSERT_EQ(again.status, 0) << again.err;
    for (const RoundTripFile& f : roundTripFiles()) {
      const std::string& name = namesOf(f.role).names.front();
      SCOPED_TRACE(name);
      std::vector<CursorImage> before = allImages(root + "/theme/cursors/" + name);
      std::vector<CursorImage> after = allImages(theme + "/cursors/" + name);
      ASSERT_FALSE(before.empty());
      uint32_t taken = takenSize(before, size);
      std::vector<CursorImage> expected;
      for (const CursorImage& i : before) {
        if (i.size == taken) expected.push_back(i);
      }
      ASSERT_EQ(after.size(), expected.size()) << "steps";
      for (size_t k = 0; k < after.size(); k++) {
        const CursorImage& want = expected[k];
        const CursorImage& got = after[k];
        EXPECT_EQ(got.size, want.size) << "step " << k;
        EXPECT_EQ(got.width, want.width) << "step " << k;
        EXPECT_EQ(got.height, want.height) << "step " << k;
        EXPECT_EQ(got.delay, want.delay) << "step " << k;
        EXPECT_EQ(got.xhot, want.xhot) << "step " << k;
        EXPECT_EQ(got.yhot, want.yhot) << "step " << k;
        if (got.pixels == want.pixels) continue;
        size_t p = 0;
        while (p < got.pixels.size() && p < want.pixels.size() && got.pixels[p] == want.pixels[p]) p++;
        ADD_FAILURE() << "step " << k << ": pixel " << p << " is " << std::hex
                      << (p < got.pixels.size() ? got.pixels[p] : 0) << ", was "
                      << (p < want.pixels.size() ? want.pixels[p] : 0);
      }
    }
  }
}

// ---- static cursors ----

TEST(StaticCursors, CreateWritesWhatIcotoolAndEveryReadingCommandRead) {
  for (int depth : {1, 4, 8, 24}) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    std::string folder = scratchFolder("cur" + std::to_string(depth));
    Picture picture = depth == 24 ? gradientPicture(20, 24, 1) : patternPicture(20, 24, (1 << depth) - 1, true, 2);
    std::string png = writePicture(folder, "p.png", picture);
    std::string cur = folder + "/made.cur";
    fs::create_directories(folder + "/tmp");
    ChildRun run = finishChild(startAnitool({"create", cur, png, "--depth", std::to_string(depth), "--hotspot", "3,5"},
                                            childEnvironment(folder + "/tmp", folder)));
    ASSERT_EQ(run.status, 0) << run.err;
    ChildRun list = icotoolList(cur);
    EXPECT_EQ(list.out.rfind("--cursor --index=1 --width=20 --height=24 --bit-depth=" + std::to_string(depth), 0), 0u)
        << list.out;
    EXPECT_NE(list.out.find("--hotspot-x=3 --hotspot-y=5"), std::string::npos) << list.out;

    ChildRun x = finishChild(startAnitool({"xcursor", cur, folder + "/x"}, childEnvironment(folder + "/tmp", folder)));
    ASSERT_EQ(x.status, 0) << x.err;
    XcursorImages* images = XcursorFilenameLoadImages((folder + "/x").c_str(), 24);
    ASSERT_NE(images, nullptr);
    ASSERT_EQ(images->nimage, 1);
    const XcursorImage* image = images->images[0];
    EXPECT_EQ(image->xhot, 3u);
    EXPECT_EQ(image->yhot, 5u);
    Picture got = makePicture(static_cast<int32_t>(image->width), static_cast<int32_t>(image->height));
    for (int32_t y = 0; y < got.height; y++) {
      for (int32_t xx = 0; xx < got.width; xx++) {
        XcursorPixel p = image->pixels[static_cast<size_t>(y) * got.width + xx];
        uint8_t* o = got.pixel(xx, y);
        o[0] = static_cast<uint8_t>(p >> 16);
        o[1] = static_cast<uint8_t>(p >> 8);
        o[2] = static_cast<uint8_t>(p);
        o[3] = static_cast<uint8_t>(p >> 24);
      }
    }
    XcursorImagesDestroy(images);
    EXPECT_TRUE(sameDrawn(asSaved(picture), got));

    ChildRun info = finishChild(startAnitool({"info", cur}, childEnvironment(folder + "/tmp", folder)));
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("made.cur: 1 frame, 1 step"), std::string::npos) << info.out;
    ChildRun extract = finishChild(
        startAnitool({"extract", cur, folder + "/frames"}, childEnvironment(folder + "/tmp", folder)));
    EXPECT_EQ(extract.status, 0) << extract.err;
    Picture frame;
    std::string detail;
    ASSERT_EQ(readPng(folder + "/frames/frame-01.png", &frame, &detail), PngStatus::kOk) << detail;
    EXPECT_TRUE(sameDrawn(asSaved(picture), frame));
    EXPECT_TRUE(fs::is_empty(folder + "/tmp")) << "the one-frame cursor is removed";
  }
}

// Real static cursors, and an icon: the frames of real files as .cur files
// play as the frame does in its animated cursor.
TEST(StaticCursors, RealFramesReadAsTheyDoInTheirCursor) {
  SKIP_WITHOUT_CORPUS();
  for (const char* source : {"jvcl-example-bchball.ani", "wpftest-anitest.ani", "wx-sample-animate-hourglass.ani"}) {
    SCOPED_TRACE(source);
    std::string folder = scratchFolder("real");
    Playback animated;
    std::string why;
    ASSERT_TRUE(readAnyCursor(corpus(source), &animated, &why)) << why;
    for (uint8_t type : {2, 1}) {
      Bytes icon = iconOf(corpus(source), 1);
      icon[2] = type;  // a cursor directory, or an icon directory
      std::string path = folder + (type == 2 ? "/frame.cur" : "/frame.ico");
      writeFile(path, icon);
      Playback single;
      ASSERT_TRUE(readAnyCursor(path, &single, &why)) << why;
      ASSERT_EQ(single.frames.size(), 1u);
      ASSERT_EQ(single.steps.size(), 1u);
      const PlayImage& was = animated.frames[1].images.front();
      const PlayImage& now = single.frames[0].images.front();
      EXPECT_TRUE(samePixels(was.picture, now.picture));
      EXPECT_EQ(now.hotspotX, type == 2 ? was.hotspotX : 0);
      EXPECT_EQ(now.hotspotY, type == 2 ? was.hotspotY : 0);
    }
  }
  EXPECT_TRUE(kernelClean());
}

// The filter writes cursor directories only: create refuses an icon in one
// line, whatever else it is given, rather than write a cursor under an
// icon's name, and the editors leave a real icon (icoutils' own) as it was.
TEST(StaticCursors, AnIconIsNeverWrittenAndIconsAreLeftAsTheyWere) {
  std::string folder = scratchFolder("icons");
  std::string png = writePicture(folder, "p.png", patternPicture(16, 16, 3, true, 1));
  std::string icon = folder + "/real.ico";
  ChildRun made = runChild({ICOTOOL_PATH, "--create", "--bit-depth=32", "--output=" + icon, png}, Leaks::kIgnore, scratchFolder("icotool"));
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string listed = "--icon --index=1 --width=16 --height=16 --bit-depth=32 --palette-size=0\n";
  ASSERT_EQ(icotoolList(icon).out, listed);
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const std::vector<Case> cases = {
      {{"create", folder + "/n.ico", png}, 2},
      {{"create", folder + "/N.ICO", png, "--depth", "32"}, 2},
      {{"create", folder + "/n.ico", png, png}, 2},
      {{"create", folder + "/n.ico", png, "--delay", "50"}, 2},
      {{"create", folder + "/n.ico", png, "--hotspot", "1,1"}, 2},
      {{"create", icon, png, "--force"}, 2},
      {{"add", icon, png}, 1},
      {{"replace", icon, "1", png}, 1},
      {{"delete", icon, "1"}, 1},
      {{"timing", icon, "--delay", "50"}, 1},
      {{"hotspot", icon, "1,1"}, 1},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> before = treeContents(folder, "");
    ChildRun run = runAnitool(c.args);
    EXPECT_EQ(run.status, c.status) << c.args[0] << " " << c.args[1] << ": " << run.err;
    EXPECT_EQ(lineCount(run.err), 1u) << run.err;
    EXPECT_EQ(treeContents(folder, ""), before) << c.args[0] << " " << c.args[1];
  }
  EXPECT_EQ(icotoolList(icon).out, listed);
}

TEST(StaticCursors, RefusalsLeaveEveryFileAsItWas) {
  SKIP_WITHOUT_CORPUS();
  std::string folder = scratchFolder("refusals");
  std::string png = writePicture(folder, "p.png", patternPicture(16, 16, 3, true, 1));
  std::string cur = folder + "/a.cur";
  writeFile(cur, iconOf(corpus("jvcl-example-bchball.ani"), 0));
  std::string ani = folder + "/a.ani";
  fs::copy_file(corpus("jvcl-example-bchball.ani"), ani);
  std::string other = folder + "/notes.cur";
  writeText(other, "not a cursor");
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const std::vector<Case> cases = {
      {{"xcursor", cur, cur}, 1},
      {{"preview", cur, cur}, 1},
      {{"create", cur, png}, 1},
      {{"create", other, png, "--force"}, 1},
      {{"create", folder + "/n.cur", png, png}, 2},
      {{"create", folder + "/n.cur", png, "--delay", "50"}, 2},
      {{"create", folder + "/n.cur", png, "--hotspot", "16,0"}, 1},
      {{"info", other}, 1},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> before = treeContents(folder, "");
    ChildRun run = runAnitool(c.args);
    EXPECT_EQ(run.status, c.status) << c.args[0] << " " << c.args[1] << ": " << run.err;
    EXPECT_EQ(lineCount(run.err), 1u) << run.err;
    EXPECT_EQ(treeContents(folder, ""), before) << c.args[0];
  }
}

}  // namespace
