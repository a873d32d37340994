// Real files made by other tools, read where they lie: what the filter
// reports for each under its own rules, and how that compares with
// gdk-pixbuf's ANI loader. Where the two disagree the table says why.
#include <filesystem>

#include "cursor/AniHost.h"
#include "Peers.h"
#include "Pictures.h"
#include "TestHost.h"

using namespace anitool;

namespace {

// How the frames are compared with gdk-pixbuf's.
enum Compare {
  kNoCompare = -1,  // the filter does not load these frames
  kAsProbed = 0     // each frame at the depth fltInfo reports for it
                    // (1, 4, 8, 16, 24, 32: that depth's image of every frame)
};

const int kRefused = -1;  // gdk-pixbuf refuses the file

struct CorpusFile {
  const char* name;
  int32_t infoResult;  // fltInfo, frame 1
  int32_t frames;      // totalPages; 0 when the probe stops before the count
  int32_t width;       // frame 1 as fltInfo describes it
  int32_t height;
  uint32_t depth;
  int32_t loadResult;  // fltLoad of every frame at its probed depth
  int32_t compareAt;   // kNoCompare, kAsProbed or a depth
  int gdkFrames;       // frames gdk-pixbuf decodes, or kRefused
  int gdkWidth;        // its frames' width
  const char* note;    // why the filter reports what it does, where it is not plain success,
                       // and why gdk-pixbuf differs, wherever it does
};

const char kLeadingInfo[] =
    "gdk-pixbuf refuses a \"LIST\" chunk before \"anih\" (it decodes the file once that "
    "list is removed); the filter passes it by its size";

const CorpusFile kCorpus[] = {
    {"anifileextractor-test.ani", kResultOk, 4, 32, 32, 32, kResultOk, kAsProbed, 4, 32,
     "\"seq \" without \"rate\" is passed by its size"},
    {"animecursors-24bpp-seq-only.ani", kResultOk, 83, 32, 32, 24, kResultOk, kAsProbed, 83, 32, ""},
    {"animecursors-mixed-4-8bpp.ani", kResultOk, 96, 32, 32, 8, kResultOk, kAsProbed, 96, 32, ""},
    {"bluearchive-millennium-link.ani", kResultOk, 42, 32, 32, 32, kResultOk, kNoCompare, 42, 48,
     "32-bit and PNG images; gdk-pixbuf shows each frame's largest BMP image (48x48), the probe "
     "describes the first (32x32); the locator steps over the pad byte behind odd-sized \"icon\" "
     "chunks; \"rate\" and \"seq \" after the frame list are the tool's to read, not the filter's"},
    {"gdkpixbuf-fail-cve-2022-48622.ani", kResultOk, 2, 48, 48, 32, kResultOk, kNoCompare,
     kRefused, 0,
     "crafted: a second \"anih\" behind the frame list, which gdk-pixbuf refuses and the filter "
     "never reaches"},
    {"gdkpixbuf-test-animation.ani", kResultOk, 18, 48, 48, 32, kResultOk, kAsProbed, 18, 48, ""},
    {"jvcl-example-bchball.ani", kResultOk, 4, 32, 32, 4, kResultOk, 1, 4, 32,
     "two images per frame: the probe describes the first (4 bits), gdk-pixbuf shows the 1-bit "
     "one, whose AND mask hides every pixel; loaded at 1 bit, the filter gives gdk-pixbuf's pixels"},
    {"katahiromz-showanicursor-searching.ani", kResultOk, 3, 32, 32, 4, kResultOk, kAsProbed, 3, 32,
     "RIFF size off by 4, which no reader relies on"},
    {"kimageformats-autotest-test.ani", kErrBadFormat, 0, 0, 0, 0, 0, kNoCompare, kRefused, 0,
     "the leading \"LIST\" chunk's size is 2 too large, so passing it by its size lands inside "
     "\"anih\"; gdk-pixbuf refuses it too"},
    {"macoscursors-sierra-normal-busy.ani", kResultOk, 16, 128, 128, 32, kResultOk, kAsProbed,
     16, 128, ""},
    {"materialdark-busy.ani", kResultOk, 21, 32, 32, 32, kResultOk, kNoCompare, 21, 64,
     "gdk-pixbuf shows each frame's largest image (64x64), the probe describes the first (32x32)"},
    {"sdlimage-test-rgbrgb.ani", kResultOk, 6, 256, 256, 32, kResultOk, kNoCompare, kRefused, 0,
     "PNG frames, decoded by the filter; gdk-pixbuf refuses compressed icons"},
    {"webamp-anicursor-fixture-piano.ani", kResultOk, 5, 32, 32, 4, kResultOk, kNoCompare, kRefused,
     0, kLeadingInfo},
    {"webamp-fixture-aftershock-close.ani", kResultOk, 9, 32, 32, 8, kResultOk, kNoCompare, kRefused, 0,
     "a \"LIST\" \"INFO\" chunk stands in front of the frame list, after \"seq \", which the walk "
     "passes; gdk-pixbuf refuses it"},
    {"webamp-fixture-greendimension-eqslid.ani", kResultOk, 2, 32, 32, 32, kResultOk, kAsProbed,
     2, 32, ""},
    {"webamp-fixture-supermario-close.ani", kResultOk, 10, 32, 32, 8, kResultOk, kAsProbed, 10, 32,
     "\"anih\" declares 4 bits; the frames hold 8, and neither reader uses the declared depth"},
    {"webamp-skin-sonicattitude-emerald.ani", kResultOk, 9, 32, 32, 8, kResultOk, kAsProbed, 9, 32, ""},
    {"webamp-skin-sonicattitude-mmenu.ani", kResultOk, 11, 32, 32, 8, kResultOk, kAsProbed, 11, 32,
     ""},
    {"wpftest-anitest.ani", kResultOk, 5, 32, 32, 8, kResultOk, kNoCompare, kRefused, 0, kLeadingInfo},
    {"wx-sample-animate-hourglass.ani", kResultOk, 20, 32, 32, 8, kResultOk, kNoCompare, kRefused, 0,
     kLeadingInfo},
};

void PrintTo(const CorpusFile& file, std::ostream* out) { *out << file.name; }

class CorpusTable : public KernelTest, public ::testing::WithParamInterface<CorpusFile> {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    SKIP_WITHOUT_CORPUS();
  }
};

TEST_P(CorpusTable, FilterReportsItsRulesAndGdkPixbufAgreesOrTheTableSaysWhy) {
  const CorpusFile& c = GetParam();
  const std::string path = corpusPath(c.name);
  ASSERT_TRUE(fileExists(path));

  FltImageInfo info{};
  FltPageOptions options{};
  EXPECT_EQ(probeFrame(path, 1, &info, &options), c.infoResult);
  EXPECT_EQ(info.totalPages, c.frames);
  if (c.infoResult == kResultOk) {
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.height, c.height);
    EXPECT_EQ(info.bitsPerPixel, c.depth);
  }
  EXPECT_TRUE(kernelClean());

  // Every frame probes, and loads with the table's result, at its own depth.
  std::vector<Picture> loaded;
  for (int32_t page = 1; c.infoResult == kResultOk && page <= c.frames; page++) {
    FltImageInfo frameInfo{};
    ASSERT_EQ(probeFrame(path, page, &frameInfo, &options), kResultOk) << "frame " << page;
    if (c.compareAt > 0) frameInfo.bitsPerPixel = static_cast<uint32_t>(c.compareAt);
    LoadedFrame frame;
    int32_t result = loadFrame(path, page, frameInfo, &frame);
    if (c.compareAt > 0) {
      ASSERT_EQ(result, kResultOk) << "frame " << page << " at " << c.compareAt << " bits";
    } else {
      ASSERT_EQ(result, c.loadResult) << "frame " << page;
    }
    ASSERT_TRUE(kernelClean()) << "frame " << page;
    if (result == kResultOk) loaded.push_back(frame.picture);
  }

  PixbufResult pixbuf = decodeWithPixbuf(path);
  ASSERT_TRUE(pixbuf.run.exited) << "gdk-pixbuf died with signal " << pixbuf.run.status;
  if (c.gdkFrames == kRefused) {
    EXPECT_EQ(pixbuf.run.status, 3) << "gdk-pixbuf decoded it";
  } else {
    ASSERT_EQ(pixbuf.run.status, 0) << pixbuf.message;
    ASSERT_EQ(static_cast<int>(pixbuf.frames.size()), c.gdkFrames);
    EXPECT_EQ(pixbuf.frames[0].width, c.gdkWidth);
  }

  bool bothRead = c.infoResult == kResultOk && c.gdkFrames != kRefused;
  bool agree = bothRead ? c.gdkFrames == c.frames && c.gdkWidth == c.width && c.compareAt <= 0
                        : c.infoResult != kResultOk && c.gdkFrames == kRefused;
  if (!agree) {
    EXPECT_STRNE(c.note, "") << "the filter and gdk-pixbuf disagree: say why";
  }

  if (c.compareAt != kNoCompare) {
    ASSERT_EQ(loaded.size(), pixbuf.frames.size());
    for (size_t i = 0; i < loaded.size(); i++) {
      // Alpha of 32-bit frames is straight in both: every pixel agrees.
      if (c.depth == 32) {
        ASSERT_TRUE(samePixels(loaded[i], pixbuf.frames[i])) << "frame " << i + 1;
      } else {
        ASSERT_TRUE(sameDrawn(loaded[i], pixbuf.frames[i])) << "frame " << i + 1;
      }
    }
  }
}

// anitool itself on every file: info exits 0 where the probe succeeds and 1
// where it does not, and never dies.
TEST_P(CorpusTable, AnitoolInfoAnswersEveryFile) {
  const CorpusFile& c = GetParam();
  ChildRun run = runAnitool({"info", corpusPath(c.name)});
  ASSERT_TRUE(run.exited) << "signal " << run.status;
  EXPECT_EQ(run.status, c.infoResult == kResultOk ? 0 : 1) << run.err;
  if (c.infoResult == kResultOk) {
    EXPECT_NE(run.out.find(": " + std::to_string(c.frames) + " frames"), std::string::npos) << run.out;
  } else {
    EXPECT_NE(run.err.find("(result " + std::to_string(c.infoResult) + ")"), std::string::npos)
        << run.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, CorpusTable, ::testing::ValuesIn(kCorpus),
                         [](const ::testing::TestParamInfo<CorpusFile>& info) {
                           std::string name = info.param.name;
                           name = name.substr(0, name.size() - 4);
                           for (char& ch : name) {
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// Every .ani file of the corpus has a row.
TEST(CorpusTableRows, EveryCorpusFileIsInTheTable) {
  SKIP_WITHOUT_CORPUS();
  for (const auto& entry : std::filesystem::directory_iterator(corpusFolder())) {
    if (entry.path().extension() != ".ani") continue;
    std::string name = entry.path().filename().string();
    bool found = false;
    for (const CorpusFile& c : kCorpus) found = found || name == c.name;
    EXPECT_TRUE(found) << name << " has no row";
  }
}

// No real file holds 16-bit frames, so files built here stand in for every
// loadable depth: the filter's pixels against gdk-pixbuf's.
TEST(CorpusDepths, BuiltFramesOfEveryLoadableDepthMatchPixbuf) {
  for (uint16_t depth : {1, 4, 8, 16, 24}) {
    TestAni layout = simpleAni(3, 27, 13, depth);
    if (depth == 1) {
      // gdk-pixbuf shows 1-bit frames in black and white, whatever the palette.
      layout.frames.clear();
      for (uint32_t seed = 1; seed <= 3; seed++) {
        TestImage image = makeImage(27, 13, 1, seed);
        image.palette = {0, 0, 0, 0, 255, 255, 255, 0};
        layout.frames.push_back(iconChunk(image));
      }
    }
    std::string path = scratchFolder("depth" + std::to_string(depth)) + "/d.ani";
    writeFile(path, buildAni(layout));
    PixbufResult pixbuf = decodeWithPixbuf(path);
    ASSERT_EQ(pixbuf.run.status, 0) << pixbuf.message;
    ASSERT_EQ(pixbuf.frames.size(), 3u);
    for (int32_t page = 1; page <= 3; page++) {
      FltImageInfo info{};
      FltPageOptions options{};
      ASSERT_EQ(probeFrame(path, page, &info, &options), kResultOk);
      LoadedFrame frame;
      ASSERT_EQ(loadFrame(path, page, info, &frame), kResultOk);
      EXPECT_TRUE(sameDrawn(frame.picture, pixbuf.frames[static_cast<size_t>(page - 1)]))
          << "depth " << depth << " frame " << page;
    }
    EXPECT_TRUE(kernelClean());
  }
}

}  // namespace
