// Model-checked edits: seeded, reproducible random sequences of saves
// (create, insert, append and replace, at every depth and at random page
// numbers, out-of-range ones included) and deletions. After every step the
// file is checked against a small in-memory model of its frames and its
// "rate" and "seq " tables: the structure, the same frames in the same order,
// the same tables, and every frame loaded back with the same pixels, mask and
// palette.
//
// QVF_MODEL_STEPS (environment) sets the steps of each sequence.
#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "AniCheck.h"
#include "PixbufPeer.h"
#include "RecordingHost.h"
#include "TestHost.h"

namespace {

const int32_t kDepths[4] = {1, 4, 8, 24};
// Beyond this many frames the sequence deletes, to keep each check small.
const size_t kMostFrames = 10;

// A frame the sequence saved, or one of the starting file's, kept as its bytes.
struct ModelFrame {
  TestFrame image;
  Bytes raw;
};

struct Model {
  std::vector<ModelFrame> frames;
  int32_t stepCount = 0;
  uint32_t displayRate = 10;
  bool hasRate = true;
  bool hasSeq = false;
  std::vector<uint32_t> rate;
  std::vector<uint32_t> seq;
};

std::vector<uint32_t>* tableOf(bool present, std::vector<uint32_t>* entries) {
  return present ? entries : nullptr;
}

AniExpect expectOf(const Model& m) {
  AniExpect e{static_cast<int32_t>(m.frames.size()), m.stepCount, m.hasRate, m.hasSeq,
              m.rate,                                m.seq,       {}};
  for (const ModelFrame& f : m.frames) {
    e.frames.push_back(f.raw.empty() ? expectedChunk(f.image, static_cast<int32_t>(f.image.bits)) : f.raw);
  }
  return e;
}

class Sequence {
 public:
  Sequence(uint32_t seed, const std::string& path) : rng_(seed), seed_(seed), path_(path) {}

  // A start with a "seq " table and more steps than frames, as other tools write.
  void start() {
    for (uint32_t i = 0; i < 3; i++) model_.frames.push_back({randomImage(), {}});
    model_.stepCount = 5;
    model_.rate = {6, 7, 8, 9, 10};
    model_.hasSeq = true;
    model_.seq = {0, 1, 2, 1, 0};
    TestAni layout;
    layout.setStepCount = true;
    layout.stepCount = model_.stepCount;
    layout.hasRate = true;
    layout.rate = model_.rate;
    layout.hasSeq = true;
    layout.seq = model_.seq;
    for (const ModelFrame& f : model_.frames) {
      layout.frames.push_back(expectedChunk(f.image, static_cast<int32_t>(f.image.bits)));
    }
    writeFile(path_, buildAni(layout));
  }

  // A start from a real file; its frames are held as their bytes.
  void startFrom(const Bytes& file) {
    AniLayout a = parseAni(file);
    for (const Bytes& chunk : a.frames) model_.frames.push_back({TestFrame(), chunk});
    model_.stepCount = a.stepCount;
    model_.displayRate = a.displayRate;
    model_.hasRate = a.hasRate;
    model_.rate = a.rate;
    model_.hasSeq = a.hasSeq;
    model_.seq = a.seq;
    // Another tool's container sizes may be stale until the first edit
    // rewrites them.
    sizesKnown_ = false;
    writeFile(path_, file);
  }

  // One random edit, applied to the file and to the model; false on a mismatch.
  ::testing::AssertionResult step(int index) {
    step_ = index;
    int32_t count = static_cast<int32_t>(model_.frames.size());
    uint32_t roll = pick(100);
    if (model_.frames.size() >= kMostFrames && roll < 60) roll = 99;
    if (roll < 3) return create();
    if (roll < 33) return insert(count, false);
    if (roll < 50) return insert(count, true);
    if (roll < 72) return replace(count);
    return remove(count);
  }

  const std::string& lastOp() const { return op_; }

  ::testing::AssertionResult check() {
    std::string left = kernelLeftovers();
    if (!left.empty()) return fail("kernel: " + left);
    Bytes file = readFile(path_);
    std::string broken = sizesKnown_ ? checkStructure(file) : precheckForEdit(file);
    if (broken.empty()) broken = compareWithExpect(file, expectOf(model_));
    if (!broken.empty()) return fail(broken);
    for (size_t i = 0; i < model_.frames.size(); i++) {
      ::testing::AssertionResult loaded = loadsBack(i);
      if (!loaded) return loaded;
    }
    return ::testing::AssertionSuccess();
  }

 private:
  uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }
  int32_t between(int32_t lo, int32_t hi) {
    return std::uniform_int_distribution<int32_t>(lo, hi)(rng_);
  }

  TestFrame randomImage() {
    int32_t depth = kDepths[pick(4)];
    int32_t width = between(1, 40);
    int32_t height = pick(12) == 0 ? 0 : between(1, 20);
    uint32_t view = pick(2) == 0 ? kViewBottomLeft : 0;
    return randomFrame(width, height, static_cast<uint32_t>(depth), static_cast<uint32_t>(rng_()),
                       pick(2) == 0, view);
  }

  ::testing::AssertionResult fail(const std::string& what) {
    return ::testing::AssertionFailure() << "seed " << seed_ << ", step " << step_ << " (" << op_
                                         << "): " << what;
  }

  ::testing::AssertionResult expectResult(int32_t got, int32_t expected) {
    if (got == expected) {
      if (got == kResultOk) sizesKnown_ = true;
      return ::testing::AssertionSuccess();
    }
    return fail("result " + std::to_string(got) + ", expected " + std::to_string(expected));
  }

  ::testing::AssertionResult save(const TestFrame& image, const SaveOptions& call) {
    SaveOutcome out = saveFrame(path_, image, static_cast<int32_t>(image.bits), call);
    if (out.prepareCalls != 1 || out.releaseCalls != 1 || !out.releaseAfterPrepare) {
      return fail("prepareImage and releaseImage not paired");
    }
    return expectResult(out.result, kResultOk);
  }

  ::testing::AssertionResult create() {
    TestFrame image = randomImage();
    SaveOptions call;
    call.pageNumber = between(-3, 1);
    op_ = "create page " + std::to_string(call.pageNumber);
    model_ = Model();
    model_.frames.push_back({image, {}});
    model_.stepCount = 1;
    model_.rate = {6};
    return save(image, call);
  }

  ::testing::AssertionResult insert(int32_t count, bool append) {
    TestFrame image = randomImage();
    SaveOptions call;
    call.pageNumber = between(-2, count + 3);
    if (append) {
      // Appending: the append flag, whatever the page options say, or no
      // flags at all with a page number above 1.
      if (pick(2) == 0 || call.pageNumber <= 1) {
        call.flags = kSaveAppend;
        call.pageFlags = pick(3) == 0 ? kPageReplace : 0;
      }
    } else {
      call.pageFlags = pick(4) == 0 ? kPageInsert | kPageReplace : kPageInsert;
    }
    op_ = std::string(append ? "append" : "insert") + " page " + std::to_string(call.pageNumber) +
          " depth " + std::to_string(image.bits);
    size_t at = insertedFrameIndex(call.pageNumber, append, count);
    model_.frames.insert(model_.frames.begin() + static_cast<ptrdiff_t>(at), ModelFrame{image, {}});
    int32_t n = insertedStepIndex(append ? 0 : call.pageNumber, int64_t{model_.stepCount} + 1);
    insertStepEntries(tableOf(model_.hasRate, &model_.rate), tableOf(model_.hasSeq, &model_.seq),
                      model_.stepCount, count, model_.displayRate, n, static_cast<int32_t>(at));
    model_.stepCount++;
    return save(image, call);
  }

  ::testing::AssertionResult replace(int32_t count) {
    TestFrame image = randomImage();
    SaveOptions call;
    call.pageFlags = kPageReplace;
    call.pageNumber = between(-2, count + 3);
    op_ = "replace page " + std::to_string(call.pageNumber) + " depth " + std::to_string(image.bits);
    model_.frames[replacedFrameIndex(call.pageNumber, count)] = ModelFrame{image, {}};
    return save(image, call);
  }

  ::testing::AssertionResult remove(int32_t count) {
    int32_t page = between(-1, count + 2);
    op_ = "delete page " + std::to_string(page);
    int32_t expected = kResultOk;
    if (page == 1 && count == 1) {
      expected = kErrOnlyPage;
    } else if (page < 1 || page > count) {
      expected = kErrPageRange;
    } else {
      model_.frames.erase(model_.frames.begin() + (page - 1));
      deleteStepEntries(tableOf(model_.hasRate, &model_.rate), tableOf(model_.hasSeq, &model_.seq),
                        model_.stepCount, count, model_.displayRate, page - 1);
      model_.stepCount--;
    }
    return expectResult(deleteFile(path_, page, between(-5, 5)), expected);
  }

  ::testing::AssertionResult loadsBack(size_t i) {
    const TestFrame& image = model_.frames[i].image;
    int32_t page = static_cast<int32_t>(i + 1);
    Probe info = probeFile(path_, page);
    if (!model_.frames[i].raw.empty()) {
      // Another tool's frame: its bytes are compared, its depth may not load,
      // and a compressed image is no frame the probe describes.
      bool described = info.result == kResultOk || info.result == kResultEmpty;
      if (!described || info.info.totalPages != static_cast<int32_t>(model_.frames.size())) {
        return fail("frame " + std::to_string(page) + " of the starting file is not described");
      }
      return ::testing::AssertionSuccess();
    }
    if (info.result != kResultOk || info.info.width != image.width ||
        info.info.height != image.height || info.info.bitsPerPixel != image.bits ||
        info.info.totalPages != static_cast<int32_t>(model_.frames.size())) {
      return fail("frame " + std::to_string(page) + " is not described as saved");
    }
    LoadOptions call;
    call.pageNumber = page;
    call.bitsPerPixel = image.bits;
    call.width = image.width;
    call.height = image.height;
    call.colors = image.bits <= 8 ? 1 << image.bits : 0;
    call.rowBytes = image.bytesPerLine;
    call.readBufferSize = pick(2) == 0 ? 0 : between(1, 5000);
    LoadedFrame out = loadFrameWith(path_, call);
    std::string what = "frame " + std::to_string(page) + ": ";
    if (out.result != kResultOk) return fail(what + "load result " + std::to_string(out.result));
    if (out.colourRows() != storedColour(image)) return fail(what + "pixels differ");
    Bytes mask = image.height > 0 ? storedMask(image) : Bytes();
    if (out.mask.bits != mask) return fail(what + "mask differs");
    for (int32_t e = 0; e < call.colors; e++) {
      for (int b = 0; b < 4; b++) {
        uint8_t want = b == 3 ? 0 : image.palette[static_cast<size_t>(e) * 4 + b];
        if (out.bitmap.palette[e * 4 + b] != want) return fail(what + "palette differs");
      }
    }
    if (model_.hasRate && i < model_.rate.size() && out.bitmap.delay != 16 * model_.rate[i]) {
      return fail(what + "delay differs");
    }
    return ::testing::AssertionSuccess();
  }

  std::mt19937 rng_;
  uint32_t seed_;
  std::string path_;
  Model model_;
  int step_ = 0;
  bool sizesKnown_ = true;
  std::string op_ = "start";
};

int stepsPerSequence() {
  const char* env = std::getenv("QVF_MODEL_STEPS");
  int steps = env != nullptr ? std::atoi(env) : 0;
  return steps > 0 ? steps : 1500;
}

class ModelCheckTest : public KernelTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(ModelCheckTest, EveryEditMatchesTheModel) {
  Sequence sequence(GetParam(), tempPath("model.ani"));
  sequence.start();
  ASSERT_TRUE(sequence.check());
  int steps = stepsPerSequence();
  for (int i = 1; i <= steps; i++) {
    ASSERT_TRUE(sequence.step(i));
    ASSERT_TRUE(sequence.check());
  }
  std::printf("[ model    ] seed %u: %d steps checked\n", GetParam(), steps);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ModelCheckTest, ::testing::Values(1u, 2u, 3u, 20261222u));

// The same edits on every real file of other tools that is laid out as the
// walk reads it (precheckForEdit); each gets a sixth of a sequence's steps.
// When gdk-pixbuf reads the original, it must read the file after every edit.
// Named here, so the cases exist whether or not the files are there when the
// tests are built or listed; RealFilesLaidOutForTheWalkAreListed keeps the
// list whole.
const std::vector<std::string> kWalkableCorpus = {
    "anifileextractor-test.ani",
    "animecursors-24bpp-seq-only.ani",
    "animecursors-mixed-4-8bpp.ani",
    "gdkpixbuf-test-animation.ani",
    "jvcl-example-bchball.ani",
    "katahiromz-showanicursor-searching.ani",
    "macoscursors-sierra-normal-busy.ani",
    "materialdark-busy.ani",
    "sdlimage-test-rgbrgb.ani",
    "webamp-fixture-greendimension-eqslid.ani",
    "webamp-fixture-supermario-close.ani",
    "webamp-skin-sonicattitude-emerald.ani",
    "webamp-skin-sonicattitude-mmenu.ani",
    "wpftest-anitest.ani",
    "wx-sample-animate-hourglass.ani",
};

// Every real file is listed above exactly when it is laid out as the walk
// reads it.
TEST(ModelCheckCorpusList, RealFilesLaidOutForTheWalkAreListed) {
  SKIP_WITHOUT_CORPUS();
  std::vector<std::string> walkable;
  if (DIR* dir = opendir(corpusFolder().c_str())) {
    while (dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".ani") != 0) continue;
      Bytes file = readFile(corpusPath(name));
      if (!file.empty() && precheckForEdit(file).empty()) walkable.push_back(name);
    }
    closedir(dir);
  }
  std::sort(walkable.begin(), walkable.end());
  EXPECT_EQ(walkable, kWalkableCorpus);
}

std::string testNameOf(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param.substr(0, info.param.size() - 4);
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

class ModelCheckCorpusTest : public KernelTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(ModelCheckCorpusTest, EditsOfRealFilesMatchTheModel) {
  SKIP_WITHOUT_CORPUS();
  std::string original = corpusPath(GetParam());
  Bytes file = readFile(original);
  ASSERT_FALSE(file.empty()) << original << " is not there";
  ASSERT_EQ(precheckForEdit(file), "") << "not laid out as the walk reads it";
  bool peerReads = pixbufVerdict(original) == PixbufVerdict::kDecoded;
  int steps = stepsPerSequence() / 6;
  std::string path = tempPath("corpus-model.ani");
  Sequence sequence(static_cast<uint32_t>(file.size()), path);
  sequence.startFrom(file);
  ASSERT_TRUE(sequence.check());
  for (int i = 1; i <= steps; i++) {
    ASSERT_TRUE(sequence.step(i));
    ASSERT_TRUE(sequence.check());
    if (peerReads) {
      std::string detail;
      PixbufVerdict verdict = pixbufVerdict(path, &detail);
      ASSERT_EQ(verdict, PixbufVerdict::kDecoded)
          << "step " << i << " (" << sequence.lastOp() << "): gdk-pixbuf "
          << pixbufVerdictName(verdict) << " (" << detail << ")";
    }
  }
  std::printf("[ model    ] %s: %d steps checked%s\n", GetParam().c_str(), steps,
              peerReads ? ", each read by gdk-pixbuf" : "");
}

INSTANTIATE_TEST_SUITE_P(Corpus, ModelCheckCorpusTest, ::testing::ValuesIn(kWalkableCorpus), testNameOf);

}  // namespace
