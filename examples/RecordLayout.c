/* The record offsets that FltHost.h states for the 32-bit target, checked by
 * the compiler wherever pointers are 32 bits (the Windows cross-build), so
 * the comments a host in another language relies on stay true. */
#include <stddef.h>

#include "FltHost.h"

#if UINTPTR_MAX == 0xFFFFFFFFu
/* A field that moves stops the build, and the message names the record, the field and the offset
   expected of it. */
#define AT(record, field, offset) \
  _Static_assert(offsetof(record, field) == (offset), #record "." #field " at +" #offset)
/* Offsets alone would miss a field added at the end or new trailing padding; the size catches
   both. */
#define SIZE(record, size) _Static_assert(sizeof(record) == (size), #record " is " #size " bytes")

/* Hosts fill this record by position, as {0, 1}, so order matters too: swapped fields would turn
   page 1 into flags 1. */
AT(FltPageOptions, flags, 0);
AT(FltPageOptions, pageNumber, 4);
SIZE(FltPageOptions, 8);

AT(FltImageInfo, formatCode, 0);
AT(FltImageInfo, width, 4);
AT(FltImageInfo, height, 8);
AT(FltImageInfo, bitsPerPixel, 12);
AT(FltImageInfo, pageNumber, 16);
AT(FltImageInfo, totalPages, 20);
AT(FltImageInfo, xResolution, 24);
AT(FltImageInfo, yResolution, 28);
AT(FltImageInfo, flags, 32);
AT(FltImageInfo, auxValue, 36);
AT(FltImageInfo, animWidth, 40);
AT(FltImageInfo, animHeight, 44);
SIZE(FltImageInfo, 48);

AT(FltBitmap, width, 0);
AT(FltBitmap, height, 4);
AT(FltBitmap, bitsPerPixel, 8);
AT(FltBitmap, bytesPerLine, 12);
AT(FltBitmap, flags, 16);
AT(FltBitmap, colors, 20);
AT(FltBitmap, viewPerspective, 24);
AT(FltBitmap, order, 28);
AT(FltBitmap, xResolution, 32);
AT(FltBitmap, yResolution, 36);
AT(FltBitmap, delay, 40);
AT(FltBitmap, pixels, 44);
AT(FltBitmap, accessCount, 48);
AT(FltBitmap, palette, 52);
/* With the palette at 52, 1076 - 52 = 1024 bytes remain, room for 256 entries of four bytes. */
SIZE(FltBitmap, 1076);

AT(FltInfoRequest, fileHandle, 0);
/* info is a pointer, four bytes here. With 8-byte pointers it would be aligned to 8 and
   pageOptions would follow at 16, so these numbers need the guard above. */
AT(FltInfoRequest, info, 4);
AT(FltInfoRequest, pageOptions, 8);
SIZE(FltInfoRequest, 12);

AT(FltLoadRequest, fileName, 0);
AT(FltLoadRequest, bitmap, 4);
AT(FltLoadRequest, rowCallback, 8);
AT(FltLoadRequest, callbackExtra, 12);
AT(FltLoadRequest, readBufferSize, 16);
AT(FltLoadRequest, userData, 20);
AT(FltLoadRequest, pageOptions, 24);
SIZE(FltLoadRequest, 28);

AT(FltSaveRequest, fileName, 0);
AT(FltSaveRequest, bitmap, 4);
AT(FltSaveRequest, bitsPerPixel, 8);
AT(FltSaveRequest, flags, 12);
AT(FltSaveRequest, saveParamA, 16);
AT(FltSaveRequest, saveParamB, 20);
AT(FltSaveRequest, pageOptions, 24);
/* Three function pointers of four bytes each close the record, at 28, 32 and 36, so it ends at 40. */
AT(FltSaveRequest, prepareImage, 28);
AT(FltSaveRequest, releaseImage, 32);
AT(FltSaveRequest, getImageRow, 36);
SIZE(FltSaveRequest, 40);

AT(FltDeleteRequest, fileName, 0);
AT(FltDeleteRequest, pageNumber, 4);
AT(FltDeleteRequest, pageOptions, 8);
SIZE(FltDeleteRequest, 12);

AT(FltHostSettings, maskReceiver, 0);
AT(FltHostSettings, maskProvider, 4);
SIZE(FltHostSettings, 8);
#endif

/* ISO C wants a translation unit to declare something on every target. */
typedef int RecordLayoutChecked;
