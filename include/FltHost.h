/* Host boundary of the ANI filter Qvfani15u: the records a host fills, the
 * callbacks it supplies, the flag values and the result codes.
 *
 * Calling convention: the four entry points and every host callback use
 * FLTAPI, which is __stdcall on 32-bit Windows and the platform's default
 * elsewhere. Hosts declare their callbacks with FLTAPI too.
 *
 * The filter reads and writes only the fields listed first in each record;
 * fields after the "host fields" marker belong to the host and the kernel.
 * Values described as "32-bit values" that the filter only passes through
 * (userData, callbackExtra, saveParamA, saveParamB) are uintptr_t: 32 bits on
 * the Windows target, pointer-sized elsewhere so a host can pass a pointer.
 *
 * The records are plain C with natural alignment. The comment above each one
 * gives its fields in order with their byte offsets on the 32-bit Windows
 * target, for a host that declares them in another language; there every
 * field but FltBitmap's palette is 4 bytes, pointers and uintptr_t included.
 * File names are zero-terminated wchar_t strings: UTF-16 on Windows; on
 * Linux, code points of the name's bytes read as UTF-8, where U+DC80..U+DCFF
 * stand for the bytes 0x80..0xFF of a name that are not part of UTF-8.
 *
 * A host includes this header for the filter, and Krn.h and KrnHost.h for
 * the kernel functions it needs as well: opening the files fltInfo reads,
 * the settings, bitmaps. */
#ifndef QVF_FLTHOST_H
#define QVF_FLTHOST_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#if defined(_WIN32) && !defined(_WIN64)
#define FLTAPI __stdcall
#else
#define FLTAPI
#endif

#if defined(_WIN32)
#if defined(QVFANI_BUILDING)
#define FLTEXPORT __declspec(dllexport)
#else
#define FLTEXPORT
#endif
#else
#define FLTEXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes: 1 is success, 0 nothing to report, negatives are failures. */
enum {
  kResultOk = 1,
  kResultEmpty = 0,
  kErrNoMemory = -1,
  kErrSeek = -4,
  kErrWrite = -5,
  kErrRead = -7,
  kErrBadFormat = -9,
  kErrOpen = -10,
  kErrTooLarge = -11,
  kErrNoMaskReceiver = -13,
  kErrCreate = -14,
  kErrBitDepth = -27,
  kErrPageRange = -310,
  kErrOnlyPage = -311
};

/* Flag and code values. */
enum {
  kFormatAni = 119,          /* FltImageInfo.formatCode */
  kInfoMultiFrame = 0x20,    /* FltImageInfo.flags */
  kPageReplace = 0x400,      /* FltPageOptions.flags */
  kPageInsert = 0x800,       /* FltPageOptions.flags; wins over kPageReplace */
  /* FltPageOptions.flags, read by fltInfo, fltLoad and fltSave: today's
   * cursors. fltLoad takes 32-bit images (rows as stored: blue, green, red,
   * alpha, 4 bytes a pixel, no palette) and PNG-compressed ones (decoded to
   * the same form, bottom row first, with an AND mask set exactly where
   * alpha is 0), and chooses among a frame's images the first of the
   * bitmap's depth and size, else the first of its depth; a PNG image counts
   * as 32 bits of its own size. fltInfo describes a PNG first image by its
   * size at 32 bits. fltSave stores 32 bits a pixel; without a mask provider
   * a pixel is transparent exactly where its alpha is 0. A 32-bit frame of
   * kFltPngFrameSide pixels a side is stored PNG-compressed (its entry's
   * sides 0), with alpha 0 where a provider's mask leaves it undrawn.
   * fltInfo and fltLoad also read a static cursor or icon (a file that
   * starts with a directory: reserved 0, type 1 or 2, a count of at least
   * 1) as a one-frame cursor of that directory, its image offsets counted
   * from the start of the file; it shows no frame size and a rate of 0.
   * Without the flag every result is as before: 32-bit and PNG images are
   * refused. */
  kPageArgb = 0x2000,
  /* FltPageOptions.flags, read by fltSave with kPageArgb (alone it changes
   * nothing): the prepared image joins frame pageNumber's directory beside
   * the images it holds, chosen as kPageReplace chooses the frame
   * (kPageInsert and kSaveAppend win over it, an empty or missing file is
   * created). An image of the same width, height and depth is replaced;
   * every other keeps its bytes and its entry (hotspot included). Entries
   * stay in ascending width, then height, then depth: a new one goes in
   * front of the first entry of a greater size and depth, a replacing one
   * takes the replaced one's place. The images' data lies behind the
   * directory, PNG images' first, then the bitmaps' in the same order. The new entry's hotspot is (0, 0), as a
   * new frame's. */
  kPageAddImage = 0x4000,
  /* FltPageOptions.flags, read by fltSave with kPageArgb (alone it changes
   * nothing): the file is a static cursor, a cursor directory (type 2) and
   * its images without a RIFF form, as fltInfo and fltLoad read one with
   * kPageArgb. A new file holds the one image; with kPageAddImage an
   * existing static file (type 1 or 2) takes the image into its directory
   * as an animated cursor's frame does (a new entry's hotspot (0, 0); the
   * field editor's kFieldEditStatic sets it). It holds one frame only: page 1,
   * else kErrPageRange; kPageInsert or kSaveAppend, kErrOnlyPage. */
  kPageStatic = 0x8000,
  kSaveAppend = 0x4,         /* FltSaveRequest.flags */
  kSaveWide = 0x1000,        /* FltSaveRequest.flags, set for depths above 8 */
  kViewBottomLeft = 4,       /* FltBitmap.viewPerspective: row 0 is the bottom row */
  kBitmapOwnsStorage = 0x1,  /* FltBitmap.flags */
  kRowFirst = 0x4,           /* rowCallback row flags: row 0 */
  kRowLast = 0x8             /* rowCallback row flags: last row */
};

/* What fltSave writes; anything else is refused (kErrTooLarge, kErrBitDepth),
 * so a host can check a frame before it touches a file. */
enum {
  /* Each side of a frame, in pixels: a cursor directory entry holds it in one byte. */
  kFltMaxFrameSide = 255,
  /* The one larger frame fltSave writes, with kPageArgb at 32 bits: this
   * many pixels on both sides, PNG-compressed, an entry's side of 0. */
  kFltPngFrameSide = 256,
  /* FltSaveRequest.bitsPerPixel without kPageArgb: bit N set for N bits per
   * pixel, that is 1, 4, 8 and 24. */
  kFltSaveDepths = (1 << 1) | (1 << 4) | (1 << 8) | (1 << 24),
  /* The one more depth fltSave writes with kPageArgb. */
  kFltArgbDepth = 32,
  /* Images a frame's directory holds after a kPageAddImage save; one more
   * is refused (kErrTooLarge). Every load walks a frame's entries one by
   * one, and a cursor carries a few sizes at a few depths: this is far
   * above any, and keeps the walk short. */
  kFltMaxFrameImages = 64
};

/* flags +0, pageNumber +4; 8 bytes */
typedef struct FltPageOptions {
  uint32_t flags;
  int32_t pageNumber; /* 1-based frame number */
} FltPageOptions;

/* formatCode +0, width +4, height +8, bitsPerPixel +12, pageNumber +16,
 * totalPages +20, xResolution +24, yResolution +28, flags +32, auxValue +36,
 * animWidth +40, animHeight +44; 48 bytes */
typedef struct FltImageInfo {
  uint32_t formatCode;
  int32_t width;
  int32_t height;
  uint32_t bitsPerPixel;
  int32_t pageNumber;
  int32_t totalPages;
  int32_t xResolution;
  int32_t yResolution;
  uint32_t flags;
  uint32_t auxValue;
  uint32_t animWidth;
  uint32_t animHeight;
} FltImageInfo;

/* A bitmap description. Palette entries are RGBQUAD bytes: blue, green, red,
 * reserved. A host makes one with krnInitBitmap (and storage with
 * krnAllocBitmap) rather than filling it by hand.
 *
 * width +0, height +4, bitsPerPixel +8, bytesPerLine +12, flags +16,
 * colors +20, viewPerspective +24, order +28, xResolution +32,
 * yResolution +36, delay +40; host fields: pixels +44, accessCount +48,
 * palette +52; 1076 bytes */
typedef struct FltBitmap {
  int32_t width;
  int32_t height;
  uint32_t bitsPerPixel;
  uint32_t bytesPerLine;
  uint32_t flags;
  int32_t colors;
  uint32_t viewPerspective;
  uint32_t order;
  int32_t xResolution;
  int32_t yResolution;
  uint32_t delay;
  /* host fields: kept by the kernel layer, never touched by the filter */
  uint8_t* pixels;        /* bytesPerLine * height bytes, row 0 first */
  uint32_t accessCount;   /* open krnAccessBitmap calls */
  uint8_t palette[256 * 4];
} FltBitmap;

/* fileHandle +0, info +4, pageOptions +8; 12 bytes */
typedef struct FltInfoRequest {
  int32_t fileHandle; /* opened by the host through the kernel layer */
  FltImageInfo* info;
  FltPageOptions* pageOptions;
} FltInfoRequest;

typedef int32_t(FLTAPI* FltRowCallback)(uintptr_t userData, FltBitmap* bitmap,
                                        uint8_t* rowBuffer, uint32_t rowFlags,
                                        int32_t rowIndex, int32_t rowCount,
                                        uintptr_t callbackExtra);

/* fileName +0, bitmap +4, rowCallback +8, callbackExtra +12,
 * readBufferSize +16, userData +20, pageOptions +24; 28 bytes */
typedef struct FltLoadRequest {
  const wchar_t* fileName;
  FltBitmap* bitmap;
  FltRowCallback rowCallback;
  uintptr_t callbackExtra;
  uint32_t readBufferSize;
  uintptr_t userData;
  FltPageOptions* pageOptions;
} FltLoadRequest;

/* preparedPalette: two 32-bit words the filter skips, then RGBQUAD entries. */
typedef int32_t(FLTAPI* FltPrepareImage)(FltBitmap* bitmap, FltBitmap** preparedImage,
                                         int32_t bitsPerPixel, uint32_t* flags,
                                         uint8_t** rowBuffer, int32_t one,
                                         uintptr_t saveParamA, uintptr_t saveParamB,
                                         uint8_t** preparedPalette);
typedef int32_t(FLTAPI* FltReleaseImage)(FltBitmap* bitmap, FltBitmap** preparedImage,
                                         uint32_t* flags, uint8_t** rowBuffer,
                                         uint8_t** preparedPalette);
typedef int32_t(FLTAPI* FltGetImageRow)(FltBitmap* bitmap, FltBitmap* preparedImage,
                                        uint8_t* rowBuffer, int32_t rowIndex, int32_t one,
                                        uint32_t flags, uintptr_t saveParamA,
                                        uintptr_t saveParamB, uint8_t* preparedPalette);

/* fileName +0, bitmap +4, bitsPerPixel +8, flags +12, saveParamA +16,
 * saveParamB +20, pageOptions +24, prepareImage +28, releaseImage +32,
 * getImageRow +36; 40 bytes */
typedef struct FltSaveRequest {
  const wchar_t* fileName;
  FltBitmap* bitmap;
  int32_t bitsPerPixel; /* 1, 4, 8 or 24; 32 with kPageArgb */
  uint32_t flags;
  uintptr_t saveParamA;
  uintptr_t saveParamB;
  FltPageOptions* pageOptions;
  FltPrepareImage prepareImage;
  FltReleaseImage releaseImage;
  FltGetImageRow getImageRow;
} FltSaveRequest;

/* fileName +0, pageNumber +4, pageOptions +8; 12 bytes */
typedef struct FltDeleteRequest {
  const wchar_t* fileName;
  int32_t pageNumber;
  FltPageOptions* pageOptions;
} FltDeleteRequest;

/* The mask of a loaded frame; the receiver keeps it by clearing
 * kBitmapOwnsStorage in mask->flags. */
typedef int32_t(FLTAPI* FltMaskReceiver)(FltBitmap* bitmap, int32_t zero, FltBitmap* mask,
                                         int32_t six);
/* Fills mask (allocated, not initialised) with a 1-bit bitmap of the frame. */
typedef int32_t(FLTAPI* FltMaskProvider)(FltBitmap* bitmap, FltBitmap* mask,
                                         int32_t recordSize);

/* The kernel holds one settings record for the whole process. fltLoad and
 * fltSave each copy it once at their start and use only that copy, so a call
 * never sees the settings change under it, whatever other threads or nested
 * calls set meanwhile. A host that wants different mask routines on
 * different threads serialises those calls.
 *
 * The filter takes no locks. Calls on different files may run on any
 * threads at once, and so may loads and probes of one file. A host must not
 * load from or probe a file while it edits that file (fltSave on an existing
 * file, fltDeletePage): the edit moves the file's bytes in place, and a
 * reader can see parts of two different frames.
 *
 * maskReceiver +0, maskProvider +4; 8 bytes */
typedef struct FltHostSettings {
  FltMaskReceiver maskReceiver; /* may be null */
  FltMaskProvider maskProvider; /* may be null */
} FltHostSettings;

/* The entry points as pointer types, for a host that loads the library at
 * run time (LoadLibrary and GetProcAddress, dlopen and dlsym). The exports
 * are found by the plain names "fltInfo", "fltLoad", "fltSave" and
 * "fltDeletePage": __stdcall as they are, they carry no "_" or "@4". */
typedef int32_t(FLTAPI* FltInfoEntry)(FltInfoRequest* request);
typedef int32_t(FLTAPI* FltLoadEntry)(FltLoadRequest* request);
typedef int32_t(FLTAPI* FltSaveEntry)(FltSaveRequest* request);
typedef int32_t(FLTAPI* FltDeleteEntry)(FltDeleteRequest* request);

FLTEXPORT int32_t FLTAPI fltInfo(FltInfoRequest* request);
FLTEXPORT int32_t FLTAPI fltLoad(FltLoadRequest* request);
FLTEXPORT int32_t FLTAPI fltSave(FltSaveRequest* request);
FLTEXPORT int32_t FLTAPI fltDeletePage(FltDeleteRequest* request);

#ifdef __cplusplus
}
#endif

#endif
