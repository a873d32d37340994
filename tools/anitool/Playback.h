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

// Every frame through the filter, every size of it when everySize is set
// (each loaded by the filter's choice of an image of its depth and size);
// steps, delays and hotspots from the field reader, wherever the file holds
// them. A file the field reader cannot read plays each frame once, in
// order, at the delay the filter reports, with hotspot (0, 0). Returns
// kResultOk or the failing result, with failedFrame (1-based) set when a
// frame did not load, and failedImage (1-based, in its directory) when an
// image of another size did not.
int32_t readPlayback(const std::string& path, int32_t frameCount, bool everySize, Playback* playback,
                     int32_t* failedFrame, int32_t* failedImage);

// Milliseconds of a delay in jiffies, rounded half up.
uint32_t jiffiesToWholeMs(uint32_t jiffies);

// libXcursor reads a file of at most this many table entries (one per image
// of a step) and returns nothing for a larger one.
const size_t kXcursorMaxImages = 0x10000;

// The images of the X11 cursor: every size of every step.
uint64_t xcursorImageCount(const Playback& playback);

// What libXcursor's reader holds for the X11 cursor of the playback, and
// its writer writes: every image of every step whole, 4 bytes a pixel, with
// its headers. Known before anything is read or written.
uint64_t xcursorImageBytes(const Playback& playback);

// An X11 cursor file written by libXcursor: for every step, an image of
// each size of its frame, with its own nominal size (its larger side), its
// hotspot and the step's delay, so that a desktop plays the size it wants.
// Written whole or not at all; the pixels are held once per image of a
// frame, however many steps show it.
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
