/*
 * Loads a saved cursor file through the system loader, draws its steps with DrawIconEx and
 * compares the pixels with those computed from the frames in memory. checkWithPlatform owns the
 * cursor handle and sends each step twice, over black and over white, to drawAndCompare, which
 * opens a fresh canvas per call. An empty string from drawAndCompare means a match; other text
 * describes the first fault and ends up in the reported check.
 */
#include "CursorCheck.h"

#include <windows.h>

#include <cstring>

#include "Report.h"

namespace {

// The frame is drawn inside a border so stray pixels around it show too.
const int kBorder = 2;

struct Canvas {
  HDC dc = nullptr;
  HBITMAP dib = nullptr;
  HGDIOBJ previous = nullptr;
  uint32_t* pixels = nullptr;
  int width = 0;
  int height = 0;
};

// A false return can leave the canvas half built, so the caller runs closeCanvas in that case too;
// it releases just what was created.
bool openCanvas(Canvas* canvas, int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  canvas->dc = CreateCompatibleDC(nullptr);
  if (canvas->dc == nullptr) return false;
  void* bits = nullptr;
  canvas->dib = CreateDIBSection(canvas->dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (canvas->dib == nullptr) return false;
  canvas->previous = SelectObject(canvas->dc, canvas->dib);
  canvas->pixels = static_cast<uint32_t*>(bits);
  canvas->width = width;
  canvas->height = height;
  return true;
}

void closeCanvas(Canvas* canvas) {
  // GDI does not delete a bitmap that is still selected into a device context, so the previous one
  // goes back first.
  if (canvas->previous != nullptr) SelectObject(canvas->dc, canvas->previous);
  if (canvas->dib != nullptr) DeleteObject(canvas->dib);
  if (canvas->dc != nullptr) DeleteDC(canvas->dc);
}

// Draws step over background and returns the first pixel that breaks the
// rule, or an empty string.
std::string drawAndCompare(HCURSOR cursor, int step, const Frame& frame, uint32_t background) {
  Canvas canvas;
  if (!openCanvas(&canvas, frame.width + 2 * kBorder, frame.height + 2 * kBorder)) {
    closeCanvas(&canvas);
    return "no DIB section";
  }
  int count = canvas.width * canvas.height;
  for (int i = 0; i < count; i++) canvas.pixels[i] = background;
  BOOL drawn = DrawIconEx(canvas.dc, kBorder, kBorder, cursor, frame.width, frame.height,
                          static_cast<UINT>(step), nullptr, DI_NORMAL);
  // GDI may batch drawing calls; the flush makes the result complete before the DIB memory is read
  // directly.
  GdiFlush();
  std::string fault;
  int wrong = 0;
  if (!drawn) fault = format("DrawIconEx failed (error %lu)", GetLastError());
  for (int y = 0; drawn && y < canvas.height; y++) {
    for (int x = 0; x < canvas.width; x++) {
      uint32_t got = canvas.pixels[y * canvas.width + x] & 0xFFFFFF;
      int fx = x - kBorder;
      int fy = y - kBorder;
      // Border pixels keep this value, so anything drawn outside the frame counts as a mismatch.
      uint32_t expected = background;
      if (fx >= 0 && fy >= 0 && fx < frame.width && fy < frame.height) {
        // The canvas runs top row first; the file stores the bottom row first.
        int32_t r = frame.height - 1 - fy;
        uint32_t colour = storedColour(frame, fx, r);
        // A transparent pixel XORs its colour into the background: 123456 over white must give
        // EDCBA9, over black 123456.
        expected = storedTransparent(frame, fx, r) ? (background ^ colour) : colour;
      }
      if (got != expected) {
        if (wrong == 0) {
          fault = format("pixel (%d,%d) is %06X, expected %06X", fx, fy, got, expected);
        }
        wrong++;
      }
    }
  }
  if (wrong > 1) fault += format(" (%d pixels wrong)", wrong);
  closeCanvas(&canvas);
  return fault;
}

}  // namespace

void checkWithPlatform(const std::string& label, const std::wstring& path,
                       const std::vector<Frame>& frames, CursorLoader loader) {
  const char* how = loader == kLoadImage ? "LoadImageW" : "LoadCursorFromFileW";
  // Zero sizes without LR_DEFAULTSIZE make LoadImageW keep the size stored in the file.
  HCURSOR cursor = loader == kLoadImage
                       ? static_cast<HCURSOR>(LoadImageW(nullptr, path.c_str(), IMAGE_CURSOR, 0,
                                                         0, LR_LOADFROMFILE))
                       : LoadCursorFromFileW(path.c_str());
  if (!check(cursor != nullptr, label + format(": %s accepts the file", how))) return;
  ICONINFO icon{};
  bool described = GetIconInfo(cursor, &icon) != 0;
  check(described && !icon.fIcon && icon.xHotspot == 0 && icon.yHotspot == 0,
        label + ": it is a cursor with its hotspot at (0,0)");
  // GetIconInfo hands out bitmap copies that the caller has to delete.
  if (icon.hbmMask != nullptr) DeleteObject(icon.hbmMask);
  if (icon.hbmColor != nullptr) DeleteObject(icon.hbmColor);
  for (size_t i = 0; i < frames.size(); i++) {
    const Frame& frame = frames[i];
    // Over black the XOR leaves the colour unchanged, so opaque and transparent pixels look alike;
    // the white pass tells them apart.
    std::string overBlack = drawAndCompare(cursor, static_cast<int>(i), frame, 0x000000);
    std::string overWhite = drawAndCompare(cursor, static_cast<int>(i), frame, 0xFFFFFF);
    std::string fault;
    if (!overBlack.empty()) fault += " over black: " + overBlack;
    if (!overWhite.empty()) fault += " over white: " + overWhite;
    check(fault.empty(), label + format(": step %d draws %s (%dx%d, %d-bit)", static_cast<int>(i),
                                        frame.label.c_str(), frame.width, frame.height,
                                        frame.depth) +
                             fault);
  }
  if (!frames.empty()) {
    const Frame& last = frames.back();
    // Steps count from 0, so with 3 frames this asks for step 3. The last frame only supplies the
    // drawing size.
    std::string beyond =
        drawAndCompare(cursor, static_cast<int>(frames.size()), last, 0x000000);
    // Only a refusal by DrawIconEx passes: a pixel mismatch would mean that the step was drawn.
    check(beyond.rfind("DrawIconEx failed", 0) == 0,
          label + format(": no step %d beyond the last", static_cast<int>(frames.size())));
  }
  DestroyCursor(cursor);
}
