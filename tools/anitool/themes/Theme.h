// Whole cursor themes: a Windows pack (a folder of .ani and .cur files,
// with or without the install.inf that gives each file its role) made into
// an X11 cursor theme, with a file for each role and a link for each other
// name desktops and toolkits ask for in that role.
#ifndef ANITOOL_THEME_H
#define ANITOOL_THEME_H

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "files/Shown.h"
#include "outputs/OutputLimit.h"
#include "themes/CursorNames.h"
#include "themes/ExitStatus.h"

namespace anitool {

// Files a theme import converts at once, at most.
inline constexpr int kMaxJobs = 256;

// Runs job(i) once for each i below count on up to threads threads (fewer
// when the system gives fewer); once a job returns false, none starts
// after it. With progress set, "\r<what>: N of COUNT <items>" goes there
// after each job, and the line is cleared at the end.
void runOnThreads(size_t count, int threads, const std::function<bool(size_t)>& job, std::FILE* progress,
                  const char* what, const char* items);

// One size of a role's cursor, with the hotspot of its first step there.
struct ThemeSize {
  int32_t width = 0;
  int32_t height = 0;
  int32_t hotspotX = 0;
  int32_t hotspotY = 0;
};

// What became of a role that has a file (import) or a cursor (export).
struct ThemeRole {
  std::string role;    // its words: "normal select"
  std::string source;  // import: the pack's file; export: the name cursors/ holds it by
  std::string sameAs;  // the role whose file it takes, when that is another's
  std::string file;    // export: the pack's file
  size_t frames = 0;   // import: the cursor's frames; export: its images at the nominal size
  size_t steps = 0;
  std::vector<ThemeSize> sizes;
  // import: the names it is linked by; export: the names looked for, in order.
  std::vector<std::string> names;
  std::string problem;  // why it was left out; empty when it went in
};

// A whole import or export as fields, gathered where the command makes its
// lines: each role's, every other line it has (its notes), and its last
// line's counts.
struct ThemeReport {
  std::vector<ThemeRole> roles;  // in role order
  std::vector<Note> notes;
  std::vector<std::string> missing;  // roles without a file or a cursor
  bool written = false;  // the theme or pack was put in place
  std::string name;
  size_t roleCount = 0;  // roles that went in
  size_t extraCount = 0;  // import: cursors past the roles that went in
  size_t names = 0;      // import: names linked
  size_t files = 0;      // export: files written
  std::string inherits;  // import
};

// A theme command's lines: printed on out and err, or, with a report,
// gathered into it. Opened in place, as m points at log.
struct ThemeMessages {
  NoteLog log;
  Messages m{nullptr, nullptr};
};
// false, with a note in the report, when the lines cannot be gathered.
bool openThemeMessages(ThemeReport* report, const std::string& subject, std::FILE* out, std::FILE* err,
                       ThemeMessages* messages);
// Puts the gathered lines and the roles without a file into the report.
void closeThemeMessages(ThemeReport* report, ThemeMessages* messages, const std::vector<std::string>& missing);

struct ImportRequest {
  std::string source;  // the pack's folder, or its .inf file
  std::string out;     // the theme's folder, made whole or not at all
  std::string name;    // empty: the scheme's name, else the folder's
  bool force = false;  // replace an existing theme (a folder with an index.theme)
  int jobs = 0;        // files converted at once; 0: one per core, at most kMaxJobs
  bool progress = false;  // a progress line on err while it works
  // The nominal sizes each X11 cursor holds, each once (scaled where a
  // frame has no image of one); empty: the sizes its frames hold.
  std::vector<int32_t> sizes;
  // Set: the lines are gathered here, none printed on out or err (but the
  // progress line).
  ThemeReport* report = nullptr;
};

// Prints a line per role and per other cursor the pack ships, and notes
// on what the pack holds, on out; each file or .inf entry left out on err.
// 0 when every file the pack names went into the theme (notes or not), 1
// when something was left out or nothing could be written.
int importTheme(const ImportRequest& request, std::FILE* out, std::FILE* err);

struct ExportRequest {
  std::string theme;   // an X11 cursor theme's folder: index.theme and cursors/
  std::string out;     // the pack's folder, made whole or not at all
  std::string name;    // empty: the theme's Name=, else its folder's
  int size = 32;       // the nominal size taken, or the nearest the theme has
  // --sizes: the nominal sizes each file holds, those of them the cursor
  // has (none scaled), the one nearest size beside the others; allSizes:
  // every size it has up to 256. Neither: size alone (the command takes
  // allSizes when it is given neither --size nor --sizes).
  std::vector<int32_t> sizes;
  bool allSizes = false;
  bool force = false;  // replace an existing pack (a folder with an install.inf)
  // The files of the pack together, as written: a theme past it is refused
  // before anything is written. As the command line without --max-output-mb.
  uint64_t maxOutputBytes = uint64_t{kDefaultMaxOutputMb} * kBytesPerMb;
  ThemeReport* report = nullptr;  // as for an import
};

// A 32-bit .ani or .cur for each role the theme has a cursor for, and the
// pack's install.inf; 0, or 1 when something was left out.
int exportTheme(const ExportRequest& request, std::FILE* out, std::FILE* err);

extern const char kThemeImportHelp[];
extern const char kThemeExportHelp[];

// The install.inf theme export writes, for the scheme name and each role's
// file; others are files of the pack no role takes, listed after the roles
// and copied with them. madeFrom ends its first line: "an X11 cursor theme".
std::string packInf(const std::string& name, const std::array<std::string, kRoleCount>& files,
                    const std::vector<std::string>& others = {},
                    const std::string& madeFrom = "an X11 cursor theme");

struct BuildRequest {
  std::string config;   // the build config (TOML, as ctgen reads it)
  std::string bitmaps;  // empty: the config's bitmaps_dir
  std::string out;      // the folder the theme and the pack go in; empty: the config's out_dir
  std::string name;     // empty: the config's [theme] name
  std::vector<std::string> platforms;  // "x11", "windows"; empty: the config's, else both
  bool force = false;   // replace a theme or pack anitool made
  int jobs = 0;         // cursors built at once; 0: one per core, at most kMaxJobs
  bool progress = false;  // a progress line on err while it works
  uint64_t maxOutputBytes = uint64_t{kDefaultMaxOutputMb} * kBytesPerMb;
};

// OUT/NAME, an X11 cursor theme, and OUT/NAME-Windows, a Windows pack,
// every size of every cursor the config names made from its bitmaps; each
// whole or not at all. 0, 1 when refused or not written, 2 for a request
// the command line should not have made.
int buildTheme(const BuildRequest& request, std::FILE* out, std::FILE* err);

extern const char kThemeBuildHelp[];

}  // namespace anitool

#endif
