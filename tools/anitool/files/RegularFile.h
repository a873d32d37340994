// The tool reads and writes regular files only. Opening a FIFO waits for a
// writer (for ever, when there is none), a device may act on the open
// itself, and a folder or a socket is no file to read: each is refused by
// its kind before any I/O is started on it.
#ifndef ANITOOL_REGULARFILE_H
#define ANITOOL_REGULARFILE_H

#include <string>

namespace anitool {

enum class FileCheck { kRegular, kMissing, kNotRegular, kFailed };

// What path names, links followed, from stat alone: nothing is opened.
// words says why it is not a regular file ("no such file", "not a regular
// file (a FIFO)", or the system's error).
FileCheck checkRegularFile(const std::string& path, std::string* words);

// open(2) with flags (O_CREAT included) of a regular file or a link to one,
// as *fd, which blocks normally after the open. The open itself never waits:
// anything but a regular file is refused from stat, and, should one take
// the name between stat and open, from fstat of the descriptor before it is
// read or written. With O_CREAT a missing file is made with mode 0666 less
// the umask; without, a missing file is kMissing.
FileCheck openRegularFile(const std::string& path, int flags, int* fd, std::string* words);

// A small file (a config, an SVG) read whole into *bytes, holding no more
// than it reads. false with *why the reason, or with *tooLarge set (and
// *why empty) when it holds more than limit bytes.
bool readSmallFile(const std::string& path, size_t limit, std::string* bytes, bool* tooLarge, std::string* why);

}  // namespace anitool

#endif
