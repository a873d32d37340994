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

#include "FieldRecords.h"

struct FieldEditor;

enum FieldOpenMode {
  // Read-only. The layout check's result is kept (fieldLayoutResult), not
  // enforced, so fieldReadForm reads files the editors refuse too.
  kFieldInspect,
  // Read-write, for a file the editors take (else the layout check's result
  // is returned): the fields are read at once from the places the check
  // found, where the editors will look.
  kFieldEdit,
  // Read-write, for a static cursor: a file that starts with its directory,
  // as fltLoad reads one with kPageArgb (else kErrBadFormat). The record
  // holds one frame, the whole file, whose hotspots fieldWriteHotspot sets;
  // its offset is -8, where the header of a chunk holding the directory
  // would stand. It has no header fields: fieldWriteDelays refuses it
  // (kErrBadFormat).
  kFieldEditStatic,
  // Read-only, for a static cursor or icon (else kErrBadFormat): its layout
  // is the static editors' (fieldLayoutResult kResultOk), and fieldReadForm
  // reads it as a one-frame cursor of one step at a display rate of 0,
  // without "rate", "seq " or texts, its frame as kFieldEditStatic has it.
  kFieldInspectStatic
};

// Opens the file by name through the kernel and checks its layout. kResultOk
// with *editor set; else kErrOpen (kFieldInspect) or kErrCreate (kFieldEdit)
// when the file does not open, the layout's refusal, kErrNoMemory or a
// kernel failure, with nothing left open or allocated.
int32_t fieldOpen(const wchar_t* name, int32_t mode, FieldEditor** editor);
// kResultOk when the editors and the field writes take the file,
// kErrBadFormat when its layout is not theirs.
int32_t fieldLayoutResult(const FieldEditor* editor);
// Every chunk of the RIFF form "ACON" (kFieldInspectStatic: the static
// form), in file order, wherever it lies, the
// first of each kind counting, as a cursor loader scans it. kResultOk;
// kErrBadFormat when the file is no such form or holds no "anih"; a kernel
// failure. The record holds what was read up to a failure.
int32_t fieldReadForm(FieldEditor* editor);
const FieldRecord* fieldRecord(const FieldEditor* editor);

// kFieldEdit only (kErrCreate otherwise). Sets the delay of every step from count jiffies (one per
// step as the record's steps go). A cursor without a "rate" table has its
// display rate set when all are equal and is refused otherwise; steps the
// table does not cover must keep the display rate.
int32_t fieldWriteDelays(FieldEditor* editor, const uint32_t* jiffies, int32_t count);
// kFieldEdit and kFieldEditStatic only. Writes the hotspot into every entry of frame (0-based).
int32_t fieldWriteHotspot(FieldEditor* editor, int32_t frame, uint16_t x, uint16_t y);
// The same for entry image (0-based, in directory order) of frame alone, as
// a frame of several sizes needs, each its hotspot scaled; the same checks,
// and kFieldErrFrame for an entry the frame does not have.
int32_t fieldWriteImageHotspot(FieldEditor* editor, int32_t frame, int32_t image, uint16_t x, uint16_t y);

// Closes the file and frees the editor (null is allowed). Returns result,
// or kErrWrite when result is kResultOk, a write was made and the close
// failed: the kernel may hold written bytes until then.
int32_t fieldClose(FieldEditor* editor, int32_t result);

#endif
