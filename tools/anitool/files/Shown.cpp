/*
 * Turns text and names into forms fit for JSON or a terminal, and gathers notes. jsonString,
 * shownText and shownName share one loop: utf8Sequence measures the character at the current byte,
 * the caller copies or escapes it and moves on by its length, or by one byte when it is malformed.
 * Notes go straight to err, or into a NoteLog, whose memory stream is cut into further notes line
 * by line. closeNoteLog takes the last lines before it frees the stream's buffer.
 */
#include "files/Shown.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace anitool {

namespace {

// The length of the well-formed UTF-8 sequence at text[at] (no overlong
// form, no surrogate, nothing past U+10FFFF), with its code point; 0 when
// the byte there starts none.
size_t utf8Sequence(const std::string& text, size_t at, uint32_t* code) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  uint8_t lead = byte(at);
  if (lead < 0x80) {
    *code = lead;
    return 1;
  }
  size_t length = 0;
  uint32_t value = 0;
  uint32_t least = 0;  // the smallest code point of that length
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1Fu;
    least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0Fu;
    least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07u;
    least = 0x10000;
  } else {
    return 0;
  }
  // Callers keep at below text.size(), so the subtraction cannot wrap; a sequence cut off by the
  // end of the text counts as malformed.
  if (text.size() - at < length) return 0;
  for (size_t k = 1; k < length; k++) {
    uint8_t next = byte(at + k);
    if ((next & 0xC0u) != 0x80) return 0;
    value = value << 6 | (next & 0x3Fu);
  }
  // ED A0 80 gives 0xD, then 0x360, then 0xD800, a surrogate; E0 80 80 gives 0, below the least
  // 0x800, so it is overlong.
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code = value;
  return length;
}

bool isControl(uint32_t code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

std::string hexBytes(const std::string& text, size_t at, size_t length) {
  std::string out;
  for (size_t k = 0; k < length; k++) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<uint8_t>(text[at + k]));
    out += buffer;
  }
  return out;
}

}  // namespace

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (size_t at = 0; at < text.size();) {
    uint32_t code = 0;
    size_t length = utf8Sequence(text, at, &code);
    if (length == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      at++;
      continue;
    }
    if (code == '"' || code == '\\') {
      out += '\\';
      out += static_cast<char>(code);
    } else if (isControl(code) || code == 0x2028 || code == 0x2029) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(code));
      out += buffer;
    } else {
      out.append(text, at, length);
    }
    at += length;
  }
  return out + "\"";
}

std::string shownText(const std::string& text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    uint32_t code = 0;
    size_t length = utf8Sequence(text, at, &code);
    if (length == 0) {
      out += hexBytes(text, at, 1);
      at++;
      continue;
    }
    if (code == '\\') {
      // Doubled so that a backslash in the text cannot be taken for the start of an escape: a
      // newline byte shows as \x0a, those four characters as \\x0a.
      out += "\\\\";
    } else if (isControl(code)) {
      out += hexBytes(text, at, length);
    } else {
      out.append(text, at, length);
    }
    at += length;
  }
  return out;
}

std::string shownName(const std::string& name) {
  std::string out;
  for (size_t at = 0; at < name.size();) {
    uint32_t code = 0;
    size_t length = utf8Sequence(name, at, &code);
    if (length == 0) {
      // Not UTF-8: the byte as it is, unless a terminal reading the name as
      // Latin-1 would take it for a control character.
      uint8_t byte = static_cast<uint8_t>(name[at]);
      out += byte >= 0x80 && byte <= 0x9F ? hexBytes(name, at, 1) : name.substr(at, 1);
      length = 1;
    } else if (isControl(code)) {
      out += hexBytes(name, at, length);
    } else {
      out.append(name, at, length);
    }
    at += length;
  }
  return out;
}

std::string commaList(const std::vector<std::string>& words) {
  std::string list;
  for (const std::string& word : words) list += (list.empty() ? "" : ", ") + word;
  return list;
}

bool openNoteLog(NoteLog* log) {
  log->out = open_memstream(&log->buffer, &log->size);
  return log->out != nullptr;
}

// The flush brings buffer and size up to date, and may move the buffer, so both are read only
// after it. With "ab\ncd" in a new stream, "ab" becomes a note, taken goes to 3, and "cd" waits
// for its newline.
void takeLines(NoteLog* log) {
  if (log->out == nullptr || std::fflush(log->out) != 0) return;
  for (size_t end = log->taken; end < log->size; end++) {
    if (log->buffer[end] != '\n') continue;
    log->notes.push_back(Note{"", std::string(log->buffer + log->taken, end - log->taken)});
    log->taken = end + 1;
  }
}

void closeNoteLog(NoteLog* log) {
  if (log->out == nullptr) return;
  takeLines(log);
  // fclose may still write to the buffer, so the free comes after it; clearing out then makes a
  // second close do nothing.
  std::fclose(log->out);
  std::free(log->buffer);
  log->out = nullptr;
  log->buffer = nullptr;
}

void Messages::note(const std::string& subject, const std::string& text) const {
  if (log != nullptr) {
    // Lines already in the stream go in first, so the notes keep the order in which they were
    // made.
    takeLines(log);
    log->notes.push_back(Note{subject, text});
    return;
  }
  std::fprintf(err, "anitool: %s: %s\n", shownName(subject).c_str(), text.c_str());
}

}  // namespace anitool
