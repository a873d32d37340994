// The timing tables of an edit: the "anih" frame and step counts and the
// "rate" and "seq " tables, kept in step with a frame inserted or deleted.
#ifndef QVF_TIMINGTABLES_H
#define QVF_TIMINGTABLES_H

#include <cstdint>

#include "EditPlan.h"
#include "Layout.h"

// Raises (an insertion) or lowers (a deletion) frameCount and stepCount by
// one and keeps "rate" and "seq " in step, resized to the new count. The new
// step takes the plan's step index and shows the plan's frame, where the
// placement puts it; a deletion removes the first step showing the plan's
// frame. A replacement changes nothing. Everything it reads is read before
// its first write. On kResultOk the layout describes the file as it now is,
// and the position is the frame-list header.
int32_t updateTimingTables(int32_t handle, EditLayout* layout, const EditPlan* edit);
// The most that updateTimingTables with the same plan lengthens the file by
// (the tables that grow; 0 when none does), refusing what it refuses before
// its first write with the same code. Reads nothing.
int32_t timingTablesGrowth(const EditLayout* layout, const EditPlan* edit, int64_t* growth);

#endif
