/*
 * Tells cursor files apart by their first bytes, reads animated and static ones along one path,
 * and writes static ones. Reading goes from sniffCursorFile through a probe of frame 1 and
 * planPlayback to one load per frame, and each stage that fails leaves its reason in why. Writing
 * saves the pictures to a temporary file first and sets hotspots in it afterwards, all inside the
 * callback given to writeNamedFileAtomically.
 */
#include "cursor/StaticCursor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <vector>

#include "cursor/AniHost.h"
#include "cursor/CursorFields.h"
#include "files/FileKind.h"
#include "files/RegularFile.h"
#include "files/SafeEdit.h"

namespace anitool {

namespace {

std::string errorText() { return std::strerror(errno); }

// Reads up to length bytes from the start of fd; false on a read error.
bool readUpTo(int fd, uint8_t* bytes, size_t length, size_t* got) {
  *got = 0;
  // read may return fewer bytes than asked for, so it is repeated until the buffer is full or the
  // file ends. A signal's interruption is retried. A short file is no error: it returns true with
  // got below length.
  while (*got < length) {
    ssize_t n = read(fd, bytes + *got, length - *got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    *got += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

CursorKind sniffCursorFile(const std::string& path, std::string* why) {
  int fd = -1;
  if (openRegularFile(path, O_RDONLY, &fd, why) != FileCheck::kRegular) return CursorKind::kUnreadable;
  uint8_t head[6] = {};
  size_t got = 0;
  bool ok = readUpTo(fd, head, sizeof head, &got);
  // The text is taken before close, which may change errno.
  if (!ok) *why = errorText();
  close(fd);
  if (!ok) return CursorKind::kUnreadable;
  // Four bytes decide this case, while a directory needs all six. The bytes 0 0 2 0 1 0 are a
  // cursor directory of one image; with a last pair of 0 0 it would hold none and is not taken as
  // static.
  if (got >= 4 && std::memcmp(head, "RIFF", 4) == 0) return CursorKind::kAnimated;
  if (got == 6 && head[0] == 0 && head[1] == 0 && (head[2] == 1 || head[2] == 2) && head[3] == 0 &&
      (head[4] != 0 || head[5] != 0)) {
    return CursorKind::kStatic;
  }
  // libmagic is asked only to word the refusal. Whatever it answers, the file stays kOther.
  FileType type = fileType(path);
  if (type.kind == FileKind::kPicture) {
    *why = "a " + type.name + " picture, not a cursor (anitool create makes one of a PNG picture)";
  } else if (type.kind == FileKind::kXcursor) {
    *why = "an X11 cursor, not a Windows one (anitool theme export makes a pack of an X11 theme)";
  } else {
    *why = "neither an animated cursor nor a static cursor or icon";
  }
  return CursorKind::kOther;
}

// Looks at no positional for kNone, at the first for kFirstInput and at each for kEveryInput.
// Positionals that are not static cursors are passed over, even unreadable ones, whose reason is
// dropped here. After success, input holds the last static one found and is untouched if there was
// none.
bool StaticInputs::take(StaticReading reading, std::vector<std::string>* positional, std::string* input,
                        std::string* why) {
  size_t inputs = 0;
  if (reading == StaticReading::kEveryInput) inputs = positional->size();
  if (reading == StaticReading::kFirstInput) inputs = std::min<size_t>(1, positional->size());
  for (size_t i = 0; i < inputs; i++) {
    const std::string& path = (*positional)[i];
    std::string ignored;
    if (sniffCursorFile(path, &ignored) != CursorKind::kStatic) continue;
    *input = path;
    struct stat in;
    struct stat out;
    // Device and inode are compared rather than paths, so a link or another spelling of the same
    // file is caught. An output that does not exist yet fails its stat and so cannot clash.
    if (reading == StaticReading::kFirstInput && positional->size() > 1 && stat(path.c_str(), &in) == 0 &&
        stat((*positional)[1].c_str(), &out) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
      *why = "is the cursor itself; not replaced";
      *input = (*positional)[1];
      return false;
    }
  }
  return true;
}

namespace {

// Serves static files as well as animated ones. The probe of frame 1 comes first because its
// totalPages is the frame count that planPlayback needs.
bool planAnimated(const std::string& path, PlaybackPlan* plan, std::string* why) {
  FltImageInfo first{};
  FltPageOptions options{};
  int32_t result = probeFrame(path, 1, &first, &options);
  if (result != kResultOk) {
    *why = resultMeaning(result) + " (result " + std::to_string(result) + ")";
    return false;
  }
  // Checked before planning, which probes each frame: 1024 frames pass, 1025 are refused.
  if (first.totalPages > kMaxReadFrames) {
    *why = "has " + std::to_string(first.totalPages) + " frames; the tool visits at most " +
           std::to_string(kMaxReadFrames);
    return false;
  }
  LoadFailure failure;
  // The true asks for every size of each frame, not just its first image.
  if (planPlayback(path, first.totalPages, true, plan, &failure) != kResultOk) {
    *why = loadFailureWords(failure);
    return false;
  }
  return true;
}

}  // namespace

std::string loadFailureWords(const LoadFailure& failure) {
  // Image 0 stands for the frame's first image and is left out of the text, so frame 2 with image
  // 0 reads "frame 2: ...".
  std::string image = failure.image > 0 ? " image " + std::to_string(failure.image) : "";
  return "frame " + std::to_string(failure.frame) + image + ": " + resultMeaning(failure.result) + " (result " +
         std::to_string(failure.result) + ")";
}

bool planAnyCursor(const std::string& path, PlaybackPlan* plan, std::string* why) {
  // For the two refused kinds, why already holds the reason from sniffCursorFile.
  switch (sniffCursorFile(path, why)) {
    case CursorKind::kAnimated:
    case CursorKind::kStatic:
      return planAnimated(path, plan, why);
    case CursorKind::kOther:
    case CursorKind::kUnreadable:
      break;
  }
  return false;
}

bool readAnyCursor(const std::string& path, Playback* playback, std::string* why) {
  *playback = Playback{};
  PlaybackPlan plan;
  if (!planAnyCursor(path, &plan, why)) return false;
  // Loads exactly what was planned, one frame after another, and gives up at the first failure
  // with an empty playback.
  for (size_t i = 0; i < plan.frames.size(); i++) {
    PlayFrame frame;
    LoadFailure failure;
    if (loadPlannedFrame(path, &plan, i, &frame, &failure) != kResultOk) {
      *why = loadFailureWords(failure);
      *playback = Playback{};
      return false;
    }
    playback->frames.push_back(std::move(frame));
  }
  // Taken after the loop, since loading can fill in the steps' delays.
  playback->steps = std::move(plan.steps);
  return true;
}

namespace {

// Every entry's hotspot, through the field editor's static form.
int32_t writeStaticHotspot(const std::string& path, uint16_t x, uint16_t y) {
  FieldEditor* editor = nullptr;
  int32_t result = fieldOpen(widenPath(path).c_str(), kFieldEditStatic, &editor);
  if (result != kResultOk) return result;
  // Once the editor is open it is closed whether or not the write worked. fieldClose receives the
  // write's result, and its own result is the one returned.
  return fieldClose(editor, fieldWriteHotspot(editor, 0, x, y));
}

int32_t writeStaticImageHotspots(const std::string& path, const std::vector<ImageHotspot>& hotspots) {
  FieldEditor* editor = nullptr;
  int32_t result = fieldOpen(widenPath(path).c_str(), kFieldEditStatic, &editor);
  if (result != kResultOk) return result;
  // Stops at the first hotspot that fails, and that result goes on to fieldClose.
  for (size_t i = 0; i < hotspots.size() && result == kResultOk; i++) result = writeImageHotspot(editor, hotspots[i]);
  return fieldClose(editor, result);
}

}  // namespace

bool writeStaticCursor(const std::string& out, const std::vector<Picture>& sizes, int32_t bitsPerPixel,
                       const std::vector<ImageHotspot>& hotspots, std::string* why) {
  auto write = [&](const std::string& temporary, std::string* detail) {
    int32_t result = kResultOk;
    for (size_t k = 0; k < sizes.size() && result == kResultOk; k++) {
      // The order matters: the first picture creates the file, and each later one is added to the
      // directory already there.
      SaveMode mode = k == 0 ? SaveMode::kStatic : SaveMode::kAddStaticImage;
      result = saveFrame(temporary, sizes[k], bitsPerPixel, mode, 1, detail);
    }
    bool saved = result == kResultOk;
    // Hotspots come last because their entries exist only once all sizes are saved.
    if (saved) result = writeStaticImageHotspots(temporary, hotspots);
    if (result == kResultOk) return true;
    // A failed save keeps the detail saveFrame gave, if it gave one. Once saved, the result comes
    // from the field editor and is worded by fieldMeaning instead of resultMeaning.
    if (saved || detail->empty()) {
      *detail = (saved ? fieldMeaning(result) : resultMeaning(result)) + " (result " + std::to_string(result) + ")";
    }
    return false;
  };
  return writeNamedFileAtomically(out, write, why);
}

bool writeStaticCursor(const std::string& out, const Picture& picture, int32_t bitsPerPixel, uint16_t hotspotX,
                       uint16_t hotspotY, std::string* why) {
  auto write = [&](const std::string& temporary, std::string* detail) {
    int32_t result = saveFrame(temporary, picture, bitsPerPixel, SaveMode::kStatic, 1, detail);
    bool saved = result == kResultOk;
    // For (0, 0) the field editor is not opened and the file stays as saveFrame wrote it.
    if (saved && (hotspotX != 0 || hotspotY != 0)) result = writeStaticHotspot(temporary, hotspotX, hotspotY);
    if (result == kResultOk) return true;
    if (saved || detail->empty()) {
      *detail = (saved ? fieldMeaning(result) : resultMeaning(result)) + " (result " + std::to_string(result) + ")";
    }
    return false;
  };
  // The callback sees only the temporary path; its false return and detail report the failure to
  // writeNamedFileAtomically.
  return writeNamedFileAtomically(out, write, why);
}

}  // namespace anitool
