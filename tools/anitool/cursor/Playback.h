// A cursor as a reader plays it: its frames as pictures, each with its
// hotspot, and its steps with their delays, planned from the probes and
// directories before a frame is loaded.
#ifndef ANITOOL_PLAYBACK_H
#define ANITOOL_PLAYBACK_H

#include <cstdint>
#include <string>
#include <vector>

#include "cursor/AniHost.h"
#include "cursor/CursorFields.h"
#include "cursor/Jiffies.h"
#include "pictures/Picture.h"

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
uint64_t imageRowsHeld(const FieldFrame& frame, size_t image, uint64_t fileSize);
// The image the filter's choice loads for this depth and size: the first
// of the frame's whose header gives them; imagesOf(frame).size() when none.
size_t chosenImage(const FieldFrame& frame, int32_t width, int32_t height, int32_t bitsPerPixel);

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
  // The nominal sizes an export writes of every frame, each once; empty:
  // the sizes each frame holds.
  std::vector<int32_t> sizes;
};

// One image an export writes of a frame: image `source` of its planned
// images, as it is or scaled to width x height, with its hotspot.
struct SizedImage {
  size_t source = 0;
  bool scaled = false;
  int32_t width = 0;
  int32_t height = 0;
  uint16_t hotspotX = 0;
  uint16_t hotspotY = 0;
};

// The images an export writes of frame `index`, known before anything is
// decoded. Without plan.sizes, each image the frame holds. With them, one
// per size in their order: the frame's image of that nominal size where it
// holds one, else its largest scaled so that its larger side is that size
// (scaledExtent), its hotspot with it (scaleHotspot).
std::vector<SizedImage> sizedImages(const PlaybackPlan& plan, size_t index);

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

}  // namespace anitool

#endif
