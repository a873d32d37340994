// anitool: inspect, extract, build and edit animated cursors (.ani) from the
// command line, through the filter's four entry points. The commands and
// their options are tables (CommandLine.cpp); this is the dispatch.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cursor/AniHost.h"
#include "cursor/StaticCursor.h"

namespace anitool {

int runCommandLine(const std::vector<std::string>& words) {
  const Command* command = findCommand(words[0]);
  if (command == nullptr) return usage("unknown command '" + words[0] + "'", "");
  size_t first = 1;
  // The command line asks for --json: its usage errors are JSON too.
  setJsonErrors(asksForJsonUsage(words, 1));
  if (command->handler == nullptr) {
    if (words.size() < 2) return usage(std::string(command->name) + " needs " + subcommandWords(*command), command->name);
    const Command* sub = findCommand(std::string(command->name) + " " + words[1]);
    if (sub == nullptr || sub->handler == nullptr) {
      // A subcommand's --help is its own (below); any other, the word's.
      if (asksForHelp(words, 1)) {
        printCommandHelp(*command);
        return kExitOk;
      }
      return usage("unknown " + std::string(command->name) + " command '" + words[1] + "'", command->name);
    }
    command = sub;
    first = 2;
  }
  if (asksForHelp(words, first)) {
    printCommandHelp(*command);
    return kExitOk;
  }
  Args args;
  std::string problem = parseArgs(*command, words, first, &args);
  if (!problem.empty()) return usage(problem, helpName(*command).c_str());
  // The reading commands read a static cursor where it lies, as the filter
  // reads it with kPageArgb; one that is also the command's output is refused.
  args.files = args.positional;
  StaticInputs statics;
  std::string input;
  if (!statics.take(command->staticInputs, &args.files, &input, &problem)) return fail(input, problem);
  return command->handler(args);
}

}  // namespace anitool

int main(int argc, char** argv) {
  using namespace anitool;
  if (argc < 2) {
    printToolHelp(stderr);
    return kExitUsage;
  }
  std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    printToolHelp(stdout);
    return kExitOk;
  }
  setKernelSyncs(false);
  return runCommandLine(std::vector<std::string>(argv + 1, argv + argc));
}
