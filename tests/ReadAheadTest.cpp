// The read-ahead buffer and the AND-mask delivery, driven directly.
#include <cstring>

#include "Krn.h"
#include "ReadAhead.h"
#include "TestHost.h"

namespace {

// Byte i of the file is i * 7 + 1, so any misplaced byte shows.
Bytes pattern(size_t size) {
  Bytes out(size);
  for (size_t i = 0; i < size; i++) out[i] = static_cast<uint8_t>(i * 7 + 1);
  return out;
}

// An open file of known bytes and a read-ahead state started as a load does.
class ReadAheadTest : public KernelTest {
 protected:
  void open(const Bytes& bytes) {
    file_ = bytes;
    std::string path = tempPath("data.bin");
    writeFile(path, bytes);
    std::wstring name = widen(path);
    handle_ = krnOpenFile(name.c_str(), kKrnReadOnly, kKrnPermRead);
    ASSERT_GE(handle_, 0);
  }
  void start(uint32_t size) {
    size_ = size;
    buffer_ = allocReadBuffer(&size_);
    fill_ = size_;
    position_ = size_ + 1;
  }
  uint32_t read(uint8_t* destination, uint32_t count) {
    return readBuffered(handle_, destination, count, buffer_, &position_, &fill_);
  }
  void TearDown() override {
    freeReadBuffer(buffer_);
    if (handle_ >= 0) krnCloseFile(handle_);
    KernelTest::TearDown();
  }
  // Requests of every read call since the last reset, in order.
  static std::vector<int64_t> readRequests() {
    std::vector<int64_t> out;
    KrnCall call;
    for (uint32_t i = 0; krnTestLogEntry(i, &call); i++) {
      if (call.op == kKrnOpRead) out.push_back(call.request);
    }
    return out;
  }

  Bytes file_;
  int32_t handle_ = -1;
  uint8_t* buffer_ = nullptr;
  uint32_t size_ = 0;
  uint32_t fill_ = 0;
  uint32_t position_ = 0;
};

TEST_F(ReadAheadTest, AllocationStepsDownBy1024) {
  struct Case {
    const char* what;
    uint32_t asked;
    uint32_t refuseAbove;  // UINT32_MAX: no limit
    uint32_t failFirst;    // 1: the first allocation is refused whatever its size
    bool granted;
    uint32_t sizeAfter;
    uint32_t attempts;
  };
  const Case cases[] = {
      {"granted at once", 4096, UINT32_MAX, 0, true, 4096, 1},
      {"refused once, then 3072", 4096, UINT32_MAX, 1, true, 3072, 2},
      {"steps down twice", 4096, 2500, 0, true, 2048, 3},
      {"1024 gets one attempt", 1024, UINT32_MAX, 1, false, 1024, 1},
      {"last attempt below 1024", 1500, 0, 0, false, 476, 2},
      {"1025 tries 1", 1025, 0, 0, false, 1, 2},
      {"size 0 reads straight from the file", 0, UINT32_MAX, 0, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    krnTestReset();
    krnTestRefuseAbove(c.refuseAbove);
    if (c.failFirst) krnTestFailNth(kKrnOpAllocate, 1, kKrnFaultFail);
    uint32_t size = c.asked;
    uint8_t* buffer = allocReadBuffer(&size);
    EXPECT_EQ(buffer != nullptr, c.granted);
    EXPECT_EQ(size, c.sizeAfter);
    EXPECT_EQ(krnTestCalls(kKrnOpAllocate), c.attempts);
    freeReadBuffer(buffer);
    EXPECT_TRUE(kernelClean());
  }
  krnTestRefuseAbove(UINT32_MAX);
}

TEST_F(ReadAheadTest, RefillsAskForThePreviousFillLength) {
  struct Call {
    uint32_t count;
    uint32_t delivered;
  };
  struct Case {
    const char* what;
    size_t fileSize;
    uint32_t bufferSize;
    uint32_t shortRead;  // this read (1-based) gets half of what it asks; 0: none
    uint32_t failRead;   // this read fails; 0: none
    std::vector<Call> calls;
    std::vector<int64_t> readRequests;
  };
  const Case cases[] = {
      // The second refill asks for the 10 bytes the first delivered and gets
      // none; from then on every call reads 0 bytes and returns 0.
      {"10-byte file through a 4096-byte buffer", 10, 4096, 0, 0,
       {{4, 4}, {8, 6}, {3, 0}, {5, 0}}, {4096, 10, 0, 0}},
      {"count 0 reads nothing", 10, 4096, 0, 0, {{0, 0}}, {}},
      {"first call refills though nothing was read yet", 10, 4096, 0, 0, {{1, 1}}, {4096}},
      {"refill of 300 in the middle of the file", 3000, 600, 2, 0, {{1500, 1500}},
       {600, 600, 300, 300}},
      {"failed refill counts as the end", 100, 64, 0, 1, {{8, 0}, {8, 0}}, {64, 0}},
      {"runs across refills", 5000, 1000, 0, 0,
       {{1, 1}, {999, 999}, {1, 1}, {1500, 1500}, {37, 37}, {3000, 2462}, {1, 0}},
       {1000, 1000, 1000, 1000, 1000, 1000, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open(pattern(c.fileSize));
    start(c.bufferSize);
    ASSERT_NE(buffer_, nullptr);
    krnTestReset();
    if (c.shortRead != 0) krnTestFailNth(kKrnOpRead, c.shortRead, kKrnFaultShort);
    if (c.failRead != 0) krnTestFailNth(kKrnOpRead, c.failRead, kKrnFaultFail);
    Bytes out;
    for (const Call& call : c.calls) {
      Bytes part(call.count + 1, 0xEE);
      EXPECT_EQ(read(part.data(), call.count), call.delivered);
      EXPECT_EQ(part[call.delivered], 0xEE);  // nothing written beyond what is delivered
      part.resize(call.delivered);
      append(out, part);
    }
    // Delivered bytes are the file's, in order.
    EXPECT_EQ(out, Bytes(file_.begin(), file_.begin() + static_cast<long>(out.size())));
    EXPECT_EQ(readRequests(), c.readRequests);
    freeReadBuffer(buffer_);
    buffer_ = nullptr;
    krnCloseFile(handle_);
    handle_ = -1;
  }
}

// ---- loadAndMask ----

struct MaskSeen {
  int calls = 0;
  FltBitmap* host = nullptr;
  int32_t zero = -1, six = -1;
  FltBitmap copy{};
  Bytes bits;
  bool keep = false;
  int32_t result = 1;
  FltBitmap* kept = nullptr;
};
MaskSeen gSeen;

int32_t FLTAPI seeMask(FltBitmap* host, int32_t zero, FltBitmap* mask, int32_t six) {
  gSeen.calls++;
  gSeen.host = host;
  gSeen.zero = zero;
  gSeen.six = six;
  gSeen.copy = *mask;
  gSeen.bits.clear();
  Bytes row(mask->bytesPerLine);
  for (int32_t y = 0; y < mask->height; y++) {
    krnGetBitmapRow(mask, row.data(), y, mask->bytesPerLine);
    append(gSeen.bits, row);
  }
  if (gSeen.keep) {
    mask->flags &= ~static_cast<uint32_t>(kBitmapOwnsStorage);
    gSeen.kept = mask;
  }
  return gSeen.result;
}

class MaskTest : public ReadAheadTest {
 protected:
  void SetUp() override {
    ReadAheadTest::SetUp();
    gSeen = MaskSeen{};
    receiver_ = seeMask;
    krnInitBitmap(&host_, sizeof host_, 40, 3, 8);  // mask rows of 8 bytes
  }
  int32_t deliver() {
    return loadAndMask(handle_, &host_, receiver_, buffer_, &position_, &fill_);
  }
  FltBitmap host_;
  FltMaskReceiver receiver_ = nullptr;
};

TEST_F(MaskTest, BitsArriveAsStoredWhereTheColourRowsStopped) {
  open(pattern(200));
  for (uint32_t bufferSize : {0u, 16u, 4096u}) {
    SCOPED_TRACE(testing::Message() << "read-ahead " << bufferSize);
    krnSeekFile(handle_, 0, kKrnSeekSet);
    freeReadBuffer(buffer_);
    start(bufferSize);
    // Colour rows take the first 50 bytes; the mask follows directly, part
    // of it already in the buffer.
    uint8_t colour[50];
    if (buffer_ != nullptr) {
      ASSERT_EQ(read(colour, 50), 50u);
    } else {
      ASSERT_EQ(krnReadFile(handle_, colour, 50), 50);
    }
    EXPECT_EQ(deliver(), 1);
    ASSERT_EQ(gSeen.calls, 1);
    gSeen.calls = 0;
    EXPECT_EQ(gSeen.bits, Bytes(file_.begin() + 50, file_.begin() + 74));
    EXPECT_EQ(gSeen.host, &host_);
    EXPECT_EQ(gSeen.zero, 0);
    EXPECT_EQ(gSeen.six, 6);
    EXPECT_EQ(gSeen.copy.width, 40);
    EXPECT_EQ(gSeen.copy.height, 3);
    EXPECT_EQ(gSeen.copy.bitsPerPixel, 1u);
    EXPECT_EQ(gSeen.copy.bytesPerLine, 8u);
    EXPECT_EQ(gSeen.copy.viewPerspective, static_cast<uint32_t>(kViewBottomLeft));
    uint8_t fixed[8];
    krnFixedPalette(fixed, 1);
    EXPECT_EQ(0, std::memcmp(gSeen.copy.palette, fixed, 8));
    EXPECT_TRUE(gSeen.copy.flags & kBitmapOwnsStorage);
  }
}

TEST_F(MaskTest, NoReceiverTakesNothing) {
  open(pattern(64));
  start(4096);
  receiver_ = nullptr;
  uint8_t first[2];
  ASSERT_EQ(read(first, 2), 2u);
  krnTestReset();
  EXPECT_EQ(deliver(), kErrNoMaskReceiver);
  EXPECT_EQ(krnTestCalls(kKrnOpAllocate), 0u);
  EXPECT_EQ(krnTestCalls(kKrnOpRead), 0u);
  uint8_t next = 0;
  EXPECT_EQ(read(&next, 1), 1u);
  EXPECT_EQ(next, file_[2]);
}

TEST_F(MaskTest, ReceiverResultComesBackUnchanged) {
  open(pattern(256));
  for (int32_t value : {1, 0, -77, 5}) {
    gSeen.result = value;
    EXPECT_EQ(deliver(), value);
  }
}

TEST_F(MaskTest, ReceiverThatKeepsTheMaskOwnsIt) {
  open(pattern(64));
  gSeen.keep = true;
  EXPECT_EQ(deliver(), 1);
  ASSERT_NE(gSeen.kept, nullptr);
  // The record and its storage are the receiver's now.
  EXPECT_EQ(krnLiveBlocks(), 2);
  EXPECT_NE(gSeen.kept->pixels, nullptr);
  gSeen.kept->flags |= kBitmapOwnsStorage;
  krnFreeBitmap(gSeen.kept);
  krnFree(gSeen.kept, __LINE__, L"tests/ReadAheadTest");
}

TEST_F(MaskTest, RefusedAllocationReleasesEverything) {
  open(pattern(64));
  // The record, the row buffer and the bitmap storage, in that order.
  for (uint32_t nth = 1; nth <= 3; nth++) {
    SCOPED_TRACE(testing::Message() << "allocation " << nth);
    krnTestReset();
    krnTestFailNth(kKrnOpAllocate, nth, kKrnFaultFail);
    EXPECT_EQ(deliver(), kErrNoMemory);
    EXPECT_EQ(gSeen.calls, 0);
    EXPECT_EQ(krnTestCalls(kKrnOpRead), 0u);
    EXPECT_EQ(krnLiveBlocks(), 0);
  }
}

TEST_F(MaskTest, ShortRowsKeepThePreviousRow) {
  // 8 + 8 + 3 bytes for three rows of 8: the last row keeps 5 bytes of the
  // second. With nothing at all, the first row is zeros. Straight from the
  // file, and through buffers that hold the whole rows before the short one.
  open(pattern(19));
  Bytes expected(file_.begin(), file_.begin() + 16);
  append(expected, Bytes(file_.begin() + 16, file_.end()));
  append(expected, Bytes(file_.begin() + 11, file_.begin() + 16));
  for (uint32_t bufferSize : {0u, 16u, 4096u}) {
    SCOPED_TRACE(testing::Message() << "read-ahead " << bufferSize);
    freeReadBuffer(buffer_);
    start(bufferSize);
    krnSeekFile(handle_, 0, kKrnSeekSet);
    EXPECT_EQ(deliver(), 1);
    EXPECT_EQ(gSeen.bits, expected);

    freeReadBuffer(buffer_);
    start(bufferSize);
    krnSeekFile(handle_, 0, kKrnSeekEnd);
    EXPECT_EQ(deliver(), 1);
    EXPECT_EQ(gSeen.bits, Bytes(24, 0));
  }
}

}  // namespace
