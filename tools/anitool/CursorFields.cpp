#include "CursorFields.h"

#include <algorithm>

#include "AniHost.h"
#include "Krn.h"
#include "Layout.h"

namespace anitool {

namespace {

// ICONDIRENTRY: a cursor directory keeps the hotspot where an icon
// directory keeps its planes and bit count.
const int32_t kEntryWidth = 0;
const int32_t kEntryHeight = 1;
const int32_t kEntryHotspotX = 4;
const int32_t kEntryHotspotY = 6;
const int32_t kEntryBytes = 8;
const int32_t kEntryImageOffset = 12;
const uint16_t kCursorDirectory = 2;
// A directory side of 0 stands for 256 pixels.
const int32_t kFullSide = 256;
// Title and author are shown, not kept: a damaged size gets no more.
const int32_t kMaxInfoText = 4096;

const uint32_t kTagInfo = fourcc('I', 'N', 'F', 'O');
const uint32_t kTagName = fourcc('I', 'N', 'A', 'M');
const uint32_t kTagArtist = fourcc('I', 'A', 'R', 'T');

struct OpenCursor {
  int32_t handle = -1;
  EditLayout layout{};
};

int32_t openChecked(const std::string& path, bool write, OpenCursor* cursor) {
  std::wstring name = widenPath(path);
  cursor->handle = krnOpenFile(name.c_str(), write ? kKrnReadWrite : kKrnReadOnly,
                               write ? kKrnPermRead | kKrnPermWrite : kKrnPermRead);
  if (cursor->handle < 0) return write ? kErrCreate : kErrOpen;
  int32_t result = checkEditLayout(cursor->handle, &cursor->layout);
  if (result != kResultOk) {
    krnCloseFile(cursor->handle);
    cursor->handle = -1;
  }
  return result;
}

// A failed close of a file written to loses what was written.
int32_t closeCursor(OpenCursor* cursor, int32_t result, bool wrote) {
  releaseEditLayout(&cursor->layout);
  int32_t closed = krnCloseFile(cursor->handle);
  cursor->handle = -1;
  if (result == kResultOk && wrote && closed == -1) return kErrWrite;
  return result;
}

int32_t readAt(int32_t handle, int64_t offset, void* buffer, uint32_t count) {
  if (offset < 0 || offset > INT32_MAX) return kErrSeek;
  int32_t at = static_cast<int32_t>(offset);
  if (krnSeekFile(handle, at, kKrnSeekSet) != at) return kErrSeek;
  return krnReadFile(handle, buffer, count) == static_cast<int32_t>(count) ? kResultOk : kErrRead;
}

int32_t writeAt(int32_t handle, int64_t offset, const void* buffer, uint32_t count) {
  if (offset < 0 || offset > INT32_MAX) return kErrSeek;
  int32_t at = static_cast<int32_t>(offset);
  if (krnSeekFile(handle, at, kKrnSeekSet) != at) return kErrSeek;
  return krnWriteFile(handle, buffer, count) == static_cast<int32_t>(count) ? kResultOk : kErrWrite;
}

// One fixed-size field to write, and the bytes of the file it must lie in:
// its chunk's data as the chunk's size gives it, or a directory's entries.
struct FieldWrite {
  int64_t at = 0;
  std::vector<uint8_t> bytes;
  int64_t roomBegin = 0;
  int64_t roomEnd = 0;
};

// Every write inside its room and inside the file, or none: a refused edit
// leaves the file as it was.
int32_t writeFields(const OpenCursor& cursor, const std::vector<FieldWrite>& writes, bool* wrote) {
  for (const FieldWrite& w : writes) {
    int64_t end = w.at + static_cast<int64_t>(w.bytes.size());
    if (w.at < w.roomBegin || end > w.roomEnd || w.at < 0 || end > cursor.layout.walk.fileLength) {
      return kFieldErrOutside;
    }
  }
  for (const FieldWrite& w : writes) {
    *wrote = true;
    int32_t result = writeAt(cursor.handle, w.at, w.bytes.data(), static_cast<uint32_t>(w.bytes.size()));
    if (result != kResultOk) return result;
  }
  return kResultOk;
}

// Entries of a table chunk that its size and the step count both cover.
int32_t coveredEntries(const OptionalChunk& chunk, int32_t stepCount) {
  if (!chunk.present || chunk.size < 0 || stepCount <= 0) return 0;
  return std::min(chunk.size / 4, stepCount);
}

int32_t readTable(int32_t handle, const OptionalChunk& chunk, int32_t stepCount,
                  std::vector<uint32_t>* entries) {
  int32_t count = coveredEntries(chunk, stepCount);
  std::vector<uint8_t> bytes(static_cast<size_t>(count) * 4);
  if (count > 0) {
    int32_t result = readAt(handle, chunk.dataOffset, bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (result != kResultOk) return result;
  }
  entries->clear();
  for (int32_t i = 0; i < count; i++) entries->push_back(loadLE32(&bytes[static_cast<size_t>(i) * 4]));
  return kResultOk;
}

int32_t readDirectory(int32_t handle, int32_t offset, int32_t size, FrameFields* frame) {
  frame->offset = offset;
  frame->size = size;
  uint8_t dir[kIconDirSize] = {};
  if (size < kIconDirSize) return kResultOk;  // fits stays false
  int32_t result = readAt(handle, int64_t{offset} + kChunkHeaderSize, dir, sizeof dir);
  if (result != kResultOk) return result;
  frame->type = loadLE16(dir + 2);
  frame->count = loadLE16(dir + 4);
  // As the filter reads it, a count of 0 still has its first entry.
  int32_t entries = std::max<int32_t>(frame->count, 1);
  if (int64_t{kIconDirSize} + int64_t{entries} * kIconDirEntrySize > size) return kResultOk;
  std::vector<uint8_t> bytes(static_cast<size_t>(entries) * kIconDirEntrySize);
  result = readAt(handle, int64_t{offset} + kChunkHeaderSize + kIconDirSize, bytes.data(),
                  static_cast<uint32_t>(bytes.size()));
  if (result != kResultOk) return result;
  for (int32_t i = 0; i < entries; i++) {
    const uint8_t* e = &bytes[static_cast<size_t>(i) * kIconDirEntrySize];
    DirectoryEntry entry;
    entry.width = e[kEntryWidth] != 0 ? e[kEntryWidth] : kFullSide;
    entry.height = e[kEntryHeight] != 0 ? e[kEntryHeight] : kFullSide;
    entry.hotspotX = loadLE16(e + kEntryHotspotX);
    entry.hotspotY = loadLE16(e + kEntryHotspotY);
    entry.imageBytes = loadLE32s(e + kEntryBytes);
    entry.imageOffset = loadLE32(e + kEntryImageOffset);
    frame->entries.push_back(entry);
  }
  frame->fits = true;
  return kResultOk;
}

// Text of a sub-chunk: up to its first NUL, within the list.
std::string chunkText(const std::vector<uint8_t>& list, size_t at, size_t size) {
  std::string text;
  for (size_t i = 0; i < size && at + i < list.size() && list[at + i] != 0; i++) {
    text += static_cast<char>(list[at + i]);
  }
  return text;
}

// A "LIST" "INFO" before "anih" is the only place the editors' layout leaves
// for one; its sub-chunks are padded to even sizes.
int32_t readInfo(int32_t handle, const WalkState& walk, CursorFields* fields) {
  if (loadLE32(walk.lead + kChunkTag) != kTagList) return kResultOk;
  int32_t listSize = walk.anihOffset - kRiffHeaderSize - kChunkHeaderSize;
  if (listSize < 4 || listSize > kMaxInfoText) return kResultOk;
  std::vector<uint8_t> list(static_cast<size_t>(listSize));
  int32_t result = readAt(handle, kRiffHeaderSize + kChunkHeaderSize, list.data(),
                          static_cast<uint32_t>(list.size()));
  if (result != kResultOk || loadLE32(list.data()) != kTagInfo) return result;
  for (size_t at = 4; at + kChunkHeaderSize <= list.size();) {
    uint32_t tag = loadLE32(&list[at]);
    uint32_t size = loadLE32(&list[at + 4]);
    if (size > list.size()) break;
    if (tag == kTagName) fields->title = chunkText(list, at + kChunkHeaderSize, size);
    if (tag == kTagArtist) fields->author = chunkText(list, at + kChunkHeaderSize, size);
    at += kChunkHeaderSize + size + (size & 1);
  }
  return kResultOk;
}

int32_t readFields(const OpenCursor& cursor, CursorFields* fields) {
  const EditLayout& layout = cursor.layout;
  *fields = CursorFields{};
  fields->frameCount = layout.frameCount;
  fields->stepCountField = anihField(&layout.walk, kAnihStepCount);
  fields->displayRate = static_cast<uint32_t>(anihField(&layout.walk, kAnihDisplayRate));
  fields->hasRate = layout.walk.rate.present;
  fields->hasSeq = layout.walk.seq.present;
  int32_t result = readTable(cursor.handle, layout.walk.rate, fields->stepCountField, &fields->rates);
  if (result == kResultOk) {
    result = readTable(cursor.handle, layout.walk.seq, fields->stepCountField, &fields->seq);
  }
  for (int32_t i = 0; i < layout.frameCount && result == kResultOk; i++) {
    fields->frames.emplace_back();
    result = readDirectory(cursor.handle, layout.frames[i], editFrameSize(&layout, i), &fields->frames.back());
  }
  if (result == kResultOk) result = readInfo(cursor.handle, layout.walk, fields);
  return result;
}

}  // namespace

int32_t readCursorFields(const std::string& path, CursorFields* fields) {
  OpenCursor cursor;
  int32_t result = openChecked(path, false, &cursor);
  if (result != kResultOk) return result;
  return closeCursor(&cursor, readFields(cursor, fields), false);
}

std::vector<Step> cursorSteps(const CursorFields& fields) {
  std::vector<Step> steps;
  // Without "seq " each frame is one step, in order; with it, the covered
  // entries name the frames.
  size_t count = fields.hasSeq ? fields.seq.size() : static_cast<size_t>(fields.frameCount);
  for (size_t k = 0; k < count; k++) {
    Step step;
    step.frame = fields.hasSeq ? int64_t{fields.seq[k]} : static_cast<int64_t>(k);
    step.jiffies = k < fields.rates.size() ? fields.rates[k] : fields.displayRate;
    steps.push_back(step);
  }
  return steps;
}

int32_t writeStepDelays(const std::string& path, const std::vector<uint32_t>& jiffies) {
  OpenCursor cursor;
  int32_t result = openChecked(path, true, &cursor);
  if (result != kResultOk) return result;
  CursorFields fields;
  result = readFields(cursor, &fields);
  size_t covered = fields.rates.size();
  // Steps past the "rate" entries play at the display rate.
  bool uniform = std::all_of(jiffies.begin(), jiffies.end(), [&](uint32_t j) { return j == jiffies[0]; });
  if (result == kResultOk && !fields.hasRate && !uniform) result = kFieldErrNoRateTable;
  for (size_t k = covered; k < jiffies.size() && result == kResultOk && fields.hasRate; k++) {
    if (jiffies[k] != fields.displayRate) result = kFieldErrTableShort;
  }
  if (result != kResultOk) return closeCursor(&cursor, result, false);

  const WalkState& walk = cursor.layout.walk;
  std::vector<FieldWrite> writes(1);
  FieldWrite& w = writes[0];
  if (!fields.hasRate && !jiffies.empty()) {
    // The walk always takes 36 bytes of "anih", but a reader that goes by
    // the chunk's size finds the next chunk where that size ends.
    int32_t size = anihField(&walk, kChunkSize);
    w.roomBegin = int64_t{walk.anihOffset} + kChunkHeaderSize;
    w.roomEnd = w.roomBegin + std::min(size, kAnihBodySize);
    w.at = int64_t{walk.anihOffset} + kAnihDisplayRate;
    w.bytes.resize(4);
    storeLE32(w.bytes.data(), jiffies[0]);
  } else if (covered > 0) {
    w.roomBegin = int64_t{walk.rate.headerOffset} + kChunkHeaderSize;
    w.roomEnd = w.roomBegin + walk.rate.size;
    w.at = walk.rate.dataOffset;
    w.bytes.resize(covered * 4);
    for (size_t k = 0; k < covered; k++) storeLE32(&w.bytes[k * 4], k < jiffies.size() ? jiffies[k] : fields.rates[k]);
  } else {
    writes.clear();
  }
  bool wrote = false;
  result = writeFields(cursor, writes, &wrote);
  return closeCursor(&cursor, result, wrote);
}

int32_t writeHotspot(const std::string& path, int32_t frame, uint16_t x, uint16_t y) {
  OpenCursor cursor;
  int32_t result = openChecked(path, true, &cursor);
  if (result != kResultOk) return result;
  CursorFields fields;
  result = readFields(cursor, &fields);
  if (result == kResultOk && (frame < 0 || frame >= fields.frameCount)) result = kFieldErrFrame;
  const FrameFields* f = result == kResultOk ? &fields.frames[static_cast<size_t>(frame)] : nullptr;
  if (result == kResultOk && !f->fits) result = kFieldErrDirectory;
  if (result == kResultOk && f->type != kCursorDirectory) result = kFieldErrNotCursor;
  // The entries end where the first image starts, by every entry's offset
  // as stored (other readers go by it even where the filter does not): an
  // entry counted past that is image data, not a hotspot.
  int64_t room = 0;
  if (result == kResultOk) {
    int64_t entriesEnd = kIconDirSize + static_cast<int64_t>(f->entries.size()) * kIconDirEntrySize;
    room = f->size;
    for (const DirectoryEntry& e : f->entries) room = std::min<int64_t>(room, e.imageOffset);
    if (entriesEnd > room) result = kFieldErrEntries;
  }
  for (size_t i = 0; result == kResultOk && i < f->entries.size(); i++) {
    if (x >= f->entries[i].width || y >= f->entries[i].height) result = kFieldErrHotspot;
  }
  if (result != kResultOk) return closeCursor(&cursor, result, false);

  int64_t directory = int64_t{f->offset} + kChunkHeaderSize;
  std::vector<FieldWrite> writes(f->entries.size());
  for (size_t i = 0; i < writes.size(); i++) {
    FieldWrite& w = writes[i];
    w.roomBegin = directory + kIconDirSize;
    w.roomEnd = directory + room;
    w.at = directory + kIconDirSize + static_cast<int64_t>(i) * kIconDirEntrySize + kEntryHotspotX;
    w.bytes.resize(4);
    storeLE16(w.bytes.data(), x);
    storeLE16(w.bytes.data() + 2, y);
  }
  bool wrote = false;
  result = writeFields(cursor, writes, &wrote);
  return closeCursor(&cursor, result, wrote);
}

bool planChangesAnything(const FieldPlan& plan) {
  return plan.everyStep || !plan.perStep.empty() || !plan.perFrame.empty() || plan.hotspot;
}

int32_t applyFieldPlan(const std::string& path, const FieldPlan& plan) {
  bool delays = plan.everyStep || !plan.perStep.empty() || !plan.perFrame.empty();
  CursorFields fields;
  int32_t result = delays || plan.hotspotFrame < 0 ? readCursorFields(path, &fields) : kResultOk;
  if (result != kResultOk) return result;
  if (delays) {
    std::vector<Step> steps = cursorSteps(fields);
    std::vector<uint32_t> jiffies;
    for (const Step& step : steps) jiffies.push_back(plan.everyStep ? plan.everyStepJiffies : step.jiffies);
    if (!plan.perStep.empty()) {
      if (plan.perStep.size() != steps.size()) return kFieldErrStepCount;
      jiffies = plan.perStep;
    }
    for (const FrameDelay& d : plan.perFrame) {
      if (d.frame < 0 || d.frame >= fields.frameCount) return kFieldErrFrame;
      for (size_t k = 0; k < steps.size(); k++) {
        if (steps[k].frame == d.frame) jiffies[k] = d.jiffies;
      }
    }
    result = writeStepDelays(path, jiffies);
  }
  if (result != kResultOk || !plan.hotspot) return result;
  if (plan.hotspotFrame >= 0) return writeHotspot(path, plan.hotspotFrame, plan.hotspotX, plan.hotspotY);
  for (int32_t i = 0; i < fields.frameCount && result == kResultOk; i++) {
    result = writeHotspot(path, i, plan.hotspotX, plan.hotspotY);
  }
  return result;
}

std::string fieldMeaning(int32_t result) {
  switch (result) {
    case kFieldErrNoRateTable:
      return "the cursor has no \"rate\" table, so all its steps take one delay";
    case kFieldErrTableShort:
      return "the cursor's \"rate\" table does not cover every step";
    case kFieldErrNotCursor:
      return "the frame is stored as an icon, which has no hotspot";
    case kFieldErrHotspot:
      return "the hotspot lies outside the frame";
    case kFieldErrDirectory:
      return "the frame's directory does not fit in its chunk";
    case kFieldErrFrame:
      return "no such frame";
    case kFieldErrStepCount:
      return "the delays listed are not one per step";
    case kFieldErrEntries:
      return "the frame's directory counts more entries than lie before its image data";
    case kFieldErrOutside:
      return "a field to write lies outside its chunk as the chunk's size gives it";
    case kErrBadFormat:
      return "the editors cannot edit it: its chunks are not laid out as they edit them "
             "(a pad byte, a chunk after the frames, or a frame list cut short)";
    default:
      return resultMeaning(result);
  }
}

}  // namespace anitool
