/*
 * Loads cursor files through LoadImageW and asks user32 what it made of them: a frame for each
 * step, the step's rate and, for a made cursor, the hotspot. Both public checks return early when
 * the file under test does not load, since nothing can be asked without a handle, and destroy the
 * cursor when the steps are done. The step function is looked up at run time by frameInfoEntry;
 * where that gives null, the step cases go to unavailable and count as failed.
 */
#include "MadeCursor.h"

#include <windows.h>

#include <cstdio>

#include "Report.h"
#include "WinFiles.h"

CursorFrameInfo frameInfoEntry() {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (user32 == nullptr) return nullptr;
  // The step through void (*)(void) keeps compilers from warning about a cast between unrelated
  // function types.
  return reinterpret_cast<CursorFrameInfo>(
      reinterpret_cast<void (*)(void)>(GetProcAddress(user32, "GetCursorFrameInfo")));
}

namespace {

bool hotspotOf(HCURSOR cursor, unsigned* x, unsigned* y) {
  ICONINFO icon{};
  if (GetIconInfo(cursor, &icon) == 0) return false;
  *x = icon.xHotspot;
  *y = icon.yHotspot;
  // GetIconInfo creates both bitmaps for the caller, so each call has to delete them or leak GDI
  // objects.
  if (icon.hbmMask != nullptr) DeleteObject(icon.hbmMask);
  if (icon.hbmColor != nullptr) DeleteObject(icon.hbmColor);
  return !icon.fIcon;
}

HCURSOR loadFromFile(const std::wstring& path) {
  return static_cast<HCURSOR>(LoadImageW(nullptr, path.c_str(), IMAGE_CURSOR, 0, 0, LR_LOADFROMFILE));
}

// Every step the platform counts gives a frame: a step naming a frame the
// file does not hold is where a loader divides by zero or reads past.
bool everyStepDraws(HCURSOR cursor, CursorFrameInfo frameInfo, DWORD* steps) {
  DWORD rate = 0;
  *steps = 0;
  // Step 0 gives the count that bounds the loop, and each later step must report that same count.
  if (frameInfo(cursor, 0, 0, &rate, steps) == nullptr) return false;
  for (DWORD k = 1; k < *steps; k++) {
    DWORD count = 0;
    if (frameInfo(cursor, 0, k, &rate, &count) == nullptr || count != *steps) return false;
  }
  return true;
}

}  // namespace

void checkEditedCursor(const std::wstring& original, const std::wstring& edited) {
  std::string label = narrow(edited);
  // Loaded only to learn whether the platform can read the original; if not, the case is skipped
  // and counted neither as passed nor as failed.
  HCURSOR before = loadFromFile(original);
  if (before == nullptr) {
    std::printf("skip  %s: the platform does not read the original\n", label.c_str());
    return;
  }
  DestroyCursor(before);
  HCURSOR cursor = loadFromFile(edited);
  if (!check(cursor != nullptr, label + ": LoadImageW accepts the edited file")) return;
  CursorFrameInfo frameInfo = frameInfoEntry();
  if (frameInfo == nullptr) {
    unavailable(label + ": steps", "user32 has no GetCursorFrameInfo");
  } else {
    DWORD steps = 0;
    bool drawn = everyStepDraws(cursor, frameInfo, &steps);
    check(drawn, label + format(": each of its %lu steps gives a frame", static_cast<unsigned long>(steps)));
  }
  DestroyCursor(cursor);
}

void checkMadeCursor(const std::wstring& path, int steps, unsigned jiffies, unsigned x, unsigned y) {
  section("a cursor made by anitool");
  std::string label = narrow(path);
  HCURSOR cursor = loadFromFile(path);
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
      // hotspotOf runs only on a frame that exists; otherwise the message shows (0,0).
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
