/*
 * Runs anitool and the programs its results are compared with as child processes, and gives tests
 * scratch folders and helpers to read files back. Every run of anitool goes through startAnitool,
 * which asks for leak detection; the other programs run with leaks ignored. The children started
 * here get a scratch folder each, except the Python one, which uses the folder of its document.
 * All these folders lie under one root for the process, which is removed at the end only if the
 * whole run passed.
 */
#include "Peers.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "PixbufPeer.h"
#include "TestHost.h"

using namespace anitool;

namespace {

std::filesystem::path scratchRoot() {
  return processFolder(std::filesystem::temp_directory_path().string(), "anitool-tests");
}

// The scratch folders of a run that passed are of no further use.
class ScratchCleanup : public ::testing::Environment {
 public:
  // Runs once after the last test. After a failure the folders stay for inspection, and the error
  // code keeps a failed removal from throwing.
  void TearDown() override {
    if (::testing::UnitTest::GetInstance()->Passed()) {
      std::error_code ignored;
      std::filesystem::remove_all(scratchRoot(), ignored);
    }
  }
};

::testing::Environment* const kScratchCleanup = ::testing::AddGlobalTestEnvironment(new ScratchCleanup);

}  // namespace

// Runs anitool with its standard error on a pseudo-terminal and puts what it wrote there into
// shown.
ChildRun runAnitoolOnTerminal(const std::vector<std::string>& args, const std::function<void()>& inChild,
                              std::string* shown) {
  shown->clear();
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  EXPECT_GE(master, 0);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return ChildRun{};
  int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  EXPECT_GE(terminal, 0);
  ChildRun run = finishChild(startAnitool(args, [&] {
    if (inChild) inChild();
    // Comes after inChild, so the terminal takes descriptor 2 whatever the caller's hook did with
    // it.
    dup2(terminal, 2);
  }));
  if (terminal >= 0) close(terminal);
  // The loop below ends when nothing is left to read; a blocking read could wait for more.
  fcntl(master, F_SETFL, O_NONBLOCK);
  char chunk[4096];
  for (ssize_t n; (n = read(master, chunk, sizeof chunk)) > 0;) shown->append(chunk, static_cast<size_t>(n));
  close(master);
  return run;
}

std::vector<Bytes> iconChunks(const Bytes& file) {
  std::vector<Bytes> out;
  // Starts past the 12 bytes of the RIFF header. A LIST is entered rather than skipped, by
  // stepping over its tag, size and type, so chunks at any depth are found in file order.
  for (size_t at = 12; at + 8 <= file.size();) {
    std::string tag(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + 4));
    size_t size = getLE32(file, at + 4);
    if (tag == "LIST") {
      at += 12;
      continue;
    }
    if (tag == "icon" && at + 8 + size <= file.size()) {
      out.emplace_back(file.begin() + static_cast<long>(at + 8), file.begin() + static_cast<long>(at + 8 + size));
    }
    at += 8 + size;
    // Skips the padding after an odd size only if it is there and zero: a 5-byte chunk at 12 ends
    // at 25, and the next starts at 26 with padding or at 25 without.
    if ((size & 1) != 0 && at < file.size() && file[at] == 0) at++;
  }
  return out;
}

std::vector<std::string> textLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Asking for the same name twice in one test gives the same folder, emptied, so earlier contents
// are lost.
std::string scratchFolder(const std::string& name) {
  std::string test = testLeaf();
  std::filesystem::path folder = scratchRoot() / safeLeaf((test.empty() ? "run" : test) + "." + name);
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder.string();
}

std::map<std::string, std::string> treeContents(const std::string& root, const std::string& skip) {
  std::map<std::string, std::string> files;
  for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator();
       ++it) {
    std::string path = it->path().string();
    if (path == skip) {
      it.disable_recursion_pending();
      continue;
    }
    // Tested first because is_regular_file follows links and would record the target's contents
    // instead of the link.
    if (it->is_symlink()) {
      files[path] = "-> " + std::filesystem::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      Bytes bytes = readFile(path);
      files[path] = std::string(bytes.begin(), bytes.end());
    } else {
      files[path] = "folder";
    }
  }
  return files;
}

std::vector<std::string> toolTemporariesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name.find(".anitool-") != std::string::npos) names.push_back(name);
  }
  // Directory order is unspecified; sorting lets tests compare the list directly.
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// Children started together each need their own output files.
std::string childFolder() {
  static int started = 0;
  return scratchFolder("child-" + std::to_string(++started));
}

ChildRun runPeer(const std::vector<std::string>& argv) {
  return runChild(argv, Leaks::kIgnore, childFolder());
}

}  // namespace

ChildRun runAnitool(const std::vector<std::string>& args) {
  return finishChild(startAnitool(args));
}

StartedChild startAnitool(const std::vector<std::string>& args, const std::function<void()>& inChild) {
  std::vector<std::string> argv{ANITOOL_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return startChild(argv, Leaks::kDetect, childFolder(), inChild);
}

PixbufResult decodeWithPixbuf(const std::string& path) {
  PixbufResult result;
  std::string dump = scratchFolder("pixbuf") + "/frames";
  result.run = runPixbufDump(path, dump, childFolder(), 120);
  if (!result.run.exited || result.run.status != 0) {
    result.message = result.run.out;
    while (!result.message.empty() && result.message.back() == '\n') result.message.pop_back();
    return result;
  }
  Bytes file = readFile(dump);
  std::string bytes(file.begin(), file.end());
  std::istringstream in(bytes);
  std::string word;
  int count = 0;
  in >> word >> count;
  // Takes just the newline after the count. Pixel bytes may look like white space, so each
  // header's end is consumed exactly, not skipped with >>.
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
  return runPeer({ICOTOOL_PATH, "--list", path});
}

// Returns the first .png found in the folder, so the folder should hold none before the call.
std::string icotoolExtract(const std::string& path, const std::string& folder, ChildRun* run) {
  *run = runPeer({ICOTOOL_PATH, "--extract", "--index=1", "--output=" + folder, path});
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".png") return entry.path().string();
  }
  return "";
}

// The expression is pasted into a Python program where d is the parsed document: "len(d)" on [1,
// 2] returns "2".
std::string parsedJson(const std::string& document, const std::string& expression) {
  std::string folder = scratchFolder("json");
  std::string path = folder + "/out.json";
  writeFile(path, Bytes(document.begin(), document.end()));
  ChildRun run = runChild({PYTHON3_PATH, "-c",
                           "import json, sys\n"
                           "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                           "print(json.dumps(" + expression + "))\n",
                           path},
                          Leaks::kIgnore, folder);
  EXPECT_TRUE(run.exited && run.status == 0) << run.err << document;
  if (!run.exited || run.status != 0) return "";
  return run.out.substr(0, run.out.find('\n'));
}
