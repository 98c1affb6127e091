// The hook command: hook snapshot and hook check keep and compare a
// project folder's baseline, hook npm puts the two around every npm
// install, hook git puts a check into four git hooks. The check never
// fails over what it finds, so it can sit inside an install or a commit.
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>

#include "console/ui.h"
#include "inv/inventory.h"
#include "kelt/frontdoor.h"
#include "kelt/pipeline.h"
#include "kelt/report.h"
#include "kelt/schedcmd.h"
#include "platform/fileio.h"
#include "platform/flags.h"
#include "platform/paths.h"
#include "platform/quote.h"
#include "report/screen.h"
#include "schedule/hooks.h"
#include "schedule/schedule.h"
#include "store/store.h"

namespace kelt {

using namespace console;
namespace flags = platform::flags;
using platform::Error;
using platform::Fail;

namespace {

platform::Result<std::string> tool() {
  auto t = schedule::toolPath();
  if (!t) return Fail(Error::Wrap("cannot find where this program lives", t.error()));
  return t;
}

platform::Status hookSnapshot(const Words& args) {
  flags::FlagSet fs("snapshot");
  std::string dir;
  fs.String(&dir, "dir", "node_modules", "the folder to record");
  parseOrFinish(fs, args);
  const char* event = std::getenv("npm_lifecycle_event");
  const char* agent = std::getenv("npm_config_user_agent");
  if (schedule::npmPreinstallAfterInstall(event ? event : "", agent ? agent : "")) return {};
  return schedule::snapshotBaseline(dir);
}

platform::Status hookCheck(const Words& args) {
  flags::FlagSet fs("check");
  std::string dir, label, page;
  bool json = false, sarif = false, record = false;
  fs.String(&dir, "dir", "node_modules", "the folder to check");
  fs.String(&label, "label", "what the install changed", "the line printed above the report");
  fs.Bool(&json, "json", false, "print the machine-readable record instead of the screen");
  fs.Bool(&sarif, "sarif", false, "print the same findings as SARIF 2.1.0, for security tooling");
  fs.Bool(&record, "record", false, "after reporting, make what was read the new baseline");
  fs.String(&page, "report", "", "also write the readable HTML page of this check to this file");
  parseOrFinish(fs, args);
  if (json && sarif) return Fail("hook check writes one format at a time, so pick --json or --sarif");
  if (!page.empty()) {
    if (auto ok = checkReportPath(page); !ok) return ok;
  }

  // Nothing to compare against, or nothing readable: an install or a
  // commit is never held up over it.
  auto cmp = schedule::hookCompare(dir, page);
  if (!cmp) {
    auto path = schedule::hookStatePath(dir);
    if (record) {
      struct stat st;
      if (::lstat(dir.c_str(), &st) != 0 && errno == ENOENT) {
        // A folder that is gone has nothing to compare against next time.
        (void)schedule::snapshotBaseline(dir);
        return {};
      }
      if (path && ::access(path->c_str(), F_OK) != 0) {
        // The first check that records starts the baseline.
        (void)schedule::snapshotBaseline(dir);
        return {};
      }
    }
    // A baseline that is there but does not read (cut by a crash or a full
    // disk, or written over) would silence every later check for good, so
    // it is said, and with --record laid again.
    if (path && ::access(path->c_str(), F_OK) == 0) {
      if (auto baseline = inv::Load(*path); !baseline) {
        PrintErr("kelt hook: the baseline of {} could not be read, so nothing was compared: {}\n", screenSafe(dir),
                 screenSafe(baseline.error().message()));
        if (!record) {
          PrintErr("kelt hook: lay it again with: kelt hook snapshot --dir {}\n", screenSafe(dir));
        } else if (auto s = schedule::snapshotBaseline(dir); !s) {
          PrintErr("kelt hook: no new baseline could be laid: {}\n", screenSafe(s.error().message()));
        } else if (inv::Load(*path)) {
          PrintErr("kelt hook: a new baseline was laid, so the next check compares with what is there now\n");
        } else {
          PrintErr("kelt hook: no new baseline could be laid, because {} could not be read\n", screenSafe(dir));
        }
      }
    }
    return {};
  }
  if (!cmp->decision) {
    if (record) (void)schedule::snapshotBaseline(dir);
    return {};
  }
  const compare::decision& d = *cmp->decision;
  const bool screen = !json && !sarif;
  platform::Status out;
  if (json) {
    out = writeDiffJSON(d, dir);
  } else if (sarif) {
    out = writeSARIF(d, dir);
  } else {
    Print("\n  kelt hook: {}\n\n", dim(label));
    report::printDecision(d);
    out = OutStatus();
  }
  // A report nobody got must not become the baseline it is measured from.
  if (!out) return out;
  if (!page.empty()) {
    reportPath = page;
    writeReportPage(&d, dir, label, screen);
  }
  if (record) {
    if (auto path = schedule::hookStatePath(dir)) (void)cmp->current.Write(*path);
  }
  return {};
}

platform::Status hookNpm(bool remove) {
  auto t = tool();
  if (!t) return std::unexpected(t.error());
  auto text = platform::ReadBoundedFile("package.json", schedule::kMaxPackageJSON);
  if (!text && text.error().IsNotExist()) return Fail(Error::Wrap("no package.json here", text.error()));
  if (!text) return std::unexpected(text.error());
  const auto scripts = schedule::npmScripts(*t);
  auto edit = schedule::editPackageJSON(std::move(*text), scripts,
                                        schedule::npmOlderBodies(*t, knownNpmHookBodies()), remove);
  if (!edit) return std::unexpected(edit.error());
  if (!edit->changed) {
    Print("{}\n", remove ? "no kelt hook scripts to remove" : "the kelt hook scripts are already in package.json");
    return {};
  }
  if (auto s = platform::WriteFile("package.json", edit->text, 0644); !s) return s;
  if (remove) {
    Print("removed the kelt hook scripts from package.json\n");
    return {};
  }
  Print("added two scripts to package.json:\n");
  for (const auto& s : scripts) Print("  {:<12} {}\n", s.Name, s.Body);
  Print("\n");
  Print("every npm install in this project now records node_modules before\n");
  Print("and checks it after. The check reports and never fails the install.\n");
  Print("Remove it any time with 'kelt hook npm --remove'.\n");
  return {};
}

platform::Status hookGit(bool remove, const std::string& into, const std::string& page) {
  auto gd = schedule::gitDir();
  if (!gd) return std::unexpected(gd.error());
  auto t = tool();
  if (!t) return std::unexpected(t.error());
  // A linked worktree runs the hooks of the repository it belongs to.
  const std::string common = schedule::gitCommonDir(*gd);
  std::string target = into;
  if (target.empty()) {
    const std::string own = platform::paths::Join({common, "hooks"});
    const auto [value, source] = schedule::hooksPathOverride(common);
    if (!value.empty()) {
      return Fail(fmt::format(
          "git reads this repository's hooks from {}, set in {},\nso anything written to {} would never "
          "run.\nPut them where git looks with: kelt hook git --into {}",
          value, source, own, value));
    }
    target = own;
  }
  if (auto s = store::MkdirAll(target, 0755); !s) return s;

  std::vector<std::string> changed;
  for (const auto& h : schedule::gitHooks(*t, page)) {
    auto r = schedule::writeGitHook(target, h.Name, h.Body, remove);
    if (!r) return std::unexpected(r.error());
    if (*r) changed.push_back(h.Name);
  }
  if (changed.empty()) {
    Print("{}\n", remove ? "no kelt git hooks to remove" : "the kelt git hooks are already in place");
    return {};
  }
  if (remove) {
    Print("removed the kelt lines from {}\n", fmt::join(changed, ", "));
    return {};
  }
  Print("wrote the kelt lines into {} {} in {}:\n", changed.size(), changed.size() == 1 ? "hook" : "hooks", screenSafe(target));
  for (const auto& name : changed) Print("  {}\n", name);
  if (!page.empty()) Print("\nevery one of them rewrites the page at {}\n", screenSafe(page));
  if (auto s = schedule::snapshotBaseline("."); !s) return s;
  Print("\n");
  Print("every commit now reports what this tree can do that the last commit could\n");
  Print("not, and every merge reports what it brought in. Neither one is ever\n");
  Print("blocked. Remove it any time with 'kelt hook git --remove'.\n");
  if (!into.empty()) {
    Print("\n{} this folder is shared, so these run for every repository that\n", amber("one thing:"));
    Print("points at it, not only this one.\n");
  }
  return {};
}

platform::Status gitCmd(const Words& args) {
  flags::FlagSet fs("git");
  bool remove = false;
  std::string into, page;
  fs.Bool(&remove, "remove", false, "take the kelt lines back out");
  fs.String(&into, "into", "", "write the hooks to this folder instead of .git/hooks");
  fs.String(&page, "report", "", "have every hook write the readable HTML page to this file");
  parseOrFinish(fs, args);
  if (!fs.args().empty()) {
    return Fail(fmt::format("hook git takes only --remove, --into and --report, not {}", platform::Quote(fs.args()[0])));
  }
  if (!page.empty()) {
    auto abs = platform::paths::Abs(page);
    if (!abs) return std::unexpected(abs.error());
    page = *abs;
    // The page's path stands on one line of each hook; a line break in it
    // would split that line, or end the block early when kelt takes it out.
    if (auto s = schedule::pathFitsLine("report page", page, "a git hook"); !s) return s;
  }
  return hookGit(remove, into, page);
}

}  // namespace

platform::Status hookCmd(const Words& args) {
  const std::string target = args.empty() ? "" : args[0];
  const Words rest = args.empty() ? Words{} : Words(args.begin() + 1, args.end());
  if (target == "snapshot") return hookSnapshot(rest);
  if (target == "check") return hookCheck(rest);
  if (target == "git") return gitCmd(rest);
  if (target == "npm") {
    for (const auto& a : rest) {
      if (a != "--remove") return Fail(fmt::format("hook npm takes only --remove, not {}", platform::Quote(a)));
    }
    return hookNpm(!rest.empty());
  }
  return Fail("hook needs a target: npm, git, snapshot, or check");
}

}  // namespace kelt
