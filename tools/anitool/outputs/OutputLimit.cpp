/*
 * Turns byte counts into message text, in megabytes of 2^20 bytes.
 */
#include "outputs/OutputLimit.h"

#include <cstdio>

namespace anitool {

std::string megabytes(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / static_cast<double>(kBytesPerMb));
  return text;
}

std::string overLimitText(const std::string& what, uint64_t limitBytes) {
  // Integer division drops a part megabyte: 1572864 bytes give 1 here, but "1.5 MB" from
  // megabytes().
  return what + "; the limit is " + std::to_string(limitBytes / kBytesPerMb) + " MB (--max-output-mb N lifts it)";
}

}  // namespace anitool
