// The program's entry: reads the first command-line word, hands a command
// word to its handler, treats anything else as the plain run after taking
// the plain run's own options off, answers a mistyped command word with the
// nearest one, and turns every outcome into the exit code.
#ifndef KELT_KELT_FRONTDOOR_H_
#define KELT_KELT_FRONTDOOR_H_

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/regex.h"

namespace kelt {

using Words = std::vector<std::string>;
// A command handler: the words after its command word; an error ends the
// process with 2 after "kelt: %v", none with 0. A handler that found
// something ends the process itself (finish).
using Handler = std::function<platform::Status(const Words&)>;
// The plain run kelt <path> [name]: an exit code, or an error.
using LookFn = std::function<platform::Result<int>(const std::string& path, const std::string& name)>;

// The 22 command words offered as suggestions; their order settles ties.
extern const std::vector<std::string_view> commandNames;

// State of one plain run that the front door sets.
inline std::string reportPath;
inline bool sarifMode = false;

// A copies-file line: a time, then the witness line. Groups: time, target
// tag, height, tool fingerprint, loud count.
const platform::Regex& witnessLinePattern();

// The npm scripts the npm hook writes: script name to its command texts.
const std::vector<std::pair<std::string, std::vector<std::string>>>& knownNpmHookBodies();

// Builds the read-only tables of the libraries, before the command line is
// read, each library's through its own Init in a fixed order.
void buildTables();

// Builds the read-only tables of this subsystem, in their fixed order.
void startUp();

// The closest command word, or "" when none is close enough.
std::string nearestCommand(std::string_view word);

struct ReportWords {
  Words rest;
  std::string path;  // "" without the option
};
// Takes --report <file> and --report=<file> off words.
platform::Result<ReportWords> takeReportFlag(const Words& words);

// The short usage (for standard error) and the long help.
const std::string& shortUsage();
const std::string& longHelp();

// The answer of a command, or of the plain run, that this build lacks.
platform::Status notInThisBuild(std::string_view what);

// What the front door dispatches to; tests give their own.
struct Dispatch {
  LookFn look;
  std::vector<std::pair<std::string, Handler>> commands;
};
// The handlers of this build.
Dispatch defaultDispatch();

// Runs the command line (the words after the program name) and returns the
// exit code. Messages go to Err(), help and results to Out().
int frontDoor(const Words& words, const Dispatch& d);

}  // namespace kelt

#endif  // KELT_KELT_FRONTDOOR_H_
