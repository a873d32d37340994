// The one-bit mask of a frame being saved: the host's, from its provider,
// or one that draws every pixel.
#ifndef QVF_SAVEMASK_H
#define QVF_SAVEMASK_H

#include "FltHost.h"

// provider comes from the calling entry point's own settings copy; null
// makes an all-drawn mask.
FltBitmap* createSaveMask(FltBitmap* bitmap, FltMaskProvider provider);
void destroySaveMask(FltBitmap* mask);

#endif
