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

// An X11 cursor file: one image per step, each with its delay and hotspot,
// all at one nominal size so that readers play them as one animation.
bool writeXcursor(const std::string& out, const Playback& playback, std::string* detail);

enum class Background { kChecker, kWhite, kBlack };

// The picture of one step as the preview shows it: the frame drawn over the
// background, each pixel scale x scale, on a canvas as large as the largest
// frame with the frame at its top left.
Picture previewPicture(const Playback& playback, size_t step, int32_t scale, Background background);

// Hundredths of a second of a delay in jiffies, rounded half up, at least 1.
uint16_t jiffiesToCentiseconds(uint32_t jiffies);

// An animated GIF that loops for ever, one image per step.
bool writePreview(const std::string& out, const Playback& playback, int32_t scale, Background background,
                  std::string* detail);

}  // namespace anitool

#endif
