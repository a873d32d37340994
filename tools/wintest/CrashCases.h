// Edits stopped part-way through the Windows kernel: a child wintest makes
// the edit and ends at each of its writes, cuts and syncs in turn, as a
// kill would; the next open must find the old file or the new one, byte for
// byte, with no journal beside it.
#ifndef QVF_WINTEST_CRASHCASES_H
#define QVF_WINTEST_CRASHCASES_H

#include <string>
#include <vector>

#include "HostImages.h"

// Each file (copied into folder first) under insert, append, replace and
// delete, stopped at every point.
void runCrashCases(const Entries& entries, const std::wstring& folder,
                   const std::vector<std::wstring>& files);
// The child's side: edit (0 insert, 1 append, 2 replace, 3 delete) of file,
// ended at its nth point; exits 0 when it got past its last.
int crashChild(const Entries& entries, const std::wstring& file, int edit, unsigned point);

#endif
