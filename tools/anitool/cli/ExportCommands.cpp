// The exports: an X11 cursor (xcursor) and an animated GIF (preview), each
// from every step of the cursor.
#include <cctype>
#include <cstdio>
#include <string>

#include "cli/CommandLine.h"
#include "cli/CursorReports.h"
#include "cursor/Playback.h"
#include "files/Paths.h"
#include "outputs/OutputLimit.h"
#include "outputs/Preview.h"
#include "outputs/Xcursor.h"

namespace anitool {

namespace {

// Why a frame of the cursor did not load, and that nothing was written.
int failedLoad(const Input& input, const LoadFailure& failure, const char* command) {
  // Works from the frame and image numbers in failure, which count from 1, and returns the exit
  // status that fail gives. An image of 0 means the frame's own probe describes what failed. Any
  // other number picks one image of that frame, whose values then replace the probed ones.
  FrameReport report;
  FltPageOptions options{};
  // The frame is probed again because LoadFailure gives the result and the position, while
  // loadMeaning also needs the frame's depth and size.
  report.infoResult = probeFrame(input.file, failure.frame, &report.info, &options);
  report.loadResult = failure.result;
  std::string subject = input.name + " frame " + std::to_string(failure.frame);
  if (failure.image != 0) {
    // Another size of the frame: said in terms of that image.
    FileFields fields = readFileFields(input.file);
    const FieldFrame* frame = frameFields(fields, static_cast<size_t>(failure.frame - 1));
    // The lookup can come up empty, with no such frame or fewer images than failure.image. The
    // probed values then stay in the report, and the subject still names the image.
    if (frame != nullptr && static_cast<size_t>(failure.image) <= imagesOf(*frame).size()) {
      const FieldImage& e = imagesOf(*frame)[static_cast<size_t>(failure.image - 1)];
      // These must be set before loadMeaning reads the report, or a failure in, say, image 3 would
      // be explained with the probed frame's depth and size.
      report.info.bitsPerPixel = e.bitsPerPixel;
      report.info.width = e.imageWidth;
      report.info.height = e.imageHeight;
    }
    subject += " image " + std::to_string(failure.image);
  }
  // loadMeaning is used only when the probe succeeded, since otherwise report.info has nothing
  // reliable to explain the failure with. The plain meaning of the result code stands in for it.
  std::string words = report.infoResult == kResultOk ? loadMeaning(report) : resultMeaning(failure.result);
  return fail(subject, words + " (result " + std::to_string(failure.result) + "); no " + command + " written");
}

// What the export of a cursor holds, from its probes and directories, or a
// message about why not: nothing is decoded before the output is budgeted.
int planForExport(const Input& input, const std::string& out, const char* command, bool everySize,
                  PlaybackPlan* plan) {
  const std::string& path = input.name;
  // Checked before any frame is counted or probed, because a finished export replaces OUT and
  // would here destroy the cursor being read.
  if (sameFile(path, out)) return fail(out, "is the cursor itself; not replaced");
  int32_t count = 0;
  FltImageInfo first{};
  int status = countFrames(input, &count, &first);
  if (status != kExitOk) return status;
  // A cursor with exactly kMaxVisitedFrames frames still passes. The check comes before
  // planPlayback so that an excessive count is refused without planning its frames.
  if (count > kMaxVisitedFrames) {
    return fail(path, "has " + pluralFrames(count) + "; the tool visits at most " + std::to_string(kMaxVisitedFrames));
  }
  LoadFailure failure;
  if (planPlayback(input.file, count, everySize, plan, &failure) == kResultOk) return kExitOk;
  return failedLoad(input, failure, command);
}

std::string pluralSteps(size_t count) { return std::to_string(count) + (count == 1 ? " step" : " steps"); }

int cmdXcursor(const Args& args) {
  if (args.positional.size() != 2) return usage("xcursor needs FILE and OUT", "xcursor");
  if (args.allSizes) return usage("--sizes all is theme export's; give xcursor the sizes, N,N,...", "xcursor");
  const Input input = inputAt(args, 0);
  const std::string& path = input.name;
  const std::string& out = args.positional[1];
  PlaybackPlan plan;
  int status = planForExport(input, out, "X11 cursor", true, &plan);
  if (status != kExitOk) return status;
  // The sizes must be in the plan before the image count and the bytes are taken from it, or both
  // limits below would be checked against the wrong set of images.
  plan.sizes = args.sizes;
  uint64_t images = xcursorImageCount(plan);
  // A cursor of one size has an image per step, and is told in steps.
  std::string counted = pluralSteps(plan.steps.size());
  // With 12 steps at --sizes 24,32,48 there are 36 images, so the text becomes "12 steps of
  // several sizes, 36 images". With one size the two numbers agree and "12 steps" is enough.
  if (images != plan.steps.size()) counted += " of several sizes, " + std::to_string(images) + " images";
  // This comes before the byte limit because --max-output-mb can raise that one but not this one.
  // Exactly kXcursorMaxImages images are accepted; 700 steps at 100 sizes make 70000 and are
  // refused.
  if (images > kXcursorMaxImages) {
    return fail(path, "has " + counted + "; libXcursor reads an X11 cursor of at most " +
                          std::to_string(kXcursorMaxImages) + (images != plan.steps.size() ? " images" : "") +
                          ", so no option lifts this; nothing written");
  }
  uint64_t bytes = xcursorImageBytes(plan);
  if (bytes > maxOutputBytes(args)) {
    return refuseOverLimit(out, "the X11 cursor's images would come to " + megabytes(bytes) + " (" + counted + ")",
                           args);
  }
  std::string detail;
  LoadFailure failure;
  if (!writeXcursor(out, input.file, &plan, &failure, &detail)) {
    // A result other than kResultOk means that a frame failed to load during the writing, so the
    // message is about the cursor. Otherwise the output failed, and detail says why.
    if (failure.result != kResultOk) return failedLoad(input, failure, "X11 cursor");
    return fail(out, "cannot write: " + detail);
  }
  std::printf("%s: X11 cursor of %s written from %s\n", out.c_str(), counted.c_str(), path.c_str());
  return kExitOk;
}

bool endsWithGif(const std::string& name) {
  // The shortest name that passes is five characters, such as "a.gif". The check also keeps size()
  // - 4 below from wrapping around on names shorter than the extension.
  if (name.size() < 5) return false;  // a name before the extension
  return lowerAscii(name.substr(name.size() - 4)) == ".gif";
}

int cmdPreview(const Args& args) {
  if (args.positional.size() != 2) return usage("preview needs FILE and OUT.gif", "preview");
  const Input input = inputAt(args, 0);
  const std::string& path = input.name;
  const std::string& out = args.positional[1];
  // Tested before the plan is made, so a wrong extension is a usage error whatever the cursor
  // holds. Case does not matter: OUT.GIF passes.
  if (!endsWithGif(out)) return usage("preview writes a GIF: OUT.gif must end in .gif, not '" + out + "'", "preview");
  PlaybackPlan plan;
  // Passes false for everySize because the GIF shows only the first image of each frame, while
  // xcursor passes true to plan them all.
  int status = planForExport(input, out, "preview", false, &plan);
  if (status != kExitOk) return status;
  // Any value other than white or black, including none given, falls through to the checker.
  Background background = args.background == "white"   ? Background::kWhite
                          : args.background == "black" ? Background::kBlack
                                                       : Background::kChecker;
  // Zero stands for no --scale given, so it is replaced before the scale reaches the size
  // estimate, the writer or a message.
  int32_t scale = args.scale != 0 ? args.scale : 2;
  // The scale counts in both directions: at a byte a pixel, ten steps of 32 x 32 at scale 2 are 64
  // x 64 x 10 = 40960 bytes, and scale 4 takes four times that.
  uint64_t bytes = previewBytes(plan, scale);
  if (bytes > maxOutputBytes(args)) {
    return refuseOverLimit(out, "the preview would come to " + megabytes(bytes) + " decoded (" +
                                    pluralSteps(plan.steps.size()) + " at --scale " + std::to_string(scale) + ")",
                           args);
  }
  std::string detail;
  LoadFailure failure;
  // The limit is passed on as well, because the estimate above covers the decoded pixels and the
  // writer holds the file itself to the same number.
  if (!writePreview(out, input.file, &plan, scale, background, maxOutputBytes(args), &failure, &detail)) {
    if (failure.result != kResultOk) return failedLoad(input, failure, "preview");
    // The writer reports reaching the limit through detail, with failure.result left at kResultOk.
    // This test must precede the general one below, or the user would see a write error instead of
    // the refusal.
    if (detail == kOutputOverLimit) return refuseOverLimit(out, "the preview reached the limit as it was written; not replaced", args);
    return fail(out, "cannot write: " + detail);
  }
  std::printf("%s: preview of %s written from %s\n", out.c_str(), pluralSteps(plan.steps.size()).c_str(),
              path.c_str());
  return kExitOk;
}

}  // namespace

// The 65536 images and 256 MB in the help are typed out by hand, so a change to kXcursorMaxImages
// or to the default limit needs the same change here.
const Command kXcursorCommand = {
    "xcursor", cmdXcursor, StaticReading::kFirstInput,
    "xcursor FILE OUT [--sizes LIST] [--max-output-mb N]", "an X11 cursor file for a desktop theme",
    "usage: anitool xcursor FILE OUT [--sizes LIST] [--max-output-mb N]\n"
    "\n"
    "Writes OUT as an X11 cursor (written by libXcursor) with every step of the\n"
    "cursor in every size its frame holds, each image with its own nominal size\n"
    "(its larger side) and hotspot and the step's delay, for a desktop theme's\n"
    "cursors/ folder. --sizes LIST (nominal sizes of 1 to 256, each once, such as\n"
    "24,32,48,64) writes each step at those sizes instead: a frame's own image of a\n"
    "size as it is, else its largest image scaled to it (by its larger side,\n"
    "keeping its aspect) with its hotspot. A cursor of more than 65536 images\n"
    "(steps times sizes) is refused: libXcursor reads no more. So is one whose\n"
    "images, as a reader holds them (4 bytes a pixel, every step, scaled ones too),\n"
    "come to more than N MB (default 256). OUT is replaced only when it is written\n"
    "whole.\n"};

// The defaults named in the help, checker and 2, are set in cmdPreview and must be kept in step
// with it.
const Command kPreviewCommand = {
    "preview", cmdPreview, StaticReading::kFirstInput,
    "preview FILE OUT.gif [--scale N] [--background B] [--max-output-mb N]", "an animated GIF",
    "usage: anitool preview FILE OUT.gif [--scale N] [--background checker|white|black]\n"
    "       [--max-output-mb N]\n"
    "\n"
    "Writes an animated GIF that plays the cursor's steps with their delays, each\n"
    "frame's first image blended by its alpha over the background (default\n"
    "checker), each pixel N x N (default 2). OUT.gif must end in .gif. A preview\n"
    "that a reader would hold as more than N MB (a byte a pixel of every step;\n"
    "default 256) is refused before it is written, and the file stops at N MB.\n"
    "OUT.gif is replaced only when it is written whole.\n"};

}  // namespace anitool
