// The four entry points called from several threads at once, and calls that
// nest inside a host callback. Each call works from the settings it took at
// its start; nothing else is shared between calls. Run under
// ThreadSanitizer in CI, where any shared write shows as a race.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "TestHost.h"

namespace {

// kRowBytes is not derived from the other two: 8 pixels of 8 bits make 8 bytes, already a multiple
// of four, so a row has no padding. Change the side or the depth and it must be changed too, or
// the row buffer and the comparisons no longer fit.
constexpr int32_t kSide = 8;
constexpr int32_t kDepth = 8;
constexpr uint32_t kRowBytes = 8;

// One caller's state. The caller's bitmap comes first, so callbacks that get
// only the bitmap (release, mask provider and receiver) find their host.
struct ThreadHost {
  FltBitmap bitmap;
  FltBitmap prepared;
  uint8_t rowBuffer[kRowBytes];
  uint8_t palette[8 + 256 * 4];
  uint32_t seed = 0;
  int providerCalls = 0;
  int maskCalls = 0;
  Bytes loaded;
};

// Holds only for a pointer to ThreadHost::bitmap, the first member. Given &host->prepared, the
// cast would yield a wrong host.
ThreadHost* hostOf(FltBitmap* bitmap) { return reinterpret_cast<ThreadHost*>(bitmap); }

// The sum wraps to a byte: seed 7, row 2, k 3 gives 217 + 16 + 3 = 236, and seed 9 starts at 279 -
// 256 = 23. Neighbouring seeds shift every byte by 31, so frames saved with consecutive seeds can
// be told apart.
uint8_t pixel(uint32_t seed, int32_t row, uint32_t k) {
  return static_cast<uint8_t>(seed * 31 + static_cast<uint32_t>(row) * kRowBytes + k);
}

// Lays the rows out from row 0 upwards. keepRow appends rows as they arrive, so comparing with
// this checks their order as well as their bytes.
Bytes savedRows(uint32_t seed) {
  Bytes rows;
  for (int32_t r = 0; r < kSide; r++) {
    for (uint32_t k = 0; k < kRowBytes; k++) rows.push_back(pixel(seed, r, k));
  }
  return rows;
}

// Lends the save pointers into the caller's own ThreadHost, found through paramA. Nothing is
// allocated, which is why release has nothing to free, and the host must outlive the save.
int32_t FLTAPI prepare(FltBitmap*, FltBitmap** image, int32_t, uint32_t*, uint8_t** rowBuffer,
                       int32_t, uintptr_t paramA, uintptr_t, uint8_t** palette) {
  ThreadHost* host = reinterpret_cast<ThreadHost*>(paramA);
  *image = &host->prepared;
  *rowBuffer = host->rowBuffer;
  *palette = host->palette;
  return 1;
}

// Reads the seed at the time of the call, so changing host->seed between two saves is enough to
// give the next frame other pixels.
int32_t FLTAPI getRow(FltBitmap*, FltBitmap*, uint8_t* rowBuffer, int32_t row, int32_t, uint32_t,
                      uintptr_t paramA, uintptr_t, uint8_t*) {
  ThreadHost* host = reinterpret_cast<ThreadHost*>(paramA);
  for (uint32_t k = 0; k < kRowBytes; k++) rowBuffer[k] = pixel(host->seed, row, k);
  return 1;
}

int32_t FLTAPI release(FltBitmap*, FltBitmap**, uint32_t*, uint8_t**, uint8_t**) { return 1; }

const uint8_t kMaskPalette[8] = {0, 0, 0, 0, 255, 255, 255, 0};

int32_t allDrawn(FltBitmap* bitmap, FltBitmap* mask, int32_t recordSize) {
  if (krnCreateBitmap(mask, recordSize, 1, bitmap->width, bitmap->height, 1, 0, kMaskPalette,
                      kViewBottomLeft, 0, 0) != 1) {
    return 0;
  }
  return krnFillBitmap(mask, 0x01000001);
}

int32_t FLTAPI provideMask(FltBitmap* bitmap, FltBitmap* mask, int32_t recordSize) {
  hostOf(bitmap)->providerCalls++;
  return allDrawn(bitmap, mask, recordSize);
}

int32_t FLTAPI receiveMask(FltBitmap* bitmap, int32_t, FltBitmap*, int32_t) {
  hostOf(bitmap)->maskCalls++;
  return 1;
}

// Ignores the row index and only appends; load() therefore empties the buffer before each call.
int32_t FLTAPI keepRow(uintptr_t userData, FltBitmap*, uint8_t* row, uint32_t, int32_t, int32_t,
                       uintptr_t) {
  ThreadHost* host = reinterpret_cast<ThreadHost*>(userData);
  host->loaded.insert(host->loaded.end(), row, row + kRowBytes);
  return 1;
}

// Sets up the bitmaps, palette and seed but not the counters, which start at zero with the struct
// and add up over all calls made with the host.
void startHost(ThreadHost* host, uint32_t seed) {
  krnInitBitmap(&host->bitmap, sizeof(FltBitmap), kSide, kSide, kDepth);
  host->bitmap.viewPerspective = kViewBottomLeft;
  krnInitBitmap(&host->prepared, sizeof(FltBitmap), kSide, kSide, kDepth);
  for (size_t i = 0; i < sizeof host->palette; i++) host->palette[i] = static_cast<uint8_t>(i);
  host->seed = seed;
}

// Appending is asked for in flags, inserting and replacing in pageFlags with a page number counted
// from 1. The host travels as paramA, where prepare and getRow look for it.
int32_t save(ThreadHost* host, const std::wstring& name, uint32_t flags, uint32_t pageFlags,
             int32_t pageNumber) {
  FltPageOptions page{pageFlags, pageNumber};
  FltSaveRequest request{name.c_str(), &host->bitmap, kDepth, flags, reinterpret_cast<uintptr_t>(host),
                         0, &page, prepare, release, getRow};
  return fltSave(&request);
}

int32_t load(ThreadHost* host, const std::wstring& name, int32_t pageNumber) {
  host->loaded.clear();
  krnInitBitmap(&host->bitmap, sizeof(FltBitmap), kSide, kSide, kDepth);
  FltPageOptions page{0, pageNumber};
  FltLoadRequest request{name.c_str(), &host->bitmap, keepRow, 0, 4096,
                         reinterpret_cast<uintptr_t>(host), &page};
  return fltLoad(&request);
}

// A failure comes back through the same integer as the count, so callers compare with the exact
// number of frames they expect.
int32_t frames(const std::wstring& name) {
  int32_t handle = krnOpenFile(name.c_str(), kKrnReadOnly, kKrnPermRead);
  if (handle < 0) return -1;
  FltImageInfo info{};
  FltPageOptions page{0, 1};
  FltInfoRequest request{handle, &info, &page};
  int32_t result = fltInfo(&request);
  krnCloseFile(handle);
  return result == kResultOk ? info.totalPages : result;
}

int32_t removePage(const std::wstring& name, int32_t pageNumber) {
  FltPageOptions page{0, pageNumber};
  FltDeleteRequest request{name.c_str(), pageNumber, &page};
  return fltDeletePage(&request);
}

// What one thread does to a file of its own, with loads of a shared file in
// between; the first failure it sees, as text, or empty.
std::string editOwnFile(const std::wstring& own, const std::wstring& shared, uint32_t seed) {
  // The host is local to the call, so its buffers and plain int counters need no locking.
  ThreadHost host;
  startHost(&host, seed);
  // With s for the seed, the file goes from [s] to [s, s+1] by the append, to [s+2, s, s+1] by the
  // insert at page 1, and to [s+2, s+3, s+1] by the replace at page 2. In later rounds this first
  // save must start the file afresh, or the count of 3 below fails.
  if (save(&host, own, 0, 0, 1) != kResultOk) return "create";
  host.seed = seed + 1;
  if (save(&host, own, kSaveAppend, 0, 1) != kResultOk) return "append";
  host.seed = seed + 2;
  if (save(&host, own, 0, kPageInsert, 1) != kResultOk) return "insert";
  host.seed = seed + 3;
  if (save(&host, own, 0, kPageReplace, 2) != kResultOk) return "replace";
  if (frames(own) != 3) return "probe";
  // The insert went in front, the replace hit the old first frame.
  const uint32_t expected[] = {seed + 2, seed + 3, seed + 1};
  for (int32_t page = 1; page <= 3; page++) {
    if (load(&host, own, page) != kResultOk) return "load";
    if (host.loaded != savedRows(expected[page - 1])) return "pixels";
    // This load overwrites host.loaded, so the page of the own file has to be compared first. The
    // 7 is the seed the test saved the shared file with.
    if (load(&host, shared, 1) != kResultOk || host.loaded != savedRows(7)) return "shared";
  }
  if (removePage(own, 1) != kResultOk || frames(own) != 2) return "delete";
  // Three passes with two loads each make 6 receiver calls, and the four saves make 4 provider
  // calls; probing and deleting add none.
  if (host.maskCalls != 6 || host.providerCalls != 4) return "callbacks";
  return "";
}

class ThreadsTest : public KernelTest {};

TEST_F(ThreadsTest, EveryEntryPointFromManyThreadsAtOnce) {
  FltHostSettings settings{receiveMask, provideMask};
  // Installed once, before a thread starts, and left alone until all have been joined.
  krnSetSettings(&settings);
  std::wstring shared = widen(tempPath("shared.ani"));
  ThreadHost host;
  startHost(&host, 7);
  ASSERT_EQ(save(&host, shared, 0, 0, 1), kResultOk);

  constexpr int kThreads = 8;
  constexpr int kRounds = 10;
  std::vector<std::wstring> names;
  for (int t = 0; t < kThreads; t++) names.push_back(widen(tempPath("own" + std::to_string(t) + ".ani")));
  // Sized in advance, so each thread writes its own element and the vector never reallocates under
  // them.
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    // t is copied because the loop goes on changing it; the rest is taken by reference and lives
    // past the joins.
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds && failures[t].empty(); round++) {
        // Thread 2 in round 3 gets seed 230 and uses 230 to 233, so the step of 10 keeps the seeds
        // of its rounds apart.
        failures[t] = editOwnFile(names[t], shared, static_cast<uint32_t>(t * 100 + round * 10));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; t++) EXPECT_EQ(failures[t], "") << "thread " << t;
}

// A call nested inside another's callback sets settings of its own; the
// outer call keeps those it started with.
ThreadHost* gOuter = nullptr;
// The callbacks receive only the outer call's host, so the nested call finds its own here. Both
// this and gOtherFile must be set before the outer call starts.
ThreadHost* gInner = nullptr;
std::wstring gOtherFile;

int32_t FLTAPI outerReceiver(FltBitmap* bitmap, int32_t, FltBitmap*, int32_t) {
  hostOf(bitmap)->maskCalls += 1;
  return 1;
}
// Adds 100 where outerReceiver adds 1, so a total shows which receiver ran: an outer call that
// picked up the inner settings would end at 100 instead of 1.
int32_t FLTAPI innerReceiver(FltBitmap* bitmap, int32_t, FltBitmap*, int32_t) {
  hostOf(bitmap)->maskCalls += 100;
  return 1;
}

int32_t FLTAPI rowThenNestedLoad(uintptr_t userData, FltBitmap* bitmap, uint8_t* row,
                                 uint32_t flags, int32_t index, int32_t count, uintptr_t extra) {
  // Nests once, at row 0, and leaves the inner settings installed while the outer load goes on.
  if (index == 0) {
    FltHostSettings inner{innerReceiver, nullptr};
    krnSetSettings(&inner);
    if (load(gInner, gOtherFile, 1) != kResultOk) return 0;
  }
  return keepRow(userData, bitmap, row, flags, index, count, extra);
}

int32_t FLTAPI innerProvider(FltBitmap* bitmap, FltBitmap* mask, int32_t recordSize) {
  hostOf(bitmap)->providerCalls += 100;
  return allDrawn(bitmap, mask, recordSize);
}

int32_t FLTAPI prepareThenNestedSave(FltBitmap* bitmap, FltBitmap** image, int32_t depth,
                                     uint32_t* flags, uint8_t** rowBuffer, int32_t one,
                                     uintptr_t paramA, uintptr_t paramB, uint8_t** palette) {
  FltHostSettings inner{nullptr, innerProvider};
  krnSetSettings(&inner);
  // Runs before the outer save has its buffers, and creates the file that rowThenNestedLoad reads
  // later, so the test must save before it loads.
  if (save(gInner, gOtherFile, 0, 0, 1) != kResultOk) return 0;
  return prepare(bitmap, image, depth, flags, rowBuffer, one, paramA, paramB, palette);
}

TEST_F(ThreadsTest, NestedCallsDoNotChangeTheOuterCallsSettings) {
  ThreadHost outer;
  ThreadHost inner;
  startHost(&outer, 1);
  startHost(&inner, 2);
  gOuter = &outer;
  gInner = &inner;
  std::wstring file = widen(tempPath("outer.ani"));
  gOtherFile = widen(tempPath("inner.ani"));

  FltHostSettings outerSettings{outerReceiver, provideMask};
  krnSetSettings(&outerSettings);
  FltPageOptions page{0, 1};
  // Built by hand because save() always passes the plain prepare.
  FltSaveRequest saveRequest{file.c_str(), &outer.bitmap, kDepth, 0,
                             reinterpret_cast<uintptr_t>(&outer), 0, &page, prepareThenNestedSave,
                             release, getRow};
  ASSERT_EQ(fltSave(&saveRequest), kResultOk);
  EXPECT_EQ(outer.providerCalls, 1);
  EXPECT_EQ(inner.providerCalls, 100);

  // The nested save left its own settings installed, so the outer ones must be set again before
  // the load.
  krnSetSettings(&outerSettings);
  krnInitBitmap(&outer.bitmap, sizeof(FltBitmap), kSide, kSide, kDepth);
  FltLoadRequest loadRequest{file.c_str(), &outer.bitmap, rowThenNestedLoad, 0, 4096,
                             reinterpret_cast<uintptr_t>(&outer), &page};
  ASSERT_EQ(fltLoad(&loadRequest), kResultOk);
  EXPECT_EQ(outer.loaded, savedRows(1));
  EXPECT_EQ(outer.maskCalls, 1);
  EXPECT_EQ(inner.maskCalls, 100);
  krnSetSettings(nullptr);
}

}  // namespace
