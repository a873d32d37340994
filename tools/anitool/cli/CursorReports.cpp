/*
 * Finds out what a cursor file holds and words it for the user. countFrames checks the file and
 * probes its first frame; inspect then probes and loads each frame in turn, and inspectImages does
 * the same for the images within one frame. readFileFields reads the file's own structure
 * separately, and rowsHeldFor joins the two by telling the loader how many rows the file really
 * has. Load results stay as numbers in the reports until loadMeaning and imageLoadWords turn them
 * into sentences. Functions that return an exit status have already printed their message when it
 * is not kExitOk.
 */
#include "cli/CursorReports.h"

#include <sys/stat.h>

#include <cstdio>

#include "cli/CommandLine.h"
#include "cursor/Playback.h"
#include "files/FileKind.h"
#include "files/RegularFile.h"
#include "files/Shown.h"
#include "outputs/OutputLimit.h"

namespace anitool {

namespace {

// Chooses only the wording in loadMeaning; it does not decide what gets loaded.
bool loadableDepth(uint32_t depth) {
  return depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
}

// A path as a word of a shell's command line, quoted where it must be.
std::string shellWord(const std::string& path) {
  // An empty path is not plain: it has to be quoted as '' or the shell would drop the word.
  bool plain = !path.empty() && path.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                       "0123456789_./+-,:@%=") == std::string::npos;
  if (plain) return shownName(path);
  std::string quoted = "'";
  // A single quote cannot be escaped inside single quotes, so the quoting is closed, an escaped
  // quote added and the quoting opened again: it's becomes 'it'\''s'.
  for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return shownName(quoted + "'");
}

const char kSaveAgain[] = "save it again with the program that made it";

}  // namespace

// The result number is added only where the file is damaged or unknown. A picture or an X11 cursor
// is recognised for what it is, and the number would tell the user nothing more.
std::string notCursorWords(const std::string& path, bool withResult) {
  const std::string result = withResult ? " (result " + std::to_string(kErrBadFormat) + ")" : "";
  FileType type = fileType(path);
  switch (type.kind) {
    case FileKind::kPicture:
      // Only a PNG can be given to create as it is, so only here does the suggested command name
      // the user's own file.
      if (type.name == "PNG") {
        return "a PNG picture, not a cursor; make one of it with: anitool create OUT.ani " + shellWord(path);
      }
      return "a " + type.name + " picture, not a cursor; save it as PNG, then make a cursor of it with: "
             "anitool create OUT.ani PICTURE.png";
    case FileKind::kXcursor:
      return "an X11 cursor, which anitool reads only in a theme; make a pack of the theme with: "
             "anitool theme export XTHEME OUT";
    case FileKind::kAnimatedCursor:
      return std::string("an animated cursor the filter cannot read: its chunks are damaged or miscounted; ") +
             kSaveAgain + result;
    case FileKind::kIcon:
      return std::string("a static cursor or icon the filter cannot read: it is damaged or holds no image the "
                         "filter takes; ") + kSaveAgain + result;
    case FileKind::kOther:
      break;
  }
  return "not a cursor: anitool reads animated cursors (.ani) and static ones (.cur, .ico); check that the file "
         "is one" + result;
}

std::string notPngWords(const std::string& path) {
  FileType type = fileType(path);
  switch (type.kind) {
    case FileKind::kPicture:
      return "a " + type.name + " picture; frames are PNG pictures: save it as PNG first";
    case FileKind::kAnimatedCursor:
    case FileKind::kIcon:
      return "a cursor, not a picture; take its frames out as PNG pictures with: anitool extract " +
             shellWord(path) + " OUTDIR";
    // extract is not suggested for an X11 cursor, so it gets the general answer below.
    case FileKind::kXcursor:
    case FileKind::kOther:
      break;
  }
  return "not a PNG picture; give each frame as a PNG picture";
}

// Pairs the name shown in messages with the file actually read. parseArgs fills only positional,
// so files must have been filled to the same length before this is called.
Input inputAt(const Args& args, size_t i) { return Input{args.positional[i], args.files[i]}; }

bool isFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// stat follows links, so a link to nothing counts as absent, and so does a path that cannot be
// reached.
bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Compares device and inode, so two spellings of a path, a symbolic link and a hard link all count
// as the same file. If either is missing the answer is false.
bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa;
  struct stat sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

int checkInput(const Input& input) {
  std::string words;
  return checkRegularFile(input.file, &words) == FileCheck::kRegular ? kExitOk : fail(input.name, words);
}

// *count is set only on success. The probe of frame 1 fills *first and also carries the total
// number of frames.
int countFrames(const Input& input, int32_t* count, FltImageInfo* first) {
  int status = checkInput(input);
  if (status != kExitOk) return status;
  FltPageOptions options{};
  int32_t result = probeFrame(input.file, 1, first, &options);
  // Caught before failResult so that the message can say what to check.
  if (result == kErrOpen) return fail(input.name, "cannot open for reading; check that you may read it");
  if (result != kResultOk) return failResult(input.name, result);
  *count = first->totalPages;
  return kExitOk;
}

// May return fewer reports than count: kMaxVisitedFrames caps it, and so does a frame whose header
// cannot be read.
std::vector<FrameReport> inspect(const std::string& path, int32_t count, const FileFields& fields) {
  std::vector<FrameReport> reports;
  for (int32_t page = 1; page <= count && page <= kMaxVisitedFrames; page++) {
    FrameReport report;
    FltPageOptions options{};
    report.infoResult = probeFrame(path, page, &report.info, &options);
    // Such a depth is refused without a load. Storing kErrBadFormat makes loadMeaning name the
    // depth as the cause.
    if (report.infoResult == kResultOk && report.info.bitsPerPixel > 32) {
      report.loadResult = kErrBadFormat;
    } else if (report.infoResult == kResultOk) {
      const FltImageInfo& info = report.info;
      int32_t depth = static_cast<int32_t>(info.bitsPerPixel);
      report.loadResult =
          loadImageWithoutPixels(path, page, info.width, info.height, depth, &report.loaded,
                                 rowsHeldFor(fields, static_cast<size_t>(page - 1), info.width, info.height, depth));
    }
    reports.push_back(report);
    // The failed frame is reported, then the walk ends. A frame that only fails to load does not
    // stop it.
    if (report.infoResult != kResultOk) break;
  }
  return reports;
}

std::string loadMeaning(const FrameReport& r) {
  // kErrBadFormat has several causes; the depth is blamed only when it is one the filter does not
  // load, 2 for example. At 8 bits the same result falls through to resultMeaning.
  if (r.loadResult == kErrBadFormat && !loadableDepth(r.info.bitsPerPixel)) {
    return "the frame's depth (" + std::to_string(r.info.bitsPerPixel) +
           " bits) is not one the filter loads (1, 4, 8, 16, 24 or 32)";
  }
  if (r.loadResult == kHostErrFrameSize) {
    return "frame of " + std::to_string(r.info.width) + " x " + std::to_string(r.info.height) +
           " pixels: the header is damaged (the tool loads at most 1024 x 1024)";
  }
  if (r.loadResult == kErrRead) return "frame cut short: the file is incomplete or damaged";
  if (r.loadResult == kHostErrCutShort) {
    return "frame cut short: the file ends before the rows of its " + std::to_string(r.info.width) + " x " +
           std::to_string(r.info.height) + " image; the file is incomplete or damaged";
  }
  return resultMeaning(r.loadResult);
}

FileFields readFileFields(const std::string& path) {
  FileFields f;
  f.readResult = readCursorFields(path, &f.fields);
  // The steps are worked out only from fields that were read. The size below is taken either way.
  if (f.readResult == kResultOk) f.steps = cursorSteps(f.fields);
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && st.st_size > 0) f.fileSize = static_cast<uint64_t>(st.st_size);
  return f;
}

bool fieldsRead(const FileFields& f) { return f.readResult == kResultOk; }

// The pointer leads into f, so f must outlive it and stay unchanged. Null covers three cases:
// fields not read, an index past the end, and a frame that does not fit; index counts from 0.
const FieldFrame* frameFields(const FileFields& f, size_t index) {
  if (!fieldsRead(f) || index >= f.fields.frames().size()) return nullptr;
  const FieldFrame* frame = &f.fields.frames()[index];
  return frame->fits ? frame : nullptr;
}

uint64_t rowsHeldFor(const FileFields& f, size_t index, int32_t width, int32_t height, int32_t bitsPerPixel) {
  const FieldFrame* frame = frameFields(f, index);
  // Without usable fields the row count is passed on as unknown, not as zero, which would claim
  // that the file holds no rows.
  if (frame == nullptr) return kRowsUnknown;
  return imageRowsHeld(*frame, chosenImage(*frame, width, height, bitsPerPixel), f.fileSize);
}

std::vector<ImageReport> inspectImages(const std::string& path, int32_t page, const FieldFrame& frame,
                                       uint64_t fileSize) {
  std::vector<ImageReport> reports;
  for (size_t k = 0; k < imagesOf(frame).size(); k++) {
    ImageReport r;
    // Points into frame, so the reports must not outlive it.
    r.entry = &imagesOf(frame)[k];
    if (!r.entry->headerRead) {
      reports.push_back(r);
      continue;
    }
    // The loader is asked by size and depth alone, so a later image with the same three values
    // cannot be asked for separately. With 32 x 32 images at 32, 8 and 32 bits, the third gets
    // sameAs 1; it counts from 1 because 0 means no match.
    for (size_t j = 0; j < k && r.sameAs == 0; j++) {
      const FieldImage& e = imagesOf(frame)[j];
      if (e.headerRead && e.bitsPerPixel == r.entry->bitsPerPixel && e.imageWidth == r.entry->imageWidth &&
          e.imageHeight == r.entry->imageHeight) {
        r.sameAs = j + 1;
      }
    }
    if (r.sameAs == 0) {
      LoadedFrame loaded;
      r.loadResult = loadImageWithoutPixels(path, page, r.entry->imageWidth, r.entry->imageHeight,
                                            r.entry->bitsPerPixel, &loaded, imageRowsHeld(frame, k, fileSize));
    }
    reports.push_back(r);
  }
  return reports;
}

std::string imageLoadWords(const ImageReport& r) {
  // The order of these tests matters: an image with an unread header or an earlier twin was never
  // loaded, so its loadResult says nothing.
  if (!r.entry->headerRead) return "its header is neither a bitmap header nor a PNG's";
  if (r.sameAs != 0) return "not reached: image " + std::to_string(r.sameAs) + " has its depth and size";
  if (r.loadResult == kResultOk) return "ok";
  // Borrows a FrameReport to reuse loadMeaning's wording, filling just the fields that function
  // reads.
  FrameReport frame;
  frame.loadResult = r.loadResult;
  frame.info.bitsPerPixel = r.entry->bitsPerPixel;
  frame.info.width = r.entry->imageWidth;
  frame.info.height = r.entry->imageHeight;
  return loadMeaning(frame) + " (result " + std::to_string(r.loadResult) + ")";
}

uint64_t maxOutputBytes(const Args& args) {
  // Widened to 64 bits before the multiplication, since 5000 MB in bytes no longer fits 32. The
  // inner cast is there because braces do not allow a signed value to narrow into uint64_t.
  return uint64_t{static_cast<uint32_t>(args.maxOutputMb != 0 ? args.maxOutputMb : kDefaultMaxOutputMb)} *
         kBytesPerMb;
}

// Makes no comparison itself: the caller has already found the output too large.
int refuseOverLimit(const std::string& out, const std::string& what, const Args& args) {
  return fail(out, overLimitText(what, maxOutputBytes(args)));
}

}  // namespace anitool
