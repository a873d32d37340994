// gdk-pixbuf's ANI loader, a reader we did not write, run on a file in a
// child process (it aborts on some inputs). Free of any test framework, so
// the model check, the corpus tests and anitool's tests share it.
#ifndef QVF_TESTS_PIXBUFPEER_H
#define QVF_TESTS_PIXBUFPEER_H

#include <string>
#include <vector>

#include "AniBuilder.h"

#include "ChildRun.h"

enum class PixbufVerdict {
  kDecoded,      // the loader accepted the file and gave every frame
  kRefused,      // the loader refused the file
  kCrashed,      // it died by a signal, or ran past its time
  kUnavailable,  // this build has no loader to run
};

// detail gets the loader's message, or what went wrong, when not decoded.
PixbufVerdict pixbufVerdict(const std::string& path, std::string* detail = nullptr);
const char* pixbufVerdictName(PixbufVerdict verdict);

// One frame as the loader gives it: straight RGBA, top row first.
struct PixbufFrame {
  int32_t width = 0;
  int32_t height = 0;
  Bytes rgba;
};
// The frames the loader gives for path, in file order; false when it does
// not decode the file (detail gets why) or this build has no loader.
bool pixbufFrames(const std::string& path, std::vector<PixbufFrame>* frames,
                  std::string* detail = nullptr);
// The same through gdk-pixbuf's ICO loader, for a static cursor or icon: one
// frame, the image that loader picks.
bool pixbufIconFrames(const std::string& path, std::vector<PixbufFrame>* frames,
                      std::string* detail = nullptr);

// The dump program on path: exit 0 with every frame and the steps written to
// framesPath, 3 when the loader refused the file (its message on standard
// output). Its output files go into folder. A build without gdk-pixbuf runs
// nothing and returns a run that did not exit.
ChildRun runPixbufDump(const std::string& path, const std::string& framesPath,
                       const std::string& folder, int timeoutSeconds);

#endif
