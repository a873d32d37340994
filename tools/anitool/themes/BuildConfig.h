// The build config cursor authors keep beside their bitmaps (the TOML that
// clickgen's ctgen reads): the theme's name and comment, where the bitmaps
// and the output lie, and for each cursor its pictures, hotspot, delays,
// sizes and names on each platform, any of them given once for all in
// [cursors.fallback_settings]. Read with toml++; every value is checked
// here, so that a build refuses a config before anything is written.
#ifndef ANITOOL_BUILDCONFIG_H
#define ANITOOL_BUILDCONFIG_H

#include <cstdint>
#include <string>
#include <vector>

namespace anitool {

// A build config is a few hundred lines; far past any a person writes.
inline constexpr size_t kMaxBuildConfigBytes = size_t{1} << 20;
// The largest canvas a cursor of either platform is made at.
inline constexpr int32_t kMaxBuildSide = 256;

// One image of each frame: drawn at drawn x drawn pixels (the bitmap's
// larger side scaled to it) at the top left of a canvas x canvas picture,
// which is the image's nominal size.
struct BuildSize {
  int32_t drawn = 0;
  int32_t canvas = 0;
};

struct BuildCursor {
  std::string key;     // NAME of [cursors.NAME]
  int64_t line = 0;    // its table's line in the config
  std::string png;     // a file, a folder or a glob, under the bitmaps folder
  int64_t pngLine = 0;
  std::string x11Name;  // empty: no X11 cursor
  std::vector<std::string> x11Symlinks;
  std::string winName;  // empty: no Windows cursor
  double xHotspot = 0;  // in the bitmap's pixels (an SVG's own units)
  double yHotspot = 0;
  int64_t hotspotLine = 0;  // where x_hotspot was given
  std::vector<BuildSize> x11Sizes;  // ascending, each canvas once
  std::vector<BuildSize> winSizes;  // ascending, each canvas once, padded to a Windows size
  uint32_t x11DelayMs = 0;          // every X11 image's, static ones too
  uint32_t winJiffies = 1;          // every step of an .ani
};

struct BuildConfig {
  std::string path;  // as given
  std::string name;
  std::string comment;
  std::string bitmaps;  // [config] bitmaps_dir from the config's folder; empty: none given
  std::string out;      // [config] out_dir, the same way
  bool hasPlatforms = false;
  bool x11 = true;
  bool windows = true;
  std::vector<BuildCursor> cursors;  // in the config's order
  std::vector<std::string> notes;    // "LINE: what is read otherwise than written", each once
};

// "x11,windows" (or a [config] list): false with why for another word.
bool parsePlatforms(const std::vector<std::string>& words, bool* x11, bool* windows, std::string* why);

// The config read and checked. False with where ("build.toml:12") and why
// in a few words.
bool readBuildConfig(const std::string& path, BuildConfig* config, std::string* where, std::string* why);

// The Windows canvas a size is drawn on: the smallest of 32, 48, 64, 96,
// 128 and 256 that holds it.
int32_t windowsCanvas(int32_t side);

}  // namespace anitool

#endif
