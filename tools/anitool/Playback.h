// A cursor as a reader plays it: its frames as pictures, each with its
// hotspot, and its steps with their delays; and the two files made from
// that for people, an X11 cursor and an animated GIF preview.
#ifndef ANITOOL_PLAYBACK_H
#define ANITOOL_PLAYBACK_H

#include <cstdint>
#include <string>
#include <vector>

#include "AniHost.h"
#include "CursorFields.h"
#include "Picture.h"

namespace anitool {

// One image of a frame, with the hotspot its directory entry gives it.
struct PlayImage {
  Picture picture;
  uint16_t hotspotX = 0;
  uint16_t hotspotY = 0;
};

struct PlayFrame {
  // The frame's first image (the one fltInfo describes) first, then the
  // first image of each other size, a size being the larger side.
  std::vector<PlayImage> images;
  const Picture& picture() const { return images.front().picture; }
};

struct Playback {
  std::vector<PlayFrame> frames;
  std::vector<Step> steps;  // every step names a frame of frames
};

// The bytes the file holds behind the header of image `image` (0-based) of
// a frame, where a bitmap image's rows lie: found where the filter's image
// choice finds the image (behind the only entry, or at the entry's
// offset). kRowsUnknown for a PNG image or one whose header the field
// reader did not find.
uint64_t imageRowsHeld(const FrameFields& frame, size_t image, uint64_t fileSize);
// The image the filter's choice loads for this depth and size: the first
// of the frame's whose header gives them; frame.entries.size() when none.
size_t chosenImage(const FrameFields& frame, int32_t width, int32_t height, int32_t bitsPerPixel);

// One image of a frame as a reader plays it, known before anything is
// decoded: the size and depth that choose it, and its hotspot.
struct PlannedImage {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bitsPerPixel = 0;
  uint16_t hotspotX = 0;
  uint16_t hotspotY = 0;
  int32_t image = 1;  // 1-based, in the frame's directory
  uint64_t rowsHeld = kRowsUnknown;
};

// What a playback holds, from the probes and the directories alone: the
// images of each frame as PlayFrame has them, and the steps. The commands
// that export a cursor budget their output from this, then load the frames
// one at a time.
struct PlaybackPlan {
  std::vector<std::vector<PlannedImage>> frames;
  std::vector<Step> steps;  // every step names a frame of frames
  // The file's fields were not read: each frame is one step, at the delay
  // its load reports, which loadPlannedFrame sets.
  bool delaysFromLoads = false;
};

// A frame that did not load: the result, the frame (1-based), and the image
// of another size (1-based, in its directory; 0 for the frame's first).
struct LoadFailure {
  int32_t result = kResultOk;
  int32_t frame = 0;
  int32_t image = 0;
};

// Probes every frame and reads the fields; an image of a size the tool
// does not load, or whose rows the file cannot hold, fails here, before
// anything is decoded.
int32_t planPlayback(const std::string& path, int32_t frameCount, bool everySize, PlaybackPlan* plan,
                     LoadFailure* failure);
// Frame index (0-based) of the plan, every image of it, through the filter.
int32_t loadPlannedFrame(const std::string& path, PlaybackPlan* plan, size_t index, PlayFrame* frame,
                         LoadFailure* failure);

// Every frame through the filter, every size of it when everySize is set
// (each loaded by the filter's choice of an image of its depth and size);
// steps, delays and hotspots from the field reader, wherever the file holds
// them. A file the field reader cannot read plays each frame once, in
// order, at the delay the filter reports, with hotspot (0, 0). Returns
// kResultOk or the failing result, with failedFrame (1-based) set when a
// frame did not load, and failedImage (1-based, in its directory) when an
// image of another size did not. It holds every frame at once: the exports
// plan and load a frame at a time instead.
int32_t readPlayback(const std::string& path, int32_t frameCount, bool everySize, Playback* playback,
                     int32_t* failedFrame, int32_t* failedImage);

// Milliseconds of a delay in jiffies, rounded half up.
uint32_t jiffiesToWholeMs(uint32_t jiffies);

// libXcursor reads a file of at most this many table entries (one per image
// of a step) and returns nothing for a larger one.
const size_t kXcursorMaxImages = 0x10000;

// The images of the X11 cursor: every size of every step.
uint64_t xcursorImageCount(const PlaybackPlan& plan);

// What libXcursor's reader holds for the X11 cursor of the plan, and its
// writer writes: every image of every step whole, 4 bytes a pixel, with its
// headers. Known before anything is read or written.
uint64_t xcursorImageBytes(const PlaybackPlan& plan);

// An X11 cursor file written by libXcursor from the cursor at path: for
// every step, an image of each size of its frame, with its own nominal size
// (its larger side), its hotspot and the step's delay, so that a desktop
// plays the size it wants. The frames are loaded one at a time, and each
// one a step shows is kept once, as libXcursor's pixels, however many
// steps show it: memory follows the output and the largest frame. Written
// whole or not at all; false with failure set when a frame did not load,
// else with detail.
bool writeXcursor(const std::string& out, const std::string& path, PlaybackPlan* plan, LoadFailure* failure,
                  std::string* detail);

enum class Background { kChecker, kWhite, kBlack };

// Hundredths of a second of a delay in jiffies, rounded half up, at least 1.
uint16_t jiffiesToCentiseconds(uint32_t jiffies);

// What the preview holds for a reader once decoded, one byte a pixel of
// every step's canvas, with the file's own bytes around the images. The
// encoder usually writes much less; it can write more for noisy frames, so
// writePreview also stops at its limit.
uint64_t previewBytes(const PlaybackPlan& plan, int32_t scale);

// writePreview's detail when the file reached maxBytes.
inline constexpr char kOutputOverLimit[] = "the file reached the output limit";

// An animated GIF of the cursor at path that loops for ever, one image per
// step: the step's frame drawn over the background, each pixel scale x
// scale, on a canvas as large as the largest frame with the frame at its
// top left. Written whole or not at all and never past maxBytes. The frames
// are loaded one at a time, and each one a step shows is kept as its
// canvas's palette indices. False with failure set when a frame did not
// load, else with detail.
bool writePreview(const std::string& out, const std::string& path, PlaybackPlan* plan, int32_t scale,
                  Background background, uint64_t maxBytes, LoadFailure* failure, std::string* detail);

}  // namespace anitool

#endif
