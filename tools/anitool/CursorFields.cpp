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

// A read that may come up short: the bytes past the file stay 0. A failed
// seek or read is an error; a short read is not.
int32_t readSome(int32_t handle, int64_t offset, uint8_t* buffer, uint32_t count, uint32_t* got) {
  std::fill(buffer, buffer + count, 0);
  *got = 0;
  if (offset < 0 || offset > INT32_MAX) return kResultOk;
  int32_t at = static_cast<int32_t>(offset);
  if (krnSeekFile(handle, at, kKrnSeekSet) != at) return kErrSeek;
  int32_t read = krnReadFile(handle, buffer, count);
  if (read < 0) return kErrRead;
  *got = static_cast<uint32_t>(read);
  return kResultOk;
}

// Entries of a table chunk that its size, the step count and the file all cover.
int32_t coveredEntries(const ChunkPlace& chunk, int32_t stepCount, int64_t fileLength) {
  if (!chunk.present || stepCount <= 0) return 0;
  int64_t held = std::max<int64_t>(fileLength - chunk.offset - kChunkHeaderSize, 0);
  return static_cast<int32_t>(std::min<int64_t>({chunk.size / 4, stepCount, held / 4}));
}

int32_t readTable(int32_t handle, const ChunkPlace& chunk, int32_t stepCount, int64_t fileLength,
                  std::vector<uint32_t>* entries) {
  int32_t count = coveredEntries(chunk, stepCount, fileLength);
  std::vector<uint8_t> bytes(static_cast<size_t>(count) * 4);
  entries->clear();
  if (count > 0) {
    int32_t result = readAt(handle, chunk.offset + kChunkHeaderSize, bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (result != kResultOk) return result;
  }
  for (int32_t i = 0; i < count; i++) entries->push_back(loadLE32(&bytes[static_cast<size_t>(i) * 4]));
  return kResultOk;
}

const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// A PNG's signature, its IHDR chunk's length and tag, then width and height.
const uint32_t kPngSizeEnd = 24;
const uint16_t kPngDepth = 32;

uint32_t loadBE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// The image's header, read no further than the chunk holds: where the
// filter's choice finds it (behind the only entry, or at the entry's offset).
int32_t readImageHeader(int32_t handle, int64_t directory, int64_t chunkEnd, uint16_t count, DirectoryEntry* entry) {
  int64_t at = directory + (count > 1 ? int64_t{entry->imageOffset} : int64_t{kSingleImageOffset});
  int64_t room = std::min<int64_t>(chunkEnd - at, kBitmapInfoSize);
  if (at < directory || room < static_cast<int64_t>(kPngSizeEnd)) return kResultOk;
  uint8_t header[kBitmapInfoSize];
  uint32_t got = 0;
  int32_t result = readSome(handle, at, header, static_cast<uint32_t>(room), &got);
  if (result != kResultOk || got < kPngSizeEnd) return result;
  if (std::equal(kPngSignature, kPngSignature + 8, header)) {
    uint32_t width = loadBE32(header + 16);
    uint32_t height = loadBE32(header + 20);
    if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) return kResultOk;
    entry->png = true;
    entry->imageWidth = static_cast<int32_t>(width);
    entry->imageHeight = static_cast<int32_t>(height);
    entry->bitsPerPixel = kPngDepth;
  } else if (got == kBitmapInfoSize && loadLE32(header) == kBitmapInfoSize) {
    entry->imageWidth = loadLE32s(header + 4);
    entry->imageHeight = loadLE32s(header + 8) / 2;
    entry->bitsPerPixel = loadLE16(header + 14);
  } else {
    return kResultOk;
  }
  entry->headerRead = true;
  return kResultOk;
}

// size: the chunk's size field, cut to what its list and the file hold.
int32_t readDirectory(int32_t handle, int64_t offset, int64_t size, FrameFields* frame) {
  frame->offset = static_cast<int32_t>(offset);
  frame->size = static_cast<int32_t>(size);
  uint8_t dir[kIconDirSize] = {};
  if (size < kIconDirSize) return kResultOk;  // fits stays false
  int32_t result = readAt(handle, offset + kChunkHeaderSize, dir, sizeof dir);
  if (result != kResultOk) return result;
  frame->type = loadLE16(dir + 2);
  frame->count = loadLE16(dir + 4);
  // As the filter reads it, a count of 0 still has its first entry.
  int32_t entries = std::max<int32_t>(frame->count, 1);
  if (int64_t{kIconDirSize} + int64_t{entries} * kIconDirEntrySize > size) return kResultOk;
  std::vector<uint8_t> bytes(static_cast<size_t>(entries) * kIconDirEntrySize);
  result = readAt(handle, offset + kChunkHeaderSize + kIconDirSize, bytes.data(), static_cast<uint32_t>(bytes.size()));
  if (result != kResultOk) return result;
  int64_t directory = offset + kChunkHeaderSize;
  for (int32_t i = 0; i < entries && result == kResultOk; i++) {
    const uint8_t* e = &bytes[static_cast<size_t>(i) * kIconDirEntrySize];
    DirectoryEntry entry;
    entry.width = e[kEntryWidth] != 0 ? e[kEntryWidth] : kFullSide;
    entry.height = e[kEntryHeight] != 0 ? e[kEntryHeight] : kFullSide;
    entry.hotspotX = loadLE16(e + kEntryHotspotX);
    entry.hotspotY = loadLE16(e + kEntryHotspotY);
    entry.imageBytes = loadLE32s(e + kEntryBytes);
    entry.imageOffset = loadLE32(e + kEntryImageOffset);
    result = readImageHeader(handle, directory, directory + size, frame->count, &entry);
    frame->entries.push_back(entry);
  }
  frame->fits = true;
  return result;
}

// Text of a sub-chunk: up to its first NUL, within the list.
std::string chunkText(const std::vector<uint8_t>& list, size_t at, size_t size) {
  std::string text;
  for (size_t i = 0; i < size && at + i < list.size() && list[at + i] != 0; i++) {
    text += static_cast<char>(list[at + i]);
  }
  return text;
}

// A "LIST" "INFO": its sub-chunks are padded to even sizes. bodySize counts
// the list type.
int32_t readInfo(int32_t handle, int64_t body, int64_t bodySize, CursorFields* fields) {
  if (bodySize < 4 || bodySize > kMaxInfoText) return kResultOk;
  std::vector<uint8_t> list(static_cast<size_t>(bodySize));
  uint32_t got = 0;
  int32_t result = readSome(handle, body, list.data(), static_cast<uint32_t>(list.size()), &got);
  if (result != kResultOk) return result;
  list.resize(got);
  if (list.size() < 4 || loadLE32(list.data()) != kTagInfo) return kResultOk;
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

// Chunks visited at most, at the form's level and in the frame list: far
// past any real cursor, and a bound on the reads a damaged file costs.
const int32_t kMaxChunks = 1 << 16;

// Where the chunk after one of size `size` ending at `end` starts: RIFF pads
// an odd size with a byte, which some writers leave out. A tag never starts
// with a NUL, so a NUL there is the pad.
int32_t nextChunk(int32_t handle, int64_t end, uint32_t size, int64_t* next) {
  *next = end;
  if ((size & 1) == 0) return kResultOk;
  uint8_t pad = 1;
  uint32_t got = 0;
  int32_t result = readSome(handle, end, &pad, 1, &got);
  if (result == kResultOk && got == 1 && pad == 0) *next = end + 1;
  return result;
}

int32_t readFrameList(int32_t handle, int64_t at, int64_t listEnd, CursorFields* fields) {
  int32_t result = kResultOk;
  for (int32_t n = 0; n < kMaxChunks && at + kChunkHeaderSize <= listEnd && result == kResultOk; n++) {
    uint8_t header[kChunkHeaderSize];
    uint32_t got = 0;
    result = readSome(handle, at, header, sizeof header, &got);
    if (result != kResultOk || got < sizeof header) break;
    uint32_t size = loadLE32(header + kChunkSize);
    int64_t end = at + kChunkHeaderSize + int64_t{size};
    if (loadLE32(header + kChunkTag) == kTagIcon) {
      fields->frames.emplace_back();
      result = readDirectory(handle, at, std::min<int64_t>(size, listEnd - at - kChunkHeaderSize), &fields->frames.back());
    }
    if (result == kResultOk) result = nextChunk(handle, end, size, &at);
  }
  return result;
}

// Every chunk of the form, from the file's start to its end. The RIFF size
// is not trusted: real files hold 0 there, or miss by a few bytes.
int32_t scanForm(int32_t handle, CursorFields* fields) {
  int32_t length = krnSeekFile(handle, 0, kKrnSeekEnd);
  if (length < 0) return kErrSeek;
  int64_t fileLength = length;
  uint8_t riff[kRiffHeaderSize];
  uint32_t got = 0;
  int32_t result = readSome(handle, 0, riff, sizeof riff, &got);
  if (result != kResultOk) return result;
  if (got < sizeof riff || loadLE32(riff) != kTagRiff || loadLE32(riff + 8) != kTagAcon) return kErrBadFormat;
  uint8_t anih[kAnihChunkSize] = {};
  bool framesSeen = false;
  bool infoSeen = false;
  int64_t at = kRiffHeaderSize;
  for (int32_t n = 0; n < kMaxChunks && at + kChunkHeaderSize <= fileLength && result == kResultOk; n++) {
    uint8_t header[kChunkHeaderSize + 4];
    result = readSome(handle, at, header, sizeof header, &got);
    if (result != kResultOk || got < kChunkHeaderSize) break;
    uint32_t tag = loadLE32(header + kChunkTag);
    uint32_t size = loadLE32(header + kChunkSize);
    int64_t end = at + kChunkHeaderSize + int64_t{size};
    ChunkPlace place{true, at, size};
    if (tag == kTagAnih && !fields->anih.present) {
      fields->anih = place;
      uint32_t body = static_cast<uint32_t>(std::min<int64_t>(size, kAnihBodySize));
      result = readSome(handle, at, anih, kChunkHeaderSize + body, &got);
    } else if (tag == kTagRate && !fields->rate.present) {
      fields->rate = place;
    } else if (tag == kTagSeq && !fields->seqChunk.present) {
      fields->seqChunk = place;
    } else if (tag == kTagList && size >= 4 && got == sizeof header) {
      uint32_t type = loadLE32(header + kChunkHeaderSize);
      if (type == kTagFram && !framesSeen) {
        framesSeen = true;
        result = readFrameList(handle, at + kChunkHeaderSize + 4, std::min(end, fileLength), fields);
      } else if (type == kTagInfo && !infoSeen) {
        infoSeen = true;
        result = readInfo(handle, at + kChunkHeaderSize, std::min<int64_t>(size, fileLength - at - kChunkHeaderSize), fields);
      }
    }
    if (result == kResultOk) result = nextChunk(handle, end, size, &at);
  }
  if (result != kResultOk) return result;
  if (!fields->anih.present) return kErrBadFormat;
  fields->frameCount = std::max(loadLE32s(anih + kAnihFrameCount), 0);
  fields->stepCountField = loadLE32s(anih + kAnihStepCount);
  fields->displayRate = loadLE32(anih + kAnihDisplayRate);
  fields->hasRate = fields->rate.present;
  fields->hasSeq = fields->seqChunk.present;
  result = readTable(handle, fields->rate, fields->stepCountField, fileLength, &fields->rates);
  if (result == kResultOk) result = readTable(handle, fields->seqChunk, fields->stepCountField, fileLength, &fields->seq);
  return result;
}

// The fields of a file the editors take, at the places their layout check
// found: what the field writer writes must lie where the editors will look.
// The same readers as the scan's read them.
int32_t readFields(const OpenCursor& cursor, CursorFields* fields) {
  const EditLayout& layout = cursor.layout;
  const WalkState& walk = layout.walk;
  *fields = CursorFields{};
  fields->layoutResult = kResultOk;
  fields->frameCount = layout.frameCount;
  fields->stepCountField = anihField(&walk, kAnihStepCount);
  fields->displayRate = static_cast<uint32_t>(anihField(&walk, kAnihDisplayRate));
  fields->anih = ChunkPlace{true, walk.anihOffset, static_cast<uint32_t>(anihField(&walk, kChunkSize))};
  auto place = [](const OptionalChunk& chunk) {
    return ChunkPlace{chunk.present, chunk.headerOffset, static_cast<uint32_t>(std::max(chunk.size, 0))};
  };
  fields->rate = place(walk.rate);
  fields->seqChunk = place(walk.seq);
  fields->hasRate = walk.rate.present;
  fields->hasSeq = walk.seq.present;
  int64_t fileLength = walk.fileLength;
  int32_t result = readTable(cursor.handle, fields->rate, fields->stepCountField, fileLength, &fields->rates);
  if (result == kResultOk) {
    result = readTable(cursor.handle, fields->seqChunk, fields->stepCountField, fileLength, &fields->seq);
  }
  for (int32_t i = 0; i < layout.frameCount && result == kResultOk; i++) {
    fields->frames.emplace_back();
    result = readDirectory(cursor.handle, layout.frames[i], editFrameSize(&layout, i), &fields->frames.back());
  }
  // A "LIST" before "anih" is the only place the editors' layout leaves for one.
  if (result == kResultOk && loadLE32(walk.lead + kChunkTag) == kTagList) {
    result = readInfo(cursor.handle, kRiffHeaderSize + kChunkHeaderSize,
                      int64_t{walk.anihOffset} - kRiffHeaderSize - kChunkHeaderSize, fields);
  }
  return result;
}

int32_t readEditableFields(const std::string& path, CursorFields* fields) {
  OpenCursor cursor;
  int32_t result = openChecked(path, false, &cursor);
  if (result != kResultOk) return result;
  return closeCursor(&cursor, readFields(cursor, fields), false);
}

}  // namespace

int32_t readCursorFields(const std::string& path, CursorFields* fields) {
  *fields = CursorFields{};
  std::wstring name = widenPath(path);
  int32_t handle = krnOpenFile(name.c_str(), kKrnReadOnly, kKrnPermRead);
  if (handle < 0) return kErrOpen;
  EditLayout layout{};
  int32_t layoutResult = checkEditLayout(handle, &layout);
  releaseEditLayout(&layout);
  int32_t result = scanForm(handle, fields);
  krnCloseFile(handle);
  fields->layoutResult = layoutResult;
  return result;
}

std::vector<Step> cursorSteps(const CursorFields& fields) {
  std::vector<Step> steps;
  // Without "seq " each frame is one step, in order; with it, the covered
  // entries name the frames.
  // A frame count past the frames found plays no more steps than there are.
  size_t count = fields.hasSeq ? fields.seq.size()
                               : std::min(static_cast<size_t>(fields.frameCount), fields.frames.size());
  for (size_t k = 0; k < count; k++) {
    Step step;
    // The 64-bit frame keeps a large unsigned "seq " entry positive: 4294967295 stays that number
    // instead of turning into -1.
    step.frame = fields.hasSeq ? int64_t{fields.seq[k]} : static_cast<int64_t>(k);
    // Steps past the end of the rate entries fall back to the display rate: rates 4, 8 and a
    // display rate of 6 give three steps 4, 8, 6.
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

  std::vector<FieldWrite> writes(1);
  FieldWrite& w = writes[0];
  if (!fields.hasRate && !jiffies.empty()) {
    // The walk always takes 36 bytes of "anih", but a reader that goes by
    // the chunk's size finds the next chunk where that size ends.
    w.roomBegin = fields.anih.offset + kChunkHeaderSize;
    w.roomEnd = w.roomBegin + std::min<int64_t>(fields.anih.size, kAnihBodySize);
    w.at = fields.anih.offset + kAnihDisplayRate;
    w.bytes.resize(4);
    storeLE32(w.bytes.data(), jiffies[0]);
  } else if (covered > 0) {
    w.roomBegin = fields.rate.offset + kChunkHeaderSize;
    w.roomEnd = w.roomBegin + fields.rate.size;
    w.at = fields.rate.offset + kChunkHeaderSize;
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

// Tests the same conditions applyOpened acts on, so a new kind of change must be added to both.
// The flags decide, not the values: a hotspot of 0,0 is still a change.
bool planChangesAnything(const FieldPlan& plan) {
  return plan.everyStep || !plan.perStep.empty() || !plan.perFrame.empty() || plan.hotspot;
}

int32_t applyFieldPlan(const std::string& path, const FieldPlan& plan) {
  bool delays = plan.everyStep || !plan.perStep.empty() || !plan.perFrame.empty();
  CursorFields fields;
  // The steps as the writers find them, at the places the layout check gives.
  int32_t result = delays || plan.hotspotFrame < 0 ? readEditableFields(path, &fields) : kResultOk;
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
    // Worded for a refused edit. readCursorFields returns the same code for a file that is no
    // cursor form at all, where this text would mislead.
    case kErrBadFormat:
      return "the editors cannot edit it: its chunks are not laid out as they edit them "
             "(a pad byte, a chunk after the frames, or a frame list cut short)";
    default:
      return resultMeaning(result);
  }
}

}  // namespace anitool
