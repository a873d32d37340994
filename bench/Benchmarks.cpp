// Every row runs the filter and its floor in turns within each iteration,
// each timed on its own, so their ratio holds on a busy machine: whatever
// slows one slows the other. The table takes the medians of the repetitions.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "BenchHost.h"
#include "BenchTable.h"
#include "FltHost.h"
#include "Krn.h"
#include "KrnHost.h"
#include "KrnTesting.h"
#include "PngBytes.h"
#ifdef QVF_BENCH_IMPORT
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "cursor/Edits.h"
#include "cursor/StaticCursor.h"
#include "themes/CursorNames.h"
#include "themes/Theme.h"

// Last: X11's headers define macros that would clash with names above.
#include <X11/Xcursor/Xcursor.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

// One side of a row: done once per iteration, untimed set-up first; false
// with a message when it did not do what it should.
struct Side {
  std::function<void()> setUp;
  std::function<bool(std::string*)> run;
};

// Runs filter and floor alternately, the first of each pair swapped every
// iteration so neither always finds the caches the other left. The kernel
// keeps no call log meanwhile, as for a host: rows that report counts take
// them from a run of their own before.
void paired(benchmark::State& state, const Side& filter, const Side& floor) {
  krnTestQuiet();
  double filterTime = 0, floorTime = 0;
  int64_t n = 0;
  std::string error;
  for (auto _ : state) {
    double took[2] = {0, 0};
    for (int k = 0; k < 2; k++) {
      bool filterTurn = (k == 0) == (n % 2 == 0);
      const Side& side = filterTurn ? filter : floor;
      if (side.setUp) side.setUp();
      Clock::time_point start = Clock::now();
      bool ok = side.run(&error);
      took[filterTurn ? 0 : 1] = std::chrono::duration<double>(Clock::now() - start).count();
      if (!ok) {
        state.SkipWithError(((filterTurn ? "filter: " : "floor: ") + error).c_str());
        return;
      }
    }
    state.SetIterationTime(took[0] + took[1]);
    filterTime += took[0];
    floorTime += took[1];
    n++;
  }
  if (n == 0) return;
  state.counters["filter_s"] = filterTime / static_cast<double>(n);
  state.counters["floor_s"] = floorTime / static_cast<double>(n);
  state.counters["ratio"] = filterTime / floorTime;
}

bool check(int32_t result, const char* what, std::string* error) {
  if (result == kResultOk) return true;
  *error = std::string(what) + " returned " + std::to_string(result);
  return false;
}

// ---- Probe: the last frame of files of small frames ----

const int32_t kProbeSide = 32;

std::string probeFile(int frames) {
  static std::map<int, std::string> made;
  auto found = made.find(frames);
  if (found != made.end()) return found->second;
  std::string path = benchPath("probe-" + std::to_string(frames) + ".ani");
  saveBytes(path, framesFile(frames, kProbeSide, kProbeSide, 1, true));
  made[frames] = path;
  return path;
}

// ---- Load: one 255 x 255 frame ----

const int32_t kSide = 255;

uint32_t stride(int32_t width, int bits) {
  return static_cast<uint32_t>((width * bits + 31) / 32 * 4);
}

std::string loadFile(int bits) {
  static std::map<int, std::string> made;
  auto found = made.find(bits);
  if (found != made.end()) return found->second;
  std::string path = benchPath("load-" + std::to_string(bits) + ".ani");
  saveBytes(path, framesFile(1, kSide, kSide, static_cast<uint16_t>(bits), false));
  made[bits] = path;
  return path;
}

// One frame of kSide x kSide stored PNG-compressed, and the same PNG as a
// file of its own for gdk-pixbuf: a gradient with soft edges, as cursors
// are drawn, rather than noise that no compressor shrinks.
struct PngFrame {
  std::string ani;
  std::string png;
  uint32_t offset = 0;  // of the PNG in the .ani file
  uint32_t bytes = 0;
};

const PngFrame& pngFrame() {
  static PngFrame made;
  if (!made.ani.empty()) return made;
  Bytes rgba;
  for (int32_t y = 0; y < kSide; y++) {
    for (int32_t x = 0; x < kSide; x++) {
      int32_t dx = x - kSide / 2, dy = y - kSide / 2;
      int32_t edge = 127 * 127 - (dx * dx + dy * dy);
      rgba.insert(rgba.end(), {static_cast<uint8_t>(x), static_cast<uint8_t>(y),
                               static_cast<uint8_t>(x + y),
                               static_cast<uint8_t>(edge <= 0 ? 0 : edge > 2000 ? 255 : edge / 8)});
    }
  }
  Bytes png = encodePng(kSide, kSide, rgba, PngForm::kRgba8);
  TestAni cursor;
  cursor.frames.push_back(iconChunk(pngImage(kSide, kSide, png)));
  Bytes file = buildAni(cursor);
  made.ani = benchPath("load-png.ani");
  made.png = benchPath("load.png");
  saveBytes(made.ani, file);
  saveBytes(made.png, png);
  made.bytes = static_cast<uint32_t>(png.size());
  made.offset = static_cast<uint32_t>(file.size() - png.size());
  return made;
}

// One-frame 24-bit files of side x side, one per thread.
std::string threadFile(int32_t side, int index) {
  static std::map<std::pair<int32_t, int>, std::string> made;
  auto key = std::make_pair(side, index);
  auto found = made.find(key);
  if (found != made.end()) return found->second;
  std::string path =
      benchPath("thread-" + std::to_string(side) + "-" + std::to_string(index) + ".ani");
  saveBytes(path, framesFile(1, side, side, 24, false));
  made[key] = path;
  return path;
}

// ---- Edit: files of 255 x 255 24-bit frames with a "rate" table ----

struct EditFile {
  std::string original;  // kept as built
  std::string work;      // edited and put back before every run
  Bytes bytes;
  Layout layout;
};

EditFile& editFile(int megabytes) {
  static std::map<int, std::unique_ptr<EditFile>> made;
  auto& slot = made[megabytes];
  if (!slot) {
    slot.reset(new EditFile());
    uint32_t chunk = static_cast<uint32_t>(iconChunk(makeImage(kSide, kSide, 24, 1)).size());
    int frames = static_cast<int>((static_cast<uint64_t>(megabytes) << 20) / chunk);
    if (frames < 3) frames = 3;
    slot->bytes = framesFile(frames, kSide, kSide, 24, true);
    slot->layout = layoutOf(slot->bytes);
    slot->work = benchPath("edit-" + std::to_string(megabytes) + ".ani");
  }
  return *slot;
}

enum EditOp { kInsertFirst, kAppend, kReplaceMiddle, kDeleteFirst };

struct EditPlan {
  std::vector<Move> moves;
  uint32_t at = 0, written = 0;
  int64_t length = 0;  // of the file afterwards
};

uint32_t chunkLength(int bits) {
  return static_cast<uint32_t>(
      iconChunk(makeImage(kSide, kSide, static_cast<uint16_t>(bits), 1)).size());
}

int middleFrame(const Layout& l) { return static_cast<int>(l.frames.size() + 1) / 2; }

// The tail moves the edit must make, in its own order: a step added to or
// taken from "rate" first, then the frame's room.
EditPlan planOf(EditOp op, const Layout& l) {
  EditPlan p;
  uint32_t c24 = chunkLength(24), c8 = chunkLength(8);
  switch (op) {
    case kInsertFirst:
      p.moves = {{l.rateEnd, l.rateEnd + 4}, {l.frames[0] + 4, l.frames[0] + 4 + c24}};
      p.at = l.frames[0] + 4;
      p.written = c24;
      p.length = static_cast<int64_t>(l.length) + 4 + c24;
      break;
    case kAppend:
      p.moves = {{l.rateEnd, l.rateEnd + 4}};
      p.at = l.length + 4;
      p.written = c24;
      p.length = static_cast<int64_t>(l.length) + 4 + c24;
      break;
    case kReplaceMiddle: {
      size_t m = static_cast<size_t>(middleFrame(l) - 1);
      p.moves = {{l.frames[m] + l.sizes[m], l.frames[m] + c8}};
      p.at = l.frames[m];
      p.written = c8;
      p.length = static_cast<int64_t>(l.length) - l.sizes[m] + c8;
      break;
    }
    case kDeleteFirst:
      p.moves = {{l.rateEnd, l.rateEnd - 4}, {l.frames[1] - 4, l.frames[0] - 4}};
      p.length = static_cast<int64_t>(l.length) - 4 - l.sizes[0];
      break;
  }
  return p;
}

int64_t fileLength(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return -1;
  std::fseek(f, 0, SEEK_END);
  long n = std::ftell(f);
  std::fclose(f);
  return n;
}

int32_t runEdit(EditOp op, const EditFile& f) {
  switch (op) {
    case kInsertFirst:
      return saveFrame(f.work, kSide, kSide, 24, kPageInsert, 0, 1);
    case kAppend:
      return saveFrame(f.work, kSide, kSide, 24, 0, kSaveAppend, 0);
    case kReplaceMiddle:
      return saveFrame(f.work, kSide, kSide, 8, kPageReplace, 0, middleFrame(f.layout));
    case kDeleteFirst:
      return deleteFrame(f.work, 1);
  }
  return kErrBadFormat;
}

// The filter's tail move as its kernel calls go: 1024-byte blocks, a seek
// before every read and every write. Measures the kernel layer alone.
void kernelMove(int32_t handle, int32_t from, int32_t to) {
  uint8_t block[1024];
  if (from > to) {
    int32_t n;
    do {
      krnSeekFile(handle, from, kKrnSeekSet);
      n = krnReadFile(handle, block, sizeof block);
      if (n < 0) return;
      krnSeekFile(handle, to, kKrnSeekSet);
      krnWriteFile(handle, block, static_cast<uint32_t>(n));
      from += n;
      to += n;
    } while (n == static_cast<int32_t>(sizeof block));
    krnWriteFile(handle, block, 0);
    return;
  }
  int32_t length = krnSeekFile(handle, 0, kKrnSeekEnd);
  uint8_t zeros[1024] = {};
  for (int32_t left = to - from; left > 0; left -= 1024) {
    krnWriteFile(handle, zeros, static_cast<uint32_t>(left < 1024 ? left : 1024));
  }
  int32_t source = length, destination = krnSeekFile(handle, 0, kKrnSeekEnd);
  while (source > from) {
    int32_t n = source - from < 1024 ? source - from : 1024;
    source -= n;
    destination -= n;
    krnSeekFile(handle, source, kKrnSeekSet);
    krnReadFile(handle, block, static_cast<uint32_t>(n));
    krnSeekFile(handle, destination, kKrnSeekSet);
    krnWriteFile(handle, block, static_cast<uint32_t>(n));
  }
}

const char* editName(EditOp op) {
  switch (op) {
    case kInsertFirst:
      return "insert-first";
    case kAppend:
      return "append";
    case kReplaceMiddle:
      return "replace-middle";
    case kDeleteFirst:
      return "delete-first";
  }
  return "?";
}

// ---- Rows ----

void probeRow(benchmark::State& state, int frames) {
  std::string path = probeFile(frames);
  countersReset();
  if (probeLast(path) != kResultOk) {
    state.SkipWithError("fltInfo failed");
    return;
  }
  KernelCounts counts = countersNow();
  Side filter{nullptr, [&](std::string* e) { return check(probeLast(path), "fltInfo", e); }};
  Side floor{nullptr, [&](std::string*) { return probeFloor(path) == frames; }};
  paired(state, filter, floor);
  state.counters["calls"] = static_cast<double>(counts.calls());
}

void loadRow(benchmark::State& state, int bits, uint32_t readAhead) {
  std::string path = loadFile(bits);
  uint32_t rowBytes = stride(kSide, bits), maskBytes = stride(kSide, 1);
  countersReset();
  if (loadFrame(path, kSide, kSide, bits, readAhead) != kResultOk) {
    state.SkipWithError("fltLoad failed");
    return;
  }
  KernelCounts counts = countersNow();
  uint64_t system = krnTestSystemCalls(), peak = krnTestPeakBytes();
  uint64_t cachePeak = krnTestCachePeakBytes(), allocations = krnTestCalls(kKrnOpAllocate);
  Side filter{nullptr, [&](std::string* e) {
                return check(loadFrame(path, kSide, kSide, bits, readAhead), "fltLoad", e);
              }};
  Side floor{nullptr,
             [&](std::string*) { return loadFloor(path, rowBytes, kSide, maskBytes) >= 0; }};
  paired(state, filter, floor);
  state.counters["reads"] = static_cast<double>(counts.reads);
  state.counters["calls"] = static_cast<double>(counts.calls());
  state.counters["peak"] = static_cast<double>(peak);
  state.counters["cache"] = static_cast<double>(cachePeak);
  state.counters["allocs"] = static_cast<double>(allocations);
  state.counters["system"] = static_cast<double>(system);
}

void pngLoadRow(benchmark::State& state) {
  const PngFrame& f = pngFrame();
  countersReset();
  if (loadFrame(f.ani, kSide, kSide, 32, 0) != kResultOk) {
    state.SkipWithError("fltLoad failed");
    return;
  }
  uint64_t system = krnTestSystemCalls(), peak = krnTestPeakBytes();
  uint64_t allocations = krnTestCalls(kKrnOpAllocate);
  Side filter{nullptr, [&](std::string* e) {
                return check(loadFrame(f.ani, kSide, kSide, 32, 0), "fltLoad", e);
              }};
  Side floor{nullptr, [&](std::string*) { return pngFloor(f.ani, f.offset, f.bytes) >= 0; }};
  paired(state, filter, floor);
  state.counters["system"] = static_cast<double>(system);
  state.counters["peak"] = static_cast<double>(peak);
  state.counters["allocs"] = static_cast<double>(allocations);
  state.counters["png"] = static_cast<double>(f.bytes);
}

// gdk-pixbuf's ANI loader refuses PNG-compressed frames: its PNG loader on
// the frame's own PNG stands in, against the filter's load of the frame.
void pngPeerRow(benchmark::State& state) {
  const PngFrame& f = pngFrame();
  Side peer{nullptr, [&](std::string* e) {
              if (peerDecodePng(f.png) == kSide) return true;
              *e = "gdk-pixbuf did not decode the PNG";
              return false;
            }};
  Side filter{nullptr, [&](std::string* e) {
                return check(loadFrame(f.ani, kSide, kSide, 32, 0), "fltLoad", e);
              }};
  paired(state, peer, filter);
}

// The peer against the filter itself: the ratio is how many times faster
// the filter's load with a 64 KiB read-ahead is.
void peerRow(benchmark::State& state, int bits) {
  std::string path = loadFile(bits);
  Side peer{nullptr, [&](std::string* e) {
              if (peerDecode(path) == kSide) return true;
              *e = "gdk-pixbuf did not decode the frame";
              return false;
            }};
  Side filter{nullptr, [&](std::string* e) {
                return check(loadFrame(path, kSide, kSide, bits, 65536), "fltLoad", e);
              }};
  paired(state, peer, filter);
}

void kernelMoveRow(benchmark::State& state, bool grow, int megabytes) {
  EditFile& f = editFile(megabytes);
  const Layout& l = f.layout;
  Move move = grow ? Move{l.rateEnd, l.rateEnd + 4} : Move{l.frames[1], l.frames[0]};
  auto restore = [&f] { restoreBytes(f.work, f.bytes); };
  Side filter{restore, [&](std::string* e) {
                std::wstring name = wide(f.work);
                int32_t handle = krnOpenFile(name.c_str(), kKrnReadWrite, kKrnPermWrite);
                if (handle < 0) {
                  *e = "cannot open";
                  return false;
                }
                kernelMove(handle, static_cast<int32_t>(move.from), static_cast<int32_t>(move.to));
                return krnCloseFile(handle) == 0;
              }};
  Side floor{restore, [&](std::string*) { return editFloor(f.work, {move}, 0, 0) == 1; }};
  paired(state, filter, floor);
}

void editRow(benchmark::State& state, EditOp op, int megabytes) {
  EditFile& f = editFile(megabytes);
  EditPlan plan = planOf(op, f.layout);
  auto restore = [&f] { restoreBytes(f.work, f.bytes); };
  restore();
  countersReset();
  int32_t counted = runEdit(op, f);
  KernelCounts counts = countersNow();
  if (counted != kResultOk) {
    state.SkipWithError("the edit failed");
    return;
  }
  Side filter{restore, [&](std::string* e) {
                if (!check(runEdit(op, f), op == kDeleteFirst ? "fltDeletePage" : "fltSave", e)) {
                  return false;
                }
                int64_t length = fileLength(f.work);
                if (length == plan.length) return true;
                *e = "file of " + std::to_string(length) + " bytes, not " +
                     std::to_string(plan.length);
                return false;
              }};
  Side floor{restore, [&](std::string*) {
               return editFloor(f.work, plan.moves, plan.at, plan.written) == 1;
             }};
  paired(state, filter, floor);
  state.counters["calls"] = static_cast<double>(counts.calls());
  state.counters["moves"] = static_cast<double>(plan.moves.size());
}

// ---- Keeping edits whole: the journal and the room an edit secures ----

// Files of about `bytes` bytes of side x side 24-bit frames with a "rate"
// table: 32 x 32 below a megabyte, so a 64 KiB file has frames to edit.
struct SizedEdit {
  EditFile file;
  int32_t side = kSide;
};

SizedEdit& sizedEdit(uint64_t bytes) {
  static std::map<uint64_t, std::unique_ptr<SizedEdit>> made;
  auto& slot = made[bytes];
  if (!slot) {
    slot.reset(new SizedEdit());
    slot->side = bytes < (uint64_t{1} << 20) ? 32 : kSide;
    int32_t side = slot->side;
    uint64_t chunk = iconChunk(makeImage(side, side, 24, 1)).size();
    int frames = static_cast<int>(bytes / chunk);
    if (frames < 3) frames = 3;
    slot->file.bytes = framesFile(frames, side, side, 24, true);
    slot->file.layout = layoutOf(slot->file.bytes);
    slot->file.work = benchPath("sized-" + std::to_string(bytes) + ".ani");
  }
  return *slot;
}

// ---- Reads: the bytes a load takes from the system ----

// Files of frames 255 x 255 24-bit frames with a "rate" table.
struct FramesOnDisk {
  std::string path;
  Layout layout;
};

const FramesOnDisk& framesOnDisk(int frames) {
  static std::map<int, std::unique_ptr<FramesOnDisk>> made;
  auto& slot = made[frames];
  if (!slot) {
    slot.reset(new FramesOnDisk());
    Bytes bytes = framesFile(frames, kSide, kSide, 24, true);
    slot->layout = layoutOf(bytes);
    slot->path = benchPath("frames-" + std::to_string(frames) + ".ani");
    saveBytes(slot->path, bytes);
  }
  return *slot;
}

int32_t runSized(EditOp op, const SizedEdit& e) {
  int32_t side = e.side;
  switch (op) {
    case kInsertFirst:
      return saveFrame(e.file.work, side, side, 24, kPageInsert, 0, 1);
    case kAppend:
      return saveFrame(e.file.work, side, side, 24, 0, kSaveAppend, 0);
    case kReplaceMiddle:
      return saveFrame(e.file.work, side, side, 8, kPageReplace, 0, middleFrame(e.file.layout));
    case kDeleteFirst:
      return deleteFrame(e.file.work, 1);
  }
  return kErrBadFormat;
}

// System calls of one edit, the journal's among them, from a run of its own.
uint32_t systemCallsOf(const std::function<int32_t()>& edit) {
  krnTestReset();
  edit();
  uint32_t n = krnTestSystemCalls() + krnTestJournalCalls();
  krnTestReset();
  return n;
}

// filter: the edit journaled, synced or with syncs relaxed; floor: the same
// edit unjournaled, as every edit was before the journal.
void journalRow(benchmark::State& state, EditOp op, uint64_t bytes, bool durable) {
  SizedEdit& e = sizedEdit(bytes);
  auto restore = [&e] { restoreBytes(e.file.work, e.file.bytes); };
  auto journaled = [&e, op, durable]() {
    krnSetDurability(durable ? 1 : 0);
    int32_t result = runSized(op, e);
    krnSetDurability(1);
    return result;
  };
  auto bare = [&e, op]() {
    krnTestNoJournal(1);
    int32_t result = runSized(op, e);
    krnTestNoJournal(0);
    return result;
  };
  restore();
  uint32_t withCalls = systemCallsOf(journaled);
  restore();
  uint32_t bareCalls = systemCallsOf(bare);
  Side filter{restore, [&](std::string* err) { return check(journaled(), "the edit", err); }};
  Side floor{restore, [&](std::string* err) { return check(bare(), "the edit", err); }};
  paired(state, filter, floor);
  state.counters["calls"] = withCalls;
  state.counters["bare_calls"] = bareCalls;
}

// filter: a 64 KiB insertion as it secures its room; floor: the same edit
// with every reservation granted without a call. Unjournaled, or journaled
// with syncs relaxed.
void roomRow(benchmark::State& state, bool journal) {
  SizedEdit& e = sizedEdit(64 * 1024);
  auto restore = [&e] { restoreBytes(e.file.work, e.file.bytes); };
  auto edit = [&e, journal](bool roomCalls) {
    krnTestNoJournal(journal ? 0 : 1);
    krnSetDurability(0);
    krnTestNoRoomCalls(roomCalls ? 0 : 1);
    int32_t result = runSized(kInsertFirst, e);
    krnTestNoRoomCalls(0);
    krnSetDurability(1);
    krnTestNoJournal(0);
    return result;
  };
  restore();
  uint32_t withCalls = systemCallsOf([&] { return edit(true); });
  restore();
  uint32_t without = systemCallsOf([&] { return edit(false); });
  Side filter{restore, [&](std::string* err) { return check(edit(true), "the edit", err); }};
  Side floor{restore, [&](std::string* err) { return check(edit(false), "the edit", err); }};
  paired(state, filter, floor);
  state.counters["calls"] = withCalls;
  state.counters["bare_calls"] = without;
}

// An edit of the 1 MB file with syncs relaxed against writing it whole.
void relaxedRewriteRow(benchmark::State& state, EditOp op) {
  EditFile& f = editFile(1);
  EditPlan plan = planOf(op, f.layout);
  Bytes whole(static_cast<size_t>(plan.length), 0x5A);
  auto restore = [&f] { restoreBytes(f.work, f.bytes); };
  Side filter{restore, [&](std::string* e) {
                krnSetDurability(0);
                int32_t result = runEdit(op, f);
                krnSetDurability(1);
                return check(result, op == kDeleteFirst ? "fltDeletePage" : "fltSave", e);
              }};
  Side rewrite{restore, [&](std::string*) {
                 saveBytes(f.work, whole);
                 return true;
               }};
  paired(state, filter, rewrite);
}

// The last frame of the file: the bytes read against the frame's chunk and
// the heads the walk needs (everything before frame 1, and each frame's
// chunk head and icon directory); the times against one positioned read of
// the frame's chunk.
void walkRow(benchmark::State& state, int frames) {
  const FramesOnDisk& f = framesOnDisk(frames);
  uint64_t last = f.layout.frames.back(), size = f.layout.sizes.back();
  countersReset();
  if (loadPage(f.path, kSide, kSide, 24, 65536, frames) != kResultOk) {
    state.SkipWithError("fltLoad failed");
    return;
  }
  uint64_t read = krnTestSystemReadBytes();
  Side filter{nullptr, [&](std::string* e) {
                return check(loadPage(f.path, kSide, kSide, 24, 65536, frames), "fltLoad", e);
              }};
  Side floor{nullptr, [&](std::string*) {
               return readRange(f.path, last, size) == static_cast<int64_t>(size);
             }};
  paired(state, filter, floor);
  state.counters["read"] = static_cast<double>(read);
  state.counters["frame"] = static_cast<double>(size);
  state.counters["heads"] = static_cast<double>(f.layout.frames[0] + 14u * f.layout.frames.size());
  state.counters["length"] = static_cast<double>(f.layout.length);
}

// Every frame of the file loaded, each with a call of its own: the bytes
// read against the file's; the times against one read of the whole file.
void everyFrameRow(benchmark::State& state, int frames) {
  const FramesOnDisk& f = framesOnDisk(frames);
  auto loadAll = [&](std::string* e) {
    for (int k = 1; k <= frames; k++) {
      if (!check(loadPage(f.path, kSide, kSide, 24, 65536, k), "fltLoad", e)) return false;
    }
    return true;
  };
  countersReset();
  std::string error;
  if (!loadAll(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  uint64_t read = krnTestSystemReadBytes();
  Side filter{nullptr, loadAll};
  Side floor{nullptr, [&](std::string*) {
               return readRange(f.path, 0, f.layout.length) == static_cast<int64_t>(f.layout.length);
             }};
  paired(state, filter, floor);
  state.counters["read"] = static_cast<double>(read);
  state.counters["length"] = static_cast<double>(f.layout.length);
  state.counters["frames"] = frames;
}

// ---- The filter's own cost: the load beside its kernel calls alone ----

void ownCostRow(benchmark::State& state, int32_t side, int bits) {
  std::string path = side == kSide ? loadFile(bits) : threadFile(side, 0);
  krnTestReset();
  if (loadFrame(path, side, side, bits, 65536) != kResultOk) {
    state.SkipWithError("fltLoad failed");
    return;
  }
  std::vector<KernelCall> calls = loggedCalls();
  Side filter{nullptr, [&](std::string* e) {
                return check(loadFrame(path, side, side, bits, 65536), "fltLoad", e);
              }};
  Side kernel{nullptr, [&](std::string*) { return replayCalls(path, calls) >= 0; }};
  paired(state, filter, kernel);
  state.counters["calls"] = static_cast<double>(calls.size());
}

// ---- Threads: loads at once, each thread on its own file or all on one ----

double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// floor: the same loads as open, size, one read, a copy per row and close on
// the system's calls, which shows how far the machine itself lets threads
// scale.
void threadRow(benchmark::State& state, int32_t side, int threads, bool shared, bool floor,
               double seconds) {
  const int bits = 24;
  std::vector<std::string> paths;
  for (int i = 0; i < threads; i++) paths.push_back(threadFile(side, shared ? 0 : i));
  loadSettings();
  krnTestQuiet();
  double calls = 0, wall = 0, cpu = 0;
  std::atomic<int> failures{0};
  for (auto _ : state) {
    std::atomic<bool> go{false}, stop{false};
    std::atomic<int> ready{0};
    std::vector<uint64_t> done(static_cast<size_t>(threads), 0);
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; i++) {
      pool.emplace_back([&, i] {
        ready++;
        while (!go.load()) std::this_thread::yield();
        uint64_t n = 0;
        while (!stop.load(std::memory_order_relaxed)) {
          const std::string& path = paths[static_cast<size_t>(i)];
          bool ok = floor ? loadFloor(path, stride(side, bits), static_cast<uint32_t>(side),
                                      stride(side, 1)) >= 0
                          : loadOnly(path, side, side, bits, 65536) == kResultOk;
          if (!ok) failures++;
          n++;
        }
        done[static_cast<size_t>(i)] = n;
      });
    }
    while (ready.load() < threads) std::this_thread::yield();
    double cpuStart = processCpuSeconds();
    Clock::time_point start = Clock::now();
    go = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (std::thread& t : pool) t.join();
    double took = std::chrono::duration<double>(Clock::now() - start).count();
    cpu += processCpuSeconds() - cpuStart;
    state.SetIterationTime(took);
    wall += took;
    for (uint64_t n : done) calls += static_cast<double>(n);
  }
  if (failures.load() != 0) {
    state.SkipWithError((std::to_string(failures.load()) + " loads failed").c_str());
    return;
  }
  state.counters["per_s"] = calls / wall;
  state.counters["cpu_per_wall"] = cpu / wall;
}

// ---- A whole theme: every frame of every corpus file ----

struct Theme {
  std::vector<std::string> all;
  std::vector<std::string> both;  // files both read frames of
  int32_t frames = 0;             // the filter's, over all
  int32_t bothFrames = 0;         // frames of the shared files both read
};

Theme& theme() {
  static Theme* t = nullptr;
  if (t != nullptr) return *t;
  t = new Theme();
  for (const std::string& path : themeFiles()) {
    int32_t mine = themeLoad(path);
    if (mine < 0) continue;
    t->all.push_back(path);
    t->frames += mine;
    // A file only one side reads frames of is not compared: the filter
    // refuses 32-bit and PNG frames, which gdk-pixbuf decodes.
    int32_t theirs = peerAvailable() ? peerTheme(path) : -1;
    if (theirs <= 0 || mine <= 0) continue;
    t->both.push_back(path);
    t->bothFrames += mine < theirs ? mine : theirs;
  }
  return *t;
}

bool themeRun(const std::vector<std::string>& files, int32_t frames, std::string* e) {
  int32_t loaded = 0;
  for (const std::string& path : files) loaded += themeLoad(path);
  if (loaded >= frames) return true;
  *e = "loaded " + std::to_string(loaded) + " frames, not " + std::to_string(frames);
  return false;
}

// The whole corpus through the filter, against its files' bytes read once.
void themeRow(benchmark::State& state) {
  Theme& t = theme();
  if (t.all.empty()) {
    state.SkipWithError("no corpus files");
    return;
  }
  loadSettings();
  Side filter{nullptr, [&](std::string* e) { return themeRun(t.all, t.frames, e); }};
  Side floor{nullptr, [&](std::string*) {
               for (const std::string& path : t.all) {
                 if (probeFloor(path) < 0) return false;
               }
               return true;
             }};
  paired(state, filter, floor);
  state.counters["files"] = static_cast<double>(t.all.size());
  state.counters["frames"] = t.frames;
}

// The files gdk-pixbuf reads too: its animations against the filter's loads.
void themePeerRow(benchmark::State& state) {
  Theme& t = theme();
  if (t.both.empty()) {
    state.SkipWithError("no corpus file that both read");
    return;
  }
  loadSettings();
  Side peer{nullptr, [&](std::string* e) {
              for (const std::string& path : t.both) {
                if (peerDecode(path) <= 0) {
                  *e = "gdk-pixbuf refused " + path;
                  return false;
                }
              }
              return true;
            }};
  Side filter{nullptr, [&](std::string* e) { return themeRun(t.both, t.bothFrames, e); }};
  paired(state, peer, filter);
  state.counters["files"] = static_cast<double>(t.both.size());
  state.counters["frames"] = t.bothFrames;
}

#ifdef QVF_BENCH_IMPORT
// anitool's rows run as its commands do: the kernel's syncs skipped, since
// anitool flushes what it writes itself before putting it in place.
struct AsAnitoolRuns {
  AsAnitoolRuns() { anitool::setKernelSyncs(false); }
  ~AsAnitoolRuns() { anitool::setKernelSyncs(true); }
};

// ---- A whole pack imported as a cursor theme ----

// The real files that anitool reads, one a role in name order, named as
// packs name each role's file ("Busy.ani"), in a folder of their own.
struct Pack {
  std::string folder;
  int cursors = 0;
};

Pack& pack() {
  static Pack* p = nullptr;
  if (p != nullptr) return *p;
  p = new Pack();
  p->folder = benchPath("pack");
  std::filesystem::create_directories(p->folder);
  size_t role = 0;
  for (const std::string& path : themeFiles()) {
    if (role == anitool::kRoleCount) break;
    anitool::Playback playback;
    std::string why;
    if (!anitool::readAnyCursor(path, &playback, &why)) continue;
    std::string name = anitool::roleNames()[role++].words;
    bool start = true;
    for (char& c : name) {
      if (start) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      start = c == ' ';
    }
    std::filesystem::copy_file(path, p->folder + "/" + name + ".ani",
                               std::filesystem::copy_options::overwrite_existing);
    p->cursors++;
  }
  return *p;
}

// One import of the pack into a theme folder that the set-up removed, at
// the sizes its files hold or at those given.
Side importSide(const std::string& out, int jobs, const std::vector<int32_t>& sizes = {}) {
  return Side{[out] { std::filesystem::remove_all(out); },
              [out, jobs, sizes](std::string* e) {
                anitool::ImportRequest request;
                request.source = pack().folder;
                request.out = out;
                request.jobs = jobs;
                request.sizes = sizes;
                std::FILE* sink = std::fopen("/dev/null", "w");
                int status = anitool::importTheme(request, sink, sink);
                std::fclose(sink);
                if (status == 0) return true;
                *e = "the import exited with " + std::to_string(status);
                return false;
              }};
}

int allCores() {
  unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? static_cast<int>(cores) : 1;
}

// One job: the import against each of the pack's files read once.
void importRow(benchmark::State& state) {
  AsAnitoolRuns syncs;
  Pack& p = pack();
  if (p.cursors == 0) {
    state.SkipWithError("no corpus files");
    return;
  }
  std::vector<std::string> files;
  uint64_t packBytes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(p.folder)) {
    files.push_back(entry.path().string());
    packBytes += std::filesystem::file_size(entry.path());
  }
  // The bytes one import reads from the system, from a kernel that holds
  // nothing of these files yet.
  countersReset();
  std::string error;
  Side counted = importSide(benchPath("theme-1"), 1);
  counted.setUp();
  if (!counted.run(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  uint64_t read = krnTestSystemReadBytes();
  uint32_t opens = krnTestCalls(kKrnOpOpen), reads = krnTestCalls(kKrnOpRead);
  Side floor{nullptr, [files](std::string*) {
               for (const std::string& path : files) {
                 if (probeFloor(path) < 0) return false;
               }
               return true;
             }};
  paired(state, importSide(benchPath("theme-1"), 1), floor);
  state.counters["cursors"] = p.cursors;
  state.counters["read"] = static_cast<double>(read);
  state.counters["pack"] = static_cast<double>(packBytes);
  state.counters["opens"] = opens;
  state.counters["reads"] = reads;
}

// All cores against one job.
void importJobsRow(benchmark::State& state) {
  AsAnitoolRuns syncs;
  Pack& p = pack();
  if (p.cursors == 0) {
    state.SkipWithError("no corpus files");
    return;
  }
  paired(state, importSide(benchPath("theme-n"), allCores()), importSide(benchPath("theme-1"), 1));
  state.counters["cursors"] = p.cursors;
  state.counters["jobs"] = allCores();
}

// One job at the sizes a HiDPI desktop asks for, most of them scaled,
// against the same import at the sizes the files hold.
void importSizesRow(benchmark::State& state) {
  AsAnitoolRuns syncs;
  Pack& p = pack();
  if (p.cursors == 0) {
    state.SkipWithError("no corpus files");
    return;
  }
  paired(state, importSide(benchPath("theme-sized"), 1, {24, 32, 48, 64}), importSide(benchPath("theme-1"), 1));
  state.counters["cursors"] = p.cursors;
  state.counters["sizes"] = 4;
}

// anitool's edit of a file with the check of its copy (the filter's side)
// against the same edit without it: the copy, the filter's or the field
// editor's change, the flush and the rename.
enum NetOp { kNetDelete, kNetHotspot };

anitool::FieldPlan netHotspotPlan() {
  anitool::FieldPlan plan;
  plan.hotspot = true;
  plan.hotspotFrame = 0;
  plan.hotspotX = 3;
  plan.hotspotY = 4;
  return plan;
}

bool uncheckedEdit(NetOp op, const std::string& path, std::string* e) {
  anitool::EditCopy edit;
  if (!anitool::beginEdit(path, &edit, e)) return false;
  int32_t result = op == kNetDelete ? anitool::deleteFrame(edit.copy, 1)
                                    : anitool::applyFieldPlan(edit.copy, netHotspotPlan());
  if (result != kResultOk) {
    anitool::abandonEdit(&edit);
    *e = "the edit failed: " + std::to_string(result);
    return false;
  }
  return anitool::commitEdit(&edit, e);
}

void netRow(benchmark::State& state, NetOp op, int megabytes) {
  AsAnitoolRuns syncs;
  EditFile& f = editFile(megabytes);
  auto restore = [&f] { restoreBytes(f.work, f.bytes); };
  Side checked{restore, [&](std::string* e) {
                 anitool::EditOutcome outcome = op == kNetDelete ? anitool::deleteOnCopy(f.work, 1)
                                                                 : anitool::fieldsOnCopy(f.work, netHotspotPlan());
                 if (outcome.result == kResultOk) return true;
                 *e = "the checked edit failed: " + std::to_string(outcome.result) + " " + outcome.detail;
                 return false;
               }};
  Side unchecked{restore, [&](std::string* e) { return uncheckedEdit(op, f.work, e); }};
  paired(state, checked, unchecked);
  state.counters["frames"] = static_cast<double>(f.layout.frames.size());
}

// ---- An X11 cursor theme exported as a pack ----

// A theme of one cursor: steps images of 64 x 64, as libXcursor's writer
// stores them, each with its own place in the file.
std::string exportTheme(int steps) {
  std::string folder = benchPath("xtheme-" + std::to_string(steps));
  std::string file = folder + "/cursors/left_ptr";
  if (std::filesystem::exists(file)) return folder;
  std::filesystem::create_directories(folder + "/cursors");
  XcursorImages* images = XcursorImagesCreate(steps);
  for (int k = 0; k < steps; k++) {
    XcursorImage* image = XcursorImageCreate(64, 64);
    image->size = 32;
    image->xhot = image->yhot = 3;
    image->delay = 50;
    for (int p = 0; p < 64 * 64; p++) image->pixels[p] = 0xFF000000u | static_cast<uint32_t>(p * 2654435761u + k) >> 8;
    images->images[images->nimage++] = image;
  }
  XcursorFilenameSaveImages(file.c_str(), images);
  XcursorImagesDestroy(images);
  return folder;
}

// The export against writing its .ani whole: the ratio stays level as the
// steps grow when the export's time follows its steps.
void exportRow(benchmark::State& state, int steps) {
  AsAnitoolRuns syncs;
  std::string theme = exportTheme(steps);
  std::string out = benchPath("xpack-" + std::to_string(steps));
  Side filter{[out] { std::filesystem::remove_all(out); },
              [theme, out](std::string* e) {
                anitool::ExportRequest request;
                request.theme = theme;
                request.out = out;
                std::FILE* sink = std::fopen("/dev/null", "w");
                int status = anitool::exportTheme(request, sink, sink);
                std::fclose(sink);
                if (status == 0) return true;
                *e = "the export exited with " + std::to_string(status);
                return false;
              }};
  std::filesystem::remove_all(out);
  std::string error;
  if (!filter.run(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  Bytes bytes(static_cast<size_t>(std::filesystem::file_size(out + "/Normal Select.ani")), 0x5A);
  std::string copy = benchPath("xpack-copy.ani");
  Side floor{nullptr, [copy, &bytes](std::string*) {
               saveBytes(copy, bytes);
               return true;
             }};
  paired(state, filter, floor);
  state.counters["steps"] = steps;
}

// ---- A whole theme built from a build config ----

// The sources of a theme as cursor authors keep them for ctgen: 56 cursors
// of 256 x 256 bitmaps (two of them animated, 10 frames each) at the 14
// default sizes of both platforms, and the config naming them.
const int kBuildCursors = 56;
const int kBuildFrames = 10;

std::string buildSources() {
  std::string folder = benchPath("build-src");
  std::string config = folder + "/build.toml";
  if (std::filesystem::exists(config)) return config;
  std::filesystem::create_directories(folder + "/bitmaps");
  std::string text = "[theme]\nname = \"Bench\"\ncomment = \"bench\"\n\n[cursors.fallback_settings]\n"
                     "x_hotspot = 100\ny_hotspot = 60\nx11_delay = 30\nwin_delay = 1\n";
  for (int c = 0; c < kBuildCursors; c++) {
    int frames = c < 2 ? kBuildFrames : 1;
    std::string name = "c" + std::to_string(c);
    for (int k = 0; k < frames; k++) {
      anitool::Picture picture = anitool::makePicture(256, 256);
      for (int32_t y = 16; y < 240; y++) {
        for (int32_t x = 16 + (y + k * 7) % 40; x < 240 - y / 4; x++) {
          uint8_t* p = picture.pixel(x, y);
          p[0] = static_cast<uint8_t>(x + c * 3);
          p[1] = static_cast<uint8_t>(y + k * 20);
          p[2] = static_cast<uint8_t>(c * 40);
          p[3] = static_cast<uint8_t>(x < 30 ? 120 : 255);
        }
      }
      std::string detail;
      anitool::writePng(folder + "/bitmaps/" + name + (frames > 1 ? "-" + std::to_string(k + 10) : "") + ".png",
                        picture, &detail);
    }
    text += "\n[cursors." + name + "]\npng = \"" + name + (frames > 1 ? "-*" : "") + ".png\"\nx11_name = \"" + name +
            "\"\nx11_symlinks = [\"" + name + "-a\", \"" + name + "-b\"]\n";
    // The 17 roles, and every third other cursor under a name no role takes.
    static const char* const roles[] = {"Pointer", "Help", "Work", "Busy", "Cross", "Text", "Handwriting",
                                        "Unavailable", "Vert", "Horz", "Dgn1", "Dgn2", "Move", "Alternate",
                                        "Link", "Person", "Pin"};
    if (c < 17) text += std::string("win_name = \"") + roles[c] + "\"\n";
    if (c >= 17 && c % 3 == 0) text += "win_name = \"Other" + std::to_string(c) + "\"\n";
  }
  saveBytes(config, Bytes(text.begin(), text.end()));
  return config;
}

Side buildSide(const std::string& out, int jobs, const std::vector<std::string>& platforms) {
  std::string config = buildSources();
  return Side{[out] { std::filesystem::remove_all(out); },
              [config, out, jobs, platforms](std::string* e) {
                std::filesystem::create_directories(out);
                anitool::BuildRequest request;
                request.config = config;
                request.bitmaps = std::filesystem::path(config).parent_path().string() + "/bitmaps";
                request.out = out;
                request.jobs = jobs;
                request.platforms = platforms;
                std::FILE* sink = std::fopen("/dev/null", "w");
                int status = anitool::buildTheme(request, sink, sink);
                std::fclose(sink);
                if (status == 0) return true;
                *e = "the build exited with " + std::to_string(status);
                return false;
              }};
}

// A job per core against one job, for one platform or both.
void buildRow(benchmark::State& state, std::vector<std::string> platforms) {
  AsAnitoolRuns syncs;
  paired(state, buildSide(benchPath("built-n"), allCores(), platforms), buildSide(benchPath("built-1"), 1, platforms));
  state.counters["cursors"] = kBuildCursors;
  state.counters["jobs"] = allCores();
}
#endif

// An edit against rewriting the edited file whole: open cutting it to
// nothing, one write of all its bytes, close.
void rewriteRow(benchmark::State& state, EditOp op) {
  EditFile& f = editFile(1);
  EditPlan plan = planOf(op, f.layout);
  Bytes whole(static_cast<size_t>(plan.length), 0x5A);
  auto restore = [&f] { restoreBytes(f.work, f.bytes); };
  Side filter{restore, [&](std::string* e) {
                return check(runEdit(op, f), op == kDeleteFirst ? "fltDeletePage" : "fltSave", e);
              }};
  Side rewrite{restore, [&](std::string*) {
                 saveBytes(f.work, whole);
                 return true;
               }};
  paired(state, filter, rewrite);
}

}  // namespace

void registerBenchmarks(bool quick) {
  auto add = [quick](const std::string& name, double minTime, auto&&... args) {
    benchmark::RegisterBenchmark(name.c_str(), args...)
        ->UseManualTime()
        ->MinTime(quick ? 0.000001 : minTime);
  };
  for (int n : quick ? std::vector<int>{1, 100} : std::vector<int>{1, 100, 10000}) {
    add("Probe/" + std::to_string(n), 0.2, probeRow, n);
  }
  for (int bits : {1, 4, 8, 24, 32}) {
    for (uint32_t ra : {0u, 4096u, 65536u}) {
      add("Load/" + std::to_string(bits) + "/" + std::to_string(ra), 0.2, loadRow, bits, ra);
    }
  }
  add("Load/png", 0.2, pngLoadRow);
  if (peerAvailable()) {
    for (int bits : {1, 8, 24}) add("Peer/" + std::to_string(bits), 0.2, peerRow, bits);
    add("Peer/png", 0.2, pngPeerRow);
  }
  for (auto own : {std::make_pair(32, 24), std::make_pair(kSide, 1), std::make_pair(kSide, 24)}) {
    add("Own/" + std::to_string(own.first) + "/" + std::to_string(own.second), 0.2, ownCostRow,
        own.first, own.second);
  }
  // Each repetition one burst of loads on every thread at once.
  double burst = quick ? 0.02 : 0.25;
  for (int32_t side : {32, kSide}) {
    for (const char* kind : {"own", "one", "floor", "floorone"}) {
      std::string k = kind;
      bool shared = k == "one" || k == "floorone", floor = k[0] == 'f';
      for (int threads : {1, 2, 4, 8, 16}) {
        benchmark::RegisterBenchmark(
            ("Threads/" + std::to_string(side) + "/" + kind + "/" + std::to_string(threads)).c_str(),
            threadRow, side, threads, shared, floor, burst)
            ->UseManualTime()
            ->Iterations(1);
      }
    }
  }
  add("Reads/walk/500", quick ? 0.0 : 0.5, walkRow, 500);
  add("Reads/every/100", 0.05, everyFrameRow, 100);
  add("Theme/all", quick ? 0.0 : 0.5, themeRow);
  if (peerAvailable()) add("Theme/peer", quick ? 0.0 : 0.5, themePeerRow);
#ifdef QVF_BENCH_IMPORT
  add("Theme/import/1", quick ? 0.0 : 1.0, importRow);
  add("Theme/import/all", quick ? 0.0 : 1.0, importJobsRow);
  add("Theme/import/sizes", quick ? 0.0 : 1.0, importSizesRow);
  for (int mb : quick ? std::vector<int>{1} : std::vector<int>{1, 10}) {
    add("Net/delete-first/" + std::to_string(mb), 0.3, netRow, kNetDelete, mb);
    add("Net/hotspot/" + std::to_string(mb), 0.3, netRow, kNetHotspot, mb);
  }
  for (int steps : quick ? std::vector<int>{100} : std::vector<int>{250, 1000, 4000}) {
    add("Theme/export/" + std::to_string(steps), quick ? 0.0 : 1.0, exportRow, steps);
  }
  add("Theme/build/x11", quick ? 0.0 : 1.0, buildRow, std::vector<std::string>{"x11"});
  add("Theme/build/windows", quick ? 0.0 : 1.0, buildRow, std::vector<std::string>{"windows"});
  add("Theme/build/both", quick ? 0.0 : 1.0, buildRow, std::vector<std::string>{"x11", "windows"});
#endif
  for (int mb : quick ? std::vector<int>{1} : std::vector<int>{1, 100}) {
    for (bool grow : {true, false}) {
      add(std::string("Kernel/") + (grow ? "grow" : "shrink") + "/" + std::to_string(mb), 0.3,
          kernelMoveRow, grow, mb);
    }
  }
  for (EditOp op : {kInsertFirst, kAppend, kReplaceMiddle, kDeleteFirst}) {
    add(std::string("Rewrite/") + editName(op), 0.3, rewriteRow, op);
    add(std::string("Rewrite/") + editName(op) + "/relaxed", 0.3, relaxedRewriteRow, op);
  }
  add("Room/bare", 0.3, roomRow, false);
  add("Room/journaled", 0.3, roomRow, true);
  const uint64_t kSizes[] = {64 * 1024, 1 << 20, 10 << 20, 100 << 20};
  for (uint64_t bytes : kSizes) {
    if (quick && bytes > (1 << 20)) continue;
    for (EditOp op : {kInsertFirst, kAppend}) {
      for (bool durable : {true, false}) {
        add(std::string("Journal/") + editName(op) + "/" + std::to_string(bytes) +
                (durable ? "/synced" : "/relaxed"),
            bytes >= (100 << 20) ? 1.0 : 0.3, journalRow, op, bytes, durable);
      }
    }
  }
  for (int mb : quick ? std::vector<int>{1} : std::vector<int>{1, 10, 100}) {
    for (EditOp op : {kInsertFirst, kAppend, kReplaceMiddle, kDeleteFirst}) {
      add(std::string("Edit/") + editName(op) + "/" + std::to_string(mb), mb >= 100 ? 1.0 : 0.3,
          editRow, op, mb);
    }
  }
}
