#include "themes/InfFile.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <map>

#include "files/Paths.h"

namespace anitool {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::string withoutBlanks(const std::string& text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && isBlank(text[first])) first++;
  while (last > first && isBlank(text[last - 1])) last--;
  return text.substr(first, last - first);
}

bool convertText(const char* to, const char* from, const std::string& in, std::string* out) {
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

namespace {

bool toUtf8(const char* from, const std::string& in, std::string* out) { return convertText("UTF-8", from, in, out); }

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

namespace {

struct RawSection {
  std::string name;
  std::vector<RawEntry> entries;
};

// The logical line that starts at *at: a line ending in '\' goes on in the
// next. Moves *at past it and counts its lines in *lineNumber.
std::string nextLogicalLine(const std::string& text, size_t* at, size_t* lineNumber) {
  std::string logical;
  bool more = true;
  while (more && *at <= text.size()) {
    size_t end = text.find('\n', *at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(*at, end - *at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    (*lineNumber)++;
    *at = end + 1;
    more = continues(&line);
    logical += line;
    if (*at > text.size()) break;
  }
  return logical;
}

// The sections and their entries as written; *outside counts the entries
// before the first section, which belong to none.
std::vector<RawSection> splitSections(const std::string& text, size_t* outside) {
  std::vector<RawSection> raw;
  size_t lineNumber = 0;
  // An empty text is one empty line.
  for (size_t at = 0; at < text.size() || at == 0;) {
    size_t startLine = lineNumber + 1;
    std::string logical = nextLogicalLine(text, &at, &lineNumber);
    std::string stripped = withoutBlanks(logical);
    if (!stripped.empty() && stripped[0] == '[') {
      size_t close = stripped.find(']');
      size_t length = close == std::string::npos ? std::string::npos : close - 1;
      raw.push_back(RawSection{withoutBlanks(stripped.substr(1, length)), {}});
      continue;
    }
    RawEntry entry;
    entry.line = startLine;
    if (!splitEntry(logical, &entry)) continue;
    if (raw.empty()) {
      (*outside)++;
      continue;
    }
    raw.back().entries.push_back(std::move(entry));
  }
  return raw;
}

// The [Strings] keys (in lower case) and their values, from every strings
// section.
std::map<std::string, std::string> stringsOf(const std::vector<RawSection>& raw) {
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
  return strings;
}

// Entries left out because their %key%s grew past the limits.
struct Dropped {
  size_t count = 0;
  size_t firstLine = 0;
};

// Each entry with its %key%s replaced, into inf's sections; one that grows
// too far is dropped, and counted.
Dropped substituteSections(const std::vector<RawSection>& raw, const std::map<std::string, std::string>& strings,
                           InfFile* inf) {
  Dropped dropped;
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
        if (dropped.count++ == 0) dropped.firstLine = entry.line;
        continue;
      }
      out.entries.push_back(std::move(done));
    }
    inf->sections.push_back(std::move(out));
  }
  return dropped;
}

std::string droppedProblem(const Dropped& dropped) {
  return "line " + std::to_string(dropped.firstLine) +
         (dropped.count > 1 ? " and " + std::to_string(dropped.count - 1) + " more" : "") +
         ": a value that grows by more than " + std::to_string(kMaxInfValueBytes >> 10) +
         " KB once its %keys% are replaced, or past " + std::to_string(kMaxInfGrowthBytes >> 20) +
         " MB for the file; ignored";
}

}  // namespace

// [Strings] is read whole before any entry is substituted: a key may be
// used above the section that defines it.
InfFile parseInf(const std::string& text) {
  InfFile inf;
  size_t outside = 0;
  std::vector<RawSection> raw = splitSections(text, &outside);
  if (outside > 0) inf.problems.push_back(std::to_string(outside) + " lines before the first section, ignored");
  Dropped dropped = substituteSections(raw, stringsOf(raw), &inf);
  if (dropped.count > 0) inf.problems.push_back(droppedProblem(dropped));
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
  for (char c : lowerAscii(withoutBlanks(key))) {
    if (c == '/') c = '\\';
    if (c == '\\' && (out.empty() || out.back() == '\\')) continue;
    out.push_back(c);
  }
  while (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

bool isCurrentUser(const std::string& root) {
  std::string lower = lowerAscii(withoutBlanks(root));
  return lower == "hkcu" || lower == "hkey_current_user";
}

bool isLocalMachine(const std::string& root) {
  std::string lower = lowerAscii(withoutBlanks(root));
  return lower == "hklm" || lower == "hkey_local_machine";
}

std::vector<std::string> splitList(const std::string& list) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t comma = list.find(','); comma != std::string::npos; comma = list.find(',', start)) {
    parts.push_back(withoutBlanks(list.substr(start, comma - start)));
    start = comma + 1;
  }
  parts.push_back(withoutBlanks(list.substr(start)));
  return parts;
}

}  // namespace

namespace {

// What readScheme gathers from the lines as it goes.
struct SchemeLines {
  bool haveList = false;
  size_t otherSchemes = 0;  // scheme lines after the first
  std::array<std::string, kRoleCount> values;  // under Control Panel\Cursors, by role
  std::array<size_t, kRoleCount> valueLines{};
  size_t repeated = 0;  // values set again
};

// A line under Control Panel\Cursors\Schemes: the scheme's name and its
// list of files, one per role in role order. Only the first counts.
void readSchemeList(const InfEntry& entry, InfScheme* scheme, SchemeLines* lines) {
  const std::vector<std::string>& v = entry.values;
  if (lines->haveList) {
    lines->otherSchemes++;
    return;
  }
  lines->haveList = true;
  scheme->name = withoutBlanks(v[2]);
  std::vector<std::string> files = splitList(v[4]);
  // Mouse Properties writes a comma for roles it has no file for, past the
  // last one too: empty places there are no files.
  while (files.size() > kRoleCount && files.back().empty()) files.pop_back();
  if (files.size() > kRoleCount) {
    scheme->notes.push_back("line " + std::to_string(entry.line) + ": the scheme lists " +
                            std::to_string(files.size()) + " files for " + std::to_string(kRoleCount) +
                            " roles; those past the " + std::to_string(kRoleCount) + "th are ignored");
    files.resize(kRoleCount);
  }
  for (size_t i = 0; i < files.size(); i++) scheme->listed[i] = files[i];
}

// A line under Control Panel\Cursors: a role's file, or with no value name
// the scheme in use.
void readCursorValue(const InfEntry& entry, InfScheme* scheme, SchemeLines* lines) {
  const std::vector<std::string>& v = entry.values;
  std::string name = withoutBlanks(v[2]);
  if (name.empty()) {
    // The key's default value names the scheme in use.
    if (scheme->name.empty()) scheme->name = withoutBlanks(v[4]);
    return;
  }
  int role = roleOfRegistryValue(name);
  // Settings that share the key (Scheme Source, CursorBaseSize...).
  if (role < 0) return;
  size_t r = static_cast<size_t>(role);
  if (lines->valueLines[r] != 0) lines->repeated++;
  lines->values[r] = withoutBlanks(v[4]);
  lines->valueLines[r] = entry.line;
}

}  // namespace

InfScheme readScheme(const InfFile& inf) {
  InfScheme scheme;
  SchemeLines lines;
  for (const InfSection& section : inf.sections) {
    if (isStringsSection(section.name)) continue;
    for (const InfEntry& entry : section.entries) {
      // HKCU, subkey, value name, flags, data
      const std::vector<std::string>& v = entry.values;
      if (entry.hasKey || v.size() < 5) continue;
      std::string key = registryKey(v[1]);
      if (isCurrentUser(v[0])) {
        if (key == "control panel\\cursors\\schemes") readSchemeList(entry, &scheme, &lines);
        if (key == "control panel\\cursors") readCursorValue(entry, &scheme, &lines);
      } else if (isLocalMachine(v[0]) &&
                 key == "software\\microsoft\\windows\\currentversion\\control panel\\cursors\\schemes") {
        // The machine's schemes, which Mouse Properties lists for every user.
        readSchemeList(entry, &scheme, &lines);
      }
    }
  }
  // The install applies the values; the list is what Mouse Properties
  // shows, and gives what the values leave empty.
  scheme.values = lines.values;
  for (size_t i = 0; i < kRoleCount; i++) {
    scheme.files[i] = !scheme.values[i].empty() ? scheme.values[i] : scheme.listed[i];
  }
  if (lines.otherSchemes > 0) {
    scheme.problems.push_back(std::to_string(lines.otherSchemes) + " more scheme line" +
                              (lines.otherSchemes > 1 ? "s" : "") + " after the first (" + scheme.name +
                              "); only the first is imported");
  }
  if (lines.repeated > 0) {
    scheme.problems.push_back(std::to_string(lines.repeated) +
                              " cursor values under Control Panel\\Cursors set again; the last of each is used");
  }
  return scheme;
}

}  // namespace anitool
