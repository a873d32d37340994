/*
 * Gives the benchmarks their test files, timed calls into the filter and, for comparison, floors
 * that do the same input and output with plain system calls. Files are built in memory, written to
 * a folder of this process and put back between runs, while layoutOf supplies the offsets the
 * floors and edits need. Loads and saves go through the entry points with callbacks that do next
 * to nothing, so the time measured is the filter's and the kernel layer's. Kernel calls can be
 * counted, logged and replayed without the filter. The host settings are process-wide:
 * loadSettings must run before loadOnly, loadPage or themeLoad, and again after saveFrame, which
 * clears them.
 */
#include "BenchHost.h"

#include <png.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <set>

#include "Krn.h"
#include "KrnHost.h"
#include "KrnTesting.h"

#if defined(QVF_BENCH_GDK)
#include <gdk-pixbuf/gdk-pixbuf.h>
#endif

namespace {

// Empty until benchPath creates the folder. That call constructs the string before it registers
// removeBenchDir, and exit work runs in reverse order, so the string still exists when the folder
// is removed.
std::string& benchDir() {
  static std::string dir;
  return dir;
}

// Runs at exit, where an exception would end the process, so the error code overload is used and a
// failed removal is ignored.
void removeBenchDir() {
  std::error_code ignored;
  if (!benchDir().empty()) std::filesystem::remove_all(benchDir(), ignored);
}

// Reused between calls, so no floor pays for a fresh mapping of its buffer;
// on a page, where the system copies file data fastest. One per thread.
struct Scratch {
  uint8_t* buffer = nullptr;
  size_t size = 0;
  // Memory from the aligned new must go back through the delete of the same alignment.
  ~Scratch() { ::operator delete[](buffer, std::align_val_t(4096)); }
};

// The block only grows, and growing drops its old contents. Each call on a thread hands out the
// same block, so a pointer from an earlier call must not be used once a later call has written to
// the block or enlarged it.
uint8_t* scratch(size_t bytes) {
  thread_local Scratch mine;
  if (mine.size < bytes) {
    ::operator delete[](mine.buffer, std::align_val_t(4096));
    mine.buffer = static_cast<uint8_t*>(::operator new[](bytes, std::align_val_t(4096)));
    mine.size = bytes;
  }
  return mine.buffer;
}

int32_t FLTAPI ignoreRow(uintptr_t, FltBitmap*, uint8_t*, uint32_t, int32_t, int32_t, uintptr_t) {
  return 1;
}

// Leaves the mask to the filter to free, as a host that does not want it.
int32_t FLTAPI ignoreMask(FltBitmap*, int32_t, FltBitmap*, int32_t) { return 1; }

// Owns what prepare lends to a save. There is one for the process, so saves that use these
// callbacks must not overlap.
struct SaveImage {
  FltBitmap image{};
  std::vector<uint8_t> rowBuffer;
  std::vector<uint8_t> palette;
};

SaveImage& saveImage() {
  static SaveImage s;
  return s;
}

int32_t FLTAPI prepare(FltBitmap* bitmap, FltBitmap** prepared, int32_t bits, uint32_t*,
                       uint8_t** rowBuffer, int32_t, uintptr_t, uintptr_t, uint8_t** palette) {
  SaveImage& s = saveImage();
  krnInitBitmap(&s.image, sizeof(FltBitmap), bitmap->width, bitmap->height, bits);
  // The row buffer serves colour and mask rows alike, so it takes the longer of the two. A mask
  // row has one bit per pixel, padded to 4 bytes: a width of 33 gives (33 + 31) / 32 * 4 = 8
  // bytes.
  uint32_t maskRow = static_cast<uint32_t>((bitmap->width + 31) / 32 * 4);
  // This fill is what gets saved as pixels, because nextRow leaves the buffer untouched. Assigning
  // to a kept vector also spares later saves of the same size an allocation.
  s.rowBuffer.assign(s.image.bytesPerLine > maskRow ? s.image.bytesPerLine : maskRow, 0x5A);
  s.palette.assign(8 + 256 * 4, 0x33);
  *prepared = &s.image;
  *rowBuffer = s.rowBuffer.data();
  *palette = s.palette.data();
  return 1;
}

// Only clears the caller's pointers. The storage belongs to saveImage() and is used again by the
// next save.
int32_t FLTAPI release(FltBitmap*, FltBitmap** prepared, uint32_t*, uint8_t** rowBuffer,
                       uint8_t** palette) {
  *prepared = nullptr;
  *rowBuffer = nullptr;
  *palette = nullptr;
  return 1;
}

// The host hands rows it already has: the buffer stays as prepared.
int32_t FLTAPI nextRow(FltBitmap*, FltBitmap*, uint8_t*, int32_t, int32_t, uint32_t, uintptr_t,
                       uintptr_t, uint8_t*) {
  return 1;
}

// Built from single bytes, so p needs no alignment and the result does not depend on the machine's
// byte order.
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

const uint32_t kFloorBlock = 1u << 20;

}  // namespace

// The first call creates the folder and registers its removal; later calls only join the name to
// it. The process id keeps runs side by side apart: name "a.ani" in process 4242 gives
// /tmp/qvf-bench-4242/a.ani when QVF_BENCH_DIR is unset or empty.
std::string benchPath(const std::string& name) {
  if (benchDir().empty()) {
    const char* base = std::getenv("QVF_BENCH_DIR");
    benchDir() = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/qvf-bench-" +
                 std::to_string(getpid());
    std::filesystem::create_directories(benchDir());
    std::atexit(removeBenchDir);
  }
  return benchDir() + "/" + name;
}

// Widens byte by byte without decoding, so paths have to be plain ASCII.
std::wstring wide(const std::string& path) { return std::wstring(path.begin(), path.end()); }

// A short write aborts the run, so no benchmark goes on to time a partial file.
void saveBytes(const std::string& path, const Bytes& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) std::abort();
  if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  close(fd);
}

void restoreBytes(const std::string& path, const Bytes& bytes) {
  // Opened without O_TRUNC: the bytes are overwritten in place, and the ftruncate below then cuts
  // off what an edit added behind them.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  if (fd < 0) std::abort();
  if (pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    std::abort();
  }
  if (ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) std::abort();
  close(fd);
}

Bytes framesFile(int frames, int32_t width, int32_t height, uint16_t bits, bool rate) {
  TestAni cursor;
  // The chunk is built once and repeated, so every frame has the same bytes and the same length.
  Bytes one = iconChunk(makeImage(width, height, bits, 1));
  cursor.frames.assign(static_cast<size_t>(frames), one);
  cursor.frameWidth = static_cast<uint32_t>(width);
  cursor.frameHeight = static_cast<uint32_t>(height);
  cursor.bitCount = bits;
  cursor.hasRate = rate;
  if (rate) cursor.rate.assign(static_cast<size_t>(frames), 6);
  return buildAni(cursor);
}

// Meant for the files framesFile builds. It steps by 8 + size with no pad byte, so chunk sizes
// must be even, and it takes everything behind the "fram" list header as frames, so that list must
// come last.
Layout layoutOf(const Bytes& file) {
  Layout out;
  out.length = static_cast<uint32_t>(file.size());
  // Skips "RIFF", the size field and the form type, 4 bytes each.
  size_t at = 12;
  while (at + 8 <= file.size()) {
    const uint8_t* head = file.data() + at;
    uint32_t size = le32(head + 4);
    if (std::memcmp(head, "LIST", 4) == 0 && at + 12 <= file.size() &&
        std::memcmp(head + 8, "fram", 4) == 0) {
      at += 12;
      while (at + 8 <= file.size()) {
        // Includes the 8-byte chunk header, so at + chunk is where the next frame starts.
        uint32_t chunk = le32(file.data() + at + 4) + 8;
        out.frames.push_back(static_cast<uint32_t>(at));
        out.sizes.push_back(chunk);
        at += chunk;
      }
      break;
    }
    // The first offset behind the chunk: a "rate" chunk at 56 with four 4-byte entries ends at 56
    // + 8 + 16 = 80.
    if (std::memcmp(head, "rate", 4) == 0) out.rateEnd = static_cast<uint32_t>(at + 8 + size);
    at += 8 + size;
  }
  return out;
}

// Call this before the work to be measured; countersNow then gives the calls made since.
void countersReset() { krnTestReset(); }

KernelCounts countersNow() {
  KernelCounts c;
  c.reads = krnTestCalls(kKrnOpRead);
  c.writes = krnTestCalls(kKrnOpWrite);
  c.seeks = krnTestCalls(kKrnOpSeek);
  c.opens = krnTestCalls(kKrnOpOpen);
  return c;
}

// fltInfo takes an open handle, not a name, so the open and the close are part of what a caller
// times here.
int32_t probeLast(const std::string& path) {
  std::wstring name = wide(path);
  int32_t handle = krnOpenFile(name.c_str(), kKrnReadOnly, kKrnPermRead);
  if (handle < 0) return kErrOpen;
  FltImageInfo info{};
  FltPageOptions page{0, 0};  // beyond every frame: the last one
  FltInfoRequest request{handle, &info, &page};
  int32_t result = fltInfo(&request);
  krnCloseFile(handle);
  return result;
}

// Returns the number of frames found, or -1 when the file was not read whole.
int32_t probeFloor(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  struct stat st;
  fstat(fd, &st);
  size_t length = static_cast<size_t>(st.st_size);
  uint8_t* bytes = scratch(length);
  ssize_t got = read(fd, bytes, length);
  close(fd);
  if (got != static_cast<ssize_t>(length)) return -1;
  // The frame list follows the tables; then one size field per frame.
  size_t at = 12;
  int32_t frames = 0;
  while (at + 12 <= length && std::memcmp(bytes + at + 8, "fram", 4) != 0) {
    at += 8 + le32(bytes + at + 4);
  }
  // The first step skips "LIST", its size and "fram"; after that each size field leads to the next
  // frame's header.
  for (at += 12; at + 8 <= length; at += 8 + le32(bytes + at + 4)) frames++;
  return frames;
}

void loadSettings() {
  FltHostSettings settings{ignoreMask, nullptr};
  krnSetSettings(&settings);
}

int32_t loadFrame(const std::string& path, int32_t width, int32_t height, int32_t bits,
                  uint32_t readAhead) {
  loadSettings();
  return loadOnly(path, width, height, bits, readAhead);
}

// Loads frame 1.
int32_t loadOnly(const std::string& path, int32_t width, int32_t height, int32_t bits,
                 uint32_t readAhead) {
  FltBitmap bitmap{};
  krnInitBitmap(&bitmap, sizeof bitmap, width, height, bits);
  // Palette entries for depths up to 8 bits, such as 16 at 4 bits and 256 at 8; 0 for deeper
  // bitmaps, which have no palette.
  bitmap.colors = bits <= 8 ? 1 << bits : 0;
  std::wstring name = wide(path);
  // 32-bit frames, stored or PNG-compressed, are loaded as a host of
  // today's cursors asks for them.
  FltPageOptions page{bits == 32 ? static_cast<uint32_t>(kPageArgb) : 0u, 1};
  FltLoadRequest request{name.c_str(), &bitmap, ignoreRow, 0, readAhead, 0, &page};
  return fltLoad(&request);
}

int32_t loadPage(const std::string& path, int32_t width, int32_t height, int32_t bits,
                 uint32_t readAhead, int32_t pageNumber) {
  FltBitmap bitmap{};
  krnInitBitmap(&bitmap, sizeof bitmap, width, height, bits);
  bitmap.colors = bits <= 8 ? 1 << bits : 0;
  std::wstring name = wide(path);
  // The flags stay 0 at every depth, so unlike loadOnly this loads a 32-bit frame without
  // kPageArgb.
  FltPageOptions page{0, pageNumber};
  FltLoadRequest request{name.c_str(), &bitmap, ignoreRow, 0, readAhead, 0, &page};
  return fltLoad(&request);
}

// The result is less than count when the range runs past the end of the file.
int64_t readRange(const std::string& path, uint64_t offset, uint64_t count) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  uint8_t* bytes = scratch(static_cast<size_t>(count));
  ssize_t got = pread(fd, bytes, static_cast<size_t>(count), static_cast<off_t>(offset));
  close(fd);
  return got;
}

// The file must end with the image's rows, and neither row length may be 0, since both serve as
// divisors below.
int32_t loadFloor(const std::string& path, uint32_t rowBytes, uint32_t rows, uint32_t maskBytes) {
  int fd = open(path.c_str(), O_RDONLY);
  struct stat st;
  fstat(fd, &st);
  size_t length = static_cast<size_t>(st.st_size);
  // The 2048 bytes behind the file's are the target of the row copies, so neither kind of row may
  // be longer than that.
  uint8_t* bytes = scratch(length + 2 * 1024);
  ssize_t got = read(fd, bytes, length);
  close(fd);
  if (got != static_cast<ssize_t>(length)) return -1;
  // The rows end the file: colour rows, then mask rows.
  size_t colour = length - static_cast<size_t>(rows) * (rowBytes + maskBytes);
  uint8_t* row = bytes + length;
  uint32_t sum = 0;
  for (uint32_t i = 0; i < rows; i++) {
    std::memcpy(row, bytes + colour + static_cast<size_t>(i) * rowBytes, rowBytes);
    // One byte of each copied row goes into the result, so the copies cannot be optimised away as
    // unused.
    sum += row[i % rowBytes];
  }
  size_t mask = colour + static_cast<size_t>(rows) * rowBytes;
  for (uint32_t i = 0; i < rows; i++) {
    std::memcpy(row, bytes + mask + static_cast<size_t>(i) * maskBytes, maskBytes);
    sum += row[i % maskBytes];
  }
  // Clearing the top bit keeps the sum from being negative, so -1 can only mean failure.
  return static_cast<int32_t>(sum & 0x7FFFFFFF);
}

int32_t pngFloor(const std::string& path, uint32_t pngOffset, uint32_t pngBytes) {
  int fd = open(path.c_str(), O_RDONLY);
  struct stat st;
  fstat(fd, &st);
  size_t length = static_cast<size_t>(st.st_size);
  uint8_t* bytes = scratch(length);
  ssize_t got = read(fd, bytes, length);
  close(fd);
  // The sum is taken in size_t because two 32-bit values could wrap and pass the check.
  if (got != static_cast<ssize_t>(length) || pngOffset + static_cast<size_t>(pngBytes) > length) {
    return -1;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes + pngOffset, pngBytes)) return -1;
  // The output format has to be set between the two libpng calls: the first fills in the image's
  // own format, and the row stride and buffer size below follow from the one set here.
  image.format = PNG_FORMAT_BGRA;
  size_t stride = PNG_IMAGE_ROW_STRIDE(image);
  // Kept between calls so that its memory is reused. It is shared by all threads, so only one may
  // run this function at a time.
  static std::vector<uint8_t> pixels;
  pixels.resize(PNG_IMAGE_SIZE(image));
  // A negative stride: the bottom row comes first, as the filter hands rows over.
  if (!png_image_finish_read(&image, nullptr, pixels.data(), -static_cast<png_int_32>(stride),
                             nullptr)) {
    return -1;
  }
  // May be the very block that held the file. That does no harm, as the PNG is fully decoded into
  // pixels by now.
  uint8_t* row = scratch(stride);
  uint32_t sum = 0;
  for (uint32_t y = 0; y < image.height; y++) {
    std::memcpy(row, pixels.data() + y * stride, stride);
    sum += row[y % stride];
  }
  return static_cast<int32_t>(sum & 0x7FFFFFFF);
}

// Take the log before calling replayCalls, which makes its own calls on the same kernel layer.
// Copying stops early if an entry cannot be read.
std::vector<KernelCall> loggedCalls() {
  std::vector<KernelCall> calls;
  uint32_t n = krnTestLogSize();
  for (uint32_t i = 0; i < n; i++) {
    KrnCall call;
    if (krnTestLogEntry(i, &call) == 0) break;
    calls.push_back(KernelCall{static_cast<int>(call.op), call.request, call.origin});
  }
  return calls;
}

// Reads and seeks go to the file opened last, as the log entries name no handle. The results are
// summed and returned so that they are used.
int32_t replayCalls(const std::string& path, const std::vector<KernelCall>& calls) {
  static std::vector<uint8_t> buffer;
  std::wstring name = wide(path);
  std::vector<int32_t> handles;
  std::vector<void*> blocks;
  int32_t handle = -1;
  int32_t sum = 0;
  for (const KernelCall& call : calls) {
    switch (call.op) {
      case kKrnOpOpen:
        // For an open, request holds the access mode and origin the permission; for a seek they
        // are the distance and its starting point.
        handle = krnOpenFile(name.c_str(), static_cast<int32_t>(call.request), call.origin);
        if (handle >= 0) handles.push_back(handle);
        break;
      case kKrnOpRead:
        // Grows to the largest read met and is kept, so repeated replays do not pay for it again.
        if (buffer.size() < static_cast<size_t>(call.request)) {
          buffer.resize(static_cast<size_t>(call.request));
        }
        sum += krnReadFile(handle, buffer.data(), static_cast<uint32_t>(call.request));
        break;
      case kKrnOpSeek:
        sum += krnSeekFile(handle, static_cast<int32_t>(call.request), call.origin);
        break;
      case kKrnOpAllocate:
        blocks.push_back(krnAllocate(static_cast<uint32_t>(call.request), 1, __LINE__, L"bench"));
        break;
      // Other operations, writes among them, are passed over. Blocks and files are released after
      // the loop instead.
      default:
        break;
    }
  }
  for (void* p : blocks) krnFree(p, __LINE__, L"bench");
  for (int32_t h : handles) krnCloseFile(h);
  return sum;
}

// A folder that cannot be read gives an empty list, not an exception. The extension is compared
// with its case, so ".ANI" is not listed.
std::vector<std::string> themeFiles() {
  const char* named = std::getenv("QVF_CORPUS");
  std::string dir = named != nullptr && *named != 0 ? named : QVF_BENCH_CORPUS;
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    if (entry.path().extension() == ".ani") files.push_back(entry.path().string());
  }
  // A directory is listed in no fixed order; sorting makes runs comparable.
  std::sort(files.begin(), files.end());
  return files;
}

int32_t themeLoad(const std::string& path) {
  std::wstring name = wide(path);
  int32_t handle = krnOpenFile(name.c_str(), kKrnReadOnly, kKrnPermRead);
  if (handle < 0) return -1;
  FltImageInfo info{};
  FltPageOptions page{0, 1};
  FltInfoRequest probe{handle, &info, &page};
  if (fltInfo(&probe) != kResultOk) {
    krnCloseFile(handle);
    return -1;
  }
  // Copied out because every later probe writes to info again.
  int32_t pages = info.totalPages, loaded = 0;
  for (int32_t n = 1; n <= pages; n++) {
    // The request points at page and info, so changing page in place is enough to aim the next
    // probe at frame n.
    page = FltPageOptions{0, n};
    if (fltInfo(&probe) != kResultOk) continue;
    int32_t bits = static_cast<int32_t>(info.bitsPerPixel);
    if (loadOnly(path, info.width, info.height, bits, 65536) == kResultOk) loaded++;
  }
  krnCloseFile(handle);
  return loaded;
}

// The bitmap passed in describes only size and depth; the pixels come from prepare's row buffer.
int32_t saveFrame(const std::string& path, int32_t width, int32_t height, int32_t bits,
                  uint32_t pageFlags, uint32_t saveFlags, int32_t pageNumber) {
  FltHostSettings settings{nullptr, nullptr};
  krnSetSettings(&settings);
  FltBitmap bitmap{};
  krnInitBitmap(&bitmap, sizeof bitmap, width, height, bits);
  bitmap.viewPerspective = kViewBottomLeft;
  std::wstring name = wide(path);
  FltPageOptions page{pageFlags, pageNumber};
  FltSaveRequest request{name.c_str(), &bitmap, bits,    saveFlags, 0, 0,
                         &page,        prepare, release, nextRow};
  return fltSave(&request);
}

int32_t deleteFrame(const std::string& path, int32_t pageNumber) {
  std::wstring name = wide(path);
  FltPageOptions page{0, pageNumber};
  FltDeleteRequest request{name.c_str(), pageNumber, &page};
  return fltDeletePage(&request);
}

// The offsets of each move refer to the file as the moves before it left it. Returns 1, or -1 when
// a call fails.
int32_t editFloor(const std::string& path, const std::vector<Move>& moves, uint32_t at,
                  uint32_t written) {
  int fd = open(path.c_str(), O_RDWR);
  if (fd < 0) return -1;
  // Large enough for the final write as well. What that write puts into the file is whatever the
  // block holds, as only its length matters here.
  uint8_t* block = scratch(kFloorBlock > written ? kFloorBlock : written);
  for (const Move& m : moves) {
    // Asked again for every move, since the one before may have changed the length.
    struct stat st;
    fstat(fd, &st);
    int64_t length = st.st_size;
    if (m.from == m.to || m.from >= length) continue;
    int64_t tail = length - m.from;
    if (m.to < m.from) {
      // Towards the start, blocks go front to back, so an overlapping tail is read before it is
      // overwritten. With from 100, to 60 and a length of 1000, the 900 bytes end at 960 and the
      // file is cut there.
      for (int64_t done = 0; done < tail; done += kFloorBlock) {
        size_t n = static_cast<size_t>(tail - done < kFloorBlock ? tail - done : kFloorBlock);
        if (pread(fd, block, n, m.from + done) != static_cast<ssize_t>(n)) return -1;
        if (pwrite(fd, block, n, m.to + done) != static_cast<ssize_t>(n)) return -1;
      }
      if (ftruncate(fd, m.to + tail) != 0) return -1;
    } else {
      int64_t shift = static_cast<int64_t>(m.to) - m.from;
      // Towards the end, the last block goes first for the same reason, and writing beyond the old
      // end makes the file grow. A tail of 2.5 MiB moves as 1 MiB, 1 MiB and then its first half
      // MiB.
      for (int64_t end = length; end > m.from;) {
        size_t n = static_cast<size_t>(end - m.from < kFloorBlock ? end - m.from : kFloorBlock);
        end -= static_cast<int64_t>(n);
        if (pread(fd, block, n, end) != static_cast<ssize_t>(n)) return -1;
        if (pwrite(fd, block, n, end + shift) != static_cast<ssize_t>(n)) return -1;
      }
    }
  }
  if (written > 0 && pwrite(fd, block, written, at) != static_cast<ssize_t>(written)) return -1;
  close(fd);
  return 1;
}

#if defined(QVF_BENCH_GDK)
bool peerAvailable() { return true; }

int32_t peerDecode(const std::string& path) {
  GError* error = nullptr;
  GdkPixbufAnimation* animation = gdk_pixbuf_animation_new_from_file(path.c_str(), &error);
  if (animation == nullptr) {
    if (error != nullptr) g_error_free(error);
    return -1;
  }
  // The animation keeps ownership of this picture, so its width is read before the animation is
  // released and the picture itself is not.
  GdkPixbuf* frame = gdk_pixbuf_animation_get_static_image(animation);
  int32_t result = frame != nullptr ? gdk_pixbuf_get_width(frame) : -1;
  g_object_unref(animation);
  return result;
}

int32_t peerDecodePng(const std::string& path) {
  GError* error = nullptr;
  GdkPixbuf* picture = gdk_pixbuf_new_from_file(path.c_str(), &error);
  if (picture == nullptr) {
    if (error != nullptr) g_error_free(error);
    return -1;
  }
  int32_t result = gdk_pixbuf_get_width(picture);
  g_object_unref(picture);
  return result;
}

// Counts the frames the animation holds by stepping its iterator through
// its steps: each distinct image met is a frame.
int32_t peerTheme(const std::string& path) {
  GError* error = nullptr;
  GdkPixbufAnimation* animation = gdk_pixbuf_animation_new_from_file(path.c_str(), &error);
  if (animation == nullptr) {
    if (error != nullptr) g_error_free(error);
    return -1;
  }
  // Pictures are told apart by address, not by content: two equal-looking frames held as separate
  // objects count as two.
  std::set<GdkPixbuf*> seen;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GTimeVal now{0, 0};
  // The iterator runs on the time passed in, not on the clock, so stepping through the animation
  // never waits.
  GdkPixbufAnimationIter* iter = gdk_pixbuf_animation_get_iter(animation, &now);
  // The limit ends the walk through an animation that repeats for ever.
  for (int step = 0; step < 4096; step++) {
    seen.insert(gdk_pixbuf_animation_iter_get_pixbuf(iter));
    int delay = gdk_pixbuf_animation_iter_get_delay_time(iter);
    // A negative delay means the picture stays for good, so no step follows.
    if (delay < 0) break;
    // Milliseconds to microseconds: a delay of 100 adds 100000. A delay of 0 counts as 1 ms,
    // otherwise the time would stand still and so would the iterator.
    g_time_val_add(&now, (delay > 0 ? delay : 1) * 1000L);
    gdk_pixbuf_animation_iter_advance(iter, &now);
  }
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_object_unref(iter);
  g_object_unref(animation);
  return static_cast<int32_t>(seen.size());
}
#else
bool peerAvailable() { return false; }
int32_t peerDecode(const std::string&) { return -1; }
int32_t peerDecodePng(const std::string&) { return -1; }
int32_t peerTheme(const std::string&) { return -1; }
#endif
