// The output limit of the exports (xcursor, preview, theme export): what a
// reader holds or a pack comes to, refused before anything is written unless
// --max-output-mb lifts it.
#ifndef ANITOOL_OUTPUTLIMIT_H
#define ANITOOL_OUTPUTLIMIT_H

#include <cstdint>
#include <string>

namespace anitool {

// The largest export written without --max-output-mb. Far above any cursor
// a desktop uses (a 64 x 64 cursor of 1000 steps holds 16 MB), and far
// below what made readers and disks give out: 2000 steps of 255 x 255 are
// 520 MB as an X11 cursor, which libXcursor's reader holds whole.
inline constexpr int32_t kDefaultMaxOutputMb = 256;
inline constexpr uint64_t kBytesPerMb = uint64_t{1} << 20;

// "12.5 MB".
std::string megabytes(uint64_t bytes);

// The words of a refusal over the limit: "WHAT; the limit is N MB
// (--max-output-mb N lifts it)".
std::string overLimitText(const std::string& what, uint64_t limitBytes);

}  // namespace anitool

#endif
