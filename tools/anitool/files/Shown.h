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

// A line a command would print: a note on a subject, or (subject empty) a
// line of its output.
struct Note {
  std::string subject;
  std::string text;
};

// A command's lines gathered instead of printed, in the order they came:
// each note, and each line written on out (a stream in memory), so that a
// report of the whole command (--json) holds every line the command has,
// whoever wrote it.
struct NoteLog {
  std::vector<Note> notes;
  std::FILE* out = nullptr;
  char* buffer = nullptr;  // out's bytes
  size_t size = 0;
  size_t taken = 0;        // of them, those already in notes
};

// False when the stream cannot be made.
bool openNoteLog(NoteLog* log);
// The whole lines written on out since the last call, as notes.
void takeLines(NoteLog* log);
// Takes the last lines and frees the stream.
void closeNoteLog(NoteLog* log);

// Where a command's lines go: what it made on out, and on err a note on
// each subject that went wrong, "anitool: SUBJECT: TEXT", the subject shown
// as a name. With a log, notes go to it (and out should be the log's).
struct Messages {
  std::FILE* out;
  std::FILE* err;
  NoteLog* log = nullptr;
  void note(const std::string& subject, const std::string& text) const;
};

}  // namespace anitool

#endif
