// anitool's edits against other edits, killed edits and symbolic links, run
// as a person runs the tool.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cursor/AniHost.h"
#include "files/SafeEdit.h"
#include "Peers.h"
#include "Pictures.h"
#include "TestHost.h"

using namespace anitool;
namespace fs = std::filesystem;

namespace {

class AnitoolSafeEdit : public KernelTest {};

int32_t frameCount(const std::string& path) {
  FltImageInfo info{};
  FltPageOptions options{};
  return probeFrame(path, 1, &info, &options) == kResultOk ? info.totalPages : -1;
}

// A file of `frames` frames made by the tool, and a picture to add to it.
struct Fixture {
  std::string folder;
  std::string ani;
  std::string picture;
};

Fixture makeFixture(const std::string& name, int frames) {
  Fixture f;
  f.folder = scratchFolder(name);
  f.picture = writePicture(f.folder, "f.png", patternPicture(12, 12, 3, true, 0));
  f.ani = f.folder + "/a.ani";
  std::vector<std::string> args{"create", f.ani};
  for (int i = 0; i < frames; i++) args.push_back(f.picture);
  EXPECT_EQ(runAnitool(args).status, 0);
  return f;
}

// Whether /proc/locks lists process pid as waiting for a flock on path.
bool waitsForLock(int pid, const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  const std::string inode = ":" + std::to_string(st.st_ino);
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream words(line);
    bool waiting = false;
    bool byPid = false;
    bool onFile = false;
    for (std::string word; words >> word;) {
      waiting = waiting || word == "->";
      byPid = byPid || word == std::to_string(pid);
      onFile = onFile || (word.size() > inode.size() &&
                          word.compare(word.size() - inode.size(), inode.size(), inode) == 0);
    }
    if (waiting && byPid && onFile) return true;
  }
  return false;
}

// Polls until the child waits for the lock on path, which orders the test's
// change after everything the edit does before it holds the lock. False when
// the child ended instead, or never came to wait.
bool untilWaitingForLock(const StartedChild& child, const std::string& path) {
  for (int polls = 0; polls < 60 * 1000; polls++) {
    if (waitsForLock(child.pid, path)) return true;
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == child.pid) {
      return false;
    }
    usleep(1000);
  }
  return false;
}

TEST_F(AnitoolSafeEdit, ConcurrentAddsAllLand) {
  Fixture f = makeFixture("concurrent", 1);
  const int kRuns = 6;
  std::vector<StartedChild> children;
  for (int i = 0; i < kRuns; i++) children.push_back(startAnitool({"add", f.ani, f.picture}));
  for (const StartedChild& child : children) {
    ChildRun run = finishChild(child);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0) << run.err;
  }
  EXPECT_EQ(frameCount(f.ani), 1 + kRuns) << "an add was lost";
  EXPECT_TRUE(toolTemporariesIn(f.folder).empty());
}

// While another edit holds the file, an edit waits, then edits what the
// other one left. Here the test is the other edit: under the lock it has
// made its copy and added a frame to it when the tool starts, and it puts
// its copy in place only later, as the tool does.
TEST_F(AnitoolSafeEdit, SecondEditWaitsAndEditsTheFirstOnesResult) {
  Fixture f = makeFixture("waits", 1);
  // Not inherited: a child holding the same lock would wait for itself.
  int held = open(f.ani.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  std::string copy = f.folder + "/other-edit.ani";
  fs::copy_file(f.ani, copy);
  std::string detail;
  ASSERT_EQ(saveFrame(copy, patternPicture(12, 12, 3, true, 1), 8, SaveMode::kAppend, 0, &detail),
            kResultOk);

  StartedChild child = startAnitool({"add", f.ani, f.picture});
  bool waited = untilWaitingForLock(child, f.ani);
  ASSERT_EQ(std::rename(copy.c_str(), f.ani.c_str()), 0);
  close(held);

  ChildRun run = finishChild(child);
  ASSERT_TRUE(waited) << "the edit did not wait for the lock: " << run.err;
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(frameCount(f.ani), 3) << "one of the two edits was lost";
}

// What the test does to the file while an edit waits for the lock on it.
enum class Change { kDeleteLast, kDeleteFirst, kAppend, kRenameTenOver, kPointLinkAtTen };

struct RaceCase {
  const char* name;
  std::vector<std::string> args;  // FILE, LINK (to FILE) and PIC are replaced; the second is edited
  Change change;
  int status;
  std::string out;  // FILE replaced; empty when refused
  std::string err;  // FILE replaced; empty when done
  int32_t frames;   // after both
};

// An edit checks the frame numbers it is given, and counts the frames it
// prints, on the file as it stands once it holds the lock. Checked before,
// a replace of frame 20 after a deletion rewrote frame 19 and said "frame
// 20 replaced", and an insertion at 15 after a 10-frame file was renamed
// over the name appended as frame 11 and said "now 21 frames". The test is
// the other edit: it holds the lock when the tool starts, changes the file
// once the tool waits for the lock, and lets go.
TEST_F(AnitoolSafeEdit, EditChecksAndCountsTheFileItLocked) {
  const std::vector<RaceCase> cases = {
      {"replace after a delete", {"replace", "FILE", "20", "PIC"}, Change::kDeleteLast, 1, "",
       "FILE: no frame 20 (the file has 19 frames)", 19},
      {"delete after a delete", {"delete", "FILE", "20"}, Change::kDeleteLast, 1, "",
       "FILE: no frame 20 (the file has 19 frames)", 19},
      {"delay after a delete", {"timing", "FILE", "--frame", "20=100"}, Change::kDeleteLast, 1, "",
       "FILE: no frame 20 (the file has 19 frames)", 19},
      {"hotspot after a delete", {"hotspot", "FILE", "1,1", "--frame", "20"}, Change::kDeleteLast, 1, "",
       "FILE: no frame 20 (the file has 19 frames)", 19},
      {"insert after a rename", {"add", "FILE", "PIC", "--at", "15"}, Change::kRenameTenOver, 1, "",
       "FILE: no frame position 15 (the file has 10 frames; --at takes 1 to 11)", 10},
      {"replace after a rename", {"replace", "FILE", "15", "PIC"}, Change::kRenameTenOver, 1, "",
       "FILE: no frame 15 (the file has 10 frames)", 10},
      {"insert after the link moved", {"add", "LINK", "PIC", "--at", "15"}, Change::kPointLinkAtTen, 1, "",
       "LINK: no frame position 15 (the file has 10 frames; --at takes 1 to 11)", 10},
      {"append after an append", {"add", "FILE", "PIC"}, Change::kAppend, 0,
       "FILE: frame 22 added at 8 bits per pixel, now 22 frames", "", 22},
      {"delete after another delete", {"delete", "FILE", "5"}, Change::kDeleteFirst, 0,
       "FILE: frame 5 deleted, now 18 frames", "", 18},
  };
  for (const RaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f = makeFixture(std::string("race-") + std::to_string(&c - cases.data()), 20);
    std::string ten = f.folder + "/ten.ani";
    std::string link = f.folder + "/link.ani";
    fs::create_symlink("a.ani", link);
    ASSERT_EQ(runAnitool({"create", ten, f.picture, f.picture, f.picture, f.picture, f.picture, f.picture,
                          f.picture, f.picture, f.picture, f.picture})
                  .status,
              0);
    auto place = [&](std::string text) {
      for (const auto& name : {std::make_pair(std::string("FILE"), f.ani), std::make_pair(std::string("LINK"), link),
                               std::make_pair(std::string("PIC"), f.picture)}) {
        for (size_t at = text.find(name.first); at != std::string::npos; at = text.find(name.first)) {
          text.replace(at, name.first.size(), name.second);
        }
      }
      return text;
    };
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(place(a));

    int held = open(f.ani.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    StartedChild child = startAnitool(args);
    bool waited = untilWaitingForLock(child, f.ani);
    std::string detail;
    switch (c.change) {
      case Change::kDeleteLast: EXPECT_EQ(deleteFrame(f.ani, 20), kResultOk); break;
      case Change::kDeleteFirst: EXPECT_EQ(deleteFrame(f.ani, 1), kResultOk); break;
      case Change::kAppend:
        EXPECT_EQ(saveFrame(f.ani, patternPicture(12, 12, 3, true, 1), 8, SaveMode::kAppend, 0, &detail),
                  kResultOk);
        break;
      case Change::kRenameTenOver: EXPECT_EQ(std::rename(ten.c_str(), f.ani.c_str()), 0); break;
      case Change::kPointLinkAtTen:
        fs::create_symlink("ten.ani", link + ".new");
        EXPECT_EQ(std::rename((link + ".new").c_str(), link.c_str()), 0);
        break;
    }
    const std::string edited = args[1];
    const std::string changed = readText(edited);
    const std::string first = readText(f.ani);
    close(held);
    ChildRun run = finishChild(child);
    ASSERT_TRUE(waited) << "the edit did not wait for the lock: " << run.err;
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out.empty() ? "" : place(c.out) + "\n");
    EXPECT_EQ(run.err, c.err.empty() ? "" : "anitool: " + place(c.err) + "\n");
    EXPECT_EQ(frameCount(edited), c.frames);
    if (c.status != 0) {
      EXPECT_TRUE(readText(edited) == changed) << "a refused edit changed the file";
    }
    EXPECT_TRUE(edited == f.ani || readText(f.ani) == first) << "the file the link left was edited";
    EXPECT_TRUE(toolTemporariesIn(f.folder).empty());
  }
}

// A killed edit leaves its copy; nothing holds its lock, so the next edit
// removes it, whatever process id its name carries. A copy whose edit still
// runs (its lock held) and files that only look alike stay.
TEST_F(AnitoolSafeEdit, NextEditRemovesTheCopiesOfKilledEdits) {
  Fixture f = makeFixture("stale", 2);
  const std::vector<std::string> stale = {
      ".a.ani.anitool-" + std::to_string(getpid()),  // an earlier version's name, a live pid
      ".a.ani.anitool-12345",
      ".a.ani.anitool-Xy12Zw",
  };
  const std::vector<std::string> kept = {
      ".a.ani.anitool-Lk9Hld7",  // one character past the copy name
      ".a.ani.anitool-notes.txt",
      ".b.ani.anitool-12345",
      "a.ani.anitool-12345",
  };
  for (const std::string& name : stale) std::ofstream(f.folder + "/" + name) << std::string(4096, 'x');
  for (const std::string& name : kept) std::ofstream(f.folder + "/" + name) << "x";
  std::string live = f.folder + "/.a.ani.anitool-Lk9Hld";
  std::ofstream(live) << "x";
  int held = open(live.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  ChildRun run = runAnitool({"delete", f.ani, "2"});
  close(held);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(frameCount(f.ani), 1);
  for (const std::string& name : stale) EXPECT_FALSE(fs::exists(f.folder + "/" + name)) << name;
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(f.folder + "/" + name)) << name;
  EXPECT_TRUE(fs::exists(live)) << "a copy under a live edit's lock was removed";
}

TEST(AnitoolCopyNames, OnlyTheToolsCopiesOfThatFile) {
  EXPECT_TRUE(isCopyName("/x/a.ani", ".a.ani.anitool-123"));
  EXPECT_TRUE(isCopyName("/x/a.ani", ".a.ani.anitool-aB3dE9"));
  EXPECT_FALSE(isCopyName("/x/a.ani", ".a.ani.anitool-"));
  EXPECT_FALSE(isCopyName("/x/a.ani", ".a.ani.anitool-aB3dE"));
  EXPECT_FALSE(isCopyName("/x/a.ani", ".a.ani.anitool-aB3dE9.ani"));
  EXPECT_FALSE(isCopyName("/x/a.ani", ".ab.ani.anitool-123"));
  EXPECT_FALSE(isCopyName("/x/a.ani", "a.ani.anitool-123"));
}

// Edits through a link, a chain of links, and a create through a link to
// a file not yet there: the target changes, the links stay links to it,
// and the target keeps its permissions.
TEST_F(AnitoolSafeEdit, EditThroughALinkEditsItsTargetAndKeepsTheLink) {
  Fixture f = makeFixture("link", 2);
  fs::create_directory(f.folder + "/real");
  std::string target = f.folder + "/real/a.ani";
  fs::rename(f.ani, target);
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  std::string link = f.folder + "/l.ani";
  std::string chain = f.folder + "/chain.ani";
  fs::create_symlink("real/a.ani", link);
  fs::create_symlink("l.ani", chain);

  ChildRun add = runAnitool({"add", link, f.picture});
  ASSERT_EQ(add.status, 0) << add.err;
  ChildRun remove = runAnitool({"delete", chain, "1"});
  ASSERT_EQ(remove.status, 0) << remove.err;
  ChildRun replace = runAnitool({"replace", chain, "2", f.picture, "--depth", "4"});
  ASSERT_EQ(replace.status, 0) << replace.err;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "real/a.ani");
  EXPECT_TRUE(fs::is_symlink(chain));
  EXPECT_EQ(fs::read_symlink(chain), "l.ani");
  EXPECT_EQ(frameCount(target), 2);
  EXPECT_EQ(fs::status(target).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  std::string dangling = f.folder + "/new.ani";
  fs::create_symlink("real/new.ani", dangling);
  ChildRun create = runAnitool({"create", dangling, f.picture, f.picture, f.picture});
  ASSERT_EQ(create.status, 0) << create.err;
  EXPECT_TRUE(fs::is_symlink(dangling));
  EXPECT_EQ(frameCount(f.folder + "/real/new.ani"), 3);
  EXPECT_TRUE(toolTemporariesIn(f.folder).empty());
  EXPECT_TRUE(toolTemporariesIn(f.folder + "/real").empty());
}

// Every edit command, on a file of three frames made by makeFixture.
struct EditCommand {
  std::vector<std::string> args;  // after FILE; PIC is the fixture's picture
  int32_t frames;                 // after the edit
};

const std::vector<EditCommand> kEditCommands = {
    {{"add", "FILE", "PIC"}, 4},
    {{"replace", "FILE", "1", "PIC", "--depth", "4"}, 3},
    {{"delete", "FILE", "1"}, 2},
    {{"timing", "FILE", "--delay", "50"}, 3},
    {{"hotspot", "FILE", "1,1"}, 3},
};

std::vector<std::string> commandFor(const EditCommand& command, const Fixture& f, const std::string& file) {
  std::vector<std::string> args;
  for (const std::string& a : command.args) args.push_back(a == "FILE" ? file : a == "PIC" ? f.picture : a);
  return args;
}

std::string xattrOf(const std::string& path, const char* name) {
  char value[256] = {};
  ssize_t got = getxattr(path.c_str(), name, value, sizeof value);
  return got < 0 ? "(none)" : std::string(value, static_cast<size_t>(got));
}

// Run by root, an edit renamed a copy root owned over the file: a file of
// 1234:1234 became root's, and its extended attributes were gone. The copy
// now takes the owner, group, mode and extended attributes of the file.
TEST_F(AnitoolSafeEdit, EditKeepsOwnerModeAndExtendedAttributes) {
  if (geteuid() != 0) GTEST_SKIP() << "only root gives a file to another owner";
  for (const EditCommand& command : kEditCommands) {
    SCOPED_TRACE(command.args[0]);
    Fixture f = makeFixture("owner-" + command.args[0], 3);
    ASSERT_EQ(chown(f.ani.c_str(), 1234, 1234), 0);
    ASSERT_EQ(chmod(f.ani.c_str(), 0640), 0);
    const std::string label = "kept by hand";
    ASSERT_EQ(setxattr(f.ani.c_str(), "user.anitool-test", label.data(), label.size(), 0), 0)
        << std::strerror(errno);

    ChildRun run = runAnitool(commandFor(command, f, f.ani));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(frameCount(f.ani), command.frames);
    struct stat st;
    ASSERT_EQ(stat(f.ani.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 1234u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(xattrOf(f.ani, "user.anitool-test"), label);
    EXPECT_TRUE(toolTemporariesIn(f.folder).empty());
  }
}

// A copy renamed over a file that has other names leaves them with the old
// content. Such a file is refused, and --in-place edits it where it is,
// through the filter, so every name sees the edit.
TEST_F(AnitoolSafeEdit, HardLinkedFileIsEditedOnlyInPlace) {
  for (const EditCommand& command : kEditCommands) {
    SCOPED_TRACE(command.args[0]);
    Fixture f = makeFixture("links-" + command.args[0], 3);
    std::string other = f.folder + "/other-name.ani";
    ASSERT_EQ(link(f.ani.c_str(), other.c_str()), 0);
    const std::string before = readText(f.ani);

    ChildRun refused = runAnitool(commandFor(command, f, f.ani));
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "anitool: " + f.ani +
                               ": has 2 hard links, which a copy renamed over it would leave with the old "
                               "content; --in-place edits the file itself, without the copy's all-or-nothing "
                               "promise\n");
    EXPECT_TRUE(readText(f.ani) == before) << "a refused edit changed the file";

    std::vector<std::string> inPlace = commandFor(command, f, f.ani);
    inPlace.push_back("--in-place");
    ChildRun run = runAnitool(inPlace);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(frameCount(other), command.frames);
    EXPECT_FALSE(readText(other) == before) << "the other name kept the old content";
    EXPECT_TRUE(readText(other) == readText(f.ani));
    struct stat st;
    ASSERT_EQ(stat(f.ani.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 2u);
    EXPECT_TRUE(toolTemporariesIn(f.folder).empty());

    ChildRun help = runAnitool({command.args[0], "--help"});
    EXPECT_NE(help.out.find("--in-place"), std::string::npos) << help.out;
  }
}

}  // namespace
