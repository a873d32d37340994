// The filter's internal routines: the header walk and frame locator, the
// read-ahead and mask delivery, the save mask, the chunk writers and frame
// placement, the file splice and size fix-up, and the timing tables.
#ifndef QVF_UTILS_H
#define QVF_UTILS_H

#include <cstdint>

#include "AniFormat.h"
#include "FltHost.h"

// Allocation tags: the entry points' own blocks, and the helpers' blocks.
constexpr const wchar_t* kSourceAni = L"Common/Ani";
constexpr const wchar_t* kSourceUtils = L"Common/Utils";

// ---- Header walk and frame locator (Walk.cpp) ----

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
};

// Clears every buffer and offset, so a short read matches no tag.
void startWalk(WalkState* walk);
// Seek to 0; RIFF header, form, optional leading "LIST", the 44-byte "anih".
// On kResultOk the position is anihOffset + 44.
int32_t walkToAnih(int32_t handle, const WalkCodes* codes, WalkState* walk);
// Optional "rate" and "seq " (passed by their sizes), then the frame-list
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

// ---- Layout check (Layout.cpp) ----

// The checked layout of a file an editor may change: the strict header walk
// chains exactly; exactly max(frameCount, 0) "icon" chunks follow the "LIST"
// "fram" header, each inside the file, with no pad byte and nothing else
// between them; the last ends at the file's length. What an editor writes
// keeps this layout, so an edited file can be edited again.
struct EditLayout {
  WalkState walk;      // the strict walk: anih bytes and offset, rate/seq chunks, list, fileLength
  int32_t frameCount;  // frames held: max(frameCount field, 0)
  int32_t* frames;     // offset of each frame's 8-byte "icon" header (null when none)
};
// kResultOk, or kErrBadFormat (file not laid out so), kErrNoMemory; reads
// only. On a failure nothing is left allocated.
int32_t checkEditLayout(int32_t handle, EditLayout* layout);
// The same check in two steps, for an edit that tests the "anih" fields
// before the rest of the layout: the first walks to the "anih" chunk (the
// layout's walk then holds its bytes), the second checks the rest.
int32_t startEditLayout(int32_t handle, EditLayout* layout);
int32_t finishEditLayout(int32_t handle, EditLayout* layout);
// Frees frames; safe on a zeroed or released layout.
void releaseEditLayout(EditLayout* layout);
// Size field of frame index (0-based): the distance to the next frame, or
// to the end of the file for the last.
int32_t editFrameSize(const EditLayout* layout, int32_t index);

// ---- Probe and frame load (Load.cpp) ----

// fltInfo's steps. The animation's page count and number are described
// before the rest of the walk, so a later failure leaves them written; the
// frame is then described from its first image's bitmap header.
int32_t probeAnimation(int32_t handle, FltImageInfo* info, FltPageOptions* page,
                       WalkState* walk);
// The page options ask for today's cursors.
inline bool argbAsked(const FltPageOptions* page) { return (page->flags & kPageArgb) != 0; }
// With kPageArgb in pageFlags a PNG first image is described by its size.
int32_t probeFrame(int32_t handle, const WalkState* walk, FltImageInfo* info, uint32_t pageFlags);

constexpr int32_t kPaletteEntries = 256;

// The image of the frame that is loaded.
struct LoadImage {
  uint8_t entry[kIconDirEntrySize];
  // A PNG image's header is made up here: its IHDR's size at 32 bits and
  // nothing else, so it shows no resolution.
  uint8_t bih[kBitmapInfoSize];
  int32_t width;
  int32_t height;
  int32_t depth;
  uint32_t stride;
  uint32_t rowBufferSize;
  bool png;         // PNG-compressed: decoded whole, its mask made from alpha
  int32_t offset;   // where the image starts in the file (PNG only)
};

// What one load holds; finishLoad releases it on every exit.
struct LoadState {
  // Taken once at the start of the call: another thread's call may change
  // the kernel's settings meanwhile, and this load must not see that.
  FltHostSettings settings;
  uint32_t orderOnEntry;  // the bitmap's colour order as the host handed it
  int32_t handle;         // -1 until the file is open
  WalkState walk;
  int32_t frame;          // the frame loaded, 1-based
  LoadImage image;
  uint8_t palette[kPaletteEntries * 4];
  uint8_t* rateTable;
  uint32_t rateBytes;  // bytes of the table the file delivered
  uint8_t* rowBuffer;
  uint8_t* readBuffer;
  uint32_t readPosition;
  uint32_t readFill;
  bool argb;           // the host set kPageArgb
  uint8_t* pngPixels;  // a decoded PNG image: blue, green, red, alpha, top row first
};

// fltLoad's steps: startLoad takes the settings; the walk, the frame's image
// headers, palette and properties come before the row buffer is allocated
// and the rows and the mask are delivered.
void startLoad(const FltLoadRequest* request, LoadState* load);
int32_t openForLoad(const FltLoadRequest* request, LoadState* load);
int32_t readFrameHeaders(const FltLoadRequest* request, LoadState* load);
int32_t deliverFrame(const FltLoadRequest* request, LoadState* load);
int32_t finishLoad(LoadState* load, int32_t result);

// ---- Save driver (Save.cpp) ----

enum SaveMode { kModeCreate, kModeInsert, kModeAppend, kModeReplace };

// What one save holds. Acquired as prepared image, mask, file; given back
// in the reverse order by finishSave.
struct SaveJob {
  FltSaveRequest* request;
  FltHostSettings settings;  // this call's own copy
  uint32_t flags;  // the working flags word handed to the callbacks
  bool imagePrepared;  // prepareImage was called: releaseImage is owed
  FltBitmap* prepared;
  uint8_t* rowBuffer;
  uint8_t* palette;
  FltBitmap* mask;
  int32_t handle;  // -1 when no file is open
  SaveMode mode;
  EditLayout layout;  // of an existing file being edited
};

// fltSave's steps: startSave takes the settings; the request is checked
// before prepareImage is asked for the image, and the frame's place is made
// (a new file, or room in an existing one, with the chunk head) before its
// rows and mask are written and the container sizes fixed. finishSave gives
// everything back, releaseImage last.
void startSave(FltSaveRequest* request, SaveJob* job);
int32_t checkSaveRequest(const FltSaveRequest* request);
int32_t prepareSave(SaveJob* job);
int32_t placeFrame(SaveJob* job);
int32_t writeFrameData(SaveJob* job);
int32_t finishSave(SaveJob* job, int32_t result);
// Closes a file the call wrote: kResultOk only when its bytes reached the
// file, as the kernel may hold them until the close.
int32_t closeWritten(int32_t handle, int32_t result);

// ---- Deletion (Delete.cpp) ----

struct DeleteJob {
  int32_t handle;  // -1 when the file did not open
  EditLayout layout;
};
// fltDeletePage's steps: the open, the checks (the page's range before the
// rest of the layout), the cut, and finishDelete that closes the file.
int32_t openForDelete(const FltDeleteRequest* request, DeleteJob* job);
int32_t checkDeletion(DeleteJob* job, int32_t pageNumber);
int32_t cutFrame(DeleteJob* job, int32_t pageNumber);
int32_t finishDelete(DeleteJob* job, int32_t result);

// ---- PNG images (PngImage.cpp) ----

// The largest side a cursor directory entry describes (its byte 0 means 256).
constexpr int32_t kMaxPngSide = 256;
// Signature and the IHDR's length, type, width and height.
constexpr int32_t kPngHeadSize = 24;
// Whether the 8 bytes at head are the PNG signature.
bool pngSignature(const uint8_t* head);
// The size the IHDR of kPngHeadSize bytes at head gives; kErrBadFormat for
// a header that is not one, or a side of 0 or above kMaxPngSide.
int32_t pngHeaderSize(const uint8_t* head, int32_t* width, int32_t* height);
// Decodes size bytes of a PNG whose IHDR gave width x height into *pixels:
// 4 bytes a pixel (blue, green, red, alpha, straight), the top row first.
// kErrBadFormat for a damaged image, with nothing left allocated.
int32_t decodePng(const uint8_t* data, uint32_t size, int32_t width, int32_t height,
                  uint8_t** pixels);
void freePngPixels(uint8_t* pixels);

// ---- Read-ahead buffer and mask delivery (ReadAhead.cpp) ----

uint8_t* allocReadBuffer(uint32_t* size);
uint32_t readBuffered(int32_t handle, uint8_t* destination, uint32_t count, uint8_t* buffer,
                      uint32_t* position, uint32_t* fillLength);
void freeReadBuffer(uint8_t* buffer);
// receiver comes from the calling entry point's own settings copy.
int32_t loadAndMask(int32_t handle, FltBitmap* bitmap, FltMaskReceiver receiver, uint8_t* buffer,
                    uint32_t* position, uint32_t* fillLength);
// The same delivery for a decoded image of 4 bytes a pixel, top row first:
// a mask bit is 1 exactly where the pixel's alpha is 0; bits with no pixel
// of the image behind them are 0.
int32_t deliverAlphaMask(FltBitmap* bitmap, FltMaskReceiver receiver, const uint8_t* pixels,
                         int32_t width, int32_t height);

// ---- Save mask (SaveMask.cpp) ----

// provider comes from the calling entry point's own settings copy; null
// makes an all-drawn mask.
FltBitmap* createSaveMask(FltBitmap* bitmap, FltMaskProvider provider);
void destroySaveMask(FltBitmap* mask);

// ---- Chunk writers (ChunkWriters.cpp) and frame placement (Placement.cpp) ----

// Writes a 12-byte RIFF or LIST header (tag, size, form or list type) at
// the file's position, in one write.
int32_t writeListHeader(int32_t handle, uint32_t tag, uint32_t size, uint32_t type);
int32_t writeNewFileHeader(int32_t handle, int32_t depth);
int32_t writeFrameChunkHead(int32_t handle, const FltBitmap* image, int32_t depth,
                            const uint8_t* palette);
// Both work from the layout the save checked (and updateTimingTables moved):
// an insertion goes in front of frame pageNumber when the file held it, else
// at the end; a replacement resizes the chunk of frame pageNumber (the last
// for 0 or a page past the frames held).
// The 0-based index an inserted frame takes among the frames held: that of
// frame pageNumber, or framesHeld when it goes at the end.
int32_t insertedFrameIndex(int32_t pageNumber, int32_t append, int32_t framesHeld);
int32_t placeInsertedFrame(int32_t handle, const EditLayout* layout, const FltBitmap* image,
                           int32_t depth, const uint8_t* palette, int32_t pageNumber,
                           int32_t append);
int32_t placeReplacedFrame(int32_t handle, const EditLayout* layout, const FltBitmap* image,
                           int32_t depth, const uint8_t* palette, int32_t pageNumber);
// The 0-based index of the frame a replacement resizes (frames >= 1).
int32_t replaceTarget(int32_t pageNumber, int32_t frames);
// Palette bytes of a frame stored at depth, and the size field of the chunk
// writeFrameChunkHead writes for image; 32-bit arithmetic, as in the file.
uint32_t framePaletteBytes(int32_t depth);
uint32_t frameChunkSize(const FltBitmap* image, int32_t depth);

// ---- File splice and size fix-up (Splice.cpp) ----

// Seeks to offset from the start: true when the kernel lands there.
bool seekTo(int32_t handle, int32_t offset);
// Moves the bytes from fromOffset to the end of the file so they start at
// toOffset. kResultOk, or the code of the first kernel call that failed.
int32_t moveFileTail(int32_t handle, int32_t fromOffset, int32_t toOffset);
// Makes sure a file of fileLength bytes can grow by growth bytes: writes that
// many zeros at its end, then ends it at fileLength again, so the file is as
// it was whatever the outcome, and the kernel keeps the disk space it set
// aside for the writes until the file closes. kErrSeek when the grown file
// would leave 32-bit positions (nothing is written), kErrWrite when the
// writes or the cut fail.
int32_t secureRoom(int32_t handle, int32_t fileLength, int64_t growth);
// Sets the RIFF size and the size of the frame-list header at listOffset
// from the file's length. The offset comes from the layout the edit checked
// (and updateTimingTables moved) or from the new file's header: the headers
// are written, not read.
int32_t fixContainerSizes(int32_t handle, int32_t listOffset);

// ---- Timing tables (TimingTables.cpp) ----

// Raises (insert nonzero) or lowers frameCount and stepCount by one and keeps
// "rate" and "seq " in step, resized to the new count. An insertion puts the
// new step at pageNumber (the last for a page outside the new steps), showing
// the new frame wherever placeInsertedFrame puts it; a deletion removes the
// first step showing frame pageNumber. Everything it
// reads is read before its first write. On kResultOk the layout describes
// the file as it now is, and the position is the frame-list header.
int32_t updateTimingTables(int32_t handle, EditLayout* layout, int32_t insert,
                           int32_t pageNumber);
// The most that updateTimingTables with the same arguments lengthens the
// file by (the tables that grow; 0 when none does), refusing what it
// refuses before its first write with the same code. Reads nothing.
int32_t timingTablesGrowth(const EditLayout* layout, int32_t insert, int32_t pageNumber,
                           int64_t* growth);

#endif
