// The field editor: the fields of a cursor that the host records do not
// carry (each step's delay in "rate" or the header's display rate, the step
// order in "seq ", each image's hotspot, size and depth, title and author),
// read and written in place. One open checks the file's layout as the
// editors check it, once; any number of reads and writes follow; the close
// gives back everything. Only fixed-size fields are written, and only in a
// file the editors take: the entry points stay the only code that writes
// frames or reshapes a file.
//
// This is the one header of the library's internal code that a host may
// include; it holds no entry point. Everything goes through the kernel
// layer, and every routine returns kResultOk or a failure code, as the
// entry points do.
#ifndef QVF_FIELDEDITOR_H
#define QVF_FIELDEDITOR_H

#include <cstdint>

// The editor's own refusals; nothing is written after one.
enum {
  kFieldErrNoRateTable = -1010,  // steps with different delays, no "rate" table to hold them
  kFieldErrTableShort = -1011,   // a step the "rate" table does not cover
  kFieldErrNotCursor = -1012,    // the frame's directory is not a cursor directory
  kFieldErrHotspot = -1013,      // the hotspot lies outside an image of the frame
  kFieldErrDirectory = -1014,    // the directory does not fit in its frame chunk
  kFieldErrFrame = -1015,        // no such frame
  kFieldErrStepCount = -1016,    // a delay list of another length than the steps
  kFieldErrEntries = -1017,      // the directory's entries run into an image's data
  kFieldErrOutside = -1018,      // a field lies outside its chunk or the file
  kFieldErrLast = kFieldErrOutside
};

// The directory type of a frame that has hotspots; an icon directory (1)
// keeps planes and bit count where a cursor keeps them.
constexpr uint16_t kFieldCursorDirectory = 2;

// One entry of a frame's directory, and the image's own header as the
// filter's image choice reads it.
struct FieldImage {
  int32_t width;   // 0 in the file stands for 256
  int32_t height;
  uint16_t hotspotX;
  uint16_t hotspotY;
  int32_t imageBytes;
  uint32_t imageOffset;  // from the directory's start, as stored
  // A bitmap header's width, half its height and its bit count, or a PNG's
  // IHDR size at 32 bits; false when the header is neither or lies outside
  // the chunk.
  bool headerRead;
  bool png;
  int32_t imageWidth;
  int32_t imageHeight;
  uint16_t bitsPerPixel;
};

struct FieldFrame {
  int32_t offset;  // of the "icon" chunk header
  int32_t size;    // its size field, cut to what its list and the file hold
  uint16_t type;   // kFieldCursorDirectory, or 1 for an icon directory
  uint16_t count;  // idCount as stored
  bool fits;       // every entry lies inside the chunk (images may still overlap them)
  int32_t imageCount;  // max(idCount, 1) when they fit, else 0
  FieldImage* images;
};

// Where a chunk lies: its header's offset and its size field.
struct FieldPlace {
  bool present;
  int64_t offset;
  uint32_t size;
};

// The fields as one read found them. The arrays belong to the editor and
// live until its next read or its close.
struct FieldRecord {
  int32_t frameCount;  // the "anih" frame count, at least 0
  int32_t stepCountField;
  uint32_t displayRate;  // jiffies of every step without a "rate" entry
  bool hasRate;
  int32_t rateCount;  // the entries covered by the chunk, the step count and the file
  uint32_t* rates;
  bool hasSeq;
  int32_t seqCount;  // likewise
  uint32_t* seq;
  int32_t framesFound;  // the "icon" chunks of the first "LIST" "fram", in order
  FieldFrame* frames;
  int32_t titleLength;  // "LIST" "INFO" "INAM", up to its first NUL
  const char* title;
  int32_t authorLength;  // "IART"
  const char* author;
  FieldPlace anih;
  FieldPlace rate;
  FieldPlace seqChunk;
};

struct FieldEditor;

enum FieldOpenMode {
  // Read-only. The layout check's result is kept (fieldLayoutResult), not
  // enforced, so fieldReadForm reads files the editors refuse too.
  kFieldInspect,
  // Read-write, for a file the editors take (else the layout check's result
  // is returned): the fields are read at once from the places the check
  // found, where the editors will look.
  kFieldEdit
};

// Opens the file by name through the kernel and checks its layout. kResultOk
// with *editor set; else kErrOpen (kFieldInspect) or kErrCreate (kFieldEdit)
// when the file does not open, the layout's refusal, kErrNoMemory or a
// kernel failure, with nothing left open or allocated.
int32_t fieldOpen(const wchar_t* name, int32_t mode, FieldEditor** editor);
// kResultOk when the editors and the field writes take the file,
// kErrBadFormat when its layout is not theirs.
int32_t fieldLayoutResult(const FieldEditor* editor);
// Every chunk of the RIFF form "ACON", in file order, wherever it lies, the
// first of each kind counting, as a cursor loader scans it. kResultOk;
// kErrBadFormat when the file is no such form or holds no "anih"; a kernel
// failure. The record holds what was read up to a failure.
int32_t fieldReadForm(FieldEditor* editor);
const FieldRecord* fieldRecord(const FieldEditor* editor);

// kFieldEdit only. Sets the delay of every step from count jiffies (one per
// step as the record's steps go). A cursor without a "rate" table has its
// display rate set when all are equal and is refused otherwise; steps the
// table does not cover must keep the display rate.
int32_t fieldWriteDelays(FieldEditor* editor, const uint32_t* jiffies, int32_t count);
// kFieldEdit only. Writes the hotspot into every entry of frame (0-based).
int32_t fieldWriteHotspot(FieldEditor* editor, int32_t frame, uint16_t x, uint16_t y);

// Closes the file and frees the editor (null is allowed). Returns result,
// or kErrWrite when result is kResultOk, a write was made and the close
// failed: the kernel may hold written bytes until then.
int32_t fieldClose(FieldEditor* editor, int32_t result);

#endif
