// The kernel's file cache on small file systems: every failure to store
// written bytes shows at the latest at close, and a closed file holds no
// disk space beyond its length, whichever handle closes last; an edit that
// finds no room leaves the file as it was. Each case runs on a tmpfs (which
// reserves space), on the same with the cache acting as where nothing can be
// reserved (as on Windows), on ext2 (which cannot reserve) and on ext4
// (which reserves, and frees what it reserved past the end only when cut
// there). These need mounting; where the tests may not mount, they skip.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "AniCheck.h"
#include "Krn.h"
#include "RecordingHost.h"
#include "TestHost.h"

namespace {

enum class Disk { kTmpfs, kTmpfsUnreserved, kExt2, kExt4, kTempFolder };

const char* diskName(Disk disk) {
  switch (disk) {
    case Disk::kTmpfs: return "tmpfs";
    case Disk::kTmpfsUnreserved: return "tmpfs, nothing reserved";
    case Disk::kExt2: return "ext2";
    case Disk::kExt4: return "ext4";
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
    if (disk == Disk::kExt2 || disk == Disk::kExt4) {
      std::string image = dir + ".img";
      images_.push_back(image);
      // No journal: it would take half of a disk this small.
      std::string kind = disk == Disk::kExt2 ? "-t ext2" : "-t ext4 -O ^has_journal";
      mounted = run("truncate -s " + size + " '" + image + "'") &&
                run("mke2fs -q -F " + kind + " -b 1024 -m 0 '" + image + "'") &&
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
void expectNewCursorsTakeNoMoreDiskThanTheirLength(const std::string& dir, int count) {
  TestFrame frame = makeFrame(32, 32, 8, 1);
  for (int i = 0; i < count; i++) {
    SCOPED_TRACE(i);
    std::string path = dir + "/new" + std::to_string(i) + ".ani";
    ASSERT_EQ(saveCreate(path, frame, 8).result, kResultOk);
    ASSERT_EQ(fileSize(path), 2326);
    EXPECT_LE(diskBytes(path), diskAllowance(path));
  }
}

TEST_P(KernelDiskCaseTest, NewCursorsTakeNoMoreDiskThanTheirLength) {
  MOUNT_OR_SKIP(dir, GetParam(), 2048);
  expectNewCursorsTakeNoMoreDiskThanTheirLength(dir, 64);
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

bool reservesSpace(Disk disk) { return disk == Disk::kTmpfs || disk == Disk::kExt4; }

// Room a writer made sure of by writing it and cutting the file back stays
// its own until it closes, even when another file takes every free block
// meanwhile; where nothing can be set aside, the later write finds the disk
// full instead, and the file holds what it accepted.
TEST_P(KernelDiskCaseTest, RoomWrittenAndCutBackStaysSetAsideUntilClose) {
  struct Case {
    const char* name;
    uint32_t room;
  };
  const Case cases[] = {{"held in the cache", 100000}, {"written straight to the file", 300000}};
  MOUNT_OR_SKIP(dir, GetParam(), 1024);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir + "/secured.bin";
    Bytes head(1000, 0x11);
    writeFile(path, head);
    std::wstring name = widen(path);
    int32_t h = krnOpenFile(name.c_str(), kKrnReadWrite, kKrnPermWrite);
    ASSERT_GE(h, 0);
    Bytes zeros(c.room, 0), body(c.room, 0x22);
    ASSERT_EQ(krnSeekFile(h, 1000, kKrnSeekSet), 1000);
    ASSERT_EQ(krnWriteFile(h, zeros.data(), c.room), static_cast<int32_t>(c.room));
    ASSERT_EQ(krnSeekFile(h, 1000, kKrnSeekSet), 1000);
    ASSERT_EQ(krnWriteFile(h, zeros.data(), 0), 0);
    fillDisk(dir);
    ASSERT_EQ(krnSeekFile(h, 1000, kKrnSeekSet), 1000);
    int32_t written = krnWriteFile(h, body.data(), c.room);
    if (reservesSpace(GetParam())) {
      EXPECT_EQ(written, static_cast<int32_t>(c.room));
    } else {
      EXPECT_LT(written, static_cast<int32_t>(c.room));
    }
    EXPECT_EQ(krnCloseFile(h), 0);
    Bytes expected = head;
    if (written > 0) expected.insert(expected.end(), body.begin(), body.begin() + written);
    EXPECT_TRUE(readFile(path) == expected);
    EXPECT_LE(diskBytes(path), diskAllowance(path));
    for (const char* leaf : {"/secured.bin", "/filler", "/filler-bytes"}) {
      std::remove((dir + leaf).c_str());
    }
  }
}

// Appends of the largest frames until the disk is full: the one that finds
// no room, and every lengthening edit after it, is a write error with the
// file byte for byte as it was, so that once space is freed the file takes
// edits again and is whole.
TEST_P(KernelDiskCaseTest, EditsThatFindNoRoomLeaveTheFileAsItWas) {
  MOUNT_OR_SKIP(dir, GetParam(), 2048);
  std::string room = dir + "/room";
  writeFile(room, Bytes(256 * 1024, 'R'));  // given back once the disk is full
  std::string path = dir + "/full.ani";
  ASSERT_EQ(saveCreate(path, makeFrame(1, 1, 24, 1), 24).result, kResultOk);
  TestFrame large = makeFrame(255, 255, 24, 2);
  int32_t result = kResultOk;
  Bytes before;
  int appended = 0;
  for (; appended < 40; appended++) {
    before = readFile(path);
    result = saveAppend(path, large, 24).result;
    if (result != kResultOk) break;
  }
  ASSERT_LT(appended, 40) << "a 2 MiB disk took 40 frames of 200 KB";
  EXPECT_EQ(result, kErrWrite);
  EXPECT_TRUE(readFile(path) == before) << "the append that found no room changed the file";
  // Whatever room is left goes too, so that no lengthening edit fits.
  fillDisk(dir);
  struct Edit {
    const char* name;
    std::function<SaveOutcome()> run;
  };
  const Edit edits[] = {
      {"append", [&] { return saveAppend(path, large, 24); }},
      {"insert first", [&] { return saveInsert(path, large, 24, 1); }},
      {"replace the 1 x 1 frame", [&] { return saveReplace(path, large, 24, 1); }},
  };
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.name);
    EXPECT_EQ(edit.run().result, kErrWrite);
    EXPECT_TRUE(readFile(path) == before);
  }
  std::remove(room.c_str());
  std::remove((dir + "/filler").c_str());
  std::remove((dir + "/filler-bytes").c_str());
  ASSERT_EQ(saveAppend(path, large, 24).result, kResultOk);
  // Deleting the first frame moves the whole file, and the journal that
  // keeps the edit whole needs room for every byte it overwrites: where the
  // disk has not that much, the deletion is refused and changes nothing.
  Bytes appendedTo = readFile(path);
  int32_t deleted = deleteFile(path, 1, 1);
  if (deleted != kResultOk) {
    EXPECT_EQ(deleted, kErrWrite);
    EXPECT_TRUE(readFile(path) == appendedTo);
  }
  Bytes after = readFile(path);
  EXPECT_EQ(checkStructure(after), "");
  EXPECT_EQ(parseAni(after).frameCount, appended + (deleted == kResultOk ? 1 : 2));
}

INSTANTIATE_TEST_SUITE_P(Disks, KernelDiskCaseTest,
                         ::testing::Values(Disk::kTmpfs, Disk::kTmpfsUnreserved, Disk::kExt2,
                                           Disk::kExt4),
                         [](const ::testing::TestParamInfo<Disk>& info) {
                           switch (info.param) {
                             case Disk::kTmpfs: return std::string("tmpfs");
                             case Disk::kTmpfsUnreserved: return std::string("tmpfsUnreserved");
                             case Disk::kExt2: return std::string("ext2");
                             case Disk::kExt4: return std::string("ext4");
                             case Disk::kTempFolder: return std::string("tempFolder");
                           }
                           return std::string("unknown");
                         });

// The same for the file system the other tests use, which needs no mount
// (ext4 on the machines we run on).
TEST_F(KernelDiskTest, NewCursorsOnTheTemporaryFolder) {
  std::string dir = mountDisk(Disk::kTempFolder, 0);
  expectNewCursorsTakeNoMoreDiskThanTheirLength(dir, 4);
}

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
