// The file splice: moving a file's tail in place, making sure of the room an
// edit grows into, and fixing the container sizes once the frame is written.
#ifndef QVF_SPLICE_H
#define QVF_SPLICE_H

#include <cstdint>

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
// (and the timing tables moved) or from the new file's header: the headers
// are written, not read.
int32_t fixContainerSizes(int32_t handle, int32_t listOffset);

#endif
