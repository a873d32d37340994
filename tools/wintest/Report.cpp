/*
 * Keeps the run's pass and fail counts in two counters shared by check and unavailable, and prints
 * each case as soon as it is decided.
 */
#include "Report.h"

#include <cstdarg>
#include <cstdio>

namespace {
int gPassed = 0;
int gFailed = 0;
}  // namespace

void section(const char* title) {
  std::printf("\n== %s\n", title);
  // Flushed at once, so a crash later in the run does not lose the lines before it.
  std::fflush(stdout);
}

bool check(bool ok, const std::string& name) {
  (ok ? gPassed : gFailed)++;
  std::printf("%s  %s\n", ok ? "pass" : "FAIL", name.c_str());
  std::fflush(stdout);
  return ok;
}

void unavailable(const std::string& name, const std::string& why) {
  gFailed++;
  std::printf("FAIL  %s (not run: %s)\n", name.c_str(), why.c_str());
  std::fflush(stdout);
}

std::string format(const char* pattern, ...) {
  char text[512];
  va_list args;
  va_start(args, pattern);
  // A longer text is cut to 511 characters and still ends in a null.
  std::vsnprintf(text, sizeof text, pattern, args);
  va_end(args);
  return text;
}

int failedCount() { return gFailed; }

void printTotals() {
  std::printf("\n%d passed, %d failed\n", gPassed, gFailed);
  std::fflush(stdout);
}
