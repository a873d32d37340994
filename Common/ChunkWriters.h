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
int32_t writeFrameChunkHead(int32_t handle, const FltBitmap* image, int32_t depth,
                            const uint8_t* palette);
// The directory entry of image (16 bytes at entry) and its bitmap header
// and palette, written at the file's position; writeFrameChunkHead's parts,
// for a frame of several images.
void fillImageEntry(uint8_t* entry, const FltBitmap* image, uint32_t bytesInRes,
                    uint32_t imageOffset);
int32_t writeImageHead(int32_t handle, const FltBitmap* image, int32_t depth,
                       const uint8_t* palette);
// Palette bytes of a frame stored at depth, and the size field of the chunk
// writeFrameChunkHead writes for image; 32-bit arithmetic, as in the file.
uint32_t framePaletteBytes(int32_t depth);
uint32_t frameChunkSize(const FltBitmap* image, int32_t depth);

#endif
