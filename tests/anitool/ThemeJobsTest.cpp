// A theme import's jobs, and an export beside them, on threads of the
// test's own process: the ThreadSanitizer build runs this file on its own,
// so that it sees every load and save they make at once.
#include <stdio.h>

#include <cctype>
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "Files.h"
#include "TestHost.h"
#include "themes/CursorNames.h"
#include "themes/Theme.h"

namespace fs = std::filesystem;
using namespace anitool;

namespace {

// "busy" as packs name the file of the role: "Busy.ani".
std::string packName(const char* words) {
  std::string out = words;
  bool start = true;
  for (char& c : out) {
    if (start) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    start = c == ' ';
  }
  return out + ".ani";
}

// The real files in name order, one a role, as many as there are roles.
void buildPack(const std::string& folder) {
  fs::create_directories(folder);
  std::vector<std::string> files = corpusFiles();
  for (size_t i = 0; i < kRoleCount && i < files.size(); i++) {
    fs::copy_file(corpusPath(files[i]), folder + "/" + packName(roleNames()[i].words));
  }
}

// What a call printed on out and err, with the folder it wrote named OUT.
struct Printed {
  std::string out, err;
};

Printed printedBy(const std::function<int(FILE*, FILE*)>& call, const std::string& written, int* status) {
  char* outText = nullptr;
  char* errText = nullptr;
  size_t outSize = 0;
  size_t errSize = 0;
  FILE* out = open_memstream(&outText, &outSize);
  FILE* err = open_memstream(&errText, &errSize);
  *status = call(out, err);
  fclose(out);
  fclose(err);
  Printed printed{std::string(outText, outSize), std::string(errText, errSize)};
  free(outText);
  free(errText);
  for (std::string* text : {&printed.out, &printed.err}) {
    for (size_t at; (at = text->find(written)) != std::string::npos;) text->replace(at, written.size(), "OUT");
  }
  return printed;
}

// Every file under the folder, by its path inside it: bytes, or a link's target.
std::map<std::string, std::string> contents(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string inside = fs::relative(entry.path(), folder).string();
    if (entry.is_symlink()) {
      files[inside] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      Bytes bytes = readFile(entry.path().string());
      files[inside] = std::string(bytes.begin(), bytes.end());
    }
  }
  return files;
}

// The same files in both folders; the paths that differ otherwise.
::testing::AssertionResult sameContents(const std::string& got, const std::string& expected) {
  std::map<std::string, std::string> a = contents(got);
  std::map<std::string, std::string> b = contents(expected);
  std::string differ;
  for (const auto& file : b) {
    auto other = a.find(file.first);
    if (other == a.end()) differ += " " + file.first + " (missing)";
    else if (other->second != file.second) differ += " " + file.first;
  }
  for (const auto& file : a) {
    if (b.count(file.first) == 0) differ += " " + file.first + " (not expected)";
  }
  if (differ.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << got << " differs from " << expected << ":" << differ;
}

Printed runImport(const std::string& pack, const std::string& out, int jobs, int* status) {
  ImportRequest request;
  request.source = pack;
  request.out = out;
  request.name = "Jobs";
  request.jobs = jobs;
  return printedBy([&](FILE* o, FILE* e) { return importTheme(request, o, e); }, out, status);
}

Printed runExport(const std::string& theme, const std::string& out, int* status) {
  ExportRequest request;
  request.theme = theme;
  request.out = out;
  return printedBy([&](FILE* o, FILE* e) { return exportTheme(request, o, e); }, out, status);
}

// Eight jobs write the theme one job writes and print what it prints,
// while an export saves cursors on another thread: loads and saves share
// the kernel's process-wide settings, and none may see another's.
TEST(ThemeJobs, EightJobsBesideAnExportWriteWhatOneJobWrites) {
  SKIP_WITHOUT_CORPUS();
  std::string root = tempPath("theme-jobs");
  fs::remove_all(root);
  buildPack(root + "/pack");
  int oneStatus = -1;
  Printed one = runImport(root + "/pack", root + "/theme-1", 1, &oneStatus);
  ASSERT_NE(oneStatus, 2) << one.err;
  ASSERT_TRUE(fs::is_regular_file(root + "/theme-1/index.theme")) << one.err;
  int aloneStatus = -1;
  Printed alone = runExport(root + "/theme-1", root + "/pack-alone", &aloneStatus);
  ASSERT_TRUE(fs::is_regular_file(root + "/pack-alone/install.inf")) << alone.err;

  // Both start when both threads are there.
  std::promise<void> go;
  std::shared_future<void> started = go.get_future().share();
  int besideStatus = -1;
  Printed beside;
  std::thread exporter([&] {
    started.wait();
    beside = runExport(root + "/theme-1", root + "/pack-beside", &besideStatus);
  });
  go.set_value();
  int eightStatus = -1;
  Printed eight = runImport(root + "/pack", root + "/theme-8", 8, &eightStatus);
  exporter.join();

  EXPECT_EQ(eightStatus, oneStatus);
  EXPECT_EQ(eight.out, one.out);
  EXPECT_EQ(eight.err, one.err);
  EXPECT_TRUE(sameContents(root + "/theme-8", root + "/theme-1"));
  // Nothing the jobs wrote on their way is left in the theme.
  std::set<std::string> top;
  for (const auto& entry : fs::directory_iterator(root + "/theme-8")) top.insert(entry.path().filename().string());
  EXPECT_EQ(top, (std::set<std::string>{"cursors", "index.theme"}));
  EXPECT_EQ(besideStatus, aloneStatus);
  EXPECT_EQ(beside.out, alone.out);
  EXPECT_EQ(beside.err, alone.err);
  EXPECT_TRUE(sameContents(root + "/pack-beside", root + "/pack-alone"));
  EXPECT_TRUE(kernelClean());
}

}  // namespace
