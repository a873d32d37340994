// The kernel's file cache: every file operation gives what the file itself
// would, whatever stays in the cache, and a closed file holds every byte.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "Krn.h"
#include "TestHost.h"

namespace {

class KernelCacheTest : public KernelTest {};

int32_t openRw(const std::string& path) {
  std::wstring name = widen(path);
  return krnOpenFile(name.c_str(), kKrnReadWrite | kKrnCreate, kKrnPermWrite);
}

Bytes pattern(size_t n, uint32_t seed) {
  Bytes out(n);
  for (size_t i = 0; i < n; i++)
    out[i] = static_cast<uint8_t>((i * 131 + seed * 17 + (i >> 9)) & 0xFF);
  return out;
}

Bytes readAt(int32_t h, int32_t offset, uint32_t count) {
  Bytes out(count);
  EXPECT_EQ(krnSeekFile(h, offset, kKrnSeekSet), offset);
  int32_t n = krnReadFile(h, out.data(), count);
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

TEST_F(KernelCacheTest, ReadAfterWriteAndCloseWritesEverything) {
  std::string path = tempPath("a.bin");
  Bytes base = pattern(300000, 1);
  writeFile(path, base);
  int32_t h = openRw(path);
  ASSERT_GE(h, 0);
  Bytes patch = pattern(5000, 2);
  // Across a window boundary of the cache and inside one.
  for (int32_t at : {65536 - 100, 1000, 200000}) {
    ASSERT_EQ(krnSeekFile(h, at, kKrnSeekSet), at);
    ASSERT_EQ(krnWriteFile(h, patch.data(), 5000), 5000);
    std::copy(patch.begin(), patch.end(), base.begin() + at);
    EXPECT_EQ(readAt(h, at - 10, 5020), Bytes(base.begin() + at - 10, base.begin() + at + 5010));
  }
  EXPECT_EQ(krnSeekFile(h, 0, kKrnSeekEnd), 300000);
  krnCloseFile(h);
  EXPECT_EQ(readFile(path), base);
}

TEST_F(KernelCacheTest, ZeroLengthWriteCutsCachedBytes) {
  std::string path = tempPath("t.bin");
  writeFile(path, pattern(200000, 3));
  int32_t h = openRw(path);
  Bytes head = readAt(h, 0, 150000);  // both sides of the cut cached
  Bytes more = pattern(3000, 4);
  ASSERT_EQ(krnSeekFile(h, 140000, kKrnSeekSet), 140000);
  ASSERT_EQ(krnWriteFile(h, more.data(), 3000), 3000);  // partly cut off below
  ASSERT_EQ(krnSeekFile(h, 141000, kKrnSeekSet), 141000);
  EXPECT_EQ(krnWriteFile(h, nullptr, 0), 0);
  EXPECT_EQ(krnSeekFile(h, 0, kKrnSeekEnd), 141000);
  Bytes tail(10);
  EXPECT_EQ(krnSeekFile(h, 140990, kKrnSeekSet), 140990);
  EXPECT_EQ(krnReadFile(h, tail.data(), 10), 10);
  EXPECT_EQ(krnReadFile(h, tail.data(), 10), 0);
  // Writing again at the new end lengthens from there, with nothing of the
  // cut bytes coming back.
  ASSERT_EQ(krnSeekFile(h, 0, kKrnSeekEnd), 141000);
  ASSERT_EQ(krnWriteFile(h, "xy", 2), 2);
  krnCloseFile(h);
  Bytes expect(head.begin(), head.begin() + 140000);
  expect.insert(expect.end(), more.begin(), more.begin() + 1000);
  expect.push_back('x');
  expect.push_back('y');
  EXPECT_EQ(readFile(path), expect);
}

TEST_F(KernelCacheTest, SeekBeyondEndThenWriteLeavesZeros) {
  std::string path = tempPath("g.bin");
  writeFile(path, Bytes(10, 9));
  int32_t h = openRw(path);
  EXPECT_EQ(krnSeekFile(h, 100000, kKrnSeekSet), 100000);
  Bytes none(4);
  EXPECT_EQ(krnReadFile(h, none.data(), 4), 0);
  EXPECT_EQ(krnSeekFile(h, 0, kKrnSeekEnd), 10);  // a seek alone does not lengthen
  EXPECT_EQ(krnSeekFile(h, 100000, kKrnSeekSet), 100000);
  ASSERT_EQ(krnWriteFile(h, "abcd", 4), 4);
  EXPECT_EQ(krnSeekFile(h, 0, kKrnSeekEnd), 100004);
  EXPECT_EQ(readAt(h, 8, 4), (Bytes{9, 9, 0, 0}));
  krnCloseFile(h);
  Bytes expect(100004, 0);
  std::fill(expect.begin(), expect.begin() + 10, 9);
  std::memcpy(expect.data() + 100000, "abcd", 4);
  EXPECT_EQ(readFile(path), expect);
}

TEST_F(KernelCacheTest, GrowingByWritesAtTheEnd) {
  std::string path = tempPath("w.bin");
  int32_t h = openRw(path);
  Bytes all;
  for (uint32_t i = 0; i < 300; i++) {
    Bytes piece = pattern(700 + i * 13, i);
    ASSERT_EQ(krnWriteFile(h, piece.data(), static_cast<uint32_t>(piece.size())),
              static_cast<int32_t>(piece.size()));
    append(all, piece);
    ASSERT_EQ(krnSeekFile(h, 0, kKrnSeekEnd), static_cast<int32_t>(all.size()));
  }
  EXPECT_EQ(readAt(h, 0, static_cast<uint32_t>(all.size())), all);
  krnCloseFile(h);
  EXPECT_EQ(readFile(path), all);
}

// The filter's tail move: 1024-byte blocks with a seek before every read and
// write, back first when growing, front first when shrinking.
TEST_F(KernelCacheTest, BlockwiseTailMovesInPlace) {
  for (int32_t gap : {4, 1000, 70000, 300000}) {
    SCOPED_TRACE(gap);
    std::string path = tempPath("m.bin");
    Bytes base = pattern(500000, 7);
    writeFile(path, base);
    int32_t h = openRw(path);
    const int32_t from = 1234;
    int32_t length = krnSeekFile(h, 0, kKrnSeekEnd);
    Bytes zeros(1024, 0), block(1024);
    for (int32_t left = gap; left > 0; left -= 1024) {
      ASSERT_EQ(krnWriteFile(h, zeros.data(), static_cast<uint32_t>(std::min(left, 1024))),
                std::min(left, 1024));
    }
    int32_t src = length, dst = krnSeekFile(h, 0, kKrnSeekEnd);
    while (src > from) {
      int32_t n = std::min(src - from, 1024);
      src -= n;
      dst -= n;
      krnSeekFile(h, src, kKrnSeekSet);
      ASSERT_EQ(krnReadFile(h, block.data(), static_cast<uint32_t>(n)), n);
      krnSeekFile(h, dst, kKrnSeekSet);
      ASSERT_EQ(krnWriteFile(h, block.data(), static_cast<uint32_t>(n)), n);
    }
    // And back again.
    src = from + gap;
    dst = from;
    int32_t n;
    do {
      krnSeekFile(h, src, kKrnSeekSet);
      n = krnReadFile(h, block.data(), 1024);
      ASSERT_GE(n, 0);
      krnSeekFile(h, dst, kKrnSeekSet);
      ASSERT_EQ(krnWriteFile(h, block.data(), static_cast<uint32_t>(n)), n);
      src += n;
      dst += n;
    } while (n == 1024);
    ASSERT_EQ(krnWriteFile(h, nullptr, 0), 0);
    krnCloseFile(h);
    EXPECT_EQ(readFile(path), base);
  }
}

TEST_F(KernelCacheTest, HandlesOnOneFileSeeEachOthersWrites) {
  std::string path = tempPath("two.bin");
  writeFile(path, pattern(100000, 5));
  std::wstring name = widen(path);
  int32_t w = openRw(path);
  int32_t r = krnOpenFile(name.c_str(), kKrnReadOnly, kKrnPermRead);
  ASSERT_GE(r, 0);
  Bytes before = pattern(100000, 5);
  EXPECT_EQ(readAt(r, 5000, 4), Bytes(before.begin() + 5000, before.begin() + 5004));
  krnSeekFile(w, 5000, kKrnSeekSet);
  ASSERT_EQ(krnWriteFile(w, "WXYZ", 4), 4);
  EXPECT_EQ(readAt(r, 5000, 4), (Bytes{'W', 'X', 'Y', 'Z'}));
  krnSeekFile(w, 0, kKrnSeekEnd);
  ASSERT_EQ(krnWriteFile(w, "end", 3), 3);
  EXPECT_EQ(krnSeekFile(r, 0, kKrnSeekEnd), 100003);
  EXPECT_EQ(krnWriteFile(r, "no", 2), -1);  // read only, even with a writer beside it
  krnCloseFile(w);
  EXPECT_EQ(readAt(r, 100000, 3), (Bytes{'e', 'n', 'd'}));
  krnCloseFile(r);
  EXPECT_EQ(readFile(path).size(), 100003u);
}

TEST_F(KernelCacheTest, CountsAndFaultsStayPerCall) {
  std::string path = tempPath("f.bin");
  writeFile(path, pattern(10000, 6));
  int32_t h = openRw(path);
  krnTestReset();
  Bytes buf(100);
  for (int i = 0; i < 5; i++) krnReadFile(h, buf.data(), 100);
  EXPECT_EQ(krnTestCalls(kKrnOpRead), 5u);
  EXPECT_EQ(krnTestBytes(kKrnOpRead), 500u);
  krnTestFailNth(kKrnOpRead, 6, kKrnFaultShort);
  EXPECT_EQ(krnReadFile(h, buf.data(), 100), 50);
  EXPECT_EQ(krnSeekFile(h, 0, kKrnSeekCur), 550);
  krnTestFailNth(kKrnOpWrite, 1, kKrnFaultFail);
  EXPECT_EQ(krnWriteFile(h, buf.data(), 100), -1);
  EXPECT_EQ(krnSeekFile(h, 0, kKrnSeekCur), 550);
  krnTestFailNth(kKrnOpWrite, 2, kKrnFaultShort);
  EXPECT_EQ(krnWriteFile(h, buf.data(), 100), 50);
  EXPECT_EQ(krnSeekFile(h, 0, kKrnSeekCur), 600);
  krnCloseFile(h);
}

// The write-back fault hook fails the raw writes it names, and only those.
TEST_F(KernelCacheTest, WriteBackFaultFailsTheNamedRawWrites) {
  std::string path = tempPath("wb.bin");
  int32_t h = openRw(path);
  ASSERT_GE(h, 0);
  Bytes big = pattern(300000, 8);  // long enough to go straight to the file
  krnTestReset();
  krnTestFailWriteBack(1, 1);
  EXPECT_EQ(krnWriteFile(h, big.data(), 300000), -1);
  EXPECT_EQ(krnTestWriteBacks(), 1u);
  EXPECT_EQ(krnWriteFile(h, big.data(), 300000), 300000);
  EXPECT_EQ(krnTestWriteBacks(), 2u);
  krnTestFailWriteBack(3, UINT32_MAX);
  ASSERT_EQ(krnWriteFile(h, "tail", 4), 4);  // held in the cache
  EXPECT_EQ(krnCloseFile(h), -1);             // its write-back fails
  EXPECT_EQ(readFile(path), big);
  // The close of a handle that wrote reports the failure; a reader's does not.
  std::wstring name = widen(path);
  int32_t w = openRw(path);
  int32_t r = krnOpenFile(name.c_str(), kKrnReadOnly, kKrnPermRead);
  ASSERT_GE(r, 0);
  ASSERT_EQ(krnWriteFile(w, "head", 4), 4);
  EXPECT_EQ(krnCloseFile(r), 0);
  EXPECT_EQ(krnCloseFile(w), -1);
}

// Write-backs go lowest offset first and stop at the first that fails,
// whether at close or when a window is reused: whenever a patch reaches the
// file, every patch accepted before it below it is there already. So a file
// whose bytes could not all be stored never holds later bytes with earlier
// ones lost. Patches go one per window, in orders that reuse windows (eight
// windows, more than the cache holds) and that do not (five).
// count bytes of the file at offset, as the file system holds them.
Bytes fileBytes(const std::string& path, size_t offset, size_t count) {
  Bytes out(count, 0);
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  if (std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0) {
    out.resize(std::fread(out.data(), 1, count, f));
  }
  std::fclose(f);
  return out;
}

struct WriteBackCase {
  std::vector<int> order;  // windows in the order patched
  uint32_t failFrom;       // the raw write that first fails
  uint32_t failCount;
};

TEST_F(KernelCacheTest, WriteBackGoesInFileOrderAndStopsAtTheFirstFailure) {
  const int32_t kWindow = 256 * 1024;
  const std::vector<int> fiveDown = {4, 3, 2, 1, 0}, fiveMixed = {3, 0, 4, 1, 2};
  const std::vector<int> eightDown = {7, 6, 5, 4, 3, 2, 1, 0};
  const std::vector<int> eightMixed = {3, 7, 1, 5, 0, 6, 2, 4};
  const std::vector<WriteBackCase> cases = {
      {fiveDown, 1, UINT32_MAX},  {fiveDown, 2, UINT32_MAX},  {fiveMixed, 3, UINT32_MAX},
      {fiveMixed, 2, 1},          {fiveMixed, 100, 1},        {eightDown, 2, UINT32_MAX},
      {eightDown, 4, UINT32_MAX}, {eightDown, 7, UINT32_MAX}, {eightMixed, 2, UINT32_MAX},
      {eightMixed, 3, UINT32_MAX}, {eightMixed, 5, UINT32_MAX}, {eightMixed, 3, 1},
      {eightMixed, 100, 1}};
  for (const WriteBackCase& c : cases) {
    std::string order;
    for (int w : c.order) order += std::to_string(w);
    SCOPED_TRACE("order " + order + ", fail from " + std::to_string(c.failFrom) + " count " +
                 std::to_string(c.failCount));
    const int windows = static_cast<int>(c.order.size());
    std::string path = tempPath("order.bin");
    Bytes base = pattern(static_cast<size_t>(kWindow) * static_cast<size_t>(windows), 9);
    writeFile(path, base);
    Bytes patch = pattern(100, 10);
    std::vector<int> acceptedAt(static_cast<size_t>(windows), -1);  // step, or -1: refused
    std::vector<bool> onDisk(static_cast<size_t>(windows), false);
    // Which patches the file holds now; each new one needs every patch
    // accepted below it before this step.
    auto checkDisk = [&](int step) {
      for (int w = 0; w < windows; w++) {
        size_t at = static_cast<size_t>(w) * kWindow + 1000;
        Bytes now = fileBytes(path, at, 100);
        bool held = now == patch;
        if (!held) {
          ASSERT_TRUE(std::equal(base.begin() + at, base.begin() + at + 100, now.begin()))
              << "window " << w << " holds part of a patch";
        }
        if (held && !onDisk[w]) {
          EXPECT_NE(acceptedAt[w], -1) << "window " << w << ": refused, yet stored";
          for (int l = 0; l < w; l++) {
            EXPECT_FALSE(acceptedAt[l] != -1 && acceptedAt[l] < step && !onDisk[l])
                << "window " << w << " stored with window " << l << " below it not";
          }
        }
        onDisk[w] = held;
      }
    };
    int32_t h = openRw(path);
    ASSERT_GE(h, 0);
    krnTestReset();
    krnTestFailWriteBack(c.failFrom, c.failCount);
    for (int step = 0; step < windows; step++) {
      int w = c.order[static_cast<size_t>(step)];
      ASSERT_EQ(krnSeekFile(h, w * kWindow + 1000, kKrnSeekSet), w * kWindow + 1000);
      if (krnWriteFile(h, patch.data(), 100) == 100) acceptedAt[w] = step;
      checkDisk(step);
    }
    int32_t closed = krnCloseFile(h);
    checkDisk(windows);
    bool allStored = true;
    for (int w = 0; w < windows; w++) allStored = allStored && (acceptedAt[w] == -1 || onDisk[w]);
    EXPECT_EQ(closed, allStored ? 0 : -1);
  }
}

// Random mixes of reads, writes, seeks, cuts and reopenings on two handles of
// one file, against a plain copy of it, over sizes that cross the cache's
// windows and skip it.
TEST_F(KernelCacheTest, RandomMixMatchesAPlainFile) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 24; round++) {
    SCOPED_TRACE(round);
    std::string path = tempPath("r.bin");
    Bytes model = pattern(rng() % 700000, static_cast<uint32_t>(round));
    std::string ops = "len" + std::to_string(model.size());
    writeFile(path, model);
    int32_t h[2] = {openRw(path), openRw(path)};
    int64_t pos[2] = {0, 0};
    for (int step = 0; step < 400; step++) {
      SCOPED_TRACE(ops);
      int k = static_cast<int>(rng() % 2);
      uint32_t what = rng() % 10;
      uint32_t count = rng() % 4 == 0 ? rng() % 300000 : rng() % 3000;
      ops += " " + std::to_string(k) + ":";
      if (what < 3) {
        int32_t to = static_cast<int32_t>(rng() % (model.size() + 80000));
        ops += "s" + std::to_string(to);
        ASSERT_EQ(krnSeekFile(h[k], to, kKrnSeekSet), to);
        pos[k] = to;
      } else if (what < 6) {
        Bytes got(count);
        ops += "r" + std::to_string(count);
        int64_t size = static_cast<int64_t>(model.size());
        int64_t expect = pos[k] >= size ? 0 : std::min<int64_t>(count, size - pos[k]);
        ASSERT_EQ(krnReadFile(h[k], got.data(), count), expect);
        ASSERT_TRUE(std::equal(got.begin(), got.begin() + expect, model.begin() + pos[k]));
        pos[k] += expect;
      } else if (what < 9) {
        count += 1;  // a count of 0 is a cut, tried below
        Bytes data = pattern(count, rng());
        ops += "w" + std::to_string(count);
        ASSERT_EQ(krnWriteFile(h[k], data.data(), count), static_cast<int32_t>(count));
        size_t end = static_cast<size_t>(pos[k]) + count;
        if (end > model.size()) model.resize(end, 0);
        std::copy(data.begin(), data.end(), model.begin() + pos[k]);
        pos[k] += count;
      } else if (rng() % 2 == 0) {
        ops += "t";
        ASSERT_EQ(krnWriteFile(h[k], nullptr, 0), 0);
        model.resize(static_cast<size_t>(pos[k]), 0);
      } else {
        ops += "reopen";
        krnCloseFile(h[k]);
        h[k] = openRw(path);
        ASSERT_GE(h[k], 0);
        pos[k] = 0;
      }
      ASSERT_EQ(krnSeekFile(h[k], 0, kKrnSeekCur), pos[k]);
    }
    EXPECT_EQ(krnSeekFile(h[0], 0, kKrnSeekEnd), static_cast<int32_t>(model.size()));
    krnCloseFile(h[0]);
    krnCloseFile(h[1]);
    ASSERT_EQ(readFile(path), model);
  }
}

}  // namespace

namespace {

// Large blocks may come back from the kernel's own spares: each still starts
// filled with the fresh pattern, whatever its last owner wrote, and a block
// of a page or more starts on a page.
TEST_F(KernelCacheTest, ReusedBlocksStartFresh) {
  for (uint32_t size : {100u, 5000u, 65536u, 200000u}) {
    SCOPED_TRACE(size);
    for (int round = 0; round < 3; round++) {
      uint8_t* p = static_cast<uint8_t*>(krnAllocate(size, 1, __LINE__, L"test"));
      ASSERT_NE(p, nullptr);
      for (uint32_t i = 0; i < size; i++) ASSERT_EQ(p[i], 0xCD) << i;
      if (size >= 4096) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4096, 0u);
      }
      std::memset(p, 0x11, size);
      krnFree(p, __LINE__, L"test");
    }
  }
}

}  // namespace

namespace {

// A small file system of its own, unmounted after the test however it ends.
class KernelCacheSmallDiskTest : public KernelCacheTest {
 protected:
  // The folder of a fresh 64 KiB tmpfs, or "" where the tests may not mount.
  std::string mountSmallDisk() {
    std::string dir = tempPath("small");
    mkdir(dir.c_str(), 0755);
    std::string mount = "mount -t tmpfs -o size=64k tmpfs '" + dir + "' 2>/dev/null";
    if (std::system(mount.c_str()) != 0) return "";
    mounted_ = dir;
    return dir;
  }

  // A handle a failed assertion left open keeps the file system busy: it is
  // then detached lazily, to go once the handle does.
  void TearDown() override {
    if (!mounted_.empty() && std::system(("umount '" + mounted_ + "' 2>/dev/null").c_str()) != 0) {
      EXPECT_EQ(std::system(("umount -l '" + mounted_ + "'").c_str()), 0) << mounted_;
    }
    KernelCacheTest::TearDown();
  }

  std::string mounted_;
};

// On a full disk the write that needs the space fails, as it would uncached,
// and every byte a write accepted is in the file after close. Needs a small
// file system of its own: mounted here when the tests may mount, else skipped.
TEST_F(KernelCacheSmallDiskTest, FullDiskFailsTheWriteThatNeedsTheSpace) {
  std::string dir = mountSmallDisk();
  if (dir.empty()) GTEST_SKIP() << "cannot mount a small file system here";
  std::string path = dir + "/full.bin";
  std::wstring name = widen(path);
  int32_t h = krnOpenFile(name.c_str(), kKrnReadWrite | kKrnCreate, kKrnPermWrite);
  ASSERT_GE(h, 0);
  Bytes block(4096, 0x5A);
  uint64_t accepted = 0;
  int32_t last = 0;
  for (int i = 0; i < 64; i++) {
    last = krnWriteFile(h, block.data(), static_cast<uint32_t>(block.size()));
    if (last != static_cast<int32_t>(block.size())) break;
    accepted += block.size();
  }
  EXPECT_NE(last, static_cast<int32_t>(block.size())) << "64 KiB file system took 256 KiB";
  EXPECT_EQ(krnCloseFile(h), 0);
  EXPECT_EQ(readFile(path).size(), accepted);
}

}  // namespace

namespace {

// Space set aside while a file grows goes back at close: a small file that
// grew by many small writes occupies about its length on disk.
TEST_F(KernelCacheTest, ClosedFileHoldsNoSpaceBeyondItsLength) {
  std::string path = tempPath("grown.bin");
  std::wstring name = widen(path);
  int32_t h = krnOpenFile(name.c_str(), kKrnReadWrite | kKrnCreate, kKrnPermWrite);
  ASSERT_GE(h, 0);
  Bytes row(100, 0x33);
  for (int i = 0; i < 100; i++) ASSERT_EQ(krnWriteFile(h, row.data(), 100), 100);
  krnCloseFile(h);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 10000);
  EXPECT_LE(static_cast<int64_t>(st.st_blocks) * 512, 64 * 1024);
}

}  // namespace
