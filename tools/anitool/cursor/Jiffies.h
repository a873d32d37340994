// A cursor's delays are jiffies of 1/60 s; people give and read them in
// milliseconds or frames a second, GIF in hundredths and X11 in whole
// milliseconds. Each conversion lives here once, and each says how it
// rounds: they differ on purpose, by what the other side can hold.
#ifndef ANITOOL_JIFFIES_H
#define ANITOOL_JIFFIES_H

#include <cstdint>
#include <string>

namespace anitool {

inline constexpr uint32_t kJiffiesPerSecond = 60;
// The filter reports a frame's delay in 16ths of a jiffy.
inline constexpr uint32_t kFilterDelayPerJiffy = 16;

// Milliseconds to jiffies, rounded half up, at least 1: a step always shows.
uint32_t msToJiffies(uint32_t ms);
// 60 / fps, rounded half up, at least 1.
uint32_t fpsToJiffies(uint32_t fps);
// The delay the filter reports, in whole jiffies (rounded down, as it
// reports whole jiffies times 16).
uint32_t filterDelayToJiffies(uint32_t delay);

// Whole milliseconds, rounded half up, as X11 cursors hold them.
uint32_t jiffiesToWholeMs(uint32_t jiffies);
// Hundredths of a second, rounded half up, at least 1 and at most 65535,
// as a GIF's delay holds them: a GIF delay of 0 is played as a default.
uint16_t jiffiesToCentiseconds(uint32_t jiffies);

// Exact milliseconds as people read them: 6 is "100", 5 is "83.3" (tenths
// rounded half up). Exact for a whole loop's sum, however large.
std::string jiffiesToMsText(uint64_t jiffies);
// Milliseconds with three decimals, for JSON.
std::string jiffiesToJsonMs(uint64_t jiffies);

}  // namespace anitool

#endif
