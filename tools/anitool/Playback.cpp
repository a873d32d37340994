#include "Playback.h"

#include "AniHost.h"

namespace anitool {

uint32_t jiffiesToWholeMs(uint32_t jiffies) {
  return static_cast<uint32_t>((uint64_t{jiffies} * 1000 + 30) / 60);
}

int32_t readPlayback(const std::string& path, int32_t frameCount, Playback* playback, int32_t* failedFrame) {
  *playback = Playback{};
  *failedFrame = 0;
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
    playback->frames.push_back(PlayFrame{loaded.picture, 0, 0});
    reportedJiffies.push_back(loaded.delay / 16);  // the filter reports 16 per jiffy
  }
  CursorFields fields;
  if (readCursorFields(path, &fields) == kResultOk && fields.frameCount == frameCount) {
    for (size_t i = 0; i < fields.frames.size(); i++) {
      const FrameFields& f = fields.frames[i];
      if (f.fits && f.type == 2) {
        playback->frames[i].hotspotX = f.entries[0].hotspotX;
        playback->frames[i].hotspotY = f.entries[0].hotspotY;
      }
    }
    for (const Step& step : cursorSteps(fields)) {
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
