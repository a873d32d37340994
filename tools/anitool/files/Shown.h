// Strings from a file, and file names, as the tool prints them. A cursor's
// title and author are whatever bytes its maker stored: printed raw they can
// move the terminal's cursor, forge lines of the report, or make the JSON
// output unreadable, so every such string goes through one of these.
#ifndef ANITOOL_SHOWN_H
#define ANITOOL_SHOWN_H

#include <cstdio>
#include <string>
#include <vector>

namespace anitool {

// A JSON string, quotes included, that is always valid: each byte that does
// not start a well-formed UTF-8 sequence becomes U+FFFD, and control
// characters (C0, DEL, C1) and the line separators U+2028 and U+2029 are
// written as \uXXXX.
std::string jsonString(const std::string& text);

// Text from a file for the terminal: valid UTF-8 is kept, except control
// characters (C0, DEL, C1), which are shown as \xNN of their bytes, as is
// every byte that is not valid UTF-8; a backslash is shown as \\, so every
// \xNN stands for a byte of the file.
std::string shownText(const std::string& text);

// A name the user gave (a file name) for the terminal: as given, except
// control characters, shown as \xNN of their bytes.
std::string shownName(const std::string& name);

// Words for people in one line: "a, b, c".
std::string commaList(const std::vector<std::string>& words);

// Where a command's lines go: what it made on out, and on err a note on
// each subject that went wrong, "anitool: SUBJECT: TEXT", the subject shown
// as a name.
struct Messages {
  std::FILE* out;
  std::FILE* err;
  void note(const std::string& subject, const std::string& text) const;
};

}  // namespace anitool

#endif
