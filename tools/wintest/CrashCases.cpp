// The crash cases of CrashCases.h, the Windows side of the Linux crash
// harness (tests/JournalTest.cpp): the same edits and points, a process of
// its own per stop.
#include "CrashCases.h"

#include <windows.h>

#include "KrnHost.h"
#include "KrnTesting.h"
#include "Report.h"
#include "WinFiles.h"

namespace {

// Indexed by the edit number, so its order must stay that of the branches in runEdit and of the
// number a child gets on its command line.
const char* const kEditNames[] = {"insert", "append", "replace", "delete"};

// Run whole by the parent to learn the finished file, and by each child to be stopped in it. The
// frame comes from a fixed seed, so both ask for the same edit; the point numbers counted in one
// and used in the other depend on that.
int32_t runEdit(const Entries& entries, const std::wstring& file, int edit) {
  if (edit == 3) {
    FltPageOptions options{0, 1};
    FltDeleteRequest request{file.c_str(), 1, &options};
    return entries.remove(&request);
  }
  Frame f = makeFrame("stopped", 32, 32, 8, 7);
  uint32_t flags = edit == 1 ? kSaveAppend : 0;
  uint32_t pageFlags = edit == 0 ? kPageInsert : edit == 2 ? kPageReplace : 0;
  int32_t page = edit == 0 ? 1 : edit == 2 ? 2 : 0;
  return saveFrame(entries, file, f, 8, flags, pageFlags, page).result;
}

std::wstring selfPath() {
  wchar_t self[MAX_PATH + 1];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  return std::wstring(self, n);
}

// The child's exit code, or -1 when it did not run.
long stopAt(const std::wstring& file, int edit, unsigned point) {
  std::wstring line = L"\"" + selfPath() + L"\" --crash-child \"" + file + L"\" " +
                      std::to_wstring(edit) + L" " + std::to_wstring(point);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  // CreateProcessW may write into the command line it is given, so it gets the string's own buffer
  // and not a constant.
  if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    return -1;
  }
  // Without the wait the exit code could read as STILL_ACTIVE, and the parent would probe and
  // rewrite a file the child may still have open.
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return static_cast<long>(code);
}

// The file as the next host finds it: opened through the kernel and probed.
bool probe(const Entries& entries, const std::wstring& file) {
  int32_t handle = krnOpenFile(file.c_str(), kKrnReadOnly, kKrnPermRead);
  if (handle < 0) return false;
  FltImageInfo info{};
  FltPageOptions options{0, 1};
  FltInfoRequest request{handle, &info, &options};
  int32_t result = entries.info(&request);
  // The close stands first in the condition so that the handle is closed even when info failed.
  return krnCloseFile(handle) == 0 && result == kResultOk;
}

std::wstring leafOf(const std::wstring& path) {
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::string leaf(const std::wstring& path) { return narrow(leafOf(path)); }

void stopEveryPoint(const Entries& entries, const std::wstring& file, const Bytes& before,
                    int edit) {
  std::string label = leaf(file) + ", " + kEditNames[edit];
  winWrite(file, before);
  krnTestReset();
  int32_t result = runEdit(entries, file, edit);
  unsigned points = krnTestCrashPoints();
  krnTestReset();
  if (result != kResultOk) return;  // refused: nothing was written
  Bytes after;
  // If old and new were equal, the comparison below could not tell a finished edit from one that
  // never began; with no points the loop would start no child and 0 == 0 would pass.
  if (!check(winRead(file, &after) && after != before && points > 0, label + ": the edit runs whole")) {
    return;
  }
  unsigned stopped = 0, whole = 0;
  std::string fault;
  // Points count from 1. The first fault ends the loop, which leaves whole below points, so the
  // final check fails and names that point.
  for (unsigned n = 1; n <= points && fault.empty(); n++) {
    winWrite(file, before);
    long code = stopAt(file, edit, n);
    // A child that ran past its last point (0) or never started (-1) sets no fault here; it shows
    // only as stopped falling short of points.
    if (code == kKrnCrashExitCode) stopped++;
    // The probe comes before the read, so the bytes compared and the journal looked for are those
    // left once the kernel has opened the file again.
    bool opened = probe(entries, file);
    Bytes now;
    bool read = winRead(file, &now);
    if (read && opened && (now == before || now == after) && !winExists(file + L".krnjournal")) {
      whole++;
    } else if (fault.empty()) {
      fault = format(" (at point %u: %s)", n,
                     !opened ? "the open failed"
                     : winExists(file + L".krnjournal") ? "a journal is left"
                                                        : "neither the old file nor the new one");
    }
  }
  check(stopped == points && whole == points,
        label + format(": stopped at each of its %u points, the old file or the new one after each",
                       points) + fault);
}

}  // namespace

void runCrashCases(const Entries& entries, const std::wstring& folder,
                   const std::vector<std::wstring>& files) {
  section("edits stopped part-way");
  for (const std::wstring& source : files) {
    Bytes before;
    if (!check(winRead(source, &before), "reads " + narrow(source))) continue;
    std::wstring file = folder + L"stopped-" + leafOf(source);
    for (int edit = 0; edit < 4; edit++) stopEveryPoint(entries, file, before, edit);
    winRemove(file);
  }
}

int crashChild(const Entries& entries, const std::wstring& file, int edit, unsigned point) {
  krnTestReset();
  krnTestCrashAt(point, kKrnCrashKill, 0);
  runEdit(entries, file, edit);
  return 0;
}
