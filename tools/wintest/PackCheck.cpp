/*
 * Turns a tab-separated manifest into entries, has LoadImageW load each file it names, and
 * compares what the platform reports and draws for each step with the manifest's figures. Both
 * public functions run readManifest and then checkEntry for each entry, which reads hotspot and
 * size through describe and tries the drawing through draws; they differ in whether a line starts
 * with a size to load at. A mismatch is recorded through check and the run goes on, so the
 * returned bool tells only whether the manifest gave at least one entry.
 */
#include "PackCheck.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "MadeCursor.h"
#include "Report.h"
#include "WinFiles.h"

namespace {

// Holds both what the manifest wants and what the platform gave; describe leaves jiffies alone, as
// the rate comes from elsewhere. A wanted rate of 0 marks a static cursor.
struct StepFacts {
  unsigned jiffies = 0;
  unsigned x = 0, y = 0;
  unsigned width = 0, height = 0;
};

struct Entry {
  std::string name;
  std::vector<StepFacts> steps;
};

// Empty parts are kept: n separators give n + 1 parts, and an empty text gives one empty part. So
// "3,3," yields three rates, and a line that claims two steps is refused.
std::vector<std::string> split(const std::string& text, char at) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t end = text.find(at, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

bool parseLine(const std::string& line, Entry* entry) {
  std::vector<std::string> fields = split(line, '\t');
  if (fields.size() != 5 || fields[0].empty()) return false;
  int steps = std::atoi(fields[1].c_str());
  std::vector<std::string> rates = split(fields[2], ',');
  std::vector<std::string> spots = split(fields[3], ' ');
  std::vector<std::string> sizes = split(fields[4], ' ');
  // The loop below indexes all three lists by step, so their lengths must agree. The test for
  // steps < 1 comes first because atoi gives 0 for text that is no number, and a negative count
  // would become a huge size_t.
  if (steps < 1 || rates.size() != static_cast<size_t>(steps) || spots.size() != rates.size() ||
      sizes.size() != rates.size()) {
    return false;
  }
  entry->name = fields[0];
  for (int k = 0; k < steps; k++) {
    StepFacts facts;
    facts.jiffies = static_cast<unsigned>(std::strtoul(rates[k].c_str(), nullptr, 10));
    if (std::sscanf(spots[k].c_str(), "%u,%u", &facts.x, &facts.y) != 2 ||
        std::sscanf(sizes[k].c_str(), "%ux%u", &facts.width, &facts.height) != 2) {
      // Steps parsed before the bad one stay in entry, so a caller must drop it on false, as
      // readManifest does.
      return false;
    }
    entry->steps.push_back(facts);
  }
  return true;
}

// The hotspot and the size of a cursor's image, as GetIconInfo gives them:
// the colour bitmap's size, or half the mask's height without one.
bool describe(HCURSOR cursor, StepFacts* facts) {
  ICONINFO icon{};
  if (GetIconInfo(cursor, &icon) == 0) return false;
  facts->x = icon.xHotspot;
  facts->y = icon.yHotspot;
  BITMAP bitmap{};
  bool sized = false;
  if (icon.hbmColor != nullptr && GetObjectW(icon.hbmColor, sizeof bitmap, &bitmap) != 0) {
    facts->width = static_cast<unsigned>(bitmap.bmWidth);
    facts->height = static_cast<unsigned>(bitmap.bmHeight);
    sized = true;
  } else if (icon.hbmMask != nullptr && GetObjectW(icon.hbmMask, sizeof bitmap, &bitmap) != 0) {
    facts->width = static_cast<unsigned>(bitmap.bmWidth);
    // Without a colour bitmap the mask holds the AND rows above the XOR rows: a 32 x 32 cursor has
    // a 32 x 64 mask.
    facts->height = static_cast<unsigned>(bitmap.bmHeight / 2);
    sized = true;
  }
  // GetIconInfo makes new bitmaps for the caller, so both are deleted whether or not a size was
  // read.
  if (icon.hbmMask != nullptr) DeleteObject(icon.hbmMask);
  if (icon.hbmColor != nullptr) DeleteObject(icon.hbmColor);
  return sized && !icon.fIcon;
}

// Draws the step into a small DIB filled with background: whether the
// platform has a frame there, and (when inked is given) whether some pixel
// of the drawing differs from the background.
bool draws(HCURSOR cursor, unsigned step, const StepFacts& facts, uint32_t background = 0,
           bool* inked = nullptr) {
  HDC dc = CreateCompatibleDC(nullptr);
  if (dc == nullptr) return false;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = static_cast<LONG>(facts.width);
  info.bmiHeader.biHeight = -static_cast<LONG>(facts.height);
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool drawn = false;
  if (dib != nullptr) {
    uint32_t* pixels = static_cast<uint32_t*>(bits);
    const size_t count = static_cast<size_t>(facts.width) * facts.height;
    for (size_t i = 0; i < count; i++) pixels[i] = background;
    HGDIOBJ previous = SelectObject(dc, dib);
    drawn = DrawIconEx(dc, 0, 0, cursor, static_cast<int>(facts.width), static_cast<int>(facts.height), step,
                       nullptr, DI_NORMAL) != 0;
    // GDI may hold drawing back in a batch; it must be finished before the pixels are read
    // straight from memory.
    GdiFlush();
    if (inked != nullptr) {
      *inked = false;
      // The top byte is masked off because drawing may change it. The background must therefore
      // have a zero top byte, or every pixel would count as inked.
      for (size_t i = 0; i < count && !*inked; i++) *inked = (pixels[i] & 0xFFFFFFu) != background;
    }
    // A bitmap cannot be deleted while it is selected into a DC, so the previous one goes back
    // first.
    SelectObject(dc, previous);
    DeleteObject(dib);
  }
  DeleteDC(dc);
  return drawn;
}

std::wstring fromUtf8(const std::string& text) {
  // The first call only measures. The length is passed explicitly, so no terminator is counted,
  // and an empty name gives 0 and skips the second call.
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(n > 0 ? static_cast<size_t>(n) : 0, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

// side: the size asked of LoadImageW (0: the size the file gives); a sized check
// also wants every step to leave some ink over black or over white, so a
// size whose pixels are lost shows.
void checkEntry(const std::wstring& folder, const Entry& entry, CursorFrameInfo frameInfo, int side = 0) {
  std::wstring path = folder + L"\\" + fromUtf8(entry.name);
  const std::string label = side == 0 ? entry.name : entry.name + format(" at %dx%d", side, side);
  HCURSOR cursor =
      static_cast<HCURSOR>(LoadImageW(nullptr, path.c_str(), IMAGE_CURSOR, side, side, LR_LOADFROMFILE));
  if (!check(cursor != nullptr, label + ": LoadImageW accepts the file")) return;
  const unsigned steps = static_cast<unsigned>(entry.steps.size());
  for (unsigned k = 0; k < steps; k++) {
    const StepFacts& want = entry.steps[k];
    HCURSOR frame = cursor;
    DWORD rate = 0;
    // These defaults let a static cursor pass through the same check as an animated one: a line
    // with two steps at 0 jiffies fails, since count stays 1.
    DWORD count = 1;
    // A static cursor is its own one frame, with no rate.
    if (want.jiffies != 0) {
      if (frameInfo == nullptr) {
        unavailable(label + ": rates", "user32 has no GetCursorFrameInfo");
        // Leaves only the loop, so the cursor is still destroyed below.
        break;
      }
      frame = frameInfo(cursor, 0, k, &rate, &count);
    }
    StepFacts got;
    bool described = frame != nullptr && describe(frame, &got);
    check(frame != nullptr && count == steps && rate == want.jiffies,
          label + format(": step %u of %u at %u jiffies (the platform: %u of %lu at %lu)", k + 1, steps,
                         want.jiffies, k + 1, static_cast<unsigned long>(count),
                         static_cast<unsigned long>(rate)));
    check(described && got.x == want.x && got.y == want.y && got.width == want.width && got.height == want.height,
          label + format(": step %u is %ux%u with its hotspot at (%u,%u) (the platform: %ux%u at (%u,%u))", k + 1,
                         want.width, want.height, want.x, want.y, got.width, got.height, got.x, got.y));
    if (side == 0) {
      check(draws(cursor, k, want), label + format(": DrawIconEx draws step %u", k + 1));
    } else {
      // Two backgrounds, because a black image leaves no trace over black and a white one none
      // over white; ink over either is enough.
      bool overBlack = false, overWhite = false;
      bool drawn = draws(cursor, k, want, 0x000000u, &overBlack) && draws(cursor, k, want, 0xFFFFFFu, &overWhite);
      check(drawn && (overBlack || overWhite),
            label + format(": DrawIconEx draws step %u, some pixel of it showing", k + 1));
    }
  }
  // Steps count from 0, so the index steps is one past the end: with 4 steps, index 4 must fail to
  // draw. DrawIconEx heeds the index only for animated cursors, so a file of one step is left out.
  if (steps > 1) check(!draws(cursor, steps, entry.steps.back()), label + format(": no step %u beyond the last", steps + 1));
  DestroyCursor(cursor);
}

// The manifest's lines, each read as a pack's line, after a leading size
// field when sized: the size each is checked at goes in sides.
bool readManifest(const std::wstring& manifest, bool sized, std::vector<Entry>* entries, std::vector<int>* sides) {
  Bytes bytes;
  if (!check(winRead(manifest, &bytes), "the manifest " + narrow(manifest) + " is read")) return false;
  std::string text(bytes.begin(), bytes.end());
  for (const std::string& raw : split(text, '\n')) {
    std::string line = raw;
    // Lets a manifest with CR LF line ends read like one with LF; a blank line then becomes empty
    // and is skipped, as is the part after the final line end.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    int side = 0;
    std::string rest = line;
    if (sized) {
      size_t tab = line.find('\t');
      // "48", a tab and a pack line give side 48 and the pack line as rest. Without a tab, side
      // stays 0 and the line is refused below.
      side = tab == std::string::npos ? 0 : std::atoi(line.substr(0, tab).c_str());
      rest = tab == std::string::npos ? std::string() : line.substr(tab + 1);
    }
    Entry entry;
    // A bad line counts as a failed case and is dropped; the lines after it are still read.
    if (!check((!sized || side > 0) && parseLine(rest, &entry), "manifest line: " + line)) continue;
    // Both lists grow together, so index i names an entry and its size; for an unsized manifest
    // the size is 0.
    entries->push_back(entry);
    sides->push_back(side);
  }
  return check(!entries->empty(), "the manifest names a file");
}

}  // namespace

bool checkPack(const std::wstring& folder, const std::wstring& manifest) {
  section("a cursor pack exported by anitool");
  std::vector<Entry> entries;
  std::vector<int> sides;
  if (!readManifest(manifest, false, &entries, &sides)) return false;
  CursorFrameInfo frameInfo = frameInfoEntry();
  for (const Entry& entry : entries) checkEntry(folder, entry, frameInfo);
  return true;
}

bool checkSizedFiles(const std::wstring& folder, const std::wstring& manifest) {
  section("cursors of several sizes made by anitool");
  std::vector<Entry> entries;
  std::vector<int> sides;
  if (!readManifest(manifest, true, &entries, &sides)) return false;
  CursorFrameInfo frameInfo = frameInfoEntry();
  // A file listed at several sizes is loaded afresh for each of its lines.
  for (size_t i = 0; i < entries.size(); i++) checkEntry(folder, entries[i], frameInfo, sides[i]);
  return true;
}
