// The demo command: a sample cursor drawn, built, edited, inspected and
// exported by the tool's own commands, each shown as it runs.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "pictures/Demo.h"
#include "pictures/Picture.h"

namespace anitool {

namespace {

// Builds a sample cursor by running the tool's own command lines. cmdDemo first writes the
// pictures as PNG files under OUTDIR/pictures, then walks a fixed table of steps; demoStep prints
// each as a shell line and gives the same words to runCommandLine. The steps share one demo.ani,
// so each relies on the frames the earlier ones left, and the first that fails ends the demo with
// its status.
int demoStep(const std::vector<std::string>& words) {
  std::string line = "$ anitool";
  for (const std::string& w : words) line += " " + w;
  std::printf("\n%s\n", line.c_str());
  // Flushed so that the line stands ahead of whatever the command writes to stderr while stdout is
  // buffered.
  std::fflush(stdout);
  return runCommandLine(words);
}

int cmdDemo(const Args& args) {
  if (args.positional.size() > 1) return usage("demo takes at most one OUTDIR", "demo");
  namespace fs = std::filesystem;
  fs::path outdir = args.positional.empty() ? "anitool-demo" : args.positional[0];
  fs::path pictures = outdir / "pictures";
  std::error_code error;
  // A folder that already exists is no error here, so the demo can run again in the same OUTDIR.
  fs::create_directories(pictures, error);
  if (error) return fail(pictures.string(), "cannot create the folder: " + error.message());

  std::vector<std::string> spin;
  for (int32_t i = 0; i < kSpinnerFrames; i++) {
    spin.push_back((pictures / ("spin-" + std::to_string(i + 1) + ".png")).string());
    std::string detail;
    if (writePng(spin.back(), drawSpinnerFrame(i), &detail) != PngStatus::kOk) {
      return fail(spin.back(), "cannot write: " + detail);
    }
  }
  std::string stray = (pictures / "stray.png").string();
  std::string detail;
  if (writePng(stray, drawStrayFrame(), &detail) != PngStatus::kOk) {
    return fail(stray, "cannot write: " + detail);
  }
  std::printf("drew %d spinner frames and a stray frame in %s\n", kSpinnerFrames, pictures.string().c_str());

  const std::string ani = (outdir / "demo.ani").string();
  // The frame numbers hold only in this order. Create makes 3 frames and delete leaves 2; five
  // adds make 7 with the stray last; --at 5 puts spin[4] in its place and moves the stray to 8,
  // where replace swaps it for spin[7]. The table needs at least 8 spinner frames, and --force
  // lets a second run replace demo.ani.
  const std::vector<std::vector<std::string>> steps = {
      {"create", ani, spin[0], spin[1], stray, "--depth", "24", "--delay", "80", "--hotspot", "16,16",
       "--force"},
      {"delete", ani, "3"},
      {"add", ani, spin[2], "--depth", "8"},
      {"add", ani, spin[3], "--depth", "8"},
      {"add", ani, spin[5], "--depth", "4"},
      {"add", ani, spin[6], "--depth", "1"},
      {"add", ani, stray, "--depth", "8"},
      {"add", ani, spin[4], "--at", "5", "--depth", "4"},
      {"replace", ani, "8", spin[7], "--depth", "8"},
      {"timing", ani, "--delay", "80"},
      {"info", ani},
      {"extract", ani, (outdir / "frames").string()},
      {"preview", ani, (outdir / "preview.gif").string()},
      {"xcursor", ani, (outdir / "demo-cursor").string()},
  };
  for (const std::vector<std::string>& step : steps) {
    int status = demoStep(step);
    if (status != kExitOk) return status;
  }
  std::printf("\nthe frames side by side: %s\n", (outdir / "frames" / "sheet.png").string().c_str());
  std::printf("the animation: %s\n", (outdir / "preview.gif").string().c_str());
  return kExitOk;
}

}  // namespace

const Command kDemoCommand = {
    "demo", cmdDemo, StaticReading::kNone, "demo [OUTDIR]", "build, edit and extract a sample cursor",
    "usage: anitool demo [OUTDIR]\n"
    "\n"
    "Draws an eight-frame spinner, builds OUTDIR/demo.ani from it at several depths\n"
    "(create, add with --at, replace, delete, timing), prints its info, extracts its\n"
    "frames and sheet to OUTDIR/frames, and writes OUTDIR/preview.gif and the X11\n"
    "cursor OUTDIR/demo-cursor. OUTDIR defaults to anitool-demo.\n"};

}  // namespace anitool
