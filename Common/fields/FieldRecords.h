// What the field editor reads and refuses with: its result codes and the
// plain records of one read. Apart from the editor's own header so that its
// readers, a module below it, need nothing of the editor's routines.
#ifndef QVF_FIELDRECORDS_H
#define QVF_FIELDRECORDS_H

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

// Bytes of the file that a load reads as one image's data: its header, and
// behind it the palette, colour and mask rows, or the PNG stream. The mask
// is read at the host's bitmap size: the image's own, and any other a header
// of the frame gives where the loader's choice takes this image for it.
// Offsets from the file's start; begin == end for none.
struct FieldSpan {
  int64_t begin;
  int64_t end;
  int64_t maskAt;  // where the mask rows start, -1 for an image without them
  // The header there as the loader's image choice takes it: a bitmap
  // header's width, half its height and bit count, or (under kPageArgb
  // only) a PNG's IHDR size at 32 bits; neither ends the choice.
  bool bitmap;
  bool png;
  int32_t width;
  int32_t height;
  uint16_t depth;
};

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
  // Where the loader's choice takes the image (the stored offset, or behind
  // the entry when the offset leads nowhere), and for the first image where
  // the probe's relative seek lands; every load path, with or without
  // kPageArgb, reads no other bytes as image data.
  FieldSpan loadSpan;
  FieldSpan probeSpan;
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

#endif
