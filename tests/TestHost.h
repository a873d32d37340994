// The test host: temporary files, a fixture that checks the kernel layer is
// left clean after every test, and a probe helper.
#ifndef QVF_TESTS_TESTHOST_H
#define QVF_TESTS_TESTHOST_H

#include <gtest/gtest.h>

#include <string>

#include "AniBuilder.h"
#include "FltHost.h"
#include "KrnHost.h"
#include "KrnTesting.h"

std::wstring widen(const std::string& path);  // UTF-8 to wide
// A fresh path in this test's own temporary folder.
std::string tempPath(const std::string& name);
void writeFile(const std::string& path, const Bytes& bytes);
Bytes readFile(const std::string& path);
bool fileExists(const std::string& path);

// No live tagged block and no open handle; names what is left otherwise.
::testing::AssertionResult kernelClean();

// Resets the kernel layer's faults, counters and settings before each test,
// and checks after it that nothing is left live or open.
class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

struct Probe {
  int32_t result = 0;
  FltImageInfo info{};
  FltPageOptions page{};
};
// Opens path through the kernel layer, calls fltInfo for pageNumber with the
// info record starting as start, closes.
Probe probeFile(const std::string& path, int32_t pageNumber, const FltImageInfo& start = {});
Probe probeBytes(const Bytes& file, int32_t pageNumber, const FltImageInfo& start = {});

#endif
