/*
 * Does the test host's file work directly through Win32: reading, writing, listing, locking and
 * removing files, and making and clearing the run's folder. Failures come back as false, an empty
 * string or an unheld lock, never as an exception of its own. One function writes through the
 * kernel layer instead, so its result can be read back by the Win32 side.
 */
#include "WinFiles.h"

#include <windows.h>

#include "Krn.h"

bool winExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool winRead(const std::wstring& path, Bytes* bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bytes->clear();
  uint8_t block[65536];
  DWORD got = 0;
  bool ok = true;
  // A successful read of zero bytes marks the end, while a failed read leaves ok false. A
  // 70000-byte file takes three reads: 65536, 4464, then 0.
  while ((ok = ReadFile(file, block, sizeof block, &got, nullptr) != 0) && got > 0) {
    bytes->insert(bytes->end(), block, block + got);
  }
  CloseHandle(file);
  return ok;
}

bool winWrite(const std::wstring& path, const Bytes& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  bool ok = bytes.empty() ||
            (WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) &&
             put == bytes.size());
  // CloseHandle stands first so that the handle is closed even after a failed write.
  return CloseHandle(file) && ok;
}

std::wstring winListedName(const std::wstring& path) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return L"";
  // The search handle needs FindClose, not CloseHandle; found stays valid because it is a local
  // copy.
  FindClose(search);
  return found.cFileName;
}

bool winReadOnly(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// A failed open does not throw, so callers must ask held() before relying on the lock.
WinLock::WinLock(const std::wstring& path)
    : handle_(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr)) {}

WinLock::~WinLock() { release(); }

bool WinLock::held() const { return handle_ != INVALID_HANDLE_VALUE; }

void WinLock::release() {
  if (held()) CloseHandle(handle_);
  // Resetting the handle lets release() be called early and again by the destructor without
  // closing twice.
  handle_ = INVALID_HANDLE_VALUE;
}

void winRemove(const std::wstring& path) {
  // DeleteFileW refuses a read-only file, so the attribute is cleared first.
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(path.c_str());
}

std::wstring winMakeRunFolder() {
  wchar_t temp[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH, temp);
  // A result above MAX_PATH is the size needed, and temp then holds no path.
  if (n == 0 || n > MAX_PATH) return L"";
  std::wstring folder = std::wstring(temp) + L"qvf-wintest-" +
                        std::to_wstring(GetCurrentProcessId());
  if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return L"";
  }
  // The trailing backslash lets callers append a file name, or "*", directly.
  return folder + L"\\";
}

void winRemoveFolder(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") winRemove(folder + name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  // Succeeds only on an empty folder, so the search handle is closed and the files are deleted
  // before this.
  RemoveDirectoryW(folder.c_str());
}

bool krnWriteWhole(const std::wstring& path, const Bytes& bytes) {
  int32_t handle = krnOpenFile(path.c_str(), kKrnReadWrite | kKrnCreate, kKrnPermWrite);
  if (handle < 0) return false;
  bool ok = krnWriteFile(handle, bytes.data(), static_cast<uint32_t>(bytes.size())) ==
            static_cast<int32_t>(bytes.size());
  // The file may have been longer before.
  ok = ok && krnWriteFile(handle, nullptr, 0) == 0;
  return krnCloseFile(handle) == 0 && ok;
}

std::string narrow(const std::wstring& text) {
  // The first call only measures; with an explicit length, n counts no terminating null.
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], n,
                      nullptr, nullptr);
  return out;
}
