// Readers we did not write, run in child processes through the test-support
// library's child runner: gdk-pixbuf's ANI loader (which aborts on some
// inputs) and icoutils' icotool; and anitool itself, run as a person runs it.
#ifndef ANITOOL_TESTS_PEERS_H
#define ANITOOL_TESTS_PEERS_H

#include <map>
#include <string>
#include <vector>

#include "AniBuilder.h"
#include "ChildRun.h"
#include "pictures/Picture.h"

// anitool with the arguments.
ChildRun runAnitool(const std::vector<std::string>& args);
StartedChild startAnitool(const std::vector<std::string>& args, const std::function<void()>& inChild = {});
// The tool run with its standard error on a terminal of its own (a pseudo
// terminal), after inChild; *shown gets what it wrote there.
ChildRun runAnitoolOnTerminal(const std::vector<std::string>& args, const std::function<void()>& inChild,
                              std::string* shown);

struct PixbufResult {
  ChildRun run;
  bool decoded = false;         // the loader accepted the file
  std::string message;          // the loader's error when it refused it
  std::vector<anitool::Picture> frames;  // in file order
  // The animation as the loader plays it: the frame shown at each step (an
  // index into frames, -1 for another picture) and its delay in ms.
  std::vector<std::pair<int, int>> steps;
};

PixbufResult decodeWithPixbuf(const std::string& path);

// icotool --list output for the file, one line per image.
ChildRun icotoolList(const std::string& path);
// icotool --extract of image index (1-based) into folder; the PNG's path.
std::string icotoolExtract(const std::string& path, const std::string& folder, ChildRun* run);

// The value of a Python expression over the JSON document d, as Python's
// ASCII JSON; Python reads the document strictly (UTF-8, no raw control
// character inside a string). Empty when it cannot.
std::string parsedJson(const std::string& document, const std::string& expression);

// Each "icon" chunk's bytes of an .ani file, each a cursor file icotool
// reads; a pad byte behind an odd chunk is stepped over where it stands.
std::vector<Bytes> iconChunks(const Bytes& file);
// text's lines, without their newlines.
std::vector<std::string> textLines(const std::string& text);

// A fresh, empty folder for one test.
std::string scratchFolder(const std::string& name);

// Every file and folder under root but the one named skip (and what lies
// in it), each with its bytes, its link target or "folder".
std::map<std::string, std::string> treeContents(const std::string& root, const std::string& skip = "");
// The names in folder that are the tool's temporaries (edit copies, files
// being written, theme folders being built), sorted.
std::vector<std::string> toolTemporariesIn(const std::string& folder);

#endif
