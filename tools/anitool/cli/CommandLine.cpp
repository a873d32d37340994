/*
 * Turns the words typed after the tool's name into an Args, and prints the help and the one-line
 * errors that go with them. parseArgs looks each word up in the option table, checks that the
 * command takes it, and hands its value to that row's parser, which writes to Args or returns a
 * message that ends the parse. Help is built from the same command and option data, with the
 * depths filled in by helpText. The one piece of shared state is gJsonErrors: setJsonErrors has to
 * run before usage for an error to come out as JSON, which is why asksForJsonUsage scans the words
 * separately.
 */
#include "cli/CommandLine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "cli/CursorReports.h"
#include "cursor/AniHost.h"
#include "cursor/Edits.h"
#include "cursor/Jiffies.h"
#include "files/Shown.h"
#include "pictures/Resample.h"
#include "themes/Theme.h"
#include "FltHost.h"

namespace anitool {

namespace {

// ---- values ----

// The largest delay a step takes: about a day, far past any animation, and
// small enough that no sum over the steps leaves 32 bits.
const int32_t kMaxDelayMs = 99999999;
// At this limit a frame lasts one millisecond.
const int32_t kMaxFps = 1000;

// Leaves *jiffies alone when it fails. Zero milliseconds is accepted, so a delay of 0 cannot stand
// for "not given".
bool parseMs(const std::string& text, uint32_t* jiffies) {
  int32_t ms = 0;
  // parseNumber lets nine digits through, so 100000000 passes it and is refused by the second
  // test. It takes no minus sign, so the cast to unsigned below loses nothing.
  if (!parseNumber(text, &ms) || ms > kMaxDelayMs) return false;
  *jiffies = msToJiffies(static_cast<uint32_t>(ms));
  return true;
}

// A number of the theme's options: up to four digits, low to high.
bool parseThemeNumber(const std::string& v, int32_t low, int32_t high, int32_t* value) {
  // The length is capped before strtol runs, so the value is at most 9999. Leading zeros count as
  // digits: "0016" is 16, while "00016" is refused.
  if (v.empty() || v.size() > 4 || v.find_first_not_of("0123456789") != std::string::npos) return false;
  *value = static_cast<int32_t>(std::strtol(v.c_str(), nullptr, 10));
  // *value is already written when the range test fails, so a caller must go by the return value
  // alone.
  return *value >= low && *value <= high;
}

// Where a help text names the depths the tool saves, savableDepthWords().
const char kDepthsMark[] = "{depths}";

// "1, 4, 8, 24 or 32": the last is the depth kPageArgb adds.
std::string savableDepthWords() {
  std::string words;
  // Ends at 31 so that the depth appended after the loop is not named twice.
  for (int32_t depth = 1; depth < 32; depth++) {
    if (savesDepth(depth)) words += (words.empty() ? "" : ", ") + std::to_string(depth);
  }
  return words + " or " + std::to_string(kFltArgbDepth);
}

// ---- the options ----

// Each parser sets its field of Args from the option's value (empty for an
// option without one): an empty string, or what is wrong.
using OptionParser = std::string (*)(const std::string& value, Args* args);

// The rows are filled by position, so the order of these members is the order of the columns in
// kOptions.
struct Option {
  const char* name;
  bool takesValue;
  OptionParser parse;
  // Places a row does not fill are null, and takes() skips them. A ninth command would need a
  // larger array.
  const char* commands[8];  // the commands that take it, by their whole names
  const char* help;  // like every help text, with kDepthsMark for the depths
  // Anywhere on a command's line, even where the command does not take it,
  // it makes the line's usage errors JSON.
  bool jsonUsage = false;
};

// Checks only that v is a number; the range is the caller's to test, and only when the returned
// text is empty, since *value is not set otherwise.
std::string numberProblem(const char* option, const std::string& v, int32_t* value) {
  return parseNumber(v, value) ? "" : std::string(option) + " needs a number, not '" + v + "'";
}

// The depth is tested only once the number has parsed. A refused depth stays in args, which does
// no harm as long as the caller drops args after a problem.
std::string parseDepth(const std::string& v, Args* args) {
  std::string problem = numberProblem("--depth", v, &args->depth);
  if (problem.empty() && !savesDepth(args->depth)) problem = "--depth must be " + savableDepthWords() + ", not " + v;
  return problem;
}

std::string parseAt(const std::string& v, Args* args) {
  std::string problem = numberProblem("--at", v, &args->at);
  // Refusing 0 keeps it free to mean "not given" in Args.
  if (problem.empty() && args->at < 1) problem = "--at counts frames from 1";
  return problem;
}

std::string parseDelay(const std::string& v, Args* args) {
  // --fps sets the same flag, so whichever of the two comes second is refused, and so is a
  // repeated --delay. The flag is needed because a delay of 0 is a valid value.
  if (args->hasDelay) return "give one of --delay and --fps";
  if (!parseMs(v, &args->delayJiffies)) return "--delay needs milliseconds, not '" + v + "'";
  args->hasDelay = true;
  return "";
}

std::string parseFps(const std::string& v, Args* args) {
  int32_t fps = 0;
  std::string problem = numberProblem("--fps", v, &fps);
  if (!problem.empty()) return problem;
  // The range is tested before the clash with --delay, so "--delay 50 --fps 0" is told about the
  // range. It also keeps 0 from reaching fpsToJiffies.
  if (fps < 1 || fps > kMaxFps) return "--fps takes 1 to " + std::to_string(kMaxFps);
  if (args->hasDelay) return "give one of --delay and --fps";
  args->hasDelay = true;
  args->delayJiffies = fpsToJiffies(static_cast<uint32_t>(fps));
  return "";
}

// Appends to args->delays, so a second --delays continues the list. An empty item, as in "10,,20",
// is refused because parseNumber takes no empty text.
std::string parseDelays(const std::string& v, Args* args) {
  for (const std::string& part : splitOn(v, ',')) {
    uint32_t jiffies = 0;
    if (!parseMs(part, &jiffies)) return "--delays needs milliseconds separated by commas, not '" + v + "'";
    args->delays.push_back(jiffies);
  }
  return "";
}

// Serves two commands with one option: "3" stores frame 3 for hotspot, still counted from 1, while
// "3=50" adds a delay of 50 ms for index 2 to the list timing uses.
std::string parseFrame(const std::string& v, Args* args) {
  std::vector<std::string> parts = splitOn(v, '=');
  int32_t frame = 0;
  // parts[0] exists even for an empty value, since splitOn returns at least one part. "3=50=1" has
  // three parts and is refused here; "3=" passes and fails in parseMs below.
  if (!parseNumber(parts[0], &frame) || frame < 1 || parts.size() > 2) {
    return "--frame needs N or N=MS with frames from 1, not '" + v + "'";
  }
  if (parts.size() == 1) {
    args->frame = frame;
    return "";
  }
  FrameDelay delay;
  if (!parseMs(parts[1], &delay.jiffies)) return "--frame needs N=MS with milliseconds, not '" + v + "'";
  // FrameDelay counts frames from 0, the command line from 1.
  delay.frame = frame - 1;
  args->frameDelays.push_back(delay);
  return "";
}

std::string parseScale(const std::string& v, Args* args) {
  std::string problem = numberProblem("--scale", v, &args->scale);
  if (problem.empty() && (args->scale < 1 || args->scale > 8)) problem = "--scale takes 1 to 8";
  return problem;
}

std::string parseBackground(const std::string& v, Args* args) {
  if (v != "checker" && v != "white" && v != "black") return "--background is checker, white or black";
  args->background = v;
  return "";
}

std::string parseMaxOutputMb(const std::string& v, Args* args) {
  std::string problem = numberProblem("--max-output-mb", v, &args->maxOutputMb);
  // 0 means "not given" in Args, and maxOutputBytes would put the default in its place.
  if (problem.empty() && args->maxOutputMb < 1) problem = "--max-output-mb takes 1 or more";
  return problem;
}

// Any text is accepted here; an empty name looks the same in Args as no --name at all.
std::string parseName(const std::string& v, Args* args) {
  args->name = v;
  return "";
}

std::string parseJobs(const std::string& v, Args* args) {
  return parseThemeNumber(v, 1, kMaxJobs, &args->jobs) ? "" : "--jobs takes 1 to " + std::to_string(kMaxJobs);
}

// A nominal size, which a frame's larger side is.
std::string parseSize(const std::string& v, Args* args) {
  return parseThemeNumber(v, 1, kFltMaxFrameSide, &args->size)
             ? ""
             : "--size takes 1 to " + std::to_string(kFltMaxFrameSide);
}

// Nominal sizes, each once, that every cursor is written at; a size past
// what the resampler makes is refused with the rest.
std::string parseSizes(const std::string& v, Args* args) {
  // Only as the whole value: in "all,32" the word reaches parseThemeNumber and is refused as a
  // size.
  if (v == "all") {
    args->allSizes = true;
    return "";
  }
  for (const std::string& part : splitOn(v, ',')) {
    int32_t size = 0;
    if (!parseThemeNumber(part, 1, kMaxResampleSide, &size)) {
      return "--sizes needs nominal sizes of 1 to " + std::to_string(kMaxResampleSide) +
             " separated by commas, not '" + v + "'";
    }
    // Sizes are compared as numbers, so "32,032" is a repeat too. The search covers what an
    // earlier --sizes stored, so a repeat across two options is also caught.
    if (std::find(args->sizes.begin(), args->sizes.end(), size) != args->sizes.end()) {
      return "--sizes names " + std::to_string(size) + " twice; give each size once";
    }
    args->sizes.push_back(size);
  }
  return "";
}

std::string setXcursorgen(const std::string& v, Args* args) {
  // An empty string in Args means the option was not given, so an empty value has to be refused
  // rather than stored. The two folder options below do the same.
  if (v.empty()) return "--xcursorgen needs a config file";
  args->xcursorgen = v;
  return "";
}

std::string setBitmaps(const std::string& v, Args* args) {
  if (v.empty()) return "--bitmaps needs a folder";
  args->bitmaps = v;
  return "";
}

std::string setOutFolder(const std::string& v, Args* args) {
  if (v.empty()) return "--out needs a folder";
  args->outFolder = v;
  return "";
}

// An empty value splits into one empty part, which matches neither platform and is refused, so an
// option that was given never leaves the list empty.
std::string parsePlatformList(const std::string& v, Args* args) {
  for (const std::string& part : splitOn(v, ',')) {
    if (part != "x11" && part != "windows") return "--platforms takes x11, windows or x11,windows, not '" + v + "'";
    args->platforms.push_back(part);
  }
  return "";
}

// Sets only the form of the report. Usage errors follow gJsonErrors, which setJsonErrors sets.
std::string setJson(const std::string&, Args* args) {
  args->json = true;
  return "";
}

std::string setForce(const std::string&, Args* args) {
  args->force = true;
  return "";
}

std::string setInPlace(const std::string&, Args* args) {
  args->inPlace = true;
  // This takes effect as soon as the word is parsed, not when the edit starts, and it is not
  // recorded in Args.
  setKernelSyncs(true);
  return "";
}

// A new option needs a row here, a parser and a field in Args. The command names must be spelled
// exactly as in Command::name, "theme import" with its space, because takes() compares whole
// strings; a misspelt one makes the command refuse the option.
const Option kOptions[] = {
    {"--json", false, setJson, {"info", "theme import", "theme export"},
     "the report as JSON, errors and usage errors too", true},
    {"--force", false, setForce, {"create", "theme import", "theme export", "theme build"},
     "replace an existing output of the command's own kind"},
    {"--in-place", false, setInPlace, {"add", "replace", "delete", "timing", "hotspot"},
     "edit the file itself, not a copy (a file with other hard links)"},
    {"--depth", true, parseDepth, {"create", "add", "replace"}, "D: bits per pixel, {depths}"},
    {"--at", true, parseAt, {"add"}, "N: insert before frame N"},
    {"--delay", true, parseDelay, {"create", "add", "replace", "timing"}, "MS: the delay of every step set"},
    {"--fps", true, parseFps, {"create", "add", "replace", "timing"}, "N: the delay as frames a second"},
    {"--delays", true, parseDelays, {"create", "timing"}, "MS,MS,...: one delay per step"},
    {"--frame", true, parseFrame, {"timing", "hotspot"}, "N=MS: the delay of frame N's steps; N: hotspot's frame"},
    {"--hotspot", true, parseHotspot, {"create", "add", "replace"}, "X,Y: the new frames' hotspot"},
    {"--scale", true, parseScale, {"preview"}, "N: each pixel N x N, 1 to 8"},
    {"--background", true, parseBackground, {"preview"}, "checker, white or black"},
    {"--max-output-mb", true, parseMaxOutputMb, {"xcursor", "preview", "extract", "theme export", "theme build"}, "N: lift the 256 MB output limit"},
    {"--name", true, parseName, {"theme import", "theme export", "theme build"}, "N: the theme's or the pack's name"},
    {"--jobs", true, parseJobs, {"theme import", "theme build"}, "N: files converted at once"},
    {"--size", true, parseSize, {"theme export"}, "N: the one nominal size taken from each cursor, or with --sizes the one giving the delays"},
    {"--xcursorgen", true, setXcursorgen, {"create"}, "CONFIG: each frame's pictures per size, as xcursorgen reads them"},
    {"--bitmaps", true, setBitmaps, {"theme build"}, "DIR: the build config's pictures"},
    {"--out", true, setOutFolder, {"theme build"}, "OUTDIR: where the theme and the pack go"},
    {"--platforms", true, parsePlatformList, {"theme build"}, "x11,windows: the platforms built"},
    {"--sizes", true, parseSizes, {"xcursor", "theme import", "theme export", "create", "add", "replace"}, "LIST: nominal sizes, N,N,..., each written, scaled where missing (theme export: held ones only, or all)"},
};

bool takes(const Option& option, const Command& command) {
  for (const char* name : option.commands) {
    // The null test has to come first, since strcmp must not be given a null pointer.
    if (name != nullptr && std::strcmp(name, command.name) == 0) return true;
  }
  return false;
}

// Matches the whole word only, so "--depth=8" finds nothing and parseArgs reports it as unknown.
// The result points into the static table and stays valid.
const Option* findOption(const std::string& name) {
  for (const Option& option : kOptions) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

// ---- the commands ----

const Command* const kCommands[] = {
    &kInfoCommand,    &kExtractCommand, &kCreateCommand,      &kAddCommand,         &kReplaceCommand,
    &kDeleteCommand,  &kTimingCommand,  &kHotspotCommand,     &kXcursorCommand,     &kPreviewCommand,
    &kThemeCommand,   &kThemeImportCommand, &kThemeExportCommand, &kThemeBuildCommand,
    &kDemoCommand,
};

// The word before a subcommand's own ("theme"), or empty.
std::string parentOf(const Command& command) {
  // "theme import" gives "theme"; "info" and "theme" itself have no space and give an empty
  // string.
  const char* space = std::strchr(command.name, ' ');
  return space == nullptr ? "" : std::string(command.name, space);
}

// Printed as it stands: printToolHelp passes only the notes below through helpText, so a {depths}
// mark here would show literally.
const char kToolUsage[] =
    "usage: anitool COMMAND [ARGS]\n"
    "\n"
    "Inspect, extract, build and edit animated cursors (.ani files).\n"
    "\n"
    "commands:\n";

const char kToolNotes[] =
    "\n"
    "OPTIONS of create, add and replace: --depth D, --delay MS (or --fps N),\n"
    "--hotspot X,Y; create also takes --delays MS,MS,... and --force.\n"
    "Depths are {depths} bits per pixel; 32 keeps alpha, and is the default\n"
    "for a picture with alpha other than 0 and 255. Frames are numbered from 1 and\n"
    "are at most 255 x 255 pixels. Below 32 bits, alpha below 128 is transparent.\n"
    "Edits go to a copy, and\n"
    "every other file written to a temporary file, that replaces the file only when\n"
    "the edit or the write succeeds; add, replace, delete, timing and hotspot take\n"
    "--in-place to edit the file itself (a file with other hard links).\n"
    "'anitool COMMAND --help' tells more. Exit status: 0 done, 1 failed, 2 usage.\n";

// Where the summaries of `anitool --help` start, past its two-space indent;
// a longer synopsis keeps three spaces before its summary.
const size_t kSummaryColumn = 43;

// Set when the command line asks for --json: its usage errors are JSON too.
bool gJsonErrors = false;

// A help text as printed: every kDepthsMark replaced by the depths.
std::string helpText(const char* text) {
  std::string help = text;
  const size_t mark = std::strlen(kDepthsMark);
  for (size_t at = help.find(kDepthsMark); at != std::string::npos; at = help.find(kDepthsMark, at)) {
    std::string depths = savableDepthWords();
    help.replace(at, mark, depths);
    // Moves past the inserted words so that the search goes on behind them, with no second look at
    // text just put in.
    at += depths.size();
  }
  return help;
}

}  // namespace

// ---- messages ----

int fail(const std::string& subject, const std::string& message) {
  std::fprintf(stderr, "anitool: %s: %s\n", subject.c_str(), message.c_str());
  return kExitFailed;
}

// command must not be null; an empty string stands for the tool itself and gives "anitool --help".
// The JSON form goes to standard output, where the report would have gone, and the plain form to
// standard error.
int usage(const std::string& message, const char* command) {
  if (gJsonErrors) {
    std::string help = std::string("anitool ") + command + (*command != '\0' ? " " : "") + "--help";
    // The format has no quotes around the two strings, so jsonString has to supply them along with
    // the escapes.
    std::printf("{\"error\": %s, \"usage\": true, \"help\": %s, \"exitStatus\": %d}\n", jsonString(message).c_str(),
                jsonString(help).c_str(), kExitUsage);
    return kExitUsage;
  }
  std::fprintf(stderr, "anitool: %s (see 'anitool %s%s--help')\n", message.c_str(), command,
               *command != '\0' ? " " : "");
  return kExitUsage;
}

int failResult(const std::string& subject, int32_t result) {
  // A bad format is explained by what the file really is, so subject has to be a path here, not
  // just a label: notCursorWords passes it to fileType.
  if (result == kErrBadFormat) return fail(subject, notCursorWords(subject));
  return fail(subject, resultMeaning(result) + " (result " + std::to_string(result) + ")");
}

std::string pluralFrames(int32_t count) {
  return std::to_string(count) + (count == 1 ? " frame" : " frames");
}

std::string depthWords(int32_t depth) {
  return std::to_string(depth) + (depth == 1 ? " bit per pixel" : " bits per pixel");
}

// ---- values ----

bool parseNumber(const std::string& text, int32_t* value) {
  // Nine digits reach 999999999, which fits an int32_t, so strtol cannot overflow below. *value is
  // untouched on failure.
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    // Refuses the signs, blanks and trailing text that strtol would let pass.
    if (c < '0' || c > '9') return false;
  }
  *value = static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
  return true;
}

// Keeps empty parts: "a,,b" gives three and "" gives one empty part. The result is therefore never
// empty, and callers read parts[0] without a test.
std::vector<std::string> splitOn(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, start)) {
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

std::string parseHotspot(const std::string& v, Args* args) {
  std::vector<std::string> parts = splitOn(v, ',');
  int32_t x = 0;
  int32_t y = 0;
  // The count is tested first because parts[1] may not exist. 65535 is the most a uint16_t holds,
  // so the casts below keep the value.
  if (parts.size() != 2 || !parseNumber(parts[0], &x) || !parseNumber(parts[1], &y) || x > 65535 || y > 65535) {
    return "--hotspot needs X,Y, not '" + v + "'";
  }
  // The flag tells a hotspot of 0,0 from none given.
  args->hasHotspot = true;
  args->hotspotX = static_cast<uint16_t>(x);
  args->hotspotY = static_cast<uint16_t>(y);
  return "";
}

// ---- the command line ----

const Command* findCommand(const std::string& name) {
  // A subcommand is found only by its whole name: "theme import" matches, "import" alone gives
  // null.
  for (const Command* command : kCommands) {
    if (name == command->name) return command;
  }
  return nullptr;
}

std::string subcommandWords(const Command& group) {
  std::vector<std::string> words;
  for (const Command* command : kCommands) {
    // Skips the group's name and the space after it: for "theme import" that is 5 + 1 characters,
    // which leaves "import".
    if (parentOf(*command) == group.name) words.push_back(command->name + std::strlen(group.name) + 1);
  }
  std::string text;
  for (size_t i = 0; i < words.size(); i++) {
    // The last word gets " or ", the ones between get a comma: "import, export or build". With a
    // single word neither is added.
    text += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
  }
  return text;
}

bool asksForHelp(const std::vector<std::string>& words, size_t first) {
  // first may lie past the end when few words were typed; the min keeps the starting iterator
  // within the vector.
  return std::any_of(words.begin() + static_cast<std::ptrdiff_t>(std::min(first, words.size())), words.end(),
                     [](const std::string& w) { return w == "--help" || w == "-h"; });
}

std::string helpName(const Command& command) { return command.name; }

// On a problem args is left partly filled, so the caller has to report the text and not run the
// command. Options and positionals may be mixed in any order.
std::string parseArgs(const Command& command, const std::vector<std::string>& words, size_t first, Args* args) {
  // A subcommand says which of its parent's commands a word was wrong for.
  const bool sub = !parentOf(command).empty();
  for (size_t i = first; i < words.size(); i++) {
    const std::string& w = words[i];
    // Skipped, not refused: asksForHelp is what looks for these words.
    if (w == "--help" || w == "-h") continue;
    const Option* option = findOption(w);
    if (option != nullptr && !takes(*option, command)) {
      return sub ? "unknown option " + w + " for " + command.name : std::string(command.name) + " takes no " + w;
    }
    if (option == nullptr) {
      // A lone "-" is a positional, but "-5" counts as an unknown option.
      if (w.size() > 1 && w[0] == '-') return "unknown option " + w + (sub ? std::string(" for ") + command.name : "");
      args->positional.push_back(w);
      continue;
    }
    std::string value;
    if (option->takesValue) {
      if (i + 1 >= words.size()) return w + " needs a value";
      // The next word is the value whatever it looks like, so "--name --json" sets the name to
      // "--json". Advancing i keeps the loop from reading it again as an option.
      value = words[++i];
    }
    std::string problem = option->parse(value, args);
    if (!problem.empty()) return problem;
  }
  return "";
}

bool asksForJsonUsage(const std::vector<std::string>& words, size_t first) {
  // Looks at every word without parsing, because parseArgs may stop at an error before it reaches
  // --json. A --json that is another option's value counts here too.
  for (size_t i = first; i < words.size(); i++) {
    const Option* option = findOption(words[i]);
    if (option != nullptr && option->jsonUsage) return true;
  }
  return false;
}

void setJsonErrors(bool json) { gJsonErrors = json; }

void printCommandHelp(const Command& command) {
  if (command.help != nullptr) {
    std::fputs(helpText(command.help).c_str(), stdout);
    return;
  }
  // A word that leads to subcommands: the help of each, a blank line apart.
  std::string text;
  for (const Command* sub : kCommands) {
    // A subcommand must have a help text of its own, since helpText builds a string from the
    // pointer.
    if (parentOf(*sub) == command.name) text += (text.empty() ? "" : "\n") + helpText(sub->help);
  }
  std::fputs(text.c_str(), stdout);
}

void printToolHelp(std::FILE* to) {
  std::string text = kToolUsage;
  for (const Command* command : kCommands) {
    // A command without a synopsis still runs and has its own help, but is left out of this list.
    if (command->synopsis == nullptr) continue;
    std::string line = std::string("  ") + command->synopsis;
    // The comparison guards an unsigned subtraction that would wrap for a long line. With the
    // two-space indent the summary starts after 45 characters: a line of 22 gets 23 spaces, while
    // lines of 43 and 50 both get the minimum of 3.
    line.append(std::max<size_t>(3, kSummaryColumn + 2 > line.size() ? kSummaryColumn + 2 - line.size() : 0), ' ');
    text += line + command->summary + "\n";
  }
  std::fputs((text + helpText(kToolNotes)).c_str(), to);
}

}  // namespace anitool
