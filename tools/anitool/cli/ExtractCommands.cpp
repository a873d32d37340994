// The extract command: every image of every frame as a PNG, and a sheet of
// the frames side by side.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/CursorReports.h"
#include "cursor/Playback.h"
#include "files/Paths.h"
#include "outputs/OutputLimit.h"
#include "pictures/Picture.h"
#include "pictures/Sheet.h"

namespace anitool {

namespace {

std::string frameFileName(int32_t page, int32_t count) {
  char name[32];
  std::snprintf(name, sizeof name, "frame-%0*d.png", count > 99 ? 3 : 2, page);
  return name;
}

// A further image of a frame: frame-NN-WxH.png, or frame-NN-WxH-Dbit.png
// when an earlier image of the frame has that size.
std::string imageFileName(int32_t page, int32_t count, const FieldImage& e, bool sizeTaken) {
  std::string name = frameFileName(page, count);
  name.resize(name.size() - 4);
  name += "-" + std::to_string(e.imageWidth) + "x" + std::to_string(e.imageHeight);
  if (sizeTaken) name += "-" + std::to_string(e.bitsPerPixel) + "bit";
  return name + ".png";
}

bool allDigits(const std::string& text, size_t least, size_t most) {
  return text.size() >= least && text.size() <= most &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// frame-NN.png, frame-NNN.png, their -WxH and -WxH-Dbit forms and
// sheet.png: what an extraction writes.
bool isExtractName(const std::string& name) {
  if (name == "sheet.png") return true;
  const std::string head = "frame-";
  const std::string tail = ".png";
  if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
      name.compare(name.size() - tail.size(), tail.size(), tail) != 0) {
    return false;
  }
  std::vector<std::string> parts = splitOn(name.substr(head.size(), name.size() - head.size() - tail.size()), '-');
  if (parts.size() > 3 || !allDigits(parts[0], 2, 3)) return false;
  if (parts.size() >= 2) {
    std::vector<std::string> sides = splitOn(parts[1], 'x');
    if (sides.size() != 2 || !allDigits(sides[0], 1, 4) || !allDigits(sides[1], 1, 4)) return false;
  }
  return parts.size() < 3 || (parts[2].size() > 3 && parts[2].compare(parts[2].size() - 3, 3, "bit") == 0 &&
                              allDigits(parts[2].substr(0, parts[2].size() - 3), 1, 2));
}

std::vector<std::string> extractNamesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const std::string& name : folderNames(folder)) {
    if (isExtractName(name)) names.push_back(name);
  }
  return names;
}

// "3", "2-5", "1, 4-6, 9".
std::string pageRanges(const std::vector<int32_t>& pages) {
  std::string out;
  for (size_t i = 0; i < pages.size();) {
    size_t j = i;
    while (j + 1 < pages.size() && pages[j + 1] == pages[j] + 1) j++;
    if (!out.empty()) out += ", ";
    out += std::to_string(pages[i]);
    if (j > i) out += "-" + std::to_string(pages[j]);
    i = j + 1;
  }
  return out;
}

// One line per distinct reason, naming every frame it covers.
struct FailureGroup {
  std::string reason;
  std::vector<int32_t> pages;
};

void addFailure(std::vector<FailureGroup>* groups, const std::string& reason, int32_t page) {
  for (FailureGroup& g : *groups) {
    if (g.reason == reason) {
      g.pages.push_back(page);
      return;
    }
  }
  groups->push_back(FailureGroup{reason, {page}});
}

std::string joinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// The images of a frame after its first, one file for each the filter's
// choice reaches; the first image is frame-NN.png.
int extractOtherImages(const std::string& file, int32_t page, int32_t count, const FieldFrame* frame,
                       uint64_t fileSize, const std::string& outdir, std::vector<std::string>* written,
                       std::vector<std::string>* failures) {
  if (frame == nullptr) return kExitOk;
  std::vector<ImageReport> images = inspectImages(file, page, *frame, fileSize);
  for (size_t k = 1; k < images.size(); k++) {
    const ImageReport& r = images[k];
    if (!r.entry->headerRead || r.sameAs != 0 || r.loadResult != kResultOk) {
      if (r.sameAs == 0) failures->push_back("frame " + std::to_string(page) + " image " + std::to_string(k + 1) + ": " + imageLoadWords(r));
      continue;
    }
    bool sizeTaken = false;
    for (size_t j = 0; j < k; j++) {
      const FieldImage& e = *images[j].entry;
      sizeTaken = sizeTaken || (e.headerRead && e.imageWidth == r.entry->imageWidth && e.imageHeight == r.entry->imageHeight);
    }
    LoadedFrame loaded;
    int32_t result = loadImage(file, page, r.entry->imageWidth, r.entry->imageHeight, r.entry->bitsPerPixel, &loaded,
                               imageRowsHeld(*frame, k, fileSize));
    if (result != kResultOk) continue;  // loaded a moment ago
    std::string name = imageFileName(page, count, *r.entry, sizeTaken);
    std::string out = (std::filesystem::path(outdir) / name).string();
    std::string detail;
    if (writePng(out, loaded.picture, &detail) != PngStatus::kOk) return fail(out, "cannot write: " + detail);
    written->push_back(name);
  }
  return kExitOk;
}

// The bytes the file holds for the rows of the frame's first image.
uint64_t firstRowsHeld(const FileFields& fields, int32_t page, const FltImageInfo& info) {
  return rowsHeldFor(fields, static_cast<size_t>(page - 1), info.width, info.height,
                     static_cast<int32_t>(info.bitsPerPixel));
}

// The sheet of the frames that load, each loaded again: when the frames
// the probes promised did not all load, the cells are laid out anew.
Picture sheetOfLoaded(const std::string& file, const std::vector<FrameReport>& reports, const FileFields& fields,
                      const std::vector<int32_t>& pages, int32_t side) {
  SheetLayout layout = sheetLayout(side, static_cast<int32_t>(pages.size()));
  Picture sheet = blankSheet(layout);
  for (size_t i = 0; i < pages.size(); i++) {
    int32_t page = pages[i];
    const FltImageInfo& info = reports[static_cast<size_t>(page - 1)].info;
    LoadedFrame loaded;
    if (loadFrame(file, page, info, &loaded, firstRowsHeld(fields, page, info)) == kResultOk) {
      drawOnSheet(&sheet, layout, static_cast<int32_t>(i), loaded.picture);
    }
  }
  return sheet;
}

// One extraction's state, from the plan of the sheet to the names written.
struct Extraction {
  Input input;
  std::string outdir;
  std::string sheetPath;
  int32_t count = 0;
  FileFields fields;
  std::vector<FrameReport> reports;  // each frame's probe, in order, up to the first that fails
  SheetLayout layout;                // planned from the probes
  int32_t plannedCount = 0;
  Picture sheet;
  std::vector<int32_t> loadedPages;
  int32_t loadedSide = 0;
  std::vector<std::string> written;  // names in outdir, for the stale-file note
  std::vector<FailureGroup> failures;
  std::vector<std::string> imageFailures;
};

// The frames as the probes describe them, with nothing decoded: the sheet's
// size, which it holds whole, is known before anything is written. A frame
// of a size the tool does not load takes no cell.
void planSheet(Extraction* x) {
  int32_t plannedSide = 0;
  for (int32_t page = 1; page <= x->count && page <= kMaxVisitedFrames; page++) {
    FrameReport report;
    FltPageOptions options{};
    report.infoResult = probeFrame(x->input.file, page, &report.info, &options);
    x->reports.push_back(report);
    if (report.infoResult != kResultOk) break;
    const FltImageInfo& info = report.info;
    if (info.bitsPerPixel <= 32 && checkImageSize(info.width, info.height, static_cast<int32_t>(info.bitsPerPixel),
                                                  firstRowsHeld(x->fields, page, info)) == kResultOk) {
      plannedSide = std::max({plannedSide, info.width, info.height});
      x->plannedCount++;
    }
  }
  x->layout = sheetLayout(plannedSide, x->plannedCount);
}

// Each frame loaded, written and drawn on the sheet in turn; only the sheet
// and the frame at hand are held. A frame that does not load is noted and
// passed; a file that cannot be written stops the run.
int extractFrames(Extraction* x) {
  x->sheet = x->plannedCount > 0 ? blankSheet(x->layout) : Picture{};
  for (size_t i = 0; i < x->reports.size(); i++) {
    FrameReport& r = x->reports[i];
    int32_t page = static_cast<int32_t>(i) + 1;
    if (r.infoResult != kResultOk) {
      addFailure(&x->failures, resultMeaning(r.infoResult) + " (result " + std::to_string(r.infoResult) + ")", page);
      continue;
    }
    r.loadResult = loadFrame(x->input.file, page, r.info, &r.loaded, firstRowsHeld(x->fields, page, r.info));
    if (r.loadResult != kResultOk) {
      addFailure(&x->failures, loadMeaning(r) + " (result " + std::to_string(r.loadResult) + ")", page);
      continue;
    }
    std::string name = frameFileName(page, x->count);
    std::string out = (std::filesystem::path(x->outdir) / name).string();
    std::string detail;
    if (writePng(out, r.loaded.picture, &detail) != PngStatus::kOk) return fail(out, "cannot write: " + detail);
    if (static_cast<int32_t>(x->loadedPages.size()) < x->layout.count) {
      drawOnSheet(&x->sheet, x->layout, static_cast<int32_t>(x->loadedPages.size()), r.loaded.picture);
    }
    x->loadedSide = std::max({x->loadedSide, r.loaded.picture.width, r.loaded.picture.height});
    x->loadedPages.push_back(page);
    r.loaded = LoadedFrame{};
    x->written.push_back(name);
    int status = extractOtherImages(x->input.file, page, x->count,
                                    frameFields(x->fields, static_cast<size_t>(page - 1)), x->fields.fileSize,
                                    x->outdir, &x->written, &x->imageFailures);
    if (status != kExitOk) return status;
  }
  return kExitOk;
}

// The sheet of the frames that loaded, drawn again when fewer loaded than
// the probes promised (its cells would differ), and the line that says so.
int writeSheet(Extraction* x) {
  const std::string& path = x->input.name;
  if (x->loadedPages.empty()) return fail(path, "no frame could be loaded; nothing written to " + x->outdir);
  SheetLayout loaded = sheetLayout(x->loadedSide, static_cast<int32_t>(x->loadedPages.size()));
  if (loaded.count != x->layout.count || loaded.cell != x->layout.cell || loaded.scale != x->layout.scale) {
    x->sheet = Picture{};
    x->sheet = sheetOfLoaded(x->input.file, x->reports, x->fields, x->loadedPages, x->loadedSide);
  }
  std::string detail;
  if (writePng(x->sheetPath, x->sheet, &detail) != PngStatus::kOk) {
    return fail(x->sheetPath, "cannot write: " + detail);
  }
  x->written.push_back("sheet.png");
  std::printf("%s: %zu of %s extracted to %s, with sheet.png\n", path.c_str(), x->loadedPages.size(),
              pluralFrames(x->count).c_str(), x->outdir.c_str());
  return kExitOk;
}

// What the folder held from before that this file did not write: named, so
// that nobody takes it for one of this file's frames.
void noteStale(const Extraction& x, const std::vector<std::string>& before) {
  std::vector<std::string> stale;
  for (const std::string& name : before) {
    if (std::find(x.written.begin(), x.written.end(), name) == x.written.end()) stale.push_back(name);
  }
  if (!stale.empty()) {
    std::fprintf(stderr, "anitool: %s: %s left from before, not from this file\n", x.outdir.c_str(),
                 joinNames(stale).c_str());
  }
}

int cmdExtract(const Args& args) {
  if (args.positional.size() != 2) return usage("extract needs FILE and OUTDIR", "extract");
  Extraction x;
  x.input = inputAt(args, 0);
  x.outdir = args.positional[1];
  x.sheetPath = (std::filesystem::path(x.outdir) / "sheet.png").string();
  const std::string& path = x.input.name;
  FltImageInfo first{};
  int status = countFrames(x.input, &x.count, &first);
  if (status != kExitOk) return status;
  x.fields = readFileFields(x.input.file);
  planSheet(&x);
  if (x.plannedCount > 0 && sheetBytes(x.layout) > maxOutputBytes(args)) {
    return refuseOverLimit(x.sheetPath, "the sheet of " + pluralFrames(x.plannedCount) + " would come to " +
                                            megabytes(sheetBytes(x.layout)) + " decoded; nothing extracted",
                           args);
  }
  std::error_code error;
  std::filesystem::create_directories(x.outdir, error);
  if (error) return fail(x.outdir, "cannot create the folder: " + error.message());
  std::vector<std::string> before = extractNamesIn(x.outdir);
  status = extractFrames(&x);
  if (status != kExitOk) return status;
  for (const FailureGroup& g : x.failures) {
    status = fail(path + (g.pages.size() == 1 ? " frame " : " frames ") + pageRanges(g.pages), g.reason);
  }
  for (const std::string& line : x.imageFailures) status = fail(path, line);
  int sheetStatus = writeSheet(&x);
  if (sheetStatus != kExitOk) {
    if (!x.loadedPages.empty()) return sheetStatus;
    status = sheetStatus;
  }
  noteStale(x, before);
  if (x.count > kMaxVisitedFrames) {
    status = fail(path, "frames " + std::to_string(kMaxVisitedFrames + 1) + " to " + std::to_string(x.count) +
                            " not extracted: the tool visits at most " + std::to_string(kMaxVisitedFrames));
  }
  return status;
}

}  // namespace

const Command kExtractCommand = {
    "extract", cmdExtract, StaticReading::kFirstInput,
    "extract FILE OUTDIR [--max-output-mb N]", "every frame as a PNG, and sheet.png",
    "usage: anitool extract FILE OUTDIR [--max-output-mb N]\n"
    "\n"
    "Writes every frame to OUTDIR as frame-01.png, frame-02.png, ... (frame-001.png\n"
    "past 99 frames), with its alpha (the AND mask below 32 bits), and sheet.png\n"
    "with all frames side by side on a checkerboard. These are each frame's first\n"
    "image; a frame of several sizes gets one more file for each: frame-01-48x48.png\n"
    "(width x height), or frame-01-32x32-1bit.png when an earlier image of the\n"
    "frame has that size.\n"
    "OUTDIR is created when missing. Frames that cannot be loaded are named, one\n"
    "line per reason; frame files in OUTDIR that this run did not write are named.\n"
    "A sheet that would come to more than N MB decoded (4 bytes a pixel; default\n"
    "256) is refused before anything is written.\n"};

}  // namespace anitool
