// The fault sweep: for each entry point over representative files and
// requests, the k-th kernel call of each kind (allocate, open, read, write,
// seek, close) fails, and separately reads and writes come back short, for
// k = 1, 2, ... until the call runs through unhindered. Every run must return
// a code its entry point names for that failure, leave no block live and no
// handle open, call releaseImage exactly once after prepareImage, leave the
// file untouched when no write landed, and, when an edit still reports
// success, leave exactly the file the unhindered call leaves.
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <set>

#include "AniCheck.h"
#include "Krn.h"
#include "RecordingHost.h"
#include "TestHost.h"

namespace {

enum class Entry { kInfo, kLoad, kSave, kDelete };

struct SweepCase {
  std::string name;
  Entry entry;
  Bytes file;
  const char* corpusName = nullptr;  // the real file read into file when the test runs
  bool absent = false;
  int32_t page = 1;  // fltInfo and fltDeletePage
  LoadOptions load;
  TestFrame image;
  SaveOptions save;
};

struct SweepRun {
  int32_t result = 0;
  Bytes after;
  SaveOutcome save;
  bool writeLanded = false;
  bool fired = false;
  int64_t request = -1;  // bytes the faulted call asked for
  uint32_t closes = 0;   // closes the entry point made
};

const char* opName(KrnOp op) {
  static const char* const kNames[] = {"allocate", "open", "read", "write", "seek", "close"};
  return kNames[op];
}

bool anyWriteLanded() {
  for (const KrnCall& call : callLog()) {
    if (call.op == kKrnOpWrite && call.result >= 0) return true;
  }
  return false;
}

// Bytes asked for by the k-th call of op in the log of the last run.
int64_t nthRequest(KrnOp op, uint32_t k) {
  std::vector<KrnCall> log = callLog();
  return callsBefore(log, op, log.size()) < k ? -1 : nthCall(log, op, k).request;
}

SweepRun runCase(const SweepCase& c, const std::string& path, KrnOp op, uint32_t k, KrnFault fault) {
  if (c.absent) {
    unlink(path.c_str());
  } else {
    writeFile(path, c.file);
  }
  SweepRun run;
  // The host's own open for the probe is not the filter's call.
  int32_t hostHandle = -1;
  FltImageInfo info{};
  FltPageOptions page{0, c.page};
  if (c.entry == Entry::kInfo) {
    std::wstring name = widen(path);
    hostHandle = krnOpenFile(name.c_str(), kKrnReadOnly, kKrnPermRead);
  }
  krnTestReset();
  if (k != 0) krnTestFailNth(op, k, fault);
  switch (c.entry) {
    case Entry::kInfo: {
      FltInfoRequest request{hostHandle, &info, &page};
      run.result = fltInfo(&request);
      break;
    }
    case Entry::kLoad:
      run.result = loadFrameWith(path, c.load).result;
      break;
    case Entry::kSave:
      run.save = saveFrame(path, c.image, static_cast<int32_t>(c.image.bits), c.save);
      run.result = run.save.result;
      break;
    case Entry::kDelete:
      run.result = deleteFile(path, c.page, c.page);
      break;
  }
  run.fired = k != 0 && krnTestCalls(op) >= k;
  run.closes = krnTestCalls(kKrnOpClose);
  run.writeLanded = anyWriteLanded();
  run.request = run.fired ? nthRequest(op, k) : -1;
  krnTestReset();
  if (hostHandle >= 0) krnCloseFile(hostHandle);
  run.after = fileExists(path) ? readFile(path) : Bytes();
  return run;
}

// The codes an entry point may return when a call of op fails or comes back
// short. Success stays possible where the failing call's result is not
// relied on (a read-ahead buffer, a mask for the receiver, a seek whose
// result is not tested); for edits a success is then held to the unhindered
// file.
std::set<int32_t> allowedCodes(Entry entry, KrnOp op, uint32_t k) {
  switch (entry) {
    case Entry::kInfo:
      return {kResultOk, kResultEmpty, kErrRead, kErrBadFormat};
    case Entry::kLoad:
      if (op == kKrnOpOpen) return {kErrOpen};
      if (op == kKrnOpAllocate) return {kResultOk, kErrNoMemory};
      return {kResultOk, kResultEmpty, kErrRead, kErrBadFormat};
    case Entry::kDelete:
      if (op == kKrnOpOpen) return {kErrCreate};
      if (op == kKrnOpSeek && k == 1) return {kErrSeek};
      if (op == kKrnOpWrite) return {kErrWrite, kResultOk};
      if (op == kKrnOpClose) return {kErrWrite, kResultOk};
      if (op == kKrnOpAllocate) return {kErrNoMemory, kResultOk};
      return {kResultOk, kErrSeek, kErrRead, kErrBadFormat};
    case Entry::kSave:
      // A file that does not open for reading and writing takes the create
      // mode; the create-mode open failing is kErrCreate.
      if (op == kKrnOpOpen) return {kResultOk, kErrCreate};
      if (op == kKrnOpAllocate) return {kErrNoMemory};
      if (op == kKrnOpWrite) return {kErrWrite};
      if (op == kKrnOpClose) return {kErrWrite, kResultOk};
      return {kResultOk, kErrSeek, kErrRead, kErrBadFormat};
  }
  return {};
}

bool isEdit(Entry entry) { return entry == Entry::kSave || entry == Entry::kDelete; }

// The two container sizes, which a deletion reports success without.
Bytes withoutSizes(Bytes file) {
  AniLayout a = parseAni(file);
  for (int i = 4; i < 8 && static_cast<size_t>(i) < file.size(); i++) file[i] = 0;
  if (a.walked) {
    for (size_t i = a.listOffset + 4; i < a.listOffset + 8; i++) file[i] = 0;
  }
  return file;
}

uint64_t gFaultsInjected = 0;
uint64_t gFaultsByKind[kKrnOpCount][2] = {};

class FaultSweepTest : public KernelTest, public ::testing::WithParamInterface<SweepCase> {};

TEST_P(FaultSweepTest, EveryFailingCallIsReportedAndCleanedUp) {
  SweepCase c = GetParam();
  if (c.corpusName != nullptr) {
    SKIP_WITHOUT_CORPUS();
    c.file = readFile(corpusPath(c.corpusName));
    ASSERT_FALSE(c.file.empty()) << c.corpusName << " is not in " << corpusFolder();
  }
  std::string path = tempPath("sweep.ani");
  SweepRun baseline = runCase(c, path, kKrnOpAllocate, 0, kKrnFaultFail);
  ASSERT_TRUE(kernelClean());
  if (isEdit(c.entry)) {
    ASSERT_EQ(baseline.result, kResultOk) << c.name;
  }
  Bytes created;
  if (c.entry == Entry::kSave) {
    SweepCase fresh = c;
    fresh.absent = true;
    created = runCase(fresh, path, kKrnOpAllocate, 0, kKrnFaultFail).after;
  }

  uint64_t faults = 0;
  for (int o = 0; o < kKrnOpCount; o++) {
    KrnOp op = static_cast<KrnOp>(o);
    for (KrnFault fault : {kKrnFaultFail, kKrnFaultShort}) {
      // Only reads and writes can come back short.
      if (fault == kKrnFaultShort && op != kKrnOpRead && op != kKrnOpWrite) continue;
      for (uint32_t k = 1;; k++) {
        ASSERT_LT(k, 100000u) << "no end to the " << opName(op) << " calls";
        SweepRun run = runCase(c, path, op, k, fault);
        std::string where = c.name + ": " + opName(op) + " #" + std::to_string(k) +
                            (fault == kKrnFaultShort ? " short" : " fails");
        SCOPED_TRACE(where);
        ASSERT_TRUE(kernelClean());
        if (c.entry == Entry::kSave) {
          bool early = run.result == kErrBitDepth || run.result == kErrTooLarge;
          EXPECT_EQ(run.save.prepareCalls, early ? 0 : 1);
          EXPECT_EQ(run.save.releaseCalls, early ? 0 : 1);
          EXPECT_TRUE(run.save.releaseAfterPrepare);
        }
        if (run.fired && fault == kKrnFaultShort && run.request == 0) {
          // Half of nothing is what was asked for: no fault at all.
          EXPECT_EQ(run.result, baseline.result);
          continue;
        }
        if (!run.fired) {
          EXPECT_EQ(run.result, baseline.result);
          EXPECT_TRUE(run.after == baseline.after);
          break;
        }
        faults++;
        gFaultsByKind[op][fault == kKrnFaultShort ? 1 : 0]++;
        std::set<int32_t> allowed = allowedCodes(c.entry, op, k);
        // An edit's last close is that of the file it wrote: its failure is
        // the edit's. A save's earlier close (before a create) wrote nothing.
        if (isEdit(c.entry) && op == kKrnOpClose) {
          allowed = {k == baseline.closes ? kErrWrite : kResultOk};
        }
        EXPECT_TRUE(allowed.count(run.result) == 1) << "result " << run.result;
        if (!isEdit(c.entry)) continue;
        if (!run.writeLanded) {
          EXPECT_TRUE(run.after == c.file) << "changed without a write";
        }
        if (run.result != kResultOk) continue;
        if (c.entry == Entry::kDelete) {
          EXPECT_TRUE(withoutSizes(run.after) == withoutSizes(baseline.after));
        } else if (op == kKrnOpOpen && k == 1) {
          EXPECT_TRUE(run.after == created);  // the create mode, as for a missing file
        } else {
          EXPECT_TRUE(run.after == baseline.after);
        }
      }
    }
  }
  gFaultsInjected += faults;
  std::printf("[ sweep    ] %s: %llu faults injected (%llu in all so far:", c.name.c_str(),
              static_cast<unsigned long long>(faults),
              static_cast<unsigned long long>(gFaultsInjected));
  for (int o = 0; o < kKrnOpCount; o++) {
    std::printf(" %s %llu", opName(static_cast<KrnOp>(o)),
                static_cast<unsigned long long>(gFaultsByKind[o][0]));
    if (o == kKrnOpRead || o == kKrnOpWrite) {
      std::printf("+%llu short", static_cast<unsigned long long>(gFaultsByKind[o][1]));
    }
  }
  std::printf(")\n");
}

// ---- the cases ----

TestAni tablesAni(int frames, int32_t w, int32_t h, uint16_t bits) {
  TestAni layout = simpleAni(frames, w, h, bits);
  layout.hasRate = true;
  layout.hasSeq = true;
  for (int i = 0; i < frames; i++) {
    layout.rate.push_back(static_cast<uint32_t>(6 + i));
    layout.seq.push_back(static_cast<uint32_t>(frames - 1 - i));
  }
  return layout;
}

// A file of frames as the filter writes them, with a one-entry-per-frame rate.
Bytes filterFile(const std::vector<TestFrame>& images, bool seq) {
  TestAni layout;
  layout.hasRate = true;
  layout.hasSeq = seq;
  for (size_t i = 0; i < images.size(); i++) {
    layout.frames.push_back(expectedChunk(images[i], static_cast<int32_t>(images[i].bits)));
    layout.rate.push_back(i == 0 ? 6u : 0u);
    layout.seq.push_back(static_cast<uint32_t>(i));
  }
  return buildAni(layout);
}

std::vector<SweepCase> sweepCases() {
  std::vector<SweepCase> cases;
  Bytes tables = buildAni(tablesAni(3, 8, 6, 4));
  TestAni leadLayout = simpleAni(2, 9, 3, 8);
  leadLayout.leadingList = listChunk("INFO", chunk("INAM", Bytes{'x', 0}));
  Bytes lead = buildAni(leadLayout);
  TestIcon multi;
  multi.images = {makeImage(8, 8, 4, 1), makeImage(16, 16, 8, 2), makeImage(4, 4, 24, 3)};
  TestAni multiLayout;
  multiLayout.frames = {iconChunk(multi), iconChunk(makeImage(8, 8, 1, 4))};
  Bytes multiFile = buildAni(multiLayout);

  for (int32_t page : {2, 9}) {
    SweepCase c;
    c.name = "info_tables_page" + std::to_string(page);
    c.entry = Entry::kInfo;
    c.file = tables;
    c.page = page;
    cases.push_back(c);
  }
  {
    SweepCase c;
    c.name = "info_leading_list";
    c.entry = Entry::kInfo;
    c.file = lead;
    c.page = 2;
    cases.push_back(c);
  }

  auto load = [&](const std::string& name, const Bytes& file, int32_t page, uint32_t bits,
                  int32_t w, int32_t h, uint32_t readAhead) {
    SweepCase c;
    c.name = name;
    c.entry = Entry::kLoad;
    c.file = file;
    c.load.pageNumber = page;
    c.load.bitsPerPixel = bits;
    c.load.width = w;
    c.load.height = h;
    c.load.colors = bits <= 8 ? 1 << bits : 0;
    c.load.readBufferSize = readAhead;
    c.load.rowBytes = colourStride(w, static_cast<int>(bits));
    cases.push_back(c);
  };
  load("load_tables_readahead_40", tables, 2, 4, 8, 6, 40);
  load("load_tables_direct", tables, 3, 4, 8, 6, 0);
  load("load_multi_image_8bpp", multiFile, 1, 8, 16, 16, 4096);
  load("load_leading_list_24", lead, 1, 8, 9, 3, 2048);
  load("load_multi_image_wider_bitmap", multiFile, 1, 24, 12, 4, 100);
  cases.back().load.keepMask = true;
  load("load_no_receiver", tables, 1, 4, 8, 6, 16);
  cases.back().load.maskReceiver = false;

  TestFrame a = randomFrame(8, 5, 1, 1, false, kViewBottomLeft);
  TestFrame b = randomFrame(5, 3, 4, 2, true, 0);
  TestFrame c3 = randomFrame(3, 4, 24, 3, false, kViewBottomLeft);
  Bytes three = filterFile({a, b, c3}, true);
  auto save = [&](const std::string& name, const Bytes& file, bool absent, const TestFrame& image,
                  uint32_t flags, uint32_t pageFlags, int32_t page) {
    SweepCase c;
    c.name = name;
    c.entry = Entry::kSave;
    c.file = file;
    c.absent = absent;
    c.image = image;
    c.save.flags = flags;
    c.save.pageFlags = pageFlags;
    c.save.pageNumber = page;
    cases.push_back(c);
  };
  TestFrame big = randomFrame(40, 30, 8, 7, true, 0);
  save("save_create_new", Bytes(), true, b, 0, 0, 1);
  save("save_create_over_existing", three, false, a, 0, 0, 1);
  save("save_insert_page2", three, false, b, 0, kPageInsert, 2);
  save("save_insert_first_8bpp_large", three, false, big, 0, kPageInsert, 1);
  save("save_append", three, false, c3, kSaveAppend, 0, 1);
  save("save_replace_grow", three, false, big, 0, kPageReplace, 2);
  save("save_replace_shrink", three, false, c3, 0, kPageReplace, 1);
  save("save_replace_last_same", three, false, c3, 0, kPageReplace, 0);
  save("save_insert_and_replace_flags", three, false, b, 0, kPageInsert | kPageReplace, 3);
  save("save_no_flags_page5_appends", three, false, a, 0, 0, 5);
  const uint32_t addImage = kPageArgb | kPageAddImage;
  save("save_add_image_to_a_middle_frame", three, false, randomFrame(6, 6, 32, 8, false, 0), 0,
       addImage, 2);
  save("save_add_image_among_three", multiFile, false, randomFrame(12, 12, 32, 9, true, 0), 0,
       addImage, 1);
  save("save_add_image_replacing_one", multiFile, false, randomFrame(4, 4, 24, 10, false, 0), 0,
       addImage, 1);
  TestFrame png = makeFrame(256, 256, 32, 11, false);
  save("save_add_png_image", multiFile, false, png, 0, addImage, 2);

  auto del = [&](const std::string& name, const Bytes& file, int32_t page) {
    SweepCase c;
    c.name = name;
    c.entry = Entry::kDelete;
    c.file = file;
    c.page = page;
    cases.push_back(c);
  };
  del("delete_middle", three, 2);
  del("delete_first", three, 1);
  del("delete_last_tables", tables, 3);
  del("delete_leading_list", lead, 1);

  // Real files of other tools, read when the case runs: the cases exist
  // whether or not the files are there.
  auto real = [&](const char* name) { cases.back().corpusName = name; };
  const char* piano = "webamp-anicursor-fixture-piano.ani";  // 5 frames, 8 steps
  {
    SweepCase info;
    info.name = "info_corpus_piano";
    info.entry = Entry::kInfo;
    info.page = 4;
    cases.push_back(info);
    real(piano);
  }
  load("load_corpus_piano", Bytes(), 3, 4, 32, 32, 1024);
  real(piano);
  // 10 frames, 17 steps, "rate" and "seq ": a file the editors take.
  const char* mario = "webamp-fixture-supermario-close.ani";
  del("delete_corpus_mario", Bytes(), 2);
  real(mario);
  save("save_insert_corpus_mario", Bytes(), false, b, 0, kPageInsert, 3);
  real(mario);
  load("load_corpus_bchball_1bpp", Bytes(), 2, 1, 32, 32, 512);  // 4- and 1-bit images per frame
  real("jvcl-example-bchball.ani");
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, FaultSweepTest, ::testing::ValuesIn(sweepCases()),
                         [](const ::testing::TestParamInfo<SweepCase>& info) {
                           return info.param.name;
                         });

}  // namespace
