#include "MadeCursor.h"

#include <windows.h>

#include "Report.h"
#include "WinFiles.h"

namespace {

// user32 exports it without a declaration in the SDK headers: the frame
// shown at a step, its rate in jiffies and the number of steps.
typedef HCURSOR(WINAPI* CursorFrameInfo)(HCURSOR cursor, DWORD reserved, DWORD step, DWORD* jiffies,
                                         DWORD* steps);

CursorFrameInfo frameInfoEntry() {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (user32 == nullptr) return nullptr;
  return reinterpret_cast<CursorFrameInfo>(
      reinterpret_cast<void (*)(void)>(GetProcAddress(user32, "GetCursorFrameInfo")));
}

bool hotspotOf(HCURSOR cursor, unsigned* x, unsigned* y) {
  ICONINFO icon{};
  if (GetIconInfo(cursor, &icon) == 0) return false;
  *x = icon.xHotspot;
  *y = icon.yHotspot;
  if (icon.hbmMask != nullptr) DeleteObject(icon.hbmMask);
  if (icon.hbmColor != nullptr) DeleteObject(icon.hbmColor);
  return !icon.fIcon;
}

}  // namespace

void checkMadeCursor(const std::wstring& path, int steps, unsigned jiffies, unsigned x, unsigned y) {
  section("a cursor made by anitool");
  std::string label = narrow(path);
  HCURSOR cursor =
      static_cast<HCURSOR>(LoadImageW(nullptr, path.c_str(), IMAGE_CURSOR, 0, 0, LR_LOADFROMFILE));
  if (!check(cursor != nullptr, label + ": LoadImageW accepts the file")) return;
  CursorFrameInfo frameInfo = frameInfoEntry();
  if (frameInfo == nullptr) {
    unavailable(label + ": rates", "user32 has no GetCursorFrameInfo");
  } else {
    for (int k = 0; k < steps; k++) {
      DWORD rate = 0;
      DWORD count = 0;
      HCURSOR frame = frameInfo(cursor, 0, static_cast<DWORD>(k), &rate, &count);
      unsigned hx = 0;
      unsigned hy = 0;
      bool spot = frame != nullptr && hotspotOf(frame, &hx, &hy);
      check(frame != nullptr && count == static_cast<DWORD>(steps) && rate == jiffies,
            label + format(": step %d of %d at %u jiffies (the platform: %lu of %lu at %lu)", k + 1, steps, jiffies,
                           static_cast<unsigned long>(k + 1), static_cast<unsigned long>(count),
                           static_cast<unsigned long>(rate)));
      check(spot && hx == x && hy == y,
            label + format(": step %d has its hotspot at (%u,%u) (the platform: (%u,%u))", k + 1, x, y, hx, hy));
    }
  }
  DestroyCursor(cursor);
}
