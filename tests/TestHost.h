// The GoogleTest layer over the test-support library: a fixture that checks
// the kernel layer is left clean after every test, and temporary files named
// for the running test (the layer tells the library which test runs).
#ifndef QVF_TESTS_TESTHOST_H
#define QVF_TESTS_TESTHOST_H

#include <gtest/gtest.h>

#include "AniBuilder.h"
#include "Files.h"
#include "FltHost.h"
#include "KernelLog.h"
#include "KrnHost.h"
#include "KrnTesting.h"

// No live tagged block and no open handle; names what is left otherwise.
::testing::AssertionResult kernelClean();

// The folder of the real .ani files other tools made, looked up when the
// tests run: QVF_CORPUS when it is set, else the one beside the source tree.
std::string corpusFolder();
std::string corpusPath(const std::string& name);
// The names of its .ani files, sorted.
std::vector<std::string> corpusFiles();
// Whether the real files are there (the folder's MANIFEST.tsv).
bool corpusPresent();
// Says once on the running test's output that it reads the real files, as
// SKIP_WITHOUT_CORPUS says when it skips: scripts/test counts both lines.
void noteReadingCorpus();

// The first statement of every test of the real files: skips the test,
// naming the folder it looked in, when they are not there.
#define SKIP_WITHOUT_CORPUS()                                                                  \
  do {                                                                                         \
    if (!corpusPresent()) {                                                                    \
      GTEST_SKIP() << "no real files in " << corpusFolder() << " (QVF_CORPUS names the folder)"; \
    }                                                                                          \
    noteReadingCorpus();                                                                       \
  } while (0)

// Resets the kernel layer's faults, counters and settings before each test,
// and checks after it that nothing is left live or open.
class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

#endif
