/*
 * Reads a cursor theme's TOML build file into a BuildConfig and checks it. readBuildConfig parses
 * the text, readTables walks the theme, config and cursors tables, readCursor fills one cursor
 * from its own table and the shared fallback, and checkNames then looks for clashes across all of
 * them. The first error stops the reading: it is put in a Refusal with its line, and false travels
 * back up to become the caller's where and why. Lesser matters are collected as notes, each
 * starting with its line number, and do not stop anything.
 */
#include "themes/BuildConfig.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include <toml++/toml.h>

#include "files/Paths.h"
#include "files/RegularFile.h"

namespace anitool {

namespace {

// The sizes ctgen makes when a config names none.
const int32_t kDefaultSizes[] = {16, 20, 22, 24, 28, 32, 40, 48, 56, 64, 72, 80, 88, 96};
// Must stay ascending, as windowsCanvas takes the first that is large enough.
const int32_t kWindowsCanvases[] = {32, 48, 64, 96, 128, 256};
const int64_t kMaxDelayMs = 99999999;
// A step of an .ani longer than this is no animation.
const double kMaxWinDelay = 1e7;

// Used only to spot unknown keys. A key that readCursor learns to read must be added here too, or
// it is reported as ignored while being used.
const char* const kCursorKeys[] = {"png",       "x11_name",  "x11_symlinks", "win_name", "x_hotspot",
                                   "y_hotspot", "x11_sizes", "win_sizes",    "x11_delay", "win_delay"};

// A failure of the reader, at a line of the config (0: the file itself).
struct Refusal {
  int64_t line = 0;
  std::string why;
};

int64_t lineOf(const toml::node& node) { return static_cast<int64_t>(node.source().begin.line); }

// Returns false in every case, so that a reader can refuse and leave in one statement.
bool fail(Refusal* r, const toml::node& node, const std::string& why) {
  r->line = lineOf(node);
  r->why = why;
  return false;
}

// A name the theme's folders hold as a file: no separator, not "." or "..",
// no NUL, no line break.
bool plainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         std::none_of(name.begin(), name.end(), [](char c) { return c == '\0' || c == '\n' || c == '\r'; });
}

bool readString(const toml::node& node, const std::string& what, std::string* value, Refusal* r) {
  const toml::value<std::string>* s = node.as_string();
  if (s == nullptr) return fail(r, node, what + " must be a string");
  *value = s->get();
  return true;
}

bool readName(const toml::node& node, const std::string& what, std::string* value, Refusal* r) {
  if (!readString(node, what, value, r)) return false;
  // An empty name is refused here as well. So an empty x11Name or winName in a BuildCursor means
  // that the key was absent, which later checks rely on.
  if (!plainName(*value)) return fail(r, node, what + " '" + *value + "' is no file name; give a name without '/'");
  return true;
}

// "24", 24 or "22:32": drawn at the first, on a canvas of the second.
bool readSize(const toml::node& node, const std::string& what, BuildSize* size, Refusal* r) {
  const std::string form = what + " takes sizes of 1 to " + std::to_string(kMaxBuildSide) +
                           " as numbers or \"SIZE:CANVAS\" strings";
  int64_t drawn = 0;
  int64_t canvas = 0;
  if (const toml::value<int64_t>* n = node.as_integer()) {
    drawn = canvas = n->get();
  } else if (const toml::value<std::string>* s = node.as_string()) {
    const std::string& text = s->get();
    size_t colon = text.find(':');
    // With no colon, find gives npos and substr takes the whole text, so "24" is both the size and
    // the canvas. "22:32" splits into 22 and 32; "22:32:48" leaves "32:48" as the second part,
    // which the digit test refuses.
    std::string first = text.substr(0, colon);
    std::string second = colon == std::string::npos ? first : text.substr(colon + 1);
    auto digits = [](const std::string& t) {
      // Four digits at most keep stoll from overflowing and throwing; signs, spaces and empty
      // parts are refused too.
      return !t.empty() && t.size() <= 4 && t.find_first_not_of("0123456789") == std::string::npos;
    };
    if (!digits(first) || !digits(second)) return fail(r, node, form + ", not '" + text + "'");
    drawn = std::stoll(first);
    canvas = std::stoll(second);
  } else {
    return fail(r, node, form);
  }
  // Checked while still 64-bit, before the casts below, since a TOML integer may be far larger
  // than an int32_t.
  if (drawn < 1 || canvas < 1 || drawn > kMaxBuildSide || canvas > kMaxBuildSide) {
    return fail(r, node, what + ": " + std::to_string(drawn == canvas ? drawn : std::max(drawn, canvas)) +
                             " is past the sizes a cursor takes, 1 to " + std::to_string(kMaxBuildSide));
  }
  // "32:22" is refused: a drawing may be smaller than its canvas but not larger.
  if (drawn > canvas) {
    return fail(r, node, what + ": a size of " + std::to_string(drawn) + " does not fit its canvas of " +
                             std::to_string(canvas));
  }
  size->drawn = static_cast<int32_t>(drawn);
  size->canvas = static_cast<int32_t>(canvas);
  return true;
}

// A number, a "SIZE:CANVAS" string, or a list of them.
bool readSizes(const toml::node& node, const std::string& what, std::vector<BuildSize>* sizes, Refusal* r) {
  // Whatever the vector held is dropped, so a list replaces and does not add. After a failure it
  // may hold the sizes read so far.
  sizes->clear();
  if (const toml::array* list = node.as_array()) {
    // An empty list is an error and does not mean the default sizes; for those the key is left
    // out.
    if (list->empty()) return fail(r, node, what + " lists no size");
    for (const toml::node& item : *list) {
      BuildSize size;
      if (!readSize(item, what, &size, r)) return false;
      sizes->push_back(size);
    }
    return true;
  }
  BuildSize size;
  if (!readSize(node, what, &size, r)) return false;
  sizes->push_back(size);
  return true;
}

bool readNumber(const toml::node& node, const std::string& what, double low, double high, double* value,
                Refusal* r) {
  std::optional<double> v = node.value<double>();
  // An integer is accepted as well as a float. TOML can spell inf and nan, and nan would pass both
  // range comparisons, hence the isfinite test.
  if (!v || !std::isfinite(*v) || *v < low || *v > high) {
    return fail(r, node, what + " must be a number from " + std::to_string(static_cast<int64_t>(low)) + " to " +
                             std::to_string(static_cast<int64_t>(high)));
  }
  *value = *v;
  return true;
}

// What a cursor takes from its own table, else from the fallback settings.
const toml::node* setting(const toml::table& own, const toml::table* fallback, const char* key) {
  // A key in the cursor's own table hides the fallback's completely; two lists of sizes are not
  // merged.
  const toml::node* node = own.get(key);
  if (node == nullptr && fallback != nullptr) node = fallback->get(key);
  return node;
}

// Each canvas once, ascending; of sizes that share a canvas the largest is
// drawn, as a cursor holds one image of each size. A note (when given one)
// names those left out.
void oneImagePerCanvas(std::vector<BuildSize>* sizes, int64_t line, const std::string& what,
                       std::vector<std::string>* notes) {
  // Within a canvas the largest drawing sorts first, so the loop below keeps the first of each
  // canvas and drops the rest.
  std::stable_sort(sizes->begin(), sizes->end(), [](const BuildSize& a, const BuildSize& b) {
    return a.canvas != b.canvas ? a.canvas < b.canvas : a.drawn > b.drawn;
  });
  std::vector<BuildSize> kept;
  std::string shared;
  for (const BuildSize& s : *sizes) {
    if (!kept.empty() && kept.back().canvas == s.canvas) {
      // An exact repeat is dropped without a word. With 24, 32 and 22 all on canvas 32, the 32 is
      // kept and the note names 24 and 22.
      if (kept.back().drawn != s.drawn) {
        shared += (shared.empty() ? "" : ", ") + std::to_string(s.drawn) + " (" + std::to_string(kept.back().drawn) +
                  " is drawn on its " + std::to_string(s.canvas) + "-pixel canvas)";
      }
      continue;
    }
    kept.push_back(s);
  }
  *sizes = kept;
  if (notes != nullptr && !shared.empty()) {
    notes->push_back(std::to_string(line) + ": " + what + ": a cursor holds one image a canvas; left out: " + shared);
  }
}

bool readCursor(const std::string& key, const toml::table& own, const toml::table* fallback, BuildCursor* c,
                std::vector<std::string>* notes, Refusal* r) {
  c->key = key;
  c->line = lineOf(own);
  const std::string what = "cursors." + key;
  // A misspelt key is reported and skipped, not refused. If it was meant to be a required one,
  // such as png, the checks below still fail for the missing key.
  for (const auto& entry : own) {
    std::string k(entry.first.str());
    if (std::find(std::begin(kCursorKeys), std::end(kCursorKeys), k) == std::end(kCursorKeys)) {
      notes->push_back(std::to_string(lineOf(entry.second)) + ": " + what + "." + k + " is no key of a cursor; ignored");
    }
  }
  // Read from the cursor's own table only, as are the names and links. Only hotspots, sizes and
  // delays can come from the fallback settings.
  const toml::node* png = own.get("png");
  if (png == nullptr) return fail(r, own, what + " has no png; give the bitmap's file, folder or glob");
  if (!readString(*png, what + ".png", &c->png, r)) return false;
  if (c->png.empty()) return fail(r, *png, what + ".png is empty; give the bitmap's file, folder or glob");
  c->pngLine = lineOf(*png);
  if (const toml::node* n = own.get("x11_name")) {
    if (!readName(*n, what + ".x11_name", &c->x11Name, r)) return false;
  }
  if (const toml::node* n = own.get("x11_symlinks")) {
    const toml::array* list = n->as_array();
    if (list == nullptr) return fail(r, *n, what + ".x11_symlinks must be a list of names");
    for (const toml::node& item : *list) {
      std::string link;
      if (!readName(item, what + ".x11_symlinks", &link, r)) return false;
      c->x11Symlinks.push_back(link);
    }
    // Links need a target, so they are refused without an x11_name; an empty list asks for nothing
    // and passes.
    if (!c->x11Symlinks.empty() && c->x11Name.empty()) {
      return fail(r, *n, what + " has x11_symlinks but no x11_name for them to lead to");
    }
  }
  if (const toml::node* n = own.get("win_name")) {
    if (!readName(*n, what + ".win_name", &c->winName, r)) return false;
    // The slash, NUL and line breaks are already refused by readName.
    if (c->winName.find_first_of("<>:\"\\|?*%") != std::string::npos) {
      return fail(r, *n, what + ".win_name '" + c->winName + "' holds a character Windows refuses in a file name");
    }
  }
  const toml::node* x = setting(own, fallback, "x_hotspot");
  const toml::node* y = setting(own, fallback, "y_hotspot");
  // The two coordinates are looked up separately, so a cursor may set one itself and take the
  // other from the fallback.
  if (x == nullptr || y == nullptr) {
    return fail(r, own, what + " has no " + (x == nullptr ? "x_hotspot" : "y_hotspot") +
                            "; give it here or in [cursors.fallback_settings]");
  }
  if (!readNumber(*x, what + ".x_hotspot", 0, 65535, &c->xHotspot, r) ||
      !readNumber(*y, what + ".y_hotspot", 0, 65535, &c->yHotspot, r)) {
    return false;
  }
  c->hotspotLine = lineOf(*x);
  // The same steps for each platform: X11 first, with canvases as written, then Windows, with
  // canvases raised to those in kWindowsCanvases.
  for (bool windows : {false, true}) {
    const char* k = windows ? "win_sizes" : "x11_sizes";
    std::vector<BuildSize>& sizes = windows ? c->winSizes : c->x11Sizes;
    const toml::node* n = setting(own, fallback, k);
    int64_t line = c->line;
    if (n != nullptr) {
      if (!readSizes(*n, what + "." + k, &sizes, r)) return false;
      line = lineOf(*n);
    } else {
      // Appended, not assigned, so this relies on the cursor being freshly made with empty size
      // lists.
      for (int32_t s : kDefaultSizes) sizes.push_back(BuildSize{s, s});
    }
    if (windows) {
      // Must come before oneImagePerCanvas, because raising the canvases is what makes sizes share
      // one. The default sizes 16 to 32 all land on canvas 32, and the fourteen come down to four:
      // 32, 48, 64 and 96.
      for (BuildSize& s : sizes) s.canvas = windowsCanvas(s.canvas);
    }
    // The default sizes share Windows canvases by design: no note of them,
    // nor of a platform the cursor has no name on.
    bool named = windows ? own.get("win_name") != nullptr : own.get("x11_name") != nullptr;
    // Passes the bare key and not the cursor's name, so a fallback setting gives the same note
    // text for each cursor and readBuildConfig can drop the repeats.
    oneImagePerCanvas(&sizes, line, k, n != nullptr && named ? notes : nullptr);
  }
  if (const toml::node* n = setting(own, fallback, "x11_delay")) {
    double ms = 0;
    if (!readNumber(*n, what + ".x11_delay", 0, static_cast<double>(kMaxDelayMs), &ms, r)) return false;
    // Tests the TOML type and not the value, so 50.0 is refused as well as 50.5.
    if (!n->is_integer()) return fail(r, *n, what + ".x11_delay is whole milliseconds, not " + std::to_string(ms));
    c->x11DelayMs = static_cast<uint32_t>(ms);
  }
  if (const toml::node* n = setting(own, fallback, "win_delay")) {
    double delay = 0;
    if (!readNumber(*n, what + ".win_delay", 0, kMaxWinDelay, &delay, r)) return false;
    // Two jiffies of 1/60 s per unit, as ctgen writes the rate; a step of
    // no time at all is one jiffy.
    double jiffies = std::floor(delay * 2 + 0.5);
    // A delay of 3 gives floor(6.5) = 6 jiffies, a tenth of a second. 0.25 gives exactly 1 and
    // passes without a note; 0.2 gives floor(0.9) = 0 and is raised to 1.
    if (jiffies < 1) {
      notes->push_back(std::to_string(lineOf(*n)) + ": " + what + ".win_delay " + std::to_string(delay) +
                       " is less than a jiffy (1/60 s) a step; each step shows for one");
    }
    // The range check above keeps this at 20000000 at most, well within a uint32_t.
    c->winJiffies = static_cast<uint32_t>(std::max(1.0, jiffies));
  } else {
    c->winJiffies = 1;
  }
  return true;
}

// Another value of the config as a relative path goes from the config's folder.
std::string fromConfig(const std::string& config, const std::string& path) {
  // An empty path stays empty, so a folder the config leaves out is not mistaken for the config's
  // own folder.
  if (path.empty() || path[0] == '/') return path;
  return parentFolder(config) + "/" + path;
}

bool readTables(const std::string& path, const toml::table& doc, BuildConfig* config, Refusal* r) {
  // Looking up a missing key this way gives an empty view, so an absent theme and one that is not
  // a table both end as null.
  const toml::table* theme = doc["theme"].as_table();
  if (theme == nullptr) return fail(r, doc, "no [theme] table; give it a name and comment");
  if (const toml::node* n = theme->get("name")) {
    if (!readString(*n, "theme.name", &config->name, r)) return false;
  }
  if (const toml::node* n = theme->get("comment")) {
    if (!readString(*n, "theme.comment", &config->comment, r)) return false;
  }
  if (const toml::table* c = doc["config"].as_table()) {
    for (const char* k : {"bitmaps_dir", "out_dir"}) {
      const toml::node* n = c->get(k);
      std::string value;
      if (n != nullptr && !readString(*n, std::string("config.") + k, &value, r)) return false;
      (std::strcmp(k, "out_dir") == 0 ? config->out : config->bitmaps) = fromConfig(path, value);
    }
    if (const toml::node* n = c->get("platforms")) {
      const toml::array* list = n->as_array();
      std::vector<std::string> words;
      // A value that is not a list skips the loop and is refused just after it.
      for (size_t i = 0; list != nullptr && i < list->size(); i++) {
        std::string word;
        if (!readString(*list->get(i), "config.platforms", &word, r)) return false;
        words.push_back(word);
      }
      std::string why;
      if (list == nullptr) return fail(r, *n, "config.platforms must be a list: [\"x11\", \"windows\"]");
      if (!parsePlatforms(words, &config->x11, &config->windows, &why)) return fail(r, *n, "config.platforms: " + why);
      // Set only when the key was given and valid. Without the key, the x11 and windows flags are
      // left as they were.
      config->hasPlatforms = true;
    }
    for (const char* k : {"x11_sizes", "win_size", "win_sizes"}) {
      if (const toml::node* n = c->get(k)) {
        config->notes.push_back(std::to_string(lineOf(*n)) + ": config." + k +
                                " is not read (as ctgen reads it no more); give sizes in [cursors.fallback_settings]");
      }
    }
  }
  const toml::table* cursors = doc["cursors"].as_table();
  if (cursors == nullptr) return fail(r, doc, "no [cursors] table; nothing to build");
  // Found before the loop, since each cursor may need it and its table can stand anywhere in the
  // file.
  const toml::table* fallback = nullptr;
  if (const toml::node* n = cursors->get("fallback_settings")) {
    fallback = n->as_table();
    if (fallback == nullptr) return fail(r, *n, "cursors.fallback_settings must be a table");
  }
  for (const auto& entry : *cursors) {
    std::string key(entry.first.str());
    if (key == "fallback_settings") continue;
    const toml::table* own = entry.second.as_table();
    if (own == nullptr) return fail(r, entry.second, "cursors." + key + " must be a table [cursors." + key + "]");
    BuildCursor c;
    if (!readCursor(key, *own, fallback, &c, &config->notes, r)) return false;
    config->cursors.push_back(std::move(c));
  }
  // toml++ keeps a table's keys sorted; ctgen builds them in the file's order.
  std::stable_sort(config->cursors.begin(), config->cursors.end(),
                   [](const BuildCursor& a, const BuildCursor& b) { return a.line < b.line; });
  // Reached when the table is empty or holds nothing but fallback_settings.
  if (config->cursors.empty()) return fail(r, *cursors, "[cursors] names no cursor; nothing to build");
  return true;
}

// No two cursors write one file: an X11 name or link, or a Windows name in
// any case (Windows folders ignore it).
bool checkNames(const BuildConfig& config, Refusal* r) {
  std::map<std::string, std::string> x11;  // name: the cursor that writes it
  std::map<std::string, std::string> win;
  for (const BuildCursor& c : config.cursors) {
    std::vector<std::string> names;
    if (!c.x11Name.empty()) names.push_back(c.x11Name);
    names.insert(names.end(), c.x11Symlinks.begin(), c.x11Symlinks.end());
    for (const std::string& n : names) {
      // emplace leaves an existing entry alone and returns it, which gives the key of the cursor
      // that took the name first. A link equal to its own cursor's x11_name, or listed twice, is
      // caught in the same way.
      auto taken = x11.emplace(n, c.key);
      if (!taken.second) {
        r->line = c.line;
        r->why = "cursors." + c.key + ": the X11 name " + n + " is cursors." + taken.first->second + "'s already";
        return false;
      }
    }
    if (!c.winName.empty()) {
      // X11 names above are compared exactly, so Arrow and arrow can both exist there, but as
      // Windows names they clash. The message keeps the spelling from the config.
      auto taken = win.emplace(lowerAscii(c.winName), c.key);
      if (!taken.second) {
        r->line = c.line;
        r->why = "cursors." + c.key + ": the Windows name " + c.winName + " is cursors." + taken.first->second +
                 "'s already";
        return false;
      }
    }
  }
  return true;
}

bool readConfigText(const std::string& path, std::string* text, std::string* why) {
  bool tooLarge = false;
  if (readSmallFile(path, kMaxBuildConfigBytes, text, &tooLarge, why)) return true;
  // Replaces the reason only for a file past the limit; other failures keep the one readSmallFile
  // gave.
  if (tooLarge) *why = "is past " + std::to_string(kMaxBuildConfigBytes >> 20) + " MB; no build config is";
  return false;
}

}  // namespace

int32_t windowsCanvas(int32_t side) {
  // The smallest canvas that holds the side: 24 gives 32, 72 gives 96, and 256 stays 256. A side
  // above 256 fits none of them and is returned unchanged.
  for (int32_t canvas : kWindowsCanvases) {
    if (side <= canvas) return canvas;
  }
  return side;
}

bool parsePlatforms(const std::vector<std::string>& words, bool* x11, bool* windows, std::string* why) {
  *x11 = false;
  *windows = false;
  // Words must match exactly, so "X11" is refused; a repeated word changes nothing. An unknown
  // word ends the loop, and flags set by earlier words stay set, so the flags count only when true
  // is returned.
  for (const std::string& w : words) {
    if (w == "x11") {
      *x11 = true;
    } else if (w == "windows") {
      *windows = true;
    } else {
      *why = "takes x11 and windows, not '" + w + "'";
      return false;
    }
  }
  if (!*x11 && !*windows) *why = "names no platform; give x11, windows or both";
  return *x11 || *windows;
}

bool readBuildConfig(const std::string& path, BuildConfig* config, std::string* where, std::string* why) {
  config->path = path;
  *where = path;
  std::string text;
  if (!readConfigText(path, &text, why)) return false;
  // Declared outside the try block because the tables read from it afterwards point into it.
  toml::table doc;
  try {
    doc = toml::parse(text, path);
  } catch (const toml::parse_error& error) {
    *where = path + ":" + std::to_string(error.source().begin.line);
    *why = "not TOML: " + std::string(error.description());
    return false;
  }
  Refusal r;
  // Names are compared only once each cursor has been read without error. On false, config may be
  // partly filled and should not be used.
  if (!readTables(path, doc, config, &r) || !checkNames(*config, &r)) {
    // A refusal with no line leaves where as the bare path; otherwise it becomes path:line.
    if (r.line > 0) *where = path + ":" + std::to_string(r.line);
    *why = r.why;
    return false;
  }
  // Each note once: a fallback setting's is found by every cursor.
  std::vector<std::string> notes;
  std::set<std::string> seen;
  for (const std::string& n : config->notes) {
    // The set only remembers what has been seen; the vector keeps the notes in the order they were
    // found.
    if (seen.insert(n).second) notes.push_back(n);
  }
  config->notes = notes;
  return true;
}

}  // namespace anitool
