// updateTimingTables: the counts and the step tables after an insertion or deletion.
#include "EditHost.h"
#include "Krn.h"
#include "Utils.h"

namespace {

class TimingTablesTest : public KernelTest {};

struct Tables {
  int32_t frames;
  int32_t steps;
  bool hasRate;
  std::vector<uint32_t> rate;
  bool hasSeq;
  std::vector<uint32_t> seq;
};

TestAni withTables(const Tables& t, const Bytes& leadingList = Bytes()) {
  TestAni cursor = simpleAni(3, 4, 4, 1);
  cursor.leadingList = leadingList;
  cursor.setFrameCount = true;
  cursor.frameCount = t.frames;
  cursor.setStepCount = true;
  cursor.stepCount = t.steps;
  cursor.hasRate = t.hasRate;
  cursor.rate = t.rate;
  cursor.hasSeq = t.hasSeq;
  cursor.seq = t.seq;
  return cursor;
}

// The routine leaves the RIFF and frame-list sizes as they were.
Bytes withOldSizes(Bytes file, size_t list, const Bytes& before, size_t listBefore) {
  for (int i = 0; i < 4; i++) {
    file[4 + i] = before[4 + i];
    file[list + 4 + i] = before[listBefore + 4 + i];
  }
  return file;
}

struct Update {
  int32_t result;
  int32_t position;  // after the call
  Bytes after;
};

Update runUpdate(const Bytes& file, int32_t insert, int32_t pageNumber) {
  std::string path = tempPath("tables.ani");
  writeFile(path, file);
  int32_t handle = openForEdit(path);
  EXPECT_GE(handle, 0);
  Update u;
  u.result = updateTimingTables(handle, insert, pageNumber);
  u.position = krnSeekFile(handle, 0, kKrnSeekCur);
  krnCloseFile(handle);
  u.after = readFile(path);
  return u;
}

TEST_F(TimingTablesTest, WorkedExamples) {
  struct Case {
    const char* name;
    Tables before;
    int32_t insert;
    int32_t pageNumber;
    Tables after;
  };
  const Case cases[] = {
      {"insert in the middle", {3, 3, true, {6, 8, 10}, true, {0, 1, 2}}, 1, 2,
       {4, 4, true, {6, 0, 8, 10}, true, {0, 1, 2, 3}}},
      {"renumber a shuffled sequence", {3, 4, false, {}, true, {2, 0, 1, 0}}, 1, 2,
       {4, 5, false, {}, true, {3, 1, 0, 2, 0}}},
      {"insert first into a shuffled sequence", {3, 4, false, {}, true, {2, 0, 1, 0}}, 1, 1,
       {4, 5, false, {}, true, {0, 3, 1, 2, 1}}},
      {"insert first", {3, 3, true, {6, 8, 10}, true, {0, 1, 2}}, 1, 1,
       {4, 4, true, {0, 6, 8, 10}, true, {0, 1, 2, 3}}},
      {"delete: last entries go", {4, 4, true, {6, 0, 8, 10}, true, {0, 1, 2, 3}}, 0, 2,
       {3, 3, true, {6, 0, 8}, true, {0, 1, 2}}},
      {"delete ignores the page", {4, 4, true, {6, 0, 8, 10}, true, {3, 2, 1, 0}}, 0, 1,
       {3, 3, true, {6, 0, 8}, true, {3, 2, 1}}},
      {"append, page 0", {3, 3, true, {6, 8, 10}, false, {}}, 1, 0,
       {4, 4, true, {6, 8, 10, 0}, false, {}}},
      {"append, page = new step count", {3, 3, true, {6, 8, 10}, true, {0, 1, 2}}, 1, 4,
       {4, 4, true, {6, 8, 10, 0}, true, {0, 1, 2, 3}}},
      {"append, page above", {3, 3, true, {6, 8, 10}, false, {}}, 1, 5,
       {4, 4, true, {6, 8, 10, 0}, false, {}}},
      {"append, negative page", {3, 3, true, {6, 8, 10}, false, {}}, 1, -1,
       {4, 4, true, {6, 8, 10, 0}, false, {}}},
      {"seq only", {3, 3, false, {}, true, {0, 1, 2}}, 1, 2,
       {4, 4, false, {}, true, {0, 1, 2, 3}}},
      {"neither table", {3, 3, false, {}, false, {}}, 1, 2, {4, 4, false, {}, false, {}}},
      {"neither table, delete", {3, 3, false, {}, false, {}}, 0, 1, {2, 2, false, {}, false, {}}},
  };
  const Bytes leads[] = {Bytes(), listChunk("INFO", Bytes(5, 'z'))};
  for (const Case& c : cases) {
    for (const Bytes& lead : leads) {
      SCOPED_TRACE(testing::Message() << c.name << (lead.empty() ? "" : ", leading list"));
      TestAni before = withTables(c.before, lead);
      TestAni after = withTables(c.after, lead);
      Bytes file = buildAni(before);
      Update u = runUpdate(file, c.insert, c.pageNumber);
      ASSERT_EQ(u.result, kResultOk);
      EXPECT_EQ(u.after, withOldSizes(buildAni(after), frameListOffset(after), file,
                                      frameListOffset(before)));
      // The position is where the frame list now starts.
      EXPECT_EQ(u.position, static_cast<int32_t>(frameListOffset(after)));
      EXPECT_TRUE(kernelClean());
    }
  }
}

TEST_F(TimingTablesTest, TablesOfTheWrongSizeTakeTheCount) {
  // "rate" holds 2 entries but the count says 3: it grows to 4 entries, and
  // the slots it gains hold what stood after it, except the new entry.
  Tables short2 = {3, 3, true, {6, 8}, false, {}};
  TestAni cursor = withTables(short2);
  Bytes file = buildAni(cursor);
  size_t list = frameListOffset(cursor);
  Update u = runUpdate(file, 1, 0);
  ASSERT_EQ(u.result, kResultOk);
  ASSERT_EQ(u.after.size(), file.size() + 8);
  size_t rate = 56;
  EXPECT_EQ(getLE32(u.after, rate + 4), 16u);
  EXPECT_EQ(getLE32(u.after, rate + 8), 6u);
  EXPECT_EQ(getLE32(u.after, rate + 12), 8u);
  EXPECT_EQ(getLE32(u.after, rate + 16), getLE32(file, list));  // the old "LIST" tag
  EXPECT_EQ(getLE32(u.after, rate + 20), 0u);
  EXPECT_EQ(Bytes(u.after.begin() + static_cast<ptrdiff_t>(list + 8), u.after.end()),
            Bytes(file.begin() + static_cast<ptrdiff_t>(list), file.end()));

  // "seq " holds 5 entries but the count says 3: a deletion leaves 2.
  Tables long5 = {3, 3, true, {6, 7, 8}, true, {0, 1, 2, 0, 1}};
  cursor = withTables(long5);
  file = buildAni(cursor);
  u = runUpdate(file, 0, 1);
  ASSERT_EQ(u.result, kResultOk);
  TestAni expected = withTables({2, 2, true, {6, 7}, true, {0, 1}});
  EXPECT_EQ(u.after, withOldSizes(buildAni(expected), frameListOffset(expected), file,
                                  frameListOffset(cursor)));
}

// Files the routine refuses are left byte for byte as they were.
TEST_F(TimingTablesTest, RefusesBeforeWriting) {
  struct Case {
    const char* name;
    int32_t insert;
    Bytes file;
  };
  std::vector<Case> cases;
  Tables normal = {3, 3, true, {6, 8, 10}, true, {0, 1, 2}};
  Bytes good = buildAni(withTables(normal));
  Bytes notRiff = good;
  notRiff[0] = 'X';
  cases.push_back({"not RIFF", 1, notRiff});
  Bytes notAcon = good;
  notAcon[11] = 'X';
  cases.push_back({"not ACON", 1, notAcon});
  Bytes notAnih = good;
  notAnih[12] = 'A';
  cases.push_back({"no anih", 0, notAnih});
  cases.push_back({"truncated anih", 1, Bytes(good.begin(), good.begin() + 40)});
  cases.push_back({"empty", 1, Bytes()});
  TestAni beyond = withTables({3, 3, false, {}, false, {}});
  beyond.raw = chunkSized("rate", 4000, table({6, 8, 10}));
  cases.push_back({"rate beyond the end", 1, buildAni(beyond)});
  TestAni negative = withTables({3, 3, false, {}, false, {}});
  negative.raw = chunkSized("seq ", -4, table({0, 1, 2}));
  cases.push_back({"negative seq size", 0, buildAni(negative)});
  cases.push_back({"delete with no step", 0, buildAni(withTables({3, 0, true, {}, false, {}}))});
  cases.push_back({"delete with no step, no tables", 0,
                   buildAni(withTables({3, 0, false, {}, false, {}}))});
  cases.push_back({"delete with negative steps", 0,
                   buildAni(withTables({3, -2, false, {}, true, {0, 1}}))});
  cases.push_back({"insert to a negative table", 1,
                   buildAni(withTables({3, -5, true, {6}, false, {}}))});
  cases.push_back({"table beyond the file", 1,
                   buildAni(withTables({3, 100000000, true, {6, 8, 10}, false, {}}))});
  cases.push_back({"table beyond the file, delete", 0,
                   buildAni(withTables({3, 0x40000000, false, {}, true, {0, 1, 2}}))});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    krnTestReset();
    Update u = runUpdate(c.file, c.insert, 1);
    EXPECT_EQ(u.result, kErrBadFormat);
    EXPECT_EQ(u.after, c.file);
    EXPECT_EQ(krnTestCalls(kKrnOpWrite), 0u);
    EXPECT_TRUE(kernelClean());
  }
}

TEST_F(TimingTablesTest, CountsAloneNeedNoTableRoom) {
  // Without tables a large count is only a number to change.
  TestAni cursor = withTables({3, 100000000, false, {}, false, {}});
  Update u = runUpdate(buildAni(cursor), 1, 2);
  ASSERT_EQ(u.result, kResultOk);
  EXPECT_EQ(getLE32(u.after, 12 + 16), 100000001u);
  EXPECT_EQ(u.position, 56);
}

TEST_F(TimingTablesTest, RefusedWorkingCopyLeavesTheFile) {
  Tables normal = {3, 3, true, {6, 8, 10}, true, {0, 1, 2}};
  Bytes file = buildAni(withTables(normal));
  krnTestFailNth(kKrnOpAllocate, 1, kKrnFaultFail);
  Update u = runUpdate(file, 1, 2);
  EXPECT_EQ(u.result, kErrNoMemory);
  EXPECT_EQ(u.after, file);
  // A deletion needs no working copy.
  krnTestReset();
  krnTestFailNth(kKrnOpAllocate, 1, kKrnFaultFail);
  EXPECT_EQ(runUpdate(file, 0, 2).result, kResultOk);
}

// Each kernel call that fails once the file is being changed ends the update
// with its code; any that fails before leaves the file untouched.
TEST_F(TimingTablesTest, EveryFailureIsReported) {
  Tables normal = {3, 3, true, {6, 8, 10}, true, {2, 0, 1}};
  Bytes file = buildAni(withTables(normal));
  std::string path = tempPath("fault.ani");
  for (int32_t insert : {1, 0}) {
    writeFile(path, file);
    int32_t handle = openForEdit(path);
    krnTestReset();
    ASSERT_EQ(updateTimingTables(handle, insert, 2), kResultOk);
    std::vector<KrnCall> clean = callLog();
    krnCloseFile(handle);
    size_t first = firstWrite(clean);
    for (KrnOp op : {kKrnOpSeek, kKrnOpRead, kKrnOpWrite}) {
      uint32_t before = callsBefore(clean, op, first);
      uint32_t calls = callsBefore(clean, op, clean.size());
      for (uint32_t n = 1; n <= calls; n++) {
        for (KrnFault fault : {kKrnFaultFail, kKrnFaultShort}) {
          if (op == kKrnOpSeek && fault == kKrnFaultShort) continue;
          if (fault == kKrnFaultShort && !halvingShortens(nthCall(clean, op, n))) continue;
          SCOPED_TRACE(testing::Message() << "insert " << insert << " op " << op << " call " << n
                                          << " fault " << fault);
          writeFile(path, file);
          handle = openForEdit(path);
          krnTestReset();
          krnTestFailNth(op, n, fault);
          int32_t result = updateTimingTables(handle, insert, 2);
          krnCloseFile(handle);
          EXPECT_TRUE(kernelClean());
          if (n <= before) {
            EXPECT_LT(result, 0);
            EXPECT_EQ(readFile(path), file);
          } else {
            EXPECT_EQ(result, failureCode(op));
          }
        }
      }
    }
  }
}

}  // namespace
