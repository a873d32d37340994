// The field editor's readers: each field as a cursor loader finds it,
// wherever the form holds it, or at the places the editors' layout check
// found, into a record whose arrays are blocks of the kernel layer.
#ifndef QVF_FIELDREAD_H
#define QVF_FIELDREAD_H

#include <cstdint>

#include "Layout.h"
#include "fields/FieldRecords.h"

// A record and the blocks behind it that it does not name.
struct FieldStore {
  FieldRecord record;
  int32_t frameRoom;  // frames allocated, of which record.framesFound are used
  uint8_t* infoList;  // the "LIST" "INFO" bytes the title and author lie in
};

// Frees every block and zeroes the record; safe on a zeroed store.
void clearFieldStore(FieldStore* store);
// Every chunk of the form from the file's start to its end (see fieldReadForm).
int32_t readFormFields(int32_t handle, FieldStore* store);
// The fields at the places the checked layout gives.
int32_t readLayoutFields(int32_t handle, const EditLayout* layout, FieldStore* store);
// The one frame of a static cursor of fileLength bytes, its directory at
// offset 0 (the frame's offset is -8, where a chunk's header would stand).
int32_t readStaticFields(int32_t handle, int32_t fileLength, FieldStore* store);

#endif
