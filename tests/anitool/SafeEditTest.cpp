// anitool's edits against other edits, killed edits and symbolic links, run
// as a person runs the tool.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "AniHost.h"
#include "Peers.h"
#include "Pictures.h"
#include "SafeEdit.h"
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

// Names in the folder that are edit copies of any file.
std::vector<std::string> copiesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name.find(".anitool-") != std::string::npos) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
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
  EXPECT_TRUE(copiesIn(f.folder).empty());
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
  // Time for an edit that does not wait to finish; not a result.
  childExited(child, 3);
  ASSERT_EQ(std::rename(copy.c_str(), f.ani.c_str()), 0);
  close(held);

  ChildRun run = finishChild(child);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(frameCount(f.ani), 3) << "one of the two edits was lost";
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
  EXPECT_TRUE(copiesIn(f.folder).empty());
  EXPECT_TRUE(copiesIn(f.folder + "/real").empty());
}

}  // namespace
