// moveFileTail and fixContainerSizes.
#include "AniFormat.h"
#include "Krn.h"
#include "Splice.h"
#include "TestHost.h"

namespace {

class SpliceTest : public KernelTest {};

// Bytes that differ from their neighbours and from zero filler.
Bytes pattern(size_t length) {
  Bytes out(length);
  for (size_t i = 0; i < length; i++) out[i] = static_cast<uint8_t>(1 + (i * 7 + i / 251) % 255);
  return out;
}

// What the file holds after a move: the bytes before toOffset are as the
// move left them, then the tail.
Bytes expectedMove(const Bytes& file, size_t from, size_t to) {
  if (from > to) {
    Bytes out(file.begin(), file.begin() + static_cast<ptrdiff_t>(to));
    if (from < file.size()) out.insert(out.end(), file.begin() + static_cast<ptrdiff_t>(from), file.end());
    return out;
  }
  Bytes grown = file;
  grown.resize(file.size() + (to - from), 0);
  if (from >= file.size()) return grown;
  Bytes out(grown.begin(), grown.begin() + static_cast<ptrdiff_t>(to));
  out.insert(out.end(), file.begin() + static_cast<ptrdiff_t>(from), file.end());
  return out;
}

int32_t moveIn(const std::string& path, int32_t from, int32_t to) {
  int32_t handle = openForEdit(path);
  EXPECT_GE(handle, 0);
  int32_t result = moveFileTail(handle, from, to);
  krnCloseFile(handle);
  return result;
}

struct ReadWrite {
  std::vector<int64_t> reads;   // bytes asked for, in order
  std::vector<int64_t> writes;  // bytes asked for, in order
  std::vector<int64_t> readAt;  // the seek target before each read
};
ReadWrite blockPattern() {
  ReadWrite rw;
  int64_t lastSeek = -1;
  for (const KrnCall& c : callLog()) {
    if (c.op == kKrnOpSeek) lastSeek = c.result;
    if (c.op == kKrnOpRead) {
      rw.reads.push_back(c.request);
      rw.readAt.push_back(lastSeek);
    }
    if (c.op == kKrnOpWrite) rw.writes.push_back(c.request);
  }
  return rw;
}

TEST_F(SpliceTest, MovesEveryTailLengthBothWays) {
  const size_t head = 100;
  const size_t tails[] = {0, 1, 3, 1023, 1024, 1025, 2048, 3000};
  const int32_t shifts[] = {-4, -100, 4, 1024, 1500};
  for (size_t tail : tails) {
    for (int32_t shift : shifts) {
      SCOPED_TRACE(testing::Message() << "tail " << tail << " shift " << shift);
      Bytes file = pattern(head + tail);
      std::string path = tempPath("move.bin");
      writeFile(path, file);
      krnTestReset();
      int32_t from = static_cast<int32_t>(head);
      int32_t to = from + shift;
      ASSERT_EQ(moveIn(path, from, to), kResultOk);
      EXPECT_EQ(readFile(path), expectedMove(file, head, static_cast<size_t>(to)));
      // Each byte of the tail is read once; only the tail and filler are written.
      EXPECT_EQ(krnTestBytes(kKrnOpRead), tail);
      uint64_t filler = shift > 0 ? static_cast<uint64_t>(shift) : 0;
      EXPECT_EQ(krnTestBytes(kKrnOpWrite), tail + filler);
      EXPECT_TRUE(kernelClean());
    }
  }
}

TEST_F(SpliceTest, ShrinkCopiesFrontBlockFirstAndEndsTheFile) {
  // A tail of exactly two blocks: the third read delivers nothing.
  Bytes file = pattern(10 + 2048);
  std::string path = tempPath("shrink.bin");
  writeFile(path, file);
  krnTestReset();
  ASSERT_EQ(moveIn(path, 10, 6), kResultOk);
  ReadWrite rw = blockPattern();
  EXPECT_EQ(rw.reads, (std::vector<int64_t>{1024, 1024, 1024}));
  EXPECT_EQ(rw.readAt, (std::vector<int64_t>{10, 1034, 2058}));
  EXPECT_EQ(rw.writes, (std::vector<int64_t>{1024, 1024, 0}));
  EXPECT_EQ(readFile(path).size(), 6u + 2048u);
}

TEST_F(SpliceTest, GrowCopiesBackBlockFirst) {
  // A grow by 4 with a tail of 3000 bytes: 1024, 1024 and 952 bytes, last first.
  Bytes file = pattern(200 + 3000);
  std::string path = tempPath("grow.bin");
  writeFile(path, file);
  krnTestReset();
  ASSERT_EQ(moveIn(path, 200, 204), kResultOk);
  ReadWrite rw = blockPattern();
  EXPECT_EQ(rw.reads, (std::vector<int64_t>{1024, 1024, 952}));
  EXPECT_EQ(rw.readAt, (std::vector<int64_t>{3200 - 1024, 3200 - 2048, 200}));
  EXPECT_EQ(rw.writes, (std::vector<int64_t>{4, 1024, 1024, 952}));
  Bytes after = readFile(path);
  ASSERT_EQ(after.size(), file.size() + 4);
  // The gap still holds the first bytes of the old tail, which also start at 204.
  for (size_t i = 0; i < 4; i++) {
    EXPECT_EQ(after[200 + i], file[200 + i]);
    EXPECT_EQ(after[204 + i], file[200 + i]);
  }
}

TEST_F(SpliceTest, FillerIsWrittenInBlocks) {
  Bytes file = pattern(50);
  std::string path = tempPath("filler.bin");
  writeFile(path, file);
  krnTestReset();
  ASSERT_EQ(moveIn(path, 50, 50 + 2500), kResultOk);
  EXPECT_EQ(blockPattern().writes, (std::vector<int64_t>{1024, 1024, 452}));
  EXPECT_EQ(krnTestCalls(kKrnOpRead), 0u);
  EXPECT_EQ(readFile(path), expectedMove(file, 50, 2550));
}

TEST_F(SpliceTest, OffsetsAtOrBeyondTheEnd) {
  struct Case {
    int32_t from, to;
    size_t length;  // of the file afterwards
  };
  // The file is 300 bytes long.
  const Case cases[] = {
      {300, 200, 200},  // shrink from the end: nothing copied, the file ends at toOffset
      {400, 250, 250},  // shrink from beyond the end
      {300, 310, 310},  // grow from the end: filler only
      {350, 360, 310},  // grow from beyond the end: the file grows by the gap
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
    Bytes file = pattern(300);
    std::string path = tempPath("end.bin");
    writeFile(path, file);
    krnTestReset();
    ASSERT_EQ(moveIn(path, c.from, c.to), kResultOk);
    Bytes after = readFile(path);
    ASSERT_EQ(after.size(), c.length);
    Bytes expected = file;
    expected.resize(c.length, 0);
    EXPECT_EQ(after, expected);
    EXPECT_EQ(krnTestBytes(kKrnOpRead), 0u);
  }
}

TEST_F(SpliceTest, EqualOffsetsTouchNothing) {
  Bytes file = pattern(1500);
  std::string path = tempPath("same.bin");
  writeFile(path, file);
  int32_t handle = openForEdit(path);
  krnTestReset();
  EXPECT_EQ(moveFileTail(handle, 700, 700), kResultOk);
  EXPECT_EQ(krnTestCalls(kKrnOpSeek) + krnTestCalls(kKrnOpRead) + krnTestCalls(kKrnOpWrite), 0u);
  krnCloseFile(handle);
  EXPECT_EQ(readFile(path), file);
}

// Every failing call ends the move at once with its code, and nothing is
// written after a read that did not deliver.
TEST_F(SpliceTest, StopsAtTheFirstFailedCall) {
  struct Move {
    int32_t from, to;
  };
  const Move moves[] = {{100, 40}, {100, 160}, {100, 1300}};
  const KrnOp ops[] = {kKrnOpSeek, kKrnOpRead, kKrnOpWrite};
  for (const Move& m : moves) {
    Bytes file = pattern(100 + 2600);
    std::string path = tempPath("fault.bin");
    writeFile(path, file);
    krnTestReset();
    ASSERT_EQ(moveIn(path, m.from, m.to), kResultOk);
    std::vector<KrnCall> clean = callLog();
    for (KrnOp op : ops) {
      uint32_t calls = callsBefore(clean, op, clean.size());
      for (uint32_t n = 1; n <= calls; n++) {
        for (KrnFault fault : {kKrnFaultFail, kKrnFaultShort}) {
          if (op == kKrnOpSeek && fault == kKrnFaultShort) continue;
          SCOPED_TRACE(testing::Message() << m.from << " -> " << m.to << " op " << op << " call "
                                          << n << " fault " << fault);
          writeFile(path, file);
          int32_t handle = openForEdit(path);
          krnTestReset();
          krnTestFailNth(op, n, fault);
          int32_t result = moveFileTail(handle, m.from, m.to);
          std::vector<KrnCall> log = callLog();
          krnCloseFile(handle);
          if (fault == kKrnFaultShort && !halvingShortens(nthCall(clean, op, n))) {
            EXPECT_EQ(result, kResultOk);
            continue;
          }
          EXPECT_EQ(result, failureCode(op));
          ASSERT_FALSE(log.empty());
          EXPECT_EQ(log.back().op, op) << "a call followed the failed one";
          // A failed shrink never cuts the file, so no tail byte is lost.
          if (m.from > m.to) {
            EXPECT_EQ(readFile(path).size(), file.size());
          }
        }
      }
    }
  }
}

TEST_F(SpliceTest, RefusesAFileThatWouldOutgrowPositions) {
  Bytes file = pattern(64);
  std::string path = tempPath("huge.bin");
  writeFile(path, file);
  EXPECT_EQ(moveIn(path, 10, INT32_MAX - 20), kErrSeek);
  EXPECT_EQ(krnTestCalls(kKrnOpWrite), 0u);
  EXPECT_EQ(readFile(path), file);
}

// ---- fixContainerSizes ----

struct SizedFile {
  const char* name;
  TestAni cursor;
};

std::vector<SizedFile> sizedFiles() {
  std::vector<SizedFile> files;
  TestAni plain = simpleAni(2, 8, 8, 1);
  files.push_back({"no tables", plain});
  TestAni rate = plain;
  rate.hasRate = true;
  rate.rate = {6, 7};
  files.push_back({"rate", rate});
  TestAni both = rate;
  both.hasSeq = true;
  both.seq = {1, 0};
  files.push_back({"rate and seq", both});
  TestAni seq = plain;
  seq.hasSeq = true;
  seq.seq = {0, 1, 1};
  files.push_back({"seq only", seq});
  TestAni lead = both;
  lead.leadingList = listChunk("INFO", Bytes(26, 'x'));  // size 30
  files.push_back({"leading list", lead});
  TestAni odd = plain;
  odd.leadingList = listChunk("INFO", Bytes(3, 'y'));  // size 7: no pad byte
  files.push_back({"odd leading list", odd});
  TestAni trailing = rate;
  trailing.trailing = Bytes(13, 0xEE);
  files.push_back({"bytes after the last frame", trailing});
  return files;
}

// A file whose two sizes are stale, as they are during an edit.
Bytes staleSizes(Bytes file, size_t list) {
  for (int i = 0; i < 4; i++) {
    file[4 + i] = 0x5A;
    file[list + 4 + i] = 0xA5;
  }
  return file;
}

int32_t fixIn(const std::string& path, size_t list) {
  int32_t handle = openForEdit(path);
  EXPECT_GE(handle, 0);
  int32_t result = fixContainerSizes(handle, static_cast<int32_t>(list));
  krnCloseFile(handle);
  return result;
}

TEST_F(SpliceTest, SizesComeFromTheFileLength) {
  for (const SizedFile& f : sizedFiles()) {
    SCOPED_TRACE(f.name);
    Bytes good = buildAni(f.cursor);
    size_t list = frameListOffset(f.cursor);
    std::string path = tempPath("sizes.ani");
    writeFile(path, staleSizes(good, list));
    krnTestReset();
    ASSERT_EQ(fixIn(path, list), kResultOk);
    // The two headers are written whole from the layout, never read back.
    EXPECT_EQ(krnTestCalls(kKrnOpRead), 0u);
    Bytes after = readFile(path);
    EXPECT_EQ(after, good);
    EXPECT_EQ(getLE32(after, 4), good.size() - 8);
    EXPECT_EQ(getLE32(after, list + 4), good.size() - list - 8);
    // A second run writes the same two values.
    ASSERT_EQ(fixIn(path, list), kResultOk);
    EXPECT_EQ(readFile(path), good);
  }
}

TEST_F(SpliceTest, SizesOfKnownLayouts) {
  // The created single-frame file of a 32 x 32 image at depth 1.
  TestAni created = simpleAni(1, 32, 32, 1);
  created.hasRate = true;
  created.rate = {6};
  Bytes file = buildAni(created);
  ASSERT_EQ(file.size(), 414u);
  std::string path = tempPath("created.ani");
  writeFile(path, staleSizes(file, 68));
  ASSERT_EQ(fixIn(path, kNewFileListOffset), kResultOk);
  Bytes after = readFile(path);
  EXPECT_EQ(getLE32(after, 4), 406u);
  EXPECT_EQ(getLE32(after, 72), 338u);

  // Neither tables nor leading list: the frame list at 56.
  TestAni bare = simpleAni(1, 8, 8, 1);
  file = buildAni(bare);
  writeFile(path, staleSizes(file, 56));
  ASSERT_EQ(fixIn(path, 56), kResultOk);
  EXPECT_EQ(getLE32(readFile(path), 60), file.size() - 64);

  // A leading list of size 30: the frame list at 12 + 8 + 30 + 44.
  bare.leadingList = listChunk("INFO", Bytes(26, 'x'));
  file = buildAni(bare);
  writeFile(path, staleSizes(file, 94));
  ASSERT_EQ(fixIn(path, 94), kResultOk);
  EXPECT_EQ(getLE32(readFile(path), 98), file.size() - 94 - 8);
}

TEST_F(SpliceTest, FixUpOfAnEmptyFileWritesNothing) {
  std::string path = tempPath("empty.ani");
  writeFile(path, Bytes());
  EXPECT_EQ(fixIn(path, kNewFileListOffset), kErrBadFormat);
  EXPECT_EQ(krnTestCalls(kKrnOpWrite), 0u);
  EXPECT_TRUE(readFile(path).empty());
}

TEST_F(SpliceTest, FixUpFailures) {
  TestAni cursor = simpleAni(2, 8, 8, 1);
  cursor.hasRate = true;
  cursor.rate = {6, 7};
  Bytes good = buildAni(cursor);
  size_t list = frameListOffset(cursor);
  Bytes stale = staleSizes(good, list);
  Bytes riffOnly = stale;
  for (int i = 0; i < 4; i++) riffOnly[4 + i] = good[4 + i];
  std::string path = tempPath("fixfault.ani");

  struct Case {
    KrnOp op;
    uint32_t n;
    KrnFault fault;
    int32_t result;
    const Bytes* after;
  };
  const Case cases[] = {
      {kKrnOpSeek, 1, kKrnFaultFail, kErrSeek, &stale},
      {kKrnOpSeek, 2, kKrnFaultFail, kErrSeek, &stale},      // measuring the length
      {kKrnOpSeek, 3, kKrnFaultFail, kErrSeek, &stale},      // to the RIFF header
      {kKrnOpWrite, 1, kKrnFaultShort, kErrWrite, nullptr},  // half the RIFF header written
      {kKrnOpWrite, 1, kKrnFaultFail, kErrWrite, &stale},
      {kKrnOpSeek, 4, kKrnFaultFail, kErrSeek, &riffOnly},   // to the frame-list header
      {kKrnOpWrite, 2, kKrnFaultFail, kErrWrite, &riffOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "op " << c.op << " call " << c.n << " fault " << c.fault);
    writeFile(path, stale);
    int32_t handle = openForEdit(path);
    krnTestReset();
    krnTestFailNth(c.op, c.n, c.fault);
    EXPECT_EQ(fixContainerSizes(handle, static_cast<int32_t>(list)), c.result);
    krnCloseFile(handle);
    if (c.after != nullptr) {
      EXPECT_EQ(readFile(path), *c.after);
    }
  }
}

TEST_F(SpliceTest, FixUpKeepsToTheFileForAFrameListOutsideIt) {
  // A frame-list offset that leaves no whole header inside the file is
  // refused before either size is written.
  TestAni cursor = simpleAni(1, 8, 8, 1);
  Bytes good = buildAni(cursor);
  Bytes stale = staleSizes(good, frameListOffset(cursor));
  const size_t offsets[] = {0, 11, good.size() - 11, good.size(), 100000};
  for (size_t offset : offsets) {
    SCOPED_TRACE(offset);
    std::string path = tempPath("badlist.ani");
    writeFile(path, stale);
    krnTestReset();
    EXPECT_EQ(fixIn(path, offset), kErrBadFormat);
    EXPECT_EQ(krnTestCalls(kKrnOpWrite), 0u);
    EXPECT_EQ(readFile(path), stale);
  }
}

}  // namespace
