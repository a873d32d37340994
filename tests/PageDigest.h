// What the filter makes of the 32-bit pages of a file, one line per page, so
// two builds (Linux and 32-bit Windows) can be compared line for line:
//
//   LABEL PAGE WIDTHxHEIGHT RESULT DIGEST
//
// Each page the probe describes at 32 bits (with kPageArgb) is loaded with
// the flag into a 32-bit bitmap of the probed size; DIGEST is a 64-bit
// FNV-1a of its rows and its mask, as delivered. No test framework inside:
// the Windows host builds it too.
#ifndef QVF_TESTS_PAGEDIGEST_H
#define QVF_TESTS_PAGEDIGEST_H

#include <string>

#include "FltHost.h"

std::string argbPageDigests(FltInfoEntry info, FltLoadEntry load, const std::wstring& path,
                            const std::string& label);

#endif
