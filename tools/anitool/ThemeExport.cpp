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

#include "AniHost.h"
#include "CursorFields.h"
#include "CursorNames.h"
#include "InfFile.h"
#include "SafeEdit.h"
#include "Shown.h"
#include "StaticCursor.h"
#include "Theme.h"
#include "ThemeFolder.h"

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

// The images of the nominal size asked, or of the nearest size the file
// has (the larger of two as near).
std::vector<const XcursorImage*> imagesAtSize(const XcursorImages& all, uint32_t wanted) {
  std::set<uint32_t> sizes;
  for (int k = 0; k < all.nimage; k++) sizes.insert(all.images[k]->size);
  uint32_t best = 0;
  uint64_t bestDistance = UINT64_MAX;
  for (uint32_t size : sizes) {
    uint64_t distance = size > wanted ? size - wanted : wanted - size;
    if (distance <= bestDistance) {
      best = size;
      bestDistance = distance;
    }
  }
  std::vector<const XcursorImage*> images;
  for (int k = 0; k < all.nimage; k++) {
    if (all.images[k]->size == best) images.push_back(all.images[k]);
  }
  return images;
}

// The .ani of the images, in a file the tool writes nowhere else.
bool writeAnimated(const std::string& path, const std::vector<const XcursorImage*>& images, std::string* why) {
  for (size_t k = 0; k < images.size(); k++) {
    std::string detail;
    int32_t result = saveFrame(path, pictureOf(*images[k]), 32, k > 0 ? SaveMode::kAppend : SaveMode::kCreate, 1,
                               &detail);
    if (result != kResultOk) {
      *why = "frame " + std::to_string(k + 1) + ": " + (detail.empty() ? resultMeaning(result) : detail) +
             " (result " + std::to_string(result) + ")";
      return false;
    }
  }
  std::vector<uint32_t> jiffies;
  for (const XcursorImage* image : images) jiffies.push_back(msToJiffies(image->delay));
  int32_t result = writeStepDelays(path, jiffies);
  for (size_t k = 0; k < images.size() && result == kResultOk; k++) {
    result = writeHotspot(path, static_cast<int32_t>(k), static_cast<uint16_t>(images[k]->xhot),
                          static_cast<uint16_t>(images[k]->yhot));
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
  std::vector<std::string> missing;
  size_t made = 0;
  for (size_t i = 0; i < kRoleCount; i++) {
    const RoleNames& role = roleNames()[i];
    std::string found;
    for (const std::string& n : role.names) {
      std::string path = cursors + "/" + n;
      if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        found = n;
        break;
      }
    }
    if (found.empty()) {
      missing.push_back(role.words);
      continue;
    }
    std::string path = cursors + "/" + found;
    char resolved[PATH_MAX];
    std::string real = realpath(path.c_str(), resolved) != nullptr ? resolved : path;
    auto same = written.find(real);
    if (same != written.end()) {
      files[i] = same->second;
      std::fprintf(out, "%s: %s, as %s\n", role.words, found.c_str(), same->second.c_str());
      continue;
    }
    XcursorImages* all = XcursorFilenameLoadAllImages(path.c_str());
    if (all == nullptr || all->nimage < 1) {
      if (all != nullptr) XcursorImagesDestroy(all);
      note(path, std::string(role.words) + ": libXcursor reads no image from it; left out");
      leftOut = true;
      continue;
    }
    std::vector<const XcursorImage*> images = imagesAtSize(*all, static_cast<uint32_t>(request.size));
    std::string problem;
    if (images.size() > static_cast<size_t>(kMaxImages)) {
      problem = "has " + std::to_string(images.size()) + " images; a pack's cursor has at most " + std::to_string(kMaxImages);
    }
    for (const XcursorImage* image : images) {
      if (problem.empty() && (image->width < 1 || image->height < 1 || image->width > kMaxSide || image->height > kMaxSide)) {
        problem = "an image of " + std::to_string(image->width) + " x " + std::to_string(image->height) +
                  "; a frame is at most 255 x 255";
      }
      if (problem.empty() && (image->xhot >= image->width || image->yhot >= image->height)) {
        problem = "a hotspot outside its image";
      }
    }
    std::string file = fileStem(role.words) + (images.size() == 1 ? ".cur" : ".ani");
    std::string target = staging + "/" + file;
    const bool checked = problem.empty();
    bool ok = checked;
    if (ok && images.size() == 1) {
      ok = writeStaticCursor(target, pictureOf(*images[0]), 32, static_cast<uint16_t>(images[0]->xhot),
                            static_cast<uint16_t>(images[0]->yhot), &problem);
    } else if (ok) {
      ok = writeAnimated(target, images, &problem);
    }
    if (ok && std::rename(target.c_str(), (pack.built + "/" + file).c_str()) != 0) {
      problem = std::string("cannot move it into the pack: ") + std::strerror(errno);
      ok = false;
    }
    uint32_t size = images.empty() ? 0 : images[0]->size;
    XcursorImagesDestroy(all);
    if (!ok && checked) {
      // A cursor that passed every check and still is not written: a pack
      // without it would replace the old one with part of one.
      note(request.out, "cannot write the pack: " + file + ": " + problem + kNothingWritten);
      abandonBuilt(&pack);
      return kExitFailed;
    }
    if (!ok) {
      note(path, std::string(role.words) + ": " + problem + "; left out");
      leftOut = true;
      continue;
    }
    files[i] = file;
    written[real] = file;
    made++;
    std::fprintf(out, "%s: %s, %zu %s at size %u -> %s\n", role.words, found.c_str(), images.size(),
                 images.size() == 1 ? "image" : "images", size, file.c_str());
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
