/* The kernel operations the filter calls. Every file, memory, settings and
 * bitmap operation of the filter goes through these.
 *
 * Calling convention: every kernel function uses KRNAPI, which is __cdecl on
 * 32-bit Windows (unlike the filter's FLTAPI entry points and callbacks) and
 * the platform's default elsewhere. A host that finds kernel functions at
 * run time declares its pointers with KRNAPI. */
#ifndef QVF_KRN_H
#define QVF_KRN_H

#include "FltHost.h"

#if defined(_WIN32)
#if defined(QVKRN_BUILDING)
#define KRNEXPORT __declspec(dllexport)
#else
#define KRNEXPORT __declspec(dllimport)
#endif
#else
#define KRNEXPORT __attribute__((visibility("default")))
#endif

#if defined(_WIN32) && !defined(_WIN64)
#define KRNAPI __cdecl
#else
#define KRNAPI
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Open modes and permissions, with the values of the Windows C runtime. */
enum {
  kKrnReadOnly = 0x0,
  kKrnReadWrite = 0x2,
  kKrnCreate = 0x100,
  kKrnExclusive = 0x400, /* with kKrnCreate: fails when the file exists */
  kKrnPermRead = 0x100,
  kKrnPermWrite = 0x80
};

/* Seek origins. */
enum { kKrnSeekSet = 0, kKrnSeekCur = 1, kKrnSeekEnd = 2 };

/* A handle, or -1. Any number of threads may call at once, on handles of
 * their own, to one file or to many; a handle is used by one thread at a
 * time. Handles on one file share its cache; their reads copy bytes at
 * once, and a write waits for the copies under way. */
KRNEXPORT int32_t KRNAPI krnOpenFile(const wchar_t* name, int32_t mode, int32_t permission);
/* 0, or -1, the only failure value: the handle is open for writing and
 * some byte written to the file could not be stored, or the handle was not
 * open. The handle is closed either way. Bytes that cannot be stored fail
 * their write or, at the latest, the close; they are stored lowest offset
 * first and the first failure stops the rest, so no byte is kept while one
 * written before it at a lower offset is lost. */
KRNEXPORT int32_t KRNAPI krnCloseFile(int32_t handle);
/* Bytes read at the position (which advances); 0 at the end; negative on failure. */
KRNEXPORT int32_t KRNAPI krnReadFile(int32_t handle, void* buffer, uint32_t count);
/* Bytes written at the position; a count of 0 ends the file at the position. */
KRNEXPORT int32_t KRNAPI krnWriteFile(int32_t handle, const void* buffer, uint32_t count);
/* The new position from the start, or -1. */
KRNEXPORT int32_t KRNAPI krnSeekFile(int32_t handle, int32_t offset, int32_t origin);

KRNEXPORT void KRNAPI krnFillMemory(void* pointer, int32_t byte, uint32_t count);
KRNEXPORT void KRNAPI krnCopyMemory(void* destination, const void* source, uint32_t count);
/* count * elementSize bytes, or null; line and sourceFile tag the block. */
KRNEXPORT void* KRNAPI krnAllocate(uint32_t count, uint32_t elementSize, int32_t line,
                                   const wchar_t* sourceFile);
KRNEXPORT void* KRNAPI krnAllocateAlt(uint32_t count, uint32_t elementSize, int32_t line,
                                      const wchar_t* sourceFile);
KRNEXPORT void KRNAPI krnFree(void* pointer, int32_t line, const wchar_t* sourceFile);

KRNEXPORT int32_t KRNAPI krnGetSettings(FltHostSettings* settings);

KRNEXPORT int32_t KRNAPI krnInitBitmap(FltBitmap* bitmap, int32_t recordSize, int32_t width,
                                       int32_t height, int32_t bitsPerPixel);
KRNEXPORT int32_t KRNAPI krnAllocBitmap(FltBitmap* bitmap, int32_t one);
KRNEXPORT int32_t KRNAPI krnCreateBitmap(FltBitmap* bitmap, int32_t recordSize, int32_t one,
                                         int32_t width, int32_t height, int32_t bitsPerPixel,
                                         int32_t order, const uint8_t* palette,
                                         uint32_t viewPerspective, int32_t reservedA,
                                         int32_t reservedB);
/* colour with top byte 1: the low bits are a palette index. */
KRNEXPORT int32_t KRNAPI krnFillBitmap(FltBitmap* bitmap, uint32_t colour);
KRNEXPORT int32_t KRNAPI krnAccessBitmap(FltBitmap* bitmap);
KRNEXPORT int32_t KRNAPI krnReleaseBitmap(FltBitmap* bitmap);
KRNEXPORT int32_t KRNAPI krnPutBitmapRow(FltBitmap* bitmap, const uint8_t* buffer, int32_t row,
                                         uint32_t count);
KRNEXPORT int32_t KRNAPI krnGetBitmapRow(FltBitmap* bitmap, uint8_t* buffer, int32_t row,
                                         uint32_t count);
KRNEXPORT int32_t KRNAPI krnSetPalette(FltBitmap* bitmap, const uint8_t* entries, int32_t count);
KRNEXPORT int32_t KRNAPI krnFixedPalette(uint8_t* entries, int32_t bitsPerPixel);
KRNEXPORT int32_t KRNAPI krnFreeBitmap(FltBitmap* bitmap);

#ifdef __cplusplus
}
#endif

#endif
