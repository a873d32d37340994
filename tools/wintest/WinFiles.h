// Files seen through Win32 itself, independent of the kernel layer, so a
// check of what the kernel or the filter wrote does not trust either.
#ifndef QVF_WINTEST_WINFILES_H
#define QVF_WINTEST_WINFILES_H

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

bool winExists(const std::wstring& path);
// The whole file; false when it cannot be read.
bool winRead(const std::wstring& path, Bytes* bytes);
bool winWrite(const std::wstring& path, const Bytes& bytes);
// The name as the file system lists it in its folder, or empty.
std::wstring winListedName(const std::wstring& path);
bool winReadOnly(const std::wstring& path);

// Holds a file open for reading, sharing reading only, so that nobody else
// can open it for writing while the lock lives.
class WinLock {
 public:
  explicit WinLock(const std::wstring& path);
  ~WinLock();
  WinLock(const WinLock&) = delete;
  WinLock& operator=(const WinLock&) = delete;
  bool held() const;
  void release();

 private:
  void* handle_;
};
void winRemove(const std::wstring& path);
// A fresh folder for this run under the temporary folder.
std::wstring winMakeRunFolder();
void winRemoveFolder(const std::wstring& folder);

// Writes bytes through the kernel layer: created, 0x102 with 0x80.
bool krnWriteWhole(const std::wstring& path, const Bytes& bytes);

std::string narrow(const std::wstring& text);  // UTF-8, for the report

#endif
