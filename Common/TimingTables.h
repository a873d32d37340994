// The timing tables of an edit: the "anih" frame and step counts and the
// "rate" and "seq " tables, kept in step with a frame inserted or deleted.
#ifndef QVF_TIMINGTABLES_H
#define QVF_TIMINGTABLES_H

#include <cstdint>

#include "Layout.h"

// Raises (insert nonzero) or lowers frameCount and stepCount by one and keeps
// "rate" and "seq " in step, resized to the new count. An insertion puts the
// new step at pageNumber (the last for a page outside the new steps), showing
// the new frame wherever placeInsertedFrame puts it; a deletion removes the
// first step showing frame pageNumber. Everything it
// reads is read before its first write. On kResultOk the layout describes
// the file as it now is, and the position is the frame-list header.
int32_t updateTimingTables(int32_t handle, EditLayout* layout, int32_t insert,
                           int32_t pageNumber);
// The most that updateTimingTables with the same arguments lengthens the
// file by (the tables that grow; 0 when none does), refusing what it
// refuses before its first write with the same code. Reads nothing.
int32_t timingTablesGrowth(const EditLayout* layout, int32_t insert, int32_t pageNumber,
                           int64_t* growth);

#endif
