// Frame placement: the room an inserted, appended or replaced frame takes in
// an existing file, opened by a tail move, with the frame's chunk head
// written at its place.
#ifndef QVF_PLACEMENT_H
#define QVF_PLACEMENT_H

#include <cstdint>

#include "FltHost.h"
#include "Layout.h"

// Both work from the layout the save checked (and updateTimingTables moved):
// an insertion goes in front of frame pageNumber when the file held it, else
// at the end; a replacement resizes the chunk of frame pageNumber (the last
// for 0 or a page past the frames held).
// The 0-based index an inserted frame takes among the frames held: that of
// frame pageNumber, or framesHeld when it goes at the end.
int32_t insertedFrameIndex(int32_t pageNumber, int32_t append, int32_t framesHeld);
int32_t placeInsertedFrame(int32_t handle, const EditLayout* layout, const FltBitmap* image,
                           int32_t depth, const uint8_t* palette, int32_t pageNumber,
                           int32_t append);
int32_t placeReplacedFrame(int32_t handle, const EditLayout* layout, const FltBitmap* image,
                           int32_t depth, const uint8_t* palette, int32_t pageNumber);
// The 0-based index of the frame a replacement resizes (frames >= 1).
int32_t replaceTarget(int32_t pageNumber, int32_t frames);

#endif
