/*
 * Runs a gdk-pixbuf loader through a separate dump program and turns its exit status, output and
 * dump file into a verdict or a list of frames. The verdict and frame readers each make a
 * temporary folder, let the child write there, take what they need and then delete it. When the
 * loader paths are not defined at build time, the same functions compile to stubs that report the
 * loader as unavailable.
 */
#include "PixbufPeer.h"

#include "Files.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

#if defined(PIXBUF_DUMP_PATH) && defined(PIXBUF_ANI_LOADER)
ChildRun runDump(const char* loader, const std::string& path, const std::string& framesPath,
                 const std::string& folder, int timeoutSeconds) {
  // The loader's leaks are not ours to find.
  return runChild({PIXBUF_DUMP_PATH, loader, path, framesPath}, Leaks::kIgnore, folder, timeoutSeconds);
}
#endif

}  // namespace

ChildRun runPixbufDump(const std::string& path, const std::string& framesPath,
                       const std::string& folder, int timeoutSeconds) {
#if defined(PIXBUF_DUMP_PATH) && defined(PIXBUF_ANI_LOADER)
  return runDump(PIXBUF_ANI_LOADER, path, framesPath, folder, timeoutSeconds);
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
  // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
  // literal.
  char folder[] = "/tmp/qvf-pixbuf-XXXXXX";
  if (mkdtemp(folder) == nullptr) return PixbufVerdict::kUnavailable;
  std::string dir = folder;
  ChildRun run = runPixbufDump(path, dir + "/frames", dir, kTimeoutSeconds);
  // Stands unless the child exited by itself. Exit 0 then means decoded and 3 refused; another
  // status, say 1, says nothing about the file and counts as unavailable.
  PixbufVerdict verdict = PixbufVerdict::kCrashed;
  if (run.exited) {
    verdict = run.status == 0 ? PixbufVerdict::kDecoded
                              : run.status == 3 ? PixbufVerdict::kRefused : PixbufVerdict::kUnavailable;
  }
  // Only the first line is kept; without a newline, find gives npos and substr takes the whole
  // output.
  if (detail != nullptr && verdict != PixbufVerdict::kDecoded) *detail = run.out.substr(0, run.out.find('\n'));
  // rmdir removes only an empty directory, so the files go first. Unlinking one the child never
  // wrote just fails, which is ignored.
  for (const char* leaf : {"/stdout", "/stderr", "/frames"}) unlink((dir + leaf).c_str());
  rmdir(folder);
  return verdict;
#else
  (void)path;
  if (detail != nullptr) *detail = "built without gdk-pixbuf";
  return PixbufVerdict::kUnavailable;
#endif
}

namespace {

bool dumpedFrames(bool icon, const std::string& path, std::vector<PixbufFrame>* frames,
                  std::string* detail) {
  frames->clear();
#if defined(PIXBUF_DUMP_PATH) && defined(PIXBUF_ANI_LOADER) && defined(PIXBUF_ICO_LOADER)
  constexpr int kTimeoutSeconds = 60;
  char folder[] = "/tmp/qvf-pixbuf-XXXXXX";
  if (mkdtemp(folder) == nullptr) return false;
  std::string dir = folder;
  ChildRun run = runDump(icon ? PIXBUF_ICO_LOADER : PIXBUF_ANI_LOADER, path, dir + "/frames", dir,
                         kTimeoutSeconds);
  bool decoded = run.exited && run.status == 0;
  if (!decoded && detail != nullptr) *detail = run.out.substr(0, run.out.find('\n'));
  // Read into memory here because the folder is deleted before parsing starts.
  Bytes dump = decoded ? readFile(dir + "/frames") : Bytes();
  for (const char* leaf : {"/stdout", "/stderr", "/frames"}) unlink((dir + leaf).c_str());
  rmdir(folder);
  // "frames N\n", then "W H\n" and W * H * 4 bytes for each.
  size_t at = 0;
  // Takes the text up to the next newline and leaves at on the byte behind it, where a frame's
  // pixels begin. At the end of the dump it returns empty text, which fails the sscanf that
  // follows.
  auto line = [&dump, &at]() {
    std::string text;
    while (at < dump.size() && dump[at] != '\n') text.push_back(static_cast<char>(dump[at++]));
    at++;
    return text;
  };
  int count = 0;
  if (decoded && std::sscanf(line().c_str(), "frames %d", &count) != 1) decoded = false;
  // A dump that breaks off early returns false with the frames before the break still in the list,
  // so callers should use it only on true.
  for (int i = 0; decoded && i < count; i++) {
    PixbufFrame frame;
    if (std::sscanf(line().c_str(), "%d %d", &frame.width, &frame.height) != 2) return false;
    // Widened before multiplying, so the product is not computed in int; a 32 x 32 frame takes
    // 4096 bytes.
    size_t bytes = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height) * 4;
    if (at + bytes > dump.size()) return false;
    frame.rgba.assign(dump.begin() + static_cast<ptrdiff_t>(at), dump.begin() + static_cast<ptrdiff_t>(at + bytes));
    at += bytes;
    frames->push_back(frame);
  }
  return decoded;
#else
  (void)icon;
  (void)path;
  if (detail != nullptr) *detail = "built without gdk-pixbuf";
  return false;
#endif
}

}  // namespace

bool pixbufFrames(const std::string& path, std::vector<PixbufFrame>* frames, std::string* detail) {
  return dumpedFrames(false, path, frames, detail);
}

bool pixbufIconFrames(const std::string& path, std::vector<PixbufFrame>* frames, std::string* detail) {
  return dumpedFrames(true, path, frames, detail);
}

const char* pixbufVerdictName(PixbufVerdict verdict) {
  switch (verdict) {
    case PixbufVerdict::kDecoded: return "decoded";
    case PixbufVerdict::kRefused: return "refused";
    case PixbufVerdict::kCrashed: return "crashed";
    default: return "unavailable";
  }
}
