// The X11 cursor file, in the layout libXcursor reads: a header, a table of
// contents with one entry per step, and image chunks. libXcursor's writer
// takes every image whole in memory and writes one chunk per table entry,
// so a cursor of many steps cost a picture per step twice over; this writer
// keeps one chunk in memory at a time and lets every step of the same frame
// and delay point at one chunk (the delay lives in the chunk, so steps of
// one frame at different delays need chunks of their own).
#include <X11/Xcursor/Xcursor.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "Playback.h"
#include "SafeEdit.h"

namespace anitool {

namespace {

// Transparent pixels are (0, 0, 0, 0) and drawn ones opaque, so the colours
// are already premultiplied as Xcursor wants them.
XcursorPixel argb(const uint8_t* rgba) {
  return static_cast<XcursorPixel>(rgba[3]) << 24 | static_cast<XcursorPixel>(rgba[0]) << 16 |
         static_cast<XcursorPixel>(rgba[1]) << 8 | rgba[2];
}

void put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out->push_back(static_cast<uint8_t>(v >> shift));
}

uint64_t chunkBytes(const Picture& picture) {
  return XCURSOR_IMAGE_HEADER_LEN + uint64_t{4} * static_cast<uint64_t>(picture.width) * picture.height;
}

// Steps whose frame and delay are the same share a chunk.
using ChunkKey = std::pair<int32_t, uint32_t>;  // frame, delay in ms

}  // namespace

uint64_t xcursorImageBytes(const Playback& playback) {
  uint64_t total = XCURSOR_FILE_HEADER_LEN;
  for (const Step& step : playback.steps) {
    total += XCURSOR_FILE_TOC_LEN + chunkBytes(playback.frames[static_cast<size_t>(step.frame)].picture);
  }
  return total;
}

bool writeXcursor(const std::string& out, const Playback& playback, std::string* detail) {
  if (playback.steps.empty()) {
    *detail = "the cursor has no step to show";
    return false;
  }
  if (playback.steps.size() > kXcursorMaxImages) {
    *detail = "more steps than libXcursor reads";
    return false;
  }
  // One nominal size for every image, so that readers play them as one
  // animation.
  XcursorDim nominal = 0;
  for (const PlayFrame& frame : playback.frames) {
    nominal = std::max<XcursorDim>(nominal, static_cast<XcursorDim>(std::max(frame.picture.width, frame.picture.height)));
  }
  std::map<ChunkKey, size_t> chunkOf;  // the chunk's place in chunks
  std::vector<ChunkKey> chunks;
  std::vector<size_t> stepChunk;
  for (const Step& step : playback.steps) {
    ChunkKey key{step.frame, jiffiesToWholeMs(step.jiffies)};
    auto found = chunkOf.emplace(key, chunks.size()).first;
    if (found->second == chunks.size()) chunks.push_back(key);
    stepChunk.push_back(found->second);
  }
  std::vector<uint64_t> position;
  uint64_t at = XCURSOR_FILE_HEADER_LEN + uint64_t{XCURSOR_FILE_TOC_LEN} * playback.steps.size();
  for (const ChunkKey& key : chunks) {
    position.push_back(at);
    at += chunkBytes(playback.frames[static_cast<size_t>(key.first)].picture);
  }
  if (at > UINT32_MAX) {
    *detail = "larger than an X11 cursor's 32-bit offsets reach";
    return false;
  }
  return writeFileAtomically(
      out,
      [&](int fd, std::string* why) {
        std::vector<uint8_t> bytes;
        put32(&bytes, XCURSOR_MAGIC);
        put32(&bytes, XCURSOR_FILE_HEADER_LEN);
        put32(&bytes, XCURSOR_FILE_VERSION);
        put32(&bytes, static_cast<uint32_t>(playback.steps.size()));
        for (size_t chunk : stepChunk) {
          put32(&bytes, XCURSOR_IMAGE_TYPE);
          put32(&bytes, nominal);
          put32(&bytes, static_cast<uint32_t>(position[chunk]));
        }
        for (const ChunkKey& key : chunks) {
          const PlayFrame& frame = playback.frames[static_cast<size_t>(key.first)];
          const Picture& picture = frame.picture;
          put32(&bytes, XCURSOR_IMAGE_HEADER_LEN);
          put32(&bytes, XCURSOR_IMAGE_TYPE);
          put32(&bytes, nominal);
          put32(&bytes, XCURSOR_IMAGE_VERSION);
          put32(&bytes, static_cast<uint32_t>(picture.width));
          put32(&bytes, static_cast<uint32_t>(picture.height));
          put32(&bytes, frame.hotspotX);
          put32(&bytes, frame.hotspotY);
          put32(&bytes, key.second);
          for (int32_t y = 0; y < picture.height; y++) {
            for (int32_t x = 0; x < picture.width; x++) put32(&bytes, argb(picture.pixel(x, y)));
          }
          if (!writeAll(fd, bytes.data(), bytes.size())) {
            *why = std::strerror(errno);
            return false;
          }
          bytes.clear();
        }
        return true;
      },
      detail);
}

}  // namespace anitool
