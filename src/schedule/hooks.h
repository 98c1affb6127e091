// The before-and-after check around tools that change a project: baselines
// of a folder kept under the user's home folder and the comparison against
// them, the two npm scripts that take a baseline before every install and
// check after it, and the marked block of lines in four git hooks. The
// commands that print and parse live in kelt/hook.cpp; everything here
// takes values and returns values, with file access only where a baseline,
// a hook or a git config is read or written.
#ifndef KELT_SCHEDULE_HOOKS_H_
#define KELT_SCHEDULE_HOOKS_H_

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "compare/decide.h"
#include "inv/inventory.h"
#include "platform/error.h"

namespace schedule {

// ------------------------------------------------------------- baselines

// The hook folder, ~/.kelt/hooks, made (0755) when missing.
platform::Result<std::string> hookStateDir();
// 12 hex digits of the SHA-256 of the working folder, a NUL and the folder
// cleaned: the same folder name checked from elsewhere has its own key.
std::string hookKeyFor(std::string_view workingFolder, std::string_view folder);
// The key of folder from the current working folder.
platform::Result<std::string> hookKey(const std::string& folder);
// The baseline file of folder: the key and ".json" in the hook folder.
platform::Result<std::string> hookStatePath(const std::string& folder);

// Records folder as its baseline (step "installed"). A folder that walks
// into nothing, or is not there, loses its baseline; a walk that fails
// leaves an earlier baseline as it was. Only a failed write is an error.
platform::Status snapshotBaseline(const std::string& folder);

// The report page's path inside folder ("/"-separated), or "" when it
// lies outside it or is the folder itself.
std::string hookReportRel(const std::string& folder, const std::string& report);

// What a check compared: no decision when the folder walked into nothing.
struct hookComparison {
  std::optional<compare::decision> decision;
  inv::Inventory current;
};
// Walks folder (step "update") and decides it against its baseline. The
// page of an earlier check at report, inside folder, is left out so it
// never reports itself. A missing baseline or a failed walk is an error.
platform::Result<hookComparison> hookCompare(const std::string& folder, const std::string& report);

// ----------------------------------------------------------- shell words

// The tool's path as the first word of a hook or npm script: in double
// quotes, or in single quotes when it holds a character sh expands or
// ends inside double quotes ($ ` \ ").
std::string toolWord(std::string_view tool);
// The tool's path in double quotes whatever it holds: the form earlier
// builds wrote, still recognised when taking the lines back out.
std::string toolWordDoubleQuoted(std::string_view tool);
// x in single quotes, every single quote inside written as '\''.
std::string singleQuoted(std::string_view x);

// ------------------------------------------------------------ npm scripts

struct npmScript {
  std::string Name;
  std::string Body;
};
// "preinstall" (a snapshot) and "postinstall" (a check that then records
// what the install left), in that order.
std::vector<npmScript> npmScripts(std::string_view tool);

// Whether this process is the preinstall script of an npm that runs it
// only after it has changed node_modules (npm 7 on), read from what npm
// puts into its scripts' environment (event, then user agent). A snapshot
// taken then would already hold the install; the baseline the last
// install's check recorded is the picture from before it.
bool npmPreinstallAfterInstall(std::string_view event, std::string_view userAgent);

// One script's new value: nullopt deletes it.
using scriptValue = std::optional<std::string>;
// The value after adding body to current (nullopt: not a string): body
// alone, or joined after " && ", or current when it already holds body.
std::string addScript(const scriptValue& current, std::string_view body);
// The value after taking each of bodies out of current in turn: deleted
// when equal, cut when it ends with " && " + body or begins with body +
// " && ". A body in the middle of a longer value stays.
scriptValue removeScript(const scriptValue& current, const std::vector<std::string>& bodies);

// The result of editing a package.json text.
struct npmEdit {
  bool changed = false;
  std::string text;  // the whole new file when changed
};
// Adds the scripts to, or takes them out of, a package.json text. Every
// member keeps its place and every value its text; only "scripts" is
// rewritten. older lists, per script name, bodies earlier builds wrote.
// Errors: not JSON, or not an object at the top.
// The largest package.json read: real ones are a few kilobytes, the
// largest monorepo manifests well under a megabyte.
inline constexpr size_t kMaxPackageJSON = size_t{16} << 20;
platform::Result<npmEdit> editPackageJSON(std::string text, const std::vector<npmScript>& scripts,
                                          const std::vector<std::pair<std::string, std::vector<std::string>>>& older,
                                          bool remove);

// What taking the scripts out also recognises, per script name: the
// script with the tool in double quotes (when its word is now single-
// quoted) and then the known older bodies.
std::vector<std::pair<std::string, std::vector<std::string>>> npmOlderBodies(
    std::string_view tool, const std::vector<std::pair<std::string, std::vector<std::string>>>& known);

// -------------------------------------------------------------- git hooks

struct gitHook {
  std::string Name;
  std::vector<std::string> Body;  // the block's lines, the check line last
};
// pre-commit, post-commit, post-merge and post-checkout, with the check
// line of each; report is "" for no page.
std::vector<gitHook> gitHooks(std::string_view tool, std::string_view report);

inline constexpr std::string_view kBlockStart = "# >>> kelt >>>";
inline constexpr std::string_view kBlockEnd = "# <<< kelt <<<";

// The text with its first kelt block (and the line feed after it) taken
// out, and whether there was one.
std::pair<std::string, bool> stripBlock(std::string_view text);
// The block put after a first "#!" line, or in front of a text without
// one.
std::string insertBlock(std::string_view text, std::string_view name, const std::vector<std::string>& body);

// The program a hook's first line runs (the name after env when it goes
// through env), or "" when it has no "#!" line. shellInterpreter says
// whether that is a shell kelt's lines can go into: sh, bash, dash, ksh
// or zsh; a hook with no "#!" line is run by sh.
std::string hookInterpreter(std::string_view text);
bool shellInterpreter(std::string_view interpreter);

// The largest hook file read: a hook is a short script.
inline constexpr size_t kMaxHookFile = size_t{1} << 20;
// Writes or takes out the block of one hook file in folder; whether the
// file changed. Adding refuses a hook that runs another interpreter. The
// hook file is read and written only when it is a regular file (never a
// link, pipe or folder), and replaced whole, never edited in place.
platform::Result<bool> writeGitHook(const std::string& folder, const std::string& name,
                                    const std::vector<std::string>& body, bool remove);

// The git folder of the repository whose top is the current folder: .git
// itself, or the folder a ".git" file names.
platform::Result<std::string> gitDir();
// Where a git folder keeps its hooks and config: the folder its
// "commondir" file names (a linked worktree), else the folder itself.
std::string gitCommonDir(const std::string& gitFolder);

struct gitConfigSource {
  std::string name;  // as messages name it
  std::string file;
};
// The config files git reads, earlier ones overridden by later ones.
std::vector<gitConfigSource> gitConfigFiles(const std::string& gitFolder);

// The longest config line read; a longer one ends the reading of its file.
inline constexpr size_t kMaxConfigLine = 65536;
// The largest config file read: far above any real one.
inline constexpr size_t kMaxConfigFile = size_t{16} << 20;
// Hands out the lines of a stream read through read (which returns the
// bytes it put into the buffer, 0 at the end, or below 0 on an error),
// holding at most kMaxConfigLine bytes of a line at any time.
class configLines {
 public:
  using ReadFn = std::function<long(char* buf, size_t n)>;
  explicit configLines(ReadFn read) : read_(std::move(read)) {}
  // The next line without its line feed; false at the end, on a read
  // error, or at a line over the limit.
  bool next(std::string& line);
  // The most bytes of one line held at once so far.
  size_t mostHeld() const { return most_; }

 private:
  ReadFn read_;
  std::string buf_;
  size_t pos_ = 0;
  bool done_ = false;
  size_t most_ = 0;
};
// The core.hooksPath value set in config text read through lines ("" when
// none); the last setting wins.
std::string hooksPathIn(configLines& lines);
// The same for a file; a file that cannot be read (or is not a regular
// file, a link to one aside) gives "".
std::string coreHooksPath(const std::string& file);
// The hooks folder a config sets and the name of the source that set it
// last; both empty when none does.
std::pair<std::string, std::string> hooksPathOverride(const std::string& gitFolder);

}  // namespace schedule

#endif  // KELT_SCHEDULE_HOOKS_H_
