// The steps of the save (fltSave): a new file, or a frame inserted,
// appended or replaced in an existing one, and the record the save holds.
#ifndef QVF_SAVE_H
#define QVF_SAVE_H

#include <cstdint>

#include "FltHost.h"
#include "Layout.h"
#include "Placement.h"

// kModeAddImage: an image added to a frame's directory (kPageAddImage).
enum SaveMode { kModeCreate, kModeInsert, kModeAppend, kModeReplace, kModeAddImage };

// What one save holds. Acquired as prepared image, mask, file; given back
// in the reverse order by finishSave.
struct SaveJob {
  FltSaveRequest* request;
  FltHostSettings settings;  // this call's own copy
  uint32_t flags;  // the working flags word handed to the callbacks
  bool imagePrepared;  // prepareImage was called: releaseImage is owed
  FltBitmap* prepared;
  uint8_t* rowBuffer;
  uint8_t* palette;
  FltBitmap* mask;
  int32_t handle;  // -1 when no file is open
  SaveMode mode;
  bool staticFile;      // kPageStatic with kPageArgb: no RIFF form around the directory
  int32_t staticLength; // the length of the static file an image is added to
  EditLayout layout;  // of an existing file being edited
  ImageMerge merge;   // the frame an image is added to
  uint8_t* png;       // a PNG-compressed image's stream, encoded before the file opens
  uint32_t pngBytes;
};

// fltSave's steps: startSave takes the settings; the request is checked
// before prepareImage is asked for the image, and the frame's place is made
// (a new file, or room in an existing one, with the chunk head) before its
// rows and mask are written and the container sizes fixed. finishSave gives
// everything back, releaseImage last.
void startSave(FltSaveRequest* request, SaveJob* job);
int32_t checkSaveRequest(const FltSaveRequest* request);
int32_t prepareSave(SaveJob* job);
int32_t placeFrame(SaveJob* job);
int32_t writeFrameData(SaveJob* job);
int32_t finishSave(SaveJob* job, int32_t result);

#endif
