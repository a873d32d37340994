// Saves into files made by other tools: the new frame reads back where it
// was put, every other frame is described as before, and a file the editors
// refuse is left byte-identical.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "AniCheck.h"
#include "Krn.h"
#include "PixbufPeer.h"
#include "RecordingHost.h"
#include "TestHost.h"

namespace {

class SaveCorpusTest : public KernelTest {};

struct Described {
  int32_t result, width, height;
  uint32_t bits;
  bool operator==(const Described& o) const {
    return result == o.result && width == o.width && height == o.height && bits == o.bits;
  }
};

void PrintTo(const Described& d, std::ostream* os) {
  *os << d.result << ":" << d.width << "x" << d.height << "x" << d.bits;
}

// What fltInfo says of the frame, and the frame count it reports.
Described describe(const std::string& path, int32_t page, int32_t* total) {
  Probe p = probeFile(path, page);
  *total = p.info.totalPages;
  return {p.result, p.info.width, p.info.height, p.info.bitsPerPixel};
}

// Whether the editors take the file: every counted frame is an "icon"
// chunk, stepped without pad bytes, and the last of them ends the file.
bool editable(const Bytes& file) {
  size_t at = 12;
  if (file.size() < 20) return false;
  if (getLE32(file, at) == getLE32({'L', 'I', 'S', 'T'}, 0)) at += 8 + getLE32(file, at + 4);
  if (at + 44 > file.size()) return false;
  uint32_t frames = getLE32(file, at + 12);
  at += 44;
  for (const char* tag : {"rate", "seq "}) {
    Bytes want;
    putTag(want, tag);
    if (at + 8 <= file.size() && getLE32(file, at) == getLE32(want, 0)) {
      at += 8 + getLE32(file, at + 4);
    }
  }
  at += 12;
  for (uint32_t i = 0; i < frames; i++) {
    if (at + 8 > file.size() || getLE32(file, at) != getLE32({'i', 'c', 'o', 'n'}, 0)) return false;
    at += 8 + getLE32(file, at + 4);
  }
  return at == file.size();
}

void expectNewFrame(const std::string& path, int32_t page, const TestFrame& frame) {
  SCOPED_TRACE("new frame " + std::to_string(page));
  LoadOptions options;
  options.pageNumber = page;
  options.pageFlags = frame.bits == 32 ? kPageArgb : 0;
  options.bitsPerPixel = frame.bits;
  options.width = frame.width;
  options.height = frame.height;
  LoadedFrame loaded = loadFrameWith(path, options);
  ASSERT_EQ(loaded.result, kResultOk);
  EXPECT_EQ(loaded.colourRows(), storedColour(frame));
  EXPECT_EQ(loaded.mask.bits, storedMask(frame));
}

TEST_F(SaveCorpusTest, EveryModeOnEveryFile) {
  SKIP_WITHOUT_CORPUS();
  std::vector<std::string> files = corpusFiles();
  ASSERT_FALSE(files.empty());
  enum Mode { kInsert2, kAppend, kReplace1 };
  const char* modeNames[] = {"insert 2", "append", "replace 1"};
  // A 4-bit frame, and a 32-bit one (kPageArgb) whose mask comes from alpha.
  TestFrame argb = makeFrame(16, 16, 32, 8, false);
  for (Bytes& row : argb.rows) {
    for (size_t x = 3; x < row.size(); x += 12) row[x] = 0;
  }
  for (const TestFrame& frame : {makeFrame(16, 16, 4, 7), argb}) {
    for (const std::string& name : files) {
      Bytes original = readFile(corpusPath(name));
      std::string path = tempPath("corpus.ani");
      writeFile(path, original);
      int32_t total = 0;
      Described first = describe(path, 1, &total);
      Described second = describe(path, 2, &total);
      bool peerReads = pixbufVerdict(path) == PixbufVerdict::kDecoded;
      int32_t depth = static_cast<int32_t>(frame.bits);
      for (Mode mode : {kInsert2, kAppend, kReplace1}) {
        SCOPED_TRACE(name + ", " + modeNames[mode] + ", depth " + std::to_string(depth));
        writeFile(path, original);
        SaveOptions options;
        options.flags = mode == kAppend ? kSaveAppend : 0;
        options.pageFlags = mode == kInsert2 ? kPageInsert : mode == kReplace1 ? kPageReplace : 0;
        options.pageNumber = mode == kInsert2 ? 2 : 1;
        if (depth == 32) options.pageFlags |= kPageArgb;
        SaveOutcome out = saveFrame(path, frame, depth, options);
        EXPECT_EQ(out.releaseCalls, 1);
        EXPECT_TRUE(kernelClean());
        // Refused, each for what the file shows: a pad byte after an odd-sized
        // chunk, tables or an INFO list after the frame list or in front of it,
        // a leading list whose size is wrong.
        if (!editable(original)) {
          EXPECT_EQ(out.result, kErrBadFormat);
          EXPECT_EQ(readFile(path), original);
          continue;
        }
        ASSERT_EQ(out.result, kResultOk);
        // The whole file as the edit should leave it: every frame not edited
        // byte-identical, the tables in step, the sizes measured.
        AniLayout before = parseAni(original);
        Bytes chunk = expectedChunk(frame, depth);
        AniExpect expect =
            mode == kReplace1 ? expectReplace(before, chunk, 1)
                              : expectInsert(before, chunk, options.pageNumber, mode == kAppend);
        Bytes edited = readFile(path);
        EXPECT_EQ(checkStructure(edited), "");
        EXPECT_EQ(compareWithExpect(edited, expect), "");
        // A reader we did not write still reads what it read before.
        std::string detail;
        if (peerReads) {
          EXPECT_EQ(pixbufVerdict(path, &detail), PixbufVerdict::kDecoded) << detail;
        }
        int32_t after = 0;
        switch (mode) {
          case kInsert2:
            EXPECT_EQ(describe(path, 1, &after), first);
            EXPECT_EQ(describe(path, 3, &after), second);
            EXPECT_EQ(after, total + 1);
            expectNewFrame(path, 2, frame);
            break;
          case kReplace1:
            EXPECT_EQ(describe(path, 2, &after), second);
            EXPECT_EQ(after, total);
            expectNewFrame(path, 1, frame);
            break;
          case kAppend:
            describe(path, 1, &after);
            EXPECT_EQ(after, total + 1);
            expectNewFrame(path, total + 1, frame);
            break;
        }
      }
    }
  }
}

// Each edit of a file laid out so that an edit would damage it is refused
// before its first write: the piano cursor's "seq " after the frame list
// became a frame after an insert; the link cursor pads its odd-sized frames.
TEST_F(SaveCorpusTest, FilesAnEditWouldDamageStayByteIdentical) {
  const char* names[] = {"webamp-anicursor-fixture-piano.ani", "bluearchive-millennium-link.ani"};
  SKIP_WITHOUT_CORPUS();
  TestFrame frame = makeFrame(16, 16, 4, 7);
  for (const char* name : names) {
    Bytes original = readFile(corpusPath(name));
    ASSERT_FALSE(original.empty()) << name << " is not in " << corpusFolder();
    ASSERT_FALSE(editable(original)) << name;
    std::string path = tempPath("damage.ani");
    for (int32_t page : {1, 2, 5}) {
      SCOPED_TRACE(std::string(name) + ", page " + std::to_string(page));
      writeFile(path, original);
      EXPECT_EQ(saveInsert(path, frame, 4, page).result, kErrBadFormat);
      EXPECT_EQ(readFile(path), original);
      EXPECT_EQ(saveAppend(path, frame, 4).result, kErrBadFormat);
      EXPECT_EQ(readFile(path), original);
      EXPECT_EQ(saveReplace(path, frame, 4, page).result, kErrBadFormat);
      EXPECT_EQ(readFile(path), original);
      std::wstring wide = widen(path);
      FltPageOptions options{0, page};
      FltDeleteRequest request{wide.c_str(), page, &options};
      EXPECT_EQ(fltDeletePage(&request), kErrBadFormat);
      EXPECT_EQ(readFile(path), original);
      EXPECT_TRUE(kernelClean());
    }
  }
}

}  // namespace
