// Frame placement: the room an inserted, appended or replaced frame takes in
// an existing file, opened by a tail move, with the frame's chunk head
// written at its place.
#ifndef QVF_PLACEMENT_H
#define QVF_PLACEMENT_H

#include <cstdint>

#include "EditPlan.h"
#include "FltHost.h"
#include "Layout.h"

// Both work from the layout the save checked (and updateTimingTables moved)
// and the edit's plan: an insertion goes in front of the plan's frame, or at
// the end when that is the frame count; a replacement resizes the plan's
// frame's chunk.
int32_t placeInsertedFrame(int32_t handle, const EditLayout* layout, const FltBitmap* image,
                           int32_t depth, const uint8_t* palette, const EditPlan* plan);
int32_t placeReplacedFrame(int32_t handle, const EditLayout* layout, const FltBitmap* image,
                           int32_t depth, const uint8_t* palette, const EditPlan* plan);

#endif
