/*
 * Builds the playable form of a cursor from two sources: pictures come from the filter, while
 * hotspots, steps and their delays come from the field reader. The two are joined by frame number,
 * and the fields are trusted only if they count as many frames as the caller does. Frames are
 * loaded in order, and the first failure ends the run with its position reported. Steps are filled
 * in last, from the fields or, failing that, from the delays collected while loading.
 */
#include "Playback.h"

#include <algorithm>

#include "AniHost.h"

namespace anitool {

namespace {

int32_t nominalSize(int32_t width, int32_t height) { return std::max(width, height); }

// The frame's other sizes, each loaded as the filter chooses an image of
// its depth and size; the first image of a size stands for it.
int32_t loadOtherSizes(const std::string& path, int32_t page, const FrameFields& f, PlayFrame* frame,
                       int32_t* failedImage) {
  std::vector<int32_t> sizes{nominalSize(frame->picture().width, frame->picture().height)};
  // Entry 0 is skipped because its picture is already in the frame. The reported image number is k
  // + 1, so the second entry is image 2.
  for (size_t k = 1; k < f.entries.size(); k++) {
    const DirectoryEntry& e = f.entries[k];
    if (!e.headerRead) continue;
    int32_t nominal = nominalSize(e.imageWidth, e.imageHeight);
    // Sizes compare by larger side only: after a 32 x 32 image, a 32 x 16 one is skipped as a
    // second 32.
    if (std::find(sizes.begin(), sizes.end(), nominal) != sizes.end()) continue;
    LoadedFrame loaded;
    int32_t result = loadImage(path, page, e.imageWidth, e.imageHeight, e.bitsPerPixel, &loaded);
    if (result != kResultOk) {
      *failedImage = static_cast<int32_t>(k + 1);
      return result;
    }
    sizes.push_back(nominal);
    bool cursor = f.type == kFieldCursorDirectory;
    frame->images.push_back(PlayImage{loaded.picture, cursor ? e.hotspotX : uint16_t{0}, cursor ? e.hotspotY : uint16_t{0}});
  }
  return kResultOk;
}

}  // namespace

uint32_t jiffiesToWholeMs(uint32_t jiffies) {
  // Adding 30, half the divisor, rounds to nearest: 1 jiffy gives 1030 / 60 = 17 ms, and 3 give
  // exactly 50.
  return static_cast<uint32_t>((uint64_t{jiffies} * 1000 + 30) / 60);
}

int32_t readPlayback(const std::string& path, int32_t frameCount, bool everySize, Playback* playback,
                     int32_t* failedFrame, int32_t* failedImage) {
  *playback = Playback{};
  *failedFrame = 0;
  *failedImage = 0;
  CursorFields fields;
  bool known = readCursorFields(path, &fields) == kResultOk && fields.frameCount == frameCount;
  std::vector<uint32_t> reportedJiffies;
  for (int32_t page = 1; page <= frameCount; page++) {
    FltImageInfo info{};
    FltPageOptions options{};
    int32_t result = probeFrame(path, page, &info, &options);
    LoadedFrame loaded;
    if (result == kResultOk) result = loadFrame(path, page, info, &loaded);
    if (result != kResultOk) {
      *failedFrame = page;
      return result;
    }
    PlayFrame frame;
    frame.images.push_back(PlayImage{loaded.picture, 0, 0});
    size_t index = static_cast<size_t>(page - 1);
    // Stays null when the fields are unusable or this frame's do not fit; the frame then keeps
    // hotspot (0, 0) and its first image only.
    const FrameFields* f = known && index < fields.frames.size() && fields.frames[index].fits ? &fields.frames[index] : nullptr;
    if (f != nullptr && f->type == kFieldCursorDirectory) {
      frame.images[0].hotspotX = f->entries[0].hotspotX;
      frame.images[0].hotspotY = f->entries[0].hotspotY;
    }
    if (f != nullptr && everySize) {
      result = loadOtherSizes(path, page, *f, &frame, failedImage);
      if (result != kResultOk) {
        *failedFrame = page;
        return result;
      }
    }
    playback->frames.push_back(std::move(frame));
    // Kept for every page, so that the fallback below can index it by frame; a reported 96 becomes
    // 6 jiffies.
    reportedJiffies.push_back(loaded.delay / 16);  // the filter reports 16 per jiffy
  }
  if (known) {
    for (const Step& step : cursorSteps(fields)) {
      // Steps naming a frame outside the loaded ones are dropped, which keeps every remaining step
      // a valid index into frames.
      if (step.frame >= 0 && step.frame < frameCount) playback->steps.push_back(step);
    }
    return kResultOk;
  }
  for (int32_t i = 0; i < frameCount; i++) {
    playback->steps.push_back(Step{i, reportedJiffies[static_cast<size_t>(i)]});
  }
  return kResultOk;
}

}  // namespace anitool
