// wintest: a 32-bit Windows host for the filter. It loads Qvfani15u.dll by
// name, drives every entry point through the kernel layer Qvkrn15u.dll, and
// has the system's cursor loader read and draw what the filter wrote.
//
//   wintest.exe [--keep]     --keep leaves the files of the run in place
//   wintest.exe --cursor FILE STEPS JIFFIES X Y
//                            checks a cursor made elsewhere: STEPS steps of
//                            JIFFIES each, every frame's hotspot at (X, Y)
//   wintest.exe --edited ORIGINAL EDITED [ORIGINAL EDITED ...]
//                            checks that edits of files the platform reads
//                            leave files it reads and draws
//   wintest.exe --pack FOLDER MANIFEST
//                            checks every file of a cursor pack made
//                            elsewhere against its manifest (PackCheck.h)
//   wintest.exe --sized FOLDER MANIFEST
//                            checks cursors of several sizes made elsewhere
//                            at each size of their manifest (PackCheck.h)
//   wintest.exe --sizes [--keep]
//                            writes cursors whose frames hold several sizes
//                            and checks the platform loads each size
//                            (SizesCases.h)
//   wintest.exe --crash FILE...
//                            edits each file and stops the edit at each of
//                            its writes, cuts and syncs in a child process
//                            (CrashCases.h)
//   wintest.exe --digests FILE...
//                            prints the 32-bit pages of each file as this
//                            build loads them (tests/PageDigest.h)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ArgbCases.h"
#include "CrashCases.h"
#include "KernelCases.h"
#include "KrnHost.h"
#include "MadeCursor.h"
#include "PackCheck.h"
#include "PageDigest.h"
#include "Report.h"
#include "Scenario.h"
#include "SizesCases.h"
#include "WinFiles.h"

namespace {

const wchar_t kFilterName[] = L"Qvfani15u.dll";

// The filter next to this program, so a stray copy elsewhere is not used.
std::wstring filterPath() {
  wchar_t self[MAX_PATH + 1];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, n);
  size_t slash = path.find_last_of(L"\\/");
  return (slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1)) + kFilterName;
}

// GetProcAddress knows no signature; void (*)(void) is the neutral step
// between two function pointer types.
template <typename Entry>
Entry entryPoint(HMODULE module, const char* name) {
  return reinterpret_cast<Entry>(reinterpret_cast<void (*)(void)>(GetProcAddress(module, name)));
}

bool findEntries(HMODULE module, Entries* entries) {
  entries->info = entryPoint<FltInfoEntry>(module, "fltInfo");
  entries->load = entryPoint<FltLoadEntry>(module, "fltLoad");
  entries->save = entryPoint<FltSaveEntry>(module, "fltSave");
  entries->remove = entryPoint<FltDeleteEntry>(module, "fltDeletePage");
  return entries->info && entries->load && entries->save && entries->remove;
}

DWORD WINAPI idleThread(LPVOID) { return 7; }

// A thread that starts and ends while the library is loaded brings the
// thread attach and detach calls of its entry.
bool runThread() {
  HANDLE thread = CreateThread(nullptr, 0, idleThread, nullptr, 0, nullptr);
  if (thread == nullptr) return false;
  DWORD code = 0;
  bool ok = WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0 &&
            GetExitCodeThread(thread, &code) && code == 7;
  CloseHandle(thread);
  return ok;
}

bool unloaded() { return GetModuleHandleW(kFilterName) == nullptr; }

std::wstring widen(const char* text) {
  int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  std::wstring out(n > 0 ? static_cast<size_t>(n) : 1, L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, text, -1, &out[0], n);
  out.resize(out.size() - 1);
  return out;
}

int checkCursorArguments(int argc, char** argv) {
  if (argc != 7) {
    std::printf("usage: wintest.exe --cursor FILE STEPS JIFFIES X Y\n");
    return 2;
  }
  checkMadeCursor(widen(argv[2]), std::atoi(argv[3]), static_cast<unsigned>(std::atoi(argv[4])),
                  static_cast<unsigned>(std::atoi(argv[5])), static_cast<unsigned>(std::atoi(argv[6])));
  printTotals();
  return failedCount() == 0 ? 0 : 1;
}

int checkEditedArguments(int argc, char** argv) {
  if (argc < 4 || argc % 2 != 0) {
    std::printf("usage: wintest.exe --edited ORIGINAL EDITED [ORIGINAL EDITED ...]\n");
    return 2;
  }
  section("files of other tools, edited");
  for (int i = 2; i + 1 < argc; i += 2) checkEditedCursor(widen(argv[i]), widen(argv[i + 1]));
  printTotals();
  return failedCount() == 0 ? 0 : 1;
}

int checkPackArguments(int argc, char** argv) {
  if (argc != 4) {
    std::printf("usage: wintest.exe --pack FOLDER MANIFEST\n");
    return 2;
  }
  checkPack(widen(argv[2]), widen(argv[3]));
  printTotals();
  return failedCount() == 0 ? 0 : 1;
}

int checkSizedArguments(int argc, char** argv) {
  if (argc != 4) {
    std::printf("usage: wintest.exe --sized FOLDER MANIFEST\n");
    return 2;
  }
  checkSizedFiles(widen(argv[2]), widen(argv[3]));
  printTotals();
  return failedCount() == 0 ? 0 : 1;
}

// Labels are the files' own names, as the Linux build prints them.
int printDigests(int argc, char** argv) {
  HMODULE module = LoadLibraryW(filterPath().c_str());
  Entries entries;
  if (module == nullptr || !findEntries(module, &entries)) {
    std::printf("the filter did not load\n");
    return 1;
  }
  for (int i = 2; i < argc; i++) {
    std::string path = argv[i];
    size_t slash = path.find_last_of("\\/");
    std::string label = slash == std::string::npos ? path : path.substr(slash + 1);
    std::fputs(argbPageDigests(entries.info, entries.load, widen(argv[i]), label).c_str(), stdout);
  }
  FreeLibrary(module);
  return 0;
}

// The filter loaded for a mode of its own; null when it does not load.
HMODULE loadFilter(Entries* entries) {
  HMODULE module = LoadLibraryW(filterPath().c_str());
  if (module != nullptr && !findEntries(module, entries)) {
    FreeLibrary(module);
    module = nullptr;
  }
  return module;
}

int runCrash(int argc, char** argv) {
  std::wstring folder = winMakeRunFolder();
  Entries entries;
  HMODULE module = folder.empty() ? nullptr : loadFilter(&entries);
  if (module == nullptr) {
    unavailable("edits stopped part-way", "no temporary folder, or the filter did not load");
  } else {
    std::vector<std::wstring> files;
    for (int i = 2; i < argc; i++) files.push_back(widen(argv[i]));
    runCrashCases(entries, folder, files);
    check(FreeLibrary(module) != 0 && krnOpenFiles() == 0,
          "the filter unloads with no kernel handle left open");
  }
  if (!folder.empty()) winRemoveFolder(folder);
  printTotals();
  return failedCount() == 0 ? 0 : 1;
}

int runCrashChild(int argc, char** argv) {
  Entries entries;
  HMODULE module = argc == 5 ? loadFilter(&entries) : nullptr;
  if (module == nullptr) return 2;
  return crashChild(entries, widen(argv[2]), std::atoi(argv[3]),
                    static_cast<unsigned>(std::atoi(argv[4])));
}

// Its own run, with its own totals, so the main run's stay as they are.
int runSizes(bool keep) {
  std::wstring folder = winMakeRunFolder();
  std::printf("wintest --sizes: files in %s\n", narrow(folder).c_str());
  HMODULE module = folder.empty() ? nullptr : LoadLibraryW(filterPath().c_str());
  Entries entries;
  if (module == nullptr || !findEntries(module, &entries)) {
    unavailable("cursors of several sizes", "no temporary folder, or the filter did not load");
  } else {
    runSizesCases(entries, folder);
    check(FreeLibrary(module) != 0 && unloaded() && krnOpenFiles() == 0,
          "the filter unloads with no kernel handle left open");
  }
  if (!keep && !folder.empty()) winRemoveFolder(folder);
  printTotals();
  return failedCount() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc > 1 && std::strcmp(argv[1], "--cursor") == 0) return checkCursorArguments(argc, argv);
  if (argc > 1 && std::strcmp(argv[1], "--edited") == 0) return checkEditedArguments(argc, argv);
  if (argc > 1 && std::strcmp(argv[1], "--pack") == 0) return checkPackArguments(argc, argv);
  if (argc > 1 && std::strcmp(argv[1], "--sized") == 0) return checkSizedArguments(argc, argv);
  if (argc > 1 && std::strcmp(argv[1], "--digests") == 0) return printDigests(argc, argv);
  if (argc > 1 && std::strcmp(argv[1], "--crash") == 0) return runCrash(argc, argv);
  if (argc > 1 && std::strcmp(argv[1], "--crash-child") == 0) return runCrashChild(argc, argv);
  if (argc > 1 && std::strcmp(argv[1], "--sizes") == 0) {
    return runSizes(argc > 2 && std::strcmp(argv[2], "--keep") == 0);
  }
  bool keep = argc > 1 && std::strcmp(argv[1], "--keep") == 0;
  std::wstring folder = winMakeRunFolder();
  std::printf("wintest: files in %s\n", narrow(folder).c_str());
  if (folder.empty()) {
    check(false, "a temporary folder for the run");
    printTotals();
    return 1;
  }

  runKernelCases(folder);

  section("library: load, entry points, unload");
  std::wstring path = filterPath();
  HMODULE module = LoadLibraryW(path.c_str());
  check(module != nullptr, "LoadLibraryW loads " + narrow(path));
  Entries entries;
  if (module != nullptr) {
    check(findEntries(module, &entries), "GetProcAddress finds fltInfo, fltLoad, fltSave, fltDeletePage");
    check(GetProcAddress(module, "_fltInfo@4") == nullptr &&
              GetProcAddress(module, "fltInfo@4") == nullptr,
          "the entry points are exported undecorated only");
    check(runThread(), "a thread starts and ends while the library is loaded");
    check(FreeLibrary(module) != 0 && unloaded(), "FreeLibrary unloads it");
    module = LoadLibraryW(path.c_str());
    check(module != nullptr && findEntries(module, &entries), "it loads again after unloading");
  }

  if (module != nullptr && entries.info != nullptr) {
    runScenario(entries, folder);
    runArgbCases(entries, folder);
    section("library: unload");
    check(FreeLibrary(module) != 0 && unloaded(), "FreeLibrary unloads it at the end");
  } else {
    unavailable("the scenario", "the filter did not load");
  }
  check(krnOpenFiles() == 0, "no kernel handle is left open at the end");

  if (!keep) winRemoveFolder(folder);
  printTotals();
  return failedCount() == 0 ? 0 : 1;
}
