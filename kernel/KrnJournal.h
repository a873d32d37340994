// The rollback journal that makes each edit through the kernel atomic.
// Internal to kernel/.
//
// The filter edits files in place and undoes nothing, so the kernel keeps,
// beside each file it changes, a journal of what the change overwrites:
// before any byte below the file's length at the start of the edit is
// written or cut off, its original bytes go to the journal, which is synced
// before the file is touched. When the last handle that can write closes,
// after its write-back, the file is synced and the journal removed: that
// removal is the edit's commit. A journal found at an open that no live
// editor holds is "hot": the edit it belongs to died, and the open puts the
// original bytes back and the length with them before anything reads the
// file. An editor holds a lock on the file for the whole edit, so no other
// process rolls back a live edit.
//
// On disk: "<leaf>.krnjournal" in the file's folder (a leaf too long for
// that keeps its head and a checksum of the whole), made with the file's
// permissions. A 64-byte header: "QVKRNJNL", version 1, its size, the
// file's device and file number, its length at the start, a salt, and a
// CRC-32 of the 60 bytes before it. Then records, each an offset, a count
// and a CRC-32 of the salt, the offset, the count and the bytes, then the
// original bytes. A header that fails its check belongs to an edit that
// never touched the file (the header is synced first); a header of another
// file number is another file's; a record that fails its check, and every
// record after it, was never synced, so the file bytes it would restore
// were never written. Either way nothing wrong is applied.
#ifndef QVF_KRNJOURNAL_H
#define QVF_KRNJOURNAL_H

#include <cstdint>
#include <string>

namespace krn {

#if defined(_WIN32)
typedef std::wstring NativeName;
#else
typedef std::string NativeName;  // bytes, as the file system takes them
#endif

// At every open, before the cache sees the descriptor: a hot journal of the
// file is rolled back first. False when the open must fail: a hot journal
// that cannot be rolled back (the file cannot be written here, or the
// rollback failed), so nobody reads the torn file.
bool journalOnOpen(int fd, const NativeName& path, bool readable, bool writable);
// A descriptor open for writing joins the journal of its file; false when
// the file cannot be journaled (its identity unknown).
bool journalAttach(int fd, const NativeName& path, bool readable);
// Before the cache takes a write or a cut through fd: the edit's journal
// is made and the file's lock taken, so that the journal's own room is
// found before the write's; false when that fails (the write fails, and the
// file stays as it was).
bool journalBegin(int fd);
// Before the raw layer writes [offset, offset + count) or ends the file at
// length through fd: false when the change must not be made, because its
// original bytes could not be kept, and the file stays as it was.
bool journalBeforeWrite(int fd, const uint8_t* bytes, uint32_t count, int64_t offset);
bool journalBeforeCut(int fd, int64_t length);
// After a write through fd stored less than asked, with the error it gave.
// A lack of room, once original bytes were overwritten, undoes the edit at
// its end: the room the filter made sure of may have gone to the journal,
// so the edit cannot be finished whole.
void journalWriteFailed(int fd, int error);
// After a writer's last transfer: the last writer of the file ends the edit
// (commits it, or rolls it back when the journal failed). False when the
// edit could not be made durable or was rolled back: the close reports it.
bool journalDetach(int fd);

// Whether syncs are made (krnSetDurability).
void setDurable(bool durable);

// Test points: every change an edit makes to the file or its journal
// (writes, cuts, syncs, the journal's creation and removal) passes one.
enum CrashPoint {
  kPointFileWrite,
  kPointFileCut,
  kPointFileSync,
  kPointJournalCreate,
  kPointJournalWrite,
  kPointJournalSync,
  kPointFolderSync,
  kPointJournalRemove
};

}  // namespace krn

#endif
