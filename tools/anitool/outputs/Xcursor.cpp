// The X11 cursor file, written by libXcursor's own writer onto the
// temporary output. libXcursor takes an array of image records; each record
// here points at one premultiplied buffer per image of a frame, shared by
// every step that shows the frame, so memory follows the frames, not the
// steps.
#include <X11/Xcursor/Xcursor.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "cursor/Jiffies.h"
#include "cursor/Playback.h"
#include "files/SafeEdit.h"
#include "outputs/Xcursor.h"
#include "pictures/Resample.h"

namespace anitool {

namespace {

// libXcursor's pixels are premultiplied ARGB; the pictures hold straight
// alpha. Rounded to the nearest.
uint8_t premultiply(uint8_t colour, uint8_t alpha) {
  return static_cast<uint8_t>((uint32_t{colour} * alpha + 127) / 255);
}

XcursorPixel premultipliedArgb(const uint8_t* rgba) {
  uint8_t a = rgba[3];
  return static_cast<XcursorPixel>(a) << 24 | static_cast<XcursorPixel>(premultiply(rgba[0], a)) << 16 |
         static_cast<XcursorPixel>(premultiply(rgba[1], a)) << 8 | premultiply(rgba[2], a);
}

uint64_t imageBytes(const SizedImage& image) {
  return XCURSOR_FILE_TOC_LEN + XCURSOR_IMAGE_HEADER_LEN +
         uint64_t{4} * static_cast<uint64_t>(image.width) * static_cast<uint64_t>(image.height);
}

// One image of a frame as libXcursor takes it; the steps' records point at
// its pixels.
struct FrameImage {
  XcursorImage record{};  // all but the delay
  std::vector<XcursorPixel> pixels;
};

FrameImage frameImage(const Picture& picture, uint16_t hotspotX, uint16_t hotspotY) {
  FrameImage out;
  out.pixels.reserve(static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height));
  for (int32_t y = 0; y < picture.height; y++) {
    for (int32_t x = 0; x < picture.width; x++) out.pixels.push_back(premultipliedArgb(picture.pixel(x, y)));
  }
  XcursorImage& r = out.record;
  r.version = XCURSOR_IMAGE_VERSION;
  r.width = static_cast<XcursorDim>(picture.width);
  r.height = static_cast<XcursorDim>(picture.height);
  r.size = std::max(r.width, r.height);
  // libXcursor refuses a hotspot outside the image; a damaged entry's is
  // brought to the nearest edge.
  r.xhot = std::min<XcursorDim>(hotspotX, r.width - 1);
  r.yhot = std::min<XcursorDim>(hotspotY, r.height - 1);
  r.pixels = out.pixels.data();
  return out;
}

// Where libXcursor's writer goes: the temporary's descriptor, through a
// buffer. The writer hands over every field and every pixel as 4 bytes of
// their own, and a system call for each made the write of a large cursor
// take longer than its decoding; the buffer goes out before each seek and
// at the end.
const size_t kSinkBuffer = size_t{1} << 18;

struct Sink {
  int fd = -1;
  int error = 0;
  std::vector<unsigned char> held;

  bool flush() {
    if (held.empty()) return true;
    bool ok = writeAll(fd, held.data(), held.size());
    if (!ok) error = errno;
    held.clear();
    return ok;
  }
};

int writeToSink(XcursorFile* file, unsigned char* bytes, int length) {
  Sink* sink = static_cast<Sink*>(file->closure);
  if (length < 0) return -1;
  if (sink->held.size() + static_cast<size_t>(length) > kSinkBuffer && !sink->flush()) return -1;
  if (static_cast<size_t>(length) >= kSinkBuffer) {
    if (!writeAll(sink->fd, bytes, static_cast<size_t>(length))) {
      sink->error = errno;
      return -1;
    }
    return length;
  }
  sink->held.insert(sink->held.end(), bytes, bytes + length);
  return length;
}

int seekSink(XcursorFile* file, long offset, int whence) {
  Sink* sink = static_cast<Sink*>(file->closure);
  if (!sink->flush()) return -1;
  off_t at = lseek(sink->fd, static_cast<off_t>(offset), whence);
  if (at < 0) sink->error = errno;
  return at < 0 || at > INT_MAX ? -1 : static_cast<int>(at);
}

int readNothing(XcursorFile*, unsigned char*, int) { return -1; }

}  // namespace

uint64_t xcursorImageCount(const PlaybackPlan& plan) {
  std::vector<uint64_t> perFrame(plan.frames.size());
  for (size_t i = 0; i < plan.frames.size(); i++) perFrame[i] = sizedImages(plan, i).size();
  uint64_t count = 0;
  for (const Step& step : plan.steps) count += perFrame[static_cast<size_t>(step.frame)];
  return count;
}

uint64_t xcursorImageBytes(const PlaybackPlan& plan) {
  std::vector<uint64_t> perFrame(plan.frames.size());
  for (size_t i = 0; i < plan.frames.size(); i++) {
    for (const SizedImage& image : sizedImages(plan, i)) perFrame[i] += imageBytes(image);
  }
  uint64_t total = XCURSOR_FILE_HEADER_LEN;
  for (const Step& step : plan.steps) total += perFrame[static_cast<size_t>(step.frame)];
  return total;
}

bool writeXcursor(const std::string& out, const std::string& path, PlaybackPlan* plan, LoadFailure* failure,
                  std::string* detail) {
  *failure = LoadFailure{};
  if (plan->steps.empty()) {
    *detail = "the cursor has no step to show";
    return false;
  }
  if (xcursorImageCount(*plan) > kXcursorMaxImages) {
    *detail = "more images than libXcursor reads";
    return false;
  }
  if (xcursorImageBytes(*plan) > UINT32_MAX) {
    *detail = "larger than an X11 cursor's 32-bit offsets reach";
    return false;
  }
  // Every frame is loaded, so that a damaged one is found as before; only
  // those a step shows are kept.
  std::vector<bool> shown(plan->frames.size(), false);
  for (const Step& step : plan->steps) shown[static_cast<size_t>(step.frame)] = true;
  std::vector<std::vector<FrameImage>> frames(plan->frames.size());
  for (size_t i = 0; i < plan->frames.size(); i++) {
    PlayFrame frame;
    if (loadPlannedFrame(path, plan, i, &frame, failure) != kResultOk) return false;
    if (!shown[i]) continue;
    for (const SizedImage& sized : sizedImages(*plan, i)) {
      const PlayImage& held = frame.images[sized.source];
      if (!sized.scaled) {
        frames[i].push_back(frameImage(held.picture, sized.hotspotX, sized.hotspotY));
        continue;
      }
      // Scaled, turned into libXcursor's pixels and let go: one scaled
      // picture at a time beside the frame.
      Picture scaled;
      if (!resamplePicture(held.picture, sized.width, sized.height, &scaled)) {
        *detail = "cannot scale frame " + std::to_string(i + 1) + " to " + std::to_string(sized.width) + "x" +
                  std::to_string(sized.height);
        return false;
      }
      frames[i].push_back(frameImage(scaled, sized.hotspotX, sized.hotspotY));
    }
  }
  std::vector<XcursorImage> records;
  records.reserve(static_cast<size_t>(xcursorImageCount(*plan)));
  for (const Step& step : plan->steps) {
    for (const FrameImage& image : frames[static_cast<size_t>(step.frame)]) {
      records.push_back(image.record);
      records.back().delay = jiffiesToWholeMs(step.jiffies);
    }
  }
  std::vector<XcursorImage*> pointers;
  for (XcursorImage& record : records) pointers.push_back(&record);
  XcursorImages images{static_cast<int>(pointers.size()), pointers.data(), nullptr};
  XcursorComments comments{0, nullptr};
  return writeFileAtomically(
      out,
      [&](int fd, std::string* why) {
        Sink sink;
        sink.fd = fd;
        sink.held.reserve(kSinkBuffer);
        XcursorFile file{&sink, readNothing, writeToSink, seekSink};
        if (XcursorXcFileSave(&file, &comments, &images) != XcursorTrue || !sink.flush()) {
          *why = sink.error != 0 ? std::strerror(sink.error) : "libXcursor did not write the cursor";
          return false;
        }
        return true;
      },
      detail);
}

}  // namespace anitool
