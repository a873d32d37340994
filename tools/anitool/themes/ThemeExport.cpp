// An X11 cursor theme made into a Windows pack: for each role, the first of
// its names the theme's cursors/ folder holds (links followed), at the
// nominal size asked or the nearest one it has, as a 32-bit .ani (animated)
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
#include "cursor/StaticCursor.h"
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

const int kExitOk = 0;
const int kExitFailed = 1;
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

// Milliseconds to jiffies of 1/60 s, rounded half up, at least 1.
uint32_t msToJiffies(uint32_t ms) {
  uint64_t jiffies = (uint64_t{ms} * 60 + 500) / 1000;
  return static_cast<uint32_t>(jiffies < 1 ? 1 : std::min<uint64_t>(jiffies, UINT32_MAX));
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

// What the export makes of one X11 cursor file.
struct CursorPlan {
  std::string problem;  // why it is left out; empty when it is written
  uint32_t size = 0;    // the nominal size taken
  std::vector<ImageHead> images;  // each image taken once, by file position, in the order first shown
  std::vector<size_t> steps;      // the image each entry of that size shows, in table order
  uint64_t bytes = 0;             // its file in the pack
};

// The bytes of a 32-bit frame's image resource: directory, entry, bitmap
// header, colour and mask rows.
uint64_t iconBytes(uint32_t width, uint32_t height) {
  int32_t w = static_cast<int32_t>(width);
  return 6 + 16 + 40 + uint64_t{height} * (uint64_t{colourStride(w, 32)} + maskStride(w));
}

// An .ani the filter writes: its 80-byte head with one "rate" entry, then
// for each further step another entry, and each step's frame in its chunk.
uint64_t animatedBytes(const CursorPlan& plan) {
  uint64_t total = 80 - 4;
  for (size_t image : plan.steps) total += 4 + 8 + iconBytes(plan.images[image].width, plan.images[image].height);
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

// The table and the headers of the images at the nominal size asked, or at
// the nearest size the file has (the larger of two as near). Memory follows
// the table, which the file holds, and at most kMaxImages images.
CursorPlan planCursor(const std::string& path, uint32_t wanted) {
  CursorPlan plan;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    plan.problem = kUnreadable;
    return plan;
  }
  unsigned char b[kFileHeaderBytes];
  std::vector<ImageHead> entries;  // the image entries, in table order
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
      entries.push_back(head);
    }
  }
  if (!ok || entries.empty()) {
    std::fclose(file);
    plan.problem = kUnreadable;
    return plan;
  }
  std::set<uint32_t> sizes;
  for (const ImageHead& e : entries) sizes.insert(e.subtype);
  uint64_t bestDistance = UINT64_MAX;
  for (uint32_t size : sizes) {
    uint64_t distance = size > wanted ? size - wanted : wanted - size;
    if (distance <= bestDistance) {
      plan.size = size;
      bestDistance = distance;
    }
  }
  size_t taken = static_cast<size_t>(
      std::count_if(entries.begin(), entries.end(), [&](const ImageHead& e) { return e.subtype == plan.size; }));
  if (taken > static_cast<size_t>(kMaxImages)) {
    std::fclose(file);
    plan.problem = "has " + std::to_string(taken) + " images; a pack's cursor has at most " + std::to_string(kMaxImages);
    return plan;
  }
  std::map<uint32_t, size_t> byPosition;
  for (const ImageHead& e : entries) {
    if (e.subtype != plan.size) continue;
    auto known = byPosition.find(e.position);
    if (known != byPosition.end()) {
      plan.steps.push_back(known->second);
      continue;
    }
    ImageHead head = e;
    if (!readImageHead(file, &head)) {
      plan.problem = kUnreadable;
      break;
    }
    byPosition[e.position] = plan.images.size();
    plan.steps.push_back(plan.images.size());
    plan.images.push_back(head);
  }
  std::fclose(file);
  for (const ImageHead& image : plan.images) {
    if (!plan.problem.empty()) break;
    if (image.width < 1 || image.height < 1 || image.width > kMaxSide || image.height > kMaxSide) {
      plan.problem = "an image of " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                     "; a frame is at most 255 x 255";
    } else if (image.xhot >= image.width || image.yhot >= image.height) {
      plan.problem = "a hotspot outside its image";
    }
  }
  if (plan.problem.empty()) {
    plan.bytes = plan.steps.size() == 1 ? iconBytes(plan.images[0].width, plan.images[0].height) : animatedBytes(plan);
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
    const Picture& picture = k == 0 ? pictures[plan.steps[0]] : standIn;
    int32_t result = saveFrame(path, picture, 32, k > 0 ? SaveMode::kAppend : SaveMode::kCreate, 1, &detail);
    if (result != kResultOk) {
      *why = saveProblem(k, result, detail);
      return false;
    }
  }
  for (size_t k = 1; k < plan.steps.size(); k++) {
    int32_t result = saveFrame(path, pictures[plan.steps[k]], 32, SaveMode::kReplace, static_cast<int32_t>(k + 1),
                               &detail);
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
      const ImageHead& image = plan.images[plan.steps[k]];
      result = fieldWriteHotspot(editor, static_cast<int32_t>(k), static_cast<uint16_t>(image.xhot),
                                 static_cast<uint16_t>(image.yhot));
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

std::string infText(const std::string& name, const std::array<std::string, kRoleCount>& files) {
  const std::string lf = "\r\n";
  std::string list;
  std::string values;
  std::string copies;
  std::string strings;
  std::set<std::string> copied;
  for (size_t i = 0; i < kRoleCount; i++) {
    const RoleNames& role = roleNames()[i];
    std::string key = role.registryValue;
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (i > 0) list += ",";
    if (files[i].empty()) continue;
    std::string path = "%10%\\%CUR_DIR%\\%" + key + "%";
    list += path;
    values += "HKCU,\"Control Panel\\Cursors\"," + std::string(role.registryValue) + ",0x00020000,\"" + path + "\"" + lf;
    if (copied.insert(files[i]).second) copies += infQuoted(files[i]) + lf;
    strings += key + " = " + infQuoted(files[i]) + lf;
  }
  return "; " + infQuoted(name) + ", made by anitool from an X11 cursor theme. Right-click and Install." + lf +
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

}  // namespace

int exportTheme(const ExportRequest& request, std::FILE* out, std::FILE* err) {
  auto note = [&](const std::string& subject, const std::string& text) {
    std::fprintf(err, "anitool: %s: %s\n", shownName(subject).c_str(), text.c_str());
  };
  const std::string cursors = request.theme + "/cursors";
  struct stat st;
  if (stat(cursors.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    note(request.theme, "no cursors folder: not an X11 cursor theme");
    return kExitFailed;
  }
  OutFolder pack;
  pack.path = request.out;
  pack.kind = "cursor pack";
  pack.required = {"install.inf"};
  for (const RoleNames& role : roleNames()) {
    for (const char* end : {".cur", ".ani"}) pack.allowed.push_back(fileStem(role.words) + end);
  }
  std::string why;
  if (!checkOutFolder(&pack, request.force, request.theme, &why)) {
    note(request.out, why);
    return kExitFailed;
  }
  std::string name = themeName(request.theme);
  if (name.empty()) {
    std::error_code error;
    fs::path whole = fs::absolute(request.theme, error).lexically_normal();
    if (!whole.has_filename()) whole = whole.parent_path();
    name = whole.filename().string();
  }
  if (name.empty()) name = "Cursors";
  if (!request.name.empty()) name = request.name;
  // Each role's file, and what each file it names comes to, before anything
  // is written.
  struct Source {
    std::string found;  // its name in cursors/; empty: none
    std::string path;
    std::string real;  // the file itself, links followed
  };
  std::array<Source, kRoleCount> sources;
  std::map<std::string, CursorPlan> plans;  // by real path
  std::vector<std::string> missing;
  uint64_t total = 0;
  std::string largest;
  uint64_t largestBytes = 0;
  for (size_t i = 0; i < kRoleCount; i++) {
    const RoleNames& role = roleNames()[i];
    Source& source = sources[i];
    for (const std::string& n : role.names) {
      std::string path = cursors + "/" + n;
      if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        source.found = n;
        break;
      }
    }
    if (source.found.empty()) {
      missing.push_back(role.words);
      continue;
    }
    source.path = cursors + "/" + source.found;
    char resolved[PATH_MAX];
    source.real = realpath(source.path.c_str(), resolved) != nullptr ? resolved : source.path;
    if (plans.count(source.real) != 0) continue;
    CursorPlan& plan = plans[source.real] = planCursor(source.path, static_cast<uint32_t>(request.size));
    total += plan.bytes;
    if (plan.bytes > largestBytes) {
      largestBytes = plan.bytes;
      largest = std::string(role.words) + ", " + std::to_string(plan.steps.size()) +
                (plan.steps.size() == 1 ? " image" : " steps");
    }
  }
  if (total > request.maxOutputBytes) {
    note(request.out, overLimitText("the pack would come to " + megabytes(total) + " (largest: " + largest + ")",
                                    request.maxOutputBytes) +
                          "; nothing written");
    return kExitFailed;
  }
  if (!makeBuiltFolder(&pack, &why)) {
    note(request.out, why);
    return kExitFailed;
  }
  // Each file is written in a folder of its own inside and moved in whole:
  // a new file's write locks its folder, and the pack's is locked already.
  const char kNothingWritten[] = "; nothing written";
  const std::string staging = pack.built + "/.files";
  if (mkdir(staging.c_str(), 0700) != 0) {
    note(request.out, std::string("cannot write the pack: cannot make a folder in it: ") + std::strerror(errno) +
                          kNothingWritten);
    abandonBuilt(&pack);
    return kExitFailed;
  }

  bool leftOut = false;
  std::array<std::string, kRoleCount> files;
  std::map<std::string, std::string> written;  // an X11 cursor, by its real path: the pack's file made of it
  size_t made = 0;
  for (size_t i = 0; i < kRoleCount; i++) {
    const RoleNames& role = roleNames()[i];
    const Source& source = sources[i];
    if (source.found.empty()) continue;
    auto same = written.find(source.real);
    if (same != written.end()) {
      files[i] = same->second;
      std::fprintf(out, "%s: %s, as %s\n", role.words, source.found.c_str(), same->second.c_str());
      continue;
    }
    const CursorPlan& plan = plans[source.real];
    std::string problem = plan.problem;
    std::vector<Picture> pictures;
    if (problem.empty() && !decodeImages(source.path, plan, &pictures)) problem = kUnreadable;
    std::string file = fileStem(role.words) + (plan.steps.size() == 1 ? ".cur" : ".ani");
    std::string target = staging + "/" + file;
    const bool checked = problem.empty();
    bool ok = checked;
    if (ok && plan.steps.size() == 1) {
      const ImageHead& image = plan.images[0];
      ok = writeStaticCursor(target, pictures[0], 32, static_cast<uint16_t>(image.xhot),
                             static_cast<uint16_t>(image.yhot), &problem);
    } else if (ok) {
      ok = writeAnimated(target, plan, pictures, &problem);
    }
    if (ok && std::rename(target.c_str(), (pack.built + "/" + file).c_str()) != 0) {
      problem = std::string("cannot move it into the pack: ") + std::strerror(errno);
      ok = false;
    }
    if (!ok && checked) {
      // A cursor that passed every check and still is not written: a pack
      // without it would replace the old one with part of one.
      note(request.out, "cannot write the pack: " + file + ": " + problem + kNothingWritten);
      abandonBuilt(&pack);
      return kExitFailed;
    }
    if (!ok) {
      note(source.path, std::string(role.words) + ": " + problem + "; left out");
      leftOut = true;
      continue;
    }
    files[i] = file;
    written[source.real] = file;
    made++;
    std::fprintf(out, "%s: %s, %zu %s at size %u -> %s\n", role.words, source.found.c_str(), plan.steps.size(),
                 plan.steps.size() == 1 ? "image" : "images", plan.size, file.c_str());
  }
  if (made == 0) {
    note(request.theme, "no cursor of any role could be written; nothing written");
    abandonBuilt(&pack);
    return kExitFailed;
  }
  std::string inf = infBytes(infText(safeFileName(name), files));
  if (inf.empty()) inf = infText(safeFileName(asciiOnly(name)), files);
  bool emptied = rmdir(staging.c_str()) == 0;
  if (!emptied) why = std::string("cannot remove its folder of files being written: ") + std::strerror(errno);
  if (!emptied || !writeBuiltFile(pack, "install.inf", inf, &why) || !putInPlace(&pack, &why)) {
    abandonBuilt(&pack);
    note(request.out, "cannot write the pack: " + why + kNothingWritten);
    return kExitFailed;
  }
  size_t roles = static_cast<size_t>(std::count_if(files.begin(), files.end(), [](const std::string& f) { return !f.empty(); }));
  std::fprintf(out, "%s: cursor pack \"%s\" with %zu files for %zu of %zu roles, and install.inf\n",
               shownName(request.out).c_str(), shownText(name).c_str(), made, roles, kRoleCount);
  if (!missing.empty()) {
    std::string list;
    for (const std::string& role : missing) list += (list.empty() ? "" : ", ") + role;
    std::fprintf(out, "no cursor for: %s\n", list.c_str());
  }
  return leftOut ? kExitFailed : kExitOk;
}

}  // namespace anitool
