// Writers of chunk heads: 12-byte RIFF and LIST headers, a new file's header
// chunks, and the head of a frame chunk (directory, entry, bitmap header,
// palette), with the sizes they write.
#ifndef QVF_CHUNKWRITERS_H
#define QVF_CHUNKWRITERS_H

#include <cstdint>

#include "FltHost.h"

// Writes a 12-byte RIFF or LIST header (tag, size, form or list type) at
// the file's position, in one write.
int32_t writeListHeader(int32_t handle, uint32_t tag, uint32_t size, uint32_t type);
int32_t writeNewFileHeader(int32_t handle, int32_t depth);

// What a frame's image is written from: the prepared image at depth with
// its palette, its rows following the head; or a PNG-compressed image's
// whole stream, which the head holds in place of the rows.
struct FrameImage {
  const FltBitmap* image;  // its width and height go into the entry
  int32_t depth;
  const uint8_t* palette;
  const uint8_t* png;  // null for a bitmap image
  uint32_t pngBytes;
};
// The image's dwBytesInRes: its bitmap header, palette and rows, or its stream.
uint32_t frameImageBytes(const FrameImage* frame);
// The chunk head of a one-image frame (header, directory, entry, then the
// image's header and palette, or its whole stream).
int32_t writeFrameHead(int32_t handle, const FrameImage* frame);
// The same head without the chunk header: a one-image cursor directory, as
// a static cursor file starts.
int32_t writeDirectoryHead(int32_t handle, const FrameImage* frame);
// A bitmap image's head alone.
int32_t writeFrameChunkHead(int32_t handle, const FltBitmap* image, int32_t depth,
                            const uint8_t* palette);
// The directory entry of image (16 bytes at entry) and its bitmap header
// and palette, written at the file's position; writeFrameChunkHead's parts,
// for a frame of several images.
void fillImageEntry(uint8_t* entry, const FltBitmap* image, uint32_t bytesInRes,
                    uint32_t imageOffset);
int32_t writeImageHead(int32_t handle, const FrameImage* frame);
// Palette bytes of a frame stored at depth, and the size field of the chunk
// writeFrameChunkHead writes for image; 32-bit arithmetic, as in the file.
uint32_t framePaletteBytes(int32_t depth);
uint32_t frameChunkSize(const FltBitmap* image, int32_t depth);

#endif
