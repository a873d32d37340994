/*
 * Splits a fuzzer's bytes into parameters and a file, and checks the state a filter call leaves
 * behind. The kernel checks read what has gathered since the last reset, so a harness resets,
 * makes its call, then checks. Failures end in fuzzFail, which does not return, so a check that
 * returns has passed.
 */
#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "KrnTesting.h"

FuzzInput splitInput(const uint8_t* data, size_t size) {
  FuzzInput in;
  std::memset(in.p, 0, sizeof in.p);
  // An input of 10 bytes fills p[0] to p[9], leaves the other six zero and gives an empty file.
  size_t head = size < kParamBytes ? size : kParamBytes;
  if (head > 0) std::memcpy(in.p, data, head);
  if (size > kParamBytes) in.file.assign(data + kParamBytes, data + size);
  return in;
}

// The inverse of splitInput; params must point to kParamBytes readable bytes.
Bytes joinInput(const uint8_t* params, const Bytes& file) {
  Bytes out(params, params + kParamBytes);
  append(out, file);
  return out;
}

void fuzzFail(const char* harness, const std::string& what) {
  std::fprintf(stderr, "\n*** %s: invariant broken: %s\n", harness, what.c_str());
  std::fflush(stderr);
  std::abort();
}

void requireClean(const char* harness) {
  std::string left = kernelLeftovers();
  if (!left.empty()) fuzzFail(harness, left);
}

// Four bytes a pixel of the widest image a load takes (65,535 pixels), and
// room to spare.
const uint64_t kFixedAllowance = uint64_t{1} << 20;

void requireBlocksWithin(const char* harness, size_t fileBytes, uint64_t hostBytes) {
  uint64_t largest = krnTestLargestBlock();
  // This is the largest single block, not a total: a 100-byte file with hostBytes 0 allows
  // 1,048,676 bytes.
  uint64_t bound = fileBytes + kFixedAllowance + hostBytes;
  if (largest > bound) {
    fuzzFail(harness, "a block of " + std::to_string(largest) + " bytes from a file of " +
                          std::to_string(fileBytes));
  }
}

void requireContainerSizes(const char* harness, const Bytes& file) {
  std::string broken = checkContainerSizes(file);
  if (!broken.empty()) fuzzFail(harness, "after a successful edit: " + broken);
}

void requireEditable(const char* harness, const std::string& path) {
  int32_t result = editLayoutResult(path);
  if (result == kErrOpen) fuzzFail(harness, "the edited file does not open");
  if (result != kResultOk) {
    fuzzFail(harness, "a successful edit left a file the editors refuse: " + std::to_string(result));
  }
}
