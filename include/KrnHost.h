/* Kernel functions for hosts: the settings the filter reads, and the
 * bookkeeping a host or a test inspects. The filter never calls these. */
#ifndef QVF_KRNHOST_H
#define QVF_KRNHOST_H

#include "Krn.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What krnGetSettings copies from now on; the kernel keeps a copy of the
 * record, not the pointer. NULL is allowed and clears both callbacks: loads
 * then deliver no mask, and saves store the filter's own mask, every pixel
 * drawn. A host clears them before the routines they name go away. */
KRNEXPORT void KRNAPI krnSetSettings(const FltHostSettings* settings);
/* Tagged blocks not yet freed (bitmap storage included). */
KRNEXPORT int32_t KRNAPI krnLiveBlocks(void);
/* Writes "tag:line" for each live block, separated by newlines, into text
 * (always zero-terminated when capacity > 0); returns the length needed. */
KRNEXPORT uint32_t KRNAPI krnListLiveBlocks(char* text, uint32_t capacity);
/* Handles opened through krnOpenFile and not yet closed. */
KRNEXPORT int32_t KRNAPI krnOpenFiles(void);
/* Every edit through the kernel is atomic: a file a process stopped in the
 * middle of changing is, at its next open, the old one or the new one. With
 * durable != 0 (the default) it is also synced: once the last handle that
 * wrote it closes (so when fltSave or fltDeletePage returns), the new file
 * survives a power cut. With 0 the syncs are skipped: edits stay atomic when
 * a process is killed, not when the machine loses power. */
KRNEXPORT void KRNAPI krnSetDurability(int32_t durable);

#ifdef __cplusplus
}
#endif

#endif
