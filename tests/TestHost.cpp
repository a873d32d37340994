#include "TestHost.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "Krn.h"

std::wstring widen(const std::string& path) {
  std::wstring out;
  for (size_t i = 0; i < path.size();) {
    uint8_t c = static_cast<uint8_t>(path[i]);
    uint32_t code = c;
    size_t len = 1;
    if (c >= 0xF0) {
      code = c & 0x07;
      len = 4;
    } else if (c >= 0xE0) {
      code = c & 0x0F;
      len = 3;
    } else if (c >= 0xC0) {
      code = c & 0x1F;
      len = 2;
    }
    for (size_t k = 1; k < len && i + k < path.size(); k++) {
      code = code << 6 | (static_cast<uint8_t>(path[i + k]) & 0x3F);
    }
    out.push_back(static_cast<wchar_t>(code));
    i += len;
  }
  return out;
}

std::string tempPath(const std::string& name) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string dir = "/tmp/qvf-tests-" + std::to_string(getpid());
  mkdir(dir.c_str(), 0755);
  if (test != nullptr) {
    // Parameterised tests carry '/' in both names; one folder per test.
    std::string leaf = std::string(test->test_suite_name()) + "." + test->name();
    for (char& c : leaf) {
      if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') c = '_';
    }
    dir += "/" + leaf;
    mkdir(dir.c_str(), 0755);
  }
  return dir + "/" + name;
}

void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool fileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

::testing::AssertionResult kernelClean() {
  int32_t live = krnLiveBlocks();
  int32_t open = krnOpenFiles();
  if (live == 0 && open == 0) return ::testing::AssertionSuccess();
  char text[2048];
  krnListLiveBlocks(text, sizeof text);
  return ::testing::AssertionFailure() << live << " live block(s), " << open
                                       << " open file(s); blocks:\n"
                                       << text;
}

void KernelTest::SetUp() {
  krnTestReset();
  krnTestFreshPattern(1);
  krnSetSettings(nullptr);
}

void KernelTest::TearDown() {
  EXPECT_TRUE(kernelClean());
  krnTestReset();
  krnSetSettings(nullptr);
}

Probe probeFile(const std::string& path, int32_t pageNumber, const FltImageInfo& start) {
  Probe probe;
  probe.info = start;
  std::wstring name = widen(path);
  int32_t handle = krnOpenFile(name.c_str(), kKrnReadOnly, kKrnPermRead);
  EXPECT_GE(handle, 0) << path;
  probe.page.pageNumber = pageNumber;
  FltInfoRequest request{handle, &probe.info, &probe.page};
  probe.result = fltInfo(&request);
  krnCloseFile(handle);
  return probe;
}

Probe probeBytes(const Bytes& file, int32_t pageNumber, const FltImageInfo& start) {
  std::string path = tempPath("probe.ani");
  writeFile(path, file);
  return probeFile(path, pageNumber, start);
}
