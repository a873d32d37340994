/*
 * Walks the bytes of an animated cursor file into a layout of counts, step tables and frame
 * chunks, then judges that layout or predicts what an edit should make of it. parseAni feeds the
 * checks, which return an empty string on success and a description otherwise. The expect
 * functions copy the layout taken before an edit and apply the edit to the copy in memory.
 * compareWithExpect then parses the edited file and reports the first difference. Nothing is
 * shared between calls, but a layout is meaningful as a whole only once walked is true.
 */
#include "AniCheck.h"

#include <cstdio>

namespace {

bool tagAt(const Bytes& file, size_t offset, const char* tag) {
  // Too few bytes left counts as no match, so callers may probe a position at or past the end.
  if (offset + 4 > file.size()) return false;
  for (int i = 0; i < 4; i++) {
    if (file[offset + i] != static_cast<uint8_t>(tag[i])) return false;
  }
  return true;
}

// Sizes are read signed, so a stored 0x80000000 or more turns negative and fails the callers' size
// < 0 tests.
int32_t s32(const Bytes& file, size_t offset) { return static_cast<int32_t>(getLE32(file, offset)); }

std::string at(const char* what, size_t offset) {
  char text[96];
  std::snprintf(text, sizeof text, "%s at offset %zu", what, offset);
  return text;
}

// An optional table chunk at pos; returns the offset after it.
size_t readTable(const Bytes& file, size_t pos, const char* tag, bool* present, int32_t* size,
                 std::vector<uint32_t>* entries, std::string* error) {
  // An absent table is no error: pos comes back unchanged and the outputs keep their defaults.
  if (pos + 8 > file.size() || !tagAt(file, pos, tag)) return pos;
  *present = true;
  *size = s32(file, pos + 4);
  if (*size < 0 || pos + 8 + static_cast<size_t>(*size) > file.size()) {
    *error = at("table chunk leaves the file", pos);
    // This is the same return value as for an absent table, so the caller has to look at error to
    // tell them apart.
    return pos;
  }
  // Only whole entries are taken: a size of 10 yields two, and the last 2 bytes are stepped over
  // by the return value.
  for (int32_t i = 0; i + 4 <= *size; i += 4) entries->push_back(getLE32(file, pos + 8 + i));
  return pos + 8 + static_cast<size_t>(*size);
}

std::string tablesAndFrames(const AniLayout& a) {
  if (!a.walked) return a.error;
  if (static_cast<size_t>(a.frameCount) != a.frames.size() || a.frameCount < 0) {
    return "frameCount " + std::to_string(a.frameCount) + " but " +
           std::to_string(a.frames.size()) + " icon chunks";
  }
  if (a.trailing != 0) return std::to_string(a.trailing) + " bytes after the last icon chunk";
  if ((a.hasRate || a.hasSeq) && a.stepCount < 0) return "negative stepCount";
  // Computed in 64 bits, because a stepCount of 0x40000000 times 4 would wrap to 0 in 32 bits and
  // match an empty table.
  int64_t tableSize = int64_t{4} * a.stepCount;
  if (a.hasRate && a.rateSize != tableSize) {
    return "rate size " + std::to_string(a.rateSize) + ", stepCount " + std::to_string(a.stepCount);
  }
  if (a.hasSeq && a.seqSize != tableSize) {
    return "seq size " + std::to_string(a.seqSize) + ", stepCount " + std::to_string(a.stepCount);
  }
  return "";
}

// Both tables with exactly oldSteps entries, as an editor takes them.
void holdSteps(std::vector<uint32_t>* rate, std::vector<uint32_t>* seq, int32_t oldSteps,
               int32_t oldFrames, uint32_t displayRate) {
  size_t steps = oldSteps > 0 ? static_cast<size_t>(oldSteps) : 0;
  if (rate != nullptr) {
    // Cutting comes before choosing the fill, so the fill is the last entry a step really used.
    // Rate {5, 6, 7} becomes {5, 6} for 2 steps and {5, 6, 7, 7, 7} for 5.
    if (rate->size() > steps) rate->resize(steps);
    uint32_t fill = rate->empty() ? displayRate : rate->back();
    rate->resize(steps, fill);
  }
  if (seq != nullptr) {
    if (seq->size() > steps) seq->resize(steps);
    uint32_t last = oldFrames > 0 ? static_cast<uint32_t>(oldFrames - 1) : 0;
    // With 3 frames and 5 steps, seq {2} grows to {2, 1, 2, 2, 2}: step 1 shows frame 1, and later
    // steps stop at the last frame, 2.
    for (size_t j = seq->size(); j < steps; j++) seq->push_back(j < last ? static_cast<uint32_t>(j) : last);
  }
}

}  // namespace

AniLayout parseAni(const Bytes& file) {
  AniLayout a;
  if (file.size() < 12 || !tagAt(file, 0, "RIFF") || !tagAt(file, 8, "ACON")) {
    a.error = "no RIFF ACON header";
    return a;
  }
  size_t pos = 12;
  // One list is skipped here whatever its type; a second one would fail the anih test below.
  if (tagAt(file, pos, "LIST") && pos + 8 <= file.size()) {
    int32_t size = s32(file, pos + 4);
    if (size < 0 || pos + 8 + static_cast<size_t>(size) > file.size()) {
      a.error = at("leading list leaves the file", pos);
      return a;
    }
    pos += 8 + static_cast<size_t>(size);
  }
  // The 44 bytes are the 8-byte chunk header and a 36-byte body. The chunk's own size field is not
  // consulted.
  if (pos + 44 > file.size() || !tagAt(file, pos, "anih")) {
    a.error = at("no anih chunk", pos);
    return a;
  }
  a.anihOffset = pos;
  a.frameCount = s32(file, pos + 12);
  a.stepCount = s32(file, pos + 16);
  a.displayRate = getLE32(file, pos + 36);
  pos += 44;
  // The order is fixed: a "rate" placed after "seq " is not recognised, and the walk ends with "no
  // frame list".
  pos = readTable(file, pos, "rate", &a.hasRate, &a.rateSize, &a.rate, &a.error);
  if (!a.error.empty()) return a;
  pos = readTable(file, pos, "seq ", &a.hasSeq, &a.seqSize, &a.seq, &a.error);
  if (!a.error.empty()) return a;
  if (pos + 12 > file.size() || !tagAt(file, pos, "LIST") || !tagAt(file, pos + 8, "fram")) {
    a.error = at("no frame list", pos);
    return a;
  }
  a.listOffset = pos;
  pos += 12;
  while (pos + 8 <= file.size() && tagAt(file, pos, "icon")) {
    int32_t size = s32(file, pos + 4);
    // An icon chunk that runs past the end stops the loop without an error; its bytes are then
    // counted in trailing.
    if (size < 0 || pos + 8 + static_cast<size_t>(size) > file.size()) break;
    a.frames.emplace_back(file.begin() + static_cast<ptrdiff_t>(pos),
                          file.begin() + static_cast<ptrdiff_t>(pos + 8 + size));
    pos += 8 + static_cast<size_t>(size);
  }
  a.trailing = file.size() - pos;
  // Set even when no icon chunk was found, since only the headers decide whether the walk
  // succeeded.
  a.walked = true;
  return a;
}

std::string checkStructure(const Bytes& file) {
  std::string error = tablesAndFrames(parseAni(file));
  if (!error.empty()) return error;
  return checkContainerSizes(file);
}

std::string checkContainerSizes(const Bytes& file) {
  AniLayout a = parseAni(file);
  if (!a.walked) return a.error;
  // A completed walk guarantees enough bytes for this read and keeps the subtraction from
  // wrapping.
  if (getLE32(file, 4) != file.size() - 8) return "RIFF size is not length - 8";
  if (getLE32(file, a.listOffset + 4) != file.size() - a.listOffset - 8) {
    return "frame-list size is not length - its offset - 8";
  }
  return "";
}

void insertStepEntries(std::vector<uint32_t>* rate, std::vector<uint32_t>* seq, int32_t oldSteps,
                       int32_t oldFrames, uint32_t displayRate, int32_t n, int32_t k) {
  holdSteps(rate, seq, oldSteps, oldFrames, displayRate);
  size_t at = static_cast<size_t>(n);
  if (rate != nullptr) {
    // Rate {5, 7} becomes {5, 5, 7} for n = 0 and {5, 7, 7} for n = 2, where there is no entry to
    // displace.
    uint32_t added = at < rate->size() ? (*rate)[at] : rate->empty() ? displayRate : rate->back();
    rate->insert(rate->begin() + static_cast<ptrdiff_t>(at), added);
  }
  if (seq != nullptr) {
    // Raising comes before inserting, or the new entry k would be raised too. With n = 1 and k =
    // 1, {0, 1, 2} becomes {0, 2, 3} and then {0, 1, 2, 3}.
    for (uint32_t& e : *seq) {
      if (static_cast<int32_t>(e) >= k) e++;
    }
    seq->insert(seq->begin() + static_cast<ptrdiff_t>(at), static_cast<uint32_t>(k));
  }
}

void deleteStepEntries(std::vector<uint32_t>* rate, std::vector<uint32_t>* seq, int32_t oldSteps,
                       int32_t oldFrames, uint32_t displayRate, int32_t k) {
  holdSteps(rate, seq, oldSteps, oldFrames, displayRate);
  size_t steps = oldSteps > 0 ? static_cast<size_t>(oldSteps) : 0;
  if (steps == 0) return;
  // The last step goes unless a step showing frame k is found below.
  size_t s = steps - 1;
  if (seq != nullptr) {
    // holdSteps has given seq exactly this many entries, so the index stays in range.
    for (size_t i = 0; i < steps; i++) {
      if (static_cast<int32_t>((*seq)[i]) == k) {
        s = i;
        break;
      }
    }
  } else if (k >= 0 && static_cast<size_t>(k) < steps) {
    // Without a "seq " table, step k is the one that shows frame k.
    s = static_cast<size_t>(k);
  }
  if (rate != nullptr) rate->erase(rate->begin() + static_cast<ptrdiff_t>(s));
  if (seq != nullptr) {
    seq->erase(seq->begin() + static_cast<ptrdiff_t>(s));
    for (uint32_t& e : *seq) {
      int32_t frame = static_cast<int32_t>(e);
      // For 3 frames and k = 1, {0, 1, 2, 1} loses its second entry and ends as {0, 1, 1}: the old
      // 2 is lowered, while the remaining 1 now names the frame that moved down. For k = 2, {0, 2,
      // 1, 2} ends as {0, 1, 1}, as no frame follows to take index 2.
      if (frame > k) e--;
      else if (frame == k && k == oldFrames - 1) e = static_cast<uint32_t>(k - 1);
    }
  }
}

std::string precheckForEdit(const Bytes& file) { return tablesAndFrames(parseAni(file)); }

size_t locatedFrameIndex(const Bytes& file, const AniLayout& layout, int32_t n) {
  // Declared outside the loop so that bytes a short read does not reach keep the previous chunk's
  // values.
  uint8_t dir[6] = {0, 0, 0, 0, 0, 0};
  size_t pos = layout.listOffset + 12;
  for (int32_t i = 1; i <= n && static_cast<size_t>(i) <= layout.frames.size(); i++) {
    for (size_t k = 0; k < 6 && pos + 8 + k < file.size(); k++) dir[k] = file[pos + 8 + k];
    uint16_t type = static_cast<uint16_t>(dir[2] | dir[3] << 8);
    // The directory must start with two zero bytes and a little-endian type of 1 or 2; otherwise
    // the result falls back to the first frame.
    if ((dir[0] | dir[1]) != 0 || (type != 1 && type != 2)) return 0;
    if (i == n) return static_cast<size_t>(i - 1);
    pos += layout.frames[static_cast<size_t>(i - 1)].size();
  }
  return 0;
}

int32_t insertedStepIndex(int32_t pageNumber, int64_t newStepCount) {
  // With 4 steps after the insertion, page 2 gives index 1, while pages 0 and 5 both give 3.
  int64_t n = pageNumber >= 1 && pageNumber <= newStepCount ? pageNumber - 1 : newStepCount - 1;
  return static_cast<int32_t>(n);
}

size_t insertedFrameIndex(int32_t pageNumber, bool append, int32_t oldFrameCount) {
  // The unsigned comparison turns a negative page into a huge one, so it appends. Page 0 needs its
  // own test because it is never above the count. With 3 frames, page 3 gives index 2 and page 4
  // gives 3.
  if (append || pageNumber == 0 || static_cast<uint32_t>(pageNumber) > static_cast<uint32_t>(oldFrameCount)) {
    return static_cast<size_t>(oldFrameCount);
  }
  return static_cast<size_t>(pageNumber - 1);
}

size_t replacedFrameIndex(int32_t pageNumber, int32_t frameCount) {
  int32_t n = pageNumber;
  if (n == 0 || static_cast<uint32_t>(n) > static_cast<uint32_t>(frameCount)) n = frameCount;
  // With no frames n ends as 0, and the index is held at 0 instead of wrapping.
  return n < 1 ? 0 : static_cast<size_t>(n - 1);
}

namespace {

// The counts wrap in 32 bits, as the file stores them.
int32_t countPlus(int32_t count, int32_t by) {
  // Adding as unsigned avoids signed overflow, which is undefined: INT32_MAX plus 1 becomes
  // INT32_MIN.
  return static_cast<int32_t>(static_cast<uint32_t>(count) + static_cast<uint32_t>(by));
}

AniExpect unchanged(const AniLayout& before) {
  return AniExpect{before.frameCount, before.stepCount, before.hasRate, before.hasSeq,
                   before.rate,       before.seq,       before.frames};
}

}  // namespace

AniExpect expectInsert(const AniLayout& before, const Bytes& chunk, int32_t pageNumber,
                       bool append) {
  AniExpect e = unchanged(before);
  e.frameCount = countPlus(e.frameCount, 1);
  e.stepCount = countPlus(e.stepCount, 1);
  // Step and frame positions are separate: appending to 3 frames and 5 steps puts the step at
  // index 5 and the frame at 3. The old count is widened before adding 1 so that it cannot
  // overflow.
  int32_t n = insertedStepIndex(append ? 0 : pageNumber, int64_t{before.stepCount} + 1);
  size_t at = insertedFrameIndex(pageNumber, append, before.frameCount);
  // A null pointer stands for a missing table, so an edit never creates one.
  insertStepEntries(e.hasRate ? &e.rate : nullptr, e.hasSeq ? &e.seq : nullptr, before.stepCount,
                    before.frameCount, before.displayRate, n, static_cast<int32_t>(at));
  e.frames.insert(e.frames.begin() + static_cast<ptrdiff_t>(at), chunk);
  return e;
}

AniExpect expectReplace(const AniLayout& before, const Bytes& chunk, int32_t pageNumber) {
  // With no frame to replace, the frame is added, counts and tables with it.
  if (before.frameCount == 0) return expectInsert(before, chunk, 0, true);
  // Replacing touches only the frame list; counts and step tables carry over.
  AniExpect e = unchanged(before);
  size_t at = replacedFrameIndex(pageNumber, before.frameCount);
  if (at < e.frames.size()) {
    e.frames[at] = chunk;
  } else {
    e.frames.insert(e.frames.begin() + static_cast<ptrdiff_t>(at), chunk);
  }
  return e;
}

AniExpect expectDelete(const AniLayout& before, int32_t pageNumber) {
  AniExpect e = unchanged(before);
  e.frameCount = countPlus(e.frameCount, -1);
  e.stepCount = countPlus(e.stepCount, -1);
  deleteStepEntries(e.hasRate ? &e.rate : nullptr, e.hasSeq ? &e.seq : nullptr, before.stepCount,
                    before.frameCount, before.displayRate, pageNumber - 1);
  // pageNumber must name an existing frame, from 1 to the number of frames, because erase does no
  // range check.
  e.frames.erase(e.frames.begin() + (pageNumber - 1));
  return e;
}

AniExpect expectCreate(const Bytes& chunk) {
  // A new file has one frame, one step, a "rate" table holding 6 and no "seq " table.
  return AniExpect{1, 1, true, false, {6}, {}, {chunk}};
}

std::string compareWithExpect(const Bytes& file, const AniExpect& e) {
  AniLayout a = parseAni(file);
  if (!a.walked) return a.error;
  if (a.frameCount != e.frameCount) {
    return "frameCount " + std::to_string(a.frameCount) + ", expected " + std::to_string(e.frameCount);
  }
  if (a.stepCount != e.stepCount) {
    return "stepCount " + std::to_string(a.stepCount) + ", expected " + std::to_string(e.stepCount);
  }
  // Presence is compared first, so the table comparisons below concern tables both sides have.
  if (a.hasRate != e.hasRate || a.hasSeq != e.hasSeq) return "a step table appeared or vanished";
  if (e.hasRate && a.rate != e.rate) return "rate table differs";
  if (e.hasSeq && a.seq != e.seq) return "seq table differs";
  if (a.frames.size() != e.frames.size()) {
    return std::to_string(a.frames.size()) + " frames, expected " + std::to_string(e.frames.size());
  }
  // The sizes are known to be equal here, so one index serves both lists. Messages number frames
  // from 1.
  for (size_t i = 0; i < e.frames.size(); i++) {
    if (a.frames[i] != e.frames[i]) return "frame " + std::to_string(i + 1) + " differs";
  }
  return "";
}
