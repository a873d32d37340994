#include "themes/InfFile.h"

#include <dirent.h>
#include <iconv.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <map>

#include "files/Shown.h"

namespace anitool {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string trimmed(const std::string& text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && isBlank(text[first])) first++;
  while (last > first && isBlank(text[last - 1])) last--;
  return text.substr(first, last - first);
}

// in, in the encoding from, as UTF-8; false for bytes that are not text in
// it, a sequence cut short at the end among them.
bool convert(const char* to, const char* from, const std::string& in, std::string* out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out->clear();
  char* at = const_cast<char*>(in.data());
  size_t left = in.size();
  char chunk[4096];
  bool ok = true;
  while (ok && left > 0) {
    char* put = chunk;
    size_t room = sizeof chunk;
    size_t result = iconv(cd, &at, &left, &put, &room);
    out->append(chunk, static_cast<size_t>(put - chunk));
    if (result == static_cast<size_t>(-1) && errno != E2BIG) ok = false;
  }
  if (ok) {
    char* put = chunk;
    size_t room = sizeof chunk;
    ok = iconv(cd, nullptr, nullptr, &put, &room) != static_cast<size_t>(-1);
    out->append(chunk, static_cast<size_t>(put - chunk));
  }
  iconv_close(cd);
  return ok;
}

bool toUtf8(const char* from, const std::string& in, std::string* out) { return convert("UTF-8", from, in, out); }

bool startsWith(const std::string& bytes, const char* prefix, size_t length) {
  return bytes.size() >= length && bytes.compare(0, length, prefix, length) == 0;
}

}  // namespace

bool decodeInfText(const std::string& bytes, std::string* text, std::string* why, InfCharset* charset) {
  InfCharset found = InfCharset::kUtf8;
  if (bytes.size() > kMaxInfBytes) {
    *why = "larger than " + std::to_string(kMaxInfBytes >> 20) + " MB, which no pack's .inf is";
    return false;
  }
  bool ok = false;
  if (startsWith(bytes, "\xEF\xBB\xBF", 3)) {
    ok = toUtf8("UTF-8", bytes.substr(3), text);
    if (!ok) *why = "not valid UTF-8 after its UTF-8 byte-order mark";
  } else if (startsWith(bytes, "\xFF\xFE", 2) || startsWith(bytes, "\xFE\xFF", 2)) {
    bool little = bytes[0] == '\xFF';
    ok = toUtf8(little ? "UTF-16LE" : "UTF-16BE", bytes.substr(2), text);
    found = InfCharset::kUtf16;
    if (!ok) *why = std::string("not valid UTF-16 ") + (little ? "LE" : "BE") + " after its byte-order mark";
  } else {
    ok = toUtf8("UTF-8", bytes, text);
    if (!ok) {
      ok = toUtf8("WINDOWS-1252", bytes, text);
      found = InfCharset::kWindows1252;
    }
    if (!ok) *why = "neither UTF-8 nor Windows-1252 text";
  }
  if (ok && text->find('\0') != std::string::npos) {
    *why = "holds NUL characters (UTF-16 without a byte-order mark?)";
    ok = false;
  }
  if (!ok) text->clear();
  if (ok && charset != nullptr) *charset = found;
  return ok;
}

namespace {

// One entry's fields as written: quotes taken off, "" inside quotes kept as
// one quote, blanks around each field dropped unless quoted.
struct RawEntry {
  size_t line = 0;
  bool hasKey = false;
  std::string key;
  std::vector<std::string> values;
};

class FieldBuilder {
 public:
  void put(char c, bool quoted) {
    if (!quoted && isBlank(c)) {
      if (!text_.empty() || touched_) pendingBlanks_.push_back(c);
      return;
    }
    text_ += pendingBlanks_;
    pendingBlanks_.clear();
    text_.push_back(c);
  }
  // A quoted empty string ("") is a field too.
  void touch() { touched_ = true; }
  std::string take() {
    std::string out = text_;
    text_.clear();
    pendingBlanks_.clear();
    touched_ = false;
    return out;
  }

 private:
  std::string text_;
  std::string pendingBlanks_;  // unquoted blanks, kept only when more text follows
  bool touched_ = false;
};

// Splits one logical line; false when it holds nothing but a comment.
bool splitEntry(const std::string& line, RawEntry* entry) {
  FieldBuilder field;
  bool quoted = false;
  bool any = false;
  for (size_t i = 0; i < line.size(); i++) {
    char c = line[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < line.size() && line[i + 1] == '"') {
          field.put('"', true);
          i++;
        } else {
          quoted = false;
        }
      } else {
        field.put(c, true);
      }
      continue;
    }
    if (c == ';') break;
    if (c == '"') {
      quoted = true;
      field.touch();
      any = true;
    } else if (c == '=' && !entry->hasKey && entry->values.empty()) {
      entry->hasKey = true;
      entry->key = field.take();
      any = true;
    } else if (c == ',') {
      entry->values.push_back(field.take());
      any = true;
    } else {
      field.put(c, false);
      if (!isBlank(c)) any = true;
    }
  }
  if (!any) return false;
  entry->values.push_back(field.take());
  return true;
}

// Where a line goes on in the next: its last character outside quotes and
// comments, blanks aside, is a backslash. That backslash is dropped.
bool continues(std::string* line) {
  bool quoted = false;
  size_t last = std::string::npos;
  for (size_t i = 0; i < line->size(); i++) {
    char c = (*line)[i];
    if (c == '"') quoted = !quoted;
    if (!quoted && c == ';') break;
    if (!isBlank(c)) last = i;
  }
  if (quoted || last == std::string::npos || (*line)[last] != '\\') return false;
  line->erase(last);
  return true;
}

// %key% replaced from strings (keys in lower case); false when the result
// grows past the limit of a value, or past what is left of the file's
// budget (*budget, which it takes from).
bool substitute(const std::string& text, const std::map<std::string, std::string>& strings, size_t* budget,
                std::string* out) {
  out->clear();
  const size_t limit = text.size() + std::min(kMaxInfValueBytes, *budget);
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '%') {
      out->push_back(text[i++]);
    } else {
      size_t close = text.find('%', i + 1);
      if (close == std::string::npos) {
        out->append(text, i, std::string::npos);
        break;
      }
      if (close == i + 1) {
        out->push_back('%');
      } else {
        auto found = strings.find(lowerAscii(text.substr(i + 1, close - i - 1)));
        if (found != strings.end()) {
          if (found->second.size() > limit - std::min(out->size(), limit)) return false;
          out->append(found->second);
        } else {
          out->append(text, i, close - i + 1);
        }
      }
      i = close + 1;
    }
    if (out->size() > limit) return false;
  }
  *budget -= out->size() > text.size() ? out->size() - text.size() : 0;
  return true;
}

bool isStringsSection(const std::string& name) {
  std::string lower = lowerAscii(name);
  return lower == "strings" || lower.compare(0, 8, "strings.") == 0;
}

}  // namespace

InfFile parseInf(const std::string& text) {
  InfFile inf;
  struct RawSection {
    std::string name;
    std::vector<RawEntry> entries;
  };
  std::vector<RawSection> raw;
  size_t lineNumber = 0;
  size_t outside = 0;  // entries before the first section
  for (size_t at = 0; at < text.size() || at == 0;) {
    size_t startLine = lineNumber + 1;
    std::string logical;
    bool more = true;
    while (more && at <= text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(at, end - at);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lineNumber++;
      at = end + 1;
      more = continues(&line);
      logical += line;
      if (at > text.size()) break;
    }
    std::string stripped = trimmed(logical);
    if (!stripped.empty() && stripped[0] == '[') {
      size_t close = stripped.find(']');
      raw.push_back(RawSection{trimmed(stripped.substr(1, close == std::string::npos ? std::string::npos : close - 1)),
                               {}});
      continue;
    }
    RawEntry entry;
    entry.line = startLine;
    if (!splitEntry(logical, &entry)) continue;
    if (raw.empty()) {
      outside++;
      continue;
    }
    raw.back().entries.push_back(std::move(entry));
  }
  if (outside > 0) inf.problems.push_back(std::to_string(outside) + " lines before the first section, ignored");

  std::map<std::string, std::string> strings;
  for (const RawSection& section : raw) {
    if (!isStringsSection(section.name)) continue;
    for (const RawEntry& entry : section.entries) {
      if (!entry.hasKey) continue;
      // The first definition of a key stands, as in [Strings] before
      // [Strings.0409].
      std::string value;
      for (size_t i = 0; i < entry.values.size(); i++) value += (i > 0 ? "," : "") + entry.values[i];
      strings.emplace(lowerAscii(entry.key), value);
    }
  }
  size_t dropped = 0;
  size_t firstDropped = 0;
  size_t budget = kMaxInfGrowthBytes;
  for (const RawSection& section : raw) {
    InfSection out{section.name, {}};
    for (const RawEntry& entry : section.entries) {
      InfEntry done;
      done.line = entry.line;
      done.hasKey = entry.hasKey;
      bool fits = substitute(entry.key, strings, &budget, &done.key);
      for (const std::string& value : entry.values) {
        std::string put;
        fits = fits && substitute(value, strings, &budget, &put);
        done.values.push_back(std::move(put));
      }
      if (!fits) {
        if (dropped++ == 0) firstDropped = entry.line;
        continue;
      }
      out.entries.push_back(std::move(done));
    }
    inf.sections.push_back(std::move(out));
  }
  if (dropped > 0) {
    inf.problems.push_back("line " + std::to_string(firstDropped) + (dropped > 1 ? " and " + std::to_string(dropped - 1) + " more" : "") +
                           ": a value that grows by more than " + std::to_string(kMaxInfValueBytes >> 10) +
                           " KB once its %keys% are replaced, or past " + std::to_string(kMaxInfGrowthBytes >> 20) +
                           " MB for the file; ignored");
  }
  return inf;
}

std::vector<const InfSection*> findSections(const InfFile& inf, const std::string& name) {
  std::vector<const InfSection*> found;
  std::string wanted = lowerAscii(name);
  for (const InfSection& section : inf.sections) {
    if (lowerAscii(section.name) == wanted) found.push_back(&section);
  }
  return found;
}

namespace {

// A registry key as the comparison sees it: lower case, no backslash at
// either end, single backslashes.
std::string registryKey(const std::string& key) {
  std::string out;
  for (char c : lowerAscii(trimmed(key))) {
    if (c == '/') c = '\\';
    if (c == '\\' && (out.empty() || out.back() == '\\')) continue;
    out.push_back(c);
  }
  while (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

bool isCurrentUser(const std::string& root) {
  std::string lower = lowerAscii(trimmed(root));
  return lower == "hkcu" || lower == "hkey_current_user";
}

std::vector<std::string> splitList(const std::string& list) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t comma = list.find(','); comma != std::string::npos; comma = list.find(',', start)) {
    parts.push_back(trimmed(list.substr(start, comma - start)));
    start = comma + 1;
  }
  parts.push_back(trimmed(list.substr(start)));
  return parts;
}

}  // namespace

InfScheme readScheme(const InfFile& inf) {
  InfScheme scheme;
  bool haveList = false;
  size_t otherSchemes = 0;
  std::array<std::string, kRoleCount> values;
  std::array<size_t, kRoleCount> valueLines{};
  size_t repeated = 0;
  for (const InfSection& section : inf.sections) {
    if (isStringsSection(section.name)) continue;
    for (const InfEntry& entry : section.entries) {
      // HKCU, subkey, value name, flags, data
      const std::vector<std::string>& v = entry.values;
      if (entry.hasKey || v.size() < 5 || !isCurrentUser(v[0])) continue;
      std::string key = registryKey(v[1]);
      if (key == "control panel\\cursors\\schemes") {
        if (haveList) {
          otherSchemes++;
          continue;
        }
        haveList = true;
        scheme.name = trimmed(v[2]);
        std::vector<std::string> files = splitList(v[4]);
        if (files.size() > kRoleCount) {
          scheme.problems.push_back("line " + std::to_string(entry.line) + ": the scheme lists " +
                                    std::to_string(files.size()) + " files for " + std::to_string(kRoleCount) +
                                    " roles; those past the " + std::to_string(kRoleCount) + "th are ignored");
          files.resize(kRoleCount);
        }
        for (size_t i = 0; i < files.size(); i++) scheme.files[i] = files[i];
      } else if (key == "control panel\\cursors") {
        std::string name = trimmed(v[2]);
        if (name.empty()) {
          // The key's default value names the scheme in use.
          if (scheme.name.empty()) scheme.name = trimmed(v[4]);
          continue;
        }
        int role = roleOfRegistryValue(name);
        if (role < 0) {
          // Settings that share the key (Scheme Source, CursorBaseSize...).
          continue;
        }
        size_t r = static_cast<size_t>(role);
        if (valueLines[r] != 0) repeated++;
        values[r] = trimmed(v[4]);
        valueLines[r] = entry.line;
      }
    }
  }
  for (size_t i = 0; i < kRoleCount; i++) {
    if (scheme.files[i].empty()) scheme.files[i] = values[i];
  }
  if (otherSchemes > 0) {
    scheme.problems.push_back(std::to_string(otherSchemes) + " more scheme line" + (otherSchemes > 1 ? "s" : "") +
                              " after the first (" + scheme.name + "); only the first is imported");
  }
  if (repeated > 0) {
    scheme.problems.push_back(std::to_string(repeated) +
                              " cursor values under Control Panel\\Cursors set again; the last of each is used");
  }
  return scheme;
}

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

std::string realPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

}  // namespace

bool resolvePackFile(const std::string& folder, const std::string& given, std::string* path, std::string* why,
                     InfCharset charset) {
  std::string name = trimmed(given);
  std::vector<std::string> parts = components(name);
  for (const std::string& part : parts) {
    if (trimmed(part) == "..") {
      *why = "leads out of the pack's folder (..); left out";
      return false;
    }
  }
  if (parts.empty()) {
    *why = "names no file; left out";
    return false;
  }
  if (isFolderNumber(parts.front())) {
    parts.erase(parts.begin(), parts.end() - 1);
  } else if (isAbsolute(name)) {
    *why = "is an absolute path, not a file of the pack; left out";
    return false;
  }
  std::string at = folder;
  for (size_t i = 0; i < parts.size(); i++) {
    std::string part = parts[i];
    if (part == ".") continue;
    // The name as the .inf spelled it, where that is not its UTF-8 form:
    // every character of the text came from a byte of the code page, so
    // each goes back to that byte.
    std::string own;
    if (charset == InfCharset::kWindows1252 && (!convert("WINDOWS-1252", "UTF-8", part, &own) || own == part)) {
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
    std::string found = utf8.found.empty() ? spelled.found : utf8.found;
    if (found.empty()) {
      *why = "no such file in " + shownName(folder) + "; left out";
      return false;
    }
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
