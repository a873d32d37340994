#include "SizesCases.h"

#include <windows.h>

#include <cstdio>
#include <vector>

#include "ArgbCases.h"
#include "FieldEditor.h"
#include "MadeCursor.h"
#include "Report.h"

namespace {

// One image of a frame as the file holds it.
struct Placed {
  Frame image;
  unsigned hotspotX = 0;
  unsigned hotspotY = 0;
};

struct SizedCursor {
  std::string label;
  std::wstring path;
  std::vector<std::vector<Placed>> frames;  // each frame's images in the order they were added
  std::vector<uint32_t> rates;              // jiffies of each step
};

const Placed* imageOf(const std::vector<Placed>& frame, int32_t side) {
  for (const Placed& p : frame) {
    if (p.image.width == side) return &p;
  }
  return nullptr;
}

// The field editor writes a hotspot into every entry the frame holds at the
// time, and an added image's entry starts at (0, 0); so a frame's images
// added before the write carry the frame's hotspot and those added after it
// (0, 0), each image's entry its own.
std::string writeHotspot(SizedCursor* cursor, int32_t frame, unsigned x, unsigned y) {
  FieldEditor* editor = nullptr;
  int32_t result = fieldOpen(cursor->path.c_str(), kFieldEdit, &editor);
  if (result == kResultOk) {
    result = fieldWriteHotspot(editor, frame, static_cast<uint16_t>(x), static_cast<uint16_t>(y));
  }
  result = fieldClose(editor, result);
  if (result != kResultOk) return format("hotspot of frame %d: field editor result %d", frame + 1, result);
  for (Placed& p : cursor->frames[static_cast<size_t>(frame)]) {
    p.hotspotX = x;
    p.hotspotY = y;
  }
  return "";
}

std::string writeRates(const SizedCursor& cursor) {
  FieldEditor* editor = nullptr;
  int32_t result = fieldOpen(cursor.path.c_str(), kFieldEdit, &editor);
  if (result == kResultOk) {
    result = fieldWriteDelays(editor, cursor.rates.data(), static_cast<int32_t>(cursor.rates.size()));
  }
  result = fieldClose(editor, result);
  return result == kResultOk ? "" : format("rates: field editor result %d", result);
}

// Writes frames of one image per side in sides, each frame adding them in
// another order (sides rotated by the frame's number) so that the directory's
// order is the filter's, not the host's. The first image makes the frame (a
// create, then appends); the others join it with kPageAddImage. Pixels
// differ for every side of every frame.
std::string writeCursor(const Entries& entries, SizedCursor* cursor, const std::vector<int32_t>& sides,
                        int frameCount) {
  size_t n = sides.size();
  for (int f = 0; f < frameCount; f++) {
    cursor->frames.emplace_back();
    for (size_t j = 0; j < n; j++) {
      int32_t side = sides[(j + static_cast<size_t>(f)) % n];
      Placed placed;
      placed.image = argbFrame(format("frame %d %dx%d", f + 1, side, side), side, side,
                               static_cast<uint32_t>(7919 * (f + 1) + side));
      uint32_t flags = 0;
      uint32_t pageFlags = kPageArgb;
      if (j == 0 && f > 0) flags = kSaveAppend;
      if (j > 0) pageFlags |= kPageAddImage;
      SaveTrace t = saveFrame(entries, cursor->path, placed.image, 32, flags, pageFlags, f + 1);
      if (t.result != kResultOk || !t.argumentFault.empty()) {
        return format("fltSave of %s: result %d ", placed.image.label.c_str(), t.result) + t.argumentFault;
      }
      cursor->frames.back().push_back(placed);
      // Three of each frame's images carry its hotspot, the others (0, 0).
      if (j == 2 || (n < 3 && j == n - 1)) {
        std::string fault = writeHotspot(cursor, f, 1 + 2 * static_cast<unsigned>(f), 2 + 3 * static_cast<unsigned>(f));
        if (!fault.empty()) return fault;
      }
    }
    cursor->rates.push_back(3 + 4 * static_cast<uint32_t>(f));
  }
  return writeRates(*cursor);
}

struct CursorFacts {
  bool read = false;
  int width = 0;
  int height = 0;
  unsigned hotspotX = 0;
  unsigned hotspotY = 0;
};

// The size of a cursor's image (its colour bitmap, or half its mask for a
// monochrome one) and its hotspot, as GetIconInfo and GetObject give them.
CursorFacts factsOf(HCURSOR cursor) {
  CursorFacts facts;
  ICONINFO icon{};
  if (cursor == nullptr || GetIconInfo(cursor, &icon) == 0) return facts;
  BITMAP bitmap{};
  HBITMAP sized = icon.hbmColor != nullptr ? icon.hbmColor : icon.hbmMask;
  if (sized != nullptr && GetObjectW(sized, sizeof bitmap, &bitmap) == sizeof bitmap) {
    facts.read = !icon.fIcon;
    facts.width = bitmap.bmWidth;
    facts.height = icon.hbmColor != nullptr ? bitmap.bmHeight : bitmap.bmHeight / 2;
  }
  facts.hotspotX = icon.xHotspot;
  facts.hotspotY = icon.yHotspot;
  if (icon.hbmMask != nullptr) DeleteObject(icon.hbmMask);
  if (icon.hbmColor != nullptr) DeleteObject(icon.hbmColor);
  return facts;
}

HCURSOR loadAt(const SizedCursor& cursor, int side) {
  return static_cast<HCURSOR>(
      LoadImageW(nullptr, cursor.path.c_str(), IMAGE_CURSOR, side, side, LR_LOADFROMFILE));
}

// The platform loads the cursor at side (0: no size asked for), and every
// step must be the image expected of its frame.
void checkAtSize(const SizedCursor& cursor, CursorFrameInfo frameInfo, int side, int32_t expectedSide) {
  std::string at = side == 0 ? std::string("size 0,0") : format("%dx%d", side, side);
  HCURSOR loaded = loadAt(cursor, side);
  if (!check(loaded != nullptr, cursor.label + ": LoadImageW at " + at + " accepts the file")) return;
  // The cursor itself shows the first step.
  CursorFacts first = factsOf(loaded);
  const Placed* shown = imageOf(cursor.frames[0], expectedSide);
  check(first.read && first.width == expectedSide && first.height == expectedSide &&
            first.hotspotX == shown->hotspotX && first.hotspotY == shown->hotspotY,
        cursor.label + format(": at %s the cursor is %dx%d with its hotspot at (%u,%u) (the platform: %dx%d at (%u,%u))",
                              at.c_str(), expectedSide, expectedSide, shown->hotspotX, shown->hotspotY,
                              first.width, first.height, first.hotspotX, first.hotspotY));
  DWORD steps = static_cast<DWORD>(cursor.frames.size());
  for (DWORD k = 0; k < steps; k++) {
    const Placed* placed = imageOf(cursor.frames[k], expectedSide);
    DWORD rate = 0;
    DWORD count = 0;
    HCURSOR step = frameInfo(loaded, 0, k, &rate, &count);
    CursorFacts facts = factsOf(step);
    std::string fault;
    if (!facts.read) {
      fault = "GetCursorFrameInfo gives no cursor";
    } else if (count != steps || rate != cursor.rates[k]) {
      fault = format("step of %lu at %lu jiffies", static_cast<unsigned long>(count),
                     static_cast<unsigned long>(rate));
    } else if (facts.width != expectedSide || facts.height != expectedSide) {
      fault = format("%dx%d", facts.width, facts.height);
    } else if (facts.hotspotX != placed->hotspotX || facts.hotspotY != placed->hotspotY) {
      fault = format("hotspot (%u,%u)", facts.hotspotX, facts.hotspotY);
    } else {
      for (uint32_t background : {0x000000u, 0xFFFFFFu}) {
        std::string drawn = blendFault(loaded, placed->image, background, k);
        if (fault.empty() && !drawn.empty()) fault = format("over %06X: ", background) + drawn;
      }
    }
    check(fault.empty(),
          cursor.label + format(": at %s step %lu is %dx%d, hotspot (%u,%u), %u jiffies, drawn as %s",
                                at.c_str(), static_cast<unsigned long>(k + 1), expectedSide,
                                expectedSide, placed->hotspotX, placed->hotspotY, cursor.rates[k],
                                placed->image.label.c_str()) +
              (fault.empty() ? "" : ": the platform: " + fault));
  }
  DestroyCursor(loaded);
}

// A size the file does not hold: what the platform makes of it is printed.
void noteOtherSize(const SizedCursor& cursor, CursorFrameInfo frameInfo, int side) {
  HCURSOR loaded = loadAt(cursor, side);
  if (loaded == nullptr) {
    std::printf("note  %s: at %dx%d LoadImageW refuses it\n", cursor.label.c_str(), side, side);
    return;
  }
  for (DWORD k = 0; k < static_cast<DWORD>(cursor.frames.size()); k++) {
    DWORD rate = 0;
    DWORD count = 0;
    CursorFacts facts = factsOf(frameInfo(loaded, 0, k, &rate, &count));
    // Which image it shows, where one of the file's draws the same at that size.
    std::string shown = "none of the file's images unscaled";
    for (const Placed& p : cursor.frames[k]) {
      if (p.image.width == facts.width && blendFault(loaded, p.image, 0x000000, k).empty()) {
        shown = p.image.label;
      }
    }
    std::printf("note  %s: at %dx%d step %lu is %dx%d with its hotspot at (%u,%u), %lu jiffies; it draws %s\n",
                cursor.label.c_str(), side, side, static_cast<unsigned long>(k + 1), facts.width,
                facts.height, facts.hotspotX, facts.hotspotY, static_cast<unsigned long>(rate),
                shown.c_str());
  }
  DestroyCursor(loaded);
}

void runCursor(const Entries& entries, CursorFrameInfo frameInfo, SizedCursor* cursor,
               const std::vector<int32_t>& sides, int frameCount, const std::vector<int>& otherSides) {
  std::string fault = writeCursor(entries, cursor, sides, frameCount);
  if (!check(fault.empty(), cursor->label + format(": fltSave adds %d sizes to each of %d frames, the field editor sets hotspots and rates",
                                                   static_cast<int>(sides.size()), frameCount) +
                                (fault.empty() ? "" : ": " + fault))) {
    return;
  }
  int32_t smallest = sides[0];
  for (int32_t side : sides) smallest = side < smallest ? side : smallest;
  // Without a size the platform takes the directory's first entry: the smallest.
  checkAtSize(*cursor, frameInfo, 0, smallest);
  for (int32_t side : sides) checkAtSize(*cursor, frameInfo, side, side);
  for (int side : otherSides) noteOtherSize(*cursor, frameInfo, side);
}

}  // namespace

void runSizesCases(const Entries& entries, const std::wstring& folder) {
  CursorFrameInfo frameInfo = frameInfoEntry();
  if (frameInfo == nullptr) {
    unavailable("cursors of several sizes", "user32 has no GetCursorFrameInfo");
    return;
  }
  section("cursors of several sizes (kPageAddImage)");
  SizedCursor bitmaps;
  bitmaps.label = "sizes.ani";
  bitmaps.path = folder + L"\\sizes.ani";
  runCursor(entries, frameInfo, &bitmaps, {32, 64, 16, 48, 24}, 3, {8, 20, 40, 96});

  section("cursors of several sizes with a 256 x 256 PNG image");
  SizedCursor png;
  png.label = "sizes-png.ani";
  png.path = folder + L"\\sizes-png.ani";
  runCursor(entries, frameInfo, &png, {48, kFltPngFrameSide, 16, 32}, 2, {128});
}
