// Programs run in child processes: the readers we did not write (some abort
// on odd input) and anitool run as a person runs it.
#ifndef QVF_TESTS_CHILDRUN_H
#define QVF_TESTS_CHILDRUN_H

#include <functional>
#include <string>
#include <vector>

struct ChildRun {
  bool exited = false;  // false: killed by a signal, or timed out
  int status = -1;      // exit status when exited, else the signal
  std::string out;      // standard output
  std::string err;      // standard error; "timed out" when it was killed for that
  long maxRssKb = 0;    // the program's own peak resident memory, none of this process's
};

enum class Leaks { kDetect, kIgnore };

// A child that runs while the caller goes on.
struct StartedChild {
  int pid = -1;
  std::string outPath;
  std::string errPath;
};

// Runs argv[0] with the arguments, standard input from /dev/null, standard
// output and error into folder/stdout and folder/stderr. Under
// AddressSanitizer, kIgnore turns leak detection off for the child: the
// peers are not ours, and their leaks are not our findings.
// inChild, when given, runs in the child just before the program starts:
// to set a resource limit or a signal's disposition, which the program
// keeps. It may only make async-signal-safe calls.
StartedChild startChild(const std::vector<std::string>& argv, Leaks leaks, const std::string& folder,
                        const std::function<void()>& inChild = {});
// Whether the child has ended within seconds; it is left to finishChild.
bool childExited(const StartedChild& child, int seconds);
// Waits for the child, killing it after timeoutSeconds, and reads what it wrote.
ChildRun finishChild(const StartedChild& child, int timeoutSeconds = 120);
ChildRun runChild(const std::vector<std::string>& argv, Leaks leaks, const std::string& folder,
                  int timeoutSeconds = 120);

#endif
