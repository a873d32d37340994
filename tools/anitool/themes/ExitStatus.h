// The statuses anitool exits with. The theme commands are the lowest layer
// that returns one (a theme import or export is a whole command's work);
// the command line returns them for every other command.
#ifndef ANITOOL_EXITSTATUS_H
#define ANITOOL_EXITSTATUS_H

namespace anitool {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // the file, a picture or the filter refused
constexpr int kExitUsage = 2;   // the command line itself is wrong

}  // namespace anitool

#endif
