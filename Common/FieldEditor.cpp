// The field editor: one open, one layout check, the reads and fixed-size
// writes, one close.
#include "fields/FieldEditor.h"

#include "AniFormat.h"
#include "BlockTags.h"
#include "FieldRead.h"
#include "Krn.h"
#include "Layout.h"

struct FieldEditor {
  int32_t handle;
  int32_t mode;
  int32_t layoutResult;
  EditLayout layout;  // kept by kFieldEdit: the file's length and places
  FieldStore store;
  bool wrote;
};

namespace {

// One fixed-size field to write, and the bytes of the file it must lie in:
// its chunk's data as the chunk's size gives it, or a directory's entries.
struct FieldWrite {
  int64_t at;
  uint32_t count;
  int64_t roomBegin;
  int64_t roomEnd;
};

bool writeFits(const FieldEditor* editor, const FieldWrite& w) {
  int64_t end = w.at + w.count;
  return w.at >= w.roomBegin && end <= w.roomEnd && w.at >= 0 && end <= editor->layout.walk.fileLength;
}

bool editing(const FieldEditor* editor) {
  return editor->mode == kFieldEdit || editor->mode == kFieldEditStatic;
}

// A static cursor's layout: a directory at offset 0; the file's length
// bounds every write, as a checked layout's does.
int32_t checkStaticLayout(int32_t handle, EditLayout* layout) {
  if (!readStaticDirectory(handle)) return kErrBadFormat;
  int32_t length = krnSeekFile(handle, 0, kKrnSeekEnd);
  if (length < 0) return kErrSeek;
  layout->walk.fileLength = length;
  return kResultOk;
}

int32_t writeAt(FieldEditor* editor, int64_t offset, const uint8_t* bytes, uint32_t count) {
  editor->wrote = true;
  if (offset < 0 || offset > INT32_MAX) return kErrSeek;
  int32_t at = static_cast<int32_t>(offset);
  if (krnSeekFile(editor->handle, at, kKrnSeekSet) != at) return kErrSeek;
  return krnWriteFile(editor->handle, bytes, count) == static_cast<int32_t>(count) ? kResultOk : kErrWrite;
}

int32_t checkDelays(const FieldRecord* record, const uint32_t* jiffies, int32_t count) {
  bool uniform = true;
  for (int32_t k = 1; k < count; k++) uniform = uniform && jiffies[k] == jiffies[0];
  if (!record->hasRate && !uniform) return kFieldErrNoRateTable;
  // Steps past the "rate" entries play at the display rate.
  for (int32_t k = record->rateCount; k < count && record->hasRate; k++) {
    if (jiffies[k] != record->displayRate) return kFieldErrTableShort;
  }
  return kResultOk;
}

// Every step at the display rate: the walk always takes 36 bytes of "anih",
// but a reader that goes by the chunk's size finds the next chunk where that
// size ends.
int32_t writeDisplayRate(FieldEditor* editor, uint32_t jiffies) {
  FieldRecord* record = &editor->store.record;
  FieldWrite w;
  w.roomBegin = record->anih.offset + kChunkHeaderSize;
  w.roomEnd = w.roomBegin + (record->anih.size < kAnihBodySize ? record->anih.size : kAnihBodySize);
  w.at = record->anih.offset + kAnihDisplayRate;
  w.count = 4;
  if (!writeFits(editor, w)) return kFieldErrOutside;
  uint8_t bytes[4];
  storeLE32(bytes, jiffies);
  int32_t result = writeAt(editor, w.at, bytes, w.count);
  if (result == kResultOk) record->displayRate = jiffies;
  return result;
}

// The covered "rate" entries in one write; an entry past the steps given keeps its value.
int32_t writeRateEntries(FieldEditor* editor, const uint32_t* jiffies, int32_t count) {
  FieldRecord* record = &editor->store.record;
  FieldWrite w;
  w.roomBegin = record->rate.offset + kChunkHeaderSize;
  w.roomEnd = w.roomBegin + record->rate.size;
  w.at = w.roomBegin;
  w.count = static_cast<uint32_t>(record->rateCount) * 4;
  if (!writeFits(editor, w)) return kFieldErrOutside;
  uint8_t* bytes = static_cast<uint8_t*>(krnAllocate(w.count, 1, __LINE__, kSourceFields));
  if (bytes == nullptr) return kErrNoMemory;
  for (int32_t k = 0; k < record->rateCount; k++) {
    storeLE32(bytes + static_cast<size_t>(k) * 4, k < count ? jiffies[k] : record->rates[k]);
  }
  int32_t result = writeAt(editor, w.at, bytes, w.count);
  for (int32_t k = 0; k < record->rateCount && result == kResultOk; k++) {
    record->rates[k] = loadLE32(bytes + static_cast<size_t>(k) * 4);
  }
  krnFree(bytes, __LINE__, kSourceFields);
  return result;
}

// image -1: every entry of the frame must hold the hotspot; else that entry.
int32_t checkHotspot(const FieldRecord* record, int32_t frame, int32_t image, uint16_t x, uint16_t y, int64_t* room) {
  if (frame < 0 || frame >= record->frameCount) return kFieldErrFrame;
  const FieldFrame* f = &record->frames[frame];
  if (!f->fits) return kFieldErrDirectory;
  if (f->type != kFieldCursorDirectory) return kFieldErrNotCursor;
  // The entries end where the first image starts, by every entry's offset
  // as stored (other readers go by it even where the filter does not): an
  // entry counted past that is image data, not a hotspot.
  int64_t entries = entriesEnd(f->imageCount);
  *room = f->size;
  for (int32_t i = 0; i < f->imageCount; i++) {
    if (f->images[i].imageOffset < *room) *room = f->images[i].imageOffset;
  }
  if (entries > *room) return kFieldErrEntries;
  if (image >= f->imageCount) return kFieldErrFrame;
  for (int32_t i = 0; i < f->imageCount; i++) {
    if ((image < 0 || image == i) && (x >= f->images[i].width || y >= f->images[i].height)) return kFieldErrHotspot;
  }
  return kResultOk;
}

bool overlaps(const FieldSpan& span, int64_t begin, int64_t end) {
  return span.begin < end && begin < span.end;
}

// Whether any load of any frame reads the bytes [begin, end) as image data:
// a stored offset that leads nowhere, a signed one the probe seeks back by,
// or another frame's offset can put an image over a directory's entries
// where the offsets as stored say none lies.
bool readAsImage(const FieldRecord* record, int64_t begin, int64_t end) {
  for (int32_t g = 0; g < record->framesFound; g++) {
    const FieldFrame* f = &record->frames[g];
    for (int32_t i = 0; i < f->imageCount; i++) {
      if (overlaps(f->images[i].loadSpan, begin, end) || overlaps(f->images[i].probeSpan, begin, end)) {
        return true;
      }
    }
  }
  return false;
}

FieldWrite hotspotWrite(const FieldFrame* f, int64_t room, int32_t image) {
  int64_t directory = int64_t{f->offset} + kChunkHeaderSize;
  FieldWrite w;
  w.roomBegin = directory + kIconDirSize;
  w.roomEnd = directory + room;
  w.at = directory + entriesEnd(image) + kEntryHotspotX;
  w.count = 4;
  return w;
}

}  // namespace

int32_t fieldOpen(const wchar_t* name, int32_t mode, FieldEditor** editor) {
  *editor = nullptr;
  bool edit = mode == kFieldEdit || mode == kFieldEditStatic;
  int32_t handle = krnOpenFile(name, edit ? kKrnReadWrite : kKrnReadOnly,
                               edit ? kKrnPermRead | kKrnPermWrite : kKrnPermRead);
  if (handle < 0) return edit ? kErrCreate : kErrOpen;
  FieldEditor* e = static_cast<FieldEditor*>(krnAllocate(1, sizeof(FieldEditor), __LINE__, kSourceFields));
  if (e == nullptr) {
    krnCloseFile(handle);
    return kErrNoMemory;
  }
  krnFillMemory(e, 0, sizeof(FieldEditor));
  e->handle = handle;
  e->mode = mode;
  int32_t result = kResultOk;
  if (mode == kFieldEditStatic || mode == kFieldInspectStatic) {
    e->layoutResult = checkStaticLayout(handle, &e->layout);
    result = e->layoutResult;
    if (result == kResultOk) result = readStaticFields(handle, e->layout.walk.fileLength, &e->store);
    if (result != kResultOk) return fieldClose(e, result);
    *editor = e;
    return kResultOk;
  }
  e->layoutResult = checkEditLayout(handle, &e->layout);
  if (!edit) {
    // An inspection keeps the verdict only; its reads go by the form.
    releaseEditLayout(&e->layout);
  } else {
    result = e->layoutResult;
    if (result == kResultOk) result = readLayoutFields(handle, &e->layout, &e->store);
  }
  if (result != kResultOk) return fieldClose(e, result);
  *editor = e;
  return kResultOk;
}

int32_t fieldLayoutResult(const FieldEditor* editor) { return editor->layoutResult; }

int32_t fieldReadForm(FieldEditor* editor) {
  if (editor->mode == kFieldInspectStatic) {
    return readStaticFields(editor->handle, editor->layout.walk.fileLength, &editor->store);
  }
  return readFormFields(editor->handle, &editor->store);
}

const FieldRecord* fieldRecord(const FieldEditor* editor) { return &editor->store.record; }

int32_t fieldWriteDelays(FieldEditor* editor, const uint32_t* jiffies, int32_t count) {
  if (editor->mode == kFieldEditStatic) return kErrBadFormat;
  if (editor->mode != kFieldEdit) return kErrCreate;
  const FieldRecord* record = &editor->store.record;
  int32_t result = checkDelays(record, jiffies, count);
  if (result != kResultOk) return result;
  if (!record->hasRate && count > 0) return writeDisplayRate(editor, jiffies[0]);
  if (record->rateCount > 0) return writeRateEntries(editor, jiffies, count);
  return kResultOk;
}

// Every entry is checked before the first is written: a refused hotspot
// leaves the frame as it was. image -1 writes every entry.
static int32_t writeHotspots(FieldEditor* editor, int32_t frame, int32_t image, uint16_t x, uint16_t y) {
  if (!editing(editor)) return kErrCreate;
  FieldRecord* record = &editor->store.record;
  int64_t room = 0;
  int32_t result = checkHotspot(record, frame, image, x, y, &room);
  if (result != kResultOk) return result;
  FieldFrame* f = &record->frames[frame];
  int32_t first = image < 0 ? 0 : image;
  int32_t end = image < 0 ? f->imageCount : image + 1;
  for (int32_t i = first; i < end; i++) {
    FieldWrite w = hotspotWrite(f, room, i);
    if (!writeFits(editor, w)) return kFieldErrOutside;
    if (readAsImage(record, w.at, w.at + w.count)) return kFieldErrEntries;
  }
  uint8_t bytes[4];
  storeLE16(bytes, x);
  storeLE16(bytes + 2, y);
  for (int32_t i = first; i < end && result == kResultOk; i++) {
    FieldWrite w = hotspotWrite(f, room, i);
    result = writeAt(editor, w.at, bytes, w.count);
    if (result == kResultOk) {
      f->images[i].hotspotX = x;
      f->images[i].hotspotY = y;
    }
  }
  return result;
}

int32_t fieldWriteHotspot(FieldEditor* editor, int32_t frame, uint16_t x, uint16_t y) {
  return writeHotspots(editor, frame, -1, x, y);
}

int32_t fieldWriteImageHotspot(FieldEditor* editor, int32_t frame, int32_t image, uint16_t x, uint16_t y) {
  if (image < 0) return kFieldErrFrame;
  return writeHotspots(editor, frame, image, x, y);
}

int32_t fieldClose(FieldEditor* editor, int32_t result) {
  if (editor == nullptr) return result;
  releaseEditLayout(&editor->layout);
  clearFieldStore(&editor->store);
  int32_t closed = krnCloseFile(editor->handle);
  bool wrote = editor->wrote;
  krnFree(editor, __LINE__, kSourceFields);
  if (result == kResultOk && wrote && closed == -1) return kErrWrite;
  return result;
}
