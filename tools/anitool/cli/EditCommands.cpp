// The editors: create, add, replace, delete, timing and hotspot. Each edit
// goes to a safe-edit copy (or with --in-place to the file itself), under
// the file's lock.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/CursorReports.h"
#include "cursor/Edits.h"
#include "cursor/Jiffies.h"
#include "cursor/StaticCursor.h"
#include "files/Paths.h"
#include "files/RegularFile.h"
#include "FltHost.h"
#include "pictures/Picture.h"
#include "pictures/Resample.h"

namespace anitool {

namespace {


// Turns the arguments of the editing commands into calls of the edit layer: createFromPictures,
// writeStaticCursor, saveOnCopy, deleteOnCopy and fieldsOnCopy. Pictures are read, checked and
// scaled first, so a bad one stops the command before a cursor is written. Delays and hotspots
// travel beside the pictures in a FieldPlan or a NewFrameFields. An edit answers with an
// EditOutcome; for a file that already existed, the commands first ask whether its frames were
// counted, then handle the results that have a message of their own, and leave the rest to the
// fail helpers.
std::string tooLargeLine(const Picture& picture) {
  return "frame is " + std::to_string(picture.width) + " x " + std::to_string(picture.height) +
         " pixels; a frame is at most " + std::to_string(kFltMaxFrameSide) + " x " + std::to_string(kFltMaxFrameSide);
}

// maxSide is the largest side the reader accepts. The default is the filter's limit for a frame;
// readConfigPicture passes a larger one so that the PNG-stored square gets through. When the
// picture is too large, its width and height are still needed for the message.
int readPicture(const std::string& path, Picture* picture, int32_t maxSide = kFltMaxFrameSide) {
  std::string detail;
  switch (readPng(path, picture, &detail, maxSide)) {
    case PngStatus::kOk:
      return kExitOk;
    case PngStatus::kTooLarge:
      return fail(path, tooLargeLine(*picture));
    case PngStatus::kMissing:
      return fail(path, "no such file");
    case PngStatus::kNotPng:
      return fail(path, notPngWords(path));
    case PngStatus::kNotFile:
      return fail(path, detail);
    case PngStatus::kBroken:
      return fail(path, "damaged PNG: " + detail);
    // The switch has no default, so a compiler that checks enum switches can point out a status
    // added later. This one goes on to the general message.
    case PngStatus::kWriteFailed:
      break;
  }
  return fail(path, "cannot read: " + detail);
}


// page counts from 1, as the user typed it; a caller holding an index from 0 adds 1 first, as
// cmdTiming does.
int badFrame(const std::string& path, int32_t page, int32_t count) {
  return fail(path, "no frame " + std::to_string(page) + " (the file has " + pluralFrames(count) + ")");
}

// An edit refused before it counted the file's frames under its lock: the
// file could not be locked or copied, or is no cursor the filter reads.
int failUncounted(const std::string& path, const EditOutcome& outcome) {
  // These two results carry their explanation in outcome.detail. They are caught first because
  // failResult is given only the number.
  if (outcome.result == kEditCopyFailed || outcome.result == kEditCheckFailed) return fail(path, outcome.detail);
  if (outcome.result == kErrOpen) return fail(path, "cannot open for reading; check that you may read it");
  return failResult(path, outcome.result);
}

// A save's failure, named after the picture where the picture is at fault.
int failSave(const std::string& file, const std::string& picturePath, const Picture& picture,
             int32_t result, const std::string& detail) {
  // Here the picture is the subject of the message and file is not used, which is why
  // checkFrameSize can pass an empty file name with this result.
  if (result == kErrTooLarge) return fail(picturePath, tooLargeLine(picture));
  if (result == kHostErrQuantise) return fail(picturePath, resultMeaning(result) + ": " + detail);
  return failResult(file, result);
}

// Refusals of the field writer, in its words.
bool isFieldResult(int32_t result) { return result <= kFieldErrNoRateTable && result >= kFieldErrLast; }

int failFields(const std::string& file, int32_t result) {
  // The field codes run downward from kFieldErrNoRateTable to kFieldErrLast, so a new one has to
  // lie between the two to be worded here. kErrBadFormat is outside that range and is named
  // separately to get the field reader's words too.
  if (isFieldResult(result) || result == kErrBadFormat) return fail(file, fieldMeaning(result));
  return failResult(file, result);
}

// Tries the results from the most specific to the most general: those with a detail text, then the
// field writer's, then the picture's and the file's in failSave. Where no picture is at fault, the
// create commands pass the cursor's own path and an empty Picture.
int failEdit(const std::string& file, const std::string& picturePath, const Picture& picture,
             const EditOutcome& outcome) {
  if (outcome.result == kEditCopyFailed || outcome.result == kEditCheckFailed) return fail(file, outcome.detail);
  if (isFieldResult(outcome.result)) return fail(file, fieldMeaning(outcome.result));
  return failSave(file, picturePath, picture, outcome.result, outcome.detail);
}

// A hotspot checked against the picture before any file is touched.
int checkHotspot(const Args& args, const std::string& picturePath, const Picture& picture) {
  // Pixels count from 0, so a picture 32 wide takes X from 0 to 31. With --sizes this still
  // compares with the picture as drawn, since scaling comes later.
  if (!args.hasHotspot || (args.hotspotX < picture.width && args.hotspotY < picture.height)) return kExitOk;
  return fail(picturePath, "hotspot " + std::to_string(args.hotspotX) + "," + std::to_string(args.hotspotY) +
                               " lies outside the " + std::to_string(picture.width) + " x " +
                               std::to_string(picture.height) + " frame");
}

// The same picture limits the filter enforces, checked before any file is
// touched so that a long create fails at once on its bad frame.
int checkFrameSize(const std::string& path, const Picture& picture) {
  if (picture.width > kFltMaxFrameSide || picture.height > kFltMaxFrameSide) {
    return failSave("", path, picture, kErrTooLarge, "");
  }
  if (picture.width < 1 || picture.height < 1) return fail(path, "picture has no pixels");
  return kExitOk;
}

// first is the position of the first picture on the command line: 1 for create and add, 2 for
// replace. Everything from there on is read as a picture. Callers check the number of arguments
// before the call, because with fewer than first the unsigned subtraction would wrap to a huge
// size.
int readFrames(const Args& args, size_t first, std::vector<Picture>* pictures) {
  pictures->resize(args.positional.size() - first);
  for (size_t i = 0; i < pictures->size(); i++) {
    const std::string& picturePath = args.positional[i + first];
    int status = readPicture(picturePath, &(*pictures)[i]);
    if (status == kExitOk) status = checkFrameSize(picturePath, (*pictures)[i]);
    if (status == kExitOk) status = checkHotspot(args, picturePath, (*pictures)[i]);
    if (status != kExitOk) return status;
  }
  return kExitOk;
}

// Alpha other than 0 and 255 is kept only at 32 bits.
bool hasSoftAlpha(const Picture& picture) {
  // A pixel is four bytes with alpha last, so alpha sits at 3, 7, 11 and so on. A single pixel of
  // alpha 128 is enough for true.
  for (size_t i = 3; i < picture.rgba.size(); i += 4) {
    if (picture.rgba[i] != 0 && picture.rgba[i] != 255) return true;
  }
  return false;
}

// The depth given, else 32 for a picture with soft alpha, else fallback.
int32_t depthFor(const Args& args, const std::vector<Picture>& pictures, int32_t fallback) {
  // 0 means that --depth was not given. create passes 8 as fallback; add and replace pass 0, which
  // leaves the choice to the edit, and they print the depth it reports back.
  if (args.depth != 0) return args.depth;
  return std::any_of(pictures.begin(), pictures.end(), hasSoftAlpha) ? 32 : fallback;
}

// The dot is part of the result: "Arrow.CUR" gives ".cur". A name that is nothing but ".cur" has
// no extension for std::filesystem and gives an empty string.
std::string lowerExtension(const std::string& path) {
  return lowerAscii(std::filesystem::path(path).extension().string());
}

bool isStaticCursorName(const std::string& path) { return lowerExtension(path) == ".cur"; }

// --sizes: each picture scaled to every size asked, the first size in
// place of the picture and the others in moreSizes, with the hotspot given
// scaled to each (frame i of the pictures).
struct SizedFrames {
  // One list per picture, in the order of the pictures, holding the sizes after the smallest.
  std::vector<std::vector<Picture>> moreSizes;
  // Each entry names its image by frame, counted from 0, and by width and height. The list stays
  // empty without --hotspot.
  std::vector<ImageHotspot> hotspots;
};

// Smallest first: the frame's own picture is its first entry's, the one a
// probe describes, and of several sizes that cannot be made the smallest is
// named.
int scaleToSizes(const Args& args, size_t first, std::vector<Picture>* pictures, SizedFrames* sized) {
  // Sorts a copy, so args.sizes keeps the order typed, which sizesWords prints.
  std::vector<int32_t> ascending = args.sizes;
  std::sort(ascending.begin(), ascending.end());
  sized->moreSizes.assign(pictures->size(), {});
  for (size_t i = 0; i < pictures->size(); i++) {
    // Refers to the picture as read until the end of the loop, so each size is scaled from the
    // original and not from a size made before it.
    Picture& source = (*pictures)[i];
    std::vector<Picture> scaled(ascending.size());
    for (size_t k = 0; k < ascending.size(); k++) {
      int32_t width = 0;
      int32_t height = 0;
      // The size asked is the larger side: a 64 x 32 picture at 32 becomes 32 x 16.
      scaledExtent(source.width, source.height, ascending[k], &width, &height);
      // Past the largest bitmap side, only the PNG-stored square is kept.
      bool png = width == kFltPngFrameSide && height == kFltPngFrameSide;
      // Size 256 therefore works for square pictures only: a 200 x 100 picture would become 256 x
      // 128, too wide for a bitmap and not the square that may be stored as PNG.
      if (!png && (width > kFltMaxFrameSide || height > kFltMaxFrameSide)) {
        return fail(args.positional[i + first],
                    "scaled to " + std::to_string(ascending[k]) + " it is " + std::to_string(width) + " x " +
                        std::to_string(height) + " pixels; past " + std::to_string(kFltMaxFrameSide) +
                        " a frame must be " + std::to_string(kFltPngFrameSide) + " x " +
                        std::to_string(kFltPngFrameSide));
      }
      if (!resamplePicture(source, width, height, &scaled[k])) {
        return fail(args.positional[i + first], "cannot be scaled to " + std::to_string(ascending[k]) + " pixels");
      }
      if (args.hasHotspot) {
        // Scaled from the original's sides, so this has to happen before source is replaced below.
        sized->hotspots.push_back(ImageHotspot{static_cast<int32_t>(i), width, height,
                                               scaleHotspot(args.hotspotX, source.width, width),
                                               scaleHotspot(args.hotspotY, source.height, height)});
      }
    }
    // Needs at least one size: callers come here only when --sizes was given, and an empty list
    // would leave no scaled[0].
    source = std::move(scaled[0]);
    sized->moreSizes[i].assign(std::make_move_iterator(scaled.begin() + 1), std::make_move_iterator(scaled.end()));
  }
  return kExitOk;
}

// Scaled frames are saved at 32 bits unless --depth says otherwise: their
// edges carry alpha between 0 and 255. A 256-pixel image is stored only at
// 32 bits.
int32_t sizedDepth(const Args& args) { return args.depth != 0 ? args.depth : 32; }

int checkSizedDepth(const Args& args, const char* command) {
  // sizedDepth falls back to 32, so only an explicit --depth can fail here: --sizes 32,256 --depth
  // 8 is refused, while --sizes 32,256 alone passes. Asked before scaling, to spare that work.
  bool large = std::find(args.sizes.begin(), args.sizes.end(), kMaxResampleSide) != args.sizes.end();
  if (large && sizedDepth(args) != 32) {
    return usage("--sizes " + std::to_string(kMaxResampleSide) + " needs 32 bits; give --depth 32 or drop the size",
                 command);
  }
  return kExitOk;
}

// Empty without --sizes, so the success lines can append it either way. With --sizes 48,32 it
// gives " in sizes 48,32", in the order typed.
std::string sizesWords(const Args& args) {
  if (args.sizes.empty()) return "";
  std::string words = " in sizes ";
  for (size_t k = 0; k < args.sizes.size(); k++) words += (k == 0 ? "" : ",") + std::to_string(args.sizes[k]);
  return words;
}

// create OUT.cur: one picture, as a static cursor. An existing file is
// replaced with --force only when it is a static cursor itself.
int createStatic(const Args& args) {
  const std::string& path = args.positional[0];
  if (args.positional.size() != 2) return usage("a static cursor (OUT.cur) takes one FRAME.png", "create");
  if (args.hasDelay || !args.delays.empty()) return usage("a static cursor (OUT.cur) has no delay", "create");
  // Stands before the --force tests, so that even --force cannot put the cursor in place of the
  // picture it is made from.
  if (sameFile(path, args.positional[1])) return fail(path, "is the picture itself; not replaced");
  std::string why;
  if (exists(path) && !args.force) return fail(path, "already exists; --force replaces it");
  // The name is already known to end in .cur; here the file itself has to be a static cursor as
  // well.
  if (exists(path) && sniffCursorFile(path, &why) != CursorKind::kStatic) {
    return fail(path, "exists and is not a static cursor; not replaced, even with --force");
  }
  std::vector<Picture> pictures;
  int status = readFrames(args, 1, &pictures);
  if (status != kExitOk) return status;
  if (!args.sizes.empty()) {
    status = checkSizedDepth(args, "create");
    SizedFrames sized;
    if (status == kExitOk) status = scaleToSizes(args, 1, &pictures, &sized);
    if (status != kExitOk) return status;
    // scaleToSizes leaves the smallest size in pictures and the others in moreSizes, but
    // writeStaticCursor takes them as one list. For sizes 32 and 48, the 32 goes back in front of
    // the 48.
    std::vector<Picture> sizes = std::move(sized.moreSizes[0]);
    sizes.insert(sizes.begin(), std::move(pictures[0]));
    int32_t depth = sizedDepth(args);
    if (!writeStaticCursor(path, sizes, depth, sized.hotspots, &why)) return fail(path, why);
    std::printf("%s: static cursor created at %s%s\n", path.c_str(), depthWords(depth).c_str(),
                sizesWords(args).c_str());
    return kExitOk;
  }
  int32_t depth = depthFor(args, pictures, 8);
  if (!writeStaticCursor(path, pictures[0], depth, args.hotspotX, args.hotspotY, &why)) return fail(path, why);
  std::printf("%s: static cursor created at %s\n", path.c_str(), depthWords(depth).c_str());
  return kExitOk;
}

// ---- create --xcursorgen CONFIG ----

// A config is a few lines per frame and size; far past any a person writes.
const size_t kMaxConfigBytes = 1 << 20;
// Fits an int32_t, and at 60 jiffies a second comes to about 6 million, well inside a uint32_t.
const int32_t kMaxConfigDelayMs = 99999999;

// One config line through its whole way: parseConfigLine fills the text fields, readConfigPicture
// loads the picture, and createFromConfig moves the picture out again, after which only the other
// fields are of use.
struct ConfigLine {
  int32_t line = 0;  // 1-based, for messages
  int32_t size = 0;
  uint16_t x = 0;
  uint16_t y = 0;
  std::string file;  // as written
  std::string path;  // from the config's folder
  // Tells a delay left out from one written as 0; jiffies counts only when this is set.
  bool hasDelay = false;
  uint32_t jiffies = 0;
  Picture picture;
};

// The lines of each nominal size, sizes in the order the config first names them.
struct ConfigSize {
  int32_t size = 0;
  // In file order, since the position in this list is the frame number. Once parseConfig succeeds,
  // every size has equally many.
  std::vector<ConfigLine> lines;
};

// Gives "spin.cfg:12", the form compilers use for a place in a file.
std::string configAt(const std::string& config, int32_t line) { return config + ":" + std::to_string(line); }

bool readConfigText(const std::string& path, std::string* text, std::string* why) {
  bool tooLarge = false;
  // Only a file over the limit gets words of its own; for other failures why keeps what
  // readSmallFile put there.
  if (readSmallFile(path, kMaxConfigBytes, text, &tooLarge, why)) return true;
  if (tooLarge) *why = "larger than " + std::to_string(kMaxConfigBytes) + " bytes; not a cursor config";
  return false;
}

// Both limits are included. A number out of range has already been stored in *value when this
// returns false, so the caller must not use it then.
bool parseConfigNumber(const std::string& word, int32_t low, int32_t high, int32_t* value) {
  return parseNumber(word, value) && *value >= low && *value <= high;
}

// One line "size xhot yhot file [delay]"; false when it is not one.
bool parseConfigLine(const std::string& text, const std::string& folder, ConfigLine* line) {
  std::istringstream in(text);
  std::vector<std::string> words;
  // Words are split at blanks, so a file name cannot contain any: in "32 0 0 my cursor.png" the
  // last word is taken for the delay and the line is refused.
  for (std::string word; in >> word;) words.push_back(word);
  if (words.size() != 4 && words.size() != 5) return false;
  int32_t x = 0;
  int32_t y = 0;
  // These bounds make the casts to uint16_t below lossless. Whether the hotspot lies inside the
  // picture is checked in readConfigPicture, since no picture has been read yet.
  if (!parseConfigNumber(words[0], 1, kFltPngFrameSide, &line->size) ||
      !parseConfigNumber(words[1], 0, kFltPngFrameSide - 1, &x) ||
      !parseConfigNumber(words[2], 0, kFltPngFrameSide - 1, &y)) {
    return false;
  }
  line->x = static_cast<uint16_t>(x);
  line->y = static_cast<uint16_t>(y);
  line->file = words[3];
  // With the config at "themes/spin.cfg", "32.png" becomes "themes/32.png". An absolute name
  // stands as written, as does any name when the config's path has no folder. The word has at
  // least one character, so its first can be looked at.
  line->path = words[3][0] == '/' || folder.empty() ? words[3] : folder + "/" + words[3];
  if (words.size() == 5) {
    int32_t ms = 0;
    if (!parseConfigNumber(words[4], 0, kMaxConfigDelayMs, &ms)) return false;
    line->hasDelay = true;
    // 80 ms is 4.8 jiffies and rounds to 5. A delay of 0 is accepted and becomes the minimum of 1.
    line->jiffies = msToJiffies(static_cast<uint32_t>(ms));
  }
  return true;
}

// Groups the lines by nominal size; *sizes has to come in empty. On success there is at least one
// size, and each has the same number of lines, at least one. createFromConfig relies on both when
// it takes the first size's count and then indexes every size with it.
int parseConfig(const std::string& config, std::vector<ConfigSize>* sizes) {
  std::string text;
  std::string why;
  if (!readConfigText(config, &text, &why)) return fail(config, why);
  std::string folder = std::filesystem::path(config).parent_path().string();
  std::istringstream in(text);
  int32_t number = 0;
  for (std::string raw; std::getline(in, raw);) {
    // Counts blank lines too, so that the numbers in messages match those an editor shows.
    number++;
    // getline removes only the newline. A blank line of a file with CRLF endings would otherwise
    // still hold the carriage return and be refused as malformed instead of skipped.
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    if (raw.find_first_not_of(" \t") == std::string::npos) continue;
    ConfigLine line;
    line.line = number;
    if (!parseConfigLine(raw, folder, &line)) {
      return fail(configAt(config, number),
                  "not a line 'size xhot yhot file [delay]' of sizes 1 to 256, a hotspot and ms: '" + raw + "'");
    }
    auto same = [&](const ConfigSize& s) { return s.size == line.size; };
    auto found = std::find_if(sizes->begin(), sizes->end(), same);
    if (found == sizes->end()) {
      sizes->push_back(ConfigSize{line.size, {}});
      // push_back may move the vector's storage, which would leave the old iterator dangling, so
      // it is taken anew.
      found = sizes->end() - 1;
    }
    found->lines.push_back(std::move(line));
  }
  if (sizes->empty()) return fail(config, "names no pictures; give lines 'size xhot yhot file [delay]'");
  const ConfigSize& first = sizes->front();
  // Every size is compared with the one named first. If that has 3 lines, a size with 5 is
  // reported at its own fourth line, and a size with 2 at the first size's third line.
  for (const ConfigSize& s : *sizes) {
    if (s.lines.size() == first.lines.size()) continue;
    // The line where the sizes part: the first of the longer one's extra
    // frames, or the frame the shorter one lacks.
    int32_t at = s.lines.size() > first.lines.size() ? s.lines[first.lines.size()].line
                                                      : first.lines[s.lines.size()].line;
    return fail(configAt(config, at), "size " + std::to_string(s.size) + " has " + std::to_string(s.lines.size()) +
                                          " pictures where size " + std::to_string(first.size) + " has " +
                                          std::to_string(first.lines.size()) +
                                          "; every size needs one line per frame");
  }
  return kExitOk;
}

// A picture of a config line: inside the filter's limits (256 x 256 only at
// 32 bits) and holding its hotspot.
int readConfigPicture(const std::string& config, int32_t depth, ConfigLine* line) {
  // Reads with the larger limit, since under the default one a 256 x 256 picture would be refused
  // before the tests below could allow it.
  int status = readPicture(line->path, &line->picture, kFltPngFrameSide);
  if (status != kExitOk) return status;
  const Picture& p = line->picture;
  std::string where = configAt(config, line->line);
  bool png = p.width == kFltPngFrameSide && p.height == kFltPngFrameSide;
  // With both sides already at most 256, this catches pictures such as 256 x 100, where one side
  // is past the bitmap limit but the whole is not the square.
  if (!png && (p.width > kFltMaxFrameSide || p.height > kFltMaxFrameSide)) {
    return fail(where, line->file + " is " + std::to_string(p.width) + " x " + std::to_string(p.height) +
                           " pixels; a frame is at most 255 x 255, or 256 x 256");
  }
  if (png && depth != 32) return fail(where, line->file + " is 256 x 256, kept only at 32 bits; give --depth 32");
  if (line->x >= p.width || line->y >= p.height) {
    return fail(where, "hotspot " + std::to_string(line->x) + "," + std::to_string(line->y) + " lies outside the " +
                           std::to_string(p.width) + " x " + std::to_string(p.height) + " picture " + line->file);
  }
  return kExitOk;
}

// Turns the config from lists by size into lists by frame. For frame k it takes the k-th line of
// every size, reads and checks those pictures, and puts the smallest in pictures[k] and the others
// in moreSizes[k], with each line's hotspot in the plan. A failure on the way returns before
// createFromPictures is called, so nothing is written.
int createFromConfig(const Args& args) {
  const std::string& path = args.positional[0];
  const std::string& config = args.xcursorgen;
  if (args.positional.size() != 1) {
    return usage("with --xcursorgen, create takes OUT.ani alone: the config names the pictures", "create");
  }
  if (lowerExtension(path) == ".cur" || lowerExtension(path) == ".ico") {
    return usage("--xcursorgen makes an animated cursor: name it OUT.ani", "create");
  }
  // A plain --delay is not among the refused options: it serves the frames whose line gives no
  // delay.
  if (!args.sizes.empty() || args.hasHotspot || !args.delays.empty()) {
    return usage("--xcursorgen's config gives the sizes, hotspots and delays: drop --sizes, --hotspot and --delays",
                 "create");
  }
  if (sameFile(path, config)) return fail(path, "is the config itself; not replaced");
  std::vector<ConfigSize> sizes;
  int status = parseConfig(config, &sizes);
  if (status != kExitOk) return status;
  const int32_t depth = sizedDepth(args);
  const size_t frames = sizes.front().lines.size();
  std::vector<Picture> pictures(frames);
  std::vector<std::vector<Picture>> moreSizes(frames);
  FieldPlan plan;
  // Sets --delay for every step. The delays found in the config are added per frame further down
  // and come before it, as the help states.
  plan.everyStep = args.hasDelay;
  plan.everyStepJiffies = args.delayJiffies;
  for (size_t k = 0; k < frames; k++) {
    // Pointers into sizes, so that each picture is loaded into its own line and later moved out
    // without a copy. They stay valid because sizes is not changed during the loop.
    std::vector<ConfigLine*> lines;
    for (ConfigSize& s : sizes) lines.push_back(&s.lines[k]);
    for (ConfigLine* line : lines) {
      if (sameFile(path, line->path)) return fail(path, "is one of the pictures (" + line->file + "); not replaced");
      status = readConfigPicture(config, depth, line);
      if (status != kExitOk) return status;
      // Compares with the lines before this one only, and stops at itself, because the pictures
      // after it are not loaded yet. Sizes 32 and 48 may name two files that are both 32 x 32;
      // hotspots are assigned by width and height, so such a pair could not be told apart.
      for (ConfigLine* other : lines) {
        if (other == line) break;
        if (other->picture.width == line->picture.width && other->picture.height == line->picture.height) {
          return fail(configAt(config, line->line),
                      line->file + " is " + std::to_string(line->picture.width) + " x " +
                          std::to_string(line->picture.height) + " pixels, as line " + std::to_string(other->line) +
                          "'s picture of the same frame is; each size of a frame needs its own");
        }
      }
    }
    // The first size's line gives the frame's delay.
    if (lines.front()->hasDelay) plan.perFrame.push_back(FrameDelay{static_cast<int32_t>(k), lines.front()->jiffies});
    // Smallest first, as --sizes saves them.
    std::sort(lines.begin(), lines.end(), [](const ConfigLine* a, const ConfigLine* b) {
      // Width decides, then height; the check above has ruled out two pictures equal in both. The
      // sort must come after the delay is taken, because it may move the first size's line away
      // from the front.
      return a->picture.width != b->picture.width ? a->picture.width < b->picture.width
                                                  : a->picture.height < b->picture.height;
    });
    for (size_t i = 0; i < lines.size(); i++) {
      const Picture& p = lines[i]->picture;
      // p refers to the line's own picture, so its sides are read here, before the move below
      // empties it.
      plan.imageHotspots.push_back(ImageHotspot{static_cast<int32_t>(k), p.width, p.height, lines[i]->x, lines[i]->y});
      if (i == 0) {
        pictures[k] = std::move(lines[i]->picture);
      } else {
        moreSizes[k].push_back(std::move(lines[i]->picture));
      }
    }
  }
  EditOutcome outcome = createFromPictures(path, pictures, depth,
                                           args.force ? Existing::kReplaceCursor : Existing::kRefuse, plan, moreSizes);
  if (outcome.result != kResultOk) {
    size_t i = outcome.failedPicture;
    // An index at or past the number of pictures means that none of them was at fault, and the
    // message names the cursor. Otherwise the config is named in the picture's place.
    if (i >= pictures.size()) return failEdit(path, path, Picture{}, outcome);
    return failEdit(path, config, pictures[i], outcome);
  }
  std::string words;
  for (const ConfigSize& s : sizes) words += (words.empty() ? "" : ",") + std::to_string(s.size);
  std::printf("%s: created with %s at %s in sizes %s from %s\n", path.c_str(),
              pluralFrames(static_cast<int32_t>(frames)).c_str(), depthWords(depth).c_str(), words.c_str(),
              config.c_str());
  return kExitOk;
}

// "--sizes all" takes the sizes a theme holds: an edit has only its picture.
int refuseAllSizes(const Args& args, const char* command) {
  if (!args.allSizes) return kExitOk;
  return usage(std::string("--sizes all is theme export's; give ") + command + " the sizes, N,N,...", command);
}

int cmdCreate(const Args& args) {
  if (args.allSizes) return refuseAllSizes(args, "create");
  // Comes before the test for two arguments, because a config needs OUT.ani alone. With no
  // argument at all it is passed over, since createFromConfig reads the first one at once, and the
  // usage line below answers.
  if (!args.xcursorgen.empty() && !args.positional.empty()) return createFromConfig(args);
  if (args.positional.size() < 2) return usage("create needs OUT.ani and at least one FRAME.png", "create");
  const std::string& path = args.positional[0];
  // The filter writes cursor directories only, and the field editor writes
  // no directory type: an icon would be a cursor under an icon's name.
  if (lowerExtension(path) == ".ico") {
    return usage("create writes cursors, not icons (OUT.ico): name it .cur for a static cursor or .ani", "create");
  }
  if (isStaticCursorName(path)) return createStatic(args);
  if (args.hasDelay && !args.delays.empty()) return usage("give one of --delay and --delays", "create");
  // The first argument is the output, so it is not counted: OUT.ani with three pictures needs
  // three delays.
  if (!args.delays.empty() && args.delays.size() != args.positional.size() - 1) {
    return usage("--delays lists " + std::to_string(args.delays.size()) + " delays for " +
                     pluralFrames(static_cast<int32_t>(args.positional.size() - 1)),
                 "create");
  }
  // Checked for all the pictures before the first is read. sameFile follows links, so an output
  // that is only another name for a picture is found too.
  for (size_t i = 1; i < args.positional.size(); i++) {
    if (sameFile(path, args.positional[i])) {
      return fail(path, "is one of the pictures (" + args.positional[i] + "); not replaced");
    }
  }
  std::vector<Picture> pictures;
  int status = readFrames(args, 1, &pictures);
  if (status != kExitOk) return status;
  SizedFrames sized;
  if (!args.sizes.empty()) {
    status = checkSizedDepth(args, "create");
    if (status == kExitOk) status = scaleToSizes(args, 1, &pictures, &sized);
    if (status != kExitOk) return status;
  }
  int32_t depth = args.sizes.empty() ? depthFor(args, pictures, 8) : sizedDepth(args);
  FieldPlan plan;
  plan.everyStep = args.hasDelay;
  plan.everyStepJiffies = args.delayJiffies;
  plan.perStep = args.delays;
  // With --sizes the scaled points in imageHotspots take the place of this one, which is in the
  // unscaled picture's pixels and could lie outside a smaller image.
  plan.hotspot = args.hasHotspot && args.sizes.empty();
  plan.hotspotX = args.hotspotX;
  plan.hotspotY = args.hotspotY;
  plan.imageHotspots = sized.hotspots;
  EditOutcome outcome = createFromPictures(path, pictures, depth,
                                           args.force ? Existing::kReplaceCursor : Existing::kRefuse, plan,
                                           sized.moreSizes);
  if (outcome.result != kResultOk) {
    size_t i = outcome.failedPicture;
    if (i >= pictures.size()) return failEdit(path, path, Picture{}, outcome);
    // One further on than in pictures, because the first argument is the output.
    return failEdit(path, args.positional[i + 1], pictures[i], outcome);
  }
  std::printf("%s: created with %s at %s%s\n", path.c_str(),
              pluralFrames(static_cast<int32_t>(pictures.size())).c_str(), depthWords(depth).c_str(),
              sizesWords(args).c_str());
  return kExitOk;
}

EditWay editWay(const Args& args) { return args.inPlace ? EditWay::kInPlace : EditWay::kCopy; }

// The two set flags say whether the values beside them were given at all. As in cmdCreate, --sizes
// turns the single hotspot off in favour of the scaled ones.
NewFrameFields newFrameFields(const Args& args, const SizedFrames& sized) {
  NewFrameFields fields;
  fields.setDelay = args.hasDelay;
  fields.jiffies = args.delayJiffies;
  fields.setHotspot = args.hasHotspot && args.sizes.empty();
  fields.hotspotX = args.hotspotX;
  fields.hotspotY = args.hotspotY;
  fields.imageHotspots = sized.hotspots;
  return fields;
}

// add's and replace's one picture, read, and with --sizes scaled to each size.
int readOneFrame(const Args& args, size_t first, const char* command, std::vector<Picture>* pictures,
                 SizedFrames* sized, int32_t* depth) {
  int status = readFrames(args, first, pictures);
  if (status != kExitOk) return status;
  if (args.sizes.empty()) {
    // One empty list, so that callers can pass moreSizes[0] whether or not --sizes was given.
    sized->moreSizes.assign(1, {});
    *depth = depthFor(args, *pictures, 0);
    return kExitOk;
  }
  *depth = sizedDepth(args);
  status = checkSizedDepth(args, command);
  if (status == kExitOk) status = scaleToSizes(args, first, pictures, sized);
  return status;
}

// The edit's checks and counts are made under its lock, on the file as it
// then stands (see EditOutcome).
int cmdAdd(const Args& args) {
  if (args.allSizes) return refuseAllSizes(args, "add");
  if (args.positional.size() != 2) return usage("add needs FILE and FRAME.png", "add");
  const std::string& path = args.positional[0];
  const std::string& picturePath = args.positional[1];
  std::vector<Picture> pictures;
  SizedFrames sized;
  int32_t depth = 0;
  int status = readOneFrame(args, 1, "add", &pictures, &sized, &depth);
  if (status != kExitOk) return status;
  // 0 means that --at was not given.
  SaveMode mode = args.at != 0 ? SaveMode::kInsert : SaveMode::kAppend;
  EditOutcome outcome = saveOnCopy(path, pictures[0], depth, mode, args.at, newFrameFields(args, sized),
                                   editWay(args), sized.moreSizes[0]);
  // The count from before the frame was added, hence the + 1 in the lines below: with 8 frames, an
  // append reports frame 9 and 9 frames in all.
  int32_t count = outcome.frameCount;
  // Has to come before the tests below, since they print the count and it means nothing when the
  // frames were not counted.
  if (outcome.result != kResultOk && !outcome.counted) return failUncounted(path, outcome);
  if (outcome.result == kEditCountFull) {
    return fail(path, "already counts " + std::to_string(count) +
                          " frames, the most a cursor can count; no frame added");
  }
  // One past the last frame is still a valid position: with 8 frames, --at takes 1 to 9.
  if (outcome.result == kErrPageRange) {
    return fail(path, "no frame position " + std::to_string(args.at) + " (the file has " + pluralFrames(count) +
                          "; --at takes 1 to " + std::to_string(count + 1) + ")");
  }
  if (outcome.result != kResultOk) return failEdit(path, picturePath, pictures[0], outcome);
  int32_t at = args.at != 0 ? args.at : count + 1;
  std::printf("%s: frame %d added at %s%s, now %s\n", path.c_str(), at, depthWords(outcome.bitsPerPixel).c_str(),
              sizesWords(args).c_str(), pluralFrames(count + 1).c_str());
  return kExitOk;
}

// Checks only the lower end. The upper one depends on the file's frame count, which the edit takes
// under its lock and answers with kErrPageRange.
int parsePage(const Args& args, size_t index, const char* command, int32_t* page) {
  if (!parseNumber(args.positional[index], page) || *page < 1) {
    return usage("frame number must be 1 or more, not '" + args.positional[index] + "'", command);
  }
  return kExitOk;
}

int cmdReplace(const Args& args) {
  if (args.allSizes) return refuseAllSizes(args, "replace");
  if (args.positional.size() != 3) return usage("replace needs FILE, N and FRAME.png", "replace");
  const std::string& path = args.positional[0];
  const std::string& picturePath = args.positional[2];
  int32_t page = 0;
  // Read before the picture, so that a mistyped number fails without decoding a PNG.
  int status = parsePage(args, 1, "replace", &page);
  if (status != kExitOk) return status;
  std::vector<Picture> pictures;
  SizedFrames sized;
  int32_t depth = 0;
  status = readOneFrame(args, 2, "replace", &pictures, &sized, &depth);
  if (status != kExitOk) return status;
  EditOutcome outcome = saveOnCopy(path, pictures[0], depth, SaveMode::kReplace, page, newFrameFields(args, sized),
                                   editWay(args), sized.moreSizes[0]);
  if (outcome.result != kResultOk && !outcome.counted) return failUncounted(path, outcome);
  if (outcome.result == kErrPageRange) return badFrame(path, page, outcome.frameCount);
  if (outcome.result != kResultOk) return failEdit(path, picturePath, pictures[0], outcome);
  // The depth comes from the outcome and not from the local, which is 0 when the edit was left to
  // choose.
  std::printf("%s: frame %d replaced at %s%s\n", path.c_str(), page, depthWords(outcome.bitsPerPixel).c_str(),
              sizesWords(args).c_str());
  return kExitOk;
}

int cmdDelete(const Args& args) {
  if (args.positional.size() != 2) return usage("delete needs FILE and N", "delete");
  const std::string& path = args.positional[0];
  int32_t page = 0;
  int status = parsePage(args, 1, "delete", &page);
  if (status != kExitOk) return status;
  EditOutcome outcome = deleteOnCopy(path, page, editWay(args));
  if (outcome.result != kResultOk && !outcome.counted) return failUncounted(path, outcome);
  // The copy or the check can also fail after the frames were counted, so these results are tested
  // here once more.
  if (outcome.result == kEditCopyFailed || outcome.result == kEditCheckFailed) return fail(path, outcome.detail);
  if (outcome.result == kErrPageRange) return badFrame(path, page, outcome.frameCount);
  if (outcome.result == kErrOnlyPage) {
    return fail(path, "frame " + std::to_string(page) + " is its only frame, and a cursor keeps one; replace it "
                      "instead: anitool replace FILE " + std::to_string(page) + " FRAME.png");
  }
  if (outcome.result != kResultOk) return failResult(path, outcome.result);
  // frameCount is from before the deletion.
  std::printf("%s: frame %d deleted, now %s\n", path.c_str(), page, pluralFrames(outcome.frameCount - 1).c_str());
  return kExitOk;
}

// --delays for another number of steps than the file has: how many it has.
int failStepCount(const std::string& path, size_t listed) {
  // Reads the file again only to word the message. If its fields cannot be read now, the general
  // words for a wrong step count are used.
  FileFields fields = readFileFields(path);
  if (!fieldsRead(fields)) return failFields(path, kFieldErrStepCount);
  size_t steps = fields.steps.size();
  return fail(path, "has " + std::to_string(steps) + (steps == 1 ? " step" : " steps") + ", but --delays lists " +
                        std::to_string(listed) + "; give " + std::to_string(steps) + ", one delay per step");
}

// A hotspot outside a frame it was to be set on: that frame's size (its
// smallest image's, which every image must hold it).
int failHotspotOutside(const std::string& path, int32_t frame, uint16_t x, uint16_t y) {
  // frame counts from 1, with 0 for all frames. The search stops at the first frame that does not
  // hold the point and names that one, though others may fail as well.
  FileFields fields = readFileFields(path);
  const std::string spot = std::to_string(x) + "," + std::to_string(y);
  // When the fields could not be read the loop does not run at all, and the general message at the
  // end answers.
  for (size_t i = 0; fieldsRead(fields) && i < fields.fields.frames().size(); i++) {
    if (frame != 0 && i + 1 != static_cast<size_t>(frame)) continue;
    const FieldFrame& f = fields.fields.frames()[i];
    // Such frames have no sizes to compare with, and the first image is used just below, so there
    // has to be one.
    if (!f.fits || f.type != 2 || imagesOf(f).size() == 0) continue;
    int32_t width = imagesOf(f)[0].width;
    int32_t height = imagesOf(f)[0].height;
    for (const FieldImage& image : imagesOf(f)) {
      // Width and height shrink separately, so the result may be the size of no single image: 32 x
      // 48 and 48 x 32 give 32 x 32, the area that lies inside both.
      width = std::min(width, image.width);
      height = std::min(height, image.height);
    }
    if (x < width && y < height) continue;
    return fail(path, "hotspot " + spot + " lies outside frame " + std::to_string(i + 1) + ", which is " +
                          std::to_string(width) + " x " + std::to_string(height) + "; give X below " +
                          std::to_string(width) + " and Y below " + std::to_string(height));
  }
  // Also reached when every frame looked at does hold the point.
  return failFields(path, kFieldErrHotspot);
}

int cmdTiming(const Args& args) {
  if (args.positional.size() != 1) return usage("timing needs one FILE", "timing");
  // Counts the kinds of delay given, not the delays: --frame 2=80 --frame 3=100 is one kind and
  // passes, while --delay with --delays makes two and is refused. args.frame is the --frame
  // without a delay, which belongs to hotspot.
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
    // d.frame counts from 0: in a file of 8 frames, --frame 9=80 arrives as 8 and is named as
    // frame 9. If none of them is past the end, the general message below answers.
    for (const FrameDelay& d : args.frameDelays) {
      if (d.frame >= outcome.frameCount) return badFrame(path, d.frame + 1, outcome.frameCount);
    }
  }
  if (outcome.result == kEditCopyFailed || outcome.result == kEditCheckFailed) return fail(path, outcome.detail);
  if (outcome.result == kFieldErrStepCount && !args.delays.empty()) return failStepCount(path, args.delays.size());
  // No picture takes part in this edit, so the failure goes to failFields and not to failEdit.
  if (outcome.result != kResultOk) return failFields(path, outcome.result);
  std::printf("%s: delays set\n", path.c_str());
  return kExitOk;
}

int cmdHotspot(const Args& args) {
  if (args.positional.size() != 2) return usage("hotspot needs FILE and X,Y", "hotspot");
  if (!args.frameDelays.empty()) return usage("hotspot takes --frame N, without a delay", "hotspot");
  // parseHotspot stores its result in an Args, as for the --hotspot option. A separate one takes
  // it, since args is const.
  Args spot;
  std::string problem = parseHotspot(args.positional[1], &spot);
  if (!problem.empty()) return usage("hotspot needs X,Y, not '" + args.positional[1] + "'", "hotspot");
  const std::string& path = args.positional[0];
  FieldPlan plan;
  plan.hotspot = true;
  // Turns the number typed into an index from 0. Without --frame it becomes -1, which stands for
  // every frame.
  plan.hotspotFrame = args.frame - 1;
  plan.hotspotX = spot.hotspotX;
  plan.hotspotY = spot.hotspotY;
  EditOutcome outcome = fieldsOnCopy(path, plan, editWay(args));
  if (outcome.result != kResultOk && !outcome.counted) return failUncounted(path, outcome);
  if (outcome.result == kErrPageRange) return badFrame(path, args.frame, outcome.frameCount);
  if (outcome.result == kEditCopyFailed || outcome.result == kEditCheckFailed) return fail(path, outcome.detail);
  // Takes args.frame, counted from 1, and not the plan's index.
  if (outcome.result == kFieldErrHotspot) return failHotspotOutside(path, args.frame, spot.hotspotX, spot.hotspotY);
  if (outcome.result != kResultOk) return failFields(path, outcome.result);
  std::printf("%s: hotspot %u,%u set on %s\n", path.c_str(), spot.hotspotX, spot.hotspotY,
              args.frame != 0 ? ("frame " + std::to_string(args.frame)).c_str() : "every frame");
  return kExitOk;
}

}  // namespace

// The defaults told here are set in code: 8, or 32 for soft alpha, by depthFor as cmdCreate calls
// it, and 32 for scaled or config pictures by sizedDepth. A change there has to be made here too.
const Command kCreateCommand = {
    "create", cmdCreate, StaticReading::kNone, "create OUT.ani FRAME.png... [OPTIONS]", "a new file from pictures",
    "usage: anitool create OUT.ani FRAME.png... [--depth D] [--force]\n"
    "       [--delay MS | --fps N | --delays MS,MS,...] [--hotspot X,Y] [--sizes LIST]\n"
    "       anitool create OUT.ani --xcursorgen CONFIG [--depth D] [--force] [--delay MS]\n"
    "\n"
    "Delays are rounded to jiffies of 1/60 s, at least 1; --delays gives one per\n"
    "frame. --hotspot sets every frame's hotspot.\n"
    "Makes OUT.ani from the pictures, in order, at depth D ({depths};\n"
    "default 8, or 32 when a picture has alpha other than 0 and 255). 32 bits keep\n"
    "alpha, with the AND mask set where alpha is 0. Colours are reduced with\n"
    "libimagequant for 1, 4 and 8 bits. An existing\n"
    "OUT.ani is refused; with --force it is replaced, only when every frame was\n"
    "written and only when it is an animated cursor itself.\n"
    "OUT.cur makes a static cursor of one picture, replaced with --force only\n"
    "when it is a static cursor itself. An icon (OUT.ico) is refused: the tool\n"
    "writes cursors only.\n"
    "--sizes N,N,... scales each picture to every size (its larger side N) and\n"
    "saves each frame holding them all, at 32 bits unless --depth is given (256\n"
    "needs 32); the hotspot, in the picture's own pixels, is scaled with it.\n"
    "--xcursorgen CONFIG takes the pictures from xcursorgen's lines 'size xhot yhot\n"
    "file [delay]' instead (file from the config's folder), each kept as drawn: the\n"
    "k-th line of each size is frame k, and every size needs as many lines. A\n"
    "frame's delay is that of its first size's line, else --delay's.\n"};

// The neighbour's depth named here is not worked out in this file's commands: readOneFrame passes
// 0 for it, and the edit decides.
const Command kAddCommand = {
    "add", cmdAdd, StaticReading::kNone,
    "add FILE FRAME.png [--at N] [OPTIONS]", "insert a frame before frame N, or append",
    "usage: anitool add FILE FRAME.png [--at N] [--depth D] [--delay MS | --fps N]\n"
    "       [--hotspot X,Y] [--sizes LIST] [--in-place]\n"
    "\n"
    "The new frame's step gets the delay given; without one, the filter's. Its\n"
    "hotspot is the one given, or that of the frame next to it.\n"
    "Inserts the picture as frame N, before the frame that is N now; without --at,\n"
    "or with N one past the last frame, it is appended. The default depth is 32 for\n"
    "a picture with alpha other than 0 and 255, else that of the frame next to it\n"
    "when the filter can write that depth, else 8.\n"
    "--sizes N,N,... saves the frame scaled to every size, as create does; without\n"
    "--hotspot each size takes the neighbour's hotspot scaled.\n"
    "--in-place edits FILE itself instead of a copy, as a file with other hard links\n"
    "needs (a copy renamed over it would part it from them); a failure then leaves\n"
    "FILE as far as the edit got.\n"};

const Command kReplaceCommand = {
    "replace", cmdReplace, StaticReading::kNone, "replace FILE N FRAME.png [OPTIONS]", "replace frame N",
    "usage: anitool replace FILE N FRAME.png [--depth D] [--delay MS | --fps N]\n"
    "       [--hotspot X,Y] [--sizes LIST] [--in-place]\n"
    "\n"
    "The steps showing frame N keep their delay unless one is given, and the\n"
    "frame keeps its hotspot unless one is given.\n"
    "Replaces frame N with the picture. The default depth is 32 for a picture with\n"
    "alpha other than 0 and 255, else that of the old frame when the filter can\n"
    "write that depth, else 8.\n"
    "--sizes N,N,... saves the frame scaled to every size, as create does; without\n"
    "--hotspot each size takes the old frame's hotspot scaled.\n"
    "--in-place edits FILE itself instead of a copy, as a file with other hard links\n"
    "needs (a copy renamed over it would part it from them); a failure then leaves\n"
    "FILE as far as the edit got.\n"};

const Command kDeleteCommand = {
    "delete", cmdDelete, StaticReading::kNone, "delete FILE N", "remove frame N",
    "usage: anitool delete FILE N [--in-place]\n"
    "\n"
    "Removes frame N. The only frame of a file cannot be removed.\n"
    "--in-place edits FILE itself instead of a copy, as a file with other hard links\n"
    "needs (a copy renamed over it would part it from them); a failure then leaves\n"
    "FILE as far as the edit got.\n"};

const Command kTimingCommand = {
    "timing", cmdTiming, StaticReading::kNone,
    "timing FILE --delay MS | --delays LIST | --frame N=MS...", "change delays",
    "usage: anitool timing FILE (--delay MS | --fps N | --delays MS,MS,... | --frame N=MS...)\n"
    "       [--in-place]\n"
    "\n"
    "Sets the delay of every step, of each step in turn (--delays, one per step),\n"
    "or of every step that shows frame N. Delays are rounded to jiffies of 1/60 s,\n"
    "at least 1. A cursor without a \"rate\" table takes one delay for all steps.\n"
    "--in-place edits FILE itself instead of a copy, as a file with other hard links\n"
    "needs (a copy renamed over it would part it from them); a failure then leaves\n"
    "FILE as far as the edit got.\n"};

// --frame takes a plain number here and N=MS in timing; cmdHotspot and cmdTiming each refuse the
// other's form.
const Command kHotspotCommand = {
    "hotspot", cmdHotspot, StaticReading::kNone, "hotspot FILE X,Y [--frame N]", "change the hotspot",
    "usage: anitool hotspot FILE X,Y [--frame N] [--in-place]\n"
    "\n"
    "Sets the hotspot of frame N, or of every frame, in every image of the frame.\n"
    "X and Y count from the top left and lie inside the frame.\n"
    "--in-place edits FILE itself instead of a copy, as a file with other hard links\n"
    "needs (a copy renamed over it would part it from them); a failure then leaves\n"
    "FILE as far as the edit got.\n"};

}  // namespace anitool
