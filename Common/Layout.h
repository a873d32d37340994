// The layout an editor works from: the strict walk and every frame chunk,
// checked before the first write, and the rules by which it follows the
// file when an edit resizes the step tables.
#ifndef QVF_LAYOUT_H
#define QVF_LAYOUT_H

#include <cstdint>

#include "Walk.h"

// The checked layout of a file an editor may change: the strict header walk
// chains exactly; exactly max(frameCount, 0) "icon" chunks follow the "LIST"
// "fram" header, each inside the file, with no pad byte and nothing else
// between them; the last ends at the file's length. What an editor writes
// keeps this layout, so an edited file can be edited again.
struct EditLayout {
  WalkState walk;      // the strict walk: anih bytes and offset, rate/seq chunks, list, fileLength
  int32_t frameCount;  // frames held: max(frameCount field, 0)
  int32_t* frames;     // offset of each frame's 8-byte "icon" header (null when none)
};
// kResultOk, or kErrBadFormat (file not laid out so), kErrNoMemory; reads
// only. On a failure nothing is left allocated.
int32_t checkEditLayout(int32_t handle, EditLayout* layout);
// The same check in two steps, for an edit that tests the "anih" fields
// before the rest of the layout: the first walks to the "anih" chunk (the
// layout's walk then holds its bytes), the second checks the rest.
int32_t startEditLayout(int32_t handle, EditLayout* layout);
int32_t finishEditLayout(int32_t handle, EditLayout* layout);
// Frees frames; safe on a zeroed or released layout.
void releaseEditLayout(EditLayout* layout);
// Where the chunk of frame index (0-based) ends: at the next frame, or at the
// end of the file for the last.
int32_t editFrameEnd(const EditLayout* layout, int32_t index);
// Size field of frame index: the distance from its header to its end.
int32_t editFrameSize(const EditLayout* layout, int32_t index);
// The layout as the file stands once every step table of kHeaderChunks is
// resized to tableSize bytes: everything after a resized table moves by the
// change of its size.
void moveLayout(EditLayout* layout, int32_t tableSize);

#endif
