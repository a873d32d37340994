#include "Peers.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

using namespace anitool;

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::filesystem::path scratchRoot() {
  return std::filesystem::temp_directory_path() / ("anitool-tests-" + std::to_string(getpid()));
}

// The scratch folders of a run that passed are of no further use.
class ScratchCleanup : public ::testing::Environment {
 public:
  void TearDown() override {
    if (::testing::UnitTest::GetInstance()->Passed()) {
      std::error_code ignored;
      std::filesystem::remove_all(scratchRoot(), ignored);
    }
  }
};

::testing::Environment* const kScratchCleanup = ::testing::AddGlobalTestEnvironment(new ScratchCleanup);

}  // namespace

std::string scratchFolder(const std::string& name) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string leaf = test != nullptr ? std::string(test->test_suite_name()) + "." + test->name() : "run";
  leaf += "." + name;
  for (char& c : leaf) {
    if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') c = '_';
  }
  std::filesystem::path folder = scratchRoot() / leaf;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder.string();
}

StartedChild startChild(const std::vector<std::string>& argv, Leaks leaks) {
  // Children started together each need their own output files.
  static int started = 0;
  StartedChild child;
  std::string folder = scratchFolder("child-" + std::to_string(++started));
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
    execv(args[0], args.data());
    _exit(127);
  }
  child.pid = pid;
  return child;
}

bool childExited(const StartedChild& child, int seconds) {
  for (int waited = 0; waited < seconds * 100; waited++) {
    siginfo_t info{};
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
  if (pid < 0) return run;
  int status = 0;
  bool done = false;
  for (int waited = 0; waited < timeoutSeconds * 100; waited++) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      done = true;
      break;
    }
    usleep(10000);
  }
  if (!done) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    run.err = "timed out";
    return run;
  }
  run.exited = WIFEXITED(status);
  run.status = run.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  run.out = slurp(child.outPath);
  run.err = slurp(child.errPath);
  return run;
}

ChildRun runChild(const std::vector<std::string>& argv, Leaks leaks, int timeoutSeconds) {
  return finishChild(startChild(argv, leaks), timeoutSeconds);
}

ChildRun runAnitool(const std::vector<std::string>& args) {
  return finishChild(startAnitool(args));
}

StartedChild startAnitool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{ANITOOL_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return startChild(argv, Leaks::kDetect);
}

PixbufResult decodeWithPixbuf(const std::string& path) {
  PixbufResult result;
  std::string dump = scratchFolder("pixbuf") + "/frames";
  result.run = runChild({PIXBUF_DUMP_PATH, PIXBUF_ANI_LOADER, path, dump}, Leaks::kIgnore);
  if (!result.run.exited || result.run.status != 0) {
    result.message = result.run.out;
    while (!result.message.empty() && result.message.back() == '\n') result.message.pop_back();
    return result;
  }
  std::string bytes = slurp(dump);
  std::istringstream in(bytes);
  std::string word;
  int count = 0;
  in >> word >> count;
  in.get();
  for (int i = 0; i < count && in; i++) {
    int width = 0;
    int height = 0;
    in >> width >> height;
    in.get();
    Picture frame = makePicture(width, height);
    in.read(reinterpret_cast<char*>(frame.rgba.data()), static_cast<std::streamsize>(frame.rgba.size()));
    result.frames.push_back(frame);
  }
  result.decoded = in.good() || in.eof();
  int steps = 0;
  if (in >> word >> steps && word == "steps") {
    for (int k = 0; k < steps; k++) {
      int frame = 0;
      int delay = 0;
      if (!(in >> frame >> delay)) break;
      result.steps.emplace_back(frame, delay);
    }
  }
  return result;
}

ChildRun icotoolList(const std::string& path) {
  return runChild({ICOTOOL_PATH, "--list", path}, Leaks::kIgnore);
}

std::string icotoolExtract(const std::string& path, const std::string& folder, ChildRun* run) {
  *run = runChild({ICOTOOL_PATH, "--extract", "--index=1", "--output=" + folder, path}, Leaks::kIgnore);
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".png") return entry.path().string();
  }
  return "";
}
