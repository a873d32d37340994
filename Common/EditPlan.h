// The edit plan: where an insertion, replacement or deletion acts among the
// checked layout's frames and steps. The driver settles it once from the
// host's page number, before its first write, and hands it to the timing
// tables and the placement, so every module acts on the same frame.
#ifndef QVF_EDITPLAN_H
#define QVF_EDITPLAN_H

#include <cstdint>

#include "Layout.h"

enum EditKind { kEditInsert, kEditReplace, kEditDelete };

struct EditPlan {
  EditKind kind;
  // 0-based. An insertion: the index the new frame takes (frameCount when
  // it goes at the end). A replacement: the frame resized. A deletion: the
  // frame cut.
  int32_t frameIndex;
  // An insertion: the index the new step takes among the steps; else 0.
  int32_t stepIndex;
  // The most the edit lengthens the file by: set by the driver once it has
  // sized the frame and the tables, 0 until then.
  int64_t growth;
};

// An insertion in front of frame pageNumber, or at the end when append is
// nonzero or the page is 0, negative or beyond the frames held. The new step
// takes step pageNumber's place, or goes last for a page outside the new
// steps (always for an append).
void planInsertion(const EditLayout* layout, int32_t pageNumber, int32_t append, EditPlan* plan);
// A replacement of frame pageNumber; of the last frame for page 0 and for a
// page past the frames held (negative ones too). Meant for a layout that
// holds a frame: with none, the index is -1 and the placement refuses it.
void planReplacement(const EditLayout* layout, int32_t pageNumber, EditPlan* plan);
// A deletion of frame pageNumber (1 or more: the driver has checked it).
void planDeletion(int32_t pageNumber, EditPlan* plan);

#endif
