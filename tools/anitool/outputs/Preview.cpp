// The animated GIF preview, through giflib.
#include <gif_lib.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

#include "cursor/Jiffies.h"
#include "cursor/Playback.h"
#include "files/SafeEdit.h"
#include "outputs/Preview.h"
#include "pictures/Quantise.h"

namespace anitool {

namespace {

// The checkerboard's squares, in canvas pixels, and its two greys: the same
// look as the frame sheet's.
const int32_t kCheckerSquare = 8;
const uint8_t kCheckerLight = 0xFF;
const uint8_t kCheckerDark = 0xCC;
const int kGifColours = 256;

// Bytes of the file beside the images: header and screen descriptor (13),
// the loop extension (19), the trailer (1).
const uint64_t kGifFileOverhead = 13 + 19 + 1;
// Bytes of one step beside its pixels: graphic control extension (8), image
// descriptor (10), local colour table (768), code size and end of data (2).
const uint64_t kGifImageOverhead = 8 + 10 + 3 * kGifColours + 2;
// The encoder's output gathered into writes of this size.
const size_t kGifWriteBuffer = 1 << 16;

// Where giflib's output goes: the temporary file, never past the limit.
struct GifSink {
  int fd = -1;
  uint64_t limit = 0;
  uint64_t written = 0;
  bool overLimit = false;
  int error = 0;
  std::vector<uint8_t> buffer;

  bool flush() {
    if (!buffer.empty() && !writeAll(fd, buffer.data(), buffer.size())) {
      error = errno;
      return false;
    }
    buffer.clear();
    return true;
  }
};

int putBytes(GifFileType* gif, const GifByteType* bytes, int length) {
  GifSink* sink = static_cast<GifSink*>(gif->UserData);
  if (sink->written + static_cast<uint64_t>(length) > sink->limit) {
    sink->overLimit = true;
    return 0;
  }
  sink->buffer.insert(sink->buffer.end(), bytes, bytes + length);
  sink->written += static_cast<uint64_t>(length);
  if (sink->buffer.size() >= kGifWriteBuffer && !sink->flush()) return 0;
  return length;
}

void backgroundColour(Background background, int32_t x, int32_t y, uint8_t* rgb) {
  uint8_t grey = 0;
  switch (background) {
    case Background::kWhite: grey = 0xFF; break;
    case Background::kBlack: grey = 0x00; break;
    case Background::kChecker:
      grey = (x / kCheckerSquare + y / kCheckerSquare) % 2 == 0 ? kCheckerLight : kCheckerDark;
      break;
  }
  rgb[0] = rgb[1] = rgb[2] = grey;
}

// The picture's colours as a GIF palette and indices: exact when it has at
// most 256 colours, else reduced by libimagequant.
bool indexPicture(const Picture& picture, std::vector<GifColorType>* palette, std::vector<uint8_t>* index,
                  std::string* detail) {
  std::map<uint32_t, uint8_t> seen;
  index->resize(static_cast<size_t>(picture.width) * picture.height);
  palette->assign(kGifColours, GifColorType{0, 0, 0});
  bool exact = true;
  for (int32_t y = 0; y < picture.height && exact; y++) {
    for (int32_t x = 0; x < picture.width && exact; x++) {
      const uint8_t* p = picture.pixel(x, y);
      uint32_t key = static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
      auto found = seen.find(key);
      if (found == seen.end()) {
        if (seen.size() == kGifColours) {
          exact = false;
          break;
        }
        uint8_t entry = static_cast<uint8_t>(seen.size());
        (*palette)[entry] = GifColorType{p[0], p[1], p[2]};
        found = seen.emplace(key, entry).first;
      }
      (*index)[static_cast<size_t>(y) * picture.width + x] = found->second;
    }
  }
  if (exact) return true;
  Indexed reduced;
  if (!quantise(picture, 8, &reduced, detail)) return false;
  for (int i = 0; i < kGifColours; i++) {
    const uint8_t* e = &reduced.palette[static_cast<size_t>(i) * 4];
    (*palette)[static_cast<size_t>(i)] = GifColorType{e[2], e[1], e[0]};
  }
  *index = reduced.index;
  return true;
}

bool putLoopForever(GifFileType* gif) {
  static const char kApplication[] = "NETSCAPE2.0";
  const GifByteType loop[3] = {1, 0, 0};  // sub-block 1: loop count 0, for ever
  return EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
         EGifPutExtensionBlock(gif, 11, kApplication) == GIF_OK && EGifPutExtensionBlock(gif, 3, loop) == GIF_OK &&
         EGifPutExtensionTrailer(gif) == GIF_OK;
}

// A frame's canvas as the GIF holds it.
struct IndexedCanvas {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<GifColorType> palette;
  std::vector<uint8_t> index;
};

bool putStep(GifFileType* gif, const IndexedCanvas& canvas, uint32_t jiffies) {
  GraphicsControlBlock control{};
  control.DisposalMode = DISPOSE_DO_NOT;
  control.DelayTime = jiffiesToCentiseconds(jiffies);
  control.TransparentColor = NO_TRANSPARENT_COLOR;
  GifByteType extension[4];
  size_t length = EGifGCBToExtension(&control, extension);
  if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) != GIF_OK) return false;
  ColorMapObject* map = GifMakeMapObject(kGifColours, canvas.palette.data());
  if (map == nullptr) return false;
  bool ok = EGifPutImageDesc(gif, 0, 0, canvas.width, canvas.height, false, map) == GIF_OK;
  GifFreeMapObject(map);
  for (int32_t y = 0; y < canvas.height && ok; y++) {
    ok = EGifPutLine(gif, const_cast<GifPixelType*>(&canvas.index[static_cast<size_t>(y) * canvas.width]),
                     canvas.width) == GIF_OK;
  }
  return ok;
}

}  // namespace

namespace {

// The canvas every step is drawn on: as large as the largest frame.
void canvasSize(const PlaybackPlan& plan, int32_t* width, int32_t* height) {
  *width = 0;
  *height = 0;
  for (const std::vector<PlannedImage>& images : plan.frames) {
    *width = std::max(*width, images.front().width);
    *height = std::max(*height, images.front().height);
  }
}

// The frame drawn over the background, each pixel scale x scale, on a
// canvas of width x height frame pixels with the frame at its top left.
Picture previewPicture(const Picture& frame, int32_t width, int32_t height, int32_t scale, Background background) {
  Picture canvas = makePicture(width * scale, height * scale);
  for (int32_t y = 0; y < canvas.height; y++) {
    for (int32_t x = 0; x < canvas.width; x++) {
      uint8_t* out = canvas.pixel(x, y);
      int32_t fx = x / scale;
      int32_t fy = y / scale;
      backgroundColour(background, x, y, out);
      if (fx < frame.width && fy < frame.height) {
        // The frame's straight alpha over the background, rounded.
        const uint8_t* p = frame.pixel(fx, fy);
        uint32_t a = p[3];
        for (int c = 0; c < 3; c++) {
          out[c] = static_cast<uint8_t>((uint32_t{p[c]} * a + uint32_t{out[c]} * (255 - a) + 127) / 255);
        }
      }
      out[3] = 255;
    }
  }
  return canvas;
}

}  // namespace

uint64_t previewBytes(const PlaybackPlan& plan, int32_t scale) {
  int32_t width = 0;
  int32_t height = 0;
  canvasSize(plan, &width, &height);
  uint64_t pixels = uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height) *
                    static_cast<uint32_t>(scale) * static_cast<uint32_t>(scale);
  return kGifFileOverhead + plan.steps.size() * (kGifImageOverhead + pixels);
}

bool writePreview(const std::string& out, const std::string& path, PlaybackPlan* plan, int32_t scale,
                  Background background, uint64_t maxBytes, LoadFailure* failure, std::string* detail) {
  *failure = LoadFailure{};
  if (plan->steps.empty()) {
    *detail = "the cursor has no step to show";
    return false;
  }
  int32_t width = 0;
  int32_t height = 0;
  canvasSize(*plan, &width, &height);
  // Each frame a step shows drawn and reduced to a palette once, as it is
  // loaded: the canvases grow with the frames shown, and stay within the
  // limit, which counts every step's canvas. Every frame is loaded, so that
  // a damaged one is found as before.
  std::vector<bool> shown(plan->frames.size(), false);
  for (const Step& step : plan->steps) shown[static_cast<size_t>(step.frame)] = true;
  std::vector<std::unique_ptr<IndexedCanvas>> canvases(plan->frames.size());
  for (size_t i = 0; i < plan->frames.size(); i++) {
    PlayFrame frame;
    if (loadPlannedFrame(path, plan, i, &frame, failure) != kResultOk) return false;
    if (!shown[i]) continue;
    Picture drawn = previewPicture(frame.picture(), width, height, scale, background);
    frame = PlayFrame{};
    auto canvas = std::make_unique<IndexedCanvas>();
    canvas->width = drawn.width;
    canvas->height = drawn.height;
    if (!indexPicture(drawn, &canvas->palette, &canvas->index, detail)) return false;
    canvases[i] = std::move(canvas);
  }
  return writeFileAtomically(
      out,
      [&](int fd, std::string* why) {
        GifSink sink;
        sink.fd = fd;
        sink.limit = maxBytes;
        int error = 0;
        GifFileType* gif = EGifOpen(&sink, putBytes, &error);
        if (gif == nullptr) {
          *why = GifErrorString(error);
          return false;
        }
        EGifSetGifVersion(gif, true);
        bool ok = EGifPutScreenDesc(gif, width * scale, height * scale, 8, 0, nullptr) == GIF_OK &&
                  putLoopForever(gif);
        for (size_t k = 0; k < plan->steps.size() && ok; k++) {
          ok = putStep(gif, *canvases[static_cast<size_t>(plan->steps[k].frame)], plan->steps[k].jiffies);
        }
        if (!ok && why->empty()) *why = GifErrorString(gif->Error);
        bool closed = EGifCloseFile(gif, &error) == GIF_OK;
        if (ok && !closed) *why = GifErrorString(error);
        ok = ok && closed && sink.flush();
        if (sink.overLimit) {
          *why = kOutputOverLimit;
        } else if (sink.error != 0) {
          *why = std::strerror(sink.error);
        }
        return ok && !sink.overLimit && sink.error == 0;
      },
      detail);
}

}  // namespace anitool
