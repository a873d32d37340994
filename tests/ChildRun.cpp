#include "ChildRun.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Files.h"

namespace {

// The program's pid as the runner writes it; -1 when the runner wrote none.
pid_t readPid(int fd) {
  pid_t pid = -1;
  char* bytes = reinterpret_cast<char*>(&pid);
  size_t got = 0;
  while (got < sizeof pid) {
    ssize_t n = read(fd, bytes + got, sizeof pid - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    got += static_cast<size_t>(n);
  }
  return pid;
}

}  // namespace

// The child is started by the runner (ChildRunner.c), whose own memory is
// small, so that the child's ru_maxrss is the program's own peak and not
// this process's, which fork and exec would carry into it. The runner ends
// at once, and the program, orphaned, becomes this process's child: it
// reaps its orphans, so the program is waited for, signalled and found by
// its pid as a child forked here would be.
StartedChild startChild(const std::vector<std::string>& argv, Leaks leaks, const std::string& folder,
                        const std::function<void()>& inChild) {
  static const bool kReaper = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  StartedChild child;
  if (!kReaper) return child;
  child.outPath = folder + "/stdout";
  child.errPath = folder + "/stderr";
  const std::string& outPath = child.outPath;
  const std::string& errPath = child.errPath;
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return child;
  std::vector<std::string> runnerArgv{CHILD_RUNNER_PATH, std::to_string(report[1])};
  runnerArgv.insert(runnerArgv.end(), argv.begin(), argv.end());
  pid_t runner = fork();
  if (runner == 0) {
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
    for (const std::string& a : runnerArgv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (inChild) inChild();
    fcntl(report[1], F_SETFD, 0);  // the runner writes the program's pid here
    execv(args[0], args.data());
    _exit(127);
  }
  close(report[1]);
  pid_t pid = runner > 0 ? readPid(report[0]) : -1;
  close(report[0]);
  if (runner > 0) waitpid(runner, nullptr, 0);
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
