// Writes the seed corpora of the harnesses: files composed with the test
// builder, each under several requests, and the real files of a corpus
// folder (read where they lie) under a few requests.
//
//   qvf_fuzz_seeds OUTDIR [CORPUSDIR]
//
// writes OUTDIR/info, OUTDIR/load, OUTDIR/delete and OUTDIR/save.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "AniBuilder.h"
#include "FuzzSupport.h"
#include "PngBytes.h"

namespace {

// Every byte starts at zero, so a parameter that a seed does not list reaches the harness as 0.
struct Params {
  uint8_t p[kParamBytes] = {};
};

// Fills the block from p[0] upward and leaves the rest zero. Each int keeps only its low 8 bits,
// so 0xFF is what a harness reading a signed byte sees as -1. Values past kParamBytes are dropped
// without a word.
Params make(std::initializer_list<int> bytes) {
  Params out;
  size_t i = 0;
  for (int b : bytes) {
    if (i < kParamBytes) out.p[i++] = static_cast<uint8_t>(b);
  }
  return out;
}

// Shared by every folder and never reset: it keeps names apart when one file is emitted under many
// requests, and main reports it as the total.
int gCount = 0;

void emit(const std::string& dir, const std::string& name, const Params& params, const Bytes& file) {
  // %04d is a minimum width: seed 10000 simply gets five digits, and the buffer still holds any
  // int.
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "-%04d", gCount++);
  writeFile(dir + "/" + name + suffix, joinInput(params.p, file));
}

// A frame as the filter writes it.
Bytes written(int32_t w, int32_t h, int32_t depth, uint32_t seed) {
  // The seed also decides the fifth argument, which SaveFuzz.cpp derives from its mask provider
  // byte: seeds 1 and 3 pass true, seed 2 passes false.
  return expectedChunk(randomFrame(w, h, static_cast<uint32_t>(depth), seed, seed % 2 == 1, kViewBottomLeft), depth);
}

std::vector<std::pair<std::string, Bytes>> builtFiles() {
  std::vector<std::pair<std::string, Bytes>> files;
  files.push_back({"one-1bpp", buildAni(simpleAni(1, 8, 8, 1))});
  files.push_back({"three-4bpp", buildAni(simpleAni(3, 16, 16, 4))});
  files.push_back({"two-8bpp", buildAni(simpleAni(2, 12, 10, 8))});
  files.push_back({"two-24bpp", buildAni(simpleAni(2, 5, 3, 24))});
  files.push_back({"one-16bpp", buildAni(simpleAni(1, 3, 2, 16))});

  TestAni tables = simpleAni(3, 8, 8, 1);
  tables.hasRate = true;
  tables.rate = {6, 8, 10};
  tables.hasSeq = true;
  tables.seq = {2, 0, 1};
  files.push_back({"rate-seq", buildAni(tables)});

  // Five steps over three frames, so the step count has to be set apart from the frame count.
  TestAni steps = simpleAni(3, 8, 4, 4);
  steps.setStepCount = true;
  steps.stepCount = 5;
  steps.hasSeq = true;
  steps.seq = {0, 1, 2, 1, 0};
  files.push_back({"seq-only", buildAni(steps)});

  TestAni lead = simpleAni(2, 8, 8, 1);
  lead.leadingList = listChunk("INFO", chunk("INAM", Bytes{'c', 'u', 'r', 0}));
  lead.hasRate = true;
  lead.rate = {3, 4};
  files.push_back({"leading-list", buildAni(lead)});

  // The two frames differ in image count and depth: the first holds a 4-bit and an 8-bit image,
  // the second a single 1-bit one.
  TestIcon multi;
  multi.images.push_back(makeImage(16, 16, 4, 3));
  multi.images.push_back(makeImage(32, 32, 8, 4));
  TestAni multiAni;
  multiAni.frames.push_back(iconChunk(multi));
  multiAni.frames.push_back(iconChunk(makeImage(16, 16, 1, 5)));
  files.push_back({"multi-image", buildAni(multiAni)});

  TestAni trailing = simpleAni(2, 8, 8, 1);
  trailing.trailing = Bytes{1, 2, 3, 4, 5};
  files.push_back({"trailing", buildAni(trailing)});

  // The frame count is set to 4 while only two frames are present.
  TestAni overCount = simpleAni(2, 8, 8, 1);
  overCount.setFrameCount = true;
  overCount.frameCount = 4;
  files.push_back({"over-count", buildAni(overCount)});

  TestAni filter;
  filter.bitCount = 1;
  filter.hasRate = true;
  filter.rate = {6, 0, 0};
  filter.frames = {written(8, 8, 1, 1), written(9, 5, 4, 2), written(3, 7, 24, 3)};
  files.push_back({"filter-made", buildAni(filter)});

  TestAni empty;
  empty.setFrameCount = true;
  empty.frameCount = 0;
  files.push_back({"empty-list", buildAni(empty)});

  // Today's cursors: 32-bit images, PNG-compressed ones, several sizes in
  // one directory.
  files.push_back({"two-32bpp", buildAni(simpleAni(2, 8, 6, 32))});
  TestAni png;
  // One 9 x 7 frame for each PNG form; only the palette form passes true to patternRgba.
  for (PngForm form : {PngForm::kRgba8, PngForm::kPalette8, PngForm::kInterlaced}) {
    png.frames.push_back(iconChunk(pngImage(9, 7, encodePng(9, 7, patternRgba(9, 7, 3, form == PngForm::kPalette8), form))));
  }
  files.push_back({"png-frames", buildAni(png)});
  TestIcon sizes;
  // With kPageArgb all three images count as 32 bits, so only the size of the host's bitmap tells
  // them apart; a size that matches none falls back to the 8 x 8 image, the first of that depth.
  sizes.images = {makeImage(8, 8, 32, 1), makeImage(16, 16, 32, 2),
                  pngImage(12, 12, encodePng(12, 12, patternRgba(12, 12, 4), PngForm::kRgba8))};
  TestAni sized;
  sized.frames.push_back(iconChunk(sizes));
  files.push_back({"sizes-and-png", buildAni(sized)});
  return files;
}

// A folder that cannot be opened gives an empty list, so the run goes on with the built files
// alone. The suffix test is case-sensitive and subfolders are not searched.
std::vector<std::pair<std::string, Bytes>> corpusFiles(const std::string& dir) {
  std::vector<std::pair<std::string, Bytes>> files;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return files;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".ani") == 0) names.push_back(name);
  }
  closedir(d);
  // readdir promises no order, and the number in each seed's name depends on the order of
  // emission.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) files.push_back({name, readFile(dir + "/" + name)});
  return files;
}

void seedAll(const std::string& out, const std::string& name, const Bytes& file, bool many) {
  for (int page : {1, 2, 0, -1, 99}) emit(out + "/info", name, make({page & 0xFF, page < 0 ? 0xFF : 0, page < 0 ? 0xFF : 0, page < 0 ? 0xFF : 0}), file);
  // p[8] bit 0: kPageArgb.
  emit(out + "/info", name, make({1, 0, 0, 0, 0, 0, 0, 0, 1}), file);

  // page, depth index (1,4,8,16,24,0,2,32), read-ahead, bitmap, colors, mask, stop, order
  std::vector<Params> loads = {make({1, 0, 0x00, 0x10, 0, 0, 0, 0, 1, 0, 1}),
                               make({2, 1, 0x00, 0x01, 0, 0, 0, 0, 1, 0, 2}),
                               make({1, 2, 0x40, 0x00, 2, 2, 3, 0, 3, 20, 1, 0, 0, 5}),
                               make({0, 4, 0x00, 0x00, 1, 0, 0, 0, 0, 0, 0}),
                               make({3, 3, 0x20, 0x00, 0, 1, 0x28, 0x28, 2, 7, 1, 0x82, 0, 1})};
  for (size_t i = 0; i < (many ? loads.size() : 2); i++) emit(out + "/load", name, loads[i], file);
  // p[14] bit 0: kPageArgb, at 32 bits with the bitmap sized from the probe,
  // and at 24 bits a little wider.
  emit(out + "/load", name, make({1, 7, 0x00, 0x10, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1}), file);
  emit(out + "/load", name, make({2, 4, 0x40, 0x00, 2, 2, 3, 0, 0, 0, 2, 0, 0, 3, 1}), file);

  for (int page : {1, 2, 3, 0}) emit(out + "/delete", name, make({page, page}), file);

  // mode, page, depth index (1,4,8,24,16), width, height, order, mask, row length,
  // failing row, prepare result, seed, absent
  std::vector<Params> saves = {make({1, 1, 0, 7, 8, 1, 1}),   make({1, 2, 1, 8, 5, 0, 0}),
                               make({2, 1, 2, 12, 3, 1, 1}),  make({3, 1, 3, 4, 4, 1, 0}),
                               make({3, 0, 0, 31, 8, 0, 1}),  make({4, 3, 1, 32, 2, 1, 0}),
                               make({5, 5, 0, 8, 8, 1, 0}),   make({0, 1, 3, 9, 9, 0, 1}),
                               make({1, 0xFF, 0, 8, 8, 1, 0}), make({3, 9, 2, 3, 1, 1, 2})};
  for (size_t i = 0; i < (many ? saves.size() : 4); i++) emit(out + "/save", name, saves[i], file);
  // p[14] bit 0: kPageArgb at 32 bits, bit 1: kPageAddImage, bit 2: with a
  // width of 256, the 256 x 256 PNG frame. Images added to frames 1 and 2,
  // with and without a mask provider, one of them PNG; a 32-bit frame
  // inserted, and a PNG one put in a frame's place.
  std::vector<Params> argbSaves = {make({3, 1, 0, 15, 16, 1, 0, 0, 0, 0, 0, 0, 0, 0, 3}),
                                   make({3, 2, 0, 31, 32, 1, 1, 0, 0, 0, 0, 5, 0, 0, 3}),
                                   make({0, 1, 0, 0, 0x80, 1, 0, 0, 0, 0, 0, 6, 0, 0, 7}),
                                   make({1, 2, 0, 7, 8, 0, 1, 0, 0, 0, 0, 7, 0, 0, 1}),
                                   make({3, 2, 0, 0, 0x80, 1, 1, 0, 0, 0, 0, 8, 0, 0, 5})};
  for (size_t i = 0; i < (many ? argbSaves.size() : 2); i++) emit(out + "/save", name, argbSaves[i], file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTDIR [CORPUSDIR]\n", argv[0]);
    return 2;
  }
  std::string out = argv[1];
  // mkdir makes one level at a time, so OUTDIR has to come before its subfolders. A folder that
  // already exists is left as it is.
  mkdir(out.c_str(), 0755);
  for (const char* sub : {"info", "load", "delete", "save"}) mkdir((out + "/" + sub).c_str(), 0755);
  // Built files go first, so their seed numbers stay the same whether or not a corpus folder is
  // given.
  for (const auto& f : builtFiles()) seedAll(out, f.first, f.second, true);
  size_t real = 0;
  if (argc > 2) {
    for (const auto& f : corpusFiles(argv[2])) {
      seedAll(out, f.first, f.second, false);
      real++;
    }
  }
  // A file that is not there, for the create path.
  emit(out + "/save", "absent", make({1, 1, 0, 8, 8, 1, 0, 0, 0, 0, 0, 0, 0, 1}), Bytes());
  // The 16 built files give 432 seeds and the absent one makes 433; each corpus file adds 18.
  std::printf("%d seed(s), %zu corpus file(s)\n", gCount, real);
  return 0;
}
