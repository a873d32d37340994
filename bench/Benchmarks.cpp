// Every benchmark runs the filter and its floor side by side, so their ratio
// holds on a busy machine. Names are Group/case/side; the table pairs them.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include "BenchHost.h"
#include "BenchTable.h"
#include "FltHost.h"
#include "Krn.h"
#include "KrnTesting.h"

namespace {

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

void probeFilter(benchmark::State& state, int frames) {
  std::string path = probeFile(frames);
  KernelCounts counts;
  for (auto _ : state) {
    countersReset();
    int32_t result = probeLast(path);
    counts = countersNow();
    if (result != kResultOk) {
      state.SkipWithError(("fltInfo returned " + std::to_string(result)).c_str());
      break;
    }
  }
  state.counters["calls"] = static_cast<double>(counts.calls());
  state.counters["chunks"] = frames;
}

void probeFloorBench(benchmark::State& state, int frames) {
  std::string path = probeFile(frames);
  for (auto _ : state) benchmark::DoNotOptimize(probeFloor(path));
  state.counters["chunks"] = frames;
}

// ---- Load: one 255 x 255 frame ----

const int32_t kSide = 255;

uint32_t stride(int32_t width, int bits) { return static_cast<uint32_t>((width * bits + 31) / 32 * 4); }

std::string loadFile(int bits) {
  static std::map<int, std::string> made;
  auto found = made.find(bits);
  if (found != made.end()) return found->second;
  std::string path = benchPath("load-" + std::to_string(bits) + ".ani");
  saveBytes(path, framesFile(1, kSide, kSide, static_cast<uint16_t>(bits), false));
  made[bits] = path;
  return path;
}

void loadFilter(benchmark::State& state, int bits, uint32_t readAhead) {
  std::string path = loadFile(bits);
  KernelCounts counts;
  uint64_t peak = 0, cachePeak = 0, allocations = 0;
  for (auto _ : state) {
    countersReset();
    int32_t result = loadFrame(path, kSide, kSide, bits, readAhead);
    counts = countersNow();
    peak = krnTestPeakBytes();
    cachePeak = krnTestCachePeakBytes();
    allocations = krnTestCalls(kKrnOpAllocate);
    if (result != kResultOk) {
      state.SkipWithError(("fltLoad returned " + std::to_string(result)).c_str());
      break;
    }
  }
  state.counters["reads"] = static_cast<double>(counts.reads);
  state.counters["calls"] = static_cast<double>(counts.calls());
  state.counters["peak"] = static_cast<double>(peak);
  state.counters["cache"] = static_cast<double>(cachePeak);
  state.counters["allocs"] = static_cast<double>(allocations);
}

void loadFloorBench(benchmark::State& state, int bits) {
  std::string path = loadFile(bits);
  uint32_t rowBytes = stride(kSide, bits), maskBytes = stride(kSide, 1);
  for (auto _ : state) benchmark::DoNotOptimize(loadFloor(path, rowBytes, kSide, maskBytes));
}

void peerBench(benchmark::State& state, int bits) {
  std::string path = loadFile(bits);
  for (auto _ : state) {
    if (peerDecode(path) != kSide) {
      state.SkipWithError("gdk-pixbuf did not decode the frame");
      break;
    }
  }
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
  return static_cast<uint32_t>(iconChunk(makeImage(kSide, kSide, static_cast<uint16_t>(bits), 1)).size());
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

void editFilter(benchmark::State& state, EditOp op, int megabytes) {
  EditFile& f = editFile(megabytes);
  EditPlan plan = planOf(op, f.layout);
  KernelCounts counts;
  for (auto _ : state) {
    state.PauseTiming();
    restoreBytes(f.work, f.bytes);
    countersReset();
    state.ResumeTiming();
    int32_t result = runEdit(op, f);
    state.PauseTiming();
    counts = countersNow();
    int64_t length = fileLength(f.work);
    state.ResumeTiming();
    if (result != kResultOk || length != plan.length) {
      state.SkipWithError(("result " + std::to_string(result) + ", length " +
                           std::to_string(length) + " of " + std::to_string(plan.length))
                              .c_str());
      break;
    }
  }
  state.counters["calls"] = static_cast<double>(counts.calls());
  state.counters["moves"] = static_cast<double>(plan.moves.size());
  state.counters["MB"] = static_cast<double>(f.bytes.size()) / (1 << 20);
}

void editFloorBench(benchmark::State& state, EditOp op, int megabytes) {
  EditFile& f = editFile(megabytes);
  EditPlan plan = planOf(op, f.layout);
  for (auto _ : state) {
    state.PauseTiming();
    restoreBytes(f.work, f.bytes);
    state.ResumeTiming();
    if (editFloor(f.work, plan.moves, plan.at, plan.written) != 1) {
      state.SkipWithError("floor failed");
      break;
    }
  }
  state.counters["moves"] = static_cast<double>(plan.moves.size());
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

void kernelMoveBench(benchmark::State& state, bool grow, int megabytes) {
  EditFile& f = editFile(megabytes);
  const Layout& l = f.layout;
  std::vector<Move> moves = {grow ? Move{l.rateEnd, l.rateEnd + 4} : Move{l.frames[1], l.frames[0]}};
  for (auto _ : state) {
    state.PauseTiming();
    restoreBytes(f.work, f.bytes);
    state.ResumeTiming();
    std::wstring name = wide(f.work);
    int32_t handle = krnOpenFile(name.c_str(), kKrnReadWrite, kKrnPermWrite);
    kernelMove(handle, static_cast<int32_t>(moves[0].from), static_cast<int32_t>(moves[0].to));
    krnCloseFile(handle);
  }
}

void kernelMoveFloor(benchmark::State& state, bool grow, int megabytes) {
  EditFile& f = editFile(megabytes);
  const Layout& l = f.layout;
  std::vector<Move> moves = {grow ? Move{l.rateEnd, l.rateEnd + 4} : Move{l.frames[1], l.frames[0]}};
  for (auto _ : state) {
    state.PauseTiming();
    restoreBytes(f.work, f.bytes);
    state.ResumeTiming();
    editFloor(f.work, moves, 0, 0);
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

}  // namespace

void registerBenchmarks(bool quick) {
  const std::vector<int> probeFrames = quick ? std::vector<int>{1, 100} : std::vector<int>{1, 100, 10000};
  for (int n : probeFrames) {
    std::string base = "Probe/" + std::to_string(n);
    benchmark::RegisterBenchmark((base + "/filter").c_str(), probeFilter, n)->UseRealTime();
    benchmark::RegisterBenchmark((base + "/floor").c_str(), probeFloorBench, n)->UseRealTime();
  }
  for (int bits : {1, 8, 24}) {
    std::string base = "Load/" + std::to_string(bits);
    for (uint32_t ra : {0u, 4096u, 65536u}) {
      benchmark::RegisterBenchmark((base + "/" + std::to_string(ra) + "/filter").c_str(),
                                   loadFilter, bits, ra)
          ->UseRealTime();
    }
    benchmark::RegisterBenchmark((base + "/floor").c_str(), loadFloorBench, bits)->UseRealTime();
    if (peerAvailable()) {
      benchmark::RegisterBenchmark(("Peer/" + std::to_string(bits) + "/gdk-pixbuf").c_str(),
                                   peerBench, bits)
          ->UseRealTime();
    }
  }
  for (int mb : quick ? std::vector<int>{1} : std::vector<int>{1, 100}) {
    for (bool grow : {true, false}) {
      std::string base = std::string("Kernel/") + (grow ? "grow" : "shrink") + "/" + std::to_string(mb);
      benchmark::RegisterBenchmark((base + "/filter").c_str(), kernelMoveBench, grow, mb)
          ->UseRealTime()
          ->MinTime(quick ? 0.001 : 0.3);
      benchmark::RegisterBenchmark((base + "/floor").c_str(), kernelMoveFloor, grow, mb)
          ->UseRealTime()
          ->MinTime(quick ? 0.001 : 0.3);
    }
  }
  const std::vector<int> sizes = quick ? std::vector<int>{1} : std::vector<int>{1, 10, 100};
  for (int mb : sizes) {
    for (EditOp op : {kInsertFirst, kAppend, kReplaceMiddle, kDeleteFirst}) {
      std::string base = std::string("Edit/") + editName(op) + "/" + std::to_string(mb);
      double minTime = mb >= 100 ? 1.0 : 0.3;
      benchmark::RegisterBenchmark((base + "/filter").c_str(), editFilter, op, mb)
          ->UseRealTime()
          ->MinTime(quick ? 0.001 : minTime);
      benchmark::RegisterBenchmark((base + "/floor").c_str(), editFloorBench, op, mb)
          ->UseRealTime()
          ->MinTime(quick ? 0.001 : minTime);
    }
  }
}
