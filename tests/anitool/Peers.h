// Readers we did not write, run in child processes: gdk-pixbuf's ANI loader
// (which aborts on some inputs) and icoutils' icotool; and anitool itself,
// run as a person runs it.
#ifndef ANITOOL_TESTS_PEERS_H
#define ANITOOL_TESTS_PEERS_H

#include <string>
#include <vector>

#include "Picture.h"

struct ChildRun {
  bool exited = false;  // false: killed by a signal, or timed out
  int status = -1;      // exit status when exited, else the signal
  std::string out;      // standard output
  std::string err;      // standard error
};

enum class Leaks { kDetect, kIgnore };

// Runs argv[0] with the arguments; gives up after timeoutSeconds. Under
// AddressSanitizer, kIgnore turns leak detection off for the child: the
// peers are not ours, and their leaks are not this suite's findings.
ChildRun runChild(const std::vector<std::string>& argv, Leaks leaks, int timeoutSeconds = 120);

// A child that runs while the test goes on.
struct StartedChild {
  int pid = -1;
  std::string outPath;
  std::string errPath;
};
StartedChild startChild(const std::vector<std::string>& argv, Leaks leaks);
// Whether the child has ended within seconds; it is left to finishChild.
bool childExited(const StartedChild& child, int seconds);
ChildRun finishChild(const StartedChild& child, int timeoutSeconds = 120);

// anitool with the arguments.
ChildRun runAnitool(const std::vector<std::string>& args);
StartedChild startAnitool(const std::vector<std::string>& args);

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

// A fresh, empty folder for one test.
std::string scratchFolder(const std::string& name);

#endif
