// The host's record of its cases: each check prints one line, and the run
// ends with the totals the CI step reads.
#ifndef QVF_WINTEST_REPORT_H
#define QVF_WINTEST_REPORT_H

#include <string>

void section(const char* title);
// Counts and prints one case; returns ok so callers can stop early.
bool check(bool ok, const std::string& name);
// A case that could not run at all: counted as failed, never as passed.
void unavailable(const std::string& name, const std::string& why);
std::string format(const char* pattern, ...);
int failedCount();
// Prints "N passed, N failed".
void printTotals();

#endif
