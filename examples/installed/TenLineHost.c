/* A host built against the installed filter alone: probes FILE.ani. */
#include <FltHost.h>
#include <KrnHost.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  wchar_t name[1024];
  /* A result of 1024 means the name filled the buffer without its terminator; a failed conversion
     returns (size_t)-1, which this test rejects too. */
  if (argc != 2 || mbstowcs(name, argv[1], 1024) >= 1024) return 2;
  int32_t handle = krnOpenFile(name, kKrnReadOnly, kKrnPermRead);
  FltImageInfo info = {0};
  FltPageOptions page = {0, 1};
  FltInfoRequest request = {handle, &info, &page};
  /* After a failed open, info keeps its zeros, so the line printed below shows 0 frames. */
  int32_t result = handle < 0 ? kErrOpen : fltInfo(&request);
  if (handle >= 0) krnCloseFile(handle);
  printf("result %d: %d frames, %d x %d\n", (int)result, (int)info.totalPages, (int)info.width,
         (int)info.height);
  return result == kResultOk && krnLiveBlocks() == 0 && krnOpenFiles() == 0 ? 0 : 1;
}
