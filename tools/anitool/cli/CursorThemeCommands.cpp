// The theme command's rows: "theme import", "theme export" and "theme build", each with
// options of its own, parsed from the one option table like every command.
#include <unistd.h>

#include <cstdio>

#include "cli/CommandLine.h"
#include "themes/Theme.h"

namespace anitool {

namespace {

int cmdThemeImport(const Args& args) {
  if (args.positional.size() != 2) return usage("theme import needs SOURCE and OUT", "theme");
  if (args.allSizes) return usage("--sizes all is theme export's; give theme import the sizes, N,N,...", "theme");
  ImportRequest request;
  request.source = args.positional[0];
  request.out = args.positional[1];
  request.name = args.name;
  request.force = args.force;
  request.jobs = args.jobs;
  request.sizes = args.sizes;
  request.progress = isatty(STDERR_FILENO) != 0;
  return importTheme(request, stdout, stderr);
}

int cmdThemeExport(const Args& args) {
  if (args.positional.size() != 2) return usage("theme export needs XTHEME and OUT", "theme");
  ExportRequest request;
  request.theme = args.positional[0];
  request.out = args.positional[1];
  request.name = args.name;
  request.force = args.force;
  if (args.size != 0) request.size = args.size;
  request.sizes = args.sizes;
  request.allSizes = args.allSizes;
  request.maxOutputBytes = maxOutputBytes(args);
  return exportTheme(request, stdout, stderr);
}

int cmdThemeBuild(const Args& args) {
  if (args.positional.size() != 1) return usage("theme build needs CONFIG", "theme build");
  BuildRequest request;
  request.config = args.positional[0];
  request.bitmaps = args.bitmaps;
  request.out = args.outFolder;
  request.name = args.name;
  request.platforms = args.platforms;
  request.force = args.force;
  request.jobs = args.jobs;
  request.progress = isatty(STDERR_FILENO) != 0;
  request.maxOutputBytes = maxOutputBytes(args);
  return buildTheme(request, stdout, stderr);
}

}  // namespace

// The word that leads to both; its help covers both.
const Command kThemeCommand = {"theme", nullptr, StaticReading::kNone, nullptr, nullptr, kThemeHelp};

const Command kThemeImportCommand = {"theme import", cmdThemeImport, StaticReading::kNone,
                                     "theme import SOURCE OUT [--name N] [--force] [--jobs N] [--sizes LIST]",
                                     "an X11 cursor theme from a pack", kThemeHelp};

const Command kThemeExportCommand = {"theme export", cmdThemeExport, StaticReading::kNone,
                                     "theme export XTHEME OUT [--size N] [--sizes LIST] [--name N] [--force] [--max-output-mb N]",
                                     "a pack from an X11 cursor theme", kThemeHelp};

const Command kThemeBuildCommand = {"theme build", cmdThemeBuild, StaticReading::kNone,
                                    "theme build CONFIG --bitmaps DIR --out OUTDIR [--platforms P] [--name N] [--jobs N] [--force]",
                                    "an X11 theme and a pack from a build config", kThemeBuildHelp};

}  // namespace anitool
