/*
 * Exercises the kernel layer's file functions against real files and reports each expectation
 * through check. runKernelCases repeats one sequence of operations for several kinds of file name,
 * then tests lengthening writes, permissions, exclusive creation, locking and names that must not
 * open. The steps depend on each other: file positions and contents carry over from one check to
 * the next, so inserting or moving a call changes the numbers expected later. krnOpenFiles is
 * compared with exact counts, which requires handles to be closed before the next case.
 */
#include "KernelCases.h"

#include <cstring>

#include "KrnHost.h"
#include "KrnTesting.h"
#include "Report.h"
#include "WinFiles.h"

namespace {

// Bytes a text-mode runtime would alter: CR LF pairs, a lone LF, Ctrl-Z.
const uint8_t kContent[16] = {'R', 'I', 'F', 'F', 0x0D, 0x0A, 0x1A, 0x0A,
                              0x00, 0xFF, 0x0D, 0x1A, 0x80, 0x0A, 0x0D, 0x7F};

// The file must not exist beforehand, since the first check expects both opens to fail. That holds
// because the caller uses a different leaf for each call.
void fileOperations(const std::wstring& folder, const std::wstring& leaf, const char* label) {
  std::wstring path = folder + leaf;
  std::string name = std::string(label) + " '" + narrow(leaf) + "'";

  check(krnOpenFile(path.c_str(), kKrnReadOnly, kKrnPermRead) == -1 &&
            krnOpenFile(path.c_str(), kKrnReadWrite, kKrnPermWrite) == -1 && !winExists(path),
        name + ": a missing file opens neither read-only nor read-write, and is not created");

  int32_t h = krnOpenFile(path.c_str(), kKrnReadWrite | kKrnCreate, kKrnPermWrite);
  // A count of exactly 1 also shows that the two failed opens above left no handle behind.
  if (!check(h >= 0 && krnOpenFiles() == 1, name + ": mode 0x102 with 0x80 creates it")) return;
  check(krnWriteFile(h, kContent, sizeof kContent) == 16, name + ": a write returns its count");
  check(krnSeekFile(h, 0, kKrnSeekCur) == 16 && krnSeekFile(h, 0, kKrnSeekEnd) == 16,
        name + ": the position and the length follow the write");
  // Traced from length 16: -6 from the end gives 10, -11 from there would be -1 and is refused,
  // then 4, then 7. Origin 3 is not a valid one and leaves the position at 7. The && chain keeps
  // this order.
  bool seeks = krnSeekFile(h, -6, kKrnSeekEnd) == 10 && krnSeekFile(h, -11, kKrnSeekCur) == -1 &&
               krnSeekFile(h, 0, kKrnSeekCur) == 10 && krnSeekFile(h, -1, kKrnSeekSet) == -1 &&
               krnSeekFile(h, 4, kKrnSeekSet) == 4 && krnSeekFile(h, 3, kKrnSeekCur) == 7 &&
               krnSeekFile(h, 4, 3) == -1 && krnSeekFile(h, 0, kKrnSeekCur) == 7;
  check(seeks, name + ": seeks return the new position, -1 before the start, position kept");

  uint8_t buffer[32];
  std::memset(buffer, 0, sizeof buffer);
  krnSeekFile(h, 4, kKrnSeekSet);
  // From position 4, 8 bytes lead to 12; asking for 32 then yields the 4 that remain, and the next
  // read reports the end with 0.
  bool reads = krnReadFile(h, buffer, 8) == 8 && std::memcmp(buffer, kContent + 4, 8) == 0 &&
               krnSeekFile(h, 0, kKrnSeekCur) == 12 && krnReadFile(h, buffer, 32) == 4 &&
               std::memcmp(buffer, kContent + 12, 4) == 0 && krnReadFile(h, buffer, 32) == 0 &&
               krnReadFile(h, buffer, 0) == 0;
  check(reads, name + ": reads deliver the bytes as written, short at the end, then 0");

  krnSeekFile(h, 5, kKrnSeekSet);
  // Cuts the 16 bytes down to 5. The final seek also leaves the position at the end, where the
  // next write continues.
  bool truncated = krnWriteFile(h, nullptr, 0) == 0 && krnSeekFile(h, 0, kKrnSeekCur) == 5 &&
                   krnSeekFile(h, 0, kKrnSeekEnd) == 5;
  check(truncated, name + ": a zero-length write ends the file at the position");
  const uint8_t more[3] = {0x1A, 0x0D, 0x0A};
  // Length 5 plus 3 bytes gives 8; they include Ctrl-Z and CR LF, which text mode could alter.
  check(krnWriteFile(h, more, 3) == 3 && krnSeekFile(h, 0, kKrnSeekEnd) == 8,
        name + ": a write at the end lengthens the file");
  check(krnCloseFile(h) == 0 && krnOpenFiles() == 0 && krnCloseFile(h) == -1,
        name + ": closes once");

  // The first five bytes survived the truncation and the three appended ones follow.
  Bytes expected(kContent, kContent + 5);
  expected.insert(expected.end(), more, more + 3);
  Bytes onDisk;
  check(winRead(path, &onDisk) && onDisk == expected,
        name + ": the file holds exactly the bytes written (binary, no translation)");
  check(winListedName(path) == leaf, name + ": the folder lists the name as given");

  // Asking for 32 bytes must return exactly 8, which also confirms the length. The handle is
  // closed before the result is reported.
  h = krnOpenFile(path.c_str(), kKrnReadOnly, kKrnPermRead);
  std::memset(buffer, 0, sizeof buffer);
  bool readOnly = h >= 0 && krnReadFile(h, buffer, 32) == 8 &&
                  std::memcmp(buffer, expected.data(), 8) == 0 && krnWriteFile(h, more, 3) < 0;
  if (h >= 0) krnCloseFile(h);
  check(readOnly, name + ": mode 0 with 0x100 reads it and refuses writes");

  // Both modes have to find the 8 bytes still there; a truncating open would show 0.
  h = krnOpenFile(path.c_str(), kKrnReadWrite, kKrnPermWrite);
  bool kept = h >= 0 && krnSeekFile(h, 0, kKrnSeekEnd) == 8;
  if (h >= 0) krnCloseFile(h);
  int32_t again = krnOpenFile(path.c_str(), kKrnReadWrite | kKrnCreate, kKrnPermWrite);
  kept = kept && again >= 0 && krnSeekFile(again, 0, kKrnSeekEnd) == 8;
  if (again >= 0) krnCloseFile(again);
  check(kept && krnOpenFiles() == 0,
        name + ": modes 2 and 0x102 open an existing file without truncating it");
}

// Nothing reserves disk space here, so a write that lengthens the file goes
// straight to it: the file system's refusal is that write's result, never a
// write-back at close that the caller would not see.
void lengtheningWrites(const std::wstring& folder) {
  // krnTestReset is called before and after the counted part, so the counter starts afresh and the
  // planned failure does not reach later cases.
  std::wstring path = folder + L"rallonge.bin";
  int32_t h = krnOpenFile(path.c_str(), kKrnReadWrite | kKrnCreate, kKrnPermWrite);
  if (!check(h >= 0, "a file to lengthen opens")) return;
  krnTestReset();
  krnTestFailWriteBack(2, 1);
  // The first write is stored, the second is refused with -1 and leaves the position at 8, and the
  // third stores 4 bytes there. That makes three attempts, the refused one included.
  bool results = krnWriteFile(h, kContent, 8) == 8 && krnWriteFile(h, kContent + 8, 8) == -1 &&
                 krnSeekFile(h, 0, kKrnSeekCur) == 8 && krnWriteFile(h, kContent + 8, 4) == 4;
  check(results && krnTestWriteBacks() == 3,
        "each write that lengthens the file goes to it at once, and a refusal fails that write");
  // Writing 4 bytes at position 0 of a 12-byte file does not lengthen it, so the count has to stay
  // at 3.
  krnSeekFile(h, 0, kKrnSeekSet);
  check(krnWriteFile(h, kContent + 4, 4) == 4 && krnTestWriteBacks() == 3,
        "a write inside the file stays in the cache");
  check(krnCloseFile(h) == 0, "the close then succeeds: every accepted byte is stored");
  krnTestReset();
  // Content bytes 4 to 7 appear twice: once from the overwrite at the start and once left from the
  // first write. Bytes 8 to 11 come from the write after the refusal.
  Bytes expected(kContent + 4, kContent + 8);
  expected.insert(expected.end(), kContent + 4, kContent + 8);
  expected.insert(expected.end(), kContent + 8, kContent + 12);
  Bytes onDisk;
  check(winRead(path, &onDisk) && onDisk == expected, "the file holds the accepted writes");
  winRemove(path);
}

}  // namespace

// The folder has to end with a separator, because leaf names are appended directly to it.
void runKernelCases(const std::wstring& folder) {
  section("kernel layer: files");
  fileOperations(folder, L"noyau-\u00e9t\u00e9.bin", "accented name");
  fileOperations(folder, L"\u5185\u6838\u6587\u4ef6.bin", "CJK name");

  // This character takes two UTF-16 units, D83D DDB1, so the name shows that surrogate pairs pass
  // through intact.
  fileOperations(folder, L"\U0001F5B1-souris.bin", "name beyond the BMP");
  lengtheningWrites(folder);

  std::wstring locked = folder + L"lecture-seule-\u00e9.bin";
  // The permission concerns later opens: the handle that creates the file still writes its 4
  // bytes.
  int32_t h = krnOpenFile(locked.c_str(), kKrnReadWrite | kKrnCreate, kKrnPermRead);
  bool created = h >= 0 && krnWriteFile(h, kContent, 4) == 4;
  if (h >= 0) krnCloseFile(h);
  check(created && winReadOnly(locked),
        "permission 0x100 alone creates a read-only file the creating handle can write");
  // The read-only file has to go, otherwise the next open would find it instead of creating one
  // with the other permission.
  winRemove(locked);
  h = krnOpenFile(locked.c_str(), kKrnReadWrite | kKrnCreate, kKrnPermWrite);
  if (h >= 0) krnCloseFile(h);
  check(h >= 0 && winExists(locked) && !winReadOnly(locked),
        "permission 0x80 creates a writable file");

  // The save's create after a failed first open: exclusive, so it never
  // opens a file that exists.
  int32_t exclusive =
      krnOpenFile(locked.c_str(), kKrnReadWrite | kKrnCreate | kKrnExclusive, kKrnPermWrite);
  // Expected to be -1; closing it if it did open keeps the handle count right for the final check.
  if (exclusive >= 0) krnCloseFile(exclusive);
  std::wstring fresh = folder + L"exclusif-\u00e9.bin";
  int32_t made = krnOpenFile(fresh.c_str(), kKrnReadWrite | kKrnCreate | kKrnExclusive, kKrnPermWrite);
  if (made >= 0) krnCloseFile(made);
  check(exclusive == -1 && made >= 0 && winExists(fresh),
        "mode 0x502 creates a missing file and opens no existing one");
  winRemove(fresh);

  // Held by another handle that shares reading only: it cannot be opened
  // for writing, whoever runs the host.
  WinLock lock(locked);
  int32_t writer = krnOpenFile(locked.c_str(), kKrnReadWrite, kKrnPermWrite);
  int32_t creator = krnOpenFile(locked.c_str(), kKrnReadWrite | kKrnCreate, kKrnPermWrite);
  int32_t reader = krnOpenFile(locked.c_str(), kKrnReadOnly, kKrnPermRead);
  // lock.held() is part of the condition, because refusals prove nothing if the lock was never
  // taken.
  check(lock.held() && writer == -1 && creator == -1 && reader >= 0,
        "a file locked against writing opens read-only, but with neither mode 2 nor 0x102");
  if (writer >= 0) krnCloseFile(writer);
  if (creator >= 0) krnCloseFile(creator);
  if (reader >= 0) krnCloseFile(reader);
  // Released before the removal, since the lock shares reading only and would block deletion.
  lock.release();
  winRemove(locked);

  // Drops the trailing separator, so the folder is tried in both spellings.
  std::wstring bare = folder.substr(0, folder.size() - 1);
  check(krnOpenFile(folder.c_str(), kKrnReadOnly, kKrnPermRead) == -1 &&
            krnOpenFile(bare.c_str(), kKrnReadOnly, kKrnPermRead) == -1 &&
            krnOpenFile(nullptr, kKrnReadOnly, kKrnPermRead) == -1,
        "a folder or a null name does not open");
  // Counts over the whole run, so a handle leaked by an earlier case shows up here as well.
  check(krnOpenFiles() == 0, "no handle left open");
}
