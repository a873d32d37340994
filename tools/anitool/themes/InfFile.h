// A cursor pack's install.inf as packs write it: its text in any of its
// encodings, its sections and entries, and the files it gives each role:
// the scheme's list of files under Control Panel\Cursors\Schemes, or a
// value per role under Control Panel\Cursors.
#ifndef ANITOOL_INFFILE_H
#define ANITOOL_INFFILE_H

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "themes/CursorNames.h"
// The files an .inf names are found by PackFiles, in the code page the
// decoding below reports.
#include "themes/PackFiles.h"

namespace anitool {

// No pack's .inf comes near this; a larger file is refused unread.
inline constexpr size_t kMaxInfBytes = size_t{1} << 20;
// What %key% substitution may add to a value, and to the whole file, past
// which the entry is dropped: each substitution may repeat a long string
// many times over.
inline constexpr size_t kMaxInfValueBytes = size_t{64} << 10;
inline constexpr size_t kMaxInfGrowthBytes = size_t{16} << 20;

// in, text in the encoding from, as text in to (iconv's names); false for
// bytes that are not text in from, a sequence cut short at the end among
// them.
bool convertText(const char* to, const char* from, const std::string& in, std::string* out);

// text without the blanks an .inf may put around a field or a line.
std::string withoutBlanks(const std::string& text);

// The file's text as UTF-8: UTF-8 with or without its byte-order mark,
// UTF-16 LE or BE with theirs, or else the Windows-1252 code page (which
// *charset, when given, tells). False, with why, for bytes that are none of
// them.
bool decodeInfText(const std::string& bytes, std::string* text, std::string* why, InfCharset* charset = nullptr);

struct InfEntry {
  size_t line = 0;  // 1-based, of the line the entry starts on
  bool hasKey = false;
  std::string key;                  // before '=', substituted
  std::vector<std::string> values;  // comma-separated, unquoted, substituted
};

struct InfSection {
  std::string name;  // as written
  std::vector<InfEntry> entries;
};

struct InfFile {
  std::vector<InfSection> sections;
  std::vector<std::string> problems;  // one line each, for people
};

// Sections and entries of the text: ';' starts a comment outside quotes,
// a line ending in '\' goes on in the next, "" inside quotes is a quote,
// section names and [Strings] keys are matched in any case, and %key% is
// replaced from [Strings] (%% is a %; an unknown %key%, such as a folder
// number like %10%, stays as written).
InfFile parseInf(const std::string& text);

// The sections of that name, in any case.
std::vector<const InfSection*> findSections(const InfFile& inf, const std::string& name);

struct InfScheme {
  std::string name;  // the scheme's name, or empty
  std::array<std::string, kRoleCount> files;  // the path applied for each role, or empty
  // Where files came from: each role's value under Control Panel\Cursors,
  // and its place in the scheme line's list; empty where none.
  std::array<std::string, kRoleCount> values;
  std::array<std::string, kRoleCount> listed;
  std::vector<std::string> problems;  // entries left out
  std::vector<std::string> notes;     // for people; nothing the pack meant is lost
};

// The files of each role as the install applies them: its value under
// Control Panel\Cursors, else its place in the first scheme line's list
// (its Role). The list is read under HKCU or, as some converters write it,
// under HKLM's Software\Microsoft\Windows\CurrentVersion\Control Panel.
InfScheme readScheme(const InfFile& inf);

}  // namespace anitool

#endif
