// The tool's side of the host boundary: each routine fills one request
// record, supplies the callbacks and calls one entry point of the filter.
// Nothing here reads or writes the bytes of an .ani file.
#ifndef ANITOOL_ANIHOST_H
#define ANITOOL_ANIHOST_H

#include <cstdint>
#include <string>

#include "FltHost.h"
#include "pictures/Picture.h"

namespace anitool {

// Results of the tool's own callbacks; they pass through the filter unchanged.
enum {
  kHostErrQuantise = -1001,  // the picture could not be reduced to the depth
  kHostErrFrameSize = -1002,  // the frame's size is not one the tool can hold
  kHostErrCutShort = -1003    // the file ends before the image's rows
};

// How many bytes a file holds for an image's rows is not known: its place
// is unknown, or it is a PNG image, whose rows the filter decodes.
const uint64_t kRowsUnknown = UINT64_MAX;

// What a result code means, in a few words.
std::string resultMeaning(int32_t result);

// A Linux file name (bytes) as the kernel's wide name, losslessly: each
// well-formed UTF-8 sequence as its code point, each other byte b as the
// lone surrogate U+DC00 + b (U+DC80..U+DCFF), which the kernel writes back
// as that byte.
std::wstring widenPath(const std::string& path);

// Every call sets kPageArgb: 32-bit and PNG images load, and a frame's image
// is chosen by the bitmap's depth and size.

// fltInfo on the file for one frame; the file is opened and closed here.
// Returns kErrOpen when the file does not open for reading.
int32_t probeFrame(const std::string& path, int32_t pageNumber, FltImageInfo* info,
                   FltPageOptions* pageOptions);

struct LoadedFrame {
  // Colours where the mask draws, transparent elsewhere; a 32-bit image
  // with any alpha keeps its straight alpha instead (one with alpha 0
  // throughout is an old-style image drawn by its mask).
  Picture picture;
  int32_t bitsPerPixel = 0;
  uint32_t delay = 0;  // as the filter reports it: 16 per jiffy of 1/60 s
  int32_t xResolution = 0;
  int32_t yResolution = 0;
  bool gotMask = false;
};

// Whether the tool takes an image of this size: a side from 1 to 1024, and
// rows that fit in rowsHeld, the bytes the file holds behind the image's
// header. The filter hands over a bitmap image's missing rows as copies of
// the last one read, so a header-only image of 1024 x 1024 would cost 4 MB
// of nothing; it is refused before anything of its size is allocated.
// kResultOk, kHostErrFrameSize or kHostErrCutShort.
int32_t checkImageSize(int32_t width, int32_t height, int32_t bitsPerPixel, uint64_t rowsHeld);

// fltLoad of one frame of the size and depth that fltInfo described.
int32_t loadFrame(const std::string& path, int32_t pageNumber, const FltImageInfo& info,
                  LoadedFrame* frame, uint64_t rowsHeld = kRowsUnknown);
// fltLoad of the frame's image of this size and depth, as the filter's
// image choice finds it: the first image of that depth and size.
int32_t loadImage(const std::string& path, int32_t pageNumber, int32_t width, int32_t height,
                  int32_t bitsPerPixel, LoadedFrame* frame, uint64_t rowsHeld = kRowsUnknown);
// The same load with nothing of its pixels held (frame->picture stays
// empty): what a report of whether an image loads needs.
int32_t loadImageWithoutPixels(const std::string& path, int32_t pageNumber, int32_t width, int32_t height,
                               int32_t bitsPerPixel, LoadedFrame* frame, uint64_t rowsHeld = kRowsUnknown);

// kStatic: a static cursor made anew, its directory and the one image
// without a RIFF form (kPageStatic). kAddImage: the image joins frame
// pageNumber's directory (kPageAddImage); kAddStaticImage: the static
// cursor's (kPageStatic | kPageAddImage).
enum class SaveMode { kCreate, kAppend, kInsert, kReplace, kStatic, kAddImage, kAddStaticImage };

// fltSave of a picture at depth 1, 4, 8, 24 or 32 (straight blue, green,
// red, alpha; the AND mask set where alpha is 0, as the filter's own).
// pageNumber is the frame to insert before or to replace. detail names a
// callback's failure.
//
// Loads and saves may run on several threads at once: every call runs with
// the same kernel settings, and the callbacks find their call by thread.
int32_t saveFrame(const std::string& path, const Picture& picture, int32_t bitsPerPixel,
                  SaveMode mode, int32_t pageNumber, std::string* detail);

int32_t deleteFrame(const std::string& path, int32_t pageNumber);

// Bytes of one stored colour row, and of one AND-mask row.
uint32_t colourStride(int32_t width, int32_t bitsPerPixel);
uint32_t maskStride(int32_t width);

// Whether the kernel layer syncs each edit (its journal and the file) before
// fltSave or fltDeletePage returns. anitool flushes its own copies before it
// puts them in place, so only an edit of the file itself (--in-place) needs
// the kernel's syncs; the journal keeps every edit whole either way.
void setKernelSyncs(bool on);

}  // namespace anitool

#endif
