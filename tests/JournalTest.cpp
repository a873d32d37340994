// Edits of the real files stopped part-way: a child process makes the edit
// and ends at one of its writes, cuts and syncs (every one in turn, then
// seeded random ones), as a kill would, or after a simulated power cut that
// loses or tears what was not yet synced. The next open through an entry
// point must find the old file or the new one, byte for byte, and nothing
// beside it.
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "HostFrames.h"
#include "RecordingHost.h"
#include "TestHost.h"

namespace {

class JournalCrashTest : public KernelTest {};

struct Edit {
  const char* name;
  std::function<int32_t(const std::string&)> run;
};

const std::vector<Edit>& edits() {
  static const std::vector<Edit> all = {
      {"insert", [](const std::string& p) { return saveInsert(p, makeFrame(32, 32, 8, 7), 8, 1).result; }},
      {"append", [](const std::string& p) { return saveAppend(p, makeFrame(32, 32, 24, 8), 24).result; }},
      {"replace", [](const std::string& p) { return saveReplace(p, makeFrame(48, 48, 8, 9), 8, 2).result; }},
      {"delete", [](const std::string& p) { return deleteFile(p, 1, 1); }},
  };
  return all;
}

std::string journalOf(const std::string& path) { return path + ".krnjournal"; }

// The edit in a child stopped at its nth point: whether it stopped there.
bool editStoppedAt(const Edit& edit, const std::string& path, uint32_t n, KrnCrash how,
                   uint32_t seed) {
  pid_t pid = fork();
  if (pid == 0) {
    krnTestReset();
    krnTestCrashAt(n, how, seed);
    edit.run(path);
    _exit(0);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == kKrnCrashExitCode;
}

// What a stopped edit left, seen through an entry point first, as the next
// host to open the file sees it.
std::string leftAfterStop(const std::string& path, const Bytes& before, const Bytes& after) {
  probeFile(path, 1);
  Bytes now = readFile(path);
  if (fileExists(journalOf(path))) return "a journal is left beside the file";
  if (now == before) return "";
  if (now == after) return "";
  return "neither the old file nor the new one (" + std::to_string(now.size()) + " bytes, old " +
         std::to_string(before.size()) + ", new " + std::to_string(after.size()) + ")";
}

struct Stop {
  uint32_t point;
  KrnCrash how;
  uint32_t seed;
};

// Every point of the edit as a kill and as a power loss, for a few files of
// each shape (a small one, one with a "seq " table, ones past the cache's
// windows); for every file, seeded random points, killed and torn.
const char* const kEveryPoint[] = {"katahiromz-showanicursor-searching.ani",
                                   "animecursors-24bpp-seq-only.ani",
                                   "gdkpixbuf-test-animation.ani",
                                   "macoscursors-sierra-normal-busy.ani"};

std::vector<Stop> stopsOf(const std::string& leaf, uint32_t points, std::mt19937* random) {
  std::vector<Stop> stops;
  bool every = false;
  for (const char* each : kEveryPoint) every = every || leaf == each;
  for (uint32_t n = 1; every && n <= points; n++) {
    stops.push_back({n, kKrnCrashKill, 0});
    stops.push_back({n, kKrnCrashPowerLoss, 0});
  }
  std::uniform_int_distribution<uint32_t> pick(1, points);
  stops.push_back({pick(*random), kKrnCrashKill, 0});
  stops.push_back({pick(*random), kKrnCrashPowerTear, static_cast<uint32_t>((*random)())});
  return stops;
}

const char* howName(KrnCrash how) {
  return how == kKrnCrashKill ? "kill" : how == kKrnCrashPowerLoss ? "power loss" : "power cut, torn";
}

TEST_F(JournalCrashTest, EveryStoppedEditOfARealFileLeavesTheOldOrTheNew) {
  SKIP_WITHOUT_CORPUS();
  std::mt19937 random(20270103);
  int edited = 0;
  for (const std::string& leaf : corpusFiles()) {
    Bytes original = readFile(corpusPath(leaf));
    std::string path = tempPath(leaf);
    for (const Edit& edit : edits()) {
      SCOPED_TRACE(leaf + ", " + edit.name);
      writeFile(path, original);
      krnTestReset();
      if (edit.run(path) != kResultOk) {
        // Refused: nothing was written, which the other suites check.
        continue;
      }
      uint32_t points = krnTestCrashPoints();
      Bytes edited_ = readFile(path);
      ASSERT_NE(edited_, original);
      ASSERT_GT(points, 0u);
      edited++;
      for (const Stop& stop : stopsOf(leaf, points, &random)) {
        SCOPED_TRACE(std::string(howName(stop.how)) + " at point " + std::to_string(stop.point) +
                     " of " + std::to_string(points) + ", seed " + std::to_string(stop.seed));
        writeFile(path, original);
        ASSERT_TRUE(editStoppedAt(edit, path, stop.point, stop.how, stop.seed));
        std::string left = leftAfterStop(path, original, edited_);
        ASSERT_EQ(left, "");
      }
      // Past its last point the edit ends whole.
      writeFile(path, original);
      EXPECT_FALSE(editStoppedAt(edit, path, points + 1, kKrnCrashKill, 0));
      EXPECT_TRUE(readFile(path) == edited_);
    }
    std::remove(path.c_str());
  }
  EXPECT_GE(edited, 40);
}

}  // namespace

// ---- The journal's own rules ----

namespace {

class JournalTest : public KernelTest {};

const Edit& insertEdit() { return edits()[0]; }

// A small real file, its insertion's result and its points.
struct Edited {
  std::string path;
  Bytes before, after;
  uint32_t points = 0;
};

Edited editedCopy(const std::string& leaf, const std::string& as) {
  Edited e;
  e.path = tempPath(as);
  e.before = readFile(corpusPath(leaf));
  writeFile(e.path, e.before);
  krnTestReset();
  EXPECT_EQ(insertEdit().run(e.path), kResultOk);
  e.points = krnTestCrashPoints();
  e.after = readFile(e.path);
  writeFile(e.path, e.before);
  return e;
}

// The journal of an edit killed just before the file's sync: the file holds
// every new byte, and its journal is hot.
void leaveHotJournal(const Edited& e) {
  writeFile(e.path, e.before);
  ASSERT_TRUE(editStoppedAt(insertEdit(), e.path, e.points - 2, kKrnCrashKill, 0));
  ASSERT_TRUE(fileExists(journalOf(e.path)));
  ASSERT_TRUE(readFile(e.path) == e.after);
}

// A journal that is no edit's of this file is removed and applies nothing:
// one whose header is not whole (never synced, so the file was not
// touched), and another file's. A hot one of the file is rolled back.
TEST_F(JournalTest, OnlyTheFilesOwnWholeJournalIsApplied) {
  SKIP_WITHOUT_CORPUS();
  Edited e = editedCopy("katahiromz-showanicursor-searching.ani", "own.ani");
  Edited other = editedCopy("jvcl-example-bchball.ani", "other.ani");
  struct Case {
    const char* name;
    std::function<void()> spoil;  // done to the hot journal of e's file
    bool rolledBack;
  };
  const Case cases[] = {
      {"the file's own", [] {}, true},
      {"header not whole",
       [&] {
         Bytes j = readFile(journalOf(e.path));
         j.resize(40);
         writeFile(journalOf(e.path), j);
       },
       false},
      {"header spoilt",
       [&] {
         Bytes j = readFile(journalOf(e.path));
         j[20] ^= 0x40;
         writeFile(journalOf(e.path), j);
       },
       false},
      {"an original length past 32-bit positions, checksum and all",
       [&] {
         Bytes j = readFile(journalOf(e.path));
         j[36] = 1;  // the length's fifth byte: 4 GiB more
         uint32_t crc = static_cast<uint32_t>(crc32(0, j.data(), 60));
         for (int i = 0; i < 4; i++) j[60 + i] = static_cast<uint8_t>(crc >> (8 * i));
         writeFile(journalOf(e.path), j);
       },
       false},
      {"another file's",
       [&] {
         leaveHotJournal(other);
         std::rename(journalOf(other.path).c_str(), journalOf(e.path).c_str());
         writeFile(other.path, other.before);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    leaveHotJournal(e);
    c.spoil();
    EXPECT_EQ(probeFile(e.path, 1).result, kResultOk);
    EXPECT_FALSE(fileExists(journalOf(e.path)));
    EXPECT_TRUE(readFile(e.path) == (c.rolledBack ? e.before : e.after));
  }
}

// Every open rolls a hot journal back first, read-only ones too.
TEST_F(JournalTest, EveryOpenFindsTheOldFile) {
  SKIP_WITHOUT_CORPUS();
  Edited e = editedCopy("jvcl-example-bchball.ani", "opens.ani");
  std::wstring name = widen(e.path);
  for (int32_t mode : {int32_t{kKrnReadOnly}, int32_t{kKrnReadWrite}, kKrnReadWrite | kKrnCreate}) {
    SCOPED_TRACE(mode);
    leaveHotJournal(e);
    int32_t h = krnOpenFile(name.c_str(), mode, kKrnPermWrite);
    ASSERT_GE(h, 0);
    Bytes head(12);
    EXPECT_EQ(krnReadFile(h, head.data(), 12), 12);
    EXPECT_EQ(krnCloseFile(h), 0);
    EXPECT_TRUE(Bytes(e.before.begin(), e.before.begin() + 12) == head);
    EXPECT_TRUE(readFile(e.path) == e.before);
    EXPECT_FALSE(fileExists(journalOf(e.path)));
  }
}

// A failure of the journal's own operations (made, written, synced,
// removed) fails the edit with a write error and leaves the file as it was,
// with nothing beside it; past them the edit succeeds.
TEST_F(JournalTest, AFailingJournalLeavesTheFileAsItWas) {
  SKIP_WITHOUT_CORPUS();
  for (const Edit& edit : edits()) {
    SCOPED_TRACE(edit.name);
    std::string path = tempPath("failing.ani");
    Bytes before = readFile(corpusPath("gdkpixbuf-test-animation.ani"));
    bool succeeded = false;
    int failed = 0;
    for (uint32_t n = 1; n <= 64 && !succeeded; n++) {
      for (uint32_t count : {1u, UINT32_MAX}) {
        SCOPED_TRACE("journal operation " + std::to_string(n) + (count == 1 ? " fails" : " on fail"));
        writeFile(path, before);
        krnTestReset();
        krnTestFailJournal(n, count);
        int32_t result = edit.run(path);
        krnTestReset();
        if (result == kResultOk) {
          succeeded = count == 1;
          break;
        }
        failed++;
        EXPECT_EQ(result, kErrWrite);
        EXPECT_FALSE(fileExists(journalOf(path)));
        EXPECT_TRUE(readFile(path) == before);
      }
    }
    EXPECT_TRUE(succeeded);
    EXPECT_GE(failed, 8);  // made, header, its sync, the folder's, originals...
  }
}

// The edit keeps the file's identity: its number, mode, links and extended
// attributes; a name too long for the journal's suffix is edited too.
TEST_F(JournalTest, AnEditKeepsTheFileItself) {
  SKIP_WITHOUT_CORPUS();
  Bytes before = readFile(corpusPath("jvcl-example-bchball.ani"));
  for (size_t leafLength : {size_t{9}, size_t{255}}) {
    SCOPED_TRACE(leafLength);
    std::string folder = tempPath("");
    std::string leaf = std::string(leafLength - 4, 'n') + ".ani";
    std::string path = folder + leaf, link = folder + "link.ani";
    writeFile(path, before);
    std::remove(link.c_str());
    ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    bool xattrs = setxattr(path.c_str(), "user.qvf", "kept", 4, 0) == 0;
    struct stat was, now;
    ASSERT_EQ(stat(path.c_str(), &was), 0);
    ASSERT_EQ(insertEdit().run(path), kResultOk);
    ASSERT_EQ(stat(path.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, was.st_ino);
    EXPECT_EQ(now.st_mode, was.st_mode);
    EXPECT_EQ(now.st_nlink, 2u);
    EXPECT_EQ(now.st_uid, was.st_uid);
    EXPECT_TRUE(readFile(link) == readFile(path));
    EXPECT_FALSE(readFile(path) == before);
    if (xattrs) {
      char value[8] = {};
      EXPECT_EQ(getxattr(path.c_str(), "user.qvf", value, sizeof value), 4);
      EXPECT_STREQ(value, "kept");
    }
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      (void)entry;
      entries++;
    }
    EXPECT_EQ(entries, 2u) << "a side file is left beside the file";
    std::remove(path.c_str());
    std::remove(link.c_str());
  }
}

// With syncs relaxed an edit makes none, and stays whole against kills.
TEST_F(JournalTest, RelaxedDurabilitySkipsTheSyncsNotTheJournal) {
  SKIP_WITHOUT_CORPUS();
  Edited e = editedCopy("animecursors-24bpp-seq-only.ani", "relaxed.ani");
  krnSetDurability(0);
  writeFile(e.path, e.before);
  krnTestReset();
  ASSERT_EQ(insertEdit().run(e.path), kResultOk);
  uint32_t points = krnTestCrashPoints();
  EXPECT_TRUE(readFile(e.path) == e.after);
  // The journal's header, each batch of original bytes, the file, and the
  // journal's folder twice: each a sync the relaxed edit skips.
  EXPECT_LE(points + 5, e.points);
  for (uint32_t n = 1; n <= points; n++) {
    SCOPED_TRACE(n);
    writeFile(e.path, e.before);
    ASSERT_TRUE(editStoppedAt(insertEdit(), e.path, n, kKrnCrashKill, 0));
    EXPECT_EQ(leftAfterStop(e.path, e.before, e.after), "");
  }
  krnSetDurability(1);
}

// Whether some process waits for a lock on a file (the kernel lists waiters
// with "->").
bool aLockIsWaitedFor() {
  std::string locks = readText("/proc/locks");
  return locks.find("->") != std::string::npos;
}

// A reader that opens a file while another process edits it waits for the
// edit to end and finds the new file: it never rolls back a live edit.
TEST_F(JournalTest, AnOpenWaitsForALiveEditInsteadOfRollingItBack) {
  SKIP_WITHOUT_CORPUS();
  Edited e = editedCopy("gdkpixbuf-test-animation.ani", "live.ani");
  writeFile(e.path, e.before);
  pid_t pid = fork();
  if (pid == 0) {
    krnTestReset();
    krnTestCrashAt(e.points - 3, kKrnCrashStop, 0);
    _exit(insertEdit().run(e.path) == kResultOk ? 0 : 1);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
  ASSERT_TRUE(WIFSTOPPED(status));
  ASSERT_TRUE(fileExists(journalOf(e.path)));
  ASSERT_FALSE(aLockIsWaitedFor());
  std::atomic<bool> done{false};
  Bytes seen;
  std::thread reader([&] {
    probeFile(e.path, 1);
    seen = readFile(e.path);
    done = true;
  });
  while (!aLockIsWaitedFor() && !done) std::this_thread::yield();
  EXPECT_FALSE(done) << "the reader went on during the live edit";
  kill(pid, SIGCONT);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  reader.join();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(seen == e.after);
  EXPECT_FALSE(fileExists(journalOf(e.path)));
}

bool run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A hot journal on a file system mounted read-only cannot be rolled back:
// the open fails rather than show the torn file, and succeeds, finding the
// old file, once the file can be written again.
TEST_F(JournalTest, AHotJournalThatCannotBeRolledBackFailsTheOpen) {
  SKIP_WITHOUT_CORPUS();
  std::string dir = tempPath("ro");
  mkdir(dir.c_str(), 0755);
  if (!run("mount -t tmpfs -o size=4m tmpfs '" + dir + "'")) GTEST_SKIP() << "cannot mount here";
  Edited e = editedCopy("jvcl-example-bchball.ani", "ro/cursor.ani");
  leaveHotJournal(e);
  ASSERT_TRUE(run("mount -o remount,ro '" + dir + "'"));
  EXPECT_EQ(probeFile(e.path, 1).result, kErrOpen);
  EXPECT_TRUE(readFile(e.path) == e.after);
  ASSERT_TRUE(run("mount -o remount,rw '" + dir + "'"));
  EXPECT_EQ(probeFile(e.path, 1).result, kResultOk);
  EXPECT_TRUE(readFile(e.path) == e.before);
  EXPECT_FALSE(fileExists(journalOf(e.path)));
  run("umount '" + dir + "'");
}

}  // namespace
