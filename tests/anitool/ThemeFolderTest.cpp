// The folders theme import and export write: built in a temporary folder
// beside OUT that a killed run leaves for the next run to remove (never a
// live run's), that SIGTERM and SIGINT remove at once, and that replaces an
// old theme or pack only whole and only when anitool made it. Run as a
// person runs the tool, with runs stopped and killed at known points: a
// terminal nobody reads, and a file-size limit.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AniBuilder.h"
#include "Files.h"
#include "Peers.h"

namespace fs = std::filesystem;

namespace {

// A pack of four animated cursors (4 frames of 32 x 32 at 32 bits: an X11
// cursor of 16.5 KB each) and a static one.
void buildPack(const std::string& folder) {
  fs::create_directories(folder);
  for (const char* name : {"Normal Select.ani", "Busy.ani", "Help Select.ani", "Link Select.ani"}) {
    writeFile(folder + "/" + name, buildAni(simpleAni(4, 32, 32, 32)));
  }
  TestIcon icon;
  icon.images.push_back(makeImage(32, 32, 32, 7));
  writeFile(folder + "/Text Select.cur", iconResource(icon));
}

size_t lineCount(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// Each child in its own temporary folder, with no theme to inherit.
std::function<void()> environment(const std::string& root, const std::function<void()>& more = {}) {
  fs::create_directories(root + "/tmp");
  return [root, more] {
    setenv("TMPDIR", (root + "/tmp").c_str(), 1);
    setenv("XCURSOR_PATH", (root + "/none").c_str(), 1);
    if (more) more();
  };
}

ChildRun runTool(const std::string& root, const std::vector<std::string>& args, const std::function<void()>& more = {}) {
  return finishChild(startAnitool(args, environment(root, more)));
}

// Every file the child writes stops at `bytes`: past it, a write fails
// (SIGXFSZ ignored: a full disk) or the kernel kills the child in the
// middle of it (the signal's default).
std::function<void()> fileSizeLimit(rlim_t bytes, bool killed) {
  return [bytes, killed] {
    struct rlimit limit = {bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, killed ? SIG_DFL : SIG_IGN);
  };
}

// Below each X11 cursor and animated cursor of the pack, above the static
// cursor, its one-frame cursor in memory, and the tool's messages.
const rlim_t kFileLimit = 8192;

// A terminal whose output is suspended: a child writing to it stops there
// until it is killed. The import writes its progress line there after its
// first file, its temporary folder made.
struct StoppedTerminal {
  int master = -1;
  int terminal = -1;
  ~StoppedTerminal() {
    if (terminal >= 0) close(terminal);
    if (master >= 0) close(master);
  }
};

void stopTerminal(StoppedTerminal* t) {
  t->master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(t->master, 0);
  ASSERT_EQ(grantpt(t->master), 0);
  ASSERT_EQ(unlockpt(t->master), 0);
  t->terminal = open(ptsname(t->master), O_RDWR | O_NOCTTY);
  ASSERT_GE(t->terminal, 0);
  struct termios raw;
  ASSERT_EQ(tcgetattr(t->terminal, &raw), 0);
  cfmakeraw(&raw);
  ASSERT_EQ(tcsetattr(t->terminal, TCSANOW, &raw), 0);
  // Output suspended, as a terminal's stop key does: every write waits.
  ASSERT_EQ(tcflow(t->terminal, TCOOFF), 0);
}

// Polls for the condition a stopped child reaches and then keeps: no clock
// decides anything, the bound only ends a test that would hang.
bool reached(const std::function<bool()>& condition) {
  for (int tries = 0; tries < 60000; tries++) {
    if (condition()) return true;
    usleep(1000);
  }
  return false;
}

// A run of the import stopped on the terminal with its temporary
// folder beside out, locked, holding the first cursor.
StartedChild stoppedImport(const std::string& root, const std::string& out, StoppedTerminal* t) {
  stopTerminal(t);
  int terminal = t->terminal;
  std::string folder = fs::path(out).parent_path().string();
  std::vector<std::string> before = toolTemporariesIn(folder);
  StartedChild child = startAnitool({"theme", "import", root + "/pack", out, "--force", "--jobs", "1"},
                                    environment(root, [terminal] {
                                      dup2(terminal, 2);
                                      // As a person's shell starts it, whatever this process ignores.
                                      signal(SIGINT, SIG_DFL);
                                      signal(SIGTERM, SIG_DFL);
                                    }));
  bool stopped = reached([&] {
    for (const std::string& name : toolTemporariesIn(folder)) {
      if (std::find(before.begin(), before.end(), name) != before.end()) continue;
      std::error_code error;
      if (!fs::is_empty(folder + "/" + name + "/cursors", error) && !error) return true;
    }
    return false;
  });
  EXPECT_TRUE(stopped) << "the import made no temporary folder";
  return child;
}

}  // namespace

// Killed imports left a temporary folder beside OUT every time (11 folders,
// 66 MB after ten kills and a good run). A killed import's folder is removed
// by the next run; a live run's (locked) and folders that only look alike
// stay; SIGTERM and SIGINT remove a run's folder at once, and the old theme
// stays whole throughout.
TEST(ThemeFolders, KilledRunsLeaveNothingThatTheNextRunKeeps) {
  std::string root = scratchFolder("killed");
  buildPack(root + "/pack");
  fs::create_directories(root + "/icons");
  const std::string out = root + "/icons/theme";
  ChildRun first = runTool(root, {"theme", "import", root + "/pack", out});
  ASSERT_EQ(first.status, 0) << first.err;
  const std::map<std::string, std::string> old = treeContents(out);
  const std::vector<std::string> lookalikes = {".theme.anitool-notes", ".theme.anitool-Ab12Cd7", ".other.anitool-Ab12Cd"};
  for (const std::string& name : lookalikes) fs::create_directories(root + "/icons/" + name);

  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    StoppedTerminal terminal;
    StartedChild live = stoppedImport(root, out, &terminal);
    // Never left stopped when the test ends early.
    std::unique_ptr<StartedChild, void (*)(StartedChild*)> guard(&live, [](StartedChild* c) {
      if (c->pid > 0) kill(c->pid, SIGKILL);
    });
    std::vector<std::string> liveFolder = toolTemporariesIn(root + "/icons");
    ASSERT_EQ(liveFolder.size(), lookalikes.size() + 1);

    ChildRun killed = runTool(root, {"theme", "import", root + "/pack", out, "--force", "--jobs", "1"},
                              fileSizeLimit(kFileLimit, true));
    ASSERT_FALSE(killed.exited) << "not killed; status " << killed.status << ": " << killed.err;
    EXPECT_EQ(killed.status, SIGXFSZ);
    EXPECT_EQ(toolTemporariesIn(root + "/icons").size(), lookalikes.size() + 2) << "the killed run left no folder";
    EXPECT_TRUE(treeContents(out) == old);

    ChildRun next = runTool(root, {"theme", "import", root + "/pack", out, "--force"});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(toolTemporariesIn(root + "/icons"), liveFolder) << "the killed run's folder stays, or the live run's went";

    ASSERT_EQ(kill(live.pid, signal), 0);
    ChildRun ended = finishChild(live);
    live.pid = -1;
    EXPECT_FALSE(ended.exited) << "status " << ended.status << ": " << ended.err;
    EXPECT_EQ(ended.status, signal) << "dies of the signal, as a shell shows by 128 + signal";
    std::vector<std::string> left = toolTemporariesIn(root + "/icons");
    EXPECT_EQ(left.size(), lookalikes.size()) << "the signalled run's folder stays";
    EXPECT_TRUE(treeContents(out) == old);
  }
  for (const std::string& name : lookalikes) EXPECT_TRUE(fs::is_directory(root + "/icons/" + name)) << name;

  // An export killed writing its pack, then the next export.
  ChildRun exported = runTool(root, {"theme", "export", out, root + "/icons/pack"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  const std::map<std::string, std::string> oldPack = treeContents(root + "/icons/pack");
  ChildRun killed = runTool(root, {"theme", "export", out, root + "/icons/pack", "--force"}, fileSizeLimit(kFileLimit, true));
  ASSERT_FALSE(killed.exited) << "not killed; status " << killed.status << ": " << killed.err;
  EXPECT_EQ(toolTemporariesIn(root + "/icons").size(), lookalikes.size() + 1) << "the killed export left no folder";
  EXPECT_TRUE(treeContents(root + "/icons/pack") == oldPack);
  ChildRun next = runTool(root, {"theme", "export", out, root + "/icons/pack", "--force"});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(toolTemporariesIn(root + "/icons").size(), lookalikes.size()) << "the killed export's folder stays";
}

// On a full file system, an import over a theme wrote 9 of its 15 roles,
// exited 1, and the old theme was gone. Any write that fails ends the run
// before the swap: the old theme or pack stays byte for byte, nothing is
// left beside it, and one line says why.
TEST(ThemeFolders, AFullDiskLeavesTheOldThemeOrPackWhole) {
  std::string root = scratchFolder("full");
  buildPack(root + "/pack");
  const std::string theme = root + "/theme";
  const std::string pack = root + "/pack-out";
  ASSERT_EQ(runTool(root, {"theme", "import", root + "/pack", theme}).status, 0);
  ASSERT_EQ(runTool(root, {"theme", "export", theme, pack}).status, 0);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"import", {"theme", "import", root + "/pack", theme, "--force"}, theme},
      {"import, one job", {"theme", "import", root + "/pack", theme, "--force", "--jobs", "1"}, theme},
      {"export", {"theme", "export", theme, pack, "--force"}, pack},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<std::string, std::string> before = treeContents(c.out);
    ChildRun run = runTool(root, c.args, fileSizeLimit(kFileLimit, false));
    ASSERT_TRUE(run.exited) << "signal " << run.status;
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(lineCount(run.err), 1u) << run.err;
    EXPECT_NE(run.err.find("nothing written"), std::string::npos) << run.err;
    EXPECT_TRUE(treeContents(c.out) == before) << "the old one changed";
    EXPECT_EQ(toolTemporariesIn(root), std::vector<std::string>{}) << "a failed run left its folder";
  }
}

// --force over an icon theme (an index.theme, 50 pictures and a README, no
// cursors folder) left 16 of its 52 files. It replaces only a theme or pack
// as anitool writes one, and refuses anything else in one line before
// anything is written.
TEST(ThemeFolders, ForceReplacesOnlyWhatAnitoolMade) {
  std::string root = scratchFolder("force");
  buildPack(root + "/pack");
  const std::string theme = root + "/made-theme";
  ASSERT_EQ(runTool(root, {"theme", "import", root + "/pack", theme}).status, 0);
  ASSERT_EQ(runTool(root, {"theme", "export", theme, root + "/made-pack"}).status, 0);
  auto iconTheme = [](const std::string& out) {
    fs::create_directories(out + "/48x48/apps");
    writeFile(out + "/index.theme", Bytes{'[', 'I', ']', '\n'});
    for (int i = 0; i < 50; i++) writeFile(out + "/48x48/apps/app" + std::to_string(i) + ".png", Bytes(100, 0x89));
    writeFile(out + "/README", Bytes{'m', 'i', 'n', 'e'});
  };
  auto copyOf = [](const std::string& made, const char* extra) {
    return [made, extra](const std::string& out) {
      fs::copy(made, out, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
      if (*extra != '\0') writeFile(out + "/" + extra, Bytes{'m', 'i', 'n', 'e'});
    };
  };
  struct Case {
    const char* what;
    bool import;
    std::function<void(const std::string&)> make;
    bool replaced;
  };
  const std::vector<Case> cases = {
      {"an icon theme", true, iconTheme, false},
      {"a theme anitool made, and a README", true, copyOf(theme, "README"), false},
      {"a theme anitool made, and cursor.theme", true, copyOf(theme, "cursor.theme"), false},
      {"a theme anitool made", true, copyOf(theme, ""), true},
      {"a pack anitool made, and a README", false, copyOf(root + "/made-pack", "README"), false},
      {"a pack anitool made, and Arrow.cur", false, copyOf(root + "/made-pack", "Arrow.cur"), false},
      {"a theme anitool made, as a pack", false, copyOf(theme, ""), false},
      {"a pack anitool made", false, copyOf(root + "/made-pack", ""), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out = scratchFolder(std::string("force-") + c.what) + "/out";
    c.make(out);
    std::map<std::string, std::string> before = treeContents(out);
    struct stat was;
    ASSERT_EQ(stat(out.c_str(), &was), 0);
    std::vector<std::string> args = c.import ? std::vector<std::string>{"theme", "import", root + "/pack", out, "--force"}
                                             : std::vector<std::string>{"theme", "export", theme, out, "--force"};
    ChildRun run = runTool(root, args);
    ASSERT_TRUE(run.exited) << "signal " << run.status;
    if (c.replaced) {
      EXPECT_EQ(run.status, 0) << run.err;
      struct stat now;
      ASSERT_EQ(stat(out.c_str(), &now), 0);
      EXPECT_NE(now.st_ino, was.st_ino) << "not replaced";
      EXPECT_TRUE(fs::exists(out + (c.import ? "/cursors/left_ptr" : "/install.inf")));
    } else {
      EXPECT_EQ(run.status, 1) << run.err;
      EXPECT_EQ(lineCount(run.err), 1u) << run.err;
      EXPECT_NE(run.err.find("not replaced"), std::string::npos) << run.err;
      EXPECT_TRUE(treeContents(out) == before) << "the folder changed";
    }
    EXPECT_EQ(toolTemporariesIn(fs::path(out).parent_path().string()), std::vector<std::string>{});
  }
}

// A static cursor read by a reading command or an import, or written by
// create, went through a file in a folder under $TMPDIR that a killed run
// left there. Under a file-size limit that kills it in the middle of that
// write, each leaves $TMPDIR empty.
TEST(ThemeFolders, StaticCursorsLeaveNothingInTheTemporaryFolderWhenKilled) {
  std::string root = scratchFolder("static");
  buildPack(root + "/pack");
  const std::string cur = root + "/pack/Text Select.cur";
  ASSERT_EQ(runTool(root, {"extract", root + "/pack/Busy.ani", root + "/frames"}).status, 0);
  const std::vector<std::vector<std::string>> cases = {
      {"info", cur},
      {"xcursor", cur, root + "/out"},
      {"create", root + "/new.cur", root + "/frames/frame-01.png", "--depth", "32"},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args[0]);
    runTool(root, args, fileSizeLimit(1024, true));
    EXPECT_TRUE(fs::is_empty(root + "/tmp")) << fs::directory_iterator(root + "/tmp")->path();
  }
}

