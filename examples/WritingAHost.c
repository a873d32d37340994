/* A host of the filter from start to finish, as the README's "Writing a
 * host" walks through it: load the filter library at run time as a toolkit
 * does, save one 32 x 32 frame at 24 bits with a transparent corner into a
 * new file, probe the file, load the frame back, and check that the colour
 * rows and the mask are the ones saved.
 *
 *   qvf_example_host FILTER-LIBRARY NEW-FILE.ani
 *
 * Exit status 0 when every step succeeded and the kernel holds no block and
 * no file afterwards. */
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "FltHost.h"
#include "KrnHost.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

enum {
  kSide = 32,
  kDepth = 24,
  kColourStride = kSide * 3,        /* 24-bit rows are already a multiple of 4 */
  kMaskStride = (kSide + 31) / 32 * 4,
  kHostErrMismatch = -1000          /* our own code: what came back differs */
};

typedef struct Filter {
  FltInfoEntry info;
  FltLoadEntry load;
  FltSaveEntry save;
  FltDeleteEntry deletePage;
} Filter;

/* ---- the picture: a gradient whose top-left quarter is transparent ---- */

static void pixelColour(int x, int y, uint8_t* bgr) {
  bgr[0] = (uint8_t)(x * 8);
  bgr[1] = (uint8_t)(y * 8);
  bgr[2] = 0xC0;
}

static int transparent(int x, int y) { return x < kSide / 2 && y < kSide / 2; }

/* Stored row r of a bitmap that krnInitBitmap made: row 0 is the bottom. */
static int pictureY(int row) { return kSide - 1 - row; }

/* ---- step 1: load the library; the four entry points by their names ---- */

static int loadFilter(const char* path, Filter* filter) {
#if defined(_WIN32)
  HMODULE library = LoadLibraryA(path);
#define FIND_ENTRY(name) ((void (*)(void))GetProcAddress(library, name))
#else
  void* library = dlopen(path, RTLD_NOW);
#define FIND_ENTRY(name) ((void (*)(void))dlsym(library, name))
#endif
  if (library == NULL) return 0;
  /* A toolkit keeps its filters loaded; so does this host, to its end. */
  filter->info = (FltInfoEntry)FIND_ENTRY("fltInfo");
  filter->load = (FltLoadEntry)FIND_ENTRY("fltLoad");
  filter->save = (FltSaveEntry)FIND_ENTRY("fltSave");
  filter->deletePage = (FltDeleteEntry)FIND_ENTRY("fltDeletePage");
  return filter->info && filter->load && filter->save && filter->deletePage;
}

/* ---- step 2: save one frame ---- */

/* What fltSave hands back to prepareImage through saveParamA. */
typedef struct SaveJob {
  uint8_t rowBuffer[kColourStride]; /* one colour row; a mask row fits too */
  uint8_t palette[8];               /* the two leading words; no entries at 24 bits */
} SaveJob;

/* The frame is already at the depth asked for, so the image to write is the
 * request's own bitmap. */
static int32_t FLTAPI prepareImage(FltBitmap* bitmap, FltBitmap** preparedImage,
                                   int32_t bitsPerPixel, uint32_t* flags, uint8_t** rowBuffer,
                                   int32_t one, uintptr_t saveParamA, uintptr_t saveParamB,
                                   uint8_t** preparedPalette) {
  SaveJob* job = (SaveJob*)saveParamA;
  (void)flags;
  (void)one;
  (void)saveParamB;
  if (bitsPerPixel != kDepth) return kErrBitDepth;
  *preparedImage = bitmap;
  *rowBuffer = job->rowBuffer;
  *preparedPalette = job->palette;
  return kResultOk;
}

static int32_t FLTAPI getImageRow(FltBitmap* bitmap, FltBitmap* preparedImage,
                                  uint8_t* rowBuffer, int32_t rowIndex, int32_t one,
                                  uint32_t flags, uintptr_t saveParamA, uintptr_t saveParamB,
                                  uint8_t* preparedPalette) {
  (void)bitmap;
  (void)one;
  (void)flags;
  (void)saveParamA;
  (void)saveParamB;
  (void)preparedPalette;
  return krnGetBitmapRow(preparedImage, rowBuffer, rowIndex, preparedImage->bytesPerLine);
}

/* Nothing to give back: the prepared image is the host's own bitmap. */
static int32_t FLTAPI releaseImage(FltBitmap* bitmap, FltBitmap** preparedImage, uint32_t* flags,
                                   uint8_t** rowBuffer, uint8_t** preparedPalette) {
  (void)bitmap;
  (void)flags;
  *preparedImage = NULL;
  *rowBuffer = NULL;
  *preparedPalette = NULL;
  return kResultOk;
}

/* A mask bit of 1 draws the pixel; the filter stores the complement, the AND
 * mask. Without a provider every pixel is drawn. */
static int32_t FLTAPI provideMask(FltBitmap* bitmap, FltBitmap* mask, int32_t recordSize) {
  static const uint8_t blackWhite[8] = {0, 0, 0, 0, 255, 255, 255, 0};
  uint8_t row[kMaskStride];
  if (krnCreateBitmap(mask, recordSize, 1, bitmap->width, bitmap->height, 1, 0, blackWhite,
                      bitmap->viewPerspective, 0, 0) != kResultOk) {
    return kErrNoMemory;
  }
  for (int r = 0; r < kSide; r++) {
    memset(row, 0, sizeof row);
    for (int x = 0; x < kSide; x++) {
      if (!transparent(x, pictureY(r))) row[x / 8] |= (uint8_t)(0x80 >> x % 8);
    }
    krnPutBitmapRow(mask, row, r, kMaskStride);
  }
  return kResultOk;
}

/* The frame as a kernel bitmap with storage, filled row by row. */
static int32_t makeFrame(FltBitmap* frame) {
  uint8_t row[kColourStride];
  if (krnInitBitmap(frame, sizeof *frame, kSide, kSide, kDepth) != kResultOk ||
      krnAllocBitmap(frame, 1) != kResultOk) {
    return kErrNoMemory;
  }
  for (int r = 0; r < kSide; r++) {
    for (int x = 0; x < kSide; x++) pixelColour(x, pictureY(r), &row[3 * x]);
    krnPutBitmapRow(frame, row, r, kColourStride);
  }
  return kResultOk;
}

static int32_t saveFrame(const Filter* filter, const wchar_t* name) {
  FltBitmap frame;
  SaveJob job;
  int32_t result = makeFrame(&frame);
  if (result != kResultOk) return result;
  memset(&job, 0, sizeof job);
  /* Page 1 and no flags: a new file of one frame. kSaveAppend, or
   * kPageInsert / kPageReplace in the page options, edit an existing one. */
  FltPageOptions page = {0, 1};
  FltSaveRequest request;
  memset(&request, 0, sizeof request);
  request.fileName = name;
  request.bitmap = &frame;
  request.bitsPerPixel = kDepth;
  request.saveParamA = (uintptr_t)&job;
  request.pageOptions = &page;
  request.prepareImage = prepareImage;
  request.releaseImage = releaseImage;
  request.getImageRow = getImageRow;
  FltHostSettings settings = {NULL, provideMask};
  krnSetSettings(&settings);
  result = filter->save(&request);
  krnFreeBitmap(&frame);
  return result;
}

/* ---- step 3: probe the file ---- */

static int32_t probeFrame(const Filter* filter, const wchar_t* name, FltImageInfo* info) {
  /* fltInfo reads a file the host opened, through the kernel. */
  int32_t handle = krnOpenFile(name, kKrnReadOnly, kKrnPermRead);
  if (handle < 0) return kErrOpen;
  FltPageOptions page = {0, 1};
  FltInfoRequest request = {handle, info, &page};
  memset(info, 0, sizeof *info);
  int32_t result = filter->info(&request);
  krnCloseFile(handle);
  if (result == kResultOk) {
    printf("frame %d of %d: %d x %d, %u bits per pixel\n", (int)page.pageNumber,
           (int)info->totalPages, (int)info->width, (int)info->height,
           (unsigned)info->bitsPerPixel);
  }
  return result;
}

/* ---- step 4: load the frame ---- */

typedef struct LoadJob {
  uint8_t rows[kSide][kColourStride]; /* as stored: bottom row first */
  uint8_t mask[kSide][kMaskStride];   /* the AND mask: 1 is transparent */
  int gotMask;
} LoadJob;

/* The mask receiver carries no user argument. */
static LoadJob* gLoadJob;

static int32_t FLTAPI receiveRow(uintptr_t userData, FltBitmap* bitmap, uint8_t* rowBuffer,
                                 uint32_t rowFlags, int32_t rowIndex, int32_t rowCount,
                                 uintptr_t callbackExtra) {
  LoadJob* job = (LoadJob*)userData;
  (void)rowFlags;
  (void)rowCount;
  (void)callbackExtra;
  if (rowIndex < 0 || rowIndex >= kSide || bitmap->bytesPerLine != kColourStride) {
    return kHostErrMismatch;
  }
  memcpy(job->rows[rowIndex], rowBuffer, kColourStride);
  return kResultOk;
}

/* Leaving kBitmapOwnsStorage set lets the filter free the mask afterwards. */
static int32_t FLTAPI receiveMask(FltBitmap* bitmap, int32_t zero, FltBitmap* mask, int32_t six) {
  (void)bitmap;
  (void)zero;
  (void)six;
  for (int r = 0; r < kSide && r < mask->height; r++) {
    krnGetBitmapRow(mask, gLoadJob->mask[r], r, kMaskStride);
  }
  gLoadJob->gotMask = 1;
  return kResultOk;
}

static int32_t loadFrame(const Filter* filter, const wchar_t* name, const FltImageInfo* info,
                         LoadJob* job) {
  /* The bitmap's depth picks the frame's image; it needs no storage, since
   * the rows arrive through the row callback. */
  FltBitmap bitmap;
  if (info->width != kSide || info->height != kSide ||
      krnInitBitmap(&bitmap, sizeof bitmap, info->width, info->height,
                    (int32_t)info->bitsPerPixel) != kResultOk) {
    return kHostErrMismatch;
  }
  FltPageOptions page = {0, 1};
  FltLoadRequest request;
  memset(&request, 0, sizeof request);
  request.fileName = name;
  request.bitmap = &bitmap;
  request.rowCallback = receiveRow;
  request.readBufferSize = 4096;
  request.userData = (uintptr_t)job;
  request.pageOptions = &page;
  FltHostSettings settings = {receiveMask, NULL};
  krnSetSettings(&settings);
  gLoadJob = job;
  int32_t result = filter->load(&request);
  gLoadJob = NULL;
  return result;
}

/* ---- step 5: the frame came back as it was saved ---- */

static int32_t compareFrame(const LoadJob* job) {
  uint8_t bgr[3];
  if (!job->gotMask) return kHostErrMismatch;
  for (int r = 0; r < kSide; r++) {
    for (int x = 0; x < kSide; x++) {
      int y = pictureY(r);
      int andBit = job->mask[r][x / 8] >> (7 - x % 8) & 1;
      pixelColour(x, y, bgr);
      if (memcmp(&job->rows[r][3 * x], bgr, 3) != 0 || andBit != transparent(x, y)) {
        return kHostErrMismatch;
      }
    }
  }
  return kResultOk;
}

int main(int argc, char** argv) {
  static LoadJob loaded;
  wchar_t name[1024];
  Filter filter;
  FltImageInfo info;
  setlocale(LC_CTYPE, "");
  if (argc != 3 || mbstowcs(name, argv[2], 1024) >= 1024) {
    fprintf(stderr, "usage: %s FILTER-LIBRARY NEW-FILE.ani\n", argv[0]);
    return 2;
  }
  if (!loadFilter(argv[1], &filter)) {
    fprintf(stderr, "%s: not loaded, or not the filter\n", argv[1]);
    return 1;
  }
  int32_t result = saveFrame(&filter, name);
  if (result == kResultOk) result = probeFrame(&filter, name, &info);
  if (result == kResultOk) result = loadFrame(&filter, name, &info, &loaded);
  if (result == kResultOk) result = compareFrame(&loaded);
  /* The settings name this host's routines: clear them when done. */
  krnSetSettings(NULL);
  int leftovers = krnLiveBlocks() != 0 || krnOpenFiles() != 0;
  printf("result %d%s\n", (int)result, leftovers ? ", with kernel blocks or files left" : "");
  return result == kResultOk && !leftovers ? 0 : 1;
}
