// updateTimingTables: the counts and the step tables after an insertion or deletion.
#include "Krn.h"
#include "TestHost.h"
#include "TimingEdits.h"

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

// chunks: the frame chunks the file holds, by default as many as counted.
// The routine adds or removes none, so a file after it holds the chunks of
// the file before.
TestAni withTables(const Tables& t, const Bytes& leadingList = Bytes(), int chunks = -1) {
  TestAni cursor = simpleAni(chunks >= 0 ? chunks : (t.frames > 0 ? t.frames : 0), 4, 4, 1);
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

// The routine as the editors call it: on the layout their check returned.
int32_t updateChecked(int32_t handle, int32_t insert, int32_t pageNumber) {
  EditLayout layout;
  int32_t result = checkEditLayout(handle, &layout);
  if (result == kResultOk) result = updateTimingTablesAtPage(handle, &layout, insert, pageNumber);
  releaseEditLayout(&layout);
  return result;
}

// A file's tables before and after one call.
struct TableCase {
  const char* name;
  Tables before;
  int32_t insert;
  int32_t pageNumber;
  Tables after;
};

Update runUpdate(const Bytes& file, int32_t insert, int32_t pageNumber) {
  std::string path = tempPath("tables.ani");
  writeFile(path, file);
  int32_t handle = openForEdit(path);
  EXPECT_GE(handle, 0);
  Update u;
  u.result = updateChecked(handle, insert, pageNumber);
  u.position = krnSeekFile(handle, 0, kKrnSeekCur);
  krnCloseFile(handle);
  u.after = readFile(path);
  return u;
}

TEST_F(TimingTablesTest, WorkedExamples) {
  const TableCase cases[] = {
      // The new step is shown as long as the step it displaces.
      {"insert in the middle", {3, 3, true, {6, 8, 10}, true, {0, 1, 2}}, 1, 2,
       {4, 4, true, {6, 8, 8, 10}, true, {0, 1, 2, 3}}},
      {"renumber a shuffled sequence", {3, 4, false, {}, true, {2, 0, 1, 0}}, 1, 2,
       {4, 5, false, {}, true, {3, 1, 0, 2, 0}}},
      {"insert first into a shuffled sequence", {3, 4, false, {}, true, {2, 0, 1, 0}}, 1, 1,
       {4, 5, false, {}, true, {0, 3, 1, 2, 1}}},
      {"insert first", {3, 3, true, {6, 8, 10}, true, {0, 1, 2}}, 1, 1,
       {4, 4, true, {6, 6, 8, 10}, true, {0, 1, 2, 3}}},
      // A deletion removes the step of the deleted frame.
      {"delete page 2: its step goes", {4, 4, true, {6, 7, 8, 9}, true, {0, 1, 2, 3}}, 0, 2,
       {3, 3, true, {6, 8, 9}, true, {0, 1, 2}}},
      {"delete page 1 of a shuffled sequence", {3, 4, true, {1, 2, 3, 4}, true, {2, 0, 1, 0}}, 0, 1,
       {2, 3, true, {1, 3, 4}, true, {1, 0, 0}}},
      {"delete: the first step showing the frame goes", {4, 4, true, {6, 0, 8, 10}, true, {3, 2, 1, 0}},
       0, 1, {3, 3, true, {6, 0, 8}, true, {2, 1, 0}}},
      // Steps that showed the deleted last frame show the one before it.
      {"delete the last frame", {3, 3, true, {5, 6, 7}, true, {2, 0, 2}}, 0, 3,
       {2, 2, true, {6, 7}, true, {0, 1}}},
      {"delete without seq: step k goes", {3, 3, true, {5, 6, 7}, false, {}}, 0, 1,
       {2, 2, true, {6, 7}, false, {}}},
      {"delete a frame past the steps: the last step goes", {4, 2, true, {5, 6}, false, {}}, 0, 4,
       {3, 1, true, {5}, false, {}}},
      {"delete a frame no step shows: the last step goes", {3, 3, true, {5, 6, 7}, true, {0, 0, 2}},
       0, 2, {2, 2, true, {5, 6}, true, {0, 0}}},
      {"append, page 0", {3, 3, true, {6, 8, 10}, false, {}}, 1, 0,
       {4, 4, true, {6, 8, 10, 10}, false, {}}},
      {"append, page = new step count", {3, 3, true, {6, 8, 10}, true, {0, 1, 2}}, 1, 4,
       {4, 4, true, {6, 8, 10, 10}, true, {0, 1, 2, 3}}},
      {"append, page above", {3, 3, true, {6, 8, 10}, false, {}}, 1, 5,
       {4, 4, true, {6, 8, 10, 10}, false, {}}},
      {"append, negative page", {3, 3, true, {6, 8, 10}, false, {}}, 1, -1,
       {4, 4, true, {6, 8, 10, 10}, false, {}}},
      // With no entry to take a value from, the new step takes displayRate.
      {"insert into an empty rate", {3, 0, true, {}, false, {}}, 1, 1,
       {4, 1, true, {10}, false, {}}},
      // More steps than frames: the new step names the new frame, which
      // goes where the frames put it, never a frame beyond them.
      {"append after a cycling sequence", {2, 4, false, {}, true, {0, 1, 0, 1}}, 1, 0,
       {3, 5, false, {}, true, {0, 1, 0, 1, 2}}},
      {"insert at a step past the frames", {2, 4, true, {5, 6, 7, 8}, true, {0, 1, 0, 1}}, 1, 4,
       {3, 5, true, {5, 6, 7, 8, 8}, true, {0, 1, 0, 2, 1}}},
      {"insert before frame 2 of a cycling sequence", {2, 4, false, {}, true, {1, 0, 1, 0}}, 1, 2,
       {3, 5, false, {}, true, {2, 1, 0, 2, 0}}},
      {"seq only", {3, 3, false, {}, true, {0, 1, 2}}, 1, 2,
       {4, 4, false, {}, true, {0, 1, 2, 3}}},
      {"neither table", {3, 3, false, {}, false, {}}, 1, 2, {4, 4, false, {}, false, {}}},
      {"neither table, delete", {3, 3, false, {}, false, {}}, 0, 1, {2, 2, false, {}, false, {}}},
      // Down to no steps: the table empties, and nothing before it is read.
      {"delete the only step", {2, 1, true, {5}, true, {1}}, 0, 2, {1, 0, true, {}, true, {}}},
  };
  const Bytes leads[] = {Bytes(), listChunk("INFO", Bytes(5, 'z'))};
  for (const TableCase& c : cases) {
    for (const Bytes& lead : leads) {
      SCOPED_TRACE(testing::Message() << c.name << (lead.empty() ? "" : ", leading list"));
      TestAni before = withTables(c.before, lead);
      TestAni after = withTables(c.after, lead, c.before.frames);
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

// Only the entries covered by both the chunk's size and the old step count
// are carried over; a step the table did not hold takes the value a new step
// would (the old last "rate" entry; "seq ": frame j, or the last frame), never
// the bytes that stood after the table.
TEST_F(TimingTablesTest, TablesOfTheWrongSizeTakeTheCount) {
  const TableCase cases[] = {
      {"short rate, append", {3, 3, true, {6, 8}, false, {}}, 1, 0,
       {4, 4, true, {6, 8, 8, 8}, false, {}}},
      {"short rate, insert first", {3, 3, true, {6, 8}, false, {}}, 1, 1,
       {4, 4, true, {6, 6, 8, 8}, false, {}}},
      {"short seq, insert first", {3, 3, false, {}, true, {2, 1}}, 1, 1,
       {4, 4, false, {}, true, {0, 3, 2, 3}}},
      {"short rate, delete", {4, 4, true, {6, 7}, false, {}}, 0, 3,
       {3, 3, true, {6, 7, 7}, false, {}}},
      {"long seq, delete", {3, 3, true, {6, 7, 8}, true, {0, 1, 2, 0, 1}}, 0, 1,
       {2, 2, true, {7, 8}, true, {0, 1}}},
      {"rate of odd size", {3, 3, true, {6, 8}, false, {}}, 1, 0, {4, 4, true, {6, 8, 8, 8}, false, {}}},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestAni before = withTables(c.before);
    if (std::string(c.name) == "rate of odd size") {
      // Two entries and half of a third: the half entry is not one.
      before.hasRate = false;
      Bytes entries = table({6, 8, 99});
      entries.resize(10);
      before.raw = chunk("rate", entries);
    }
    TestAni after = withTables(c.after, Bytes(), c.before.frames);
    Bytes file = buildAni(before);
    Update u = runUpdate(file, c.insert, c.pageNumber);
    ASSERT_EQ(u.result, kResultOk);
    EXPECT_EQ(u.after, withOldSizes(buildAni(after), frameListOffset(after), file,
                                    frameListOffset(before)));
    EXPECT_TRUE(kernelClean());
  }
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
  // Raised, a negative count would still not count the chunk inserted.
  cases.push_back({"insert with a negative frame count", 1,
                   buildAni(withTables({-1, 3, true, {6, 8, 10}, false, {}}))});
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

// The working copies of both tables are taken before the first write, for
// a deletion as for an insertion. The layout's frame table is allocation 1.
TEST_F(TimingTablesTest, RefusedWorkingCopyLeavesTheFile) {
  Tables normal = {3, 3, true, {6, 8, 10}, true, {0, 1, 2}};
  Bytes file = buildAni(withTables(normal));
  for (int32_t insert : {1, 0}) {
    for (uint32_t n : {2u, 3u}) {
      SCOPED_TRACE(testing::Message() << "insert " << insert << ", allocation " << n);
      krnTestReset();
      krnTestFailNth(kKrnOpAllocate, n, kKrnFaultFail);
      Update u = runUpdate(file, insert, 2);
      EXPECT_EQ(u.result, kErrNoMemory);
      EXPECT_EQ(u.after, file);
      EXPECT_TRUE(kernelClean());
    }
  }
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
    ASSERT_EQ(updateChecked(handle, insert, 2), kResultOk);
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
          int32_t result = updateChecked(handle, insert, 2);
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
