// A cursor theme for both platforms built from a build config and its
// source pictures, as cursor authors keep them for ctgen: each cursor's
// bitmap (or SVG) drawn at every size the config lists, at the top left of
// its canvas, with the hotspot scaled from the bitmap's; an X11 theme with
// an Xcursor file per x11_name and a link per x11_symlinks name, and a
// Windows pack with a .cur or .ani per win_name and its install.inf.
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "cursor/AniHost.h"
#include "cursor/CursorFields.h"
#include "cursor/Edits.h"
#include "cursor/StaticCursor.h"
#include "files/Paths.h"
#include "files/Shown.h"
#include "pictures/Picture.h"
#include "pictures/Resample.h"
#include "pictures/Svg.h"
#include "themes/BuildConfig.h"
#include "themes/CursorNames.h"
#include "themes/Theme.h"
#include "themes/ThemeFolder.h"

// Last: X11's headers define macros that would clash with names above.
#include <X11/Xcursor/Xcursor.h>

namespace anitool {

// Runs the theme build as a chain of steps that share one BuildJob, each starting only if the step
// before returned kExitOk. Config and command line are settled first, then the cursors to build
// become CursorJobs with their frames and estimated bytes, and after that folders are made.
// Threads take one CursorJob at a time, draw its frames into a Built, write its files in a folder
// of their own and rename them into the unfinished theme and pack. The links and index files
// follow, then both folders move into place and a report is printed. After a failure, BuildJob's
// flags tell finishBuild what to remove.
const char kThemeBuildHelp[] =
    "usage: anitool theme build CONFIG --bitmaps DIR --out OUTDIR\n"
    "       [--platforms x11,windows] [--name NAME] [--jobs N] [--force]\n"
    "       [--max-output-mb N]\n"
    "\n"
    "Builds a cursor theme from a build config (the TOML ctgen reads) and its\n"
    "pictures: OUTDIR/NAME, an X11 cursor theme (index.theme, cursor.theme and\n"
    "cursors/ with an Xcursor file for each x11_name and a link for each of its\n"
    "x11_symlinks), and OUTDIR/NAME-Windows, a Windows pack with the scheme\n"
    "\"NAME Cursors\" (a .cur, or an .ani of several frames, for each win_name, and\n"
    "install.inf; Pointer, Help, Work, Busy, Cross, Text, Handwriting, Unavailable,\n"
    "Vert, Horz, Dgn1, Dgn2, Move, Alternate, Link, Person and Pin are assigned\n"
    "their roles, other names are copied and listed after them).\n"
    "\n"
    "Each [cursors.NAME] names its png (a file, a folder or a glob of frames under\n"
    "DIR; .svg files are drawn by librsvg at each size), x_hotspot and y_hotspot in\n"
    "the picture's pixels (an SVG's own units), x11_sizes and win_sizes (a number,\n"
    "a list, or \"SIZE:CANVAS\" strings: drawn at SIZE at the top left of a CANVAS\n"
    "picture; a Windows canvas is made 32, 48, 64, 96, 128 or 256), x11_delay in\n"
    "ms and win_delay (each step 2 x win_delay jiffies of 1/60 s); a key missing\n"
    "is taken from [cursors.fallback_settings]. Pictures are scaled with the\n"
    "resampler xcursor and create --sizes use; hotspots are truncated to the size\n"
    "drawn. --bitmaps, --out and --platforms default to the config's [config].\n"
    "\n"
    "A missing picture, a hotspot outside its picture, a bitmap past 2048 pixels,\n"
    "a size past 256 or a malformed config is refused naming the file or the\n"
    "config's line, and nothing is written; both folders are built beside their\n"
    "place and moved in whole. An existing one is refused; --force replaces it\n"
    "only when anitool made it. Output past N MB (default 256) is refused before\n"
    "anything is written; --jobs N builds N cursors at once (default: one per\n"
    "core).\n";

namespace {

// Ends a refusal while neither folder has been moved into place. putBothInPlace leaves it off the
// pack's failure, because the theme may already be in place by then.
const char kNothingWritten[] = "; nothing written";

// The names of ctgen's win_name for each role, in role order.
const char* const kWindowsRoleNames[kRoleCount] = {
    "Pointer", "Help", "Work", "Busy", "Cross", "Text", "Handwriting", "Unavailable", "Vert",
    "Horz",    "Dgn1", "Dgn2", "Move", "Alternate", "Link", "Pin", "Person"};

// Compares without regard to ASCII case, so "pointer" and "Pointer" both give role 0. The result
// indexes the role tables in finishPack and report; -1 means the file is still put in the pack but
// plays no role.
int roleOfWindowsName(const std::string& name) {
  std::string lower = lowerAscii(name);
  for (size_t i = 0; i < kRoleCount; i++) {
    if (lowerAscii(kWindowsRoleNames[i]) == lower) return static_cast<int>(i);
  }
  return -1;
}

// stat follows symbolic links, so a link to a folder counts as one; a missing or unreachable path
// gives false.
bool isFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isSvgName(const std::string& path) {
  std::string lower = lowerAscii(path);
  // The length test comes first so that size() - 4 cannot wrap round on a short name, and a bare
  // ".svg" with no stem does not count.
  return lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".svg") == 0;
}

bool isPictureName(const std::string& path) {
  std::string lower = lowerAscii(path);
  return isSvgName(path) || (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".png") == 0);
}

// The parts of a relative path, empty ones and "." left out.
std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  // The bound includes path.size() so that a path ending in a slash still ends cleanly: its last
  // part is empty and is dropped. For example "a//b/./" gives "a" and "b". A ".." is kept as an
  // ordinary part.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

// The files a png value names under the bitmaps folder, sorted: each part
// of it matched against the names of the folders before it, a folder
// named as a whole giving its pictures. Names are matched as bytes.
std::vector<std::string> framesOf(const std::string& bitmaps, const std::string& pattern) {
  std::vector<std::string> found = {bitmaps};
  for (const std::string& part : splitPath(pattern)) {
    std::vector<std::string> next;
    bool wild = part.find_first_of("*?[") != std::string::npos;
    for (const std::string& at : found) {
      if (!wild) {
        // A plain part is appended without a look at the disk; the stat below drops paths that
        // turn out not to exist.
        next.push_back(at + "/" + part);
        continue;
      }
      if (!isFolder(at)) continue;
      for (const std::string& name : folderNames(at)) {
        // FNM_PERIOD keeps a wildcard from matching a leading dot, so "*" passes over hidden names
        // unless the pattern spells the dot out.
        if (fnmatch(part.c_str(), name.c_str(), FNM_PERIOD) == 0) next.push_back(at + "/" + name);
      }
    }
    found = next;
  }
  std::vector<std::string> files;
  for (const std::string& path : found) {
    if (isFolder(path)) {
      for (const std::string& name : folderNames(path)) {
        // Folders are searched one level deep and filtered by extension, so notes or other files
        // kept among the frames are ignored.
        if (isPictureName(name)) files.push_back(path + "/" + name);
      }
      continue;
    }
    struct stat st;
    // A file reached by name or glob is taken whatever its extension. Unless the name ends in
    // .svg, openSource reads it as a PNG.
    if (stat(path.c_str(), &st) == 0) files.push_back(path);
  }
  // This order becomes the animation's frame order. It compares bytes, so "10.png" comes before
  // "9.png", while "09.png" comes before "10.png".
  std::sort(files.begin(), files.end());
  return files;
}

// What one image of the output costs: an Xcursor image with its table
// entry, and a directory entry with its bitmap (or a 256 x 256 PNG stored
// at worst uncompressed).
uint64_t xcursorImageBytes(int32_t canvas) { return 12 + 36 + 4 * uint64_t(canvas) * uint64_t(canvas); }

uint64_t windowsImageBytes(int32_t canvas) {
  uint64_t c = static_cast<uint64_t>(canvas);
  if (canvas == kFltPngFrameSide) {
    // A PNG row is one filter byte and four bytes a pixel, so a canvas of 256 gives 256 x 1025 =
    // 262400 raw bytes. Stored in blocks of 16383 that is counted as 17 blocks of 5 extra bytes,
    // and the image comes to 16 + 262400 + 85 + 64 = 262565.
    uint64_t raw = c * (1 + 4 * c);
    return 16 + raw + (raw / 16383 + 1) * 5 + 64;
  }
  // A bitmap holds its colour rows and then a one-bit mask, both padded to whole strides. A canvas
  // of 32, with 128 colour bytes and 4 mask bytes a row, costs 16 + 40 + 32 x 132 = 4280.
  return 16 + 40 + c * (colourStride(canvas, 32) + maskStride(canvas));
}

// One cursor of the config, built on a thread of its own.
struct CursorJob {
  // Points into BuildJob's config.cursors, so that vector must neither change nor move once
  // planCursors has run.
  const BuildCursor* cursor = nullptr;
  std::vector<std::string> frames;  // its pictures, in order
  bool svg = false;
  bool x11 = false;      // an X11 cursor is made
  std::string winFile;   // the pack's file, or empty
  int role = -1;         // the role the pack's file plays, or -1
  // An estimate worked out from canvas sizes and frame count before a picture is opened;
  // planCursors adds these up against the output limit.
  uint64_t bytes = 0;    // what it writes
  // Filled by the job.
  bool ok = false;
  bool writeFailed = false;  // not the config's fault: nothing is written at all
  // When it is left empty, runCursors names the config line of the cursor's hotspot instead.
  std::string where;  // the file or config line a refusal names
  std::string why;
};

// Eight times the largest size drawn: far past any cursor's bitmap, and a
// PNG's header cannot make a job hold more than 16 MB of pixels.
const int32_t kMaxBitmapSide = 2048;

// One source picture: a bitmap in memory, or an SVG drawn at each size.
struct Source {
  Picture bitmap;
  // Released by closeSvg at the end of buildFrame, not by a destructor of Source.
  SvgDocument svg;
  // Kept as doubles because an SVG's size can be a fraction; the hotspot is measured in these same
  // units.
  double width = 0;
  double height = 0;
  // drawnAt hands out pointers into this map. They stay good while other sizes are added, since a
  // std::map does not move its elements, but they end with the Source.
  std::map<int32_t, Picture> drawn;  // by size drawn, for this frame
};

// On refusal why holds the reason without the path; buildFrame has already put the path in
// job->where.
bool openSource(const CursorJob& job, const std::string& path, Source* source, std::string* why) {
  if (job.svg) {
    if (!openSvg(path, &source->svg, why)) return false;
    source->width = source->svg.width;
    source->height = source->svg.height;
    return true;
  }
  std::string detail;
  // The limit goes into the reader rather than being checked afterwards, so an oversized picture
  // comes back as kTooLarge instead of as pixels.
  PngStatus status = readPng(path, &source->bitmap, &detail, kMaxBitmapSide);
  if (status == PngStatus::kTooLarge) {
    *why = "is " + std::to_string(source->bitmap.width) + " x " + std::to_string(source->bitmap.height) +
           " pixels; a cursor's bitmap is at most " + std::to_string(kMaxBitmapSide) + " on a side";
    return false;
  }
  if (status != PngStatus::kOk) {
    *why = status == PngStatus::kNotPng ? "not a PNG" : detail.empty() ? "cannot be read as a PNG" : detail;
    return false;
  }
  source->width = source->bitmap.width;
  source->height = source->bitmap.height;
  return true;
}

// The source's larger side drawn at size, its aspect kept.
void drawnExtent(const Source& source, int32_t size, int32_t* width, int32_t* height) {
  double larger = std::max(source.width, source.height);
  auto side = [&](double s) {
    // The larger side is exactly size, with no rounding; the other is rounded to nearest and kept
    // at 1 or more. A 200 x 100 picture at 48 gives 48 x 24, and a 200 x 3 one at 32 gives 32 x 1,
    // where plain rounding would give 0.
    return s == larger ? size : std::max(1, static_cast<int32_t>(std::floor(s * size / larger + 0.5)));
  };
  *width = side(source.width);
  *height = side(source.height);
}

// The source drawn at size, once per frame however many canvases take it.
const Picture* drawnAt(Source* source, const CursorJob& job, int32_t size, std::string* why) {
  // Sizes "24" and "24:32" both draw at 24, and an X11 and a Windows size may agree too, so the
  // second request is answered from the map without drawing again.
  auto known = source->drawn.find(size);
  if (known != source->drawn.end()) return &known->second;
  int32_t width = 0;
  int32_t height = 0;
  drawnExtent(*source, size, &width, &height);
  Picture picture;
  bool ok = true;
  if (job.svg) {
    // An SVG is rendered afresh from its document for each size, not scaled from a bitmap already
    // drawn, so small sizes are not resampled twice.
    ok = renderSvg(source->svg, width, height, &picture, why);
  } else if (width == source->bitmap.width && height == source->bitmap.height) {
    picture = source->bitmap;  // drawn at its own size: as it is
  } else {
    ok = resamplePicture(source->bitmap, width, height, &picture);
  }
  if (!ok) {
    // The drawing call's own reason is kept when it gave one; this text fills in when it gave
    // none.
    if (why->empty()) *why = "cannot be scaled to " + std::to_string(size) + " pixels";
    return nullptr;
  }
  return &(source->drawn[size] = std::move(picture));
}

// The picture drawn at the top left of a transparent canvas.
Picture onCanvas(const Picture& drawn, int32_t canvas) {
  if (drawn.width == canvas && drawn.height == canvas) return drawn;
  Picture out = makePicture(canvas, canvas);
  // Copied row by row because the canvas has longer rows than the picture. The picture must not
  // exceed the canvas on either side, as nothing is clipped here.
  for (int32_t y = 0; y < drawn.height; y++) {
    std::memcpy(out.pixel(0, y), drawn.pixel(0, y), static_cast<size_t>(drawn.width) * 4);
  }
  return out;
}

// int(h x drawn / side), as ctgen truncates it, inside the drawn picture.
uint16_t drawnHotspot(double h, double side, int32_t drawn) {
  // A hotspot at 100 of 256 drawn at 32 is 12.5 and becomes 12. buildFrame has already refused h
  // at or past side; the clamp holds a negative value at 0 and a rounding slip at the last pixel.
  // drawn must be at least 1.
  int64_t at = static_cast<int64_t>(std::floor(h * drawn / side));
  return static_cast<uint16_t>(std::clamp<int64_t>(at, 0, drawn - 1));
}

// The caller owns the image returned; null means libXcursor could not allocate it.
XcursorImage* xcursorImageOf(const Picture& picture, uint16_t x, uint16_t y, uint32_t delay) {
  XcursorImage* image = XcursorImageCreate(picture.width, picture.height);
  if (image == nullptr) return nullptr;
  image->xhot = x;
  image->yhot = y;
  image->delay = delay;
  for (int32_t row = 0; row < picture.height; row++) {
    for (int32_t col = 0; col < picture.width; col++) {
      const uint8_t* p = picture.pixel(col, row);
      uint32_t a = p[3];
      // Xcursor pixels are ARGB with the colours multiplied by alpha, while Picture's are taken as
      // unmultiplied. Adding 127 rounds to nearest: 200 at alpha 128 gives 25727 / 255 = 100.
      // Alpha 255 leaves a colour unchanged and alpha 0 makes the whole pixel zero.
      auto pre = [a](uint32_t v) { return (v * a + 127) / 255; };
      image->pixels[static_cast<size_t>(row) * static_cast<size_t>(picture.width) + static_cast<size_t>(col)] =
          a << 24 | pre(p[0]) << 16 | pre(p[1]) << 8 | pre(p[2]);
    }
  }
  return image;
}

// Holds all the drawn output of one cursor until it is written. It owns the X11 images through
// plain pointers, so it must not be copied: a second destructor would free them again.
struct Built {
  std::vector<XcursorImage*> x11;  // frame by frame, each size ascending
  std::vector<std::vector<Picture>> windows;  // per frame, each size ascending
  std::vector<ImageHotspot> hotspots;         // every Windows image's
  ~Built() {
    for (XcursorImage* image : x11) XcursorImageDestroy(image);
  }
};

// Every size of one frame; false with why (and job->where) when refused.
bool buildFrame(CursorJob* job, size_t k, Built* built) {
  const BuildCursor& c = *job->cursor;
  const std::string& path = job->frames[k];
  Source source;
  std::string why;
  // Set before the picture is opened so that any refusal below names this file, unless the hotspot
  // check changes it.
  job->where = path;
  bool ok = openSource(*job, path, &source, &why);
  // Pixels run from 0 to width - 1, so a hotspot equal to the width is already outside. The check
  // is against the source, before scaling, because the config gives hotspots in the picture's own
  // units.
  if (ok && (c.xHotspot >= source.width || c.yHotspot >= source.height)) {
    // If the config states the hotspot on a line, the place is cleared and runCursors reports that
    // line; otherwise the picture's path is the best place to name.
    job->where = job->cursor->hotspotLine > 0 ? "" : path;
    char hotspot[64];
    std::snprintf(hotspot, sizeof hotspot, "%g,%g", c.xHotspot, c.yHotspot);
    char side[64];
    std::snprintf(side, sizeof side, "%g x %g", source.width, source.height);
    why = std::string("cursors.") + c.key + ": the hotspot " + hotspot + " is outside " + shownName(path) + " (" +
          side + "); give one inside it";
    ok = false;
  }
  if (ok && job->x11) {
    for (const BuildSize& size : c.x11Sizes) {
      const Picture* drawn = drawnAt(&source, *job, size.drawn, &why);
      if (drawn == nullptr) {
        ok = false;
        break;
      }
      // The hotspot is scaled to the picture as drawn, not to the canvas. Since onCanvas puts the
      // picture at the top left, the same position holds on the canvas with no offset.
      XcursorImage* image = xcursorImageOf(onCanvas(*drawn, size.canvas), drawnHotspot(c.xHotspot, source.width, drawn->width),
                                           drawnHotspot(c.yHotspot, source.height, drawn->height), c.x11DelayMs);
      if (image == nullptr) {
        why = "cannot hold its X11 image";
        ok = false;
        break;
      }
      // The nominal size by which libXcursor chooses an image for a wanted cursor size. It is the
      // canvas, so an entry "24:32" is found as size 32 although its picture is drawn at 24.
      image->size = static_cast<XcursorDim>(size.canvas);
      // From here Built frees the image, also when a later size or frame fails.
      built->x11.push_back(image);
    }
  }
  if (ok && !job->winFile.empty()) {
    // One entry is added per frame, so the entry's index equals k, and writeWindows can choose
    // between .cur and .ani by the number of entries.
    built->windows.emplace_back();
    for (const BuildSize& size : c.winSizes) {
      const Picture* drawn = drawnAt(&source, *job, size.drawn, &why);
      if (drawn == nullptr) {
        ok = false;
        break;
      }
      built->windows.back().push_back(onCanvas(*drawn, size.canvas));
      // The frame number and canvas side go with each hotspot because this list is flat across all
      // frames and sizes.
      built->hotspots.push_back(ImageHotspot{static_cast<int32_t>(k), size.canvas, size.canvas,
                                             drawnHotspot(c.xHotspot, source.width, drawn->width),
                                             drawnHotspot(c.yHotspot, source.height, drawn->height)});
    }
  }
  // Failures above set ok and fall through rather than return, so that the document is closed on
  // every path, a failed open included.
  closeSvg(&source.svg);
  if (!ok) job->why = why;
  return ok;
}

// Written in a folder of the job's own and moved in whole: a new file's
// write holds its folder's lock from start to end.
bool moveIn(CursorJob* job, const std::string& from, const std::string& to) {
  // rename puts a finished file in place in one step and leaves the job's own folder empty, which
  // the rmdir in runJob relies on. It works only within one file system.
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  job->why = std::string("cannot move a file into place: ") + std::strerror(errno);
  job->writeFailed = true;
  return false;
}

bool writeX11(CursorJob* job, const Built& built, const std::string& own, const std::string& cursors) {
  // The table is made with room for all of the cursor's images but starts with nimage at 0; the
  // loop below raises it.
  XcursorImages* images = XcursorImagesCreate(static_cast<int>(built.x11.size()));
  if (images == nullptr) {
    job->why = "cannot hold its X11 cursor";
    job->writeFailed = true;
    return false;
  }
  // The order must be kept: images of the same nominal size are the frames of one animation,
  // played in the order they are stored.
  for (XcursorImage* image : built.x11) images->images[images->nimage++] = image;
  std::string path = own + "/x11";
  bool saved = XcursorFilenameSaveImages(path.c_str(), images) != 0;
  // The images stay the job's: libXcursor frees only the table here.
  images->nimage = 0;
  XcursorImagesDestroy(images);
  if (!saved) {
    job->why = "cannot write its X11 cursor";
    job->writeFailed = true;
    return false;
  }
  return moveIn(job, path, cursors + "/" + job->cursor->x11Name);
}

bool writeWindows(CursorJob* job, Built* built, const std::string& own, const std::string& pack) {
  std::string path = own + "/" + job->winFile;
  std::string why;
  bool ok = false;
  // Must agree with planCursors, which has already given winFile its ending by the number of
  // frames: one makes a .cur, more make an .ani.
  if (built->windows.size() == 1) {
    ok = writeStaticCursor(path, built->windows[0], 32, built->hotspots, &why);
  } else {
    std::vector<Picture> first;
    std::vector<std::vector<Picture>> more;
    // Each frame is split into its first size, in first, and its remaining sizes, at the same
    // index in more. The pictures are moved, not copied, so built->windows is spent afterwards.
    // Every frame needs at least one size for front() to be valid.
    for (std::vector<Picture>& sizes : built->windows) {
      first.push_back(std::move(sizes.front()));
      more.emplace_back(std::make_move_iterator(sizes.begin() + 1), std::make_move_iterator(sizes.end()));
    }
    FieldPlan plan;
    // One duration per frame, all equal, since the config gives a single delay for the whole
    // cursor.
    plan.perStep.assign(first.size(), job->cursor->winJiffies);
    plan.imageHotspots = built->hotspots;
    EditOutcome outcome = createFromPictures(path, first, 32, Existing::kRefuse, plan, more);
    ok = outcome.result == kResultOk;
    if (!ok) {
      why = (outcome.detail.empty() ? resultMeaning(outcome.result) : outcome.detail) + " (result " +
            std::to_string(outcome.result) + ")";
    }
  }
  if (!ok) {
    job->why = "cannot write " + job->winFile + ": " + why;
    job->writeFailed = true;
    return false;
  }
  return moveIn(job, path, pack + "/" + job->winFile);
}

// The cursor's pictures read one frame at a time, every size of the frame
// made from it, and its files written: memory follows the cursor's output.
void runJob(CursorJob* job, size_t index, const std::string& x11Built, const std::string& winBuilt) {
  Built built;
  for (size_t k = 0; k < job->frames.size(); k++) {
    // Every frame is drawn before the first file is written, so a bad last frame leaves nothing of
    // this cursor on disk. buildFrame has set the reason, and ok is still false.
    if (!buildFrame(job, k, &built)) return;
  }
  // An empty path means that platform is not built; the working folder goes into the theme when
  // there is one and into the pack otherwise.
  const std::string& base = !x11Built.empty() ? x11Built : winBuilt;
  // The index is the cursor's place in the list, which keeps the folders of jobs running at the
  // same time apart.
  std::string own = base + "/.job-" + std::to_string(index);
  // The pictures are all read, so a failure from here on is about writing and must not be blamed
  // on the last frame's file.
  job->where.clear();
  if (mkdir(own.c_str(), 0700) != 0) {
    job->why = std::string("cannot make a folder to write in: ") + std::strerror(errno);
    job->writeFailed = true;
    return;
  }
  // The X11 file goes first, and if it fails the Windows one is not tried.
  bool ok = (!job->x11 || writeX11(job, built, own, x11Built + "/cursors")) &&
            (job->winFile.empty() || writeWindows(job, &built, own, winBuilt));
  // Removes the folder only if it is empty, as it is once the files are moved out. After a failure
  // it may stay with a part-written file, and finishBuild then discards the built folder around
  // it.
  rmdir(own.c_str());
  job->ok = ok;
}

// ---- the build's steps ----

struct BuildJob {
  // Must outlive cursors, whose entries point into it; keeping both in one struct sees to that.
  BuildConfig config;
  std::string name;
  std::string bitmaps;
  std::string out;
  bool x11 = false;
  bool windows = false;
  bool madeOut = false;  // the output folder was made by this run
  OutFolder theme;
  OutFolder pack;
  // True from the moment the unfinished theme folder exists until it is moved into place;
  // meanwhile a failure makes finishBuild discard it. packBuilt does the same for the pack.
  bool themeBuilt = false;
  bool packBuilt = false;
  std::vector<CursorJob> cursors;
  // Counted as finishTheme makes the links, for the report.
  size_t links = 0;
};

std::string configLine(const BuildJob& job, int64_t line) { return job.config.path + ":" + std::to_string(line); }

int readConfig(const BuildRequest& request, const Messages& m, BuildJob* job) {
  std::string where;
  std::string why;
  if (!readBuildConfig(request.config, &job->config, &where, &why)) {
    m.note(where, why + kNothingWritten);
    return kExitFailed;
  }
  // Notes are printed but do not stop the build. Each has the form "LINE: text" and is split at
  // the first ": ", so "12: some text" is shown at CONFIG:12; a note must therefore contain that
  // separator.
  for (const std::string& note : job->config.notes) {
    size_t colon = note.find(": ");
    m.note(request.config + ":" + note.substr(0, colon), note.substr(colon + 2));
  }
  return kExitOk;
}

// The name, folders and platforms, from the command line or else the config.
int resolveRequest(const BuildRequest& request, const Messages& m, BuildJob* job) {
  const BuildConfig& c = job->config;
  job->name = !request.name.empty() ? request.name : c.name;
  // The name becomes a folder under the output folder, so a slash, "." or ".." would lead
  // somewhere else.
  bool plain = !job->name.empty() && job->name != "." && job->name != ".." &&
               job->name.find('/') == std::string::npos &&
               std::none_of(job->name.begin(), job->name.end(), [](char ch) {
                 // Without the cast, bytes from 0x80 up would be negative where char is signed and
                 // would count as control characters, refusing any UTF-8 name outside ASCII.
                 return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F;
               });
  if (!plain) {
    m.note(request.config, job->name.empty() ? "[theme] has no name; give it one, or --name"
                                             : "the theme's name '" + shownText(job->name) +
                                                   "' is no folder name; give one without '/' with --name");
    return kExitFailed;
  }
  job->bitmaps = !request.bitmaps.empty() ? request.bitmaps : c.bitmaps;
  job->out = !request.out.empty() ? request.out : c.out;
  // The bitmaps folder must already exist, while the output folder only needs a name here, as
  // checkFolders makes it when it is missing.
  if (job->bitmaps.empty() || !isFolder(job->bitmaps)) {
    m.note(job->bitmaps.empty() ? request.config : job->bitmaps,
           job->bitmaps.empty() ? "names no bitmaps folder; give --bitmaps DIR" : "is no folder of bitmaps");
    return kExitFailed;
  }
  if (job->out.empty()) {
    m.note(request.config, "names no output folder; give --out OUTDIR");
    return kExitFailed;
  }
  job->x11 = c.x11;
  job->windows = c.windows;
  // The command line replaces the config's choice of platforms as a whole. A bad value is a usage
  // error, unlike the refusals above, and so has its own exit status.
  if (!request.platforms.empty()) {
    std::string why;
    if (!parsePlatforms(request.platforms, &job->x11, &job->windows, &why)) {
      m.note("--platforms", why);
      return kExitUsage;
    }
  }
  return kExitOk;
}

// Each cursor's pictures found, and what the output comes to, before
// anything is read or written.
int planCursors(const BuildRequest& request, const Messages& m, BuildJob* job) {
  uint64_t total = 0;
  for (const BuildCursor& c : job->config.cursors) {
    CursorJob cj;
    // The loop variable must stay a reference: the address kept here has to be that of the
    // config's own entry, not of a copy.
    cj.cursor = &c;
    cj.x11 = job->x11 && !c.x11Name.empty();
    if (job->windows && !c.winName.empty()) {
      cj.role = roleOfWindowsName(c.winName);
      cj.winFile = c.winName;
    }
    // A cursor with no name on the chosen platforms is passed over before its pictures are looked
    // up, so missing pictures do not stop a build that has no use for them.
    if (!cj.x11 && cj.winFile.empty()) continue;
    cj.frames = framesOf(job->bitmaps, c.png);
    if (cj.frames.empty()) {
      m.note(configLine(*job, c.pngLine), "cursors." + c.key + ": png '" + c.png + "' names no file in " +
                                              shownName(job->bitmaps) + kNothingWritten);
      return kExitFailed;
    }
    if (cj.frames.size() > static_cast<size_t>(kMaxReadFrames)) {
      m.note(configLine(*job, c.pngLine), "cursors." + c.key + ": png '" + c.png + "' names " +
                                              std::to_string(cj.frames.size()) + " frames; a cursor has at most " +
                                              std::to_string(kMaxReadFrames) + kNothingWritten);
      return kExitFailed;
    }
    // The job has one flag for all its frames, so the first one decides the kind and a frame of
    // the other kind is refused below.
    cj.svg = isSvgName(cj.frames[0]);
    for (const std::string& f : cj.frames) {
      if (isSvgName(f) != cj.svg) {
        m.note(configLine(*job, c.pngLine), "cursors." + c.key + ": png '" + c.png +
                                                "' names both SVG and PNG files; give one kind" + kNothingWritten);
        return kExitFailed;
      }
    }
    // Set only once the frames are counted; writeWindows makes the same choice from the same
    // count. Before this line winFile is the bare win_name.
    if (!cj.winFile.empty()) cj.winFile += cj.frames.size() == 1 ? ".cur" : ".ani";
    uint64_t frames = cj.frames.size();
    if (cj.x11) {
      for (const BuildSize& s : c.x11Sizes) cj.bytes += frames * xcursorImageBytes(s.canvas);
      // The 16 bytes of the Xcursor file header. One frame at a canvas of 32 comes to 48 + 4 x
      // 1024 = 4144 for the image and 4160 for the file.
      cj.bytes += 16;
    }
    if (!cj.winFile.empty()) {
      uint64_t frame = 6;
      for (const BuildSize& s : c.winSizes) frame += windowsImageBytes(s.canvas);
      // One frame at a canvas of 32 is 6 + 4280 = 4286 bytes, which is the whole .cur. With two
      // such frames the .ani is counted as 80 + 2 x (4286 + 16) = 8684.
      cj.bytes += frames == 1 ? frame : 80 + frames * (frame + 12 + 4);
    }
    total += cj.bytes;
    job->cursors.push_back(std::move(cj));
  }
  if (job->cursors.empty()) {
    m.note(request.config, "no cursor has a name on the platforms built (x11_name, win_name); nothing written");
    return kExitFailed;
  }
  // A platform no cursor has a name on gets no folder of nothing.
  bool x11Named = std::any_of(job->cursors.begin(), job->cursors.end(), [](const CursorJob& cj) { return cj.x11; });
  if (job->x11 && !x11Named) {
    std::fprintf(m.out, "no cursor has an x11_name: no X11 theme\n");
    // Clearing the flag makes every later step skip this platform. Both flags cannot be cleared
    // here, because each job kept above is for at least one platform.
    job->x11 = false;
  }
  bool windowsNamed = std::any_of(job->cursors.begin(), job->cursors.end(),
                                  [](const CursorJob& cj) { return !cj.winFile.empty(); });
  if (job->windows && !windowsNamed) {
    std::fprintf(m.out, "no cursor has a win_name: no Windows pack\n");
    job->windows = false;
  }
  // A total exactly at the limit passes. This must come before checkFolders, the first step that
  // may create something on disk.
  if (total <= request.maxOutputBytes) return kExitOk;
  m.note(request.config, overLimitText("the theme would come to " + megabytes(total), request.maxOutputBytes) +
                             kNothingWritten);
  return kExitFailed;
}

// Both folders free, or ones anitool made that --force replaces; the
// output folder made when it is missing.
int checkFolders(const BuildRequest& request, const Messages& m, BuildJob* job) {
  if (!isFolder(job->out)) {
    // Makes just the last folder of the path; if its parent is missing, this fails and the build
    // is refused.
    if (mkdir(job->out.c_str(), 0755) != 0) {
      m.note(job->out, std::string("cannot make the output folder: ") + std::strerror(errno));
      return kExitFailed;
    }
    // Lets finishBuild take the folder away again after a failure, which it must not try with one
    // that was there before.
    job->madeOut = true;
  }
  job->theme.path = job->out + "/" + job->name;
  job->theme.kind = "cursor theme";
  job->theme.required = {"index.theme", "cursors/"};
  job->theme.allowed = {"cursor.theme"};
  job->pack.path = job->out + "/" + job->name + "-Windows";
  job->pack.kind = "cursor pack";
  job->pack.required = {"install.inf"};
  for (const BuildCursor& c : job->config.cursors) {
    if (c.winName.empty()) continue;
    // Both endings are listed because the number of frames decides which one is written, and a
    // pack from an earlier build may hold the other.
    for (const char* end : {".cur", ".ani"}) job->pack.allowed.push_back(c.winName + end);
  }
  std::string why;
  if (job->x11 && !checkOutFolder(&job->theme, request.force, job->bitmaps, &why)) {
    m.note(job->theme.path, why);
    return kExitFailed;
  }
  if (job->windows && !checkOutFolder(&job->pack, request.force, job->bitmaps, &why)) {
    m.note(job->pack.path, why);
    return kExitFailed;
  }
  return kExitOk;
}

int makeFolders(const Messages& m, BuildJob* job) {
  std::string why;
  if (job->x11) {
    if (!makeBuiltFolder(&job->theme, &why)) {
      m.note(job->theme.path, why);
      return kExitFailed;
    }
    // Set before cursors/ is made, so that a failure of that mkdir still has the new folder
    // cleaned up.
    job->themeBuilt = true;
    // The jobs move their files into this folder and do not create it, so it has to exist before
    // runCursors starts them.
    if (mkdir((job->theme.built + "/cursors").c_str(), 0755) != 0) {
      m.note(job->theme.path, std::string("cannot make its cursors folder: ") + std::strerror(errno));
      return kExitFailed;
    }
  }
  if (job->windows) {
    if (!makeBuiltFolder(&job->pack, &why)) {
      m.note(job->pack.path, why);
      return kExitFailed;
    }
    job->packBuilt = true;
  }
  return kExitOk;
}

int runCursors(const BuildRequest& request, const Messages& m, BuildJob* job) {
  int threads = request.jobs > 0 ? request.jobs : static_cast<int>(std::thread::hardware_concurrency());
  // hardware_concurrency may return 0 when the count is unknown, and the max turns that into one
  // thread. With 8 cores and 3 cursors, 3 threads are used, since more would have nothing to do.
  threads = std::max(1, std::min({threads, kMaxJobs, static_cast<int>(job->cursors.size())}));
  const std::string x11Built = job->x11 ? job->theme.built : "";
  const std::string winBuilt = job->windows ? job->pack.built : "";
  runOnThreads(
      job->cursors.size(), threads,
      [&](size_t i) {
        // Each call changes only its own CursorJob and otherwise reads shared data, so the jobs
        // need no lock between them. The cursors vector must not be resized while this runs.
        runJob(&job->cursors[i], i, x11Built, winBuilt);
        return job->cursors[i].ok;
      },
      request.progress ? m.err : nullptr, "building", "cursors");
  // The first failure in the config's order; a cursor after it that was
  // never started is no failure.
  for (const CursorJob& cj : job->cursors) {
    if (cj.ok || (cj.why.empty() && !cj.writeFailed)) continue;
    std::string where = cj.where.empty() ? configLine(*job, cj.cursor->hotspotLine) : cj.where;
    // A write failure is not about a picture or a config line, so the folder being built is named
    // in place of whatever the job noted.
    if (cj.writeFailed) where = cj.x11 ? job->theme.path : job->pack.path;
    m.note(where, cj.writeFailed ? "cannot write the theme: cursors." + cj.cursor->key + ": " + cj.why + kNothingWritten
                                 : cj.why + kNothingWritten);
    return kExitFailed;
  }
  return kExitOk;
}

// A line of an index.theme holds no line break or other control character.
std::string oneLine(const std::string& text) {
  std::string out;
  // Replaces each control character with a space, one for one, and leaves UTF-8 bytes as they are.
  // The name has already been refused if it holds any, so in practice this matters for the
  // comment, where a line break would start a new key.
  for (char c : text) out.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c);
  return out;
}

// The links, index.theme and cursor.theme, as ctgen writes them.
int finishTheme(const Messages& m, BuildJob* job) {
  if (!job->x11) return kExitOk;
  std::string cursors = job->theme.built + "/cursors";
  for (const CursorJob& cj : job->cursors) {
    if (!cj.x11) continue;
    for (const std::string& link : cj.cursor->x11Symlinks) {
      // The target is a bare file name, resolved inside cursors/ itself, so the links still work
      // after the folder is moved into place. symlink does not replace an existing name, so a link
      // that clashes with a cursor or another link stops the build.
      if (symlink(cj.cursor->x11Name.c_str(), (cursors + "/" + link).c_str()) != 0) {
        m.note(job->theme.path,
               "cannot write the theme: cannot link " + link + ": " + std::strerror(errno) + kNothingWritten);
        return kExitFailed;
      }
      job->links++;
    }
  }
  // The files were renamed into cursors/ and the links made there, so it is the folder's own
  // entries that are flushed here, before the theme can be put in place.
  int fd = open(cursors.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool flushed = fd >= 0 && fsync(fd) == 0;
  if (fd >= 0) close(fd);
  std::string name = oneLine(job->name);
  std::string index = "[Icon Theme]\nName=" + name + "\nComment=" + oneLine(job->config.comment) +
                      "\nInherits=\"hicolor\"\n";
  // cursor.theme is what a desktop's "default" theme holds to name this one.
  std::string theme = "[Icon Theme]\nName=" + name + "\nInherits=\"" + name + "\"\n";
  std::string why = std::string("cannot flush cursors/: ") + std::strerror(errno);
  if (flushed && writeBuiltFile(job->theme, "index.theme", index, &why) &&
      writeBuiltFile(job->theme, "cursor.theme", theme, &why)) {
    return kExitOk;
  }
  m.note(job->theme.path, "cannot write the theme: " + why + kNothingWritten);
  return kExitFailed;
}

int finishPack(const Messages& m, BuildJob* job) {
  if (!job->windows) return kExitOk;
  // Indexed by role. A role no cursor plays keeps an empty string, and packInf is given the array
  // with those gaps.
  std::array<std::string, kRoleCount> files;
  std::vector<std::string> others;
  for (const CursorJob& cj : job->cursors) {
    if (cj.winFile.empty()) continue;
    if (cj.role >= 0) {
      files[static_cast<size_t>(cj.role)] = cj.winFile;
    } else {
      others.push_back(cj.winFile);
    }
  }
  // In ctgen's order: the names it knows first, then the rest as the config has them.
  auto rank = [](const std::string& file) {
    static const char* const known[] = {"pan", "grabbing", "zoom-in", "zoom-out"};
    // The ending is cut at the last dot and case is ignored, so "Zoom-In.ani" is compared as
    // "zoom-in" and ranks 2.
    std::string stem = lowerAscii(file.substr(0, file.rfind('.')));
    for (size_t i = 0; i < 4; i++) {
      if (stem == known[i]) return i;
    }
    // Names not in the table share this rank, after all the known ones. The sort has to be stable
    // so that they keep the config's order among themselves.
    return size_t{4};
  };
  std::stable_sort(others.begin(), others.end(),
                   [&rank](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
  std::string inf = packInf(job->name + " Cursors", files, others, "a build config");
  std::string why;
  if (writeBuiltFile(job->pack, "install.inf", inf, &why)) return kExitOk;
  m.note(job->pack.path, "cannot write the pack: " + why + kNothingWritten);
  return kExitFailed;
}

// Both moved in, one after the other, once both are whole.
int putBothInPlace(const Messages& m, BuildJob* job) {
  std::string why;
  if (job->x11 && !putInPlace(&job->theme, &why)) {
    m.note(job->theme.path, "cannot write the theme: " + why + kNothingWritten);
    return kExitFailed;
  }
  // Cleared as soon as the theme is in place, so that if the pack then fails, finishBuild does not
  // try to discard a theme that is already finished.
  job->themeBuilt = false;
  if (job->windows && !putInPlace(&job->pack, &why)) {
    // The message does not claim that nothing was written, since the theme may have been moved in
    // just above.
    m.note(job->pack.path, "cannot write the pack: " + why);
    return kExitFailed;
  }
  job->packBuilt = false;
  return kExitOk;
}

std::string sizeList(const std::vector<BuildSize>& sizes) {
  std::string out;
  for (const BuildSize& s : sizes) {
    out += (out.empty() ? "" : ",") + std::to_string(s.drawn);
    // The canvas is shown only where it differs from the size drawn, in the config's own notation:
    // 24 on 24 and 24 on 32 give "24,24:32".
    if (s.drawn != s.canvas) out += ":" + std::to_string(s.canvas);
  }
  return out;
}

// Runs after both folders are in place and works from the planned jobs, not from the disk. Lines
// built from config text go through shownText before printing.
void report(const Messages& m, const BuildJob& job) {
  size_t files = 0;
  size_t roles = 0;
  std::vector<std::string> others;
  for (const CursorJob& cj : job.cursors) {
    const BuildCursor& c = *cj.cursor;
    std::string line = c.key + ": " + std::to_string(cj.frames.size()) + (cj.frames.size() == 1 ? " frame" : " frames");
    if (cj.x11) {
      line += "; X11 " + c.x11Name + " at " + sizeList(c.x11Sizes);
      if (!c.x11Symlinks.empty()) line += " and " + std::to_string(c.x11Symlinks.size()) + (c.x11Symlinks.size() == 1 ? " link" : " links");
    }
    if (!cj.winFile.empty()) {
      files++;
      line += "; Windows " + cj.winFile + " at " + sizeList(c.winSizes);
      if (cj.role >= 0) {
        roles++;
        line += std::string(" (") + roleNames()[static_cast<size_t>(cj.role)].words + ")";
      } else {
        others.push_back(cj.winFile);
        line += " (no role)";
      }
    }
    std::fprintf(m.out, "%s\n", shownText(line).c_str());
  }
  if (job.x11) {
    // Counts the jobs that made an X11 file; links are reported separately from job.links.
    size_t made = static_cast<size_t>(std::count_if(job.cursors.begin(), job.cursors.end(), [](const CursorJob& cj) { return cj.x11; }));
    std::fprintf(m.out, "%s: cursor theme \"%s\" with %zu %s and %zu %s\n", shownName(job.theme.path).c_str(),
                 shownText(job.name).c_str(), made, made == 1 ? "cursor" : "cursors", job.links,
                 job.links == 1 ? "link" : "links");
  }
  if (job.windows) {
    std::string rest;
    if (!others.empty()) {
      rest = "; " + std::to_string(others.size()) + (others.size() == 1 ? " file" : " files") +
             " no role takes, listed after the roles and not assigned: " + commaList(others);
    }
    std::fprintf(m.out, "%s: cursor pack \"%s Cursors\" with %zu %s for %zu of %zu roles, and install.inf%s\n",
                 shownName(job.pack.path).c_str(), shownText(job.name).c_str(), files, files == 1 ? "file" : "files",
                 roles, kRoleCount, shownText(rest).c_str());
  }
}

// Passes the status through unchanged, so it can end the chain whether the build worked or not.
int finishBuild(BuildJob* job, int status) {
  if (status == kExitOk) return status;
  if (job->themeBuilt) abandonBuilt(&job->theme);
  if (job->packBuilt) abandonBuilt(&job->pack);
  // Comes after the unfinished folders are discarded, because rmdir removes only an empty folder.
  // If the theme was already moved in before the pack failed, the output folder is not empty and
  // stays.
  if (job->madeOut) rmdir(job->out.c_str());
  return status;
}

}  // namespace

int buildTheme(const BuildRequest& request, std::FILE* out, std::FILE* err) {
  Messages m{out, err};
  BuildJob job;
  int status = readConfig(request, m, &job);
  if (status == kExitOk) status = resolveRequest(request, m, &job);
  if (status == kExitOk) status = planCursors(request, m, &job);
  if (status == kExitOk) status = checkFolders(request, m, &job);
  if (status == kExitOk) status = makeFolders(m, &job);
  if (status == kExitOk) status = runCursors(request, m, &job);
  if (status == kExitOk) status = finishTheme(m, &job);
  if (status == kExitOk) status = finishPack(m, &job);
  if (status == kExitOk) status = putBothInPlace(m, &job);
  if (status == kExitOk) report(m, job);
  // Reached from every step's failure as well as from success, so no step has to remove its own
  // folders. The status returned is that of the first step that failed.
  return finishBuild(&job, status);
}

}  // namespace anitool
