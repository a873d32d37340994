/* Test control of the kernel layer: fault injection, call counters and a log
 * of recent calls. For tests, fuzzers and benchmarks only. */
#ifndef QVF_KRNTESTING_H
#define QVF_KRNTESTING_H

#include "Krn.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum KrnOp {
  kKrnOpAllocate = 0, /* krnAllocate, krnAllocateAlt and bitmap storage */
  kKrnOpOpen = 1,
  kKrnOpRead = 2,
  kKrnOpWrite = 3,
  kKrnOpSeek = 4,
  kKrnOpClose = 5,  /* a failed close still closes the handle */
  kKrnOpCount = 6
} KrnOp;

typedef enum KrnFault {
  kKrnFaultFail = 0,  /* the call fails: null, or -1 */
  kKrnFaultShort = 1, /* a read or write moves half the bytes (rounded down);
                         any other call fails */
  kKrnFaultCorrupt = 2 /* a write of bytes stores the first with its bits
                          inverted and reports every byte written, as a
                          silent fault of the disk would; any other call fails */
} KrnFault;

/* Clears every fault, counter and the call log, and keeps the log from then
 * on (a process that never resets keeps none). */
KRNEXPORT void KRNAPI krnTestReset(void);
/* Keeps no call log until the next reset: for runs of many threads, whose
 * calls would otherwise all meet on the log's lock. */
KRNEXPORT void KRNAPI krnTestQuiet(void);
/* on: every block allocated starts filled with 0xCD, so a reader of bytes
 * never written shows up; off: blocks start as the C runtime leaves them.
 * On by default in debug builds, off in optimised ones. */
KRNEXPORT void KRNAPI krnTestFreshPattern(int32_t on);
/* The nth call (1-based, counted from the last reset) of op gets fault. One
 * armed fault per op; n = 0 disarms it. */
KRNEXPORT void KRNAPI krnTestFailNth(KrnOp op, uint32_t n, KrnFault fault);
/* The raw writes the file cache issues (write-backs, and writes that go
 * straight to the file), counted from the last reset: the nth and the
 * count - 1 after it fail as an I/O error would, storing nothing.
 * UINT32_MAX as count fails every one from the nth on; n = 0 disarms. */
KRNEXPORT void KRNAPI krnTestFailWriteBack(uint32_t n, uint32_t count);
/* Calls into the operating system on files (open, size, read, write,
 * position, cut, reserve, close) since the last reset, on every thread. */
KRNEXPORT uint32_t KRNAPI krnTestSystemCalls(void);
/* Bytes the operating system's reads delivered to the file cache or, for
 * reads that bypass it, to the caller, since the last reset: what reading
 * files cost, whatever the callers asked for. */
KRNEXPORT uint64_t KRNAPI krnTestSystemReadBytes(void);
/* on != 0: the file cache acts as on a file system that reserves no disk
 * space (as on Windows), until the next reset. */
KRNEXPORT void KRNAPI krnTestCannotReserve(int32_t on);
/* on != 0: the file cache takes every reservation as granted and gives
 * nothing back, making no call for either, until the next reset: for
 * benchmarks to measure what securing an edit's room costs. */
KRNEXPORT void KRNAPI krnTestNoRoomCalls(int32_t on);
/* Raw writes the file cache issued since the last reset. */
KRNEXPORT uint32_t KRNAPI krnTestWriteBacks(void);
/* Refuse every allocation of more than bytes bytes; UINT32_MAX disarms. */
KRNEXPORT void KRNAPI krnTestRefuseAbove(uint32_t bytes);
/* Calls of op, and bytes asked for (allocate) or moved (read, write), since
 * the last reset. */
KRNEXPORT uint32_t KRNAPI krnTestCalls(KrnOp op);
KRNEXPORT uint64_t KRNAPI krnTestBytes(KrnOp op);

/* The most bytes that tagged blocks held at once since the last reset (the
 * blocks live at the reset count from the start), and the most that the
 * kernel's own file cache held. */
KRNEXPORT uint64_t KRNAPI krnTestPeakBytes(void);
KRNEXPORT uint64_t KRNAPI krnTestCachePeakBytes(void);
/* The largest single tagged block granted since the last reset (bitmap
 * storage included; the file cache's own windows are not tagged blocks). */
KRNEXPORT uint64_t KRNAPI krnTestLargestBlock(void);

typedef struct KrnCall {
  KrnOp op;
  int32_t handle;   /* file operations */
  int64_t request;  /* bytes asked for, or the seek offset */
  int32_t origin;   /* seek origin; open: permission; allocate: element size (0: bitmap storage) */
  int64_t result;   /* what the call returned (allocate: 1 granted, 0 refused) */
} KrnCall;

/* The log keeps the last kKrnLogCapacity calls since the last reset. */
enum { kKrnLogCapacity = 4096 };
KRNEXPORT uint32_t KRNAPI krnTestLogSize(void);
/* Entry index, 0 the oldest kept; returns 0 when index is out of range. */
KRNEXPORT int32_t KRNAPI krnTestLogEntry(uint32_t index, KrnCall* call);

/* Where an edit stops, for the crash tests. Every change an edit makes to
 * a file or to its journal (a write, a cut, a sync, the journal made or
 * removed) passes a point; the points passed since the last reset: */
KRNEXPORT uint32_t KRNAPI krnTestCrashPoints(void);
typedef enum KrnCrash {
  kKrnCrashKill = 0,      /* the process ends at the point, as killed there */
  kKrnCrashPowerLoss = 1, /* first every change not yet synced is lost */
  kKrnCrashPowerTear = 2, /* first each change not yet synced is lost, kept, or
                             (a write) kept in part, as seed picks (Linux) */
  kKrnCrashStop = 3       /* the process stops there (SIGSTOP), holding what it
                             holds, and goes on when continued (Linux) */
} KrnCrash;
/* The process exits with this code at the crash point. */
enum { kKrnCrashExitCode = 86 };
/* The nth point from now ends the process, how says how; n = 0 disarms. */
KRNEXPORT void KRNAPI krnTestCrashAt(uint32_t n, KrnCrash how, uint32_t seed);
/* The journal's own operations (made, written, synced, removed), counted
 * from now: the nth and the count - 1 after it fail as an I/O error would.
 * UINT32_MAX as count fails every one from the nth on; n = 0 disarms. */
KRNEXPORT void KRNAPI krnTestFailJournal(uint32_t n, uint32_t count);
/* Calls of the journal into the operating system since the last reset (the
 * check for a journal at every open among them); krnTestSystemCalls counts
 * the file's own. */
KRNEXPORT uint32_t KRNAPI krnTestJournalCalls(void);
/* on != 0: edits go unjournaled until the next reset, as before the
 * journal, for benchmarks to measure what it costs. */
KRNEXPORT void KRNAPI krnTestNoJournal(int32_t on);

#ifdef __cplusplus
}
#endif

#endif
