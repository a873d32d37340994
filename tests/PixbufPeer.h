// gdk-pixbuf's ANI loader, a reader we did not write, run on a file in a
// child process (it aborts on some inputs). Free of any test framework, so
// the model check and the corpus tests share it with the fuzz harnesses.
#ifndef QVF_TESTS_PIXBUFPEER_H
#define QVF_TESTS_PIXBUFPEER_H

#include <string>

enum class PixbufVerdict {
  kDecoded,      // the loader accepted the file and gave every frame
  kRefused,      // the loader refused the file
  kCrashed,      // it died by a signal, or ran past its time
  kUnavailable,  // this build has no loader to run
};

// detail gets the loader's message, or what went wrong, when not decoded.
PixbufVerdict pixbufVerdict(const std::string& path, std::string* detail = nullptr);
const char* pixbufVerdictName(PixbufVerdict verdict);

#endif
