// What the reading commands (info, extract, xcursor, preview) find in a
// cursor: each frame as the filter probes and loads it, and the fields the
// field reader finds beside the frames.
#ifndef ANITOOL_CURSORREPORTS_H
#define ANITOOL_CURSORREPORTS_H

#include <cstdint>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cursor/AniHost.h"
#include "cursor/CursorFields.h"

namespace anitool {

// A cursor a command reads: its name as the user gave it, which every
// message shows, and the file read (the same file, static cursors too).
struct Input {
  std::string name;
  std::string file;
};

// Positional i of a command line, as typed and as read.
Input inputAt(const Args& args, size_t i);

bool isFile(const std::string& path);
bool exists(const std::string& path);

// Both paths name one file, through links or not.
bool sameFile(const std::string& a, const std::string& b);

// An existing regular file, or a message about it. From stat alone: a FIFO
// is never opened, since its open waits for a writer.
int checkInput(const Input& input);

// Why the file the filter refused as no cursor (kErrBadFormat) is none, by
// what it holds, and what to do with it: a picture is made a cursor with
// create. One line, without its subject; withResult: the result at its end
// where the file may be a cursor the filter fails on.
std::string notCursorWords(const std::string& path, bool withResult = true);
// The same for a file that should have been a PNG picture (a frame).
std::string notPngWords(const std::string& path);

// The number of frames, from the probe of frame 1, or a message.
int countFrames(const Input& input, int32_t* count, FltImageInfo* first);

// Frames the tool visits at most. Real cursors have a few hundred at most; a
// damaged frame count can claim two billion, and the frame locator answers
// every number it cannot reach with frame 1, so the count alone never ends
// the walk. Each visit costs a walk from frame 1.
const int32_t kMaxVisitedFrames = 1024;

struct FrameReport {
  int32_t infoResult = 0;
  FltImageInfo info{};
  int32_t loadResult = 0;
  LoadedFrame loaded;  // what the load reports; its picture is never kept
};

struct FileFields;

// Probes and loads every frame, up to the limit, one at a time and holding
// none of its pixels. Stops at the first frame the probe cannot find.
std::vector<FrameReport> inspect(const std::string& file, int32_t count, const FileFields& fields);

// A load's result, said in terms of the frame where the frame explains it,
// so that the user knows what to do about it.
std::string loadMeaning(const FrameReport& r);

// What the tool knows of a file beyond the filter's reports: from the field
// reader, wherever the file holds the fields.
struct FileFields {
  int32_t readResult = 0;  // the field reader's
  CursorFields fields;
  std::vector<Step> steps;
  uint64_t fileSize = 0;
};

FileFields readFileFields(const std::string& file);
bool fieldsRead(const FileFields& f);

// The fields of frame index, when they were read and fit its chunk.
const FieldFrame* frameFields(const FileFields& f, size_t index);
// The bytes the file holds for the rows of the image a load of frame index
// (0-based) at this depth and size takes (imageRowsHeld).
uint64_t rowsHeldFor(const FileFields& f, size_t index, int32_t width, int32_t height, int32_t bitsPerPixel);

// One image of a frame's directory as the filter's choice finds it: loaded
// with a bitmap of its depth and size, unless an earlier image of the same
// depth and size is the one that choice gives.
struct ImageReport {
  const FieldImage* entry = nullptr;
  size_t sameAs = 0;  // 1-based image the choice gives instead; 0: this one
  int32_t loadResult = 0;
};

// Each loaded with none of its pixels held.
std::vector<ImageReport> inspectImages(const std::string& file, int32_t page, const FieldFrame& frame,
                                       uint64_t fileSize);
std::string imageLoadWords(const ImageReport& r);

// The largest output an export writes, or holds decoded, without
// --max-output-mb (which sets it in MB).
uint64_t maxOutputBytes(const Args& args);
// The refusal of an export larger than the limit, before anything is written.
int refuseOverLimit(const std::string& out, const std::string& what, const Args& args);

}  // namespace anitool

#endif
