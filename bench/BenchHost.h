// What the benchmarks share: their files, the host callbacks each entry point
// needs, and the floors, the least work the same result needs on this machine.
#ifndef QVF_BENCH_BENCHHOST_H
#define QVF_BENCH_BENCHHOST_H

#include <cstdint>
#include <string>
#include <vector>

#include "AniBuilder.h"
#include "FltHost.h"

// A folder of this run, removed at exit.
std::string benchPath(const std::string& name);
std::wstring wide(const std::string& path);
void saveBytes(const std::string& path, const Bytes& bytes);
// Puts the file back as it was: same bytes, same length.
void restoreBytes(const std::string& path, const Bytes& bytes);

// A file of frames one-image frames of width x height at bits, with a "rate"
// table when rate is set.
Bytes framesFile(int frames, int32_t width, int32_t height, uint16_t bits, bool rate);
// The offsets of every frame chunk in such a file, and of the end of its
// "rate" chunk (0 without one).
struct Layout {
  std::vector<uint32_t> frames;  // chunk offsets, frame 1 first
  std::vector<uint32_t> sizes;   // whole chunk lengths
  uint32_t rateEnd = 0;
  uint32_t length = 0;
};
Layout layoutOf(const Bytes& file);

// ---- Kernel bookkeeping around one call ----
struct KernelCounts {
  uint64_t reads = 0, writes = 0, seeks = 0, opens = 0;
  uint64_t calls() const { return reads + writes + seeks; }
};
void countersReset();
KernelCounts countersNow();

// ---- Probe ----
int32_t probeLast(const std::string& path);
// One read of the whole file, then the chunk headers followed in memory.
int32_t probeFloor(const std::string& path);

// ---- Load ----
// fltLoad of frame 1 into a bitmap of the frame's size and depth, with a row
// callback and a mask receiver that do nothing.
int32_t loadFrame(const std::string& path, int32_t width, int32_t height, int32_t bits,
                  uint32_t readAhead);
// The same without setting the kernel's settings first, which are
// process-wide: for threads, once loadSettings() has run.
void loadSettings();
int32_t loadOnly(const std::string& path, int32_t width, int32_t height, int32_t bits,
                 uint32_t readAhead);
// The same for frame page (1-based) of the file.
int32_t loadPage(const std::string& path, int32_t width, int32_t height, int32_t bits,
                 uint32_t readAhead, int32_t page);
// Opens, reads the file with one read, copies the colour rows and the mask
// rows out one by one, closes.
int32_t loadFloor(const std::string& path, uint32_t rowBytes, uint32_t rows, uint32_t maskBytes);
// The floor of a PNG-compressed frame: one read of the file, the image's
// pngBytes at pngOffset decoded by libpng from memory to blue, green, red,
// alpha bottom row first, and a copy per row.
int32_t pngFloor(const std::string& path, uint32_t pngOffset, uint32_t pngBytes);

// Opens the file, reads count bytes at offset with one positioned read,
// closes: the bytes read, or -1.
int64_t readRange(const std::string& path, uint64_t offset, uint64_t count);

// ---- The kernel alone ----
// The kernel calls of the last call log (krnTestReset() first), made again
// straight on the kernel with the same sizes: what those calls cost without
// the filter. Allocations are freed at the end, files closed there.
struct KernelCall {
  int op;
  int64_t request;
  int32_t origin;
};
std::vector<KernelCall> loggedCalls();
int32_t replayCalls(const std::string& path, const std::vector<KernelCall>& calls);

// ---- A whole theme ----
// The .ani files of the corpus folder (QVF_CORPUS, else the one beside the
// source tree), sorted by name.
std::vector<std::string> themeFiles();
// Every frame of the file probed (fltInfo) and loaded (fltLoad) as a host
// showing a folder of cursors does; the frames loaded, or -1 when the first
// probe fails (no frame counted). A frame that fails to load is not counted.
int32_t themeLoad(const std::string& path);
// gdk-pixbuf's animation of the file, every frame decoded; the frames it
// holds, or -1 when it refuses the file.
int32_t peerTheme(const std::string& path);

// ---- Edit ----
int32_t saveFrame(const std::string& path, int32_t width, int32_t height, int32_t bits,
                  uint32_t pageFlags, uint32_t saveFlags, int32_t pageNumber);
int32_t deleteFrame(const std::string& path, int32_t pageNumber);
// One tail move: the bytes from `from` to the end start at `to` afterwards.
struct Move {
  uint32_t from, to;
};
// The moves done with 1 MiB blocks, then `written` bytes written at `at`.
int32_t editFloor(const std::string& path, const std::vector<Move>& moves, uint32_t at,
                  uint32_t written);

// ---- Peer ----
bool peerAvailable();
int32_t peerDecode(const std::string& path);
// gdk-pixbuf's own PNG loader on a .png file; its width, or -1.
int32_t peerDecodePng(const std::string& path);

#endif
