// Frame placement: the room an inserted, appended or replaced frame takes in
// an existing file, opened by a tail move, with the frame's chunk head
// written at its place.
#ifndef QVF_PLACEMENT_H
#define QVF_PLACEMENT_H

#include <cstdint>

#include "ChunkWriters.h"
#include "EditPlan.h"
#include "FltHost.h"
#include "Layout.h"

// Both work from the layout the save checked (and updateTimingTables moved)
// and the edit's plan: an insertion goes in front of the plan's frame, or at
// the end when that is the frame count; a replacement resizes the plan's
// frame's chunk.
int32_t placeInsertedFrame(int32_t handle, const EditLayout* layout, const FrameImage* frame,
                           const EditPlan* plan);
int32_t placeReplacedFrame(int32_t handle, const EditLayout* layout, const FrameImage* frame,
                           const EditPlan* plan);

// An image added to a frame's directory (kPageAddImage): the old chunk's
// body read whole before the first write, and the directory it becomes.
// The PNG images' data lies first, then the bitmaps', each in the new
// entries' order, the added one's among them: a host that reads a bitmap's
// mask at a larger entry's size then reads into the frame's next image,
// never past the chunk, and a reader that streams the chunk past a PNG it
// cannot decode still finds the bitmaps behind it. The images in front of
// the added one are written with the directory, its rows follow as a new
// frame's do, and the images behind it after those.
struct ImageMerge {
  uint8_t* body;     // the old chunk's directory and images; null when none is held
  int32_t bodySize;
  int32_t oldCount;  // entries of the old directory (a count of 0 has one)
  int32_t count;     // entries of the new one
  // For each new entry, the old entry it keeps, or -1 for the added image.
  int32_t kept[kFltMaxFrameImages];
  int32_t order[kFltMaxFrameImages];  // the entries in the order their data lies
  int32_t addedSlot;                  // the added image's place in order
  uint32_t addedBytes;  // the added image's dwBytesInRes
  int32_t size;         // the new chunk's size field
};

// Reads the chunk of the plan's frame and places the prepared image among
// its images; nothing is written. kErrBadFormat for a directory or an image
// that does not lie inside its chunk or whose header is neither a bitmap
// header nor a PNG's; kErrTooLarge past kFltMaxFrameImages images or a chunk
// beyond 32 bits; kErrNoMemory, kErrRead.
int32_t mergeFrameImages(int32_t handle, const EditLayout* layout, const FrameImage* frame,
                         const EditPlan* plan, ImageMerge* merge);
// Resizes the plan's frame's chunk to merge's size and writes its head, the
// kept images in front of the added one and the added image's header and
// palette (or its stream).
int32_t placeAddedImage(int32_t handle, const EditLayout* layout, const FrameImage* frame,
                        const ImageMerge* merge, const EditPlan* plan);
// The same for a static cursor file of fileLength bytes (kPageStatic): its
// whole is the frame's directory, read from offset 0, and is written back
// there without a chunk header.
int32_t mergeStaticImages(int32_t handle, int32_t fileLength, const FrameImage* frame,
                          ImageMerge* merge);
int32_t placeStaticImage(int32_t handle, int32_t fileLength, const FrameImage* frame,
                         const ImageMerge* merge);
// The kept images behind the added one, written where its data ends (the
// file's position once its rows and mask, or its stream, are written).
// Nothing for a merge that holds no directory.
int32_t writeImagesBehindAdded(int32_t handle, const ImageMerge* merge);
// Frees the body; safe on a zeroed or released merge.
void releaseImageMerge(ImageMerge* merge);

#endif
