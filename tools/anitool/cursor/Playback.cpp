/*
 * Plans a cursor's playback from probes and directory fields, then loads the planned images.
 * planPlayback must run first: it fills the plan that loadPlannedFrame and sizedImages index by
 * frame. When the fields cannot be used, the plan's steps start with no delay and loadPlannedFrame
 * writes each one into the plan, so the steps are complete only once every frame has loaded.
 * readPlayback runs the whole sequence and hands over the steps last.
 */
#include "cursor/Playback.h"

#include <sys/stat.h>

#include <algorithm>

#include "cursor/AniHost.h"
#include "pictures/Resample.h"

namespace anitool {

namespace {

int32_t nominalSize(int32_t width, int32_t height) { return std::max(width, height); }

// Bytes of a bitmap header; the rows follow it (and a palette below 9 bits,
// which the bound leaves out so that it never refuses an image that loads).
const uint64_t kBitmapHeaderBytes = 40;

// The frame's other sizes, as the filter chooses an image of its depth and
// size; the first image of a size stands for it.
void planOtherSizes(const FieldFrame& f, uint64_t fileSize, std::vector<PlannedImage>* images) {
  // Starting with the first image's size keeps later entries of that size out. After a 32x32 first
  // image, a 32x16 entry is skipped too, because both have a larger side of 32.
  std::vector<int32_t> sizes{nominalSize(images->front().width, images->front().height)};
  for (size_t k = 1; k < imagesOf(f).size(); k++) {
    const FieldImage& e = imagesOf(f)[k];
    if (!e.headerRead) continue;
    int32_t nominal = nominalSize(e.imageWidth, e.imageHeight);
    if (std::find(sizes.begin(), sizes.end(), nominal) != sizes.end()) continue;
    sizes.push_back(nominal);
    bool cursor = f.type == kFieldCursorDirectory;
    PlannedImage image;
    image.width = e.imageWidth;
    image.height = e.imageHeight;
    image.bitsPerPixel = e.bitsPerPixel;
    // In an icon directory these two entry fields hold planes and bit depth, not a hotspot, so an
    // icon gets (0, 0).
    image.hotspotX = cursor ? e.hotspotX : uint16_t{0};
    image.hotspotY = cursor ? e.hotspotY : uint16_t{0};
    image.image = static_cast<int32_t>(k + 1);
    // Entry k matches its own size and depth, so the search ends at k at the latest and the index
    // is in range.
    size_t chosen = chosenImage(f, e.imageWidth, e.imageHeight, e.bitsPerPixel);
    image.rowsHeld = imageRowsHeld(f, chosen, fileSize);
    images->push_back(image);
  }
}

uint64_t sizeOfFile(const std::string& path) {
  struct stat st;
  // A failed stat counts as an empty file, so a bitmap image whose header was found is then
  // planned with 0 bytes of rows.
  return stat(path.c_str(), &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

}  // namespace

uint64_t imageRowsHeld(const FieldFrame& frame, size_t image, uint64_t fileSize) {
  // A static file's frame stands at -8, its directory at the file's start.
  if (image >= imagesOf(frame).size() || int64_t{frame.offset} + 8 < 0) return kRowsUnknown;
  // The index may be the "none" value of chosenImage; the check above has already turned that into
  // kRowsUnknown, so this access stays in range.
  const FieldImage& e = imagesOf(frame)[image];
  if (!e.headerRead || e.png) return kRowsUnknown;
  // The directory stands behind the chunk's 8-byte header; a lone image
  // right behind its entry, whatever offset the entry names.
  uint64_t directory = static_cast<uint64_t>(frame.offset) + 8;
  // 6 bytes of directory header and one 16-byte entry precede a lone image. With frame.offset 100
  // the directory is at 108, the image at 130 and its rows at 170, so a file of 1000 bytes holds
  // 830 for them.
  uint64_t start = directory + (frame.count > 1 ? uint64_t{e.imageOffset} : uint64_t{6 + 16});
  uint64_t rows = start + kBitmapHeaderBytes;
  // The comparison keeps the unsigned subtraction from wrapping when the rows would start at or
  // past the file's end.
  return rows < fileSize ? fileSize - rows : 0;
}

// Entries without a read header never match, and the first match wins when several share a size
// and depth. Callers pass the result straight to imageRowsHeld, which accepts the "none" value.
size_t chosenImage(const FieldFrame& frame, int32_t width, int32_t height, int32_t bitsPerPixel) {
  for (size_t k = 0; k < imagesOf(frame).size(); k++) {
    const FieldImage& e = imagesOf(frame)[k];
    if (e.headerRead && e.imageWidth == width && e.imageHeight == height && e.bitsPerPixel == bitsPerPixel) {
      return k;
    }
  }
  return imagesOf(frame).size();
}

int32_t planPlayback(const std::string& path, int32_t frameCount, bool everySize, PlaybackPlan* plan,
                     LoadFailure* failure) {
  *plan = PlaybackPlan{};
  *failure = LoadFailure{};
  CursorFields fields;
  // The fields are used only when they count as many frames as the caller does; otherwise frame
  // numbers of the two could name different frames.
  bool known = readCursorFields(path, &fields) == kResultOk && fields->frameCount == frameCount;
  uint64_t fileSize = sizeOfFile(path);
  for (int32_t page = 1; page <= frameCount; page++) {
    FltImageInfo info{};
    FltPageOptions options{};
    int32_t result = probeFrame(path, page, &info, &options);
    size_t index = static_cast<size_t>(page - 1);
    // Without a fitting field frame the page is planned from its probe alone: hotspot (0, 0), rows
    // unknown and no further sizes.
    const FieldFrame* f = known && index < fields.frames().size() && fields.frames()[index].fits ? &fields.frames()[index] : nullptr;
    PlannedImage first;
    first.width = info.width;
    first.height = info.height;
    first.bitsPerPixel = static_cast<int32_t>(info.bitsPerPixel);
    if (f != nullptr) {
      if (f->type == kFieldCursorDirectory) {
        first.hotspotX = imagesOf(*f)[0].hotspotX;
        first.hotspotY = imagesOf(*f)[0].hotspotY;
      }
      first.rowsHeld = imageRowsHeld(*f, chosenImage(*f, info.width, info.height, first.bitsPerPixel), fileSize);
    }
    // A failed probe keeps its own result here, and an image deeper than 32 bits is not checked at
    // this point.
    if (result == kResultOk && info.bitsPerPixel <= 32) {
      result = checkImageSize(first.width, first.height, first.bitsPerPixel, first.rowsHeld);
    }
    if (result != kResultOk) {
      failure->result = result;
      failure->frame = page;
      return result;
    }
    std::vector<PlannedImage> images{first};
    if (f != nullptr && everySize) planOtherSizes(*f, fileSize, &images);
    // Image 0 was checked above. A failure here names the image's place in the directory, not k,
    // because skipped entries make the two differ.
    for (size_t k = 1; k < images.size(); k++) {
      const PlannedImage& image = images[k];
      result = checkImageSize(image.width, image.height, image.bitsPerPixel, image.rowsHeld);
      if (result != kResultOk) {
        *failure = LoadFailure{result, page, image.image};
        return result;
      }
    }
    plan->frames.push_back(std::move(images));
  }
  if (known) {
    for (const Step& step : cursorSteps(fields)) {
      // Dropping steps that name no planned frame lets users of the plan index its frames by
      // step.frame without checking.
      if (step.frame >= 0 && step.frame < frameCount) plan->steps.push_back(step);
    }
    return kResultOk;
  }
  plan->delaysFromLoads = true;
  // Step i must stand for frame i, since loadPlannedFrame stores the delay of frame i in steps[i].
  // The 0 holds the place until then.
  for (int32_t i = 0; i < frameCount; i++) plan->steps.push_back(Step{i, 0});
  return kResultOk;
}

// Needs index below plan->frames.size(). On failure, frame keeps the images loaded before the
// failing one, so callers have to discard it.
int32_t loadPlannedFrame(const std::string& path, PlaybackPlan* plan, size_t index, PlayFrame* frame,
                         LoadFailure* failure) {
  *frame = PlayFrame{};
  int32_t page = static_cast<int32_t>(index + 1);
  for (const PlannedImage& image : plan->frames[index]) {
    LoadedFrame loaded;
    int32_t result = kErrBadFormat;
    // An empty list marks the frame's first image, which goes through loadFrame with the planned
    // size and depth; the others are asked for by size and depth through loadImage.
    if (frame->images.empty()) {
      FltImageInfo info{};
      info.width = image.width;
      info.height = image.height;
      info.bitsPerPixel = static_cast<uint32_t>(image.bitsPerPixel);
      result = loadFrame(path, page, info, &loaded, image.rowsHeld);
    } else {
      result = loadImage(path, page, image.width, image.height, image.bitsPerPixel, &loaded, image.rowsHeld);
    }
    if (result != kResultOk) {
      *failure = LoadFailure{result, page, frame->images.empty() ? 0 : image.image};
      return result;
    }
    if (frame->images.empty() && plan->delaysFromLoads) {
      // Only the first image's load sets the delay. A reported 96 becomes 96 / 16 = 6 jiffies.
      plan->steps[index].jiffies = filterDelayToJiffies(loaded.delay);
    }
    frame->images.push_back(PlayImage{std::move(loaded.picture), image.hotspotX, image.hotspotY});
  }
  return kResultOk;
}

std::vector<SizedImage> sizedImages(const PlaybackPlan& plan, size_t index) {
  const std::vector<PlannedImage>& held = plan.frames[index];
  std::vector<SizedImage> out;
  if (plan.sizes.empty()) {
    for (size_t k = 0; k < held.size(); k++) {
      const PlannedImage& image = held[k];
      out.push_back(SizedImage{k, false, image.width, image.height, image.hotspotX, image.hotspotY});
    }
    return out;
  }
  // The first image of the largest size: the most detail to scale from.
  size_t largest = 0;
  for (size_t k = 1; k < held.size(); k++) {
    // The strict comparison keeps the earliest image when several share the largest size.
    if (nominalSize(held[k].width, held[k].height) > nominalSize(held[largest].width, held[largest].height)) {
      largest = k;
    }
  }
  for (int32_t size : plan.sizes) {
    size_t k = 0;
    while (k < held.size() && nominalSize(held[k].width, held[k].height) != size) k++;
    // k equal to held.size() means that no image has this size, and the largest is scaled instead.
    if (k < held.size()) {
      out.push_back(SizedImage{k, false, held[k].width, held[k].height, held[k].hotspotX, held[k].hotspotY});
      continue;
    }
    const PlannedImage& from = held[largest];
    SizedImage image;
    image.source = largest;
    image.scaled = true;
    scaledExtent(from.width, from.height, size, &image.width, &image.height);
    // Each axis scales by its own extents, so scaledExtent must have filled in the new width and
    // height first.
    image.hotspotX = scaleHotspot(from.hotspotX, from.width, image.width);
    image.hotspotY = scaleHotspot(from.hotspotY, from.height, image.height);
    out.push_back(image);
  }
  return out;
}

int32_t readPlayback(const std::string& path, int32_t frameCount, bool everySize, Playback* playback,
                     int32_t* failedFrame, int32_t* failedImage) {
  *playback = Playback{};
  PlaybackPlan plan;
  LoadFailure failure;
  int32_t result = planPlayback(path, frameCount, everySize, &plan, &failure);
  for (size_t i = 0; i < plan.frames.size() && result == kResultOk; i++) {
    PlayFrame frame;
    result = loadPlannedFrame(path, &plan, i, &frame, &failure);
    // The frame is added before its result is known; a failure ends the loop and the whole
    // playback is emptied below.
    playback->frames.push_back(std::move(frame));
  }
  *failedFrame = failure.frame;
  *failedImage = failure.image;
  if (result != kResultOk) {
    *playback = Playback{};
    return result;
  }
  // Moved only after the loads, because they may still write delays into plan.steps.
  playback->steps = std::move(plan.steps);
  return kResultOk;
}

}  // namespace anitool
