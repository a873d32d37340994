// The crash points and the simulated power cut behind the journal's test
// controls (KrnTesting.h). Internal to kernel/. Nothing here acts unless a
// test armed it: each hook then costs one flag read.
#ifndef QVF_KRNCRASH_H
#define QVF_KRNCRASH_H

#include <cstdint>

#include "KrnJournal.h"

namespace krn {

// Passed before every change an edit makes; the armed one ends the process
// there, as a kill would (after a power cut, when one is armed).
void crashPoint(CrashPoint point);
// Whether the journal's nth operation (made, written, synced, removed) is
// to fail as an I/O error would.
bool journalOpFails();
// Whether edits go unjournaled (krnTestNoJournal).
bool journalOff();

// The power cut's record of what is not yet synced; each is a no-op unless a
// power cut is armed.
void simBeforeWrite(int fd, const NativeName& path, const uint8_t* bytes, uint32_t count,
                    int64_t offset);
void simBeforeCut(int fd, const NativeName& path, int64_t length);
void simSynced(const NativeName& path);
void simCreated(const NativeName& path, const NativeName& folder);
void simBeforeRemove(const NativeName& path, const NativeName& folder);
void simFolderSynced(const NativeName& folder);
// Counts one call of the journal into the operating system.
void noteJournalCall();
// Clears what krnTestReset clears: the armed crash, the journal's faults,
// the counts and the power cut's record.
void crashReset();

}  // namespace krn

#endif
