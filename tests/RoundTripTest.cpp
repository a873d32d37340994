// Files made by sequences of saves and deletions read back through fltInfo
// and fltLoad with exactly the rows, masks and palettes saved.
#include <random>

#include "Krn.h"
#include "RecordingHost.h"
#include "TestHost.h"

namespace {

// Keeps a vector of saved frames as a model of the file on disk, applies each edit to both, then
// compares the file with the model frame by frame. Frames come from frameOf, edits go through the
// recording host or deletePage, and expectFrames does the comparing. The vector's order is the
// page order, so index k stands for page k + 1. One test walks a fixed script of edits; the other
// two share randomSequences, which draws them from seeded generators. The file carries over from
// step to step, so an edit builds on what earlier ones left.
class RoundTripTest : public KernelTest {};

// A frame with what the comparison needs beyond its pixels: the depth it was saved at and whether
// the save had a mask provider, which decides the mask expected back.
struct SavedFrame {
  TestFrame frame;
  int32_t depth;
  bool provider;
};

// The palette a load hands over: the saved entries, reserved bytes cleared.
Bytes loadedPalette(const SavedFrame& saved) {
  // A palette has 1 << depth entries of 4 bytes: 8 bytes at depth 1, 64 at 4, 1024 at 8, none at
  // 24. The frame's palette must hold at least that many.
  Bytes out(saved.frame.palette.begin(),
            saved.frame.palette.begin() + (saved.depth <= 8 ? 4 << saved.depth : 0));
  for (size_t i = 3; i < out.size(); i += 4) out[i] = 0;
  return out;
}

// Pages are probed and loaded in order, and the whole model is compared even after a one-page
// edit, so damage to a neighbouring frame shows too. An ASSERT leaves only this function, not its
// caller.
void expectFrames(const std::string& path, const std::vector<SavedFrame>& frames) {
  for (size_t k = 0; k < frames.size(); k++) {
    const SavedFrame& saved = frames[k];
    const TestFrame& f = saved.frame;
    int32_t page = static_cast<int32_t>(k + 1);
    SCOPED_TRACE("frame " + std::to_string(page));
    Probe p = probeFile(path, page);
    ASSERT_EQ(p.result, kResultOk);
    EXPECT_EQ(p.info.totalPages, static_cast<int32_t>(frames.size()));
    EXPECT_EQ(p.info.width, f.width);
    EXPECT_EQ(p.info.height, f.height);
    EXPECT_EQ(p.info.bitsPerPixel, static_cast<uint32_t>(saved.depth));
    // A written file carries no resolution and no declared frame size.
    EXPECT_EQ(p.info.xResolution, 0);
    EXPECT_EQ(p.info.animWidth, 0u);

    LoadedFrame loaded = loadFrame(path, page, static_cast<uint32_t>(saved.depth), f.width,
                                   f.height);
    ASSERT_EQ(loaded.result, kResultOk);
    EXPECT_EQ(loaded.colourRows(), storedColour(f));
    // The receiver must run exactly once even for a frame saved without a provider; storedMask
    // then gives the mask expected instead.
    ASSERT_EQ(loaded.maskCalls, 1);
    EXPECT_EQ(loaded.mask.bits, storedMask(f, saved.provider));
    Bytes palette = loadedPalette(saved);
    EXPECT_EQ(Bytes(loaded.bitmap.palette, loaded.bitmap.palette + palette.size()), palette);
    EXPECT_TRUE(kernelClean());
  }
}

// The request holds only pointers, so name and page must outlive the call.
int32_t deletePage(const std::string& path, int32_t pageNumber) {
  std::wstring name = widen(path);
  FltPageOptions page{0, pageNumber};
  FltDeleteRequest request{name.c_str(), pageNumber, &page};
  return fltDeletePage(&request);
}

SavedFrame frameOf(int32_t width, int32_t height, int32_t depth, uint32_t seed,
                   bool provider = true, uint32_t view = kViewBottomLeft) {
  SavedFrame saved{makeFrame(width, height, static_cast<uint32_t>(depth), seed, provider), depth,
                   provider};
  saved.frame.viewPerspective = view;
  return saved;
}

// The five frames differ in size, so one in the wrong place already fails on width or height.
TEST_F(RoundTripTest, EveryOperationInTurn) {
  std::string path = tempPath("trip.ani");
  SavedFrame a = frameOf(8, 8, 1, 1);
  SavedFrame b = frameOf(16, 10, 4, 2);
  SavedFrame c = frameOf(9, 5, 8, 3, true, 0);
  SavedFrame d = frameOf(7, 3, 24, 4);
  SavedFrame e = frameOf(32, 32, 1, 5, false);

  ASSERT_EQ(saveCreate(path, a.frame, a.depth).result, kResultOk);
  expectFrames(path, {a});
  ASSERT_EQ(saveAppend(path, b.frame, b.depth).result, kResultOk);
  expectFrames(path, {a, b});
  ASSERT_EQ(saveInsert(path, c.frame, c.depth, 1).result, kResultOk);
  expectFrames(path, {c, a, b});
  ASSERT_EQ(saveReplace(path, d.frame, d.depth, 2).result, kResultOk);
  expectFrames(path, {c, d, b});
  // saveAppend takes no options, so an append without a provider goes through saveFrame.
  SaveOptions noProvider;
  noProvider.flags = kSaveAppend;
  noProvider.provider = false;
  ASSERT_EQ(saveFrame(path, e.frame, e.depth, noProvider).result, kResultOk);
  expectFrames(path, {c, d, b, e});
  ASSERT_EQ(saveInsert(path, a.frame, a.depth, 4).result, kResultOk);
  expectFrames(path, {c, d, b, a, e});
  ASSERT_EQ(deletePage(path, 3), kResultOk);
  expectFrames(path, {c, d, a, e});
  ASSERT_EQ(deletePage(path, 1), kResultOk);
  expectFrames(path, {d, a, e});
  ASSERT_EQ(saveAppend(path, b.frame, b.depth).result, kResultOk);
  expectFrames(path, {d, a, e, b});
}

// Long seeded sequences of saves (and, with deletions, fltDeletePage),
// checked against a model of the frames after each step.
void randomSequences(bool deletions) {
  const int32_t depths[] = {1, 4, 8, 24};
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto pick = [&](int32_t low, int32_t high) {
      return std::uniform_int_distribution<int32_t>(low, high)(random);
    };
    std::string path = tempPath("random.ani");
    std::vector<SavedFrame> model;
    for (int step = 0; step < 24; step++) {
      // The content seed is distinct for each step: 100 to 123 for seed 1, 200 to 223 for seed 2.
      // About a quarter of the frames have no provider.
      SavedFrame next = frameOf(pick(1, 40), pick(1, 12), depths[pick(0, 3)],
                                static_cast<uint32_t>(seed * 100 + step), pick(0, 3) != 0,
                                pick(0, 4) == 0 ? 0u : static_cast<uint32_t>(kViewBottomLeft));
      int32_t n = static_cast<int32_t>(model.size());
      // An empty model forces a create, so the later branches can rely on at least one frame.
      int op = model.empty() ? 0 : pick(0, deletions ? 9 : 8);
      // Deliberately reaches past both ends: with n = 3 it gives -1 to 5, of which only 1 to 3
      // name a page.
      int32_t page = pick(-1, n + 2);
      SaveOptions options;
      options.provider = next.provider;
      options.pageNumber = page;
      std::string what;
      if (op == 0) {
        what = "create";
        options.pageNumber = 1;
        model = {next};
      } else if (op <= 3) {
        what = "append";
        options.flags = kSaveAppend;
        model.push_back(next);
      } else if (op <= 6) {
        what = "insert";
        options.pageFlags = kPageInsert;
        // An insert outside 1..n is expected at the end: with three frames, page 2 gives index 1,
        // page 0 or 5 gives index 3.
        size_t at = page >= 1 && page <= n ? static_cast<size_t>(page - 1) : model.size();
        model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), next);
      } else if (op <= 8) {
        what = "replace";
        options.pageFlags = kPageReplace;
        // Outside 1..n the last frame is expected to be replaced: page 5 of 3 gives index 2.
        size_t at = page >= 1 && page <= n ? static_cast<size_t>(page - 1) : model.size() - 1;
        model[at] = next;
      } else {
        what = "delete";
      }
      SCOPED_TRACE("step " + std::to_string(step) + ": " + what + " page " +
                   std::to_string(options.pageNumber));
      if (what == "delete") {
        // The last frame is never deleted; the step passes with file and model unchanged.
        if (n < 2) continue;
        int32_t victim = pick(1, n);
        ASSERT_EQ(deletePage(path, victim), kResultOk);
        model.erase(model.begin() + (victim - 1));
      } else {
        SaveOutcome out = saveFrame(path, next.frame, next.depth, options);
        ASSERT_EQ(out.result, kResultOk);
        ASSERT_TRUE(out.problems.empty()) << out.problems.front();
      }
      expectFrames(path, model);
      // Stops at the first fatal failure inside expectFrames, since later steps would build on a
      // file that no longer matches the model.
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST_F(RoundTripTest, RandomSaves) { randomSequences(false); }
TEST_F(RoundTripTest, RandomSavesAndDeletions) { randomSequences(true); }

}  // namespace
