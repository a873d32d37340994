// The edit plan: the frame and step each edit acts on, from the host's page
// number, for the pages the file holds and those it does not.
#include <climits>

#include "AniFormat.h"
#include "EditPlan.h"
#include "Krn.h"
#include "TestHost.h"

namespace {

class EditPlanTest : public KernelTest {};

// A checked layout as the planner reads it: the frames held and the "anih"
// step count; no frame table, which the planner does not read.
EditLayout layoutOf(int32_t frames, int32_t steps) {
  EditLayout layout;
  krnFillMemory(&layout, 0, sizeof layout);
  layout.frameCount = frames;
  storeLE32(layout.walk.anih + kAnihStepCount, static_cast<uint32_t>(steps));
  return layout;
}

struct InsertCase {
  const char* name;
  int32_t frames;
  int32_t steps;
  int32_t pageNumber;
  int32_t append;
  int32_t frameIndex;
  int32_t stepIndex;
};

TEST_F(EditPlanTest, InsertionsBeyondTheFramesAppend) {
  const InsertCase cases[] = {
      {"in front of frame 1", 3, 3, 1, 0, 0, 0},
      {"in front of frame 3", 3, 3, 3, 0, 2, 2},
      {"page past the frames: at the end", 3, 3, 4, 0, 3, 3},
      {"page far past the frames", 3, 3, 9, 0, 3, 3},
      {"page 0", 3, 3, 0, 0, 3, 3},
      {"negative page", 3, 3, -1, 0, 3, 3},
      {"lowest page", 3, 3, INT_MIN, 0, 3, 3},
      {"append ignores the page", 3, 3, 1, 1, 3, 3},
      // Steps and frames are numbered apart.
      {"more steps than frames", 2, 5, 2, 0, 1, 1},
      {"a page among the steps but past the frames", 2, 5, 4, 0, 2, 3},
      {"the page after the last step", 3, 3, 4, 0, 3, 3},
      {"a step count at the top of the range", 1, INT_MAX, 1, 1, 1, INT_MAX},
      {"a file of no frames", 0, 0, 1, 0, 0, 0},
  };
  for (const InsertCase& c : cases) {
    SCOPED_TRACE(c.name);
    EditLayout layout = layoutOf(c.frames, c.steps);
    EditPlan plan;
    planInsertion(&layout, c.pageNumber, c.append, &plan);
    EXPECT_EQ(plan.kind, kEditInsert);
    EXPECT_EQ(plan.frameIndex, c.frameIndex);
    EXPECT_EQ(plan.stepIndex, c.stepIndex);
    EXPECT_EQ(plan.growth, 0);
  }
}

struct ReplaceCase {
  const char* name;
  int32_t frames;
  int32_t pageNumber;
  int32_t frameIndex;
};

TEST_F(EditPlanTest, ReplacementsBeyondTheFramesTakeTheLast) {
  const ReplaceCase cases[] = {
      {"frame 1", 3, 1, 0},
      {"frame 3", 3, 3, 2},
      {"page 0", 3, 0, 2},
      {"page past the frames", 3, 4, 2},
      {"negative page", 3, -1, 2},
      {"lowest page", 3, INT_MIN, 2},
      {"the only frame", 1, 7, 0},
  };
  for (const ReplaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    EditLayout layout = layoutOf(c.frames, c.frames);
    EditPlan plan;
    planReplacement(&layout, c.pageNumber, &plan);
    EXPECT_EQ(plan.kind, kEditReplace);
    EXPECT_EQ(plan.frameIndex, c.frameIndex);
    EXPECT_EQ(plan.stepIndex, 0);
  }
}

TEST_F(EditPlanTest, DeletionTakesThePageItsDriverChecked) {
  EditPlan plan;
  planDeletion(2, &plan);
  EXPECT_EQ(plan.kind, kEditDelete);
  EXPECT_EQ(plan.frameIndex, 1);
  EXPECT_EQ(plan.stepIndex, 0);
}

}  // namespace
