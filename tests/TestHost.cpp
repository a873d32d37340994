#include "TestHost.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

// The test that last said it reads the real files.
std::string gNotedTest;

// Names the running test to the library, so that each test's temporary
// files have a folder of their own.
// A folder left by an earlier process of the same pid is emptied first:
// its files (a longer file, a journal) are not this test's.
class TestLeafListener : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo& test) override {
    setTestLeaf("");
    std::string leaf = safeLeaf(std::string(test.test_suite_name()) + "." + test.name());
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(tempPath(leaf)), ignored);
    setTestLeaf(leaf);
  }
  void OnTestEnd(const ::testing::TestInfo&) override { setTestLeaf(""); }
};

// The temporary files of a run that passed are of no further use.
class TempCleanup : public ::testing::Environment {
 public:
  void TearDown() override {
    if (!::testing::UnitTest::GetInstance()->Passed()) return;
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(tempPath("")), ignored);
  }
};

const bool kListening = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new TestLeafListener);
  ::testing::AddGlobalTestEnvironment(new TempCleanup);
  return true;
}();

}  // namespace

std::string corpusFolder() {
  const char* named = std::getenv("QVF_CORPUS");
  return named != nullptr && *named != '\0' ? named : QVF_CORPUS_DIR;
}

std::string corpusPath(const std::string& name) { return corpusFolder() + "/" + name; }

std::vector<std::string> corpusFiles() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(corpusFolder())) {
    if (entry.path().extension() == ".ani") names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool corpusPresent() { return fileExists(corpusPath("MANIFEST.tsv")); }

void noteReadingCorpus() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = test != nullptr ? std::string(test->test_suite_name()) + "." + test->name() : "";
  if (name == gNotedTest) return;
  gNotedTest = name;
  std::printf("[ real files ] reading %s\n", corpusFolder().c_str());
  std::fflush(stdout);
}

::testing::AssertionResult kernelClean() {
  std::string left = kernelLeftovers();
  if (left.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << left;
}

// Fresh blocks are filled with a pattern, so a test sees a read of bytes
// never written.
void KernelTest::SetUp() {
  freshKernel();
  krnTestFreshPattern(1);
}

void KernelTest::TearDown() {
  EXPECT_TRUE(kernelClean());
  freshKernel();
}
