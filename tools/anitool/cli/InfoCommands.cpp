// The info command: what the filter reports of every frame, and the fields
// the file holds beside the frames, as a table or as JSON.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/CursorReports.h"
#include "cursor/Jiffies.h"
#include "files/Shown.h"

namespace anitool {

namespace {

// The delays of the steps that show frame index, as the reader plays them.
std::vector<uint32_t> frameJiffies(const FileFields& f, int32_t index) {
  // Steps are visited in playing order and repeats are kept: with steps on frames 0, 1, 0 of 5, 10
  // and 7 jiffies, index 0 gives {5, 7}. A frame that no step names gives an empty list, which
  // delayWords turns into "not shown".
  std::vector<uint32_t> jiffies;
  for (const Step& step : f.steps) {
    if (step.frame == index) jiffies.push_back(step.jiffies);
  }
  return jiffies;
}

// Lists each distinct delay once, in the order first met: {10, 10, 5} gives the text for 10 j,
// then the text for 5 j.
std::string delayWords(const std::vector<uint32_t>& jiffies) {
  if (jiffies.empty()) return "not shown";
  std::string text;
  for (uint32_t j : jiffies) {
    // The milliseconds are part of what is searched for. "5 j" alone would be found inside "15 j",
    // but 5 jiffies is about 83 ms and 15 is 250 ms, so the whole texts differ.
    std::string one = std::to_string(j) + " j (" + jiffiesToMsText(j) + " ms)";
    if (text.find(one) == std::string::npos) text += (text.empty() ? "" : ", ") + one;
  }
  return text;
}

// The image index counts from 0 and must lie within imagesOf(frame). Directory type 2 is a cursor;
// in an icon directory the same two fields are not a hotspot, so the word "icon" stands in for
// them.
std::string hotspotOf(const FieldFrame& frame, size_t image) {
  if (frame.type != 2) return "icon";
  const FieldImage& e = imagesOf(frame)[image];
  return std::to_string(e.hotspotX) + "," + std::to_string(e.hotspotY);
}

// The frame's first image speaks for the frame. "?" means that the file's own fields gave no such
// frame, which differs from "icon".
std::string hotspotWords(const FieldFrame* frame) { return frame == nullptr ? "?" : hotspotOf(*frame, 0); }

// The sum is 64 bits wide because the delays are 32-bit values and a few large ones would wrap a
// 32-bit total. No steps give 0.
uint64_t loopJiffies(const FileFields& f) {
  uint64_t total = 0;
  for (const Step& step : f.steps) total += step.jiffies;
  return total;
}

// The layout result alone decides. printJson tests the same result for its "editable" flag, so the
// flag and these words must keep agreeing.
std::string verdict(const FileFields& f) {
  int32_t layout = f.fields.layoutResult();
  if (layout == kResultOk) return "editable: the editors can edit this file";
  if (layout == kErrBadFormat) {
    return "not editable: its chunks are not laid out as the editors edit them (a pad byte, a chunk "
           "after the frames, or a frame list cut short)";
  }
  return "not editable: " + resultMeaning(layout) + " (result " + std::to_string(layout) + ")";
}



// The images are listed when there is more than one, or a PNG one.
bool listsImages(const FieldFrame* frame) {
  // A single BMP image is already described by the frame's own row, so it gets no further line.
  // The empty test must come before images[0].
  if (frame == nullptr) return false;
  RecordItems<FieldImage> images = imagesOf(*frame);
  return images.size() > 1 || (!images.empty() && images[0].png);
}

// The output opens with a comma, so the caller must already have written a member of the same JSON
// object.
void printJsonImages(const std::vector<ImageReport>& images, const FieldFrame& frame) {
  std::printf(", \"imageList\": [");
  for (size_t k = 0; k < images.size(); k++) {
    const ImageReport& r = images[k];
    std::printf("%s{\"image\": %zu, \"directoryWidth\": %d, \"directoryHeight\": %d", k == 0 ? "" : ", ", k + 1,
                r.entry->width, r.entry->height);
    // These are the values from the image's own header. Without a readable header the keys are
    // left out, and only the directory's width and height remain.
    if (r.entry->headerRead) {
      std::printf(", \"width\": %d, \"height\": %d, \"bitsPerPixel\": %u, \"format\": \"%s\"", r.entry->imageWidth,
                  r.entry->imageHeight, r.entry->bitsPerPixel, r.entry->png ? "PNG" : "BMP");
    }
    if (frame.type == 2) std::printf(", \"hotspotX\": %u, \"hotspotY\": %u", r.entry->hotspotX, r.entry->hotspotY);
    // sameAs is 0 for an image that repeats no other; otherwise it is printed as it stands. A
    // repeat carries no loadResult, but still gets its meaning.
    if (r.sameAs != 0) std::printf(", \"sameAsImage\": %zu", r.sameAs);
    if (r.entry->headerRead && r.sameAs == 0) std::printf(", \"loadResult\": %d", r.loadResult);
    std::printf(", \"meaning\": %s}", jsonString(imageLoadWords(r)).c_str());
  }
  std::printf("]");
}

// The probe's report and the file's own fields are separate sources, and either can be lacking.
// Each group of keys is written only when its source is there, so a reader of the JSON must test
// for a key before using it.
void printJsonFrame(const std::string& file, const FrameReport& r, size_t i, const FileFields& f) {
  std::printf("%s\n  {\"frame\": %zu, \"infoResult\": %d", i == 0 ? "" : ",", i + 1, r.infoResult);
  const FieldFrame* frame = frameFields(f, i);
  if (r.infoResult == kResultOk) {
    std::printf(", \"width\": %d, \"height\": %d, \"bitsPerPixel\": %u", r.info.width, r.info.height,
                r.info.bitsPerPixel);
    std::printf(", \"xResolutionDpi\": %d, \"yResolutionDpi\": %d", r.info.xResolution, r.info.yResolution);
  }
  if (frame != nullptr) {
    std::printf(", \"images\": %u, \"loadedImage\": 1, \"directoryType\": %u", frame->count, frame->type);
    if (frame->type == 2) {
      std::printf(", \"hotspotX\": %u, \"hotspotY\": %u", imagesOf(*frame)[0].hotspotX, imagesOf(*frame)[0].hotspotY);
    }
    // Every step that shows the frame gets an entry, equal delays included, whereas the table's
    // delayWords merges them. A frame not shown gives an empty array.
    std::printf(", \"stepDelays\": [");
    std::vector<uint32_t> jiffies = frameJiffies(f, static_cast<int32_t>(i));
    for (size_t k = 0; k < jiffies.size(); k++) {
      std::printf("%s{\"delayJiffies\": %u, \"delayMs\": %s}", k == 0 ? "" : ", ", jiffies[k],
                  jiffiesToJsonMs(jiffies[k]).c_str());
    }
    std::printf("]");
  }
  if (r.infoResult == kResultOk) {
    std::printf(", \"loadResult\": %d", r.loadResult);
    // The delay comes with the loaded frame, so it is converted only after a load that succeeded.
    if (r.loadResult == kResultOk) std::printf(", \"loadDelayJiffies\": %u", filterDelayToJiffies(r.loaded.delay));
    if (frame != nullptr) {
      printJsonImages(inspectImages(file, static_cast<int32_t>(i + 1), *frame, f.fileSize), *frame);
    }
  }
  // When the probe failed there is no load to describe, so the meaning is taken from the probe's
  // result instead.
  std::printf(", \"meaning\": %s}",
              jsonString(r.infoResult == kResultOk ? loadMeaning(r) : resultMeaning(r.infoResult)).c_str());
}

// first must come from a successful probe of frame 1, since the frame total and the declared size
// are taken from it. No newline follows the closing brace: infoOne and cmdInfo write what
// separates the objects.
void printJson(const Input& input, const FltImageInfo& first, const std::vector<FrameReport>& reports,
               const FileFields& f) {
  std::printf("{\"file\": %s, \"frames\": %d, \"declaredWidth\": %u, \"declaredHeight\": %u,\n",
              jsonString(input.name).c_str(), first.totalPages, first.animWidth, first.animHeight);
  std::printf(" \"editable\": %s, \"verdict\": %s", f.fields.layoutResult() == kResultOk ? "true" : "false",
              jsonString(verdict(f)).c_str());
  // When the fields could not be read, these keys are absent, not zero or null, so that a reader
  // cannot take them for values of the file.
  if (fieldsRead(f)) {
    std::printf(",\n \"steps\": %zu, \"hasRate\": %s, \"hasSeq\": %s, \"displayRateJiffies\": %u,",
                f.steps.size(), f.fields->hasRate ? "true" : "false", f.fields->hasSeq ? "true" : "false",
                f.fields->displayRate);
    std::printf(" \"title\": %s, \"author\": %s,\n", jsonString(f.fields.title()).c_str(),
                jsonString(f.fields.author()).c_str());
    std::printf(" \"loopJiffies\": %llu, \"loopMs\": %s,\n \"stepList\": [",
                static_cast<unsigned long long>(loopJiffies(f)), jiffiesToJsonMs(loopJiffies(f)).c_str());
    for (size_t k = 0; k < f.steps.size(); k++) {
      // Steps hold frame indexes from 0 and the output counts from 1: a step on frame 0 prints
      // "frame": 1, matching the numbers in frameList.
      std::printf("%s{\"step\": %zu, \"frame\": %lld, \"delayJiffies\": %u, \"delayMs\": %s}", k == 0 ? "" : ", ",
                  k + 1, static_cast<long long>(f.steps[k].frame + 1), f.steps[k].jiffies,
                  jiffiesToJsonMs(f.steps[k].jiffies).c_str());
    }
    std::printf("]");
  }
  std::printf(",\n \"frameList\": [");
  for (size_t i = 0; i < reports.size(); i++) printJsonFrame(input.file, reports[i], i, f);
  std::printf("\n ]}");
}

void printImageLines(const std::string& file, int32_t page, const FieldFrame& frame, uint64_t fileSize) {
  std::vector<ImageReport> images = inspectImages(file, page, frame, fileSize);
  // The index k picks both the report and, through hotspotOf, the directory entry, so the reports
  // must stay in the directory's order.
  for (size_t k = 0; k < images.size(); k++) {
    const ImageReport& r = images[k];
    // An image whose header was not read shows the size its directory entry claims, and the line
    // says so.
    std::string what = r.entry->headerRead
                           ? std::to_string(r.entry->imageWidth) + "x" + std::to_string(r.entry->imageHeight) + ", " +
                                 std::to_string(r.entry->bitsPerPixel) + "-bit " + (r.entry->png ? "PNG" : "BMP")
                           : std::to_string(r.entry->width) + "x" + std::to_string(r.entry->height) + " in the directory";
    std::printf("       image %zu: %s, hotspot %s: %s\n", k + 1, what.c_str(), hotspotOf(frame, k).c_str(),
                imageLoadWords(r).c_str());
  }
}

void printTable(const Input& input, const FltImageInfo& first, const std::vector<FrameReport>& reports,
                const FileFields& f) {
  std::printf("%s: %s", shownName(input.name).c_str(), pluralFrames(first.totalPages).c_str());
  if (fieldsRead(f)) std::printf(", %zu %s", f.steps.size(), f.steps.size() == 1 ? "step" : "steps");
  std::printf(", declared size %u x %u\n", first.animWidth, first.animHeight);
  if (!f.fields.title().empty()) std::printf("title: %s\n", shownText(f.fields.title()).c_str());
  if (!f.fields.author().empty()) std::printf("author: %s\n", shownText(f.fields.author()).c_str());
  std::printf("%5s  %-9s  %5s  %-11s  %6s  %7s  %-18s  %s\n", "frame", "size", "depth", "resolution", "images",
              "hotspot", "delay", "load");
  for (size_t i = 0; i < reports.size(); i++) {
    const FrameReport& r = reports[i];
    const FieldFrame* frame = frameFields(f, i);
    // Without a probe there is no size, depth or load to fill the columns, so the reason takes
    // their place. The hotspot comes from the file's fields and can still be given.
    if (r.infoResult != kResultOk) {
      std::printf("%5zu  %s (result %d)%s\n", i + 1, resultMeaning(r.infoResult).c_str(), r.infoResult,
                  frame != nullptr ? (", hotspot " + hotspotWords(frame)).c_str() : "");
      continue;
    }
    char size[32];
    char resolution[32];
    std::snprintf(size, sizeof size, "%dx%d", r.info.width, r.info.height);
    // A dash needs both values to be 0; with one set, both are printed, as in "96x0 dpi".
    if (r.info.xResolution != 0 || r.info.yResolution != 0) {
      std::snprintf(resolution, sizeof resolution, "%dx%d dpi", r.info.xResolution, r.info.yResolution);
    } else {
      std::snprintf(resolution, sizeof resolution, "-");
    }
    std::string images = frame == nullptr ? "?" : std::to_string(frame->count);
    std::string delay;
    // The steps are preferred, since one frame can have several delays. Without them the single
    // delay the filter gave on loading is used, and a frame that did not load either shows "-".
    if (fieldsRead(f)) {
      delay = delayWords(frameJiffies(f, static_cast<int32_t>(i)));
    } else {
      delay = r.loadResult == kResultOk ? delayWords({filterDelayToJiffies(r.loaded.delay)}) : "-";
    }
    std::string load = r.loadResult == kResultOk
                           ? "ok"
                           : loadMeaning(r) + " (result " + std::to_string(r.loadResult) + ")";
    std::printf("%5zu  %-9s  %5u  %-11s  %6s  %7s  %-18s  %s\n", i + 1, size, r.info.bitsPerPixel, resolution,
                images.c_str(), hotspotWords(frame).c_str(), delay.c_str(), load.c_str());
    if (listsImages(frame)) printImageLines(input.file, static_cast<int32_t>(i + 1), *frame, f.fileSize);
  }
  if (fieldsRead(f)) {
    // The order is printed only for a file with its own sequence. Steps on frames 0 and 2 of 10
    // and 5 jiffies read "1 (10 j), 3 (5 j)".
    if (f.fields->hasSeq) {
      std::string order;
      for (const Step& step : f.steps) {
        order += (order.empty() ? "" : ", ") + std::to_string(step.frame + 1) + " (" + std::to_string(step.jiffies) + " j)";
      }
      std::printf("order: %s\n", order.c_str());
    }
    std::printf("loop: %llu j (%s ms)\n", static_cast<unsigned long long>(loopJiffies(f)),
                jiffiesToMsText(loopJiffies(f)).c_str());
  }
  std::printf("%s\n", verdict(f).c_str());
}

// One file of info; the exit status it earns.
int infoOne(const Input& input, bool json, bool firstOfMany) {
  // The name is what messages print, and the file is what gets opened.
  const std::string& path = input.name;
  const std::string& file = input.file;
  int32_t count = 0;
  FltImageInfo first{};
  if (json) {
    // Errors under --json are JSON too.
    FltPageOptions options{};
    // Frame 1 is probed directly, not through countFrames, so that a failure can be worded as JSON
    // below. What is not a regular file is never probed and takes kErrOpen as its result.
    int32_t result = isFile(file) ? probeFrame(file, 1, &first, &options) : kErrOpen;
    if (result != kResultOk) {
      // The order of the tests matters: a missing file is also not a regular file, so existence is
      // asked first, and the probe's result counts only after both.
      std::string words = !exists(file)                ? "no such file"
                          : !isFile(file)               ? "not a regular file"
                          : result == kErrBadFormat     ? notCursorWords(file, false)
                                                        : resultMeaning(result);
      // The error object takes the file's place in the array, so it needs the same separator as a
      // full report.
      std::printf("%s{\"file\": %s, \"error\": %s, \"result\": %d}", firstOfMany ? "" : ",\n",
                  jsonString(path).c_str(), jsonString(words).c_str(), result);
      return kExitFailed;
    }
    count = first.totalPages;
  } else {
    int status = countFrames(input, &count, &first);
    if (status != kExitOk) return status;
  }
  FileFields fields = readFileFields(file);
  std::vector<FrameReport> reports = inspect(file, count, fields);
  if (json) {
    if (!firstOfMany) std::printf(",\n");
    printJson(input, first, reports, fields);
  } else {
    printTable(input, first, reports, fields);
    if (reports.back().infoResult == kResultOk && count > kMaxVisitedFrames) {
      std::printf("frames %d to %d not shown: the tool visits at most %d\n", kMaxVisitedFrames + 1,
                  count, kMaxVisitedFrames);
    }
  }
  // Only the last report's probe decides the status. A frame that probes well but does not load is
  // shown as such and still leaves kExitOk. At least one report is needed here.
  return reports.back().infoResult == kResultOk ? kExitOk : kExitFailed;
}

int cmdInfo(const Args& args) {
  if (args.positional.empty()) return usage("info needs at least one FILE", "info");
  int status = kExitOk;
  bool many = args.positional.size() > 1;
  if (args.json && many) std::printf("[");
  for (size_t i = 0; i < args.positional.size(); i++) {
    if (!args.json && i > 0) std::printf("\n");
    // A failed file does not stop the ones after it, and a later success does not clear the
    // failure.
    if (infoOne(inputAt(args, i), args.json, i == 0) != kExitOk) status = kExitFailed;
  }
  // The closing bracket is written even after failures, so the array opened above stays whole.
  if (args.json) std::printf(many ? "]\n" : "\n");
  return status;
}

}  // namespace

// Every positional argument is an input here, hence kEveryInput, where extract names only its
// first because its second is the output folder.
const Command kInfoCommand = {
    "info", cmdInfo, StaticReading::kEveryInput, "info FILE... [--json]", "frames, steps, delays, hotspots, verdict",
    "usage: anitool info FILE... [--json]\n"
    "\n"
    "Prints, for every frame, what the filter reports (size, depth, resolution in\n"
    "dots per inch, whether the frame loads) and what the file holds beside it: the\n"
    "number of images in the frame's directory, the hotspot, and the delay of the\n"
    "steps that show it, in jiffies (j, 1/60 s) and milliseconds. A frame of\n"
    "several images, or of a PNG one, gets a line per image: its size, depth, BMP\n"
    "or PNG, hotspot, and whether it loads. Then the order of the steps when the\n"
    "file has one, the title and author, the time of one loop, and whether the\n"
    "editors can edit the file. Delays, order, hotspots, title and author are read\n"
    "wherever the file holds them, before or after the frames. --json prints the\n"
    "same as one JSON object per file (an array for several), errors too; every\n"
    "number's name gives its unit (delayJiffies, delayMs).\n"};

}  // namespace anitool
