// Structural checks of ANI files and the expected effect of each edit on the
// frame list and the step tables. Free of any test framework, so the fuzz
// harnesses use it as well as the test suite.
#ifndef QVF_TESTS_ANICHECK_H
#define QVF_TESTS_ANICHECK_H

#include <cstdint>
#include <string>
#include <vector>

#include "AniBuilder.h"

// The file as the filter's header walk reads it: RIFF "ACON", an optional
// leading "LIST", the 44-byte "anih", optional "rate" then "seq ", the
// frame-list header, then whole "icon" chunks to the end of the file.
struct AniLayout {
  bool walked = false;  // RIFF, anih and frame-list header found where the walk looks
  std::string error;    // why the walk stopped, when it did
  size_t anihOffset = 0;
  int32_t frameCount = 0;
  int32_t stepCount = 0;
  uint32_t displayRate = 0;
  bool hasRate = false;
  bool hasSeq = false;
  int32_t rateSize = 0;
  int32_t seqSize = 0;
  std::vector<uint32_t> rate;  // entries that lie inside the file
  std::vector<uint32_t> seq;
  size_t listOffset = 0;
  std::vector<Bytes> frames;  // whole chunks, header included
  size_t trailing = 0;        // bytes after the last whole "icon" chunk
};

AniLayout parseAni(const Bytes& file);

// Empty when the file passes: RIFF size = length - 8, frame-list size right,
// frameCount = number of "icon" chunks, "rate"/"seq " sizes = 4 x stepCount,
// and nothing but "icon" chunks in the frame list.
std::string checkStructure(const Bytes& file);

// Empty when the RIFF size and the frame-list size both reach the end of the
// file, as every create and every edit leaves them whatever else the file
// holds; otherwise what is wrong, or why the walk found no frame list.
std::string checkContainerSizes(const Bytes& file);

// Whether an edit of this file can be held to checkStructure afterwards: the
// same checks except the RIFF and frame-list sizes, which every edit
// recomputes from the file's length. Trailing bytes, chunks the walk does not
// see, or a frameCount that disagrees with the frame list make an edited file
// fail the structural check by design, so such inputs are not held to it.
std::string precheckForEdit(const Bytes& file);

// The 0-based index of the frame the frame locator lands on for frame n
// (1-based) of a file that passes precheckForEdit: n - 1, or 0 when a
// directory on the way fails its tests. The locator's short reads keep the
// bytes the previous chunk left in its buffers, and so does this.
size_t locatedFrameIndex(const Bytes& file, const AniLayout& layout, int32_t n);

// What an edit should leave, computed from the layout before it.
struct AniExpect {
  int32_t frameCount;
  int32_t stepCount;
  bool hasRate;
  bool hasSeq;
  std::vector<uint32_t> rate;
  std::vector<uint32_t> seq;
  std::vector<Bytes> frames;
};

// Index of the inserted step in the tables: pageNumber - 1 when it lies in
// 1..newStepCount, else the last.
int32_t insertedStepIndex(int32_t pageNumber, int64_t newStepCount);
// Index (0-based) where an inserted or appended frame lands among the old frames.
size_t insertedFrameIndex(int32_t pageNumber, bool append, int32_t oldFrameCount);
// Index (0-based) of the frame a replacement overwrites.
size_t replacedFrameIndex(int32_t pageNumber, int32_t frameCount);

// The step tables an insertion or deletion leaves; rate and seq may be null
// when the file has no such table. The entries carried over are those
// covered by both the table and the old step count; a step the table did not
// hold takes the old last "rate" entry (displayRate when none) and shows
// frame j, or the last frame when there is no frame j. An insertion at step
// n: the new "rate" entry is the one it displaces (the old last one past the
// table), "seq " entries naming the new frame's index k or above name the
// next frame, and the new step shows frame k. A deletion of frame k removes the first step showing k (by "seq ",
// else step k; else the last step); "seq " entries above k are lowered, those
// naming k keep k, or name k - 1 when k was the last frame.
void insertStepEntries(std::vector<uint32_t>* rate, std::vector<uint32_t>* seq, int32_t oldSteps,
                       int32_t oldFrames, uint32_t displayRate, int32_t n, int32_t k);
void deleteStepEntries(std::vector<uint32_t>* rate, std::vector<uint32_t>* seq, int32_t oldSteps,
                       int32_t oldFrames, uint32_t displayRate, int32_t k);

AniExpect expectInsert(const AniLayout& before, const Bytes& chunk, int32_t pageNumber,
                       bool append);
AniExpect expectReplace(const AniLayout& before, const Bytes& chunk, int32_t pageNumber);
AniExpect expectDelete(const AniLayout& before, int32_t pageNumber);
AniExpect expectCreate(const Bytes& chunk);

// Empty when the file's counts, tables and frames are those expected.
std::string compareWithExpect(const Bytes& file, const AniExpect& expect);

#endif
