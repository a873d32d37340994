// The timing tables' update for a page number, planned as the drivers plan
// it, for the tests that edit the tables alone.
#ifndef QVF_TESTS_TIMINGEDITS_H
#define QVF_TESTS_TIMINGEDITS_H

#include <cstdint>

#include "EditPlan.h"
#include "TimingTables.h"

// insert nonzero: an insertion in front of frame pageNumber; else the
// deletion of frame pageNumber.
inline int32_t updateTimingTablesAtPage(int32_t handle, EditLayout* layout, int32_t insert, int32_t pageNumber) {
  EditPlan edit;
  if (insert) {
    planInsertion(layout, pageNumber, 0, &edit);
  } else {
    planDeletion(pageNumber, &edit);
  }
  return updateTimingTables(handle, layout, &edit);
}

#endif
