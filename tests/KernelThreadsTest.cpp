// The kernel layer under threads and in few system calls: calls on one file
// take turns, calls on different files go on at once, an open racing the
// close of a file's last handle never meets a freed cache, readers copying
// outside a file's lock never meet a write, the shared counters and faults
// stay exact, and a small file is read whole at once.
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "AniBuilder.h"
#include "Krn.h"
#include "KrnHost.h"
#include "TestHost.h"

namespace {

class KernelThreadsTest : public KernelTest {};

Bytes pattern(size_t n, uint32_t seed) {
  Bytes out(n);
  for (size_t i = 0; i < n; i++) {
    out[i] = static_cast<uint8_t>((i * 131 + seed * 17 + (i >> 9)) & 0xFF);
  }
  return out;
}

int32_t openRead(const std::string& path) {
  std::wstring name = widen(path);
  return krnOpenFile(name.c_str(), kKrnReadOnly, kKrnPermRead);
}

// Reads count bytes at offset through a fresh handle and closes it: false
// when a call failed or the bytes differ from the file's.
bool readFresh(const std::string& path, const Bytes& file, int32_t offset, uint32_t count) {
  int32_t h = openRead(path);
  if (h < 0) return false;
  Bytes got(count);
  bool ok = krnSeekFile(h, offset, kKrnSeekSet) == offset &&
            krnReadFile(h, got.data(), count) == static_cast<int32_t>(count) &&
            std::memcmp(got.data(), file.data() + offset, count) == 0;
  return krnCloseFile(h) == 0 && ok;
}

// A file of up to 256 KiB is read with one system call on its first miss,
// whatever the reads after it ask for; a larger one is read as it is asked.
TEST_F(KernelThreadsTest, SmallFileIsReadWholeOnItsFirstMiss) {
  struct Case {
    size_t length;
    uint32_t mostSystemCalls;  // open, size, reads, close
  };
  for (Case c : {Case{2326, 4}, Case{200000, 4}, Case{262144, 4}}) {
    SCOPED_TRACE(c.length);
    std::string path = tempPath("small.bin");
    Bytes file = pattern(c.length, 5);
    writeFile(path, file);
    krnTestReset();
    int32_t h = openRead(path);
    ASSERT_GE(h, 0);
    // Headers first, then rows from all over, short and long.
    for (int32_t at : {0, 12, static_cast<int32_t>(c.length / 2), 100}) {
      uint32_t count = static_cast<uint32_t>(c.length - at < 20000 ? c.length - at : 20000);
      Bytes got(count);
      ASSERT_EQ(krnSeekFile(h, at, kKrnSeekSet), at);
      ASSERT_EQ(krnReadFile(h, got.data(), count), static_cast<int32_t>(count));
      EXPECT_EQ(got, Bytes(file.begin() + at, file.begin() + at + count));
    }
    EXPECT_EQ(krnCloseFile(h), 0);
    EXPECT_LE(krnTestSystemCalls(), c.mostSystemCalls);
  }
}

// A load of a 255 x 255 frame, the largest a cursor holds, from its own file:
// open, size, one read, close.
TEST_F(KernelThreadsTest, LoadOfALargeFrameTakesFourSystemCalls) {
  for (uint16_t bits : {1, 8, 24}) {
    SCOPED_TRACE(bits);
    TestAni cursor;
    cursor.frames = {iconChunk(makeImage(255, 255, bits, 3))};
    cursor.bitCount = bits;
    std::string path = tempPath("large-frame.ani");
    writeFile(path, buildAni(cursor));
    FltBitmap bitmap{};
    ASSERT_EQ(krnInitBitmap(&bitmap, sizeof bitmap, 255, 255, bits), 1);
    bitmap.colors = bits <= 8 ? 1 << bits : 0;
    std::wstring name = widen(path);
    FltPageOptions page{0, 1};
    auto row = [](uintptr_t, FltBitmap*, uint8_t*, uint32_t, int32_t, int32_t,
                  uintptr_t) -> int32_t { return 1; };
    FltLoadRequest request{name.c_str(), &bitmap, row, 0, 65536, 0, &page};
    krnTestReset();
    ASSERT_EQ(fltLoad(&request), kResultOk);
    EXPECT_LE(krnTestSystemCalls(), 4u);
  }
}

// Threads opening, reading and closing one file over and over: every open
// meets the close of the last handle before it somewhere, and must find
// either the live cache or none, never a freed one (AddressSanitizer and
// ThreadSanitizer watch this).
TEST_F(KernelThreadsTest, OpensRacingTheCloseOfTheLastHandle) {
  std::string path = tempPath("shared.bin");
  Bytes file = pattern(300000, 9);  // two windows: fills and long reads
  writeFile(path, file);
  const int kThreads = 6, kRounds = 400;
  std::atomic<int> failures{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < kThreads; t++) {
    pool.emplace_back([&, t] {
      for (int i = 0; i < kRounds; i++) {
        int32_t at = static_cast<int32_t>((static_cast<uint32_t>(t * 7919 + i * 104729)) % 280000);
        uint32_t count = i % 3 == 0 ? 20000 : 1024;
        if (!readFresh(path, file, at, count)) failures++;
      }
    });
  }
  for (std::thread& t : pool) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(krnOpenFiles(), 0);
}

// Writers on their own files and readers on one shared file at once: each
// file ends as its own writer left it, and the shared one reads unchanged.
TEST_F(KernelThreadsTest, ThreadsOnTheirOwnFilesAndOnOne) {
  std::string shared = tempPath("one.bin");
  Bytes sharedBytes = pattern(100000, 2);
  writeFile(shared, sharedBytes);
  const int kThreads = 4;
  std::vector<Bytes> expected(kThreads);
  std::vector<std::string> own(kThreads);
  std::atomic<int> failures{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < kThreads; t++) {
    own[t] = tempPath("own-" + std::to_string(t) + ".bin");
    expected[t] = pattern(70000, static_cast<uint32_t>(20 + t));
    pool.emplace_back([&, t] {
      std::wstring name = widen(own[t]);
      int32_t h = krnOpenFile(name.c_str(), kKrnReadWrite | kKrnCreate, kKrnPermWrite);
      if (h < 0) {
        failures++;
        return;
      }
      for (size_t at = 0; at < expected[t].size(); at += 1024) {
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(1024, expected[t].size() - at));
        if (krnWriteFile(h, expected[t].data() + at, n) != static_cast<int32_t>(n)) failures++;
        if (at % 8192 == 0 && !readFresh(shared, sharedBytes, static_cast<int32_t>(at), 1024)) {
          failures++;
        }
      }
      if (krnCloseFile(h) != 0) failures++;
    });
  }
  for (std::thread& t : pool) t.join();
  EXPECT_EQ(failures.load(), 0);
  for (int t = 0; t < kThreads; t++) EXPECT_EQ(readFile(own[t]), expected[t]) << t;
}

// Readers of one file copy out of its windows outside the file's lock; a
// writer that opens meanwhile and rewrites the bytes they copy must never be
// seen halfway: each read gives one version whole (ThreadSanitizer sees a
// copy that meets a write). The writer starts once every reader has read,
// and the readers stop once they have seen the last version, so the writes
// land among the reads whatever the timing.
TEST_F(KernelThreadsTest, ReadersOfOneFileNeverSeeAWriteHalfDone) {
  const uint32_t kBlock = 16384;
  const int kReaders = 4, kVersions = 60;
  std::string path = tempPath("versions.bin");
  writeFile(path, Bytes(200000, 0));
  std::atomic<int> started{0}, torn{0}, failures{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < kReaders; t++) {
    pool.emplace_back([&] {
      int32_t h = openRead(path);
      if (h < 0) {
        failures++;
        started++;
        return;
      }
      Bytes got(kBlock);
      bool counted = false;
      for (;;) {
        if (krnSeekFile(h, 0, kKrnSeekSet) != 0 ||
            krnReadFile(h, got.data(), kBlock) != static_cast<int32_t>(kBlock)) {
          failures++;
          break;
        }
        if (!counted) {
          counted = true;
          started++;
        }
        bool whole = true;
        for (uint32_t i = 1; i < kBlock; i++) whole = whole && got[i] == got[0];
        if (!whole) torn++;
        if (got[0] == kVersions) break;
      }
      if (!counted) started++;
      if (krnCloseFile(h) != 0) failures++;
    });
  }
  while (started.load() < kReaders) std::this_thread::yield();
  // A handle of its own for each version: between them no handle can
  // write, and the readers copy outside the lock again.
  for (int v = 1; v <= kVersions; v++) {
    std::wstring name = widen(path);
    int32_t w = krnOpenFile(name.c_str(), kKrnReadWrite, kKrnPermWrite);
    ASSERT_GE(w, 0);
    Bytes block(kBlock, static_cast<uint8_t>(v));
    EXPECT_EQ(krnWriteFile(w, block.data(), kBlock), static_cast<int32_t>(kBlock));
    EXPECT_EQ(krnCloseFile(w), 0);
  }
  for (std::thread& t : pool) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(torn.load(), 0);
}

// Counts from every thread add up, and an armed fault hits exactly one call
// of all the threads make.
TEST_F(KernelThreadsTest, CountersAndFaultsAcrossThreads) {
  std::string path = tempPath("count.bin");
  Bytes file = pattern(4096, 4);
  writeFile(path, file);
  const int kThreads = 4, kReads = 500;
  std::vector<int32_t> handles(kThreads);
  for (int t = 0; t < kThreads; t++) {
    handles[t] = openRead(path);
    ASSERT_GE(handles[t], 0);
  }
  krnTestReset();
  krnTestFailNth(kKrnOpRead, 777, kKrnFaultFail);
  std::atomic<int> failed{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < kThreads; t++) {
    pool.emplace_back([&, t] {
      uint8_t block[16];
      for (int i = 0; i < kReads; i++) {
        krnSeekFile(handles[t], (i * 16) % 4096, kKrnSeekSet);
        if (krnReadFile(handles[t], block, sizeof block) < 0) failed++;
      }
    });
  }
  for (std::thread& t : pool) t.join();
  EXPECT_EQ(krnTestCalls(kKrnOpRead), static_cast<uint32_t>(kThreads * kReads));
  EXPECT_EQ(krnTestCalls(kKrnOpSeek), static_cast<uint32_t>(kThreads * kReads));
  EXPECT_EQ(krnTestBytes(kKrnOpRead), static_cast<uint64_t>(kThreads * kReads - 1) * 16);
  EXPECT_EQ(failed.load(), 1);
  EXPECT_EQ(krnOpenFiles(), kThreads);
  for (int32_t h : handles) EXPECT_EQ(krnCloseFile(h), 0);
}

}  // namespace
