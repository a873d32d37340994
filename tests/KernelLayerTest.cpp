// The kernel layer's promises that the filter relies on.
#include <climits>
#include <filesystem>
#include <vector>

#include "Krn.h"
#include "TestHost.h"

namespace {

class KernelLayerTest : public KernelTest {};

// The widened name is a local, so its buffer outlives the call that reads it. A result of 0 or
// more is an open handle, which the caller must close; -1 means nothing was opened.
int32_t openName(const std::string& path, int32_t mode, int32_t perm) {
  std::wstring name = widen(path);
  return krnOpenFile(name.c_str(), mode, perm);
}

TEST_F(KernelLayerTest, OpenModes) {
  std::string path = tempPath("a.bin");
  EXPECT_EQ(openName(path, kKrnReadOnly, kKrnPermRead), -1);   // missing
  EXPECT_EQ(openName(path, kKrnReadWrite, kKrnPermWrite), -1);  // not created
  int32_t h = openName(path, kKrnReadWrite | kKrnCreate, kKrnPermWrite);
  ASSERT_GE(h, 0);
  // Counts handles open now, so the two refused opens above must have left none behind.
  EXPECT_EQ(krnOpenFiles(), 1);
  EXPECT_EQ(krnWriteFile(h, "abcdef", 6), 6);
  krnCloseFile(h);
  h = openName(path, kKrnReadOnly, kKrnPermRead);
  ASSERT_GE(h, 0);
  EXPECT_LT(krnWriteFile(h, "x", 1), 0);  // read only
  char buf[8] = {};
  // Asking for 8 bytes of a 6-byte file gives the 6 there are; the next read, starting at the end,
  // gives 0 rather than an error.
  EXPECT_EQ(krnReadFile(h, buf, 8), 6);
  EXPECT_EQ(krnReadFile(h, buf, 8), 0);
  krnCloseFile(h);
  // A directory is no file for any mode.
  EXPECT_EQ(openName(tempPath(""), kKrnReadWrite, kKrnPermWrite), -1);
  EXPECT_EQ(openName(tempPath(""), kKrnReadOnly, kKrnPermRead), -1);
}

TEST_F(KernelLayerTest, NonAsciiNames) {
  // Both names are valid UTF-8, one with a two-byte character and one with a three-byte character,
  // so widening and narrowing must give back the same bytes for fileExists to find the file.
  for (const char* name : {"caf\xC3\xA9.ani", "\xE7\x8C\xAB.ani"}) {
    std::string path = tempPath(name);
    int32_t h = openName(path, kKrnReadWrite | kKrnCreate, kKrnPermWrite);
    ASSERT_GE(h, 0) << name;
    krnCloseFile(h);
    EXPECT_TRUE(fileExists(path)) << name;
  }
}

// A name that is not UTF-8 reaches the file of its very bytes: the host
// gives each such byte as U+DC80..U+DCFF. A surrogate that stands for no
// byte names nothing, and nothing is made for it.
TEST_F(KernelLayerTest, NamesOfBytesThatAreNotUtf8) {
  struct Case {
    const wchar_t* leaf;
    const char* bytes;  // the file made; null: refused
  };
  // The third case mixes both kinds: U+00E9 is an ordinary character and becomes the two bytes C3
  // A9, while U+DCE9 becomes the single byte E9.
  const Case cases[] = {
      {L"caf\xDCE9.ani", "caf\xE9.ani"},
      {L"\xDC80\xDCFFx.ani", "\x80\xFFx.ani"},
      {L"caf\xE9\xDCE9.ani", "caf\xC3\xA9\xE9.ani"},
      {L"a\xDC41.ani", nullptr},  // would be 'A', which is no escaped byte
      {L"a\xDC7F.ani", nullptr},
      {L"a\xDD00.ani", nullptr},
      {L"a\xD800.ani", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << &c - cases);
    std::string folder = tempPath("names");
    // Emptied for each case, so that whatever the listing finds below was made by this case's open
    // alone.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    // The leaf is joined on after widening, so its surrogates reach the kernel exactly as the
    // table spells them.
    std::wstring name = widen(folder + "/") + c.leaf;
    int32_t h = krnOpenFile(name.c_str(), kKrnReadWrite | kKrnCreate, kKrnPermWrite);
    std::vector<std::string> made;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) made.push_back(entry.path().filename().string());
    if (c.bytes == nullptr) {
      // A handle got against expectation is still closed, so that one failing case leaves none
      // open for those after it.
      if (h >= 0) krnCloseFile(h);
      EXPECT_LT(h, 0);
      EXPECT_TRUE(made.empty());
      continue;
    }
    ASSERT_GE(h, 0);
    krnCloseFile(h);
    // Comparing the whole listing shows both that the name has the right bytes and that no second
    // file was made.
    EXPECT_EQ(made, std::vector<std::string>{c.bytes});
  }
}

TEST_F(KernelLayerTest, SeekAndZeroLengthWrite) {
  std::string path = tempPath("s.bin");
  writeFile(path, Bytes(100, 7));
  int32_t h = openName(path, kKrnReadWrite, kKrnPermWrite);
  EXPECT_EQ(krnSeekFile(h, 0, kKrnSeekEnd), 100);
  EXPECT_EQ(krnSeekFile(h, -10, kKrnSeekCur), 90);
  EXPECT_EQ(krnSeekFile(h, -91, kKrnSeekCur), -1);  // before the start
  EXPECT_EQ(krnSeekFile(h, 0, kKrnSeekCur), 90);   // position kept
  EXPECT_EQ(krnSeekFile(h, 40, kKrnSeekSet), 40);
  // The position is 40, so the 100-byte file is cut to 40. No data is needed for this, hence the
  // null pointer.
  EXPECT_EQ(krnWriteFile(h, nullptr, 0), 0);  // ends the file here
  EXPECT_EQ(krnSeekFile(h, 0, kKrnSeekEnd), 40);
  EXPECT_EQ(krnSeekFile(h, INT32_MAX, kKrnSeekCur), -1);  // beyond 32 bits
  krnCloseFile(h);
  EXPECT_EQ(readFile(path).size(), 40u);
}

// The requested size is the product of the first two arguments, here 10 * 4 = 40 bytes. The number
// and name after them only label the block in the live list.
TEST_F(KernelLayerTest, AllocationTrackingAndRefusals) {
  void* a = krnAllocate(10, 4, 12, L"Common/Utils");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(krnLiveBlocks(), 1);
  char text[64];
  krnListLiveBlocks(text, sizeof text);
  EXPECT_STREQ(text, "Common/Utils:12\n");
  // Freed under 13 though allocated under 12: the number need not match for the block to be
  // released.
  krnFree(a, 13, L"Common/Utils");
  EXPECT_EQ(krnAllocate(0x40000000, 4, 1, L"t"), nullptr);  // 4 GiB: beyond 32 bits
  // The limit itself is still granted: 101 bytes are refused, 100 are not.
  krnTestRefuseAbove(100);
  EXPECT_EQ(krnAllocate(101, 1, 1, L"t"), nullptr);
  void* b = krnAllocate(100, 1, 1, L"t");
  EXPECT_NE(b, nullptr);
  krnFree(b, 1, L"t");
  krnTestRefuseAbove(UINT32_MAX);
  // The nth call is counted from the last reset, not from here, so the calls already made are
  // added. With + 2 the next allocation succeeds and the second fails; krnAllocateAlt shares the
  // counter, and the fault is spent after one use.
  krnTestFailNth(kKrnOpAllocate, krnTestCalls(kKrnOpAllocate) + 2, kKrnFaultFail);
  void* c = krnAllocate(1, 1, 1, L"t");
  EXPECT_EQ(krnAllocateAlt(1, 1, 1, L"t"), nullptr);
  void* d = krnAllocate(1, 1, 1, L"t");
  EXPECT_NE(c, nullptr);
  EXPECT_NE(d, nullptr);
  krnFree(c, 1, L"t");
  krnFree(d, 1, L"t");
}

TEST_F(KernelLayerTest, FaultsAndCounters) {
  std::string path = tempPath("f.bin");
  writeFile(path, Bytes(64, 1));
  int32_t h = openName(path, kKrnReadWrite, kKrnPermWrite);
  uint8_t buf[64];
  // Reset after the open, so that the log starts at the first read and the read, write and seek
  // counts start at zero.
  krnTestReset();
  krnTestFailNth(kKrnOpRead, 2, kKrnFaultShort);
  EXPECT_EQ(krnReadFile(h, buf, 10), 10);
  // The short fault halves the request: 10 asked, 5 moved.
  EXPECT_EQ(krnReadFile(h, buf, 10), 5);
  krnTestFailNth(kKrnOpWrite, 1, kKrnFaultFail);
  EXPECT_EQ(krnWriteFile(h, buf, 4), -1);
  krnTestFailNth(kKrnOpSeek, 1, kKrnFaultFail);
  EXPECT_EQ(krnSeekFile(h, 0, kKrnSeekSet), -1);
  EXPECT_EQ(krnSeekFile(h, 0, kKrnSeekSet), 0);
  EXPECT_EQ(krnTestCalls(kKrnOpRead), 2u);
  EXPECT_EQ(krnTestBytes(kKrnOpRead), 15u);
  KrnCall call;
  // Two reads, one write and two seeks: calls that failed by a fault are logged too. Entries count
  // from 0, so entry 1 is the second, shortened read.
  ASSERT_EQ(krnTestLogSize(), 5u);
  ASSERT_EQ(krnTestLogEntry(1, &call), 1);
  EXPECT_EQ(call.op, kKrnOpRead);
  EXPECT_EQ(call.request, 10);
  EXPECT_EQ(call.result, 5);
  krnCloseFile(h);
  krnTestFailNth(kKrnOpOpen, krnTestCalls(kKrnOpOpen) + 1, kKrnFaultFail);
  EXPECT_EQ(openName(path, kKrnReadOnly, kKrnPermRead), -1);
}

// An injected close failure returns -1 yet closes the handle and writes
// everything back, so the caller has nothing left to release.
TEST_F(KernelLayerTest, InjectedCloseFailureStillCloses) {
  std::string path = tempPath("c.bin");
  int32_t h = openName(path, kKrnReadWrite | kKrnCreate, kKrnPermWrite);
  ASSERT_GE(h, 0);
  ASSERT_EQ(krnWriteFile(h, "abc", 3), 3);
  krnTestReset();
  krnTestFailNth(kKrnOpClose, 1, kKrnFaultFail);
  EXPECT_EQ(krnCloseFile(h), -1);
  EXPECT_EQ(krnOpenFiles(), 0);
  EXPECT_EQ(krnCloseFile(h), -1);  // no longer open
  // The close of a handle no longer open is counted as well.
  EXPECT_EQ(krnTestCalls(kKrnOpClose), 2u);
  KrnCall call;
  ASSERT_EQ(krnTestLogEntry(0, &call), 1);
  EXPECT_EQ(call.op, kKrnOpClose);
  EXPECT_EQ(call.handle, h);
  EXPECT_EQ(call.result, -1);
  EXPECT_EQ(readFile(path), (Bytes{'a', 'b', 'c'}));
  h = openName(path, kKrnReadOnly, kKrnPermRead);
  EXPECT_EQ(krnCloseFile(h), 0);
}

TEST_F(KernelLayerTest, LargestBlockSinceReset) {
  void* a = krnAllocate(1000, 3, 1, L"t");
  void* b = krnAllocate(10, 1, 1, L"t");
  EXPECT_EQ(krnTestLargestBlock(), 3000u);
  krnFree(a, 1, L"t");
  krnTestReset();
  // The reset clears the record even though b is still live: only blocks granted afterwards count.
  EXPECT_EQ(krnTestLargestBlock(), 0u);
  krnTestRefuseAbove(500);
  EXPECT_EQ(krnAllocate(501, 1, 1, L"t"), nullptr);  // refused: not granted
  void* c = krnAllocate(20, 1, 1, L"t");
  EXPECT_EQ(krnTestLargestBlock(), 20u);
  FltBitmap bm;
  ASSERT_EQ(krnInitBitmap(&bm, sizeof bm, 16, 16, 8), 1);
  ASSERT_EQ(krnAllocBitmap(&bm, 1), 1);  // bitmap storage counts too
  // 16 pixels of 8 bits make 16 bytes a line, and 16 lines make 256, which is under the limit of
  // 500 set above.
  EXPECT_EQ(krnTestLargestBlock(), 256u);
  krnFreeBitmap(&bm);
  krnFree(b, 1, L"t");
  krnFree(c, 1, L"t");
}

TEST_F(KernelLayerTest, Bitmaps) {
  FltBitmap bm;
  ASSERT_EQ(krnInitBitmap(&bm, sizeof bm, 33, 3, 1), 1);
  // 33 pixels of 1 bit need 5 bytes, and lines are padded to a multiple of 4, giving 8.
  EXPECT_EQ(bm.bytesPerLine, 8u);
  EXPECT_EQ(bm.flags & kBitmapOwnsStorage, 0u);
  ASSERT_EQ(krnAllocBitmap(&bm, 1), 1);
  EXPECT_EQ(bm.flags & kBitmapOwnsStorage, 1u);
  EXPECT_EQ(krnLiveBlocks(), 1);
  EXPECT_EQ(krnFillBitmap(&bm, 0x01000001), 1);
  uint8_t row[8] = {};
  EXPECT_EQ(krnGetBitmapRow(&bm, row, 2, 8), 1);
  // The pixels end within byte 4, so byte 7 is padding: the fill covers whole lines, not just the
  // visible pixels.
  EXPECT_EQ(row[7], 0xFF);
  uint8_t in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(krnPutBitmapRow(&bm, in, 0, 8), 1);
  EXPECT_EQ(krnGetBitmapRow(&bm, row, 0, 8), 1);
  EXPECT_EQ(row[3], 4);
  EXPECT_EQ(krnPutBitmapRow(&bm, in, 3, 8), 0);  // no such row
  krnFreeBitmap(&bm);
  EXPECT_EQ(krnLiveBlocks(), 0);
  // Sizes that cannot be stored are refused, not wrapped.
  ASSERT_EQ(krnInitBitmap(&bm, sizeof bm, INT32_MAX, 1000, 24), 1);
  // Setting up the header succeeds; it is the allocation that refuses, as a single line would
  // already take over 6 billion bytes.
  EXPECT_EQ(krnAllocBitmap(&bm, 1), 0);
  ASSERT_EQ(krnInitBitmap(&bm, sizeof bm, -5, 10, 1), 1);
  // A negative width is accepted by the setup but yields a line length of 0.
  EXPECT_EQ(bm.bytesPerLine, 0u);
}

}  // namespace
