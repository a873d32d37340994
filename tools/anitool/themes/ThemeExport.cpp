// An X11 cursor theme made into a Windows pack: for each role, the first of
// its names the theme's cursors/ folder holds (links followed), at the
// nominal size asked or the nearest one it has, or at every size it holds
// (the command's default) or those listed, as a 32-bit .ani (animated)
// or .cur (one image), with the delays and hotspots kept, and an
// install.inf that names the files of the scheme.
#include <iconv.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include "cursor/AniHost.h"
#include "cursor/CursorFields.h"
#include "cursor/Jiffies.h"
#include "cursor/StaticCursor.h"
#include "files/Paths.h"
#include "files/SafeEdit.h"
#include "files/Shown.h"
#include "themes/CursorNames.h"
#include "themes/InfFile.h"
#include "themes/Theme.h"
#include "themes/ThemeFolder.h"

// Last: X11's headers define macros that would clash with names above.
#include <X11/Xcursor/Xcursor.h>

namespace fs = std::filesystem;

namespace anitool {

namespace {

// The filter writes frames of at most this side.
const uint32_t kMaxSide = kFltMaxFrameSide;
// A cursor of more images than this is no cursor a pack holds.
const int kMaxImages = 4096;

// "help select" as a pack names its file: "Help Select".
std::string fileStem(const char* words) {
  std::string out = words;
  bool start = true;
  for (char& c : out) {
    if (start) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    start = c == ' ';
  }
  return out;
}

// Xcursor's premultiplied ARGB to straight RGBA.
Picture pictureOf(const XcursorImage& image) {
  Picture picture = makePicture(static_cast<int32_t>(image.width), static_cast<int32_t>(image.height));
  for (int32_t y = 0; y < picture.height; y++) {
    for (int32_t x = 0; x < picture.width; x++) {
      XcursorPixel p = image.pixels[static_cast<size_t>(y) * image.width + static_cast<size_t>(x)];
      uint32_t a = p >> 24;
      uint8_t* out = picture.pixel(x, y);
      out[3] = static_cast<uint8_t>(a);
      for (int c = 0; c < 3; c++) {
        uint32_t v = p >> (16 - 8 * c) & 0xFF;
        out[c] = a == 0 ? 0 : static_cast<uint8_t>(std::min<uint32_t>(255, (v * 255 + a / 2) / a));
      }
    }
  }
  return picture;
}

// ---- the X11 cursor's table ----
//
// The table of an X11 cursor file gives each image's nominal size and file
// position; many entries may name one image. The export reads the table and
// each image's header first, so that it knows what the pack comes to before
// it writes anything, and has libXcursor decode each image it takes once:
// libXcursor's own readers decode every entry, however many name one image.

const uint32_t kXcursorMagic = 0x72756358;  // "Xcur"
const uint32_t kXcursorImageType = 0xFFFD0002;
const size_t kFileHeaderBytes = 16;
const size_t kTocEntryBytes = 12;
const size_t kImageHeaderBytes = 36;
// libXcursor reads a table of no more entries.
const uint32_t kMaxTocEntries = 0x10000;
const char kUnreadable[] = "libXcursor reads no image from it";

uint32_t loadLE32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

bool readAt(std::FILE* file, uint64_t position, unsigned char* bytes, size_t count) {
  return position <= static_cast<uint64_t>(INT64_MAX) && fseeko(file, static_cast<off_t>(position), SEEK_SET) == 0 &&
         std::fread(bytes, 1, count, file) == count;
}

// One image the export takes, as its chunk's header gives it.
struct ImageHead {
  uint32_t type = 0;
  uint32_t subtype = 0;
  uint32_t position = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t xhot = 0;
  uint32_t yhot = 0;
  uint32_t delay = 0;
};

// A further nominal size a pack's file holds: each frame's image of it.
struct MoreSize {
  uint32_t size = 0;
  std::vector<size_t> steps;  // the image each step shows at this size, as CursorPlan::steps
};

// What the export makes of one X11 cursor file.
struct CursorPlan {
  std::string problem;  // why it is left out; empty when it is written
  uint32_t size = 0;    // the nominal size taken
  std::vector<ImageHead> images;  // each image taken once, by file position, in the order first shown
  std::vector<size_t> steps;      // the image each entry of that size shows, in table order
  std::vector<MoreSize> more;     // with --sizes: the other sizes, ascending, each frame's further images
  std::vector<std::string> dropped;  // each size asked and held but left out, and why
  uint64_t bytes = 0;             // its file in the pack
};

// The bytes of a 32-bit frame's image resource: directory, entry, bitmap
// header, colour and mask rows.
// The bytes one image adds to a directory: its entry and its image, a
// bitmap's header and rows, or a 256 x 256 PNG's at most: zlib's stored
// blocks cost 5 bytes in 16 K, the signature, header, data and end chunks a
// few dozen more, and a chunk of odd length its pad byte.
uint64_t addedImageBytes(uint32_t width, uint32_t height) {
  if (width == kFltPngFrameSide) {
    uint64_t raw = uint64_t{height} * (1 + 4 * uint64_t{width});
    return 16 + raw + (raw / 16383 + 1) * 5 + 2 + 4 + 8 + 25 + 12 + 12 + 1;
  }
  int32_t w = static_cast<int32_t>(width);
  return 16 + 40 + uint64_t{height} * (uint64_t{colourStride(w, 32)} + maskStride(w));
}

uint64_t iconBytes(uint32_t width, uint32_t height) { return 6 + addedImageBytes(width, height); }

// The further sizes' images of step k.
uint64_t moreBytes(const CursorPlan& plan, size_t k) {
  uint64_t total = 0;
  for (const MoreSize& more : plan.more) {
    const ImageHead& image = plan.images[more.steps[k]];
    total += addedImageBytes(image.width, image.height);
  }
  return total;
}

// An .ani the filter writes: its 80-byte head with one "rate" entry, then
// for each further step another entry, and each step's frame in its chunk.
uint64_t animatedBytes(const CursorPlan& plan) {
  uint64_t total = 80 - 4;
  for (size_t k = 0; k < plan.steps.size(); k++) {
    const ImageHead& image = plan.images[plan.steps[k]];
    total += 4 + 8 + iconBytes(image.width, image.height) + moreBytes(plan, k);
  }
  return total;
}

bool readImageHead(std::FILE* file, ImageHead* head) {
  unsigned char b[kImageHeaderBytes];
  if (!readAt(file, head->position, b, sizeof b)) return false;
  // libXcursor takes a chunk only of the type and size its entry gives.
  if (loadLE32(b + 4) != head->type || loadLE32(b + 8) != head->subtype) return false;
  head->width = loadLE32(b + 16);
  head->height = loadLE32(b + 20);
  head->xhot = loadLE32(b + 24);
  head->yhot = loadLE32(b + 28);
  head->delay = loadLE32(b + 32);
  return true;
}

// The image entries of the file's table, in table order; false for a file
// libXcursor reads no image from. Memory follows the table, which the file
// holds.
bool readTable(std::FILE* file, std::vector<ImageHead>* entries) {
  unsigned char b[kFileHeaderBytes];
  bool ok = readAt(file, 0, b, sizeof b) && loadLE32(b) == kXcursorMagic && loadLE32(b + 4) >= kFileHeaderBytes &&
            loadLE32(b + 12) <= kMaxTocEntries;
  uint32_t count = ok ? loadLE32(b + 12) : 0;
  ok = ok && fseeko(file, static_cast<off_t>(loadLE32(b + 4)), SEEK_SET) == 0;
  for (uint32_t k = 0; ok && k < count; k++) {
    unsigned char e[kTocEntryBytes];
    ok = std::fread(e, 1, sizeof e, file) == sizeof e;
    if (ok && loadLE32(e) == kXcursorImageType) {
      ImageHead head;
      head.type = loadLE32(e);
      head.subtype = loadLE32(e + 4);
      head.position = loadLE32(e + 8);
      entries->push_back(head);
    }
  }
  return ok && !entries->empty();
}

// The nominal size asked, or the nearest one the entries have (the larger
// of two as near).
uint32_t nearestSize(const std::vector<ImageHead>& entries, uint32_t wanted) {
  std::set<uint32_t> sizes;
  for (const ImageHead& e : entries) sizes.insert(e.subtype);
  uint32_t nearest = 0;
  uint64_t bestDistance = UINT64_MAX;
  for (uint32_t size : sizes) {
    uint64_t distance = size > wanted ? size - wanted : wanted - size;
    if (distance <= bestDistance) {
      nearest = size;
      bestDistance = distance;
    }
  }
  return nearest;
}

// The header of each image of the size, read once however many entries
// name it, appended to images, and the image each entry shows; false when
// one cannot be read.
bool readImageHeads(std::FILE* file, const std::vector<ImageHead>& entries, uint32_t size,
                    std::vector<ImageHead>* images, std::vector<size_t>* steps) {
  std::map<uint32_t, size_t> byPosition;
  for (const ImageHead& e : entries) {
    if (e.subtype != size) continue;
    auto known = byPosition.find(e.position);
    if (known != byPosition.end()) {
      steps->push_back(known->second);
      continue;
    }
    ImageHead head = e;
    if (!readImageHead(file, &head)) return false;
    byPosition[e.position] = images->size();
    steps->push_back(images->size());
    images->push_back(head);
  }
  return true;
}

// Why the filter cannot write the images as frames; empty when it can.
// png: --sizes was given, which takes 256 x 256 images too.
std::string imageProblem(const CursorPlan& plan, bool png) {
  for (const ImageHead& image : plan.images) {
    if (png && image.width == kFltPngFrameSide && image.height == kFltPngFrameSide) continue;
    if (image.width < 1 || image.height < 1 || image.width > kMaxSide || image.height > kMaxSide) {
      return "an image of " + std::to_string(image.width) + " x " + std::to_string(image.height) +
             "; a frame is at most 255 x 255";
    }
    if (image.xhot >= image.width || image.yhot >= image.height) return "a hotspot outside its image";
  }
  return "";
}

// The sizes --sizes takes from the file, ascending: each listed (or, for
// "all", each up to 256) that it holds; none held, the nearest to the first
// listed (for "all", to 256).
std::vector<uint32_t> sizesTaken(const std::vector<ImageHead>& entries, const std::vector<int32_t>& listed,
                                 bool all) {
  std::set<uint32_t> held;
  for (const ImageHead& e : entries) held.insert(e.subtype);
  std::vector<uint32_t> taken;
  for (uint32_t size : held) {
    bool asked = all ? size <= kFltPngFrameSide
                     : std::find(listed.begin(), listed.end(), static_cast<int32_t>(size)) != listed.end();
    if (asked) taken.push_back(size);
  }
  if (taken.empty()) taken.push_back(nearestSize(entries, all ? uint32_t{kFltPngFrameSide} : static_cast<uint32_t>(listed[0])));
  return taken;
}

// Why a further size cannot join the frames of the nominal one; empty when
// it can. Each image keeps its own hotspot (written entry by entry).
std::string moreSizeProblem(const CursorPlan& plan, const std::vector<ImageHead>& images, const MoreSize& more) {
  if (more.steps.size() != plan.steps.size()) {
    return std::to_string(more.steps.size()) + " steps, not " + std::to_string(plan.steps.size());
  }
  for (size_t k = 0; k < more.steps.size(); k++) {
    const ImageHead& image = images[more.steps[k]];
    const ImageHead& nominal = plan.images[plan.steps[k]];
    bool png = image.width == kFltPngFrameSide && image.height == kFltPngFrameSide;
    if (!png && (image.width < 1 || image.height < 1 || image.width > kMaxSide || image.height > kMaxSide)) {
      return "an image of " + std::to_string(image.width) + " x " + std::to_string(image.height) +
             "; a frame's image is at most 255 x 255, or 256 x 256";
    }
    if (image.xhot >= image.width || image.yhot >= image.height) return "a hotspot outside its image";
    if (image.width == nominal.width && image.height == nominal.height) {
      return "images of size " + std::to_string(plan.size) + "'s width and height";
    }
  }
  return "";
}

// The further sizes' images, each size whole or left out; false when an
// image cannot be read.
bool planMoreSizes(std::FILE* file, const std::vector<ImageHead>& entries, const std::vector<uint32_t>& taken,
                   CursorPlan* plan) {
  for (uint32_t size : taken) {
    if (size == plan->size) continue;
    std::vector<ImageHead> images = plan->images;
    MoreSize more;
    more.size = size;
    if (!readImageHeads(file, entries, size, &images, &more.steps)) return false;
    std::string problem = moreSizeProblem(*plan, images, more);
    if (problem.empty() && plan->more.size() + 1 >= static_cast<size_t>(kFltMaxFrameImages)) {
      problem = "a frame holds at most " + std::to_string(kFltMaxFrameImages) + " images";
    }
    if (!problem.empty()) {
      plan->dropped.push_back("size " + std::to_string(size) + " left out: " + problem);
      continue;
    }
    plan->images = std::move(images);
    plan->more.push_back(std::move(more));
  }
  return true;
}

// The table and the headers of the images at the nominal size asked, or at
// the nearest size the file has; with --sizes, the one of those sizes
// nearest the nominal size asked, and the others beside it. Memory follows
// the table and at most kMaxImages images.
CursorPlan planCursor(const std::string& path, uint32_t wanted, const std::vector<int32_t>& listed, bool all) {
  CursorPlan plan;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  std::vector<ImageHead> entries;
  if (file == nullptr || !readTable(file, &entries)) {
    if (file != nullptr) std::fclose(file);
    plan.problem = kUnreadable;
    return plan;
  }
  std::vector<uint32_t> sizes;
  if (all || !listed.empty()) {
    sizes = sizesTaken(entries, listed, all);
    std::vector<ImageHead> held;
    for (uint32_t size : sizes) {
      ImageHead e;
      e.subtype = size;
      held.push_back(e);
    }
    plan.size = nearestSize(held, wanted);
  } else {
    plan.size = nearestSize(entries, wanted);
    sizes.push_back(plan.size);
  }
  size_t taken = static_cast<size_t>(std::count_if(entries.begin(), entries.end(), [&](const ImageHead& e) {
    return std::find(sizes.begin(), sizes.end(), e.subtype) != sizes.end();
  }));
  if (taken > static_cast<size_t>(kMaxImages)) {
    std::fclose(file);
    plan.problem = "has " + std::to_string(taken) + " images; a pack's cursor has at most " + std::to_string(kMaxImages);
    return plan;
  }
  bool read = readImageHeads(file, entries, plan.size, &plan.images, &plan.steps);
  plan.problem = read ? imageProblem(plan, all || !listed.empty()) : kUnreadable;
  if (plan.problem.empty() && !planMoreSizes(file, entries, sizes, &plan)) plan.problem = kUnreadable;
  std::fclose(file);
  if (plan.problem.empty()) {
    plan.bytes = plan.steps.size() == 1 ? iconBytes(plan.images[0].width, plan.images[0].height) + moreBytes(plan, 0)
                                        : animatedBytes(plan);
  }
  return plan;
}

// libXcursor's reader on one image of the file: a file of one table entry,
// made up in front of the image's chunk, which is read where it lies.
struct OneImage {
  std::FILE* file = nullptr;
  uint32_t position = 0;
  unsigned char head[kFileHeaderBytes + kTocEntryBytes] = {};
  uint64_t at = 0;                // in the made-up file
  uint64_t fileAt = UINT64_MAX;   // where the real file stands
};

void storeLE32(unsigned char* p, uint32_t v) {
  for (int k = 0; k < 4; k++) p[k] = static_cast<unsigned char>(v >> (8 * k));
}

int readOneImage(XcursorFile* xfile, unsigned char* bytes, int length) {
  OneImage* one = static_cast<OneImage*>(xfile->closure);
  if (length < 0) return -1;
  size_t done = 0;
  size_t wanted = static_cast<size_t>(length);
  for (; done < wanted && one->at < sizeof one->head; done++) bytes[done] = one->head[one->at++];
  if (done == wanted) return length;
  uint64_t real = one->position + (one->at - sizeof one->head);
  if (real != one->fileAt && (real > static_cast<uint64_t>(INT64_MAX) ||
                              fseeko(one->file, static_cast<off_t>(real), SEEK_SET) != 0)) {
    one->fileAt = UINT64_MAX;
    return static_cast<int>(done);
  }
  size_t got = std::fread(bytes + done, 1, wanted - done, one->file);
  one->at += got;
  one->fileAt = got == wanted - done ? real + got : UINT64_MAX;
  return static_cast<int>(done + got);
}

int seekOneImage(XcursorFile* xfile, long offset, int whence) {
  OneImage* one = static_cast<OneImage*>(xfile->closure);
  int64_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? static_cast<int64_t>(one->at) + offset : -1;
  if (to < 0 || to > INT_MAX) return -1;
  one->at = static_cast<uint64_t>(to);
  return static_cast<int>(to);
}

int writeNothing(XcursorFile*, unsigned char*, int) { return -1; }

// Each image of the plan, decoded once, as a picture.
bool decodeImages(const std::string& path, const CursorPlan& plan, std::vector<Picture>* pictures) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  bool ok = true;
  for (const ImageHead& image : plan.images) {
    OneImage one;
    one.file = file;
    one.position = image.position;
    storeLE32(one.head, kXcursorMagic);
    storeLE32(one.head + 4, kFileHeaderBytes);
    storeLE32(one.head + 8, XCURSOR_FILE_VERSION);
    storeLE32(one.head + 12, 1);
    storeLE32(one.head + 16, image.type);
    storeLE32(one.head + 20, image.subtype);
    storeLE32(one.head + 24, sizeof one.head);
    XcursorFile xfile{&one, readOneImage, writeNothing, seekOneImage};
    XcursorImages* read = XcursorXcFileLoadAllImages(&xfile);
    // The header read first must be the one decoded: the plan's sizes held.
    ok = read != nullptr && read->nimage == 1 && read->images[0]->width == image.width &&
         read->images[0]->height == image.height && read->images[0]->xhot == image.xhot &&
         read->images[0]->yhot == image.yhot;
    if (ok) pictures->push_back(pictureOf(*read->images[0]));
    if (read != nullptr) XcursorImagesDestroy(read);
    if (!ok) break;
  }
  std::fclose(file);
  return ok;
}

std::string saveProblem(size_t frame, int32_t result, const std::string& detail) {
  return "frame " + std::to_string(frame + 1) + ": " + (detail.empty() ? resultMeaning(result) : detail) +
         " (result " + std::to_string(result) + ")";
}

// Step k's images, in the order the filter keeps a frame's entries:
// ascending width, then height (every image here is 32-bit), so that image
// i's hotspot goes into entry i.
std::vector<size_t> stepImages(const CursorPlan& plan, size_t k) {
  std::vector<size_t> images = {plan.steps[k]};
  for (const MoreSize& more : plan.more) images.push_back(more.steps[k]);
  std::stable_sort(images.begin(), images.end(), [&plan](size_t a, size_t b) {
    const ImageHead& x = plan.images[a];
    const ImageHead& y = plan.images[b];
    return x.width != y.width ? x.width < y.width : x.height < y.height;
  });
  return images;
}

// Step k's hotspots, entry by entry, each image's its X11 image's.
int32_t writeStepHotspots(FieldEditor* editor, const CursorPlan& plan, size_t k, int32_t frame) {
  std::vector<size_t> images = stepImages(plan, k);
  int32_t result = kResultOk;
  for (size_t i = 0; i < images.size() && result == kResultOk; i++) {
    const ImageHead& head = plan.images[images[i]];
    result = fieldWriteImageHotspot(editor, frame, static_cast<int32_t>(i), static_cast<uint16_t>(head.xhot),
                                    static_cast<uint16_t>(head.yhot));
  }
  return result;
}

// The .ani of the plan's steps, in a file the tool writes nowhere else: a
// frame for each step, as the filter writes no "seq " table to show one
// frame at several steps. Each append moves every frame behind the "rate"
// table, which grows with it, so the frames are appended as 1 x 1 stand-ins
// first and each is then replaced, front to back, moving only the stand-ins
// behind it: the bytes moved follow the steps, not the steps times the
// frames' size. Then one open of the field editor for the delays and every
// frame's hotspot.
bool writeAnimated(const std::string& path, const CursorPlan& plan, const std::vector<Picture>& pictures,
                   std::string* why) {
  const Picture standIn = makePicture(1, 1);
  std::string detail;
  for (size_t k = 0; k < plan.steps.size(); k++) {
    const Picture& picture = k == 0 ? pictures[stepImages(plan, 0)[0]] : standIn;
    int32_t result = saveFrame(path, picture, 32, k > 0 ? SaveMode::kAppend : SaveMode::kCreate, 1, &detail);
    if (result != kResultOk) {
      *why = saveProblem(k, result, detail);
      return false;
    }
  }
  // A frame's further sizes join it as it is replaced, so that they too
  // move only the stand-ins behind it.
  for (size_t k = 0; k < plan.steps.size(); k++) {
    int32_t page = static_cast<int32_t>(k + 1);
    std::vector<size_t> images = stepImages(plan, k);
    int32_t result = k == 0 ? kResultOk : saveFrame(path, pictures[images[0]], 32, SaveMode::kReplace, page, &detail);
    for (size_t i = 1; i < images.size() && result == kResultOk; i++) {
      result = saveFrame(path, pictures[images[i]], 32, SaveMode::kAddImage, page, &detail);
    }
    if (result != kResultOk) {
      *why = saveProblem(k, result, detail);
      return false;
    }
  }
  std::vector<uint32_t> jiffies;
  for (size_t image : plan.steps) jiffies.push_back(msToJiffies(plan.images[image].delay));
  FieldEditor* editor = nullptr;
  int32_t result = fieldOpen(widenPath(path).c_str(), kFieldEdit, &editor);
  if (result == kResultOk) {
    result = fieldWriteDelays(editor, jiffies.data(), static_cast<int32_t>(jiffies.size()));
    for (size_t k = 0; k < plan.steps.size() && result == kResultOk; k++) {
      result = writeStepHotspots(editor, plan, k, static_cast<int32_t>(k));
    }
    result = fieldClose(editor, result);
  }
  if (result != kResultOk) {
    *why = (result <= kFieldErrNoRateTable && result >= kFieldErrLast ? fieldMeaning(result) : resultMeaning(result)) +
           " (result " + std::to_string(result) + ")";
    return false;
  }
  return true;
}

// A static cursor of several sizes, in a file the tool writes nowhere else:
// the nominal size's image, each further size's beside it, and every
// entry's hotspot through the field editor's static form.
bool writeStaticSizes(const std::string& path, const CursorPlan& plan, const std::vector<Picture>& pictures,
                      std::string* why) {
  std::string detail;
  std::vector<size_t> images = stepImages(plan, 0);
  int32_t result = saveFrame(path, pictures[images[0]], 32, SaveMode::kStatic, 1, &detail);
  for (size_t i = 1; i < images.size() && result == kResultOk; i++) {
    result = saveFrame(path, pictures[images[i]], 32, SaveMode::kAddStaticImage, 1, &detail);
  }
  if (result != kResultOk) {
    *why = saveProblem(0, result, detail);
    return false;
  }
  FieldEditor* editor = nullptr;
  result = fieldOpen(widenPath(path).c_str(), kFieldEditStatic, &editor);
  if (result == kResultOk) result = fieldClose(editor, writeStepHotspots(editor, plan, 0, 0));
  if (result != kResultOk) {
    *why = (result <= kFieldErrNoRateTable && result >= kFieldErrLast ? fieldMeaning(result) : resultMeaning(result)) +
           " (result " + std::to_string(result) + ")";
    return false;
  }
  return true;
}

// Text of the .inf: quoted, "" for a quote, %% for a percent sign, and no
// control characters.
std::string infQuoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) continue;
    if (c == '"') out += "\"\"";
    else if (c == '%') out += "%%";
    else out.push_back(c);
  }
  return out + "\"";
}

// ASCII as it is, anything else as UTF-16 LE with its byte-order mark, as
// Windows reads an .inf in any language; empty for text that is not UTF-8.
std::string infBytes(const std::string& text) {
  bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return text;
  iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return "";
  std::string out = "\xFF\xFE";
  char* at = const_cast<char*>(text.data());
  size_t left = text.size();
  bool ok = true;
  while (ok && left > 0) {
    char chunk[4096];
    char* put = chunk;
    size_t room = sizeof chunk;
    size_t result = iconv(cd, &at, &left, &put, &room);
    out.append(chunk, static_cast<size_t>(put - chunk));
    if (result == static_cast<size_t>(-1) && errno != E2BIG) ok = false;
  }
  iconv_close(cd);
  return ok ? out : "";
}

// The name with every byte past ASCII as '_': for a name that is not UTF-8.
std::string asciiOnly(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (static_cast<unsigned char>(c) >= 0x80) c = '_';
  }
  return out;
}

// others: files of the pack that play no role, listed after the roles in
// the scheme's list (where no role's place is) and copied with the rest.
std::string infText(const std::string& name, const std::array<std::string, kRoleCount>& files,
                    const std::vector<std::string>& others = {}, const std::string& madeFrom = "an X11 cursor theme") {
  const std::string lf = "\r\n";
  std::string list;
  std::string values;
  std::string copies;
  std::string strings;
  std::set<std::string> copied;
  for (size_t i = 0; i < kRoleCount; i++) {
    const RoleNames& role = roleNames()[i];
    std::string key = lowerAscii(role.registryValue);
    if (i > 0) list += ",";
    if (files[i].empty()) continue;
    std::string path = "%10%\\%CUR_DIR%\\%" + key + "%";
    list += path;
    values += "HKCU,\"Control Panel\\Cursors\"," + std::string(role.registryValue) + ",0x00020000,\"" + path + "\"" + lf;
    if (copied.insert(files[i]).second) copies += infQuoted(files[i]) + lf;
    strings += key + " = " + infQuoted(files[i]) + lf;
  }
  for (size_t k = 0; k < others.size(); k++) {
    std::string key = "other" + std::to_string(k + 1);
    list += ",%10%\\%CUR_DIR%\\%" + key + "%";
    if (copied.insert(others[k]).second) copies += infQuoted(others[k]) + lf;
    strings += key + " = " + infQuoted(others[k]) + lf;
  }
  return "; " + infQuoted(name) + ", made by anitool from " + madeFrom + ". Right-click and Install." + lf +
         "[Version]" + lf + "signature=\"$CHICAGO$\"" + lf + lf +
         "[DefaultInstall]" + lf + "CopyFiles = Scheme.Cur" + lf + "AddReg    = Scheme.Reg" + lf + lf +
         "[DestinationDirs]" + lf + "Scheme.Cur = 10,\"%CUR_DIR%\"" + lf + lf +
         "[Scheme.Reg]" + lf + "HKCU,\"Control Panel\\Cursors\\Schemes\",\"%SCHEME_NAME%\",0x00020000,\"" + list + "\"" + lf +
         "HKCU,\"Control Panel\\Cursors\",,0x00020000,\"%SCHEME_NAME%\"" + lf + values + lf +
         "[Scheme.Cur]" + lf + copies + lf +
         "[Strings]" + lf + "CUR_DIR = " + infQuoted("Cursors\\" + name) + lf + "SCHEME_NAME = " + infQuoted(name) + lf +
         strings;
}

// Name= of the theme's index.theme, or empty.
std::string themeName(const std::string& folder) {
  FILE* file = std::fopen((folder + "/index.theme").c_str(), "r");
  struct stat st;
  if (file == nullptr || fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) {
    if (file != nullptr) std::fclose(file);
    return "";
  }
  // An index.theme is a few lines; a large one is not read past its start.
  char line[1024];
  bool inTheme = false;
  std::string name;
  for (int n = 0; n < 1000 && std::fgets(line, sizeof line, file) != nullptr; n++) {
    std::string l = line;
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    if (!l.empty() && l[0] == '[') inTheme = l == "[Icon Theme]";
    if (inTheme && l.compare(0, 5, "Name=") == 0 && name.empty()) name = l.substr(5);
  }
  std::fclose(file);
  return name;
}

// A file name of the pack holds none of the characters Windows refuses.
std::string safeFileName(const std::string& name) {
  std::string out;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    out.push_back(u < 0x20 || std::strchr("<>:\"/\\|?*%", c) != nullptr ? '_' : c);
  }
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  return out.empty() ? "Cursors" : out;
}

// ---- the export's steps ----
//
// Each step takes the job as the steps before it left it and returns
// kExitOk to go on, or kExitFailed with its message printed; the last step
// removes what was built when any failed.

// A role's cursor in the theme.
struct Source {
  std::string found;  // its name in cursors/; empty: none
  std::string path;
  std::string real;  // the file itself, links followed
};

struct ExportJob {
  std::string cursors;  // the theme's
  OutFolder pack;
  bool built = false;   // pack.built exists: removed unless put in place
  std::string staging;  // in pack.built: where each file is written before it is moved in
  std::string name;     // the pack's, for people
  std::array<Source, kRoleCount> sources;
  std::map<std::string, CursorPlan> plans;  // by real path
  std::vector<std::string> missing;         // roles the theme has no cursor for
  std::array<std::string, kRoleCount> files;  // the pack's file of each role, or empty
  size_t made = 0;  // files written
  bool leftOut = false;
};

const char kNothingWritten[] = "; nothing written";

// The theme has its cursors/; the pack's folder is new, or a pack --force
// replaces.
int checkFolders(const ExportRequest& request, const Messages& m, ExportJob* job) {
  job->cursors = request.theme + "/cursors";
  struct stat st;
  if (stat(job->cursors.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    m.note(request.theme, "no cursors folder: not an X11 cursor theme");
    return kExitFailed;
  }
  job->pack.path = request.out;
  job->pack.kind = "cursor pack";
  job->pack.required = {"install.inf"};
  for (const RoleNames& role : roleNames()) {
    for (const char* end : {".cur", ".ani"}) job->pack.allowed.push_back(fileStem(role.words) + end);
  }
  std::string why;
  if (checkOutFolder(&job->pack, request.force, request.theme, &why)) return kExitOk;
  m.note(request.out, why);
  return kExitFailed;
}

// --name, else the theme's Name=, else its folder's name.
std::string packName(const ExportRequest& request) {
  if (!request.name.empty()) return request.name;
  std::string name = themeName(request.theme);
  if (name.empty()) {
    std::error_code error;
    fs::path whole = fs::absolute(request.theme, error).lexically_normal();
    if (!whole.has_filename()) whole = whole.parent_path();
    name = whole.filename().string();
  }
  return name.empty() ? "Cursors" : name;
}

// The first of the role's names that cursors/ holds as a regular file.
Source findSource(const std::string& cursors, const RoleNames& role) {
  Source source;
  for (const std::string& n : role.names) {
    struct stat st;
    std::string path = cursors + "/" + n;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      source.found = n;
      break;
    }
  }
  if (source.found.empty()) return source;
  source.path = cursors + "/" + source.found;
  source.real = realPath(source.path);
  if (source.real.empty()) source.real = source.path;
  return source;
}

// Each role's file, and what each file it names comes to, before anything
// is written: a pack past the limit is refused whole.
int planPack(const ExportRequest& request, const Messages& m, ExportJob* job) {
  job->name = packName(request);
  uint64_t total = 0;
  std::string largest;
  uint64_t largestBytes = 0;
  for (size_t i = 0; i < kRoleCount; i++) {
    const RoleNames& role = roleNames()[i];
    const Source& source = job->sources[i] = findSource(job->cursors, role);
    if (source.found.empty()) job->missing.push_back(role.words);
    if (source.found.empty() || job->plans.count(source.real) != 0) continue;
    const CursorPlan& plan = job->plans[source.real] = planCursor(source.path, static_cast<uint32_t>(request.size), request.sizes, request.allSizes);
    total += plan.bytes;
    if (plan.bytes > largestBytes) {
      largestBytes = plan.bytes;
      largest = std::string(role.words) + ", " + std::to_string(plan.steps.size()) +
                (plan.steps.size() == 1 ? " image" : " steps");
    }
  }
  if (total <= request.maxOutputBytes) return kExitOk;
  m.note(request.out, overLimitText("the pack would come to " + megabytes(total) + " (largest: " + largest + ")",
                                    request.maxOutputBytes) +
                          kNothingWritten);
  return kExitFailed;
}

// Each file is written in a folder of its own inside and moved in whole: a
// new file's write locks its folder, and the pack's is locked already.
int makePackFolder(const ExportRequest& request, const Messages& m, ExportJob* job) {
  std::string why;
  if (!makeBuiltFolder(&job->pack, &why)) {
    m.note(request.out, why);
    return kExitFailed;
  }
  job->built = true;
  job->staging = job->pack.built + "/.files";
  if (mkdir(job->staging.c_str(), 0700) == 0) return kExitOk;
  m.note(request.out, std::string("cannot write the pack: cannot make a folder in it: ") + std::strerror(errno) +
                          kNothingWritten);
  return kExitFailed;
}

// The pack's file of one cursor, decoded, written and moved in; false with
// why. *checked says whether it passed every check before it was written.
bool writeCursorFile(const ExportJob& job, const Source& source, const std::string& file, bool* checked,
                     std::string* why) {
  const CursorPlan& plan = job.plans.at(source.real);
  *why = plan.problem;
  std::vector<Picture> pictures;
  if (why->empty() && !decodeImages(source.path, plan, &pictures)) *why = kUnreadable;
  *checked = why->empty();
  if (!*checked) return false;
  std::string target = job.staging + "/" + file;
  const ImageHead& first = plan.images[0];
  bool ok = plan.steps.size() > 1 ? writeAnimated(target, plan, pictures, why)
            : plan.more.empty()   ? writeStaticCursor(target, pictures[0], 32, static_cast<uint16_t>(first.xhot),
                                                      static_cast<uint16_t>(first.yhot), why)
                                  : writeStaticSizes(target, plan, pictures, why);
  if (ok && std::rename(target.c_str(), (job.pack.built + "/" + file).c_str()) != 0) {
    *why = std::string("cannot move it into the pack: ") + std::strerror(errno);
    ok = false;
  }
  return ok;
}

// A role's cursor as fields: its images and steps at the nominal size, and
// each size taken with its first step's hotspot.
ThemeRole roleRecord(const RoleNames& role, const Source& source, const CursorPlan& plan) {
  ThemeRole record;
  record.role = role.words;
  record.source = source.found;
  record.names = role.names;
  record.steps = plan.steps.size();
  auto sizeOf = [&](const std::vector<size_t>& steps) {
    const ImageHead& image = plan.images[steps.front()];
    return ThemeSize{static_cast<int32_t>(image.width), static_cast<int32_t>(image.height),
                     static_cast<int32_t>(image.xhot), static_cast<int32_t>(image.yhot)};
  };
  if (plan.problem.empty() && !plan.steps.empty()) {
    record.frames = std::set<size_t>(plan.steps.begin(), plan.steps.end()).size();
    record.sizes.push_back(sizeOf(plan.steps));
    for (const MoreSize& more : plan.more) record.sizes.push_back(sizeOf(more.steps));
  }
  return record;
}

// A file for each role's cursor, in role order; a role whose cursor is
// another role's takes that role's file.
int writeCursors(const ExportRequest& request, const Messages& m, ExportJob* job) {
  std::map<std::string, std::string> written;  // an X11 cursor, by its real path: the pack's file made of it
  for (size_t i = 0; i < kRoleCount; i++) {
    const RoleNames& role = roleNames()[i];
    const Source& source = job->sources[i];
    if (source.found.empty()) continue;
    const CursorPlan& plan = job->plans[source.real];
    ThemeRole record = roleRecord(role, source, plan);
    auto same = written.find(source.real);
    if (same != written.end()) {
      job->files[i] = record.file = same->second;
      for (size_t j = 0; j < i && record.sameAs.empty(); j++) {
        if (job->files[j] == same->second) record.sameAs = roleNames()[j].words;
      }
      if (request.report != nullptr) {
        request.report->roles.push_back(record);
        continue;
      }
      std::fprintf(m.out, "%s: %s, as %s\n", role.words, source.found.c_str(), same->second.c_str());
      continue;
    }
    std::string file = fileStem(role.words) + (plan.steps.size() == 1 ? ".cur" : ".ani");
    bool checked = false;
    std::string problem;
    if (!writeCursorFile(*job, source, file, &checked, &problem)) {
      // A cursor that passed every check and still is not written: a pack
      // without it would replace the old one with part of one.
      if (checked) {
        m.note(request.out, "cannot write the pack: " + file + ": " + problem + kNothingWritten);
        return kExitFailed;
      }
      m.note(source.path, std::string(role.words) + ": " + problem + "; left out");
      job->leftOut = true;
      record.problem = problem;
      if (request.report != nullptr) request.report->roles.push_back(record);
      continue;
    }
    job->files[i] = written[source.real] = record.file = file;
    job->made++;
    std::string sizes = std::to_string(plan.size);
    for (const MoreSize& more : plan.more) sizes += ", " + std::to_string(more.size);
    if (request.report != nullptr) {
      request.report->roles.push_back(record);
    } else {
      std::fprintf(m.out, "%s: %s, %zu %s at %s %s -> %s\n", role.words, source.found.c_str(), plan.steps.size(),
                   plan.steps.size() == 1 ? "image" : "images", plan.more.empty() ? "size" : "sizes", sizes.c_str(),
                   file.c_str());
    }
    for (const std::string& dropped : plan.dropped) m.note(source.path, std::string(role.words) + ": " + dropped);
  }
  return kExitOk;
}

// install.inf, and the pack put in place.
int writeInf(const ExportRequest& request, const Messages& m, ExportJob* job) {
  if (job->made == 0) {
    m.note(request.theme, "no cursor of any role could be written; nothing written");
    return kExitFailed;
  }
  std::string inf = packInf(job->name, job->files);
  std::string why;
  bool emptied = rmdir(job->staging.c_str()) == 0;
  if (!emptied) why = std::string("cannot remove its folder of files being written: ") + std::strerror(errno);
  if (emptied && writeBuiltFile(job->pack, "install.inf", inf, &why) && putInPlace(&job->pack, &why)) return kExitOk;
  m.note(request.out, "cannot write the pack: " + why + kNothingWritten);
  return kExitFailed;
}

void reportPack(const ExportRequest& request, const Messages& m, const ExportJob& job) {
  size_t roles = static_cast<size_t>(
      std::count_if(job.files.begin(), job.files.end(), [](const std::string& f) { return !f.empty(); }));
  if (request.report != nullptr) {
    request.report->written = true;
    request.report->name = job.name;
    request.report->roleCount = roles;
    request.report->files = job.made;
    return;
  }
  std::fprintf(m.out, "%s: cursor pack \"%s\" with %zu files for %zu of %zu roles, and install.inf\n",
               shownName(request.out).c_str(), shownText(job.name).c_str(), job.made, roles, kRoleCount);
  if (!job.missing.empty()) std::fprintf(m.out, "no cursor for: %s\n", commaList(job.missing).c_str());
}

// What was built goes unless it was put in place; a pack written without a
// cursor the theme has is still a failure.
int finishExport(ExportJob* job, int status) {
  if (status != kExitOk) {
    if (job->built) abandonBuilt(&job->pack);
    return status;
  }
  return job->leftOut ? kExitFailed : kExitOk;
}

}  // namespace

std::string packInf(const std::string& name, const std::array<std::string, kRoleCount>& files,
                    const std::vector<std::string>& others, const std::string& madeFrom) {
  // A name that is not UTF-8 cannot be written as UTF-16: it goes in ASCII.
  std::string inf = infBytes(infText(safeFileName(name), files, others, madeFrom));
  if (inf.empty()) inf = infText(safeFileName(asciiOnly(name)), files, others, madeFrom);
  return inf;
}

int exportTheme(const ExportRequest& request, std::FILE* out, std::FILE* err) {
  ThemeMessages messages;
  if (!openThemeMessages(request.report, request.out, out, err, &messages)) return kExitFailed;
  const Messages& m = messages.m;
  ExportJob job;
  int status = checkFolders(request, m, &job);
  if (status == kExitOk) status = planPack(request, m, &job);
  if (status == kExitOk) status = makePackFolder(request, m, &job);
  if (status == kExitOk) status = writeCursors(request, m, &job);
  if (status == kExitOk) status = writeInf(request, m, &job);
  if (status == kExitOk) reportPack(request, m, job);
  closeThemeMessages(request.report, &messages, job.missing);
  return finishExport(&job, status);
}

}  // namespace anitool
