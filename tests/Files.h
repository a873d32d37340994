// Files for the tests and the harnesses: wide names as the kernel takes
// them, whole files read and written, and scratch folders of this process.
#ifndef QVF_TESTS_FILES_H
#define QVF_TESTS_FILES_H

#include <string>

#include "AniBuilder.h"

std::wstring widen(const std::string& path);  // UTF-8 to wide
// The whole file; empty when it does not open.
Bytes readFile(const std::string& path);
std::string readText(const std::string& path);
// Replaces the file with bytes; nothing when it does not open.
void writeFile(const std::string& path, const Bytes& bytes);
bool fileExists(const std::string& path);

// name with every character but letters, digits, '.' and '-' turned into
// '_': parameterised test names carry '/'.
std::string safeLeaf(const std::string& name);
// base/prefix-<pid>, made if it is not there; runs side by side keep apart.
std::string processFolder(const std::string& base, const std::string& prefix);
// The running test as "suite.name", safe as a file name; empty outside a
// test. The test framework's layer sets it as each test starts and ends.
void setTestLeaf(const std::string& leaf);
const std::string& testLeaf();
// A path in this process's temporary folder, in the running test's own
// folder when a test runs.
std::string tempPath(const std::string& name);
// A scratch file of this process, in memory when /dev/shm is there.
std::string scratchPath(const char* name);

#endif
