#include "PixbufPeer.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace {

constexpr int kTimeoutSeconds = 60;

std::string firstLine(const std::string& path) {
  std::string line;
  FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return line;
  for (int c = std::fgetc(in); c != EOF && c != '\n'; c = std::fgetc(in)) line.push_back(static_cast<char>(c));
  std::fclose(in);
  return line;
}

// Waits for pid, killing it after the time-out; its wait status, or -1 when
// it was killed for taking too long.
int waitOrKill(pid_t pid) {
  int status = 0;
  for (int waited = 0; waited < kTimeoutSeconds * 100; waited++) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

}  // namespace

PixbufVerdict pixbufVerdict(const std::string& path, std::string* detail) {
#if defined(PIXBUF_DUMP_PATH) && defined(PIXBUF_ANI_LOADER)
  char folder[] = "/tmp/qvf-pixbuf-XXXXXX";
  if (mkdtemp(folder) == nullptr) return PixbufVerdict::kUnavailable;
  std::string out = std::string(folder) + "/out";
  std::string frames = std::string(folder) + "/frames";
  pid_t pid = fork();
  if (pid == 0) {
    int sink = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int none = open("/dev/null", O_RDWR);
    dup2(none, 0);
    dup2(sink, 1);
    dup2(none, 2);
    // The loader's leaks are not ours to find.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    execl(PIXBUF_DUMP_PATH, PIXBUF_DUMP_PATH, PIXBUF_ANI_LOADER, path.c_str(), frames.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  PixbufVerdict verdict = PixbufVerdict::kCrashed;
  if (pid > 0) {
    int status = waitOrKill(pid);
    if (status != -1 && WIFEXITED(status)) {
      verdict = WEXITSTATUS(status) == 0 ? PixbufVerdict::kDecoded
                                         : WEXITSTATUS(status) == 3 ? PixbufVerdict::kRefused
                                                                    : PixbufVerdict::kUnavailable;
    }
    if (detail != nullptr && verdict != PixbufVerdict::kDecoded) *detail = firstLine(out);
  } else {
    verdict = PixbufVerdict::kUnavailable;
  }
  unlink(out.c_str());
  unlink(frames.c_str());
  rmdir(folder);
  return verdict;
#else
  (void)path;
  if (detail != nullptr) *detail = "built without gdk-pixbuf";
  return PixbufVerdict::kUnavailable;
#endif
}

const char* pixbufVerdictName(PixbufVerdict verdict) {
  switch (verdict) {
    case PixbufVerdict::kDecoded: return "decoded";
    case PixbufVerdict::kRefused: return "refused";
    case PixbufVerdict::kCrashed: return "crashed";
    default: return "unavailable";
  }
}
