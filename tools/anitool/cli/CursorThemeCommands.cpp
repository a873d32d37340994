// The theme command's rows: "theme import", "theme export" and "theme build", each with
// options of its own, parsed from the one option table like every command.
#include <unistd.h>

#include <cstdio>

#include "cli/CommandLine.h"
#include "files/Shown.h"
#include "themes/CursorNames.h"
#include "themes/Theme.h"

namespace anitool {

namespace {

// Turns the parsed arguments of theme import, theme export and theme build into request structs
// and hands them to importTheme, exportTheme and buildTheme, whose status becomes the command's.
// Import and export also take --json: the request then points to a ThemeReport, and once the call
// is back printJsonReport prints that report as one JSON document and passes the status through
// unchanged. The JSON is printed piece by piece with its commas placed by hand, so a key added to
// it must bring its own separator. The constants at the end tie each command's name to its
// function and help.
std::string jsonList(const std::vector<std::string>& words) {
  std::string list;
  for (const std::string& word : words) list += (list.empty() ? "" : ", ") + jsonString(word);
  return "[" + list + "]";
}

// sameAs, file and leftOut appear only when they hold something, so a reader of the JSON has to
// test for them; the other keys are always there. Each optional key brings its own leading comma,
// which works because role and source are printed before it.
void printJsonRole(const ThemeRole& r) {
  std::printf("{\"role\": %s, \"source\": %s", jsonString(r.role).c_str(), jsonString(r.source).c_str());
  if (!r.sameAs.empty()) std::printf(", \"sameAs\": %s", jsonString(r.sameAs).c_str());
  if (!r.file.empty()) std::printf(", \"file\": %s", jsonString(r.file).c_str());
  if (!r.problem.empty()) std::printf(", \"leftOut\": %s", jsonString(r.problem).c_str());
  std::printf(", \"frames\": %zu, \"steps\": %zu, \"sizes\": [", r.frames, r.steps);
  for (size_t k = 0; k < r.sizes.size(); k++) {
    const ThemeSize& size = r.sizes[k];
    std::printf("%s{\"width\": %d, \"height\": %d, \"hotspotX\": %d, \"hotspotY\": %d}", k == 0 ? "" : ", ",
                size.width, size.height, size.hotspotX, size.hotspotY);
  }
  std::printf("], \"names\": %s}", jsonList(r.names).c_str());
}

// The whole command as one document: every role, every note in the order
// the command made them, the counts of its last line, and the exit status.
// from: "source" (import) or "theme" (export).
int printJsonReport(const char* from, const std::string& source, const std::string& out, const ThemeReport& r,
                    bool exporting, int status) {
  std::printf("{\"%s\": %s, \"out\": %s, \"written\": %s, \"exitStatus\": %d", from, jsonString(source).c_str(),
              jsonString(out).c_str(), r.written ? "true" : "false", status);
  // Needs both nothing written and at least one note. A run that wrote its output gets no error
  // key, even if its exit status is not 0.
  if (!r.written && !r.notes.empty()) {
    // What stopped it: the last note, as its line would say it.
    const Note& last = r.notes.back();
    std::printf(",\n \"error\": %s",
                jsonString(last.subject.empty() ? last.text : last.subject + ": " + last.text).c_str());
  }
  std::printf(",\n \"roles\": [");
  for (size_t i = 0; i < r.roles.size(); i++) {
    std::printf("%s\n  ", i == 0 ? "" : ",");
    printJsonRole(r.roles[i]);
  }
  std::printf("],\n \"notes\": [");
  for (size_t i = 0; i < r.notes.size(); i++) {
    const Note& note = r.notes[i];
    std::printf("%s\n  {", i == 0 ? "" : ",");
    if (!note.subject.empty()) std::printf("\"subject\": %s, ", jsonString(note.subject).c_str());
    std::printf("\"text\": %s}", jsonString(note.text).c_str());
  }
  // The counts differ by direction: export tells its files, import its further cursors, names and
  // inherited theme. An empty inherits becomes a JSON null, not an empty string.
  std::printf("],\n \"summary\": {\"name\": %s, \"roles\": %zu, \"ofRoles\": %zu, ", jsonString(r.name).c_str(),
              r.roleCount, kRoleCount);
  if (exporting) {
    std::printf("\"files\": %zu, ", r.files);
  } else {
    std::printf("\"moreCursors\": %zu, \"names\": %zu, \"inherits\": %s, ", r.extraCount, r.names,
                r.inherits.empty() ? "null" : jsonString(r.inherits).c_str());
  }
  std::printf("\"missing\": %s}}\n", jsonList(r.missing).c_str());
  return status;
}

int cmdThemeImport(const Args& args) {
  if (args.positional.size() != 2) return usage("theme import needs SOURCE and OUT", "theme import");
  // Only args.sizes is copied into the request, so without this refusal the word all would be
  // dropped in silence.
  if (args.allSizes) {
    return usage("--sizes all is theme export's; give theme import the sizes, N,N,...", "theme import");
  }
  ImportRequest request;
  request.source = args.positional[0];
  request.out = args.positional[1];
  request.name = args.name;
  request.force = args.force;
  request.jobs = args.jobs;
  request.sizes = args.sizes;
  // Progress is asked for only when stderr is a terminal, so a log or a pipe gets none.
  request.progress = isatty(STDERR_FILENO) != 0;
  if (!args.json) return importTheme(request, stdout, stderr);
  ThemeReport report;
  // The request only points to this local, so the import has to be over before the report is
  // printed, and both must happen before this function returns.
  request.report = &report;
  int status = importTheme(request, stdout, stderr);
  return printJsonReport("source", request.source, request.out, report, false, status);
}

int cmdThemeExport(const Args& args) {
  if (args.positional.size() != 2) return usage("theme export needs XTHEME and OUT", "theme export");
  ExportRequest request;
  request.theme = args.positional[0];
  request.out = args.positional[1];
  request.name = args.name;
  request.force = args.force;
  // 0 means that --size was not given; the default of ExportRequest then stands.
  if (args.size != 0) request.size = args.size;
  request.sizes = args.sizes;
  // A pack keeps every size its theme holds unless a size is asked for:
  // --size N alone still gives the one size a script asked for.
  request.allSizes = args.allSizes || (args.size == 0 && args.sizes.empty());
  request.maxOutputBytes = maxOutputBytes(args);
  if (!args.json) return exportTheme(request, stdout, stderr);
  ThemeReport report;
  request.report = &report;
  int status = exportTheme(request, stdout, stderr);
  return printJsonReport("theme", request.theme, request.out, report, true, status);
}

int cmdThemeBuild(const Args& args) {
  // Only CONFIG is positional. The folders come from --bitmaps and --out, so this count says
  // nothing about whether those were given.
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

// The word that leads to both; its help is both of theirs.
const Command kThemeCommand = {"theme", nullptr, StaticReading::kNone, nullptr, nullptr, nullptr};

// The two-word name is also what cmdThemeImport passes to usage(), so a rename has to change both.
const Command kThemeImportCommand = {"theme import", cmdThemeImport, StaticReading::kNone,
                                     "theme import SOURCE OUT [--name N] [--force] [--jobs N] [--sizes LIST] [--json]",
                                     "an X11 cursor theme from a pack", kThemeImportHelp};

const Command kThemeExportCommand = {"theme export", cmdThemeExport, StaticReading::kNone,
                                     "theme export XTHEME OUT [--size N] [--sizes LIST] [--name N] [--force] [--max-output-mb N] [--json]",
                                     "a pack from an X11 cursor theme", kThemeExportHelp};

const Command kThemeBuildCommand = {"theme build", cmdThemeBuild, StaticReading::kNone,
                                    "theme build CONFIG --bitmaps DIR --out OUTDIR [--platforms P] [--name N] [--jobs N] [--force]",
                                    "an X11 theme and a pack from a build config", kThemeBuildHelp};

}  // namespace anitool
