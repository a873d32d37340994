/*
 * Tests 32-bit cursors from saving to drawing. Frames with a known alpha pattern are saved into
 * one .ani file and loaded back for a comparison of rows and AND mask, then Windows loads the same
 * file and draws it into a memory bitmap. The drawn pixels are compared with a blend computed here
 * from the frame's own bytes. The steps depend on their order: the append, the loads and the
 * drawing all use the file the first save creates.
 */
#include "ArgbCases.h"

#include <windows.h>

#include <cstdlib>

#include "Report.h"
#include "WinFiles.h"

namespace {

// Alpha of each pixel: 0, 128 or 255, so the blend has one value to check
// at each and the AND mask (set where alpha is 0) shows too.
uint8_t alphaAt(int32_t x, int32_t y) {
  static const uint8_t kAlphas[3] = {0, 128, 255};
  // Neighbours differ both across and down: row 0 starts 0, 128, 255, row 1 starts 255, 0, 128 and
  // row 2 starts 128, 255, 0.
  return kAlphas[(x + 2 * y) % 3];
}

}  // namespace

Frame argbFrame(const std::string& label, int32_t width, int32_t height, uint32_t seed) {
  Frame frame = makeFrame(label, width, height, 32, seed);
  frame.hasMask = false;  // the mask comes from alpha
  for (int32_t y = 0; y < height; y++) {
    for (int32_t x = 0; x < width; x++) {
      // Only the fourth byte of each pixel is replaced; the colour bytes stay as makeFrame filled
      // them.
      frame.rows[(static_cast<size_t>(y) * width + x) * 4 + 3] = alphaAt(x, y);
    }
  }
  return frame;
}

namespace {

// Stored row r (bottom row first) of a frame saved with viewPerspective 4.
const uint8_t* pixelOf(const Frame& frame, int32_t x, int32_t r) {
  return &frame.rows[(static_cast<size_t>(r) * frame.width + x) * 4];
}

}  // namespace

// Returns an empty string when every channel matches, otherwise a description of the first
// mismatch. The background has the layout of a DIB pixel, blue in the low byte.
std::string blendFault(HCURSOR cursor, const Frame& frame, uint32_t background, UINT step) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = frame.width;
  info.bmiHeader.biHeight = -frame.height;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  HDC dc = CreateCompatibleDC(nullptr);
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (dc == nullptr || dib == nullptr) return "no DIB section";
  HGDIOBJ previous = SelectObject(dc, dib);
  uint32_t* pixels = static_cast<uint32_t*>(bits);
  for (int32_t i = 0; i < frame.width * frame.height; i++) pixels[i] = background;
  BOOL drawn = DrawIconEx(dc, 0, 0, cursor, frame.width, frame.height, step, nullptr, DI_NORMAL);
  // GDI may batch drawing, so it has to finish before the bitmap's memory is read directly.
  GdiFlush();
  std::string fault = drawn ? "" : format("DrawIconEx failed (error %lu)", GetLastError());
  int wrong = 0;
  for (int32_t y = 0; drawn && y < frame.height; y++) {
    for (int32_t x = 0; x < frame.width; x++) {
      // The bitmap runs top down and the frame bottom up, so y 0 is compared with stored row
      // height - 1.
      const uint8_t* p = pixelOf(frame, x, frame.height - 1 - y);
      uint32_t got = pixels[y * frame.width + x];
      for (int c = 0; c < 3; c++) {
        int bg = static_cast<int>(background >> (8 * c) & 0xFF);
        // Straight alpha, rounded to nearest: colour 200 at alpha 128 over 255 gives (25600 +
        // 32385 + 127) / 255 = 227.
        int expected = (p[c] * p[3] + bg * (255 - p[3]) + 127) / 255;
        int value = static_cast<int>(got >> (8 * c) & 0xFF);
        // A difference of up to 2 passes, leaving room for a blend that rounds differently.
        if (std::abs(value - expected) > 2) {
          if (wrong++ == 0) {
            fault = format("pixel (%d,%d) alpha %d is %06X, expected about channel %d = %d", x, y,
                           p[3], got & 0xFFFFFF, c, expected);
          }
        }
      }
    }
  }
  if (wrong > 1) fault += format(" (%d channels off)", wrong);
  // A bitmap still selected into a DC cannot be deleted, so the previous one goes back first.
  SelectObject(dc, previous);
  DeleteObject(dib);
  DeleteDC(dc);
  return fault;
}

void runArgbCases(const Entries& entries, const std::wstring& folder) {
  section("32-bit cursors (kPageArgb)");
  std::wstring name = folder + L"\\argb.ani";
  Frame frames[] = {argbFrame("argb one", 32, 32, 41), argbFrame("argb two", 32, 32, 42)};
  SaveTrace created = saveFrame(entries, name, frames[0], 32, 0, kPageArgb, 1);
  check(created.result == kResultOk && created.argumentFault.empty() &&
            (created.flagsAfter & kSaveWide) != 0,
        format("fltSave creates a 32-bit cursor (result %d)", created.result) + created.argumentFault);
  SaveTrace appended = saveFrame(entries, name, frames[1], 32, kSaveAppend, kPageArgb, 1);
  check(appended.result == kResultOk, format("fltSave appends a 32-bit frame (result %d)", appended.result));
  // Flags of 0 leave out kPageArgb, and prepareCalls must still be 0: the refusal comes before any
  // prepare call.
  SaveTrace refused = saveFrame(entries, folder + L"\\never.ani", frames[0], 32, 0, 0, 1);
  check(refused.result == kErrBitDepth && refused.prepareCalls == 0,
        format("without the flag depth 32 is refused (result %d)", refused.result));

  for (int i = 0; i < 2; i++) {
    const Frame& frame = frames[i];
    LoadTrace back = loadFrame(entries, name, i + 1, 32, 32, 32, 4096, false, -1, kPageArgb);
    check(back.result == kResultOk && back.rows == storedRows(frame) && back.maskCalls == 1,
          format("fltLoad with the flag gives frame %d's rows as saved (result %d)", i + 1, back.result));
    // The size is checked first because the loop below indexes the mask without bounds checks.
    bool maskFromAlpha = back.andMask.size() == static_cast<size_t>(maskStride(32)) * 32;
    for (int32_t r = 0; maskFromAlpha && r < 32; r++) {
      for (int32_t x = 0; x < 32; x++) {
        // The leftmost pixel is the highest bit: x 10 is in byte 1, shifted right by 5.
        bool set = (back.andMask[static_cast<size_t>(r) * maskStride(32) + x / 8] >> (7 - x % 8) & 1) != 0;
        if (set != (pixelOf(frame, x, r)[3] == 0)) maskFromAlpha = false;
      }
    }
    check(maskFromAlpha, format("frame %d's AND mask is set exactly where alpha is 0", i + 1));
  }

  HCURSOR cursor = static_cast<HCURSOR>(
      LoadImageW(nullptr, name.c_str(), IMAGE_CURSOR, 0, 0, LR_LOADFROMFILE));
  if (!check(cursor != nullptr, "LoadImageW accepts the 32-bit cursor")) return;
  // Over black only the cursor's colour contributes; over white the background's share shows too,
  // so a pixel with alpha 0 must stay 255.
  for (uint32_t background : {0x000000u, 0xFFFFFFu}) {
    std::string fault = blendFault(cursor, frames[0], background);
    check(fault.empty(), format("DrawIconEx blends it by alpha over %06X", background) +
                             (fault.empty() ? "" : ": " + fault));
  }
  DestroyCursor(cursor);
}
