// What anitool writes, read back by decoders we did not write: gdk-pixbuf's
// ANI loader for whole files, icotool for one frame's icon resource.
#include <filesystem>

#include "AniCheck.h"
#include "Files.h"
#include "Peers.h"
#include "Pictures.h"

using namespace anitool;

namespace {

// A failed ASSERT leaves only this helper, so the caller goes on. The order matters: the status is
// a signal number unless the child exited, and the counts must match before pixbuf.frames[i] is
// read.
void expectPixbufFrames(const std::string& ani, const std::vector<Picture>& expected) {
  PixbufResult pixbuf = decodeWithPixbuf(ani);
  ASSERT_TRUE(pixbuf.run.exited) << "gdk-pixbuf died with signal " << pixbuf.run.status;
  ASSERT_EQ(pixbuf.run.status, 0) << pixbuf.message;
  ASSERT_EQ(pixbuf.frames.size(), expected.size());
  for (size_t i = 0; i < expected.size(); i++) {
    // asSaved applies the alpha threshold to the source first: 127 is expected back as
    // transparent, 128 as 255.
    EXPECT_TRUE(sameDrawn(asSaved(expected[i]), pixbuf.frames[i])) << ani << " frame " << i + 1;
  }
}

// A palette depth gets one colour fewer than it can index (1, 15 or 255), besides the holes. At
// depth 1 that single colour is white.
Picture pictureFor(int depth, int32_t width, int32_t height, uint32_t seed) {
  return depth == 24 ? gradientPicture(width, height, seed)
                     : patternPicture(width, height, (1 << depth) - 1, true, seed);
}

TEST(IndependentReaders, PixbufDecodesWhatAnitoolCreatesAtEveryDepth) {
  for (int depth : {1, 4, 8, 24}) {
    std::string folder = scratchFolder("create" + std::to_string(depth));
    std::vector<Picture> pictures;
    std::vector<std::string> args{"create", folder + "/c.ani"};
    for (uint32_t i = 0; i < 4; i++) {
      // A row of 33 pixels needs padding to 32 bits at each of these depths: 5 bytes become 8 at 1
      // bit, 99 become 100 at 24 bits. Wrong padding would show as shifted pixels.
      pictures.push_back(pictureFor(depth, 33, 21, i));
      args.push_back(writePicture(folder, std::to_string(i) + ".png", pictures.back()));
    }
    args.insert(args.end(), {"--depth", std::to_string(depth)});
    ChildRun run = runAnitool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    SCOPED_TRACE("depth " + std::to_string(depth));
    expectPixbufFrames(folder + "/c.ani", pictures);
  }
}

// Inserted, replaced and deleted frames of mixed depths, as gdk-pixbuf sees
// the file after each edit.
TEST(IndependentReaders, PixbufDecodesWhatAnitoolEdits) {
  std::string folder = scratchFolder("edits");
  std::string ani = folder + "/e.ani";
  std::vector<Picture> p;
  std::vector<std::string> png;
  const int depths[] = {4, 24, 1, 8, 24, 4};
  for (uint32_t i = 0; i < 6; i++) {
    p.push_back(pictureFor(depths[i], 32, 32, i));
    png.push_back(writePicture(folder, std::to_string(i) + ".png", p.back()));
  }
  auto depth = [&](int i) { return std::to_string(depths[i]); };
  struct Step {
    std::vector<std::string> args;
    std::vector<int> frames;  // the pictures the file holds afterwards
  };
  // Each step edits the file the one before it left, with frames numbered from 1. From {0, 2},
  // adding picture 1 at 2 gives {0, 1, 2}; an add without --at goes to the end; adding 4 at 1 puts
  // it in front; replace 5 then swaps the last picture, 5, for 3.
  const std::vector<Step> steps = {
      {{"create", ani, png[0], png[2], "--depth", depth(0)}, {0, 2}},
      {{"add", ani, png[1], "--at", "2", "--depth", depth(1)}, {0, 1, 2}},
      {{"add", ani, png[5], "--depth", depth(5)}, {0, 1, 2, 5}},
      {{"add", ani, png[4], "--at", "1", "--depth", depth(4)}, {4, 0, 1, 2, 5}},
      {{"replace", ani, "5", png[3], "--depth", depth(3)}, {4, 0, 1, 2, 3}},
      {{"delete", ani, "1"}, {0, 1, 2, 3}},
      {{"delete", ani, "4"}, {0, 1, 2}},
  };
  for (const Step& step : steps) {
    ChildRun run = runAnitool(step.args);
    ASSERT_EQ(run.status, 0) << step.args[0] << ": " << run.err;
    std::vector<Picture> expected;
    for (int i : step.frames) expected.push_back(p[static_cast<size_t>(i)]);
    // create at depth 4 stored picture 2 at 4 bits too; its colours fit.
    SCOPED_TRACE(step.args[0] + " " + step.args[2]);
    expectPixbufFrames(ani, expected);
  }
}

TEST(IndependentReaders, PixbufDecodesTheDemo) {
  std::string folder = scratchFolder("demo");
  ChildRun run = runAnitool({"demo", folder});
  ASSERT_EQ(run.status, 0) << run.err;
  // The expected pictures are the PNGs demo wrote itself, so this checks that they agree with its
  // .ani, not what they show. There must be exactly 8 frames.
  std::vector<Picture> extracted;
  for (int i = 1; i <= 8; i++) {
    Picture frame;
    std::string detail;
    ASSERT_EQ(readPng(folder + "/frames/frame-0" + std::to_string(i) + ".png", &frame, &detail),
              PngStatus::kOk);
    extracted.push_back(frame);
  }
  expectPixbufFrames(folder + "/demo.ani", extracted);
}

// The icon resource of frame `page`, found with the tests' own layout reader:
// anitool itself never looks at the bytes.
Bytes iconResource(const std::string& ani, int page) {
  AniLayout layout = parseAni(readFile(ani));
  // Pages start at 1. Without the first test, page 0 would pass the size check and index at -1.
  if (page < 1 || static_cast<size_t>(page) > layout.frames.size()) return Bytes();
  const Bytes& chunk = layout.frames[static_cast<size_t>(page - 1)];
  // Drops the RIFF chunk header, a four-byte id and a four-byte length; the rest is a complete
  // icon file.
  return Bytes(chunk.begin() + 8, chunk.end());
}

TEST(IndependentReaders, IcotoolReadsAFrameSavedAsACursor) {
  for (int depth : {1, 4, 8, 24}) {
    std::string folder = scratchFolder("ico" + std::to_string(depth));
    Picture first = pictureFor(depth, 16, 16, 0);
    // The second frame differs in size from the first, so a resource taken from the wrong frame
    // shows in the listing.
    Picture second = pictureFor(depth, 40, 24, 3);
    std::string ani = folder + "/i.ani";
    ChildRun run = runAnitool({"create", ani, writePicture(folder, "a.png", first),
                               writePicture(folder, "b.png", second), "--depth", std::to_string(depth)});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string cur = folder + "/frame2.cur";
    writeFile(cur, iconResource(ani, 2));

    ChildRun list = icotoolList(cur);
    ASSERT_TRUE(list.exited);
    EXPECT_EQ(list.status, 0) << list.err;
    std::string expected = "--cursor --index=1 --width=40 --height=24 --bit-depth=" +
                           std::to_string(depth);
    // Only the start of the line is compared, so icotool may print more fields after the bit
    // depth. The newline count below then makes sure there is one image.
    EXPECT_EQ(list.out.rfind(expected, 0), 0u) << "icotool lists: " << list.out;
    EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 1) << list.out;

    // Extraction needs a folder of its own: icotoolExtract returns the first PNG it finds, and
    // a.png and b.png already lie in the parent.
    std::filesystem::create_directories(folder + "/x");
    ChildRun extract;
    std::string png = icotoolExtract(cur, folder + "/x", &extract);
    ASSERT_EQ(extract.status, 0) << extract.err;
    ASSERT_FALSE(png.empty()) << "icotool wrote no PNG";
    Picture picture;
    std::string detail;
    ASSERT_EQ(readPng(png, &picture, &detail), PngStatus::kOk) << detail;
    EXPECT_TRUE(sameDrawn(asSaved(second), picture)) << "depth " << depth;
  }
}

}  // namespace
