/*
 * Forks a child whose output goes to files, then polls for its end and collects status, peak
 * memory and text. startChild returns at once with the pid and both paths, childExited may look
 * any number of times without reaping, and finishChild reaps the child, so it comes last and once
 * per child.
 */
#include "ChildRun.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Files.h"

StartedChild startChild(const std::vector<std::string>& argv, Leaks leaks, const std::string& folder,
                        const std::function<void()>& inChild) {
  StartedChild child;
  child.outPath = folder + "/stdout";
  child.errPath = folder + "/stderr";
  const std::string& outPath = child.outPath;
  const std::string& errPath = child.errPath;
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (leaks == Leaks::kIgnore) {
      const char* options = getenv("ASAN_OPTIONS");
      std::string joined = options != nullptr && *options != '\0' ? std::string(options) + ":" : "";
      setenv("ASAN_OPTIONS", (joined + "detect_leaks=0").c_str(), 1);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (inChild) inChild();
    execv(args[0], args.data());
    // Reached only when execv fails; the parent then sees exit status 127. _exit skips the exit
    // handlers and stdio buffers inherited from the parent.
    _exit(127);
  }
  child.pid = pid;
  return child;
}

bool childExited(const StartedChild& child, int seconds) {
  for (int waited = 0; waited < seconds * 100; waited++) {
    siginfo_t info{};
    // WNOWAIT leaves the child to be reaped by finishChild; si_pid stays 0 while it still runs.
    if (waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == child.pid) {
      return true;
    }
    usleep(10000);
  }
  return false;
}

ChildRun finishChild(const StartedChild& child, int timeoutSeconds) {
  ChildRun run;
  pid_t pid = child.pid;
  // After a failed fork pid is -1, which wait4 and kill would take as more than one process.
  if (pid < 0) return run;
  int status = 0;
  bool done = false;
  struct rusage usage {};
  for (int waited = 0; waited < timeoutSeconds * 100; waited++) {
    if (wait4(pid, &status, WNOHANG, &usage) == pid) {
      done = true;
      break;
    }
    usleep(10000);
  }
  if (!done) {
    kill(pid, SIGKILL);
    // Reaps the killed child; exited stays false and status -1, not SIGKILL.
    waitpid(pid, &status, 0);
    run.err = "timed out";
    return run;
  }
  run.exited = WIFEXITED(status);
  run.maxRssKb = usage.ru_maxrss;
  run.status = run.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  run.out = readText(child.outPath);
  run.err = readText(child.errPath);
  return run;
}

ChildRun runChild(const std::vector<std::string>& argv, Leaks leaks, const std::string& folder,
                  int timeoutSeconds) {
  return finishChild(startChild(argv, leaks, folder), timeoutSeconds);
}
