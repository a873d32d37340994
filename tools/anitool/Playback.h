// A cursor as a reader plays it: its frames as pictures, each with its
// hotspot, and its steps with their delays; and the two files made from
// that for people, an X11 cursor and an animated GIF preview.
#ifndef ANITOOL_PLAYBACK_H
#define ANITOOL_PLAYBACK_H

#include <cstdint>
#include <string>
#include <vector>

#include "CursorFields.h"
#include "Picture.h"

namespace anitool {

struct PlayFrame {
  Picture picture;
  uint16_t hotspotX = 0;
  uint16_t hotspotY = 0;
};

struct Playback {
  std::vector<PlayFrame> frames;
  std::vector<Step> steps;  // every step names a frame of frames
};

// Every frame through the filter; steps, delays and hotspots from the field
// reader. A file the field reader cannot read plays each frame once, in
// order, at the delay the filter reports, with hotspot (0, 0). Returns
// kResultOk or the failing result, with failedFrame (1-based) set when a
// frame did not load.
int32_t readPlayback(const std::string& path, int32_t frameCount, Playback* playback, int32_t* failedFrame);

// Milliseconds of a delay in jiffies, rounded half up.
uint32_t jiffiesToWholeMs(uint32_t jiffies);

// libXcursor reads a file of at most this many table entries (one per step
// here) and returns nothing for a larger one.
const size_t kXcursorMaxImages = 0x10000;

// What libXcursor's reader holds for the X11 cursor of the playback, and
// its own writer would write: every step's image whole, 4 bytes a pixel,
// with its headers. Known before anything is read or written.
uint64_t xcursorImageBytes(const Playback& playback);

// An X11 cursor file: one table entry per step, each with its delay and
// hotspot, all at one nominal size so that readers play them as one
// animation; steps of one frame and delay share an image. Written whole or
// not at all, one image in memory at a time.
bool writeXcursor(const std::string& out, const Playback& playback, std::string* detail);

enum class Background { kChecker, kWhite, kBlack };

// The picture of one step as the preview shows it: the frame drawn over the
// background, each pixel scale x scale, on a canvas as large as the largest
// frame with the frame at its top left.
Picture previewPicture(const Playback& playback, size_t step, int32_t scale, Background background);

// Hundredths of a second of a delay in jiffies, rounded half up, at least 1.
uint16_t jiffiesToCentiseconds(uint32_t jiffies);

// What the preview holds for a reader once decoded, one byte a pixel of
// every step's canvas, with the file's own bytes around the images. The
// encoder usually writes much less; it can write more for noisy frames, so
// writePreview also stops at its limit.
uint64_t previewBytes(const Playback& playback, int32_t scale);

// writePreview's detail when the file reached maxBytes.
inline constexpr char kOutputOverLimit[] = "the file reached the output limit";

// An animated GIF that loops for ever, one image per step, written whole or
// not at all and never past maxBytes.
bool writePreview(const std::string& out, const Playback& playback, int32_t scale, Background background,
                  uint64_t maxBytes, std::string* detail);

}  // namespace anitool

#endif
