#include "PixbufPeer.h"

#include <stdlib.h>
#include <unistd.h>

ChildRun runPixbufDump(const std::string& path, const std::string& framesPath,
                       const std::string& folder, int timeoutSeconds) {
#if defined(PIXBUF_DUMP_PATH) && defined(PIXBUF_ANI_LOADER)
  // The loader's leaks are not ours to find.
  return runChild({PIXBUF_DUMP_PATH, PIXBUF_ANI_LOADER, path, framesPath}, Leaks::kIgnore, folder,
                  timeoutSeconds);
#else
  (void)path;
  (void)framesPath;
  (void)folder;
  (void)timeoutSeconds;
  ChildRun run;
  run.err = "built without gdk-pixbuf";
  return run;
#endif
}

PixbufVerdict pixbufVerdict(const std::string& path, std::string* detail) {
#if defined(PIXBUF_DUMP_PATH) && defined(PIXBUF_ANI_LOADER)
  constexpr int kTimeoutSeconds = 60;
  char folder[] = "/tmp/qvf-pixbuf-XXXXXX";
  if (mkdtemp(folder) == nullptr) return PixbufVerdict::kUnavailable;
  std::string dir = folder;
  ChildRun run = runPixbufDump(path, dir + "/frames", dir, kTimeoutSeconds);
  PixbufVerdict verdict = PixbufVerdict::kCrashed;
  if (run.exited) {
    verdict = run.status == 0 ? PixbufVerdict::kDecoded
                              : run.status == 3 ? PixbufVerdict::kRefused : PixbufVerdict::kUnavailable;
  }
  if (detail != nullptr && verdict != PixbufVerdict::kDecoded) *detail = run.out.substr(0, run.out.find('\n'));
  for (const char* leaf : {"/stdout", "/stderr", "/frames"}) unlink((dir + leaf).c_str());
  rmdir(folder);
  return verdict;
#else
  (void)path;
  if (detail != nullptr) *detail = "built without gdk-pixbuf";
  return PixbufVerdict::kUnavailable;
#endif
}

const char* pixbufVerdictName(PixbufVerdict verdict) {
  switch (verdict) {
    case PixbufVerdict::kDecoded: return "decoded";
    case PixbufVerdict::kRefused: return "refused";
    case PixbufVerdict::kCrashed: return "crashed";
    default: return "unavailable";
  }
}
