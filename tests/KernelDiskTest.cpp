// The kernel's file cache on small file systems: every failure to store
// written bytes shows at the latest at close, and a closed file holds no
// disk space beyond its length, whichever handle closes last. Each case runs
// on a tmpfs (which reserves space), on the same with the cache acting as
// where nothing can be reserved (as on Windows), and on ext2 (which cannot
// reserve). These need mounting; where the tests may not mount, they skip.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Krn.h"
#include "RecordingHost.h"
#include "TestHost.h"

namespace {

enum class Disk { kTmpfs, kTmpfsUnreserved, kExt2, kTempFolder };

const char* diskName(Disk disk) {
  switch (disk) {
    case Disk::kTmpfs: return "tmpfs";
    case Disk::kTmpfsUnreserved: return "tmpfs, nothing reserved";
    case Disk::kExt2: return "ext2";
    case Disk::kTempFolder: return "the temporary folder";
  }
  return "?";
}

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

class KernelDiskTest : public KernelTest {
 protected:
  // A folder on a fresh file system of kib KiB of the kind asked for, or ""
  // when none can be mounted here (the test then skips). The kernel's
  // faults are reset here, so this comes before any the test arms.
  std::string mountDisk(Disk disk, uint32_t kib) {
    std::string dir = tempPath(std::string("disk") + std::to_string(mounts_.size() + images_.size()));
    mkdir(dir.c_str(), 0755);
    if (disk == Disk::kTempFolder) return dir;
    std::string size = std::to_string(kib) + "k";
    bool mounted;
    if (disk == Disk::kExt2) {
      std::string image = dir + ".img";
      images_.push_back(image);
      mounted = run("truncate -s " + size + " '" + image + "'") &&
                run("mke2fs -q -F -t ext2 -b 1024 -m 0 '" + image + "'") &&
                run("mount -o loop '" + image + "' '" + dir + "'");
    } else {
      mounted = run("mount -t tmpfs -o size=" + size + " tmpfs '" + dir + "'");
    }
    if (!mounted) return "";
    mounts_.push_back(dir);
    krnTestReset();
    if (disk == Disk::kTmpfsUnreserved) krnTestCannotReserve(1);
    return dir;
  }

  void TearDown() override {
    for (const std::string& dir : mounts_) run("umount '" + dir + "'");
    for (const std::string& image : images_) std::remove(image.c_str());
    KernelTest::TearDown();
  }

  std::vector<std::string> mounts_;
  std::vector<std::string> images_;
};

#define MOUNT_OR_SKIP(dir, disk, kib)                                                  \
  std::string dir = mountDisk(disk, kib);                                              \
  if (dir.empty()) GTEST_SKIP() << "cannot mount " << diskName(disk) << " here"

int64_t diskBytes(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_blocks) * 512;
}

int64_t fileSize(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

// The blocks a file of its length needs, with one block of slack for the
// file system's own (ext2's indirect blocks).
int64_t diskAllowance(const std::string& path) {
  int64_t size = fileSize(path);
  return (size + 4095) / 4096 * 4096 + 4096;
}

// Fills the disk of dir with a file of its own until no byte more fits.
void fillDisk(const std::string& dir) {
  std::ofstream out(dir + "/filler", std::ios::binary);
  std::vector<char> block(4096, 'F');
  while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
  }
  out.close();
  std::ofstream bytes(dir + "/filler-bytes", std::ios::binary);
  while (bytes.put('F') && bytes.flush()) {
  }
}

class KernelDiskCaseTest : public KernelDiskTest, public ::testing::WithParamInterface<Disk> {};

// The write that needs the space fails, as it would uncached, and every
// byte a write accepted is in the file after a close that reports success.
TEST_P(KernelDiskCaseTest, FullDiskFailsTheWriteThatNeedsTheSpace) {
  MOUNT_OR_SKIP(dir, GetParam(), 256);
  std::string path = dir + "/full.bin";
  std::wstring name = widen(path);
  int32_t h = krnOpenFile(name.c_str(), kKrnReadWrite | kKrnCreate, kKrnPermWrite);
  ASSERT_GE(h, 0);
  Bytes block(4096, 0x5A);
  int64_t accepted = 0;
  int32_t last = 0;
  for (int i = 0; i < 128; i++) {
    last = krnWriteFile(h, block.data(), static_cast<uint32_t>(block.size()));
    if (last > 0) accepted += last;
    if (last != static_cast<int32_t>(block.size())) break;
  }
  EXPECT_NE(last, static_cast<int32_t>(block.size())) << "a 256 KiB disk took 512 KiB";
  EXPECT_EQ(krnCloseFile(h), 0);
  EXPECT_EQ(fileSize(path), accepted);
  EXPECT_EQ(readFile(path), Bytes(static_cast<size_t>(accepted), 0x5A));
}

// A 2,326-byte new cursor takes a page or so of disk, not the window the
// cache set aside while it grew: a 2 MiB disk holds far more than 8 of them.
TEST_P(KernelDiskCaseTest, NewCursorsTakeNoMoreDiskThanTheirLength) {
  MOUNT_OR_SKIP(dir, GetParam(), 2048);
  TestFrame frame = makeFrame(32, 32, 8, 1);
  for (int i = 0; i < 64; i++) {
    SCOPED_TRACE(i);
    std::string path = dir + "/new" + std::to_string(i) + ".ani";
    ASSERT_EQ(saveCreate(path, frame, 8).result, kResultOk);
    ASSERT_EQ(fileSize(path), 2326);
    EXPECT_LE(diskBytes(path), diskAllowance(path));
  }
}

// A host holds its own read-only handle on the file while it edits: the
// reader closing last still leaves no space set aside past the end.
TEST_P(KernelDiskCaseTest, ReaderOpenDuringEditLeavesNoSpaceBehind) {
  MOUNT_OR_SKIP(dir, GetParam(), 2048);
  std::string path = dir + "/held.ani";
  std::wstring name = widen(path);
  ASSERT_EQ(saveCreate(path, makeFrame(32, 32, 8, 1), 8).result, kResultOk);
  for (int closeFirst = 0; closeFirst < 2; closeFirst++) {
    SCOPED_TRACE(closeFirst ? "reader closes before the edit ends" : "reader closes last");
    int32_t reader = krnOpenFile(name.c_str(), kKrnReadOnly, kKrnPermRead);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(saveAppend(path, makeFrame(32, 32, 8, 2), 8).result, kResultOk);
    if (closeFirst) {
      EXPECT_EQ(krnCloseFile(reader), 0);
      ASSERT_EQ(saveAppend(path, makeFrame(32, 32, 8, 3), 8).result, kResultOk);
    } else {
      uint8_t head[4];
      EXPECT_EQ(krnReadFile(reader, head, 4), 4);  // the reader still works
      EXPECT_EQ(krnCloseFile(reader), 0);
    }
    EXPECT_LE(diskBytes(path), diskAllowance(path));
    EXPECT_EQ(probeFile(path, 1).result, kResultOk);
  }
}

// An edit that needs space a full disk does not have reports a write
// failure, through whichever path the cache took to find out.
TEST_P(KernelDiskCaseTest, AppendOnAFullDiskIsAWriteError) {
  MOUNT_OR_SKIP(dir, GetParam(), 512);
  std::string path = dir + "/edit.ani";
  ASSERT_EQ(saveCreate(path, makeFrame(32, 32, 8, 1), 8).result, kResultOk);
  fillDisk(dir);
  EXPECT_EQ(saveAppend(path, makeFrame(32, 32, 8, 2), 8).result, kErrWrite);
}

INSTANTIATE_TEST_SUITE_P(Disks, KernelDiskCaseTest,
                         ::testing::Values(Disk::kTmpfs, Disk::kTmpfsUnreserved, Disk::kExt2),
                         [](const ::testing::TestParamInfo<Disk>& info) {
                           switch (info.param) {
                             case Disk::kTmpfs: return std::string("tmpfs");
                             case Disk::kTmpfsUnreserved: return std::string("tmpfsUnreserved");
                             case Disk::kExt2: return std::string("ext2");
                             case Disk::kTempFolder: return std::string("tempFolder");
                           }
                           return std::string("unknown");
                         });

// The same for the file system the other tests use, which needs no mount.
TEST_F(KernelDiskTest, ReaderClosingLastOnTheTemporaryFolder) {
  std::string dir = mountDisk(Disk::kTempFolder, 0);
  std::string path = dir + "/held.ani";
  std::wstring name = widen(path);
  ASSERT_EQ(saveCreate(path, makeFrame(32, 32, 8, 1), 8).result, kResultOk);
  int32_t reader = krnOpenFile(name.c_str(), kKrnReadOnly, kKrnPermRead);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(saveAppend(path, makeFrame(32, 32, 8, 2), 8).result, kResultOk);
  EXPECT_EQ(krnCloseFile(reader), 0);
  EXPECT_LE(diskBytes(path), diskAllowance(path));
}

}  // namespace
