#include "cursor/StaticCursor.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "cursor/AniHost.h"
#include "cursor/CursorFields.h"
#include "cursor/Edits.h"
#include "files/RegularFile.h"
#include "files/SafeEdit.h"

namespace anitool {

namespace {

std::string errorText() { return std::strerror(errno); }

// Reads up to length bytes from the start of fd; false on a read error.
bool readUpTo(int fd, uint8_t* bytes, size_t length, size_t* got) {
  *got = 0;
  while (*got < length) {
    ssize_t n = read(fd, bytes + *got, length - *got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    *got += static_cast<size_t>(n);
  }
  return true;
}

// The whole of a regular file of at most limit bytes.
bool readWhole(const std::string& path, uint64_t limit, std::vector<uint8_t>* bytes, std::string* why) {
  int fd = -1;
  if (openRegularFile(path, O_RDONLY, &fd, why) != FileCheck::kRegular) return false;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *why = errorText();
    close(fd);
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) > limit) {
    *why = "larger than " + std::to_string(limit >> 20) + " MB, which no static cursor is";
    close(fd);
    return false;
  }
  bytes->resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  bool ok = readUpTo(fd, bytes->data(), bytes->size(), &got);
  if (!ok) *why = errorText();
  close(fd);
  bytes->resize(got);
  return ok;
}

void put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out->push_back(static_cast<uint8_t>(v >> shift));
}

void putTag(std::vector<uint8_t>* out, const char* tag) { out->insert(out->end(), tag, tag + 4); }

// A file in memory that no file system names, for the filter to open by
// the name /proc gives its descriptor: nothing of it is ever left on disk,
// however the run ends, and a full disk does not stop a read.
bool makeMemoryFile(int* fd, std::string* path, std::string* why) {
  *fd = memfd_create("anitool-static", MFD_CLOEXEC);
  if (*fd < 0) {
    *why = "cannot make a file in memory: " + errorText();
    return false;
  }
  *path = "/proc/self/fd/" + std::to_string(*fd);
  return true;
}

}  // namespace

CursorKind sniffCursorFile(const std::string& path, std::string* why) {
  int fd = -1;
  if (openRegularFile(path, O_RDONLY, &fd, why) != FileCheck::kRegular) return CursorKind::kUnreadable;
  uint8_t head[6] = {};
  size_t got = 0;
  bool ok = readUpTo(fd, head, sizeof head, &got);
  if (!ok) *why = errorText();
  close(fd);
  if (!ok) return CursorKind::kUnreadable;
  if (got >= 4 && std::memcmp(head, "RIFF", 4) == 0) return CursorKind::kAnimated;
  if (got == 6 && head[0] == 0 && head[1] == 0 && (head[2] == 1 || head[2] == 2) && head[3] == 0 &&
      (head[4] != 0 || head[5] != 0)) {
    return CursorKind::kStatic;
  }
  *why = "neither an animated cursor nor a static cursor or icon";
  return CursorKind::kOther;
}

StaticAsAni::~StaticAsAni() {
  if (fd_ >= 0) close(fd_);
}

bool StaticAsAni::make(const std::string& staticPath, std::string* why) {
  std::vector<uint8_t> icon;
  if (!readWhole(staticPath, kMaxStaticBytes, &icon, why)) return false;
  // Every size below fits in 32 bits: the icon is at most kMaxStaticBytes.
  const uint64_t pad = icon.size() % 2;
  const uint64_t listSize = 4 + 8 + uint64_t{icon.size()} + pad;
  const uint64_t riffSize = 4 + (8 + 36) + (8 + listSize);
  if (riffSize > UINT32_MAX) {
    *why = "too large for an animated cursor";
    return false;
  }
  std::vector<uint8_t> ani;
  ani.reserve(static_cast<size_t>(riffSize + 8));
  putTag(&ani, "RIFF");
  put32(&ani, static_cast<uint32_t>(riffSize));
  putTag(&ani, "ACON");
  putTag(&ani, "anih");
  put32(&ani, 36);
  put32(&ani, 36);  // the header's own size
  put32(&ani, 1);   // frames
  put32(&ani, 1);   // steps
  for (int i = 0; i < 4; i++) put32(&ani, 0);  // width, height, bit count, planes: the icon's own
  put32(&ani, 0);   // display rate: one image, shown until the pointer changes
  put32(&ani, 1);   // frames are icon resources
  putTag(&ani, "LIST");
  put32(&ani, static_cast<uint32_t>(listSize));
  putTag(&ani, "fram");
  putTag(&ani, "icon");
  put32(&ani, static_cast<uint32_t>(icon.size()));
  ani.insert(ani.end(), icon.begin(), icon.end());
  if (pad != 0) ani.push_back(0);

  std::string path;
  if (!makeMemoryFile(&fd_, &path, why)) return false;
  if (!writeAll(fd_, ani.data(), ani.size())) {
    *why = "cannot write a file in memory: " + errorText();
    return false;
  }
  path_ = path;
  return true;
}

bool StaticInputs::take(StaticReading reading, std::vector<std::string>* positional, std::string* input,
                        std::string* why) {
  size_t inputs = 0;
  if (reading == StaticReading::kEveryInput) inputs = positional->size();
  if (reading == StaticReading::kFirstInput) inputs = std::min<size_t>(1, positional->size());
  for (size_t i = 0; i < inputs; i++) {
    std::string& path = (*positional)[i];
    std::string ignored;
    if (sniffCursorFile(path, &ignored) != CursorKind::kStatic) continue;
    *input = path;
    struct stat in;
    struct stat out;
    if (reading == StaticReading::kFirstInput && positional->size() > 1 && stat(path.c_str(), &in) == 0 &&
        stat((*positional)[1].c_str(), &out) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
      *why = "is the cursor itself; not replaced";
      *input = (*positional)[1];
      return false;
    }
    made_.push_back(std::make_unique<StaticAsAni>());
    if (!made_.back()->make(path, why)) return false;
    path = made_.back()->path();
  }
  return true;
}

namespace {

bool planAnimated(const std::string& path, PlaybackPlan* plan, std::string* why) {
  FltImageInfo first{};
  FltPageOptions options{};
  int32_t result = probeFrame(path, 1, &first, &options);
  if (result != kResultOk) {
    *why = resultMeaning(result) + " (result " + std::to_string(result) + ")";
    return false;
  }
  if (first.totalPages > kMaxReadFrames) {
    *why = "has " + std::to_string(first.totalPages) + " frames; the tool visits at most " +
           std::to_string(kMaxReadFrames);
    return false;
  }
  LoadFailure failure;
  if (planPlayback(path, first.totalPages, true, plan, &failure) != kResultOk) {
    *why = loadFailureWords(failure);
    return false;
  }
  return true;
}

}  // namespace

std::string loadFailureWords(const LoadFailure& failure) {
  std::string image = failure.image > 0 ? " image " + std::to_string(failure.image) : "";
  return "frame " + std::to_string(failure.frame) + image + ": " + resultMeaning(failure.result) + " (result " +
         std::to_string(failure.result) + ")";
}

bool planAnyCursor(const std::string& path, std::unique_ptr<StaticAsAni>* made, std::string* file,
                   PlaybackPlan* plan, std::string* why) {
  switch (sniffCursorFile(path, why)) {
    case CursorKind::kAnimated:
      *file = path;
      return planAnimated(path, plan, why);
    case CursorKind::kStatic:
      *made = std::make_unique<StaticAsAni>();
      if (!(*made)->make(path, why)) return false;
      *file = (*made)->path();
      return planAnimated(*file, plan, why);
    case CursorKind::kOther:
    case CursorKind::kUnreadable:
      break;
  }
  return false;
}

bool readAnyCursor(const std::string& path, Playback* playback, std::string* why) {
  *playback = Playback{};
  std::unique_ptr<StaticAsAni> made;
  std::string file;
  PlaybackPlan plan;
  if (!planAnyCursor(path, &made, &file, &plan, why)) return false;
  for (size_t i = 0; i < plan.frames.size(); i++) {
    PlayFrame frame;
    LoadFailure failure;
    if (loadPlannedFrame(file, &plan, i, &frame, &failure) != kResultOk) {
      *why = loadFailureWords(failure);
      *playback = Playback{};
      return false;
    }
    playback->frames.push_back(std::move(frame));
  }
  playback->steps = std::move(plan.steps);
  return true;
}

namespace {

// Every entry's hotspot, through the field editor's static form.
int32_t writeStaticHotspot(const std::string& path, uint16_t x, uint16_t y) {
  FieldEditor* editor = nullptr;
  int32_t result = fieldOpen(widenPath(path).c_str(), kFieldEditStatic, &editor);
  if (result != kResultOk) return result;
  return fieldClose(editor, fieldWriteHotspot(editor, 0, x, y));
}

}  // namespace

bool writeStaticCursor(const std::string& out, const Picture& picture, int32_t bitsPerPixel, uint16_t hotspotX,
                       uint16_t hotspotY, std::string* why) {
  auto write = [&](const std::string& temporary, std::string* detail) {
    int32_t result = saveFrame(temporary, picture, bitsPerPixel, SaveMode::kStatic, 1, detail);
    bool saved = result == kResultOk;
    if (saved && (hotspotX != 0 || hotspotY != 0)) result = writeStaticHotspot(temporary, hotspotX, hotspotY);
    if (result == kResultOk) return true;
    if (saved || detail->empty()) {
      *detail = (saved ? fieldMeaning(result) : resultMeaning(result)) + " (result " + std::to_string(result) + ")";
    }
    return false;
  };
  return writeNamedFileAtomically(out, write, why);
}

}  // namespace anitool
