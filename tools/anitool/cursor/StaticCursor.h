// Static cursors and icons (.cur, .ico). The filter reads them with
// kPageArgb as one-frame cursors of their directory and writes one with
// kPageStatic, and its field editor reads and sets their fields in their
// static form: the tool has no decoder or encoder of its own.
#ifndef ANITOOL_STATICCURSOR_H
#define ANITOOL_STATICCURSOR_H

#include <cstdint>
#include <string>
#include <vector>

#include "cursor/CursorFields.h"
#include "cursor/Playback.h"
#include "pictures/Picture.h"

namespace anitool {

// The tool visits at most this many frames of a cursor.
inline constexpr int32_t kMaxReadFrames = 1024;

enum class CursorKind {
  kAnimated,    // a RIFF file: what the filter reads
  kStatic,      // a cursor or icon directory: reserved 0, type 1 or 2, at least one image
  kOther,       // neither
  kUnreadable,  // missing, not a regular file, or cannot be read; why says which
};

// From the first six bytes alone; a FIFO or a device is refused unopened.
CursorKind sniffCursorFile(const std::string& path, std::string* why);

// Which of a command's positionals are cursors it reads, and so may be
// static ones.
enum class StaticReading {
  kNone,
  kFirstInput,  // the first; a second is the command's output
  kEveryInput,
};

// The reading commands take static cursors as well (the command table says
// which, and how), read where they lie as any cursor is.
class StaticInputs {
 public:
  // False, with the input and why, when a static input is also the
  // command's output.
  bool take(StaticReading reading, std::vector<std::string>* positional, std::string* input, std::string* why);
};

// Any cursor file, animated or static, as readPlayback plays it. False with
// why ("frame 2: ...") when it cannot be read.
bool readAnyCursor(const std::string& path, Playback* playback, std::string* why);

// The same file planned (planPlayback), nothing decoded, for its frames to
// be loaded from it. False with why when it cannot be read.
bool planAnyCursor(const std::string& path, PlaybackPlan* plan, std::string* why);
// What readAnyCursor says of a frame that did not load: "frame 2 image 3: ...".
std::string loadFailureWords(const LoadFailure& failure);

// A static cursor at depth 1, 4, 8, 24 or 32 with its hotspot, as the
// filter saves one (kPageStatic) and its field editor sets the hotspot,
// written whole or not at all.
bool writeStaticCursor(const std::string& out, const Picture& picture, int32_t bitsPerPixel, uint16_t hotspotX,
                       uint16_t hotspotY, std::string* why);
// The same of several sizes, the first saved as the cursor and each further
// one joining its directory (kPageAddImage), each entry with the hotspot of
// its size (frame 0).
bool writeStaticCursor(const std::string& out, const std::vector<Picture>& sizes, int32_t bitsPerPixel,
                       const std::vector<ImageHotspot>& hotspots, std::string* why);

}  // namespace anitool

#endif
