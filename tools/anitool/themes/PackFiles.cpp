#include "themes/PackFiles.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <initializer_list>
#include <vector>

#include "files/Paths.h"
#include "files/Shown.h"
#include "themes/InfFile.h"

namespace anitool {

namespace {

bool isAbsolute(const std::string& path) {
  if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return true;
  return path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
}

// A folder number or an unreplaced %key% as the first component.
bool isFolderNumber(const std::string& component) {
  return component.size() >= 2 && component.front() == '%' && component.back() == '%';
}

std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// The entry of a folder that a name matches in any case: the one of that
// exact name when there is one, else the first of the others in name order.
struct FolderMatch {
  std::string name;
  std::string wanted;  // name in lower case
  std::string found;   // empty while none matched
  bool exact = false;
  void offer(const std::string& candidate) {
    if (name.empty() || exact) return;
    if (candidate == name) {
      found = name;
      exact = true;
    } else if (lowerAscii(candidate) == wanted && (found.empty() || candidate < found)) {
      found = candidate;
    }
  }
};

FolderMatch matchFor(const std::string& name) { return FolderMatch{name, lowerAscii(name), {}, false}; }

// One pass over the folder, each entry offered to every match; false when
// the folder does not open.
bool matchInFolder(const std::string& folder, std::initializer_list<FolderMatch*> matches) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return false;
  while (dirent* entry = readdir(dir)) {
    std::string candidate = entry->d_name;
    for (FolderMatch* match : matches) match->offer(candidate);
  }
  closedir(dir);
  return true;
}

// The components of a path the .inf gives that are looked up in the pack's
// folder: of a path under a folder number its last alone. False, with why,
// for a path that names no file or leads out of the folder.
bool packComponents(const std::string& given, std::vector<std::string>* parts, std::string* why) {
  std::string name = withoutBlanks(given);
  *parts = components(name);
  for (const std::string& part : *parts) {
    if (withoutBlanks(part) == "..") {
      *why = "leads out of the pack's folder (..); left out";
      return false;
    }
  }
  if (parts->empty()) {
    *why = "names no file; left out";
    return false;
  }
  if (isFolderNumber(parts->front())) {
    parts->erase(parts->begin(), parts->end() - 1);
  } else if (isAbsolute(name)) {
    *why = "is an absolute path, not a file of the pack; left out";
    return false;
  }
  return true;
}

// The entry of the folder at that one component names, in any case, as
// the .inf spells it or in UTF-8; false, with why, for none or for both.
bool findEntry(const std::string& folder, const std::string& at, const std::string& part, InfCharset charset,
               std::string* found, std::string* why) {
  // The name as the .inf spelled it, where that is not its UTF-8 form:
  // every character of the text came from a byte of the code page, so
  // each goes back to that byte.
  std::string own;
  if (charset == InfCharset::kWindows1252 && (!convertText("WINDOWS-1252", "UTF-8", part, &own) || own == part)) {
    own.clear();
  }
  FolderMatch utf8 = matchFor(part);
  FolderMatch spelled = matchFor(own);
  matchInFolder(at, {&utf8, &spelled});
  if (!utf8.found.empty() && !spelled.found.empty()) {
    *why = "both " + shownName(at + "/" + spelled.found) + " (Windows-1252, as the .inf spells it) and " +
           shownName(at + "/" + utf8.found) + " (UTF-8) answer to it; remove or rename the one not meant; left out";
    return false;
  }
  *found = utf8.found.empty() ? spelled.found : utf8.found;
  if (!found->empty()) return true;
  *why = "no such file in " + shownName(folder) + "; left out";
  return false;
}

}  // namespace

bool resolvePackFile(const std::string& folder, const std::string& given, std::string* path, std::string* why,
                     InfCharset charset) {
  std::vector<std::string> parts;
  if (!packComponents(given, &parts, why)) return false;
  std::string at = folder;
  for (const std::string& part : parts) {
    if (part == ".") continue;
    std::string found;
    if (!findEntry(folder, at, part, charset, &found, why)) return false;
    at += "/" + found;
  }
  if (!checkInsidePack(folder, at, why)) return false;
  *path = at;
  return true;
}

bool checkInsidePack(const std::string& folder, const std::string& path, std::string* why) {
  std::string base = realPath(folder);
  std::string real = realPath(path);
  if (real.empty()) {
    *why = "a link that leads nowhere; left out";
    return false;
  }
  if (base.empty() || real.compare(0, base.size() + 1, base + "/") != 0) {
    *why = "leads out of the pack's folder (" + real + "); left out";
    return false;
  }
  struct stat st;
  if (stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *why = "not a regular file; left out";
    return false;
  }
  return true;
}

}  // namespace anitool
