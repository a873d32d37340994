// Edits of the real files stopped part-way: a child process makes the edit
// and ends at one of its writes, cuts and syncs (every one in turn, then
// seeded random ones), as a kill would, or after a simulated power cut that
// loses or tears what was not yet synced. The next open through an entry
// point must find the old file or the new one, byte for byte, and nothing
// beside it.
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <string>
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
