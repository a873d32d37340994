// The file calls every module that writes shares: a seek that says whether it
// landed, and the close of a file the call wrote.
#ifndef QVF_FILECALLS_H
#define QVF_FILECALLS_H

#include <cstdint>

// Seeks to offset from the start: true when the kernel lands there.
bool seekTo(int32_t handle, int32_t offset);
// Closes a file the call wrote: kResultOk only when its bytes reached the
// file, as the kernel may hold them until the close.
int32_t closeWritten(int32_t handle, int32_t result);

#endif
