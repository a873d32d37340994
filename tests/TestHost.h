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

// Resets the kernel layer's faults, counters and settings before each test,
// and checks after it that nothing is left live or open.
class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

#endif
