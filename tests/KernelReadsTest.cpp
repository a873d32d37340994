// Reads through the kernel's file cache: what it keeps of a file across
// opens is served only while the file is unchanged, and a read straight into
// the caller's buffer sees what other handles wrote and have not stored yet.
// (Readers copying outside a file's lock meet writers in KernelThreadsTest.)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "AniBuilder.h"
#include "Krn.h"
#include "KrnHost.h"
#include "TestHost.h"

namespace {

class KernelReadsTest : public KernelTest {};

Bytes pattern(size_t n, uint32_t seed) {
  Bytes out(n);
  for (size_t i = 0; i < n; i++) {
    out[i] = static_cast<uint8_t>((i * 131 + seed * 17 + (i >> 9)) & 0xFF);
  }
  return out;
}

int32_t openWith(const std::string& path, int32_t mode) {
  std::wstring name = widen(path);
  return krnOpenFile(name.c_str(), mode, kKrnPermWrite);
}

// count bytes at offset through a handle of its own.
Bytes readFresh(const std::string& path, int32_t offset, uint32_t count) {
  int32_t h = openWith(path, kKrnReadOnly);
  Bytes out(count);
  EXPECT_GE(h, 0);
  if (h < 0) return {};
  EXPECT_EQ(krnSeekFile(h, offset, kKrnSeekSet), offset);
  int32_t n = krnReadFile(h, out.data(), count);
  EXPECT_EQ(krnCloseFile(h), 0);
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

timespec modifiedAt(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  return st.st_mtim;
}

void setModified(const std::string& path, timespec when) {
  timespec times[2] = {when, when};
  EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Waits until the file's last change lies well behind the clock: only then
// does the kernel keep what it reads of it across opens (a change within
// the clock's resolution of it could leave the same change time).
void waitSettled(const std::string& path) {
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  int64_t change = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  int64_t wait = st.st_ctim.tv_nsec == 0 ? 1200000000 : 100000000;
  for (;;) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec > change + wait) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Rewrites the file's bytes in place: the same file, the same length.
void overwrite(const std::string& path, const Bytes& bytes) {
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

// A file read through the kernel, closed, then changed by another program
// in a way that keeps its length, and read again: the second read gives the
// new bytes, whatever the kernel kept of the old ones. The last case makes
// the file anew at once, unsettled: where a file system gives the new file
// the old one's number within the clock's resolution, only the kernel's
// refusal to keep bytes of a file changed that recently tells them apart.
TEST_F(KernelReadsTest, AChangedFileIsNeverServedFromKeptBytes) {
  enum Change { kSameLength, kSameSecondOtherNanoseconds, kReplacedByRename, kMadeAnewAtOnce };
  for (size_t length : {size_t{3000}, size_t{700000}}) {
    for (Change change : {kSameLength, kSameSecondOtherNanoseconds, kReplacedByRename, kMadeAnewAtOnce}) {
      SCOPED_TRACE(std::to_string(length) + " bytes, change " + std::to_string(change));
      std::string path = tempPath("kept.bin");
      Bytes before = pattern(length, 1), after = pattern(length, 2);
      writeFile(path, before);
      if (change != kMadeAnewAtOnce) waitSettled(path);
      timespec was = modifiedAt(path);
      int32_t at = static_cast<int32_t>(length / 2);
      ASSERT_EQ(readFresh(path, at, 1000), Bytes(before.begin() + at, before.begin() + at + 1000));
      switch (change) {
        case kSameLength:
          overwrite(path, after);
          break;
        case kSameSecondOtherNanoseconds: {
          overwrite(path, after);
          timespec other = was;
          other.tv_nsec = (was.tv_nsec + 1) % 1000000000;
          setModified(path, other);
          break;
        }
        case kReplacedByRename: {
          std::string next = tempPath("kept.next");
          writeFile(next, after);
          setModified(next, was);
          ASSERT_EQ(std::rename(next.c_str(), path.c_str()), 0);
          break;
        }
        case kMadeAnewAtOnce:
          ASSERT_EQ(std::remove(path.c_str()), 0);
          writeFile(path, after);
          break;
      }
      EXPECT_EQ(readFresh(path, at, 1000), Bytes(after.begin() + at, after.begin() + at + 1000));
      EXPECT_EQ(readFresh(path, 0, 64), Bytes(after.begin(), after.begin() + 64));
    }
  }
}

// What a load needs of a file unchanged since the last one is not read
// again: the loads of every frame of a small file read it once between them.
TEST_F(KernelReadsTest, LoadsOfAnUnchangedFileReadItOnce) {
  TestAni cursor;
  for (int k = 0; k < 4; k++) cursor.frames.push_back(iconChunk(makeImage(64, 64, 24, k + 1)));
  cursor.bitCount = 24;
  std::string path = tempPath("frames.ani");
  Bytes file = buildAni(cursor);
  writeFile(path, file);
  waitSettled(path);
  std::wstring name = widen(path);
  krnTestReset();
  for (int32_t page = 1; page <= 4; page++) {
    FltBitmap bitmap{};
    ASSERT_EQ(krnInitBitmap(&bitmap, sizeof bitmap, 64, 64, 24), 1);
    FltPageOptions options{0, page};
    auto row = [](uintptr_t, FltBitmap*, uint8_t*, uint32_t, int32_t, int32_t,
                  uintptr_t) -> int32_t { return 1; };
    FltLoadRequest request{name.c_str(), &bitmap, row, 0, 65536, 0, &options};
    ASSERT_EQ(fltLoad(&request), kResultOk) << page;
  }
  EXPECT_EQ(krnTestSystemReadBytes(), file.size());
}

// A file longer than the windows hold: the last frame's load reads its
// frame and the chunk heads on the way, not the frames it passes, and loads
// of every frame one call each read the file about once, not once a frame.
TEST_F(KernelReadsTest, LoadsOfALongFileReadTheFrameAndTheHeadsOnTheWay) {
  const int kFrames = 16;
  TestAni cursor;
  for (int k = 0; k < kFrames; k++) cursor.frames.push_back(iconChunk(makeImage(255, 255, 24, k + 1)));
  cursor.bitCount = 24;
  std::string path = tempPath("long.ani");
  Bytes file = buildAni(cursor);
  writeFile(path, file);
  uint64_t frame = cursor.frames.back().size();
  uint64_t heads = file.size() - frame * kFrames + 14 * kFrames;  // all but the frames' bodies
  std::wstring name = widen(path);
  auto load = [&](int32_t page) {
    FltBitmap bitmap{};
    EXPECT_EQ(krnInitBitmap(&bitmap, sizeof bitmap, 255, 255, 24), 1);
    FltPageOptions options{0, page};
    auto row = [](uintptr_t, FltBitmap*, uint8_t*, uint32_t, int32_t, int32_t,
                  uintptr_t) -> int32_t { return 1; };
    FltLoadRequest request{name.c_str(), &bitmap, row, 0, 65536, 0, &options};
    EXPECT_EQ(fltLoad(&request), kResultOk) << page;
  };
  krnTestReset();
  load(kFrames);
  EXPECT_LE(krnTestSystemReadBytes(), 2 * frame + heads);
  krnTestReset();
  for (int32_t page = 1; page <= kFrames; page++) load(page);
  EXPECT_LE(krnTestSystemReadBytes(), 2 * file.size());
}

// One handle writes and keeps its bytes unstored while another reads them,
// long reads that go straight into the caller's buffer among them.
TEST_F(KernelReadsTest, AReadIntoTheCallersBufferSeesUnstoredWrites) {
  std::string path = tempPath("pending.bin");
  Bytes file = pattern(1200000, 3);
  writeFile(path, file);
  for (uint32_t count : {20000u, 65536u, 300000u}) {
    SCOPED_TRACE(count);
    int32_t reader = openWith(path, kKrnReadOnly);
    int32_t writer = openWith(path, kKrnReadWrite);
    ASSERT_GE(reader, 0);
    ASSERT_GE(writer, 0);
    int32_t at = 400000 + static_cast<int32_t>(count);
    // Read first, so the windows hold nothing of the range the write lands in.
    Bytes got(count);
    ASSERT_EQ(krnSeekFile(reader, at, kKrnSeekSet), at);
    ASSERT_EQ(krnReadFile(reader, got.data(), count), static_cast<int32_t>(count));
    EXPECT_EQ(got, Bytes(file.begin() + at, file.begin() + at + count));
    Bytes note = pattern(700, count);
    ASSERT_EQ(krnSeekFile(writer, at + 5000, kKrnSeekSet), at + 5000);
    ASSERT_EQ(krnWriteFile(writer, note.data(), 700), 700);
    std::copy(note.begin(), note.end(), file.begin() + at + 5000);
    ASSERT_EQ(krnSeekFile(reader, at, kKrnSeekSet), at);
    ASSERT_EQ(krnReadFile(reader, got.data(), count), static_cast<int32_t>(count));
    EXPECT_EQ(got, Bytes(file.begin() + at, file.begin() + at + count));
    EXPECT_EQ(krnCloseFile(writer), 0);
    EXPECT_EQ(krnCloseFile(reader), 0);
  }
  EXPECT_EQ(readFile(path), file);
}

}  // namespace
