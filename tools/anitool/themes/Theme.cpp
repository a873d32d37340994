#include "themes/Theme.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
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
#include "files/RegularFile.h"
#include "files/SafeEdit.h"
#include "files/Shown.h"
#include "outputs/Xcursor.h"
#include "themes/CursorNames.h"
#include "themes/InfFile.h"
#include "themes/ThemeFolder.h"

namespace fs = std::filesystem;

namespace anitool {

const char kThemeHelp[] =
    "usage: anitool theme import SOURCE OUT [--name NAME] [--force] [--jobs N]\n"
    "\n"
    "Makes OUT an X11 cursor theme from a Windows cursor pack: SOURCE is the pack's\n"
    "folder or its .inf file. The .inf's scheme gives each file its role (normal\n"
    "select, busy, text select...); without one, files are matched to roles by the\n"
    "names packs use (Normal.ani, Busy.ani, Text Select.cur...). OUT gets an\n"
    "index.theme and cursors/ with an X11 cursor for each role (from .ani, .cur and\n"
    ".ico files alike) and a link for each other name desktops ask for in it\n"
    "(left_ptr, default; watch, wait; xterm, text; hand2, pointer...).\n"
    "The theme inherits the machine's default or Adwaita theme when there is one.\n"
    "A file that cannot be read is named and left out, the rest is written, and the\n"
    "exit status is 1; when anything cannot be written, nothing is, and an old OUT\n"
    "stays as it was. An existing OUT is refused; --force replaces it only when it is\n"
    "a cursor theme as anitool makes one (an index.theme, a cursors folder, nothing\n"
    "else). --name sets the theme's name; --jobs N converts N files at once\n"
    "(default: one per core).\n"
    "\n"
    "usage: anitool theme export XTHEME OUT [--size N] [--name NAME] [--force]\n"
    "       [--max-output-mb N]\n"
    "\n"
    "Makes OUT a Windows cursor pack from an X11 cursor theme: for each role, the\n"
    "first of its names that XTHEME/cursors holds (links followed), at nominal size\n"
    "N (default 32) or the nearest the cursor has, as a 32-bit .ani with its delays\n"
    "and hotspots, or a .cur when it has one image; and an install.inf with the\n"
    "scheme and the value of each role. An existing OUT is refused; --force replaces\n"
    "it only when it is a pack as anitool makes one (an install.inf and the files of\n"
    "roles, nothing else). A pack whose files would come to more than N MB\n"
    "(default 256) is refused before anything is written.\n";

namespace {

const int kExitOk = 0;
const int kExitFailed = 1;
const int kExitUsage = 2;

// As for `anitool xcursor` without --max-output-mb.
const uint64_t kMaxCursorBytes = uint64_t{256} << 20;
const int kMaxJobs = 256;
// Files of the pack's folder that match no role, named in one line.
const size_t kUnmatchedShown = 5;

std::string lowerAscii(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool isCursorFileName(const std::string& name) {
  std::string lower = lowerAscii(name);
  return endsWith(lower, ".ani") || endsWith(lower, ".cur") || endsWith(lower, ".ico");
}

std::string realPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

bool isFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> folderNames(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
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

struct Messages {
  std::FILE* out;
  std::FILE* err;
  void note(const std::string& subject, const std::string& text) const {
    std::fprintf(err, "anitool: %s: %s\n", shownName(subject).c_str(), text.c_str());
  }
};

// ---- which file plays which role ----

struct Assignment {
  std::array<std::string, kRoleCount> files;  // paths in the pack's folder, or empty
  std::string schemeName;
  bool leftOut = false;  // a file or entry the pack names did not make it
  bool fromInf = false;
};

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
    if (role < 0) {
      unmatched.push_back(name);
      continue;
    }
    std::string& file = a->files[static_cast<size_t>(role)];
    if (file.empty()) {
      file = path;
    } else {
      std::fprintf(m.out, "%s: also %s; %s is used\n", shownName(name).c_str(),
                   roleNames()[static_cast<size_t>(role)].words, shownName(fs::path(file).filename().string()).c_str());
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
  size_t firstRole = 0;
  // Filled by the job.
  bool ok = false;
  bool writeFailed = false;  // not the file's fault: the theme is not written at all
  std::string why;
  std::string facts;  // frames, steps, sizes
};

std::string sizesOf(const PlaybackPlan& plan) {
  std::set<std::pair<int32_t, int32_t>> sizes;
  for (const std::vector<PlannedImage>& frame : plan.frames) {
    for (const PlannedImage& image : frame) sizes.emplace(image.width, image.height);
  }
  std::string out;
  for (const auto& s : sizes) out += (out.empty() ? "" : ", ") + std::to_string(s.first) + "x" + std::to_string(s.second);
  return out;
}

std::string plural(size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Each job reads its file and writes its X11 cursor on its own thread: the
// loads run side by side (AniHost's callbacks find their load by thread).
// The cursor is budgeted from its probes and directories before anything
// is decoded, then loaded a frame at a time as the X11 cursor is made.
void runJob(Job* job, const std::string& cursors) {
  std::unique_ptr<StaticAsAni> made;
  std::string file;
  PlaybackPlan plan;
  job->ok = planAnyCursor(job->file, &made, &file, &plan, &job->why);
  if (!job->ok) return;
  job->ok = false;
  // What writeXcursor refuses for the cursor's own sake is found here, so
  // that a failure of the write below is a failure to write.
  if (plan.steps.empty()) {
    job->why = "has no step to show";
    return;
  }
  if (plan.steps.size() > kXcursorMaxImages) {
    job->why = "has " + plural(plan.steps.size(), "step", "steps") + "; libXcursor reads at most " +
               std::to_string(kXcursorMaxImages);
    return;
  }
  if (xcursorImageCount(plan) > kXcursorMaxImages) {
    job->why = "its steps come to " + std::to_string(xcursorImageCount(plan)) + " images; libXcursor reads at most " +
               std::to_string(kXcursorMaxImages);
    return;
  }
  if (xcursorImageBytes(plan) > kMaxCursorBytes) {
    job->why = "its X11 cursor would come to more than " + std::to_string(kMaxCursorBytes >> 20) + " MB";
    return;
  }
  // Written in a folder of the job's own beside cursors/ and moved in: a
  // new file's write holds its folder's lock from start to end, so jobs
  // writing straight into cursors/ would take turns.
  std::string detail;
  const std::string& name = roleNames()[job->firstRole].names.front();
  const std::string own = fs::path(cursors).parent_path().string() + "/.job-" + name;
  if (mkdir(own.c_str(), 0700) != 0) {
    job->why = std::string("cannot write its X11 cursor: cannot make a folder for it: ") + std::strerror(errno);
    job->writeFailed = true;
    return;
  }
  LoadFailure failure;
  bool written = writeXcursor(own + "/" + name, file, &plan, &failure, &detail);
  if (written && std::rename((own + "/" + name).c_str(), (cursors + "/" + name).c_str()) != 0) {
    detail = std::string("cannot move it into cursors/: ") + std::strerror(errno);
    unlink((own + "/" + name).c_str());
    written = false;
  }
  rmdir(own.c_str());
  if (!written) {
    // A frame that does not load is the file's fault, not the disk's.
    if (failure.result != kResultOk) {
      job->why = loadFailureWords(failure);
    } else {
      job->why = "cannot write its X11 cursor: " + detail;
      job->writeFailed = true;
    }
    return;
  }
  job->facts = plural(plan.frames.size(), "frame", "frames") + ", " +
               plural(plan.steps.size(), "step", "steps") + ", " + sizesOf(plan);
  job->ok = true;
}

void runJobs(std::vector<Job>* jobs, const std::string& cursors, int threads, bool progress, std::FILE* err) {
  std::atomic<size_t> next{0};
  std::atomic<size_t> done{0};
  std::mutex printing;
  auto work = [&]() {
    for (size_t i = next++; i < jobs->size(); i = next++) {
      runJob(&(*jobs)[i], cursors);
      size_t finished = ++done;
      if (progress) {
        std::lock_guard<std::mutex> hold(printing);
        std::fprintf(err, "\rconverting: %zu of %zu files", finished, jobs->size());
        std::fflush(err);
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
  if (progress && !jobs->empty()) {
    std::fprintf(err, "\r\033[K");
    std::fflush(err);
  }
}

}  // namespace

int importTheme(const ImportRequest& request, std::FILE* out, std::FILE* err) {
  Messages m{out, err};
  // The pack.
  std::string folder;
  std::string infPath;
  struct stat st;
  if (stat(request.source.c_str(), &st) != 0) {
    m.note(request.source, "no such folder or .inf file");
    return kExitFailed;
  }
  if (S_ISDIR(st.st_mode)) {
    folder = request.source;
    infPath = findInf(folder, m);
  } else if (S_ISREG(st.st_mode)) {
    infPath = request.source;
    folder = fs::path(request.source).parent_path().string();
    if (folder.empty()) folder = ".";
  } else {
    m.note(request.source, "neither a folder nor an .inf file");
    return kExitFailed;
  }
  // The theme's folder: new, or a theme that --force replaces.
  OutFolder theme;
  theme.path = request.out;
  theme.kind = "cursor theme";
  theme.required = {"index.theme", "cursors/"};
  std::string why;
  if (!checkOutFolder(&theme, request.force, folder, &why)) {
    m.note(request.out, why);
    return kExitFailed;
  }
  const std::string& outPath = request.out;

  Assignment a;
  if (!infPath.empty()) assignFromInf(folder, infPath, m, &a);
  if (!a.fromInf) assignByName(folder, m, &a);

  // One conversion per file, however many roles it plays.
  std::vector<Job> jobs;
  std::array<size_t, kRoleCount> jobOf{};
  std::map<std::string, size_t> byFile;
  for (size_t i = 0; i < kRoleCount; i++) {
    if (a.files[i].empty()) continue;
    std::string key = realPath(a.files[i]);
    auto found = byFile.emplace(key.empty() ? a.files[i] : key, jobs.size());
    if (found.second) {
      Job job;
      job.file = a.files[i];
      job.firstRole = i;
      jobs.push_back(job);
    }
    jobOf[i] = found.first->second;
  }
  if (jobs.empty()) {
    m.note(request.source, "no cursor file for any role; nothing written");
    return kExitFailed;
  }

  if (!makeBuiltFolder(&theme, &why)) {
    m.note(outPath, why);
    return kExitFailed;
  }
  const std::string cursors = theme.built + "/cursors";
  if (mkdir(cursors.c_str(), 0755) != 0) {
    m.note(outPath, std::string("cannot make its cursors folder: ") + std::strerror(errno));
    abandonBuilt(&theme);
    return kExitFailed;
  }

  int threads = request.jobs > 0 ? request.jobs : static_cast<int>(std::thread::hardware_concurrency());
  threads = std::max(1, std::min({threads, kMaxJobs, static_cast<int>(jobs.size())}));
  runJobs(&jobs, cursors, threads, request.progress, err);
  // A cursor that could not be written is no fault of its file: a theme
  // without it would replace the old one with part of one.
  const char kNothingWritten[] = "; nothing written";
  for (size_t i = 0; i < kRoleCount; i++) {
    const Job* job = a.files[i].empty() ? nullptr : &jobs[jobOf[i]];
    if (job == nullptr || !job->writeFailed) continue;
    m.note(outPath, "cannot write the theme: " + std::string(roleNames()[i].words) + ": " + job->why + kNothingWritten);
    abandonBuilt(&theme);
    return kExitFailed;
  }
  // The moves into cursors/ made durable at once, as each file's own write is.
  int folderFd = open(cursors.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool flushed = folderFd >= 0 && fsync(folderFd) == 0;
  if (!flushed) m.note(outPath, std::string("cannot write the theme: cannot flush cursors/: ") + std::strerror(errno) + kNothingWritten);
  if (folderFd >= 0) close(folderFd);
  if (!flushed) {
    abandonBuilt(&theme);
    return kExitFailed;
  }

  // Lines in role order, and the links of each role that has its cursor.
  size_t roles = 0;
  size_t names = 0;
  bool linkFailed = false;
  std::vector<std::string> missing;
  for (size_t i = 0; i < kRoleCount; i++) {
    const RoleNames& role = roleNames()[i];
    if (a.files[i].empty()) {
      missing.push_back(role.words);
      continue;
    }
    const Job& job = jobs[jobOf[i]];
    std::string file = shownName(fs::path(job.file).filename().string());
    if (!job.ok) {
      m.note(job.file, std::string(role.words) + ": " + job.why + "; left out");
      a.leftOut = true;
      continue;
    }
    const std::string& target = roleNames()[job.firstRole].names.front();
    size_t linked = 0;
    for (const std::string& name : role.names) {
      if (name == target) continue;
      if (!linkFailed && symlink(target.c_str(), (cursors + "/" + name).c_str()) != 0) {
        m.note(outPath, "cannot write the theme: cannot link " + name + ": " + std::strerror(errno) + kNothingWritten);
        linkFailed = true;
      }
      linked++;
    }
    roles++;
    names += role.names.size();
    std::string what = job.firstRole == i ? job.facts : "as " + std::string(roleNames()[job.firstRole].words);
    std::fprintf(out, "%s: %s, %s (%s%s)\n", role.words, file.c_str(), what.c_str(), role.names.front().c_str(),
                 role.names.size() > 1 ? (" and " + plural(role.names.size() - 1, "more name", "more names")).c_str() : "");
  }
  if (roles == 0 || linkFailed) {
    if (roles == 0) m.note(request.source, "no cursor could be converted; nothing written");
    abandonBuilt(&theme);
    return kExitFailed;
  }

  std::string name = oneLine(!request.name.empty()      ? request.name
                             : !a.schemeName.empty() ? a.schemeName
                                                     : fs::path(realPath(folder)).filename().string());
  std::string inherits = inheritedTheme(realPath(outPath));
  std::string index = "[Icon Theme]\nName=" + name + "\nComment=" +
                      oneLine("Cursors of " + fs::path(realPath(folder)).filename().string() + ", made by anitool") +
                      "\n" + (inherits.empty() ? "" : "Inherits=" + inherits + "\n");
  if (!writeBuiltFile(theme, "index.theme", index, &why) || !putInPlace(&theme, &why)) {
    abandonBuilt(&theme);
    m.note(outPath, "cannot write the theme: " + why + kNothingWritten);
    return kExitFailed;
  }

  std::fprintf(out, "%s: cursor theme \"%s\" with %zu of %zu roles, %zu names%s\n", shownName(outPath).c_str(),
               shownText(name).c_str(), roles, kRoleCount, names,
               inherits.empty() ? "; inherits no theme" : ("; inherits " + inherits).c_str());
  if (!missing.empty()) {
    std::string list;
    for (const std::string& role : missing) list += (list.empty() ? "" : ", ") + role;
    std::fprintf(out, "no file for: %s\n", list.c_str());
  }
  return a.leftOut ? kExitFailed : kExitOk;
}

}  // namespace anitool
