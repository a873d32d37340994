#include "TestHost.h"

namespace {

// Names the running test to the library, so that each test's temporary
// files have a folder of their own.
class TestLeafListener : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo& test) override {
    setTestLeaf(safeLeaf(std::string(test.test_suite_name()) + "." + test.name()));
  }
  void OnTestEnd(const ::testing::TestInfo&) override { setTestLeaf(""); }
};

const bool kListening = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new TestLeafListener);
  return true;
}();

}  // namespace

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
