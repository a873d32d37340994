// anitool: inspect, extract, build and edit animated cursors (.ani) from the
// command line, through the filter's four entry points.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "AniHost.h"
#include "CursorFields.h"
#include "Demo.h"
#include "Edits.h"
#include "Picture.h"
#include "Playback.h"
#include "RegularFile.h"
#include "Sheet.h"
#include "Shown.h"
#include "StaticCursor.h"
#include "Theme.h"

using namespace anitool;

namespace {

// Exit statuses.
const int kExitOk = 0;
const int kExitFailed = 1;  // the file, a picture or the filter refused
const int kExitUsage = 2;   // the command line itself is wrong

// main prints this to stderr with status 2 when no command is given, and to stdout with status 0
// when help is asked for. The usage lines are written by hand, so a new command or option needs a
// line here as well as its entry in kCommands and its own text in kCommandHelp.
const char kToolHelp[] =
    "usage: anitool COMMAND [ARGS]\n"
    "\n"
    "Inspect, extract, build and edit animated cursors (.ani files).\n"
    "\n"
    "commands:\n"
    "  info FILE... [--json]                      frames, steps, delays, hotspots, verdict\n"
    "  extract FILE OUTDIR                        every frame as a PNG, and sheet.png\n"
    "  create OUT.ani FRAME.png... [OPTIONS]      a new file from pictures\n"
    "  add FILE FRAME.png [--at N] [OPTIONS]      insert a frame before frame N, or append\n"
    "  replace FILE N FRAME.png [OPTIONS]         replace frame N\n"
    "  delete FILE N                              remove frame N\n"
    "  timing FILE --delay MS | --delays LIST | --frame N=MS...   change delays\n"
    "  hotspot FILE X,Y [--frame N]               change the hotspot\n"
    "  xcursor FILE OUT [--max-output-mb N]       an X11 cursor file for a desktop theme\n"
    "  preview FILE OUT.gif [--scale N] [--background B] [--max-output-mb N]   an animated GIF\n"
    "  theme import SOURCE OUT [--name N] [--force] [--jobs N]   an X11 cursor theme from a pack\n"
    "  theme export XTHEME OUT [--size N] [--name N] [--force]   a pack from an X11 cursor theme\n"
    "  demo [OUTDIR]                              build, edit and extract a sample cursor\n"
    "\n"
    "OPTIONS of create, add and replace: --depth D, --delay MS (or --fps N),\n"
    "--hotspot X,Y; create also takes --delays MS,MS,... and --force.\n"
    "Depths are 1, 4, 8, 24 or 32 bits per pixel; 32 keeps alpha, and is the default\n"
    "for a picture with alpha other than 0 and 255. Frames are numbered from 1 and\n"
    "are at most 255 x 255 pixels. Below 32 bits, alpha below 128 is transparent.\n"
    "Edits go to a copy, and\n"
    "every other file written to a temporary file, that replaces the file only when\n"
    "the edit or the write succeeds; add, replace, delete, timing and hotspot take\n"
    "--in-place to edit the file itself (a file with other hard links).\n"
    "'anitool COMMAND --help' tells more. Exit status: 0 done, 1 failed, 2 usage.\n";

// One command's long help. name is compared with the word typed on the command line, so it must be
// spelled exactly as in kCommands.
struct CommandHelp {
  const char* name;
  const char* text;
};

// runCommand looks a command up here after finding it in kCommands. A command there without an
// entry here would answer --help with no text and still exit 0. "theme" is in neither table: its
// arguments go to themeCommand unread.
const CommandHelp kCommandHelp[] = {
    {"info",
     "usage: anitool info FILE... [--json]\n"
     "\n"
     "Prints, for every frame, what the filter reports (size, depth, resolution in\n"
     "dots per inch, whether the frame loads) and what the file holds beside it: the\n"
     "number of images in the frame's directory, the hotspot, and the delay of the\n"
     "steps that show it, in jiffies (j, 1/60 s) and milliseconds. A frame of\n"
     "several images, or of a PNG one, gets a line per image: its size, depth, BMP\n"
     "or PNG, hotspot, and whether it loads. Then the order of the steps when the\n"
     "file has one, the title and author, the time of one loop, and whether the\n"
     "editors can edit the file. Delays, order, hotspots, title and author are read\n"
     "wherever the file holds them, before or after the frames. --json prints the\n"
     "same as one JSON object per file (an array for several), errors too; every\n"
     "number's name gives its unit (delayJiffies, delayMs).\n"},
    {"extract",
     "usage: anitool extract FILE OUTDIR\n"
     "\n"
     "Writes every frame to OUTDIR as frame-01.png, frame-02.png, ... (frame-001.png\n"
     "past 99 frames), with its alpha (the AND mask below 32 bits), and sheet.png\n"
     "with all frames side by side on a checkerboard. These are each frame's first\n"
     "image; a frame of several sizes gets one more file for each: frame-01-48x48.png\n"
     "(width x height), or frame-01-32x32-1bit.png when an earlier image of the\n"
     "frame has that size.\n"
     "OUTDIR is created when missing. Frames that cannot be loaded are named, one\n"
     "line per reason; frame files in OUTDIR that this run did not write are named.\n"},
    {"create",
     "usage: anitool create OUT.ani FRAME.png... [--depth D] [--force]\n"
     "       [--delay MS | --fps N | --delays MS,MS,...] [--hotspot X,Y]\n"
     "\n"
     "Delays are rounded to jiffies of 1/60 s, at least 1; --delays gives one per\n"
     "frame. --hotspot sets every frame's hotspot.\n"
     "Makes OUT.ani from the pictures, in order, at depth D (1, 4, 8, 24 or 32;\n"
     "default 8, or 32 when a picture has alpha other than 0 and 255). 32 bits keep\n"
     "alpha, with the AND mask set where alpha is 0. Colours are reduced with\n"
     "libimagequant for 1, 4 and 8 bits. An existing\n"
     "OUT.ani is refused; with --force it is replaced, only when every frame was\n"
     "written and only when it is an animated cursor itself.\n"
     "OUT.cur makes a static cursor of one picture, replaced with --force only\n"
     "when it is a static cursor itself.\n"},
    {"add",
     "usage: anitool add FILE FRAME.png [--at N] [--depth D] [--delay MS | --fps N]\n"
     "       [--hotspot X,Y] [--in-place]\n"
     "\n"
     "The new frame's step gets the delay given; without one, the filter's. Its\n"
     "hotspot is the one given, or that of the frame next to it.\n"
     "Inserts the picture as frame N, before the frame that is N now; without --at,\n"
     "or with N one past the last frame, it is appended. The default depth is 32 for\n"
     "a picture with alpha other than 0 and 255, else that of the frame next to it\n"
     "when the filter can write that depth, else 8.\n"
     "--in-place edits FILE itself instead of a copy, as a file with other hard links\n"
     "needs (a copy renamed over it would part it from them); a failure then leaves\n"
     "FILE as far as the edit got.\n"},
    {"replace",
     "usage: anitool replace FILE N FRAME.png [--depth D] [--delay MS | --fps N]\n"
     "       [--hotspot X,Y] [--in-place]\n"
     "\n"
     "The steps showing frame N keep their delay unless one is given, and the\n"
     "frame keeps its hotspot unless one is given.\n"
     "Replaces frame N with the picture. The default depth is 32 for a picture with\n"
     "alpha other than 0 and 255, else that of the old frame when the filter can\n"
     "write that depth, else 8.\n"
     "--in-place edits FILE itself instead of a copy, as a file with other hard links\n"
     "needs (a copy renamed over it would part it from them); a failure then leaves\n"
     "FILE as far as the edit got.\n"},
    {"delete",
     "usage: anitool delete FILE N [--in-place]\n"
     "\n"
     "Removes frame N. The only frame of a file cannot be removed.\n"
     "--in-place edits FILE itself instead of a copy, as a file with other hard links\n"
     "needs (a copy renamed over it would part it from them); a failure then leaves\n"
     "FILE as far as the edit got.\n"},
    {"timing",
     "usage: anitool timing FILE (--delay MS | --fps N | --delays MS,MS,... | --frame N=MS...)\n"
     "       [--in-place]\n"
     "\n"
     "Sets the delay of every step, of each step in turn (--delays, one per step),\n"
     "or of every step that shows frame N. Delays are rounded to jiffies of 1/60 s,\n"
     "at least 1. A cursor without a \"rate\" table takes one delay for all steps.\n"
     "--in-place edits FILE itself instead of a copy, as a file with other hard links\n"
     "needs (a copy renamed over it would part it from them); a failure then leaves\n"
     "FILE as far as the edit got.\n"},
    {"hotspot",
     "usage: anitool hotspot FILE X,Y [--frame N] [--in-place]\n"
     "\n"
     "Sets the hotspot of frame N, or of every frame, in every image of the frame.\n"
     "X and Y count from the top left and lie inside the frame.\n"
     "--in-place edits FILE itself instead of a copy, as a file with other hard links\n"
     "needs (a copy renamed over it would part it from them); a failure then leaves\n"
     "FILE as far as the edit got.\n"},
    {"xcursor",
     "usage: anitool xcursor FILE OUT [--max-output-mb N]\n"
     "\n"
     "Writes OUT as an X11 cursor (written by libXcursor) with every step of the\n"
     "cursor in every size its frame holds, each image with its own nominal size\n"
     "(its larger side) and hotspot and the step's delay, for a desktop theme's\n"
     "cursors/ folder. A cursor of more than 65536 images (steps times sizes) is\n"
     "refused: libXcursor reads no more. So is one whose images, as a reader holds\n"
     "them (4 bytes a pixel, every step), come to more than N MB (default 256). OUT\n"
     "is replaced only when it is written whole.\n"},
    {"preview",
     "usage: anitool preview FILE OUT.gif [--scale N] [--background checker|white|black]\n"
     "       [--max-output-mb N]\n"
     "\n"
     "Writes an animated GIF that plays the cursor's steps with their delays, each\n"
     "frame's first image blended by its alpha over the background (default\n"
     "checker), each pixel N x N (default 2). OUT.gif must end in .gif. A preview\n"
     "that a reader would hold as more than N MB (a byte a pixel of every step;\n"
     "default 256) is refused before it is written, and the file stops at N MB.\n"
     "OUT.gif is replaced only when it is written whole.\n"},
    {"demo",
     "usage: anitool demo [OUTDIR]\n"
     "\n"
     "Draws an eight-frame spinner, builds OUTDIR/demo.ani from it at several depths\n"
     "(create, add with --at, replace, delete, timing), prints its info, extracts its\n"
     "frames and sheet to OUTDIR/frames, and writes OUTDIR/preview.gif and the X11\n"
     "cursor OUTDIR/demo-cursor. OUTDIR defaults to anitool-demo.\n"},
};

// ---- messages ----

int fail(const std::string& subject, const std::string& message) {
  // Returning the status lets a caller refuse in one statement, return fail(path, words). A caller
  // that goes on after a failure has to keep the value instead, as cmdExtract does in status.
  std::fprintf(stderr, "anitool: %s: %s\n", subject.c_str(), message.c_str());
  return kExitFailed;
}

// Set when the command line asks for --json: its usage errors are JSON too.
bool gJsonErrors = false;

// Reports a wrong command line and returns kExitUsage. command is the command whose --help is
// recommended; runCommand passes an empty string when the command is unknown, and the space after
// it is then left out, which gives "anitool --help" and not two spaces in a row.
int usage(const std::string& message, const char* command) {
  // Under --json the error goes to stdout, where the caller expects the JSON, and not to stderr.
  // gJsonErrors has to be set before the arguments are parsed for this to cover parse errors too;
  // runCommand sees to that.
  if (gJsonErrors) {
    std::string help = std::string("anitool ") + command + (*command != '\0' ? " " : "") + "--help";
    std::printf("{\"error\": %s, \"usage\": true, \"help\": %s, \"exitStatus\": %d}\n", jsonString(message).c_str(),
                jsonString(help).c_str(), kExitUsage);
    return kExitUsage;
  }
  std::fprintf(stderr, "anitool: %s (see 'anitool %s%s--help')\n", message.c_str(), command,
               *command != '\0' ? " " : "");
  return kExitUsage;
}

// For results that need no context from the command: the meaning in words, with the number kept
// beside it. Results with better words (a frame out of range, a failed copy, a picture at fault)
// are picked out by the callers before they come here.
int failResult(const std::string& subject, int32_t result) {
  return fail(subject, resultMeaning(result) + " (result " + std::to_string(result) + ")");
}

std::string pluralFrames(int32_t count) {
  return std::to_string(count) + (count == 1 ? " frame" : " frames");
}

std::string depthWords(int32_t depth) {
  return std::to_string(depth) + (depth == 1 ? " bit per pixel" : " bits per pixel");
}

// ---- arguments ----

struct Args {
  // What is left once the options are taken out, in order and without the command's name:
  // positional[0] is the first word after it. Handlers check the size before they index.
  std::vector<std::string> positional;
  bool json = false;
  bool help = false;
  bool force = false;
  bool inPlace = false;  // the edit goes to the file itself, not to a copy
  // Zero can stand for "not given" because parseValued refuses 0 for --depth, --at, --frame,
  // --scale and --max-output-mb. An option for which 0 is a legal value needs a flag of its own,
  // like hasDelay or hasHotspot.
  int32_t depth = 0;  // 0: not given
  int32_t at = 0;     // 0: not given
  bool hasDelay = false;  // --delay or --fps
  // Means something only with hasDelay. It is then at least 1, since both conversions raise 0 to
  // 1.
  uint32_t delayJiffies = 0;
  std::vector<uint32_t> delays;  // --delays, in jiffies
  // --frame fills one of two fields by its form: N=MS adds an entry here, with the frame counted
  // from 0, while a plain N sets frame below, counted from 1. timing wants the first form and
  // hotspot the second, and both refuse the other.
  std::vector<FrameDelay> frameDelays;  // --frame N=MS, frames from 0
  int32_t frame = 0;  // --frame N of hotspot; 0: not given
  // A flag and not a zero test, because 0,0 is an ordinary hotspot. Without --hotspot the two
  // coordinates stay 0, which is what createStatic then passes on.
  bool hasHotspot = false;
  uint16_t hotspotX = 0;
  uint16_t hotspotY = 0;
  int32_t scale = 0;  // 0: not given
  // Empty when not given; otherwise one of the three words parseValued accepts.
  std::string background;
  int32_t maxOutputMb = 0;  // 0: not given
};

// Reads a plain decimal number without sign or spaces, and leaves *value alone when it fails.
// Leading zeros are allowed and do not mean octal: "010" is 10.
bool parseNumber(const std::string& text, int32_t* value) {
  // Nine digits reach at most 999999999, below the 2147483647 an int32_t holds, so the conversion
  // below cannot overflow. Ten digits might.
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    // Refusing anything but digits also refuses "-1" and "+1", so no caller needs to think of a
    // negative number.
    if (c < '0' || c > '9') return false;
  }
  *value = static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
  return true;
}

// The largest delay a step takes: about a day, far past any animation, and
// small enough that no sum over the steps leaves 32 bits.
const int32_t kMaxDelayMs = 99999999;
// Rates above 120 all come to the one-jiffy minimum: at 1000, (120 + 1000) / 2000 is 0, raised to
// 1.
const int32_t kMaxFps = 1000;

// Milliseconds to jiffies of 1/60 s, rounded half up, at least 1.
uint32_t msToJiffies(int32_t ms) {
  // Adding 500 before dividing by 1000 does the rounding: 100 ms gives 6500 / 1000 = 6 jiffies, 80
  // ms gives 5300 / 1000 = 5, and 8 ms gives 980 / 1000 = 0, raised to 1. The product needs 64
  // bits: 99999999 x 60 is almost six thousand million.
  int64_t jiffies = (int64_t{ms} * 60 + 500) / 1000;
  return static_cast<uint32_t>(jiffies < 1 ? 1 : jiffies);
}

// 60 / fps, rounded half up, at least 1.
uint32_t fpsToJiffies(int32_t fps) {
  // This is 60 / fps + 1/2 over the common divisor 2 x fps, so the division does the rounding: 30
  // fps gives 150 / 60 = 2, and 24 fps gives 144 / 48 = 3, from 2.5. fps must not be 0;
  // parseValued has checked that before the call.
  int64_t jiffies = (int64_t{120} + fps) / (int64_t{2} * fps);
  return static_cast<uint32_t>(jiffies < 1 ? 1 : jiffies);
}

// Reads a delay in milliseconds and hands it back in jiffies, the unit Args keeps. "0" is accepted
// and becomes one jiffy; on failure *jiffies is not written.
bool parseMs(const std::string& text, uint32_t* jiffies) {
  int32_t ms = 0;
  // parseNumber lets nine digits through and the limit has eight, so the second test is what
  // refuses 100000000. The largest delay accepted comes to 6000000 jiffies.
  if (!parseNumber(text, &ms) || ms > kMaxDelayMs) return false;
  *jiffies = msToJiffies(ms);
  return true;
}

// Keeps empty parts and returns at least one part, even for an empty text, so callers may read
// parts[0] unchecked. "80,,90" gives "80", "" and "90"; the empty one is then refused by
// parseNumber.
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

// One option that takes a value; an empty string, or what is wrong.
std::string parseValued(const std::string& a, const std::string& v, Args* args) {
  int32_t value = 0;
  // The options whose value is one plain number are read here once, so their branches below only
  // check the range of value. --frame and --hotspot also use value, for the first of their
  // numbers, but parse it themselves.
  if (a == "--depth" || a == "--at" || a == "--fps" || a == "--scale" || a == "--max-output-mb") {
    if (!parseNumber(v, &value)) return a + " needs a number, not '" + v + "'";
  }
  if (a == "--depth") {
    // Depths a frame can be written at. 16 is missing although loadableDepth lists it: such frames
    // are read but not made.
    if (value != 1 && value != 4 && value != 8 && value != 24 && value != 32) {
      return "--depth must be 1, 4, 8, 24 or 32, not " + v;
    }
    args->depth = value;
  } else if (a == "--at") {
    if (value < 1) return "--at counts frames from 1";
    args->at = value;
  } else if (a == "--fps") {
    if (value < 1 || value > kMaxFps) return "--fps takes 1 to " + std::to_string(kMaxFps);
    // --delay and --fps fill the same field, so whichever comes second is refused. The same test
    // refuses either of them given twice.
    if (args->hasDelay) return "give one of --delay and --fps";
    args->hasDelay = true;
    args->delayJiffies = fpsToJiffies(value);
  } else if (a == "--scale") {
    if (value < 1 || value > 8) return "--scale takes 1 to 8";
    args->scale = value;
  } else if (a == "--delay") {
    if (args->hasDelay) return "give one of --delay and --fps";
    if (!parseMs(v, &args->delayJiffies)) return "--delay needs milliseconds, not '" + v + "'";
    args->hasDelay = true;
  } else if (a == "--delays") {
    // One bad or empty item refuses the whole list, though the items before it are already in args
    // by then; that does no harm because a problem ends the command. A second --delays adds to the
    // first.
    for (const std::string& part : splitOn(v, ',')) {
      uint32_t jiffies = 0;
      if (!parseMs(part, &jiffies)) return "--delays needs milliseconds separated by commas, not '" + v + "'";
      args->delays.push_back(jiffies);
    }
  } else if (a == "--frame") {
    // "3=100" splits into "3" and "100" and becomes frame 2 (counted from 0) with 6 jiffies; "3"
    // alone sets frame to 3 (counted from 1). "3=" has an empty second part and fails in parseMs.
    std::vector<std::string> parts = splitOn(v, '=');
    FrameDelay delay;
    if (!parseNumber(parts[0], &value) || value < 1 || parts.size() > 2) {
      return "--frame needs N or N=MS with frames from 1, not '" + v + "'";
    }
    if (parts.size() == 1) {
      args->frame = value;
    } else {
      if (!parseMs(parts[1], &delay.jiffies)) return "--frame needs N=MS with milliseconds, not '" + v + "'";
      // FrameDelay counts frames from 0 and the command line from 1. cmdTiming adds the 1 back
      // when it names a frame in an error.
      delay.frame = value - 1;
      args->frameDelays.push_back(delay);
    }
  } else if (a == "--hotspot") {
    std::vector<std::string> parts = splitOn(v, ',');
    int32_t y = 0;
    // The limit of 65535 is what lets both numbers be cast to uint16_t below without losing
    // anything. Whether the point lies in the frame is not known yet: checkHotspot tests it
    // against a picture, and the hotspot command leaves it to the edit.
    if (parts.size() != 2 || !parseNumber(parts[0], &value) || !parseNumber(parts[1], &y) || value > 65535 ||
        y > 65535) {
      return "--hotspot needs X,Y, not '" + v + "'";
    }
    args->hasHotspot = true;
    args->hotspotX = static_cast<uint16_t>(value);
    args->hotspotY = static_cast<uint16_t>(y);
  } else if (a == "--background") {
    // Only these three words are stored, so cmdPreview can take whatever is neither white nor
    // black as the checker.
    if (v != "checker" && v != "white" && v != "black") return "--background is checker, white or black";
    args->background = v;
  } else if (a == "--max-output-mb") {
    if (value < 1) return "--max-output-mb takes 1 or more";
    args->maxOutputMb = value;
  }
  return "";
}

// Tells parseArgs to read the next argument as this option's value. The list must match the
// branches of parseValued: a name that is only here would be swallowed with its value and no
// error, and a name that is only there would be refused as unknown.
bool takesValue(const std::string& a) {
  for (const char* name : {"--depth", "--at", "--delay", "--delays", "--fps", "--frame", "--hotspot",
                           "--scale", "--background", "--max-output-mb"}) {
    if (a == name) return true;
  }
  return false;
}

// Returns an empty string, or what is wrong with the arguments.
std::string parseArgs(int argc, char** argv, int first, Args* args) {
  // Parsing ends at the first problem, so what follows it is not seen. That decides what --help
  // does beside a mistake: runCommand looks at args.help first, so "--help --bogus" prints the
  // help, while "--bogus --help" reports the unknown option.
  for (int i = first; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      args->help = true;
    } else if (a == "--json") {
      args->json = true;
    } else if (a == "--force") {
      args->force = true;
    } else if (a == "--in-place") {
      args->inPlace = true;
    } else if (takesValue(a)) {
      // The next argument is taken as the value even when it begins with a dash: "--at -1"
      // complains about the number -1 and not about an unknown option.
      if (i + 1 >= argc) return a + " needs a value";
      std::string problem = parseValued(a, argv[i + 1], args);
      if (!problem.empty()) return problem;
      // Steps over the value, which would otherwise be read again as an argument of its own.
      i++;
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      return "unknown option " + a;
    } else {
      // A lone "-" ends up here as well, as an ordinary word, because the option test asks for
      // more than one character.
      args->positional.push_back(a);
    }
  }
  return "";
}

// Options a command does not take: a usage error naming the first.
std::string unwanted(const Args& args, const std::vector<std::string>& allowed) {
  auto allows = [&](const char* name) { return std::find(allowed.begin(), allowed.end(), name) != allowed.end(); };
  // Pairs an option's name with whether it was given, judged by the fields of Args. --fps leaves
  // the same trace as --delay, so it is reported under that name, and a command that allows
  // --delay takes --fps too. An option added to Args needs a line here, or commands that do not
  // know it will ignore it silently.
  const std::vector<std::pair<const char*, bool>> given = {
      {"--json", args.json},
      {"--force", args.force},
      {"--in-place", args.inPlace},
      {"--depth", args.depth != 0},
      {"--at", args.at != 0},
      {"--delay", args.hasDelay},
      {"--delays", !args.delays.empty()},
      {"--frame", args.frame != 0 || !args.frameDelays.empty()},
      {"--hotspot", args.hasHotspot},
      {"--scale", args.scale != 0},
      {"--background", !args.background.empty()},
      {"--max-output-mb", args.maxOutputMb != 0},
  };
  for (const auto& g : given) {
    // The first in the order of the table above, not the first on the command line.
    if (g.second && !allows(g.first)) return std::string(g.first);
  }
  return "";
}

// ---- files ----

bool isFile(const std::string& path) {
  // stat follows symbolic links, so a link to a regular file counts as one. A folder, a FIFO or a
  // device does not.
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool exists(const std::string& path) {
  // True for whatever stat can reach, folders included. A link whose target is gone counts as
  // missing.
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Both paths name one file, through links or not.
bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa;
  struct stat sb;
  // Device and inode together identify a file, whatever the spelling of the paths. When either
  // path does not exist the answer is false, so an output that is yet to be made passes. The
  // commands use this to refuse an output that would replace its own input.
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// An existing regular file, or a message about it. From stat alone: a FIFO
// is never opened, since its open waits for a writer.
int checkInput(const std::string& path) {
  std::string words;
  // checkRegularFile puts the reason in words, and it becomes the message as it stands.
  return checkRegularFile(path, &words) == FileCheck::kRegular ? kExitOk : fail(path, words);
}

// The largest frame the filter writes.
const int32_t kMaxFrameSide = 255;

// Needs the picture's sides, so readPicture can use it for a refused picture only because readPng
// leaves them in *picture with kTooLarge.
std::string tooLargeLine(const Picture& picture) {
  return "frame is " + std::to_string(picture.width) + " x " + std::to_string(picture.height) +
         " pixels; a frame is at most 255 x 255";
}

int readPicture(const std::string& path, Picture* picture) {
  std::string detail;
  // The limit goes into the reader, so a picture that is too large is turned away by readPng
  // itself. Each status has its own message because the user's remedy differs: a wrong name, a
  // wrong kind of file, a damaged file.
  switch (readPng(path, picture, &detail, kMaxFrameSide)) {
    case PngStatus::kOk:
      return kExitOk;
    case PngStatus::kTooLarge:
      return fail(path, tooLargeLine(*picture));
    case PngStatus::kMissing:
      return fail(path, "no such file");
    case PngStatus::kNotPng:
      return fail(path, "not a PNG file");
    case PngStatus::kNotFile:
      return fail(path, detail);
    case PngStatus::kBroken:
      return fail(path, "damaged PNG: " + detail);
    case PngStatus::kWriteFailed:
      // Leaves the switch for the general message at the end, which also answers a status that has
      // no case here.
      break;
  }
  return fail(path, "cannot read: " + detail);
}

// The number of frames, from the probe of frame 1.
int countFrames(const std::string& path, int32_t* count, FltImageInfo* first) {
  // The check comes before the probe because the probe opens the file, and opening a FIFO would
  // wait for a writer. *count is written only on success. It is the number the file claims, so a
  // caller that walks the frames has to bound the walk itself.
  int status = checkInput(path);
  if (status != kExitOk) return status;
  FltPageOptions options{};
  int32_t result = probeFrame(path, 1, first, &options);
  if (result == kErrOpen) return fail(path, "cannot open for reading");
  if (result != kResultOk) return failResult(path, result);
  *count = first->totalPages;
  return kExitOk;
}

// page counts from 1, as the user typed it; cmdTiming, which holds frames from 0, adds 1 before
// the call.
int badFrame(const std::string& path, int32_t page, int32_t count) {
  return fail(path, "no frame " + std::to_string(page) + " (the file has " + pluralFrames(count) + ")");
}

// An edit refused before it counted the file's frames under its lock: the
// file could not be locked or copied, or is no cursor the filter reads.
int failUncounted(const std::string& path, const EditOutcome& outcome) {
  // outcome.frameCount has no meaning on this path, so none of these messages mentions a number of
  // frames. Handlers must come here before they look at results that are worded with the count.
  if (outcome.result == kEditCopyFailed) return fail(path, outcome.detail);
  if (outcome.result == kErrOpen) return fail(path, "cannot open for reading");
  return failResult(path, outcome.result);
}

// A save's failure, named after the picture where the picture is at fault.
int failSave(const std::string& file, const std::string& picturePath, const Picture& picture,
             int32_t result, const std::string& detail) {
  // These two are faults of the picture, so the message names the picture's path. Whatever else
  // went wrong is reported against the cursor.
  if (result == kErrTooLarge) return fail(picturePath, tooLargeLine(picture));
  if (result == kHostErrQuantise) return fail(picturePath, resultMeaning(result) + ": " + detail);
  return failResult(file, result);
}

// Refusals of the field writer, in its words.
bool isFieldResult(int32_t result) { return result <= kFieldErrNoRateTable && result >= kFieldErrLast; }

// For edits that touch fields alone, with no picture involved. kErrBadFormat is worded by
// fieldMeaning here, while failResult would give the general meaning of the same number.
int failFields(const std::string& file, int32_t result) {
  if (isFieldResult(result) || result == kErrBadFormat) return fail(file, fieldMeaning(result));
  return failResult(file, result);
}

int failEdit(const std::string& file, const std::string& picturePath, const Picture& picture,
             const EditOutcome& outcome) {
  // The order goes from the edit's surroundings inwards: a failed copy carries its own words in
  // detail, a refusal of the field writer has fieldMeaning, and what remains came from saving the
  // picture.
  if (outcome.result == kEditCopyFailed) return fail(file, outcome.detail);
  if (isFieldResult(outcome.result)) return fail(file, fieldMeaning(outcome.result));
  return failSave(file, picturePath, picture, outcome.result, outcome.detail);
}

// A hotspot checked against the picture before any file is touched.
int checkHotspot(const Args& args, const std::string& picturePath, const Picture& picture) {
  // Coordinates count from 0, so the comparison is strict: a picture 32 wide takes X from 0 to 31,
  // and 32 is refused. With no --hotspot there is nothing to check.
  if (!args.hasHotspot || (args.hotspotX < picture.width && args.hotspotY < picture.height)) return kExitOk;
  return fail(picturePath, "hotspot " + std::to_string(args.hotspotX) + "," + std::to_string(args.hotspotY) +
                               " lies outside the " + std::to_string(picture.width) + " x " +
                               std::to_string(picture.height) + " frame");
}

// Turns the name unwanted returns into a usage error such as "info takes no --depth". A handler
// calls it with the options it knows and returns at once when the status is not kExitOk.
int unwantedOptions(const Args& args, const std::vector<std::string>& allowed, const char* command) {
  std::string option = unwanted(args, allowed);
  return option.empty() ? kExitOk : usage(std::string(command) + " takes no " + option, command);
}

// The same picture limits the filter enforces, checked before any file is
// touched so that a long create fails at once on its bad frame.
int checkFrameSize(const std::string& path, const Picture& picture) {
  if (picture.width > kMaxFrameSide || picture.height > kMaxFrameSide) {
    // With kErrTooLarge failSave names the picture and does not use its first argument, so the
    // empty file name is never printed.
    return failSave("", path, picture, kErrTooLarge, "");
  }
  if (picture.width < 1 || picture.height < 1) return fail(path, "picture has no pixels");
  return kExitOk;
}

// ---- info ----

struct FrameReport {
  // loadResult and loaded count only when infoResult is kResultOk, since inspect does not try to
  // load a frame its probe refused. Readers of a report test infoResult first.
  int32_t infoResult = 0;
  FltImageInfo info{};
  int32_t loadResult = 0;
  LoadedFrame loaded;
};

// Frames the tool visits at most. Real cursors have a few hundred at most; a
// damaged frame count can claim two billion, and the frame locator answers
// every number it cannot reach with frame 1, so the count alone never ends
// the walk. Each visit costs a walk from frame 1.
const int32_t kMaxVisitedFrames = 1024;

// Probes and loads every frame, up to the limit. Stops at the first frame
// the probe cannot find.
std::vector<FrameReport> inspect(const std::string& path, int32_t count) {
  std::vector<FrameReport> reports;
  // Frames are numbered from 1, so the report of page N is at index N - 1; printTable and
  // printJsonFrame rely on this when they look up a frame's fields by the same index.
  for (int32_t page = 1; page <= count && page <= kMaxVisitedFrames; page++) {
    FrameReport report;
    FltPageOptions options{};
    report.infoResult = probeFrame(path, page, &report.info, &options);
    if (report.infoResult == kResultOk) {
      report.loadResult = loadFrame(path, page, report.info, &report.loaded);
    }
    // The report keeps the loaded picture, so cmdExtract can write it without loading again. The
    // price is that the pictures of all visited frames are in memory together.
    reports.push_back(report);
    // A frame that is found but fails to load does not end the walk. So only the last report can
    // hold a failed probe, which is why infoOne looks at reports.back() alone.
    if (report.infoResult != kResultOk) break;
  }
  return reports;
}

bool loadableDepth(uint32_t depth) {
  // What can be loaded, not what can be written: 16 is here but is refused by --depth.
  return depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
}

// A load's result, said in terms of the frame where the frame explains it,
// so that the user knows what to do about it.
std::string loadMeaning(const FrameReport& r) {
  // A bad-format result is blamed on the depth only when the depth explains it. With a depth that
  // can be loaded, the cause lies elsewhere and the general meaning at the end is used.
  if (r.loadResult == kErrBadFormat && !loadableDepth(r.info.bitsPerPixel)) {
    return "the frame's depth (" + std::to_string(r.info.bitsPerPixel) +
           " bits) is not one the filter loads (1, 4, 8, 16, 24 or 32)";
  }
  if (r.loadResult == kHostErrFrameSize) {
    return "frame of " + std::to_string(r.info.width) + " x " + std::to_string(r.info.height) +
           " pixels: the header is damaged (the tool loads at most 1024 x 1024)";
  }
  if (r.loadResult == kErrRead) return "frame cut short: the file is incomplete or damaged";
  return resultMeaning(r.loadResult);
}

// ---- timing in words ----

// Exact milliseconds of a number of jiffies: 6 is 100, 5 is 83.3. A loop's
// sum can need more than 64 bits in tenths of a millisecond, so whole
// seconds and the rest are turned into text apart.
std::string jiffiesToMs(uint64_t jiffies) {
  // Traced for 65 jiffies: one whole second, and 5 jiffies left. tenths is (50000 + 30) / 60 =
  // 833, so ms starts as "83", is padded to "083" behind the "1", and gets ".3": "1083.3". Without
  // the padding it would read 183.3.
  uint64_t seconds = jiffies / 60;
  uint64_t tenths = (jiffies % 60 * 10000 + 30) / 60;  // below 10000
  std::string ms = std::to_string(tenths / 10);
  // The rest is at most 59 jiffies, 983 whole milliseconds, so ms has three digits at most and the
  // number of zeros cannot go below 0.
  if (seconds != 0) ms = std::to_string(seconds) + std::string(3 - ms.size(), '0') + ms;
  if (tenths % 10 != 0) ms += "." + std::to_string(tenths % 10);
  return ms;
}

// The same time as a JSON number, printed without quotes and with three decimals: 5 jiffies are
// 83.333 here and 83.3 in jiffiesToMs. The largest 64-bit count needs 21 digits before the point,
// which the buffer holds.
std::string jsonMs(uint64_t jiffies) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.3f", static_cast<double>(jiffies) * 1000.0 / 60.0);
  return buffer;
}

// What the tool knows of a file beyond the filter's reports: from the field
// reader, wherever the file holds the fields.
struct FileFields {
  // steps is filled only when this is kResultOk; after a failed read it stays empty, and a sum
  // over it is 0. Test fieldsRead before printing such values as facts about the file.
  int32_t readResult = 0;  // the field reader's
  CursorFields fields;
  std::vector<Step> steps;
};

// Does not fail by itself: the result travels in the struct, so info can still print what the
// filter reported when the fields cannot be read.
FileFields readFileFields(const std::string& path) {
  FileFields f;
  f.readResult = readCursorFields(path, &f.fields);
  if (f.readResult == kResultOk) f.steps = cursorSteps(f.fields);
  return f;
}

bool fieldsRead(const FileFields& f) { return f.readResult == kResultOk; }

// The delays of the steps that show frame index, as the reader plays them.
std::vector<uint32_t> frameJiffies(const FileFields& f, int32_t index) {
  // index counts from 0. There is an entry per step that shows the frame, repeats included: when
  // the steps show frames 0, 1, 0, frame 0 gets two entries. A frame that no step shows gets an
  // empty list.
  std::vector<uint32_t> jiffies;
  for (const Step& step : f.steps) {
    if (step.frame == index) jiffies.push_back(step.jiffies);
  }
  return jiffies;
}

std::string delayWords(const std::vector<uint32_t>& jiffies) {
  if (jiffies.empty()) return "not shown";
  std::string text;
  for (uint32_t j : jiffies) {
    // A delay is listed once however many steps have it: 5, 5 and 7 jiffies give "5 j (83.3 ms), 7
    // j (116.7 ms)". The search compares the whole phrase, milliseconds included, so 5 is not
    // mistaken for the end of "15 j (250 ms)".
    std::string one = std::to_string(j) + " j (" + jiffiesToMs(j) + " ms)";
    if (text.find(one) == std::string::npos) text += (text.empty() ? "" : ", ") + one;
  }
  return text;
}

// The fields of the frame at index, counted from 0, or null when the fields were not read, the
// index is past the frames the reader found, or the frame is not marked as fitting. The pointer
// leads into f, so f has to outlive it. Callers show "?" or leave fields out on null.
const FrameFields* frameFields(const FileFields& f, size_t index) {
  if (!fieldsRead(f) || index >= f.fields.frames.size()) return nullptr;
  const FrameFields* frame = &f.fields.frames[index];
  return frame->fits ? frame : nullptr;
}

std::string hotspotOf(const FrameFields& frame, size_t image) {
  // In an icon directory (type 1) the same two numbers of an entry mean planes and bit count, so
  // they are shown as a hotspot only for type 2, a cursor. image counts from 0 and must be within
  // entries.
  if (frame.type != 2) return "icon";
  return std::to_string(frame.entries[image].hotspotX) + "," + std::to_string(frame.entries[image].hotspotY);
}

std::string hotspotWords(const FrameFields* frame) { return frame == nullptr ? "?" : hotspotOf(*frame, 0); }

uint64_t loopJiffies(const FileFields& f) {
  // 64 bits because the delays come from the file: two steps near the 32-bit limit would already
  // overflow a 32-bit sum.
  uint64_t total = 0;
  for (const Step& step : f.steps) total += step.jiffies;
  return total;
}

std::string verdict(const FileFields& f) {
  // Judged from the layout result alone, which is separate from whether the fields could be read:
  // a file can show its title and delays and still not be editable. kErrBadFormat gets words of
  // its own, because the general ones would not say what about the layout is in the way.
  int32_t layout = f.fields.layoutResult;
  if (layout == kResultOk) return "editable: the editors can edit this file";
  if (layout == kErrBadFormat) {
    return "not editable: its chunks are not laid out as the editors edit them (a pad byte, a chunk "
           "after the frames, or a frame list cut short)";
  }
  return "not editable: " + resultMeaning(layout) + " (result " + std::to_string(layout) + ")";
}

// One image of a frame's directory as the filter's choice finds it: loaded
// with a bitmap of its depth and size, unless an earlier image of the same
// depth and size is the one that choice gives.
struct ImageReport {
  // Points into the FrameFields that inspectImages was given, so a report must not outlive it.
  const DirectoryEntry* entry = nullptr;
  size_t sameAs = 0;  // 1-based image the choice gives instead; 0: this one
  // Set only when the image was tried. It keeps its initial 0 when the header was not read or
  // sameAs is set, so those two have to be looked at first, as imageLoadWords does.
  int32_t loadResult = 0;
};

// Returns a report per directory entry, in the same order, so reports[k] describes
// frame.entries[k]. The user's image numbers are k + 1.
std::vector<ImageReport> inspectImages(const std::string& path, int32_t page, const FrameFields& frame) {
  std::vector<ImageReport> reports;
  for (size_t k = 0; k < frame.entries.size(); k++) {
    ImageReport r;
    r.entry = &frame.entries[k];
    if (!r.entry->headerRead) {
      // An entry without a readable header has no size or depth to ask for, but it still gets its
      // report, so that the indexes stay in step with the directory.
      reports.push_back(r);
      continue;
    }
    // An image is asked for by depth and size, so two alike cannot be told apart and the earlier
    // one answers. With images of 32x32, 48x48 and 32x32, all 8-bit, the third gets sameAs 1 and
    // is not loaded. The loop stops at the first match.
    for (size_t j = 0; j < k && r.sameAs == 0; j++) {
      const DirectoryEntry& e = frame.entries[j];
      if (e.headerRead && e.bitsPerPixel == r.entry->bitsPerPixel && e.imageWidth == r.entry->imageWidth &&
          e.imageHeight == r.entry->imageHeight) {
        r.sameAs = j + 1;
      }
    }
    if (r.sameAs == 0) {
      // The picture is dropped and only the result kept. extractOtherImages therefore loads the
      // images it writes a second time.
      LoadedFrame loaded;
      r.loadResult = loadImage(path, page, r.entry->imageWidth, r.entry->imageHeight, r.entry->bitsPerPixel, &loaded);
    }
    reports.push_back(r);
  }
  return reports;
}

// The images are listed when there is more than one, or a PNG one.
bool listsImages(const FrameFields* frame) {
  if (frame == nullptr) return false;
  // A single bitmap image would only repeat what the frame's own line says; a single PNG one gets
  // a line because that line does not tell its format.
  return frame->entries.size() > 1 || (!frame->entries.empty() && frame->entries[0].png);
}

std::string imageLoadWords(const ImageReport& r) {
  // The order of these tests matters: without a header there is no size to speak of, and an image
  // hidden by an earlier one was never loaded, so its loadResult says nothing.
  if (!r.entry->headerRead) return "its header is neither a bitmap header nor a PNG's";
  if (r.sameAs != 0) return "not reached: image " + std::to_string(r.sameAs) + " has its depth and size";
  if (r.loadResult == kResultOk) return "ok";
  // Borrows a FrameReport filled with the image's own size and depth, so loadMeaning can explain
  // the failure in terms of this image and not of the frame's first one.
  FrameReport frame;
  frame.loadResult = r.loadResult;
  frame.info.bitsPerPixel = r.entry->bitsPerPixel;
  frame.info.width = r.entry->imageWidth;
  frame.info.height = r.entry->imageHeight;
  return loadMeaning(frame) + " (result " + std::to_string(r.loadResult) + ")";
}

void printJsonImages(const std::vector<ImageReport>& images, const FrameFields& frame) {
  std::printf(", \"imageList\": [");
  for (size_t k = 0; k < images.size(); k++) {
    const ImageReport& r = images[k];
    // The separator is written before an object and left out for the first, so no comma trails the
    // last one. directoryWidth and directoryHeight are what the directory entry says; width and
    // height further on come from the image's own header and can differ.
    std::printf("%s{\"image\": %zu, \"directoryWidth\": %d, \"directoryHeight\": %d", k == 0 ? "" : ", ", k + 1,
                r.entry->width, r.entry->height);
    if (r.entry->headerRead) {
      std::printf(", \"width\": %d, \"height\": %d, \"bitsPerPixel\": %u, \"format\": \"%s\"", r.entry->imageWidth,
                  r.entry->imageHeight, r.entry->bitsPerPixel, r.entry->png ? "PNG" : "BMP");
    }
    if (frame.type == 2) std::printf(", \"hotspotX\": %u, \"hotspotY\": %u", r.entry->hotspotX, r.entry->hotspotY);
    // An image has either sameAsImage or loadResult, or neither when its header was not read; the
    // missing key tells a reader that no load was tried.
    if (r.sameAs != 0) std::printf(", \"sameAsImage\": %zu", r.sameAs);
    if (r.entry->headerRead && r.sameAs == 0) std::printf(", \"loadResult\": %d", r.loadResult);
    std::printf(", \"meaning\": %s}", jsonString(imageLoadWords(r)).c_str());
  }
  std::printf("]");
}

// Prints one object of frameList. i counts from 0 and serves both as the index of the frame's
// fields and, plus 1, as the number shown. The filter's report and the field reader's findings are
// tested apart, since either can be there without the other.
void printJsonFrame(const std::string& path, const FrameReport& r, size_t i, const FileFields& f) {
  std::printf("%s\n  {\"frame\": %zu, \"infoResult\": %d", i == 0 ? "" : ",", i + 1, r.infoResult);
  const FrameFields* frame = frameFields(f, i);
  if (r.infoResult == kResultOk) {
    std::printf(", \"width\": %d, \"height\": %d, \"bitsPerPixel\": %u", r.info.width, r.info.height,
                r.info.bitsPerPixel);
    std::printf(", \"xResolutionDpi\": %d, \"yResolutionDpi\": %d", r.info.xResolution, r.info.yResolution);
  }
  // This does not depend on infoResult: a frame the probe refused still shows the hotspot and
  // delays the file holds for it.
  if (frame != nullptr) {
    std::printf(", \"images\": %u, \"loadedImage\": 1, \"directoryType\": %u", frame->count, frame->type);
    if (frame->type == 2) {
      std::printf(", \"hotspotX\": %u, \"hotspotY\": %u", frame->entries[0].hotspotX, frame->entries[0].hotspotY);
    }
    std::printf(", \"stepDelays\": [");
    std::vector<uint32_t> jiffies = frameJiffies(f, static_cast<int32_t>(i));
    for (size_t k = 0; k < jiffies.size(); k++) {
      std::printf("%s{\"delayJiffies\": %u, \"delayMs\": %s}", k == 0 ? "" : ", ", jiffies[k],
                  jsonMs(jiffies[k]).c_str());
    }
    std::printf("]");
  }
  if (r.infoResult == kResultOk) {
    // The delay is divided by 16 to bring it to jiffies, so a reported 96 is printed as 6. It
    // appears only after a good load, because it comes with the loaded frame.
    std::printf(", \"loadResult\": %d", r.loadResult);
    // The filter reports 16 per jiffy.
    if (r.loadResult == kResultOk) std::printf(", \"loadDelayJiffies\": %u", r.loaded.delay / 16);
    if (frame != nullptr) printJsonImages(inspectImages(path, static_cast<int32_t>(i + 1), *frame), *frame);
  }
  // A reader finds words here in every case: the probe's meaning when the probe failed, otherwise
  // the load's.
  std::printf(", \"meaning\": %s}",
              jsonString(r.infoResult == kResultOk ? loadMeaning(r) : resultMeaning(r.infoResult)).c_str());
}

// Writes one file's object piece by piece. Pieces that may be missing begin with their own comma,
// so leaving one out keeps the JSON valid. No newline follows the closing brace, because cmdInfo
// may still have to put a comma or a bracket after it.
void printJson(const std::string& path, const FltImageInfo& first, const std::vector<FrameReport>& reports,
               const FileFields& f) {
  std::printf("{\"file\": %s, \"frames\": %d, \"declaredWidth\": %u, \"declaredHeight\": %u,\n",
              jsonString(path).c_str(), first.totalPages, first.animWidth, first.animHeight);
  std::printf(" \"editable\": %s, \"verdict\": %s", f.fields.layoutResult == kResultOk ? "true" : "false",
              jsonString(verdict(f)).c_str());
  // When the fields could not be read these keys are left out altogether, so their absence differs
  // from an empty title or a file without steps.
  if (fieldsRead(f)) {
    std::printf(",\n \"steps\": %zu, \"hasRate\": %s, \"hasSeq\": %s, \"displayRateJiffies\": %u,",
                f.steps.size(), f.fields.hasRate ? "true" : "false", f.fields.hasSeq ? "true" : "false",
                f.fields.displayRate);
    std::printf(" \"title\": %s, \"author\": %s,\n", jsonString(f.fields.title).c_str(),
                jsonString(f.fields.author).c_str());
    std::printf(" \"loopJiffies\": %llu, \"loopMs\": %s,\n \"stepList\": [",
                static_cast<unsigned long long>(loopJiffies(f)), jsonMs(loopJiffies(f)).c_str());
    for (size_t k = 0; k < f.steps.size(); k++) {
      // Steps hold their frame from 0; the 1 is added so that the number matches "frame" in
      // frameList.
      std::printf("%s{\"step\": %zu, \"frame\": %lld, \"delayJiffies\": %u, \"delayMs\": %s}", k == 0 ? "" : ", ",
                  k + 1, static_cast<long long>(f.steps[k].frame + 1), f.steps[k].jiffies,
                  jsonMs(f.steps[k].jiffies).c_str());
    }
    std::printf("]");
  }
  std::printf(",\n \"frameList\": [");
  for (size_t i = 0; i < reports.size(); i++) printJsonFrame(path, reports[i], i, f);
  std::printf("\n ]}");
}

void printImageLines(const std::string& path, int32_t page, const FrameFields& frame) {
  std::vector<ImageReport> images = inspectImages(path, page, frame);
  for (size_t k = 0; k < images.size(); k++) {
    const ImageReport& r = images[k];
    // The size in the image's own header is preferred. When that cannot be read, the directory's
    // numbers are all there is, and the words "in the directory" tell the user where they come
    // from.
    std::string what = r.entry->headerRead
                           ? std::to_string(r.entry->imageWidth) + "x" + std::to_string(r.entry->imageHeight) + ", " +
                                 std::to_string(r.entry->bitsPerPixel) + "-bit " + (r.entry->png ? "PNG" : "BMP")
                           : std::to_string(r.entry->width) + "x" + std::to_string(r.entry->height) + " in the directory";
    std::printf("       image %zu: %s, hotspot %s: %s\n", k + 1, what.c_str(), hotspotOf(frame, k).c_str(),
                imageLoadWords(r).c_str());
  }
}

void printTable(const std::string& path, const FltImageInfo& first, const std::vector<FrameReport>& reports,
                const FileFields& f) {
  std::printf("%s: %s", shownName(path).c_str(), pluralFrames(first.totalPages).c_str());
  if (fieldsRead(f)) std::printf(", %zu %s", f.steps.size(), f.steps.size() == 1 ? "step" : "steps");
  std::printf(", declared size %u x %u\n", first.animWidth, first.animHeight);
  // Title and author are bytes from the file, so they pass through shownText; the path above came
  // from the user and goes through shownName. An empty one gets no line.
  if (!f.fields.title.empty()) std::printf("title: %s\n", shownText(f.fields.title).c_str());
  if (!f.fields.author.empty()) std::printf("author: %s\n", shownText(f.fields.author).c_str());
  // The widths here are repeated in the row format further down and must be changed together with
  // it, or the columns drift apart.
  std::printf("%5s  %-9s  %5s  %-11s  %6s  %7s  %-18s  %s\n", "frame", "size", "depth", "resolution", "images",
              "hotspot", "delay", "load");
  for (size_t i = 0; i < reports.size(); i++) {
    const FrameReport& r = reports[i];
    const FrameFields* frame = frameFields(f, i);
    if (r.infoResult != kResultOk) {
      // A frame the probe refused has no size, depth or load to show, so its row is the reason
      // alone. The string built for the hotspot is a temporary that lives until printf returns,
      // which is why its c_str() can be passed directly.
      std::printf("%5zu  %s (result %d)%s\n", i + 1, resultMeaning(r.infoResult).c_str(), r.infoResult,
                  frame != nullptr ? (", hotspot " + hotspotWords(frame)).c_str() : "");
      continue;
    }
    char size[32];
    char resolution[32];
    std::snprintf(size, sizeof size, "%dx%d", r.info.width, r.info.height);
    // A resolution of 0 both ways is shown as "-" and not as "0x0 dpi".
    if (r.info.xResolution != 0 || r.info.yResolution != 0) {
      std::snprintf(resolution, sizeof resolution, "%dx%d dpi", r.info.xResolution, r.info.yResolution);
    } else {
      std::snprintf(resolution, sizeof resolution, "-");
    }
    std::string images = frame == nullptr ? "?" : std::to_string(frame->count);
    std::string delay;
    // The field reader's delays are preferred, since a frame shown by several steps can have
    // several. Only when the fields could not be read does the table fall back on the single delay
    // that came with the loaded frame.
    if (fieldsRead(f)) {
      delay = delayWords(frameJiffies(f, static_cast<int32_t>(i)));
    } else {
      // The filter reports 16 per jiffy.
      delay = r.loadResult == kResultOk ? delayWords({r.loaded.delay / 16}) : "-";
    }
    std::string load = r.loadResult == kResultOk
                           ? "ok"
                           : loadMeaning(r) + " (result " + std::to_string(r.loadResult) + ")";
    std::printf("%5zu  %-9s  %5u  %-11s  %6s  %7s  %-18s  %s\n", i + 1, size, r.info.bitsPerPixel, resolution,
                images.c_str(), hotspotWords(frame).c_str(), delay.c_str(), load.c_str());
    if (listsImages(frame)) printImageLines(path, static_cast<int32_t>(i + 1), *frame);
  }
  if (fieldsRead(f)) {
    // Only a file that holds an order gets this line. Each item is the frame, counted from 1, and
    // the step's delay: "1 (5 j), 2 (5 j), 1 (7 j)".
    if (f.fields.hasSeq) {
      std::string order;
      for (const Step& step : f.steps) {
        order += (order.empty() ? "" : ", ") + std::to_string(step.frame + 1) + " (" + std::to_string(step.jiffies) + " j)";
      }
      std::printf("order: %s\n", order.c_str());
    }
    std::printf("loop: %llu j (%s ms)\n", static_cast<unsigned long long>(loopJiffies(f)),
                jiffiesToMs(loopJiffies(f)).c_str());
  }
  std::printf("%s\n", verdict(f).c_str());
}

// One file of info; the exit status it earns.
int infoOne(const std::string& path, bool json, bool firstOfMany) {
  // The frame count comes by one of two ways below, depending on where errors belong: countFrames
  // reports them on stderr, while the JSON branch has to probe for itself and print them as an
  // object.
  int32_t count = 0;
  FltImageInfo first{};
  if (json) {
    // Errors under --json are JSON too.
    FltPageOptions options{};
    // isFile is asked first so that a FIFO or a folder is not opened by the probe.
    int32_t result = isFile(path) ? probeFrame(path, 1, &first, &options) : kErrOpen;
    if (result != kResultOk) {
      // kErrOpen stands for several causes here, so the path is looked at again to say which:
      // missing, not a regular file, or a regular file that the probe refused.
      std::string words = !exists(path) ? "no such file" : !isFile(path) ? "not a regular file" : resultMeaning(result);
      std::printf("%s{\"file\": %s, \"error\": %s, \"result\": %d}", firstOfMany ? "" : ",\n",
                  jsonString(path).c_str(), jsonString(words).c_str(), result);
      return kExitFailed;
    }
    count = first.totalPages;
  } else {
    int status = countFrames(path, &count, &first);
    if (status != kExitOk) return status;
  }
  std::vector<FrameReport> reports = inspect(path, count);
  FileFields fields = readFileFields(path);
  if (json) {
    if (!firstOfMany) std::printf(",\n");
    printJson(path, first, reports, fields);
  } else {
    printTable(path, first, reports, fields);
    // Both tests are needed. When the probe failed, the walk ended at that frame and its row says
    // why, so the limit was not what cut the list short.
    if (reports.back().infoResult == kResultOk && count > kMaxVisitedFrames) {
      std::printf("frames %d to %d not shown: the tool visits at most %d\n", kMaxVisitedFrames + 1,
                  count, kMaxVisitedFrames);
    }
  }
  // The status follows the probe, not the load: a frame that is found but does not load is told in
  // its "load" column and leaves the status at 0.
  return reports.back().infoResult == kResultOk ? kExitOk : kExitFailed;
}

int cmdInfo(const Args& args) {
  if (args.positional.empty()) return usage("info needs at least one FILE", "info");
  int status = unwantedOptions(args, {"--json"}, "info");
  if (status != kExitOk) return status;
  bool many = args.positional.size() > 1;
  // One file gives a bare object and several give an array, so a reader has to expect the form by
  // the number of files asked for. The bracket is written before any file is opened; a file that
  // fails becomes an error object inside the array.
  if (args.json && many) std::printf("[");
  for (size_t i = 0; i < args.positional.size(); i++) {
    if (!args.json && i > 0) std::printf("\n");
    // A failure is remembered and the remaining files are still shown, so the status is 1 when at
    // least one of them failed.
    if (infoOne(args.positional[i], args.json, i == 0) != kExitOk) status = kExitFailed;
  }
  if (args.json) std::printf(many ? "]\n" : "\n");
  return status;
}

// ---- extract ----

std::string frameFileName(int32_t page, int32_t count) {
  char name[32];
  // The width is chosen by the file's count and not by the page, so the names of one extraction
  // sort in frame order: page 7 is frame-07.png of 12 frames and frame-007.png of 120.
  std::snprintf(name, sizeof name, "frame-%0*d.png", count > 99 ? 3 : 2, page);
  return name;
}

// A further image of a frame: frame-NN-WxH.png, or frame-NN-WxH-Dbit.png
// when an earlier image of the frame has that size.
std::string imageFileName(int32_t page, int32_t count, const DirectoryEntry& e, bool sizeTaken) {
  std::string name = frameFileName(page, count);
  // Cuts the four characters of ".png" off, so that the size can go before the extension. Page 1
  // with a 48x48 image becomes frame-01-48x48.png; a 1-bit 32x32 image whose size is taken becomes
  // frame-01-32x32-1bit.png.
  name.resize(name.size() - 4);
  name += "-" + std::to_string(e.imageWidth) + "x" + std::to_string(e.imageHeight);
  if (sizeTaken) name += "-" + std::to_string(e.bitsPerPixel) + "bit";
  return name + ".png";
}

bool allDigits(const std::string& text, size_t least, size_t most) {
  // The lower bound matters: all_of is true for an empty text, so a least of 0 would let one
  // through.
  return text.size() >= least && text.size() <= most &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// frame-NN.png, frame-NNN.png, their -WxH and -WxH-Dbit forms and
// sheet.png: what an extraction writes.
bool isExtractName(const std::string& name) {
  if (name == "sheet.png") return true;
  const std::string head = "frame-";
  const std::string tail = ".png";
  // The length test goes first so that something is left between head and tail; "frame-.png" is
  // refused here, and the length given to substr below cannot wrap round.
  if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
      name.compare(name.size() - tail.size(), tail.size(), tail) != 0) {
    return false;
  }
  // Traced for frame-01-32x32-1bit.png: the middle is "01-32x32-1bit", which splits into "01",
  // "32x32" and "1bit". The checks that follow take them in this order, and a name may stop after
  // the first or the second.
  std::vector<std::string> parts = splitOn(name.substr(head.size(), name.size() - head.size() - tail.size()), '-');
  if (parts.size() > 3 || !allDigits(parts[0], 2, 3)) return false;
  if (parts.size() >= 2) {
    std::vector<std::string> sides = splitOn(parts[1], 'x');
    if (sides.size() != 2 || !allDigits(sides[0], 1, 4) || !allDigits(sides[1], 1, 4)) return false;
  }
  // More than three characters means a digit stands before "bit"; it also keeps size() - 3 from
  // wrapping, so the test has to stay in front of the other two.
  return parts.size() < 3 || (parts[2].size() > 3 && parts[2].compare(parts[2].size() - 3, 3, "bit") == 0 &&
                              allDigits(parts[2].substr(0, parts[2].size() - 3), 1, 2));
}

std::vector<std::string> extractNamesIn(const std::string& folder) {
  std::vector<std::string> names;
  // With an error_code the iterator reports trouble instead of throwing. A folder that cannot be
  // read gives the names found until then, perhaps none, and the extraction goes on: the list only
  // serves to name leftovers.
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    std::string name = it->path().filename().string();
    if (isExtractName(name)) names.push_back(name);
  }
  // Directory order is not specified, so the names are sorted to give the same message each time.
  std::sort(names.begin(), names.end());
  return names;
}

// "3", "2-5", "1, 4-6, 9".
std::string pageRanges(const std::vector<int32_t>& pages) {
  // Traced for 1, 4, 5, 6, 9: the first run is 1 alone; the next starts at 4 and j moves on to 6,
  // giving "4-6"; the last is 9. The result is "1, 4-6, 9". The pages must be in ascending order,
  // or neighbours are not joined.
  std::string out;
  for (size_t i = 0; i < pages.size();) {
    size_t j = i;
    while (j + 1 < pages.size() && pages[j + 1] == pages[j] + 1) j++;
    if (!out.empty()) out += ", ";
    out += std::to_string(pages[i]);
    if (j > i) out += "-" + std::to_string(pages[j]);
    i = j + 1;
  }
  return out;
}

// One line per distinct reason, naming every frame it covers.
struct FailureGroup {
  std::string reason;
  // Filled in page order by cmdExtract's walk, as pageRanges needs.
  std::vector<int32_t> pages;
};

void addFailure(std::vector<FailureGroup>* groups, const std::string& reason, int32_t page) {
  // Groups are matched by their full text, which includes the result number, so two failures share
  // a line only when they would read the same. New reasons go to the end, so the lines come in the
  // order the reasons were first met.
  for (FailureGroup& g : *groups) {
    if (g.reason == reason) {
      g.pages.push_back(page);
      return;
    }
  }
  groups->push_back(FailureGroup{reason, {page}});
}

std::string joinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// The images of a frame after its first, one file for each the filter's
// choice reaches; the first image is frame-NN.png.
int extractOtherImages(const std::string& path, int32_t page, int32_t count, const FrameFields* frame,
                       const std::string& outdir, std::vector<std::string>* written,
                       std::vector<std::string>* failures) {
  // Without the frame's fields its directory is unknown, so there are no further images to look
  // for. That is not a failure: the first image has been written already.
  if (frame == nullptr) return kExitOk;
  std::vector<ImageReport> images = inspectImages(path, page, *frame);
  for (size_t k = 1; k < images.size(); k++) {
    const ImageReport& r = images[k];
    if (!r.entry->headerRead || r.sameAs != 0 || r.loadResult != kResultOk) {
      // An image hidden by an earlier one of the same depth and size is passed over without a
      // word, while a missing header or a failed load is noted. Such failures are gathered and
      // reported at the end, so they do not stop the other images.
      if (r.sameAs == 0) failures->push_back("frame " + std::to_string(page) + " image " + std::to_string(k + 1) + ": " + imageLoadWords(r));
      continue;
    }
    // Looks at every earlier image, the first included, whether or not it was written. Names stay
    // distinct: images that share a size differ in depth, or sameAs would have ruled one of them
    // out. With 32x32 images at 8, 4 and 1 bits, the last two end in -4bit and -1bit.
    bool sizeTaken = false;
    for (size_t j = 0; j < k; j++) {
      const DirectoryEntry& e = *images[j].entry;
      sizeTaken = sizeTaken || (e.headerRead && e.imageWidth == r.entry->imageWidth && e.imageHeight == r.entry->imageHeight);
    }
    LoadedFrame loaded;
    // inspectImages kept only the result of its own load, so the picture has to be fetched once
    // more.
    int32_t result = loadImage(path, page, r.entry->imageWidth, r.entry->imageHeight, r.entry->bitsPerPixel, &loaded);
    if (result != kResultOk) continue;  // loaded a moment ago
    std::string name = imageFileName(page, count, *r.entry, sizeTaken);
    std::string out = (std::filesystem::path(outdir) / name).string();
    std::string detail;
    // A write that fails ends the whole extraction, unlike a load that fails: the next file would
    // go to the same folder.
    if (writePng(out, loaded.picture, &detail) != PngStatus::kOk) return fail(out, "cannot write: " + detail);
    written->push_back(name);
  }
  return kExitOk;
}

int cmdExtract(const Args& args) {
  if (args.positional.size() != 2) return usage("extract needs FILE and OUTDIR", "extract");
  const std::string& path = args.positional[0];
  const std::string& outdir = args.positional[1];
  int32_t count = 0;
  FltImageInfo first{};
  // The cursor is checked before the folder is created, so a wrong file name leaves no empty
  // folder behind.
  int status = countFrames(path, &count, &first);
  if (status != kExitOk) return status;
  std::error_code error;
  std::filesystem::create_directories(outdir, error);
  if (error) return fail(outdir, "cannot create the folder: " + error.message());
  // Must be taken before the first file is written. What is in this list and not in written at the
  // end was there from an earlier run.
  std::vector<std::string> before = extractNamesIn(outdir);
  FileFields fields = readFileFields(path);

  std::vector<Picture> frames;
  std::vector<std::string> written;
  std::vector<FailureGroup> failures;
  std::vector<std::string> imageFailures;
  // Runs along with the reports and is raised at the end of each turn, whatever happened to the
  // frame, so it names the right page in messages and file names.
  int32_t page = 1;
  for (const FrameReport& r : inspect(path, count)) {
    if (r.infoResult != kResultOk) {
      addFailure(&failures, resultMeaning(r.infoResult) + " (result " + std::to_string(r.infoResult) + ")", page);
    } else if (r.loadResult != kResultOk) {
      addFailure(&failures, loadMeaning(r) + " (result " + std::to_string(r.loadResult) + ")", page);
    } else {
      std::string name = frameFileName(page, count);
      std::string out = (std::filesystem::path(outdir) / name).string();
      std::string detail;
      if (writePng(out, r.loaded.picture, &detail) != PngStatus::kOk) {
        return fail(out, "cannot write: " + detail);
      }
      // Only frames that loaded go on the sheet, so a picture's place there can differ from its
      // frame number when one before it failed.
      frames.push_back(r.loaded.picture);
      written.push_back(name);
      status = extractOtherImages(path, page, count, frameFields(fields, static_cast<size_t>(page - 1)), outdir,
                                  &written, &imageFailures);
      if (status != kExitOk) return status;
    }
    page++;
  }
  // Failures are told after the walk, when the pages of each reason are known: frames 2 to 5
  // failing alike make one line, "frames 2-5". Each call turns the status to 1, yet the frames
  // that did load have been written.
  for (const FailureGroup& g : failures) {
    status = fail(path + (g.pages.size() == 1 ? " frame " : " frames ") + pageRanges(g.pages), g.reason);
  }
  for (const std::string& line : imageFailures) status = fail(path, line);
  if (!frames.empty()) {
    std::string sheetPath = (std::filesystem::path(outdir) / "sheet.png").string();
    std::string detail;
    if (writePng(sheetPath, renderSheet(frames), &detail) != PngStatus::kOk) {
      return fail(sheetPath, "cannot write: " + detail);
    }
    written.push_back("sheet.png");
    std::printf("%s: %zu of %s extracted to %s, with sheet.png\n", path.c_str(), frames.size(),
                pluralFrames(count).c_str(), outdir.c_str());
  } else {
    status = fail(path, "no frame could be loaded; nothing written to " + outdir);
  }
  std::vector<std::string> stale;
  for (const std::string& name : before) {
    // A file that was there before and has been written again is this run's own; only names not
    // written now are left over.
    if (std::find(written.begin(), written.end(), name) == written.end()) stale.push_back(name);
  }
  if (!stale.empty()) {
    // Printed directly and not through fail, because leftovers do not make the run a failure: the
    // status stays as it is, and the files are named but not removed.
    std::fprintf(stderr, "anitool: %s: %s left from before, not from this file\n", outdir.c_str(),
                 joinNames(stale).c_str());
  }
  if (count > kMaxVisitedFrames) {
    status = fail(path, "frames " + std::to_string(kMaxVisitedFrames + 1) + " to " +
                            std::to_string(count) + " not extracted: the tool visits at most " +
                            std::to_string(kMaxVisitedFrames));
  }
  return status;
}

// ---- create, add, replace, delete ----

int readFrames(const Args& args, size_t first, std::vector<Picture>* pictures) {
  // first is where the pictures begin among the words: 1 for create and add, 2 for replace, which
  // has the frame number in between. The pictures keep their order, so pictures[i] belongs to
  // positional[i + first].
  pictures->resize(args.positional.size() - first);
  for (size_t i = 0; i < pictures->size(); i++) {
    const std::string& picturePath = args.positional[i + first];
    int status = readPicture(picturePath, &(*pictures)[i]);
    // Each check runs only when the one before it passed, and the first bad picture ends the
    // reading. Handlers call this before they write anything, so a bad picture costs the user no
    // change to a file.
    if (status == kExitOk) status = checkFrameSize(picturePath, (*pictures)[i]);
    if (status == kExitOk) status = checkHotspot(args, picturePath, (*pictures)[i]);
    if (status != kExitOk) return status;
  }
  return kExitOk;
}

// Alpha other than 0 and 255 is kept only at 32 bits.
bool hasSoftAlpha(const Picture& picture) {
  // rgba holds four bytes a pixel with alpha last, so the walk starts at byte 3 and goes in fours.
  // Alpha of only 0 and 255 can be told by the AND mask, so such a picture does not need 32 bits.
  for (size_t i = 3; i < picture.rgba.size(); i += 4) {
    if (picture.rgba[i] != 0 && picture.rgba[i] != 255) return true;
  }
  return false;
}

// The depth given, else 32 for a picture with soft alpha, else fallback.
int32_t depthFor(const Args& args, const std::vector<Picture>& pictures, int32_t fallback) {
  if (args.depth != 0) return args.depth;
  // One picture with soft alpha is enough to put all of them at 32 bits. create falls back on 8;
  // add and replace pass 0, which leaves the choice to the edit, and report the depth found in
  // outcome.bitsPerPixel.
  return std::any_of(pictures.begin(), pictures.end(), hasSoftAlpha) ? 32 : fallback;
}

bool isStaticCursorName(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  // Lower case makes OUT.CUR count too. The cast to unsigned char is needed because tolower is
  // undefined for negative values, which a plain char can have in a name outside ASCII.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".cur";
}

// create OUT.cur: one picture, as a static cursor. An existing file is
// replaced with --force only when it is a static cursor itself.
int createStatic(const Args& args) {
  const std::string& path = args.positional[0];
  if (args.positional.size() != 2) return usage("a static cursor (OUT.cur) takes one FRAME.png", "create");
  // cmdCreate lets --delay and --delays through, since an animated cursor takes them; for a static
  // one they are refused here.
  if (args.hasDelay || !args.delays.empty()) return usage("a static cursor (OUT.cur) has no delay", "create");
  // Asked before the --force tests, so not even --force writes the cursor over the picture it is
  // made from.
  if (sameFile(path, args.positional[1])) return fail(path, "is the picture itself; not replaced");
  std::string why;
  // Three outcomes for an existing path: without --force it is refused; with it, refused unless
  // the content proves to be a static cursor; only then does the code go on to replace it. The
  // extension alone does not count.
  if (exists(path) && !args.force) return fail(path, "already exists; --force replaces it");
  if (exists(path) && sniffCursorFile(path, &why) != CursorKind::kStatic) {
    return fail(path, "exists and is not a static cursor; not replaced, even with --force");
  }
  std::vector<Picture> pictures;
  int status = readFrames(args, 1, &pictures);
  if (status != kExitOk) return status;
  int32_t depth = depthFor(args, pictures, 8);
  // Without --hotspot the coordinates are still 0,0, so the hotspot is the top left corner.
  if (!writeStaticCursor(path, pictures[0], depth, args.hotspotX, args.hotspotY, &why)) return fail(path, why);
  std::printf("%s: static cursor created at %s\n", path.c_str(), depthWords(depth).c_str());
  return kExitOk;
}

int cmdCreate(const Args& args) {
  if (args.positional.size() < 2) return usage("create needs OUT.ani and at least one FRAME.png", "create");
  int status = unwantedOptions(args, {"--depth", "--force", "--delay", "--delays", "--hotspot"}, "create");
  if (status != kExitOk) return status;
  const std::string& path = args.positional[0];
  // Branches off after the options are checked but before the rules about delays, which are for
  // animated cursors.
  if (isStaticCursorName(path)) return createStatic(args);
  if (args.hasDelay && !args.delays.empty()) return usage("give one of --delay and --delays", "create");
  // The first word is the output, so the number of pictures is one less. Three pictures need
  // exactly three delays; the mismatch is a usage error, found before any picture is read.
  if (!args.delays.empty() && args.delays.size() != args.positional.size() - 1) {
    return usage("--delays lists " + std::to_string(args.delays.size()) + " delays for " +
                     pluralFrames(static_cast<int32_t>(args.positional.size() - 1)),
                 "create");
  }
  for (size_t i = 1; i < args.positional.size(); i++) {
    // Compared by file identity, so a link or another spelling of the path is caught too. --force
    // does not get past this.
    if (sameFile(path, args.positional[i])) {
      return fail(path, "is one of the pictures (" + args.positional[i] + "); not replaced");
    }
  }
  std::vector<Picture> pictures;
  status = readFrames(args, 1, &pictures);
  if (status != kExitOk) return status;
  int32_t depth = depthFor(args, pictures, 8);
  FieldPlan plan;
  // At most one of everyStep and perStep is in use, as both options together were refused above.
  // When neither was given, everyStep is false and perStep empty, and the plan asks for no delay.
  plan.everyStep = args.hasDelay;
  plan.everyStepJiffies = args.delayJiffies;
  plan.perStep = args.delays;
  plan.hotspot = args.hasHotspot;
  plan.hotspotX = args.hotspotX;
  plan.hotspotY = args.hotspotY;
  EditOutcome outcome = createFromPictures(path, pictures, depth,
                                           args.force ? Existing::kReplaceCursor : Existing::kRefuse, plan);
  if (outcome.result != kResultOk) {
    // failedPicture is an index into pictures. A value past the end means that no picture is at
    // fault, so the output's path is used for both names. Otherwise the picture's path is one
    // further on among the words, after OUT.ani.
    size_t i = outcome.failedPicture;
    if (i >= pictures.size()) return failEdit(path, path, Picture{}, outcome);
    return failEdit(path, args.positional[i + 1], pictures[i], outcome);
  }
  std::printf("%s: created with %s at %s\n", path.c_str(),
              pluralFrames(static_cast<int32_t>(pictures.size())).c_str(), depthWords(depth).c_str());
  return kExitOk;
}

EditWay editWay(const Args& args) { return args.inPlace ? EditWay::kInPlace : EditWay::kCopy; }

// Carries a delay and a hotspot to saveOnCopy together with flags that say whether they were
// given; without a flag its value is just the initial 0 and not a request.
NewFrameFields newFrameFields(const Args& args) {
  NewFrameFields fields;
  fields.setDelay = args.hasDelay;
  fields.jiffies = args.delayJiffies;
  fields.setHotspot = args.hasHotspot;
  fields.hotspotX = args.hotspotX;
  fields.hotspotY = args.hotspotY;
  return fields;
}

// The edit's checks and counts are made under its lock, on the file as it
// then stands (see EditOutcome).
int cmdAdd(const Args& args) {
  if (args.positional.size() != 2) return usage("add needs FILE and FRAME.png", "add");
  int status = unwantedOptions(args, {"--depth", "--at", "--delay", "--hotspot", "--in-place"}, "add");
  if (status != kExitOk) return status;
  const std::string& path = args.positional[0];
  const std::string& picturePath = args.positional[1];
  std::vector<Picture> pictures;
  status = readFrames(args, 1, &pictures);
  if (status != kExitOk) return status;
  // Without --at, args.at is 0 and the mode is kAppend. A position is a request only in kInsert
  // mode.
  SaveMode mode = args.at != 0 ? SaveMode::kInsert : SaveMode::kAppend;
  EditOutcome outcome = saveOnCopy(path, pictures[0], depthFor(args, pictures, 0), mode, args.at,
                                   newFrameFields(args), editWay(args));
  // The number of frames before the edit, so one more is the count reported after it.
  int32_t count = outcome.frameCount;
  // Has to come first: the two refusals below put the count into their words, and it is valid only
  // once counted is set.
  if (outcome.result != kResultOk && !outcome.counted) return failUncounted(path, outcome);
  if (outcome.result == kEditCountFull) {
    return fail(path, "already counts " + std::to_string(count) +
                          " frames, the most a cursor can count; no frame added");
  }
  // An insert may also go just past the end, so a file of 8 frames takes positions 1 to 9. That is
  // why the range is spelled out here and badFrame is not used.
  if (outcome.result == kErrPageRange) {
    return fail(path, "no frame position " + std::to_string(args.at) + " (the file has " + pluralFrames(count) +
                          "; --at takes 1 to " + std::to_string(count + 1) + ")");
  }
  if (outcome.result != kResultOk) return failEdit(path, picturePath, pictures[0], outcome);
  int32_t at = args.at != 0 ? args.at : count + 1;
  std::printf("%s: frame %d added at %s, now %s\n", path.c_str(), at, depthWords(outcome.bitsPerPixel).c_str(),
              pluralFrames(count + 1).c_str());
  return kExitOk;
}

int parsePage(const Args& args, size_t index, const char* command, int32_t* page) {
  // Only the form of the number is checked, as a usage error. Whether the file has that frame is
  // left to the edit, which counts the frames itself and answers with kErrPageRange.
  if (!parseNumber(args.positional[index], page) || *page < 1) {
    return usage("frame number must be 1 or more, not '" + args.positional[index] + "'", command);
  }
  return kExitOk;
}

int cmdReplace(const Args& args) {
  if (args.positional.size() != 3) return usage("replace needs FILE, N and FRAME.png", "replace");
  int status = unwantedOptions(args, {"--depth", "--delay", "--hotspot", "--in-place"}, "replace");
  if (status != kExitOk) return status;
  const std::string& path = args.positional[0];
  const std::string& picturePath = args.positional[2];
  int32_t page = 0;
  // Read before the picture, so a mistyped frame number is reported as a usage error without
  // opening any file.
  status = parsePage(args, 1, "replace", &page);
  if (status != kExitOk) return status;
  std::vector<Picture> pictures;
  status = readFrames(args, 2, &pictures);
  if (status != kExitOk) return status;
  EditOutcome outcome = saveOnCopy(path, pictures[0], depthFor(args, pictures, 0), SaveMode::kReplace, page,
                                   newFrameFields(args), editWay(args));
  // The order of the three tests matters: first the failures without a count, then the range error
  // that quotes the count, then the rest, where the picture may be to blame.
  if (outcome.result != kResultOk && !outcome.counted) return failUncounted(path, outcome);
  if (outcome.result == kErrPageRange) return badFrame(path, page, outcome.frameCount);
  if (outcome.result != kResultOk) return failEdit(path, picturePath, pictures[0], outcome);
  std::printf("%s: frame %d replaced at %s\n", path.c_str(), page, depthWords(outcome.bitsPerPixel).c_str());
  return kExitOk;
}

int cmdDelete(const Args& args) {
  if (args.positional.size() != 2) return usage("delete needs FILE and N", "delete");
  if (!unwanted(args, {"--in-place"}).empty()) return usage("delete takes no option but --in-place", "delete");
  const std::string& path = args.positional[0];
  int32_t page = 0;
  int status = parsePage(args, 1, "delete", &page);
  if (status != kExitOk) return status;
  EditOutcome outcome = deleteOnCopy(path, page, editWay(args));
  if (outcome.result != kResultOk && !outcome.counted) return failUncounted(path, outcome);
  // failUncounted covers a failed copy before the frames were counted; this one covers the same
  // result after the count. Both use the words in detail.
  if (outcome.result == kEditCopyFailed) return fail(path, outcome.detail);
  if (outcome.result == kErrPageRange) return badFrame(path, page, outcome.frameCount);
  if (outcome.result != kResultOk) return failResult(path, outcome.result);
  // frameCount was taken before the deletion, hence one less.
  std::printf("%s: frame %d deleted, now %s\n", path.c_str(), page, pluralFrames(outcome.frameCount - 1).c_str());
  return kExitOk;
}

// ---- timing, hotspot ----

int cmdTiming(const Args& args) {
  if (args.positional.size() != 1) return usage("timing needs one FILE", "timing");
  int status = unwantedOptions(args, {"--delay", "--delays", "--frame", "--in-place"}, "timing");
  if (status != kExitOk) return status;
  // Counts the kinds of request, not the options: several --frame N=MS are one kind, and --fps
  // counts as --delay. args.frame is set by --frame N without a delay, which timing cannot use.
  int given = (args.hasDelay ? 1 : 0) + (args.delays.empty() ? 0 : 1) + (args.frameDelays.empty() ? 0 : 1);
  if (given != 1 || args.frame != 0) return usage("timing needs one of --delay, --delays and --frame N=MS", "timing");
  const std::string& path = args.positional[0];
  FieldPlan plan;
  plan.everyStep = args.hasDelay;
  plan.everyStepJiffies = args.delayJiffies;
  plan.perStep = args.delays;
  plan.perFrame = args.frameDelays;
  EditOutcome outcome = fieldsOnCopy(path, plan, editWay(args));
  if (outcome.result != kResultOk && !outcome.counted) return failUncounted(path, outcome);
  if (outcome.result == kErrPageRange) {
    // The result says only that some frame is out of range, so the first such request is looked up
    // to name it. The frames here count from 0: with 8 frames, index 8 is the first one too far,
    // and it is reported as frame 9.
    for (const FrameDelay& d : args.frameDelays) {
      if (d.frame >= outcome.frameCount) return badFrame(path, d.frame + 1, outcome.frameCount);
    }
  }
  if (outcome.result == kEditCopyFailed) return fail(path, outcome.detail);
  if (outcome.result != kResultOk) return failFields(path, outcome.result);
  std::printf("%s: delays set\n", path.c_str());
  return kExitOk;
}

int cmdHotspot(const Args& args) {
  if (args.positional.size() != 2) return usage("hotspot needs FILE and X,Y", "hotspot");
  int status = unwantedOptions(args, {"--frame", "--in-place"}, "hotspot");
  if (status != kExitOk) return status;
  if (!args.frameDelays.empty()) return usage("hotspot takes --frame N, without a delay", "hotspot");
  // X,Y is a plain word in this command, so it is run through the --hotspot parser with a scratch
  // Args. That keeps one set of rules for the format and the 65535 limit.
  Args spot;
  std::string problem = parseValued("--hotspot", args.positional[1], &spot);
  if (!problem.empty()) return usage("hotspot needs X,Y, not '" + args.positional[1] + "'", "hotspot");
  const std::string& path = args.positional[0];
  FieldPlan plan;
  plan.hotspot = true;
  // Without --frame, args.frame is 0 and this becomes -1, which stands for every frame; --frame 3
  // becomes 2. Keep 0 as the "not given" value of args.frame, or this mapping breaks.
  plan.hotspotFrame = args.frame - 1;
  plan.hotspotX = spot.hotspotX;
  plan.hotspotY = spot.hotspotY;
  EditOutcome outcome = fieldsOnCopy(path, plan, editWay(args));
  if (outcome.result != kResultOk && !outcome.counted) return failUncounted(path, outcome);
  if (outcome.result == kErrPageRange) return badFrame(path, args.frame, outcome.frameCount);
  if (outcome.result == kEditCopyFailed) return fail(path, outcome.detail);
  if (outcome.result != kResultOk) return failFields(path, outcome.result);
  std::printf("%s: hotspot %u,%u set on %s\n", path.c_str(), spot.hotspotX, spot.hotspotY,
              args.frame != 0 ? ("frame " + std::to_string(args.frame)).c_str() : "every frame");
  return kExitOk;
}

// ---- xcursor, preview ----

// Every frame and step of a cursor, or a message about why not.
int readForExport(const std::string& path, const std::string& out, const char* command, bool everySize,
                  Playback* playback) {
  // Asked before anything is read, so an export cannot replace its own source, even through a
  // link.
  if (sameFile(path, out)) return fail(out, "is the cursor itself; not replaced");
  int32_t count = 0;
  FltImageInfo first{};
  int status = countFrames(path, &count, &first);
  if (status != kExitOk) return status;
  // info and extract show the frames up to the limit and say what is missing. An export of part of
  // the animation would look complete, so it is refused as a whole.
  if (count > kMaxVisitedFrames) {
    return fail(path, "has " + pluralFrames(count) + "; the tool visits at most " + std::to_string(kMaxVisitedFrames));
  }
  int32_t failedFrame = 0;
  int32_t failedImage = 0;
  // everySize asks for all images of a frame, which xcursor needs; preview plays the first image
  // alone. On failure the two numbers, counted from 1, say where it happened.
  int32_t result = readPlayback(path, count, everySize, playback, &failedFrame, &failedImage);
  if (result == kResultOk) return kExitOk;
  FrameReport report;
  FltPageOptions options{};
  // Probes the frame that failed once more, since loadMeaning needs its size and depth to explain
  // the result.
  report.infoResult = probeFrame(path, failedFrame, &report.info, &options);
  report.loadResult = result;
  std::string subject = path + " frame " + std::to_string(failedFrame);
  // 0 means that no further image is named, and the frame's own size and depth fit the message.
  if (failedImage != 0) {
    // Another size of the frame: said in terms of that image.
    FileFields fields = readFileFields(path);
    const FrameFields* frame = frameFields(fields, static_cast<size_t>(failedFrame - 1));
    // The fields are read anew here, so the image number is checked against the directory before
    // it is used. When it does not fit, the message keeps the frame's own size.
    if (frame != nullptr && static_cast<size_t>(failedImage) <= frame->entries.size()) {
      const DirectoryEntry& e = frame->entries[static_cast<size_t>(failedImage - 1)];
      report.info.bitsPerPixel = e.bitsPerPixel;
      report.info.width = e.imageWidth;
      report.info.height = e.imageHeight;
    }
    subject += " image " + std::to_string(failedImage);
  }
  std::string words = report.infoResult == kResultOk ? loadMeaning(report) : resultMeaning(result);
  return fail(subject, words + " (result " + std::to_string(result) + "); no " + command + " written");
}

// The largest export written without --max-output-mb. Far above any cursor
// a desktop uses (a 64 x 64 cursor of 1000 steps holds 16 MB), and far
// below what made readers and disks give out: 2000 steps of 255 x 255 are
// 520 MB as an X11 cursor, which libXcursor's reader holds whole.
const int32_t kDefaultMaxOutputMb = 256;
// The same unit serves for the limit and for the sizes in messages, so the two can be compared:
// 256 MB here are 268435456 bytes.
const uint64_t kBytesPerMb = uint64_t{1} << 20;

uint64_t maxOutputBytes(const Args& args) {
  // The arithmetic is in 64 bits: the largest number parseNumber accepts, 999999999, times 2^20 is
  // about 10^15, far beyond 32 bits.
  return uint64_t{static_cast<uint32_t>(args.maxOutputMb != 0 ? args.maxOutputMb : kDefaultMaxOutputMb)} *
         kBytesPerMb;
}

std::string megabytes(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / static_cast<double>(kBytesPerMb));
  return text;
}

std::string pluralSteps(size_t count) { return std::to_string(count) + (count == 1 ? " step" : " steps"); }

// The refusal of an export larger than the limit, before anything is written.
int refuseOverLimit(const std::string& out, const std::string& what, const Args& args) {
  // what is the start of the sentence and names the size or the event; the limit is added here
  // from the same Args the caller compared with, so message and test cannot disagree.
  return fail(out, what + "; the limit is " + std::to_string(maxOutputBytes(args) / kBytesPerMb) +
                       " MB (--max-output-mb N lifts it)");
}

int cmdXcursor(const Args& args) {
  if (args.positional.size() != 2) return usage("xcursor needs FILE and OUT", "xcursor");
  int status = unwantedOptions(args, {"--max-output-mb"}, "xcursor");
  if (status != kExitOk) return status;
  const std::string& path = args.positional[0];
  const std::string& out = args.positional[1];
  Playback playback;
  status = readForExport(path, out, "X11 cursor", true, &playback);
  if (status != kExitOk) return status;
  uint64_t images = xcursorImageCount(playback);
  // A cursor of one size has an image per step, and is told in steps.
  std::string counted = pluralSteps(playback.steps.size());
  // A cursor of 8 steps with two sizes each reads "8 steps of several sizes, 16 images". When the
  // numbers are equal the images are not mentioned.
  if (images != playback.steps.size()) counted += " of several sizes, " + std::to_string(images) + " images";
  // This limit comes before the one on bytes because --max-output-mb does not move it; the other
  // way round, a user could raise the option only to be refused again.
  if (images > kXcursorMaxImages) {
    return fail(path, "has " + counted + "; libXcursor reads an X11 cursor of at most " +
                          std::to_string(kXcursorMaxImages) + (images != playback.steps.size() ? " images" : "") +
                          ", so no option lifts this; nothing written");
  }
  uint64_t bytes = xcursorImageBytes(playback);
  if (bytes > maxOutputBytes(args)) {
    return refuseOverLimit(out, "the X11 cursor's images would come to " + megabytes(bytes) + " (" + counted + ")",
                           args);
  }
  std::string detail;
  if (!writeXcursor(out, playback, &detail)) return fail(out, "cannot write: " + detail);
  std::printf("%s: X11 cursor of %s written from %s\n", out.c_str(), counted.c_str(), path.c_str());
  return kExitOk;
}

bool endsWithGif(const std::string& name) {
  // ".gif" has four characters, so five is the shortest name with something before it: "a.gif"
  // passes and ".gif" does not.
  if (name.size() < 5) return false;  // a name before the extension
  std::string tail = name.substr(name.size() - 4);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".gif";
}

int cmdPreview(const Args& args) {
  if (args.positional.size() != 2) return usage("preview needs FILE and OUT.gif", "preview");
  int status = unwantedOptions(args, {"--scale", "--background", "--max-output-mb"}, "preview");
  if (status != kExitOk) return status;
  const std::string& path = args.positional[0];
  const std::string& out = args.positional[1];
  // Checked before the cursor is read, as it is a mistake in the command line and not in a file.
  if (!endsWithGif(out)) return usage("preview writes a GIF: OUT.gif must end in .gif, not '" + out + "'", "preview");
  Playback playback;
  status = readForExport(path, out, "preview", false, &playback);
  if (status != kExitOk) return status;
  Background background = args.background == "white"   ? Background::kWhite
                          : args.background == "black" ? Background::kBlack
                                                       : Background::kChecker;
  int32_t scale = args.scale != 0 ? args.scale : 2;
  // The size is worked out from the steps and the scale before writing, so a hopeless preview is
  // refused without touching the disk. The scale counts in both directions: each pixel becomes
  // scale x scale.
  uint64_t bytes = previewBytes(playback, scale);
  if (bytes > maxOutputBytes(args)) {
    return refuseOverLimit(out, "the preview would come to " + megabytes(bytes) + " decoded (" +
                                    pluralSteps(playback.steps.size()) + " at --scale " + std::to_string(scale) + ")",
                           args);
  }
  std::string detail;
  // The same limit is handed to the writer, which applies it to the file as it grows; that is a
  // second bound beside the decoded size tested above.
  if (!writePreview(out, playback, scale, background, maxOutputBytes(args), &detail)) {
    // The writer marks this one failure by a known text in detail. It is told like the other
    // refusals, with the limit and the option that lifts it, and not as a write error.
    if (detail == kOutputOverLimit) return refuseOverLimit(out, "the preview reached the limit as it was written; not replaced", args);
    return fail(out, "cannot write: " + detail);
  }
  std::printf("%s: preview of %s written from %s\n", out.c_str(), pluralSteps(playback.steps.size()).c_str(),
              path.c_str());
  return kExitOk;
}

// ---- demo ----

int run(const std::vector<std::string>& words);

int demoStep(const std::vector<std::string>& words) {
  std::string line = "$ anitool";
  for (const std::string& w : words) line += " " + w;
  std::printf("\n%s\n", line.c_str());
  // stdout may be buffered and stderr is not, so without the flush an error of the command could
  // appear above the line that shows the command.
  std::fflush(stdout);
  // Runs in this process through the ordinary dispatch, so the demo takes the same path as a user
  // typing the line.
  return run(words);
}

int cmdDemo(const Args& args) {
  if (args.positional.size() > 1) return usage("demo takes at most one OUTDIR", "demo");
  if (args.at != 0 || args.depth != 0 || args.json) return usage("demo takes no options", "demo");
  namespace fs = std::filesystem;
  fs::path outdir = args.positional.empty() ? "anitool-demo" : args.positional[0];
  fs::path pictures = outdir / "pictures";
  std::error_code error;
  // Creates outdir as well, since it is the parent of pictures.
  fs::create_directories(pictures, error);
  if (error) return fail(pictures.string(), "cannot create the folder: " + error.message());

  std::vector<std::string> spin;
  // Files are numbered from 1 and the vector from 0: spin[0] is spin-1.png. The list of steps
  // below refers to the vector.
  for (int32_t i = 0; i < kSpinnerFrames; i++) {
    spin.push_back((pictures / ("spin-" + std::to_string(i + 1) + ".png")).string());
    std::string detail;
    if (writePng(spin.back(), drawSpinnerFrame(i), &detail) != PngStatus::kOk) {
      return fail(spin.back(), "cannot write: " + detail);
    }
  }
  std::string stray = (pictures / "stray.png").string();
  std::string detail;
  if (writePng(stray, drawStrayFrame(), &detail) != PngStatus::kOk) {
    return fail(stray, "cannot write: " + detail);
  }
  std::printf("drew %d spinner frames and a stray frame in %s\n", kSpinnerFrames, pictures.string().c_str());

  const std::string ani = (outdir / "demo.ani").string();
  // Traced by spinner index: create makes 0, 1, stray; delete 3 leaves 0, 1; five adds give 0, 1,
  // 2, 3, 5, 6, stray; --at 5 puts 4 before 5, for eight frames; replace 8 turns the stray into 7.
  // The result is 0 to 7 in order, so changing one step upsets the frame numbers in the later
  // ones. --force lets the demo run again over its own demo.ani.
  const std::vector<std::vector<std::string>> steps = {
      {"create", ani, spin[0], spin[1], stray, "--depth", "24", "--delay", "80", "--hotspot", "16,16",
       "--force"},
      {"delete", ani, "3"},
      {"add", ani, spin[2], "--depth", "8"},
      {"add", ani, spin[3], "--depth", "8"},
      {"add", ani, spin[5], "--depth", "4"},
      {"add", ani, spin[6], "--depth", "1"},
      {"add", ani, stray, "--depth", "8"},
      {"add", ani, spin[4], "--at", "5", "--depth", "4"},
      {"replace", ani, "8", spin[7], "--depth", "8"},
      {"timing", ani, "--delay", "80"},
      {"info", ani},
      {"extract", ani, (outdir / "frames").string()},
      {"preview", ani, (outdir / "preview.gif").string()},
      {"xcursor", ani, (outdir / "demo-cursor").string()},
  };
  for (const std::vector<std::string>& step : steps) {
    int status = demoStep(step);
    // The steps build on one another, so the first failure ends the demo with that step's status.
    if (status != kExitOk) return status;
  }
  std::printf("\nthe frames side by side: %s\n", (outdir / "frames" / "sheet.png").string().c_str());
  std::printf("the animation: %s\n", (outdir / "preview.gif").string().c_str());
  return kExitOk;
}

// ---- dispatch ----

struct Command {
  const char* name;
  // Gets the parsed arguments and returns the exit status. runCommand has dealt with --help and
  // with parse errors by then; which options and how many words are allowed is for the handler to
  // check.
  int (*handler)(const Args&);
};

// A command needs an entry here to be found at all, and one of the same name in kCommandHelp for
// its --help.
const Command kCommands[] = {{"info", cmdInfo},       {"extract", cmdExtract}, {"create", cmdCreate},
                             {"add", cmdAdd},         {"replace", cmdReplace}, {"delete", cmdDelete},
                             {"timing", cmdTiming},   {"hotspot", cmdHotspot}, {"xcursor", cmdXcursor},
                             {"preview", cmdPreview}, {"demo", cmdDemo}};

int runCommand(const std::string& name, int argc, char** argv, int first) {
  // Handed over before any parsing: themeCommand receives its words as they were typed, so the
  // options in Args and the JSON form of usage errors do not apply to it.
  if (name == "theme") return themeCommand(std::vector<std::string>(argv + first, argv + argc));
  for (const Command& command : kCommands) {
    if (name != command.name) continue;
    Args args;
    // Looks for --json before parsing, because parsing ends at the first mistake: in "info --bogus
    // --json" the flag would otherwise come too late for the error to be JSON.
    for (int i = first; i < argc; i++) gJsonErrors = gJsonErrors || std::strcmp(argv[i], "--json") == 0;
    std::string problem = parseArgs(argc, argv, first, &args);
    // Help wins over a problem found after it, and over missing words, which only the handler
    // would notice.
    if (args.help) {
      for (const CommandHelp& help : kCommandHelp) {
        if (name == help.name) std::fputs(help.text, stdout);
      }
      return kExitOk;
    }
    if (!problem.empty()) return usage(problem, command.name);
    // take receives the positional words by pointer and can change them before the handler sees
    // them. statics must stay in this scope: it lives until the handler has returned, so whatever
    // it holds for the command lasts as long as the command runs.
    StaticInputs statics;
    std::string input;
    if (!statics.take(name, &args.positional, &input, &problem)) return fail(input, problem);
    return command.handler(args);
  }
  // The empty command makes usage point at the general help, as there is no command whose help
  // could be shown.
  return usage("unknown command '" + name + "'", "");
}

// Builds an argument array with the layout main gets: the tool's name at 0, the command at 1, its
// arguments from 2. words must hold at least the command.
int run(const std::vector<std::string>& words) {
  std::vector<char*> argv;
  static char self[] = "anitool";
  argv.push_back(self);
  // The pointers lead into words, which outlives the call. Parsing takes char** but copies the
  // strings and does not write to them, which the const_cast relies on. No null pointer ends the
  // array; the count passed along bounds the reading.
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  return runCommand(words[0], static_cast<int>(argv.size()), argv.data(), 2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    // Nothing was asked for, so the help is an error message here: stderr and status 2. When the
    // user asks for it below, the same text is the output: stdout and status 0.
    std::fputs(kToolHelp, stderr);
    return kExitUsage;
  }
  std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    std::fputs(kToolHelp, stdout);
    return kExitOk;
  }
  // The arguments proper begin at index 2, after the tool's name and the command; run passes the
  // same number for the arrays it builds.
  return runCommand(name, argc, argv, 2);
}
