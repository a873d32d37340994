// The animated GIF preview of a cursor: one image a step, its size known
// from the plan before a frame is loaded.
#ifndef ANITOOL_PREVIEW_H
#define ANITOOL_PREVIEW_H

#include <cstdint>
#include <string>

#include "cursor/Playback.h"

namespace anitool {

enum class Background { kChecker, kWhite, kBlack };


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
