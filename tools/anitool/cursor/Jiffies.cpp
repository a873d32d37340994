/*
 * Converts cursor delays to and from jiffies in integer arithmetic, except for the JSON text,
 * which goes through a double. The rounding conversions add half the divisor before dividing.
 */
#include "cursor/Jiffies.h"

#include <algorithm>
#include <cstdio>

namespace anitool {

uint32_t msToJiffies(uint32_t ms) {
  // Widened first, since ms * 60 can pass 32 bits. 25 ms gives (1500 + 500) / 1000 = 2, and 0 ms
  // is raised to 1.
  uint64_t jiffies = (uint64_t{ms} * kJiffiesPerSecond + 500) / 1000;
  return static_cast<uint32_t>(std::clamp<uint64_t>(jiffies, 1, UINT32_MAX));
}

uint32_t fpsToJiffies(uint32_t fps) {
  // fps must not be 0, as it is the divisor. 24 fps gives 144 / 48 = 3.
  uint64_t jiffies = (uint64_t{2} * kJiffiesPerSecond + fps) / (uint64_t{2} * fps);
  return static_cast<uint32_t>(std::clamp<uint64_t>(jiffies, 1, UINT32_MAX));
}

uint32_t filterDelayToJiffies(uint32_t delay) { return delay / kFilterDelayPerJiffy; }

uint32_t jiffiesToWholeMs(uint32_t jiffies) {
  return static_cast<uint32_t>((uint64_t{jiffies} * 1000 + kJiffiesPerSecond / 2) / kJiffiesPerSecond);
}

uint16_t jiffiesToCentiseconds(uint32_t jiffies) {
  uint64_t centiseconds = (uint64_t{jiffies} * 100 + kJiffiesPerSecond / 2) / kJiffiesPerSecond;
  return static_cast<uint16_t>(std::clamp<uint64_t>(centiseconds, 1, 0xFFFF));
}

std::string jiffiesToMsText(uint64_t jiffies) {
  // A loop's sum can need more than 64 bits in tenths of a millisecond, so
  // whole seconds and the rest are turned into text apart.
  uint64_t seconds = jiffies / kJiffiesPerSecond;
  // The remainder is at most 59, which gives 9833, so rounding never carries into the seconds.
  uint64_t tenths = (jiffies % kJiffiesPerSecond * 10000 + kJiffiesPerSecond / 2) / kJiffiesPerSecond;  // below 10000
  std::string ms = std::to_string(tenths / 10);
  // Zeros keep three digits behind the seconds: 61 jiffies give "1", "0" and "16", then ".7", so
  // "1016.7".
  if (seconds != 0) ms = std::to_string(seconds) + std::string(3 - ms.size(), '0') + ms;
  if (tenths % 10 != 0) ms += "." + std::to_string(tenths % 10);
  return ms;
}

std::string jiffiesToJsonMs(uint64_t jiffies) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.3f", static_cast<double>(jiffies) * 1000.0 / kJiffiesPerSecond);
  return buffer;
}

}  // namespace anitool
