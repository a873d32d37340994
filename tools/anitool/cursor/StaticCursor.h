// Static cursors and icons (.cur, .ico). Their bytes are exactly what an
// "icon" chunk of an animated cursor holds, so the tool reads them through
// the filter as a one-frame cursor made around them, and writes one as the
// icon chunk of a one-frame cursor the filter saved: there is no second
// frame decoder or encoder.
#ifndef ANITOOL_STATICCURSOR_H
#define ANITOOL_STATICCURSOR_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cursor/Playback.h"
#include "pictures/Picture.h"

namespace anitool {

// Larger than any static cursor (a 256 x 256 image at 32 bits is 257 KB),
// and small enough to hold in memory.
inline constexpr uint64_t kMaxStaticBytes = uint64_t{16} << 20;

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

// A one-frame animated cursor whose only "icon" chunk holds a static
// file's bytes, in a file in memory that no folder names (a memfd, opened
// by its /proc/self/fd name): it goes when this does or the process ends,
// however it ends.
class StaticAsAni {
 public:
  StaticAsAni() = default;
  StaticAsAni(const StaticAsAni&) = delete;
  StaticAsAni& operator=(const StaticAsAni&) = delete;
  ~StaticAsAni();

  bool make(const std::string& staticPath, std::string* why);
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// Which of a command's positionals are cursors it reads, and so may be
// static ones.
enum class StaticReading {
  kNone,
  kFirstInput,  // the first; a second is the command's output
  kEveryInput,
};

// The reading commands take static cursors as well (the command table says
// which, and how): each input that is one is replaced by a one-frame
// cursor made around it, for as long as this lives; messages name the
// input as given.
class StaticInputs {
 public:
  // False, with the input and why, when a static input cannot be made into
  // a cursor, or when it is also the command's output.
  bool take(StaticReading reading, std::vector<std::string>* positional, std::string* input, std::string* why);

 private:
  std::vector<std::unique_ptr<StaticAsAni>> made_;
};

// Any cursor file, animated or static, as readPlayback plays it. False with
// why ("frame 2: ...") when it cannot be read.
bool readAnyCursor(const std::string& path, Playback* playback, std::string* why);

// The same file planned (planPlayback), nothing decoded: file is the
// animated cursor to load its frames from, for a static file a one-frame
// cursor made around it, which made keeps. False with why when it cannot
// be read.
bool planAnyCursor(const std::string& path, std::unique_ptr<StaticAsAni>* made, std::string* file,
                   PlaybackPlan* plan, std::string* why);
// What readAnyCursor says of a frame that did not load: "frame 2 image 3: ...".
std::string loadFailureWords(const LoadFailure& failure);

// A static cursor at depth 1, 4, 8, 24 or 32 with its hotspot, as the
// filter saves one (kPageStatic) and its field editor sets the hotspot,
// written whole or not at all.
bool writeStaticCursor(const std::string& out, const Picture& picture, int32_t bitsPerPixel, uint16_t hotspotX,
                       uint16_t hotspotY, std::string* why);

}  // namespace anitool

#endif
