#include "themes/Theme.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "cursor/Playback.h"
#include "cursor/StaticCursor.h"
#include "files/Paths.h"
#include "files/RegularFile.h"
#include "files/SafeEdit.h"
#include "files/Shown.h"
#include "outputs/Xcursor.h"
#include "themes/CursorNames.h"
#include "themes/InfFile.h"
#include "themes/ThemeFolder.h"

namespace fs = std::filesystem;

namespace anitool {

const char kThemeImportHelp[] =
    "usage: anitool theme import SOURCE OUT [--name NAME] [--force] [--jobs N]\n"
    "       [--sizes LIST] [--json]\n"
    "\n"
    "Makes OUT an X11 cursor theme from a Windows cursor pack: SOURCE is the pack's\n"
    "folder or its .inf file. The .inf gives each file its role (normal select,\n"
    "busy, text select...): the values its install applies, else its scheme line,\n"
    "with a note where the two differ; without one, files are matched to roles by\n"
    "their X or CSS names (pointer.cur, progress.ani...) or the names packs use\n"
    "(Normal.ani, Busy.ani, Text Select.cur...). Files named after other X or CSS\n"
    "cursors (zoom-in.cur, grabbing.cur...) become those cursors. OUT gets an\n"
    "index.theme and cursors/ with an X11 cursor for each (from .ani, .cur and\n"
    ".ico files alike) and a link for each other name desktops ask for in it\n"
    "(left_ptr, default; watch, wait; xterm, text; hand2, pointer...).\n"
    "The theme inherits the machine's default or Adwaita theme when there is one.\n"
    "A file that cannot be read is named and left out, the rest is written, and the\n"
    "exit status is 1; when anything cannot be written, nothing is, and an old OUT\n"
    "stays as it was. An existing OUT is refused; --force replaces it only when it is\n"
    "a cursor theme as anitool makes one (an index.theme, a cursors folder, nothing\n"
    "else). --name sets the theme's name; --jobs N converts N files at once\n"
    "(default: one per core). --sizes LIST (nominal sizes of 1 to 256, each once,\n"
    "such as 24,32,48,64) writes each cursor at those sizes, as xcursor does: a\n"
    "frame's own image of a size as it is, else its largest image scaled to it with\n"
    "its hotspot. A file whose X11 cursor would come to more than 256 MB, scaled\n"
    "images too, is left out before any of it is decoded. --json prints one JSON\n"
    "document instead: each role's file, steps, sizes, hotspots and names, the\n"
    "notes, and the theme's summary with the exit status; errors too.\n";

const char kThemeExportHelp[] =
    "usage: anitool theme export XTHEME OUT [--size N] [--sizes LIST] [--name NAME]\n"
    "       [--force] [--max-output-mb N] [--json]\n"
    "\n"
    "Makes OUT a Windows cursor pack from an X11 cursor theme: for each role, the\n"
    "first of its names that XTHEME/cursors holds (links followed), at every size\n"
    "the cursor has (up to 256), as a 32-bit .ani with its delays and hotspots, or\n"
    "a .cur when it has one image; and an install.inf with the scheme and the value\n"
    "of each role. An existing OUT is refused; --force replaces it only when it is\n"
    "a pack as anitool makes one (an install.inf and the files of roles, nothing\n"
    "else). A pack whose files would come to more than N MB (default 256) is\n"
    "refused before anything is written, every size counted.\n"
    "\n"
    "Each frame holds its image of each size, a .cur one image of each. The size\n"
    "nearest N (default 32) gives the delays; each image keeps its own hotspot; a\n"
    "size whose steps differ from it is left out with a note. --size N alone\n"
    "writes the one size N, or the nearest the cursor has. --sizes LIST (nominal\n"
    "sizes, N,N,..., each once) writes those of them the cursor has, never scaled;\n"
    "one with none of them takes the nearest to the first. --sizes all is the\n"
    "default. --json prints one JSON document instead: each role's cursor, steps,\n"
    "sizes, hotspots, names and file, the notes, and the pack's summary with the\n"
    "exit status; errors too.\n";

namespace {

// As for `anitool xcursor` without --max-output-mb.
const uint64_t kMaxCursorBytes = uint64_t{256} << 20;
// Files of the pack's folder that match no role, named in one line.
const size_t kUnmatchedShown = 5;

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool isCursorFileName(const std::string& name) {
  std::string lower = lowerAscii(name);
  return endsWith(lower, ".ani") || endsWith(lower, ".cur") || endsWith(lower, ".ico");
}

bool isFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A line of the theme's index.theme holds no line break or other control
// character, whatever the pack's .inf held.
std::string oneLine(const std::string& text) {
  std::string out;
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    out.push_back(u < 0x20 || u == 0x7F ? ' ' : c);
  }
  return out;
}

// A name from the .inf, for one line however long it is.
std::string shortened(const std::string& text) {
  const size_t kShown = 120;
  return text.size() <= kShown ? text : text.substr(0, kShown) + "... (" + std::to_string(text.size()) + " bytes)";
}

// ---- which file plays which role ----

struct Assignment {
  std::array<std::string, kRoleCount> files;  // paths in the pack's folder, or empty
  // Of each group of extraCursorNames: a file named after it, or empty.
  std::vector<std::string> extras = std::vector<std::string>(extraCursorNames().size());
  std::string schemeName;
  bool leftOut = false;  // a file or entry the pack names did not make it
  bool fromInf = false;
};

// The theme's cursors by number: each role in role order, then each group
// of extraCursorNames.
size_t cursorCount() { return kRoleCount + extraCursorNames().size(); }
const std::vector<std::string>& namesOfCursor(size_t c) {
  return c < kRoleCount ? roleNames()[c].names : extraCursorNames()[c - kRoleCount];
}
std::string wordsOfCursor(size_t c) { return c < kRoleCount ? roleNames()[c].words : namesOfCursor(c).front(); }
const std::string& fileOfCursor(const Assignment& a, size_t c) {
  return c < kRoleCount ? a.files[c] : a.extras[c - kRoleCount];
}

bool readInf(const std::string& path, InfFile* inf, InfCharset* charset, std::string* why) {
  int fd = -1;
  if (openRegularFile(path, O_RDONLY, &fd, why) != FileCheck::kRegular) return false;
  // One byte past the limit tells a file that is too large.
  std::string bytes(kMaxInfBytes + 1, '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = read(fd, &bytes[got], bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) *why = std::strerror(errno);
      if (n < 0) {
        close(fd);
        return false;
      }
      break;
    }
    got += static_cast<size_t>(n);
  }
  close(fd);
  bytes.resize(got);
  std::string text;
  if (!decodeInfText(bytes, &text, why, charset)) return false;
  *inf = parseInf(text);
  return true;
}

// The last component of a path an .inf gives, for people.
std::string lastComponent(const std::string& given) {
  size_t slash = given.find_last_of("\\/");
  return shownName(shortened(slash == std::string::npos ? given : given.substr(slash + 1)));
}

// The roles whose value under Control Panel\Cursors names another file than
// the scheme line's list: the install applies the value, Mouse Properties
// lists the other, and the two need not have been meant alike.
void noteValuesOverList(const std::string& folder, const std::string& infPath, const InfScheme& scheme,
                        InfCharset charset, const Messages& m) {
  std::vector<std::string> differing;
  for (size_t i = 0; i < kRoleCount; i++) {
    const std::string& value = scheme.values[i];
    const std::string& listed = scheme.listed[i];
    if (value.empty() || listed.empty() || lowerAscii(value) == lowerAscii(listed)) continue;
    std::string valuePath;
    std::string listedPath;
    std::string why;
    if (resolvePackFile(folder, value, &valuePath, &why, charset) &&
        resolvePackFile(folder, listed, &listedPath, &why, charset) && realPath(valuePath) == realPath(listedPath)) {
      continue;
    }
    differing.push_back(std::string(roleNames()[i].words) + " " + lastComponent(value) + " (the line: " +
                        lastComponent(listed) + ")");
  }
  if (differing.empty()) return;
  std::fprintf(m.out, "%s: the scheme line names other files than the values the install applies, which are used: %s\n",
               shownName(infPath).c_str(), commaList(differing).c_str());
}

void assignFromInf(const std::string& folder, const std::string& infPath, const Messages& m, Assignment* a) {
  InfFile inf;
  InfCharset charset = InfCharset::kUtf8;
  std::string why;
  if (!readInf(infPath, &inf, &charset, &why)) {
    m.note(infPath, "cannot be read: " + why + "; matching files by name instead");
    a->leftOut = true;
    return;
  }
  for (const std::string& problem : inf.problems) m.note(infPath, problem);
  InfScheme scheme = readScheme(inf);
  for (const std::string& problem : scheme.problems) m.note(infPath, problem);
  for (const std::string& note : scheme.notes) std::fprintf(m.out, "%s: %s\n", shownName(infPath).c_str(), note.c_str());
  noteValuesOverList(folder, infPath, scheme, charset, m);
  a->leftOut = a->leftOut || !inf.problems.empty() || !scheme.problems.empty();
  a->schemeName = scheme.name;
  for (size_t i = 0; i < kRoleCount; i++) {
    if (scheme.files[i].empty()) continue;
    a->fromInf = true;
    std::string path;
    if (resolvePackFile(folder, scheme.files[i], &path, &why, charset)) {
      a->files[i] = path;
    } else {
      m.note(infPath, std::string(roleNames()[i].words) + ": " + shownName(shortened(scheme.files[i])) + ": " + why);
      a->leftOut = true;
    }
  }
  if (!a->fromInf) m.note(infPath, "names no cursor file for any role; matching files by name instead");
}

// A role's or extra cursor's file is path, unless a file before it in the
// folder is.
void takeFile(std::string* file, const std::string& path, const std::string& words, const Messages& m) {
  if (file->empty()) {
    *file = path;
    return;
  }
  std::fprintf(m.out, "%s: also %s; %s is used\n", shownName(fs::path(path).filename().string()).c_str(),
               words.c_str(), shownName(fs::path(*file).filename().string()).c_str());
}

// Beside the .inf's roles, the pack's files named after a cursor desktops
// ask for that none of them gives: a role the .inf leaves empty
// (sb_up_arrow.cur), or an extra cursor (grabbing.cur, zoom-in.cur).
void assignNamedFiles(const std::string& folder, const Messages& m, Assignment* a) {
  std::set<std::string> used;
  std::array<bool, kRoleCount> given{};
  for (size_t i = 0; i < kRoleCount; i++) {
    given[i] = !a->files[i].empty();
    if (given[i]) used.insert(realPath(a->files[i]));
  }
  for (const std::string& name : folderNames(folder)) {
    if (!isCursorFileName(name)) continue;
    int role = roleOfCursorName(name);
    int extra = extraOfFileName(name);
    if (role >= 0 && given[static_cast<size_t>(role)]) role = -1;
    if (role < 0 && extra < 0) continue;
    std::string path = folder + "/" + name;
    std::string why;
    if (!checkInsidePack(folder, path, &why)) {
      m.note(path, why);
      a->leftOut = true;
      continue;
    }
    // A file the .inf gives a role plays that role only.
    if (used.count(realPath(path)) > 0) continue;
    if (role >= 0) {
      takeFile(&a->files[static_cast<size_t>(role)], path, roleNames()[static_cast<size_t>(role)].words, m);
    } else {
      takeFile(&a->extras[static_cast<size_t>(extra)], path, extraCursorNames()[static_cast<size_t>(extra)].front(), m);
    }
  }
}

void assignByName(const std::string& folder, const Messages& m, Assignment* a) {
  std::vector<std::string> unmatched;
  for (const std::string& name : folderNames(folder)) {
    if (!isCursorFileName(name)) continue;
    // The name as listed: no search in any case, which would read the
    // folder again for each of its files.
    std::string path = folder + "/" + name;
    std::string why;
    if (!checkInsidePack(folder, path, &why)) {
      m.note(folder + "/" + name, why);
      a->leftOut = true;
      continue;
    }
    int role = roleOfFileName(name);
    int extra = role < 0 ? extraOfFileName(name) : -1;
    if (role >= 0) {
      takeFile(&a->files[static_cast<size_t>(role)], path, roleNames()[static_cast<size_t>(role)].words, m);
    } else if (extra >= 0) {
      takeFile(&a->extras[static_cast<size_t>(extra)], path, extraCursorNames()[static_cast<size_t>(extra)].front(), m);
    } else {
      unmatched.push_back(name);
    }
  }
  if (!unmatched.empty()) {
    std::string names;
    for (size_t i = 0; i < unmatched.size() && i < kUnmatchedShown; i++) {
      names += (i > 0 ? ", " : "") + shownName(unmatched[i]);
    }
    if (unmatched.size() > kUnmatchedShown) names += " and " + std::to_string(unmatched.size() - kUnmatchedShown) + " more";
    std::fprintf(m.out, "no role by name for %s\n", names.c_str());
  }
}

// The pack's .inf in its folder: install.inf in any case, else the first
// .inf by name.
std::string findInf(const std::string& folder, const Messages& m) {
  std::vector<std::string> infs;
  for (const std::string& name : folderNames(folder)) {
    if (endsWith(lowerAscii(name), ".inf")) infs.push_back(name);
  }
  if (infs.empty()) return "";
  std::string chosen = infs.front();
  for (const std::string& name : infs) {
    if (lowerAscii(name) == "install.inf") chosen = name;
  }
  if (infs.size() > 1) {
    std::fprintf(m.out, "%s: %zu .inf files; reading %s\n", shownName(folder).c_str(), infs.size(),
                 shownName(chosen).c_str());
  }
  return folder + "/" + chosen;
}

// ---- the theme's folder ----

// The theme this one falls back to for names it lacks: the machine's
// default theme, else Adwaita, where the search path of libXcursor holds
// one with cursors; never the theme being written.
std::string inheritedTheme(const std::string& outReal) {
  std::vector<std::string> folders;
  const char* path = std::getenv("XCURSOR_PATH");
  std::string search = path != nullptr ? path
                                       : "~/.local/share/icons:~/.icons:/usr/share/icons:/usr/share/pixmaps:"
                                         "/usr/X11R6/lib/X11/icons";
  const char* home = std::getenv("HOME");
  size_t start = 0;
  while (start <= search.size()) {
    size_t colon = search.find(':', start);
    std::string folder = search.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!folder.empty() && folder[0] == '~') folder = (home != nullptr ? home : "") + folder.substr(1);
    if (!folder.empty()) folders.push_back(folder);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  for (const char* theme : {"default", "Adwaita"}) {
    for (const std::string& folder : folders) {
      std::string at = folder + "/" + theme;
      if (isFolder(at + "/cursors") && realPath(at) != outReal) return theme;
    }
  }
  return "";
}

struct Job {
  std::string file;  // in the pack's folder
  size_t first = 0;  // the first cursor of the theme it plays, as cursorCount numbers them
  // Filled by the job.
  bool ok = false;
  bool writeFailed = false;  // not the file's fault: the theme is not written at all
  std::string why;
  std::string facts;  // frames, steps, sizes
  ThemeRole role;     // the same as fields: frames, steps and sizes
};

std::string sizesOf(const PlaybackPlan& plan) {
  std::set<std::pair<int32_t, int32_t>> sizes;
  for (size_t i = 0; i < plan.frames.size(); i++) {
    for (const SizedImage& image : sizedImages(plan, i)) sizes.emplace(image.width, image.height);
  }
  std::string out;
  for (const auto& s : sizes) out += (out.empty() ? "" : ", ") + std::to_string(s.first) + "x" + std::to_string(s.second);
  return out;
}

// Each size the frames hold, as sizesOf lists them, with the hotspot of the
// first step's frame there, else of the first frame that holds it.
std::vector<ThemeSize> sizeList(const PlaybackPlan& plan) {
  std::vector<size_t> order;
  if (!plan.steps.empty() && plan.steps[0].frame >= 0 &&
      static_cast<uint64_t>(plan.steps[0].frame) < plan.frames.size()) {
    order.push_back(static_cast<size_t>(plan.steps[0].frame));
  }
  for (size_t i = 0; i < plan.frames.size(); i++) order.push_back(i);
  std::map<std::pair<int32_t, int32_t>, ThemeSize> sizes;
  for (size_t i : order) {
    for (const SizedImage& image : sizedImages(plan, i)) {
      sizes.emplace(std::make_pair(image.width, image.height),
                    ThemeSize{image.width, image.height, image.hotspotX, image.hotspotY});
    }
  }
  std::vector<ThemeSize> list;
  for (const auto& size : sizes) list.push_back(size.second);
  return list;
}

std::string plural(size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// What writeXcursor refuses for the cursor's own sake, found before it is
// written so that a failure of the write is a failure to write; empty for
// a cursor it takes.
std::string xcursorRefusal(const PlaybackPlan& plan) {
  if (plan.steps.empty()) return "has no step to show";
  if (plan.steps.size() > kXcursorMaxImages) {
    return "has " + plural(plan.steps.size(), "step", "steps") + "; libXcursor reads at most " +
           std::to_string(kXcursorMaxImages);
  }
  if (xcursorImageCount(plan) > kXcursorMaxImages) {
    return "its steps come to " + std::to_string(xcursorImageCount(plan)) + " images; libXcursor reads at most " +
           std::to_string(kXcursorMaxImages);
  }
  if (xcursorImageBytes(plan) > kMaxCursorBytes) {
    return "its X11 cursor would come to more than " + std::to_string(kMaxCursorBytes >> 20) + " MB";
  }
  return "";
}

// Written in a folder of the job's own beside cursors/ and moved in: a new
// file's write holds its folder's lock from start to end, so jobs writing
// straight into cursors/ would take turns.
bool writeJobCursor(Job* job, const std::string& cursors, const std::string& file, PlaybackPlan* plan) {
  std::string detail;
  const std::string& name = namesOfCursor(job->first).front();
  const std::string own = fs::path(cursors).parent_path().string() + "/.job-" + name;
  if (mkdir(own.c_str(), 0700) != 0) {
    job->why = std::string("cannot write its X11 cursor: cannot make a folder for it: ") + std::strerror(errno);
    job->writeFailed = true;
    return false;
  }
  LoadFailure failure;
  bool written = writeXcursor(own + "/" + name, file, plan, &failure, &detail);
  if (written && std::rename((own + "/" + name).c_str(), (cursors + "/" + name).c_str()) != 0) {
    detail = std::string("cannot move it into cursors/: ") + std::strerror(errno);
    unlink((own + "/" + name).c_str());
    written = false;
  }
  rmdir(own.c_str());
  if (written) return true;
  // A frame that does not load is the file's fault, not the disk's.
  if (failure.result != kResultOk) {
    job->why = loadFailureWords(failure);
  } else {
    job->why = "cannot write its X11 cursor: " + detail;
    job->writeFailed = true;
  }
  return false;
}

// Each job reads its file and writes its X11 cursor on its own thread: the
// loads run side by side (AniHost's callbacks find their load by thread).
// The cursor is budgeted from its probes and directories before anything
// is decoded, its images at the sizes asked for (scaled ones too), then
// loaded a frame at a time as the X11 cursor is made.
void runJob(Job* job, const std::string& cursors, const std::vector<int32_t>& sizes) {
  const std::string& file = job->file;
  PlaybackPlan plan;
  if (!planAnyCursor(file, &plan, &job->why)) return;
  plan.sizes = sizes;
  std::string refused = xcursorRefusal(plan);
  if (!refused.empty()) {
    job->why = refused;
    return;
  }
  if (!writeJobCursor(job, cursors, file, &plan)) return;
  job->facts = plural(plan.frames.size(), "frame", "frames") + ", " +
               plural(plan.steps.size(), "step", "steps") + ", " + sizesOf(plan);
  job->role.frames = plan.frames.size();
  job->role.steps = plan.steps.size();
  job->role.sizes = sizeList(plan);
  job->ok = true;
}

void runJobs(std::vector<Job>* jobs, const std::string& cursors, const std::vector<int32_t>& sizes, int threads,
             bool progress, std::FILE* err) {
  runOnThreads(
      jobs->size(), threads,
      [&](size_t i) {
        runJob(&(*jobs)[i], cursors, sizes);
        return true;
      },
      progress ? err : nullptr, "converting", "files");
}

// ---- the import's steps ----
//
// Each step takes the job as the steps before it left it and returns
// kExitOk to go on, or kExitFailed with its message printed; the last step
// removes what was built when any failed.

struct ImportJob {
  std::string folder;   // the pack's
  std::string infPath;  // its .inf, or empty
  OutFolder theme;
  bool built = false;   // theme.built exists: removed unless put in place
  std::string cursors;  // theme.built's cursors/
  Assignment assignment;
  std::vector<Job> jobs;                // one per file, however many roles it plays
  std::vector<size_t> jobOf = std::vector<size_t>(cursorCount());  // of each cursor that has a file
  // For the last line.
  size_t roles = 0;
  size_t extras = 0;  // extra cursors written
  size_t names = 0;
  std::vector<std::string> missing;
  std::string name;
  std::string inherits;
};

const char kNothingWritten[] = "; nothing written";

// The pack: a folder, with the .inf found in it, or the .inf itself.
int findPack(const ImportRequest& request, const Messages& m, ImportJob* job) {
  struct stat st;
  if (stat(request.source.c_str(), &st) != 0) {
    m.note(request.source, "no such folder or .inf file");
    return kExitFailed;
  }
  if (S_ISDIR(st.st_mode)) {
    job->folder = request.source;
    job->infPath = findInf(job->folder, m);
  } else if (S_ISREG(st.st_mode)) {
    job->infPath = request.source;
    job->folder = parentFolder(request.source);
  } else {
    m.note(request.source, "neither a folder nor an .inf file");
    return kExitFailed;
  }
  return kExitOk;
}

// The theme's folder: new, or a theme that --force replaces.
int checkThemeFolder(const ImportRequest& request, const Messages& m, ImportJob* job) {
  job->theme.path = request.out;
  job->theme.kind = "cursor theme";
  job->theme.required = {"index.theme", "cursors/"};
  std::string why;
  if (checkOutFolder(&job->theme, request.force, job->folder, &why)) return kExitOk;
  m.note(request.out, why);
  return kExitFailed;
}

// Each role's file, from the .inf's scheme or else by the files' names; one
// conversion per file, however many roles it plays.
int planConversions(const ImportRequest& request, const Messages& m, ImportJob* job) {
  Assignment& a = job->assignment;
  if (!job->infPath.empty()) assignFromInf(job->folder, job->infPath, m, &a);
  if (a.fromInf) {
    assignNamedFiles(job->folder, m, &a);
  } else {
    assignByName(job->folder, m, &a);
  }
  std::map<std::string, size_t> byFile;
  for (size_t i = 0; i < cursorCount(); i++) {
    const std::string& file = fileOfCursor(a, i);
    if (file.empty()) continue;
    std::string key = realPath(file);
    auto found = byFile.emplace(key.empty() ? file : key, job->jobs.size());
    if (found.second) {
      Job conversion;
      conversion.file = file;
      conversion.first = i;
      job->jobs.push_back(conversion);
    }
    job->jobOf[i] = found.first->second;
  }
  if (!job->jobs.empty()) return kExitOk;
  m.note(request.source, "no cursor file for any role; nothing written");
  return kExitFailed;
}

int makeThemeFolder(const ImportRequest& request, const Messages& m, ImportJob* job) {
  std::string why;
  if (!makeBuiltFolder(&job->theme, &why)) {
    m.note(request.out, why);
    return kExitFailed;
  }
  job->built = true;
  job->cursors = job->theme.built + "/cursors";
  if (mkdir(job->cursors.c_str(), 0755) == 0) return kExitOk;
  m.note(request.out, std::string("cannot make its cursors folder: ") + std::strerror(errno));
  return kExitFailed;
}

// Every file converted, and the moves into cursors/ made durable at once,
// as each file's own write is.
int convertFiles(const ImportRequest& request, const Messages& m, ImportJob* job) {
  int threads = request.jobs > 0 ? request.jobs : static_cast<int>(std::thread::hardware_concurrency());
  threads = std::max(1, std::min({threads, kMaxJobs, static_cast<int>(job->jobs.size())}));
  runJobs(&job->jobs, job->cursors, request.sizes, threads, request.progress, m.err);
  // A cursor that could not be written is no fault of its file: a theme
  // without it would replace the old one with part of one.
  for (size_t i = 0; i < cursorCount(); i++) {
    const Job* conversion = fileOfCursor(job->assignment, i).empty() ? nullptr : &job->jobs[job->jobOf[i]];
    if (conversion == nullptr || !conversion->writeFailed) continue;
    m.note(request.out, "cannot write the theme: " + wordsOfCursor(i) + ": " + conversion->why + kNothingWritten);
    return kExitFailed;
  }
  int folderFd = open(job->cursors.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool flushed = folderFd >= 0 && fsync(folderFd) == 0;
  if (!flushed) {
    m.note(request.out, std::string("cannot write the theme: cannot flush cursors/: ") + std::strerror(errno) +
                            kNothingWritten);
  }
  if (folderFd >= 0) close(folderFd);
  return flushed ? kExitOk : kExitFailed;
}

// The links of each other name of a role to its cursor; false once one
// cannot be made, after which no more are tried.
bool linkNames(const ImportRequest& request, const Messages& m, const std::vector<std::string>& names,
               const std::string& target, const std::string& cursors) {
  for (const std::string& name : names) {
    if (name == target || symlink(target.c_str(), (cursors + "/" + name).c_str()) == 0) continue;
    m.note(request.out, "cannot write the theme: cannot link " + name + ": " + std::strerror(errno) + kNothingWritten);
    return false;
  }
  return true;
}

// A line for each role in role order, then for each extra cursor, and the
// links of each that has its cursor.
int linkRoles(const ImportRequest& request, const Messages& m, ImportJob* job) {
  bool linkFailed = false;
  for (size_t i = 0; i < cursorCount(); i++) {
    const std::vector<std::string>& names = namesOfCursor(i);
    std::string words = wordsOfCursor(i);
    if (fileOfCursor(job->assignment, i).empty()) {
      if (i < kRoleCount) job->missing.push_back(words);
      continue;
    }
    const Job& conversion = job->jobs[job->jobOf[i]];
    ThemeRole record = conversion.role;
    record.role = words;
    record.source = conversion.file;
    if (!conversion.ok) {
      m.note(conversion.file, words + ": " + conversion.why + "; left out");
      job->assignment.leftOut = true;
      record.problem = conversion.why;
      if (request.report != nullptr) request.report->roles.push_back(record);
      continue;
    }
    if (!linkFailed) linkFailed = !linkNames(request, m, names, namesOfCursor(conversion.first).front(), job->cursors);
    (i < kRoleCount ? job->roles : job->extras)++;
    job->names += names.size();
    if (conversion.first != i) record.sameAs = wordsOfCursor(conversion.first);
    record.names = names;
    if (request.report != nullptr) {
      request.report->roles.push_back(record);
      continue;
    }
    std::string file = shownName(fs::path(conversion.file).filename().string());
    std::string what = conversion.first == i ? conversion.facts : "as " + wordsOfCursor(conversion.first);
    std::fprintf(m.out, "%s: %s, %s (%s%s)\n", words.c_str(), file.c_str(), what.c_str(), names.front().c_str(),
                 names.size() > 1 ? (" and " + plural(names.size() - 1, "more name", "more names")).c_str() : "");
  }
  bool none = job->roles + job->extras == 0;
  if (none) m.note(request.source, "no cursor could be converted; nothing written");
  return none || linkFailed ? kExitFailed : kExitOk;
}

// index.theme, and the theme put in place.
int writeIndex(const ImportRequest& request, const Messages& m, ImportJob* job) {
  std::string packName = fs::path(realPath(job->folder)).filename().string();
  job->name = oneLine(!request.name.empty()                ? request.name
                      : !job->assignment.schemeName.empty() ? job->assignment.schemeName
                                                            : packName);
  job->inherits = inheritedTheme(realPath(request.out));
  std::string index = "[Icon Theme]\nName=" + job->name + "\nComment=" +
                      oneLine("Cursors of " + packName + ", made by anitool") + "\n" +
                      (job->inherits.empty() ? "" : "Inherits=" + job->inherits + "\n");
  std::string why;
  if (writeBuiltFile(job->theme, "index.theme", index, &why) && putInPlace(&job->theme, &why)) return kExitOk;
  m.note(request.out, "cannot write the theme: " + why + kNothingWritten);
  return kExitFailed;
}

void reportTheme(const ImportRequest& request, const Messages& m, const ImportJob& job) {
  if (request.report != nullptr) {
    request.report->written = true;
    request.report->name = job.name;
    request.report->roleCount = job.roles;
    request.report->extraCount = job.extras;
    request.report->names = job.names;
    request.report->inherits = job.inherits;
    return;
  }
  std::string extras = job.extras == 0 ? "" : " and " + plural(job.extras, "more cursor", "more cursors");
  std::fprintf(m.out, "%s: cursor theme \"%s\" with %zu of %zu roles%s, %zu names%s\n", shownName(request.out).c_str(),
               shownText(job.name).c_str(), job.roles, kRoleCount, extras.c_str(), job.names,
               job.inherits.empty() ? "; inherits no theme" : ("; inherits " + job.inherits).c_str());
  if (!job.missing.empty()) std::fprintf(m.out, "no file for: %s\n", commaList(job.missing).c_str());
}

// What was built goes unless it was put in place; a theme written without
// every file the pack names is still a failure.
int finishImport(ImportJob* job, int status) {
  if (status != kExitOk) {
    if (job->built) abandonBuilt(&job->theme);
    return status;
  }
  return job->assignment.leftOut ? kExitFailed : kExitOk;
}

}  // namespace

void runOnThreads(size_t count, int threads, const std::function<bool(size_t)>& job, std::FILE* progress,
                  const char* what, const char* items) {
  std::atomic<size_t> next{0};
  std::atomic<size_t> done{0};
  std::atomic<bool> stopped{false};
  std::mutex printing;
  auto work = [&]() {
    for (size_t i = next++; i < count && !stopped; i = next++) {
      if (!job(i)) stopped = true;
      size_t finished = ++done;
      if (progress != nullptr) {
        std::lock_guard<std::mutex> hold(printing);
        std::fprintf(progress, "\r%s: %zu of %zu %s", what, finished, count, items);
        std::fflush(progress);
      }
    }
  };
  std::vector<std::thread> pool;
  try {
    for (int t = 1; t < threads; t++) pool.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer threads than asked: those that started do all the work.
  }
  work();
  for (std::thread& thread : pool) thread.join();
  if (progress != nullptr && count > 0) {
    std::fprintf(progress, "\r\033[K");
    std::fflush(progress);
  }
}

bool openThemeMessages(ThemeReport* report, const std::string& subject, std::FILE* out, std::FILE* err,
                       ThemeMessages* messages) {
  messages->m = Messages{out, err};
  if (report == nullptr) return true;
  if (!openNoteLog(&messages->log)) {
    report->notes.push_back(Note{subject, std::string("cannot gather the report: ") + std::strerror(errno)});
    return false;
  }
  messages->m = Messages{messages->log.out, err, &messages->log};
  return true;
}

void closeThemeMessages(ThemeReport* report, ThemeMessages* messages, const std::vector<std::string>& missing) {
  if (report == nullptr) return;
  closeNoteLog(&messages->log);
  report->notes = std::move(messages->log.notes);
  report->missing = missing;
}

int importTheme(const ImportRequest& request, std::FILE* out, std::FILE* err) {
  ThemeMessages messages;
  if (!openThemeMessages(request.report, request.out, out, err, &messages)) return kExitFailed;
  const Messages& m = messages.m;
  ImportJob job;
  int status = findPack(request, m, &job);
  if (status == kExitOk) status = checkThemeFolder(request, m, &job);
  if (status == kExitOk) status = planConversions(request, m, &job);
  if (status == kExitOk) status = makeThemeFolder(request, m, &job);
  if (status == kExitOk) status = convertFiles(request, m, &job);
  if (status == kExitOk) status = linkRoles(request, m, &job);
  if (status == kExitOk) status = writeIndex(request, m, &job);
  if (status == kExitOk) reportTheme(request, m, job);
  closeThemeMessages(request.report, &messages, job.missing);
  return finishImport(&job, status);
}

}  // namespace anitool
