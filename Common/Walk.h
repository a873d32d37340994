// The header walk every reader and editor starts with, and the frame
// locator: RIFF header, an optional leading "LIST", "anih", the optional
// "rate" and "seq " chunks and the frame-list header, each step's outcome
// reported with the codes its caller names.
#ifndef QVF_WALK_H
#define QVF_WALK_H

#include <cstdint>

#include "AniFormat.h"
#include "FltHost.h"

// The result each step of the walk reports; kResultOk means the step's
// outcome is not tested by that caller. Tag mismatches of RIFF, form and
// "anih" are always kErrBadFormat.
struct WalkCodes {
  int32_t riffEmpty;   // the RIFF header read delivered nothing
  int32_t leadEmpty;   // the chunk header read after it delivered nothing
  int32_t anihEmpty;   // the "anih" read delivered nothing
  int32_t rateFailed;  // the "rate" header read failed (negative result)
  int32_t frameList;   // the frame-list header is not "LIST" "fram"
  // Editors: every header must be read whole and every chunk passed must lie
  // inside the file, else kErrBadFormat; nothing is then written.
  bool strict;
  // Readers asked for today's cursors (kPageArgb): a "LIST" of another type
  // in front of the frame list (an "INFO" list after "seq ") is passed by
  // its size.
  bool passLists;
};
// Every step untested: each caller starts from this and names the codes it
// tests, field by field.
constexpr WalkCodes kWalkUntested = {kResultOk, kResultOk, kResultOk, kResultOk, kResultOk, false,
                                     false};

struct OptionalChunk {
  bool present;
  int32_t headerOffset;  // offset of its 8-byte header
  int32_t size;          // its size field
  // Where its entries start: found from the seek that passed the chunk,
  // which is right even when an earlier seek of the walk failed.
  int32_t dataOffset;
};

struct WalkState {
  uint8_t riff[kRiffHeaderSize];
  uint8_t lead[kChunkHeaderSize];
  uint8_t anih[kAnihChunkSize];
  uint8_t rateHeader[kChunkHeaderSize];
  uint8_t seqHeader[kChunkHeaderSize];
  uint8_t list[kFrameListHeaderSize];
  int32_t fileLength;  // measured by strict walks only, else -1
  int32_t anihOffset;
  OptionalChunk rate;
  OptionalChunk seq;
  int32_t listOffset;  // where the frame-list header was read
  int32_t firstFrame;  // listOffset + 12
  // Readers with kPageArgb: the file is a standalone cursor or icon, a
  // directory at offset 0 that is the one frame's "icon" data; nothing
  // above was read.
  bool staticFile;
};

// The optional header chunks the walk records between "anih" and the frame
// list, in the order they must stand. The walk passes them, its chain check
// follows them, and an edit that resizes the step tables moves what lies
// behind them, each from this one table: a chunk added here is kept in its
// place by all of them. (The leading "LIST" and "anih" stand where no edit
// moves them; a "LIST" of another type in front of the frame list is passed
// by readers only, and an editor's strict walk refuses it.)
struct HeaderChunk {
  uint32_t tag;
  OptionalChunk WalkState::*chunk;                   // where the walk records it
  uint8_t (WalkState::*header)[kChunkHeaderSize];    // its header as read
  bool stepTable;     // 4 bytes a step: an edit resizes it to the new step count
  bool readReported;  // a failed read of its header is reported as rateFailed
};
constexpr HeaderChunk kHeaderChunks[] = {
    {kTagRate, &WalkState::rate, &WalkState::rateHeader, true, true},
    {kTagSeq, &WalkState::seq, &WalkState::seqHeader, true, false},
};
constexpr int kHeaderChunkCount = sizeof kHeaderChunks / sizeof kHeaderChunks[0];
inline OptionalChunk* headerChunk(WalkState* walk, const HeaderChunk* kind) {
  return &(walk->*kind->chunk);
}
inline const OptionalChunk* headerChunk(const WalkState* walk, const HeaderChunk* kind) {
  return &(walk->*kind->chunk);
}

// Clears every buffer and offset, so a short read matches no tag.
void startWalk(WalkState* walk);
// Whether the file starts with a standalone cursor or icon directory:
// reserved 0, type 1 (icon) or 2 (cursor), at least one entry. Its image
// offsets count from the start of the file, as an "icon" chunk's count from
// the start of its data. Leaves the position behind the 6 bytes read.
bool readStaticDirectory(int32_t handle);
// Seek to 0; RIFF header, form, optional leading "LIST", the 44-byte "anih".
// On kResultOk the position is anihOffset + 44.
int32_t walkToAnih(int32_t handle, const WalkCodes* codes, WalkState* walk);
// The header chunks of kHeaderChunks (passed by their sizes), then the frame-list
// header. On kResultOk the position is firstFrame; a strict walk has also
// checked that every offset it recorded follows from the sizes before it.
int32_t walkToFrameList(int32_t handle, const WalkCodes* codes, WalkState* walk);
// Whether every offset a walk recorded follows from the one before and the
// chunk sizes, as it cannot when one of the walk's seeks failed.
bool walkOffsetsChain(const WalkState* walk);
inline int32_t anihField(const WalkState* walk, int offset) {
  return loadLE32s(walk->anih + offset);
}

// Offset of frame n's chunk header, testing every chunk from frame 1 on; the
// first frame's offset when a test fails. padBytes (kPageArgb): behind a
// chunk of odd size whose next "icon" chunk starts one byte later, as RIFF
// pads it, that byte is stepped over.
int32_t locateFrame(int32_t frameNumber, int32_t handle, int32_t firstFrame,
                    bool padBytes = false);

#endif
