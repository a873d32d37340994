// The animated GIF preview, through giflib.
#include <fcntl.h>
#include <gif_lib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <cstdio>
#include <map>

#include "Playback.h"
#include "Quantise.h"

namespace anitool {

namespace {

// The checkerboard's squares, in canvas pixels, and its two greys: the same
// look as the frame sheet's.
const int32_t kCheckerSquare = 8;
const uint8_t kCheckerLight = 0xFF;
const uint8_t kCheckerDark = 0xCC;
const int kGifColours = 256;

// The x and y are canvas pixels, not frame pixels, so a square stays 8 pixels wide whatever the
// scale. For the checkerboard, (8, 0) gives 1 + 0, odd, so the dark grey; (8, 8) gives 1 + 1,
// even, so the light one.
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
  // Maps each colour met so far to its palette entry; entries are handed out in order of first
  // appearance, row by row.
  std::map<uint32_t, uint8_t> seen;
  index->resize(static_cast<size_t>(picture.width) * picture.height);
  palette->assign(kGifColours, GifColorType{0, 0, 0});
  bool exact = true;
  for (int32_t y = 0; y < picture.height && exact; y++) {
    for (int32_t x = 0; x < picture.width && exact; x++) {
      const uint8_t* p = picture.pixel(x, y);
      // Alpha is left out of the key: previewPicture has made every pixel opaque.
      uint32_t key = static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
      auto found = seen.find(key);
      if (found == seen.end()) {
        // This is the 257th distinct colour. The test comes before the cast below, so an entry is
        // at most 255 and fits its byte. The partly filled palette and index are replaced by the
        // reduced ones further down.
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
    // The reduced palette holds four bytes an entry with blue first, so red is taken from byte 2.
    const uint8_t* e = &reduced.palette[static_cast<size_t>(i) * 4];
    (*palette)[static_cast<size_t>(i)] = GifColorType{e[2], e[1], e[0]};
  }
  *index = reduced.index;
  return true;
}

bool putLoopForever(GifFileType* gif) {
  // The identifier is exactly 11 bytes; the terminating null is not written.
  static const char kApplication[] = "NETSCAPE2.0";
  const GifByteType loop[3] = {1, 0, 0};  // sub-block 1: loop count 0, for ever
  return EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
         EGifPutExtensionBlock(gif, 11, kApplication) == GIF_OK && EGifPutExtensionBlock(gif, 3, loop) == GIF_OK &&
         EGifPutExtensionTrailer(gif) == GIF_OK;
}

// Writes one step: its delay first, since a graphics control extension applies to the image that
// follows it, then the image with a palette of its own. On a giflib failure detail stays empty and
// writePreview fills it in.
bool putStep(GifFileType* gif, const Picture& picture, uint32_t jiffies, std::string* detail) {
  std::vector<GifColorType> palette;
  std::vector<uint8_t> index;
  if (!indexPicture(picture, &palette, &index, detail)) return false;
  GraphicsControlBlock control{};
  // Each picture is opaque and covers the whole canvas, so the one before needs no clearing.
  control.DisposalMode = DISPOSE_DO_NOT;
  control.DelayTime = jiffiesToCentiseconds(jiffies);
  control.TransparentColor = NO_TRANSPARENT_COLOR;
  GifByteType extension[4];
  size_t length = EGifGCBToExtension(&control, extension);
  if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) != GIF_OK) return false;
  ColorMapObject* map = GifMakeMapObject(kGifColours, palette.data());
  if (map == nullptr) return false;
  bool ok = EGifPutImageDesc(gif, 0, 0, picture.width, picture.height, false, map) == GIF_OK;
  // giflib keeps its own copy of the map, so this one is freed whether or not the descriptor was
  // written.
  GifFreeMapObject(map);
  for (int32_t y = 0; y < picture.height && ok; y++) {
    ok = EGifPutLine(gif, &index[static_cast<size_t>(y) * picture.width], picture.width) == GIF_OK;
  }
  return ok;
}

}  // namespace

// Rounds to the nearest hundredth of a second, then clamps to 1..65535, the upper end being what a
// GIF delay field can hold. 1 jiffy gives 130 / 60 = 2, 3 give 330 / 60 = 5, and 0 gives 0, raised
// to 1.
uint16_t jiffiesToCentiseconds(uint32_t jiffies) {
  uint64_t centiseconds = (uint64_t{jiffies} * 100 + 30) / 60;
  return static_cast<uint16_t>(std::min<uint64_t>(std::max<uint64_t>(centiseconds, 1), 0xFFFF));
}

// The canvas is as large as the widest and the tallest frame need, so every step yields the same
// size, as one GIF screen requires. The step must be a valid index into playback.steps.
Picture previewPicture(const Playback& playback, size_t step, int32_t scale, Background background) {
  int32_t width = 0;
  int32_t height = 0;
  for (const PlayFrame& f : playback.frames) {
    width = std::max(width, f.picture.width);
    height = std::max(height, f.picture.height);
  }
  Picture canvas = makePicture(width * scale, height * scale);
  const Picture& frame = playback.frames[static_cast<size_t>(playback.steps[step].frame)].picture;
  for (int32_t y = 0; y < canvas.height; y++) {
    for (int32_t x = 0; x < canvas.width; x++) {
      uint8_t* out = canvas.pixel(x, y);
      // Nearest-neighbour enlargement: at scale 3, canvas columns 3 to 5 all show frame column 1.
      int32_t fx = x / scale;
      int32_t fy = y / scale;
      // The bounds are tested first because a frame may be smaller than the canvas; beyond its
      // edge the background shows.
      bool drawn = fx < frame.width && fy < frame.height && opaque(frame.pixel(fx, fy));
      if (drawn) {
        std::copy(frame.pixel(fx, fy), frame.pixel(fx, fy) + 3, out);
      } else {
        backgroundColour(background, x, y, out);
      }
      out[3] = 255;
    }
  }
  return canvas;
}

bool writePreview(const std::string& out, const Playback& playback, int32_t scale, Background background,
                  std::string* detail) {
  if (playback.steps.empty()) {
    *detail = "the cursor has no step to show";
    return false;
  }
  // Drawn here only for its size, which the screen descriptor needs before any step is written.
  Picture first = previewPicture(playback, 0, scale, background);
  int error = 0;
  // giflib would make the file readable by its owner only.
  int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    *detail = std::strerror(errno);
    return false;
  }
  GifFileType* gif = EGifOpenFileHandle(fd, &error);
  if (gif == nullptr) {
    close(fd);
    std::remove(out.c_str());
    *detail = GifErrorString(error);
    return false;
  }
  // Loop and delay extensions belong to GIF89a; the version must be set before the screen
  // descriptor, which writes the header.
  EGifSetGifVersion(gif, true);
  // There is no global palette, since putStep gives each image its own. The loop extension goes
  // before the first image.
  bool ok = EGifPutScreenDesc(gif, first.width, first.height, 8, 0, nullptr) == GIF_OK && putLoopForever(gif);
  for (size_t k = 0; k < playback.steps.size() && ok; k++) {
    ok = putStep(gif, previewPicture(playback, k, scale, background), playback.steps[k].jiffies, detail);
  }
  // A message already left by quantise is kept. The error is read before the close below, which
  // frees gif.
  if (!ok && detail->empty()) *detail = GifErrorString(gif->Error);
  // Closing writes the GIF trailer and closes fd too, so its failure also counts as a failed
  // preview.
  bool closed = EGifCloseFile(gif, &error) == GIF_OK;
  if (ok && !closed) *detail = GifErrorString(error);
  if (!ok || !closed) std::remove(out.c_str());
  return ok && closed;
}

}  // namespace anitool
