// anitool's command line: one table of its options and one of its commands,
// from which the parser, the refusal of an option a command does not take,
// and every --help come; and the one-line messages every command prints.
#ifndef ANITOOL_COMMANDLINE_H
#define ANITOOL_COMMANDLINE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cursor/CursorFields.h"
#include "cursor/StaticCursor.h"
#include "themes/ExitStatus.h"

namespace anitool {

// What the options of a command line set; each field's option is in the
// option table (CommandLine.cpp).
struct Args {
  std::vector<std::string> positional;  // as the user gave them, for every message
  // Where each positional is read from: the same file, a static cursor too,
  // which the filter reads where it lies.
  std::vector<std::string> files;
  bool json = false;
  bool force = false;
  bool inPlace = false;  // the edit goes to the file itself, not to a copy
  int32_t depth = 0;  // 0: not given
  int32_t at = 0;     // 0: not given
  bool hasDelay = false;  // --delay or --fps
  uint32_t delayJiffies = 0;
  std::vector<uint32_t> delays;  // --delays, in jiffies
  std::vector<FrameDelay> frameDelays;  // --frame N=MS, frames from 0
  int32_t frame = 0;  // --frame N of hotspot; 0: not given
  bool hasHotspot = false;
  uint16_t hotspotX = 0;
  uint16_t hotspotY = 0;
  int32_t scale = 0;  // 0: not given
  std::string background;
  int32_t maxOutputMb = 0;  // 0: not given
  std::string name;  // a theme's or a pack's
  int32_t jobs = 0;  // 0: not given
  int32_t size = 0;  // 0: not given
  std::vector<int32_t> sizes;  // --sizes, each once; empty: not given
  bool allSizes = false;       // --sizes all (theme export)
  std::string xcursorgen;  // --xcursorgen CONFIG; empty: not given
  std::string bitmaps;     // theme build's --bitmaps DIR; empty: not given
  std::string outFolder;   // theme build's --out OUTDIR; empty: not given
  std::vector<std::string> platforms;  // theme build's --platforms; empty: not given
};

// One command: a row of the command table.
struct Command {
  const char* name;  // "info", or a subcommand's whole name: "theme import"
  // Null for a word that only leads to subcommands ("theme").
  int (*handler)(const Args& args);
  // The positionals read as cursors, which may be static ones.
  StaticReading staticInputs;
  // Its line in `anitool --help`, when it has one: what to type and what it does.
  const char* synopsis;
  const char* summary;
  // `anitool NAME --help`, from its usage line on, as printCommandHelp
  // prints it: "{depths}" stands for the depths the tool saves. Null for a
  // word that leads to subcommands: its help is theirs.
  const char* help;
};

// Each group of commands gives its rows; the command table (CommandLine.cpp)
// lists them in the order of `anitool --help`.
extern const Command kInfoCommand;
extern const Command kExtractCommand;
extern const Command kCreateCommand;
extern const Command kAddCommand;
extern const Command kReplaceCommand;
extern const Command kDeleteCommand;
extern const Command kTimingCommand;
extern const Command kHotspotCommand;
extern const Command kXcursorCommand;
extern const Command kPreviewCommand;
extern const Command kThemeCommand;
extern const Command kThemeImportCommand;
extern const Command kThemeExportCommand;
extern const Command kThemeBuildCommand;
extern const Command kDemoCommand;

// The command a name gives (a whole subcommand name too), or null.
const Command* findCommand(const std::string& name);

// The subcommands of a word that leads to them ("import or export").
std::string subcommandWords(const Command& group);

// --help or -h anywhere among the words.
bool asksForHelp(const std::vector<std::string>& words, size_t first);

// The words from first on, parsed for command into args: an empty string,
// or the usage error. An option the command does not take is refused where
// it stands.
std::string parseArgs(const Command& command, const std::vector<std::string>& words, size_t first, Args* args);

// The name a usage error of the command points to the help of: its own,
// a subcommand's whole name too ("theme import").
std::string helpName(const Command& command);

// One of the words from first on is an option that makes usage errors JSON
// (--json), whether the command takes it or not.
bool asksForJsonUsage(const std::vector<std::string>& words, size_t first);
// Usage errors are JSON from here on: the command line asked for --json.
void setJsonErrors(bool json);

// `anitool COMMAND --help`, on standard output.
void printCommandHelp(const Command& command);

// `anitool --help`.
void printToolHelp(std::FILE* to);

// The words after "anitool" (the dispatch, main.cpp): the exit status.
int runCommandLine(const std::vector<std::string>& words);

// ---- messages ----

// "anitool: SUBJECT: MESSAGE" on standard error; kExitFailed.
int fail(const std::string& subject, const std::string& message);

// A usage error of a command (empty: of the tool), as JSON when the
// command line asked for --json; kExitUsage.
int usage(const std::string& message, const char* command);

int failResult(const std::string& subject, int32_t result);
// The exports' output limit: --max-output-mb, else the default (OutputLimit.h).
uint64_t maxOutputBytes(const Args& args);
std::string pluralFrames(int32_t count);
std::string depthWords(int32_t depth);

// ---- values ----

// Up to nine decimal digits, nothing else.
bool parseNumber(const std::string& text, int32_t* value);
std::vector<std::string> splitOn(const std::string& text, char separator);

// "X,Y" as --hotspot takes it; an empty string, or what is wrong.
std::string parseHotspot(const std::string& value, Args* args);

}  // namespace anitool

#endif
