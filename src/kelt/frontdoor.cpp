#include "kelt/frontdoor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <new>

#include "archive/imageconfig.h"
#include "archive/register.h"
#include "binary/init.h"
#include "compare/init.h"
#include "compress/init.h"
#include "detect/init.h"
#include "console/ui.h"
#include "inv/powers.h"
#include "kelt/evidence.h"
#include "kelt/fleetcmd.h"
#include "kelt/look.h"
#include "kelt/pkgdb.h"
#include "kelt/policy.h"
#include "kelt/schedcmd.h"
#include "kelt/pipeline.h"
#include "kelt/report.h"
#include "kelt/self.h"
#include "kelt/versions.h"
#include "platform/quote.h"
#include "schedule/schedule.h"
#include "store/envkey.h"
#include "report/sarif.h"

namespace kelt {

using namespace console;

const std::vector<std::string_view> commandNames = {
    "diff",   "profile", "timeline", "watch", "setup",  "status", "accept", "fleet",
    "witness", "snapshots", "seal",  "verify", "compare", "audit", "record", "check",
    "self",   "help",    "hook",     "sbom",  "dpkg",   "rpm",
};

namespace {

// The npm scripts the npm hook writes, by script name.
std::vector<std::pair<std::string, std::vector<std::string>>> npmHookBodies;

}  // namespace

const platform::Regex& witnessLinePattern() {
  // Compiled on first use: most runs never read a copies file.
  static const platform::Regex re(
      R"(^(\S+) KELT-WITNESS t=([0-9a-f]+) h=(\d+) id=[0-9a-f]*(?: b=([0-9a-f]*))?(?: n=(\d+))?(?: a=\d+)?$)");
  return re;
}

const std::vector<std::pair<std::string, std::vector<std::string>>>& knownNpmHookBodies() {
  return npmHookBodies;
}

void buildTables() {
  // The power readers', the compiled-code readers', the comparison's and
  // the stream decoders'; then the readers that register with the
  // registry.
  detect::Init();
  binary::Init();
  compare::Init();
  compression::Init();
  archive::RegisterReaders();
}

void startUp() {
  report::sarifRuleIndex();
  npmHookBodies = {{"preinstall", {"kelt hook snapshot"}}, {"postinstall", {"kelt hook check"}}};
  schedule::systemDirs = schedule::defaultBinDirs();
  stdinReader();
  useColour = wantColour();
  inv::powerPhrases();
  // Image environment values are masked under this account's own key, read
  // or made the first time a walk meets an image's environment.
  archive::SetEnvironmentKeySource([] {
    auto key = store::EnvironmentKey();
    if (key) return *key;
    PrintErr(
        "kelt: {}; image environment values are masked with a key of this run only, so their changes since the last "
        "run cannot be told\n",
        screenSafe(key.error().message()));
    return std::string();
  });
}

std::string nearestCommand(std::string_view word) {
  std::string_view best;
  size_t best_d = 0;
  for (std::string_view c : commandNames) {
    const size_t d = editDistance(word, c);
    if (best.empty() || d < best_d) {
      best = c;
      best_d = d;
    }
  }
  if (best.empty() || best_d > (best.size() + 1) / 2) return "";
  return std::string(best);
}

platform::Result<ReportWords> takeReportFlag(const Words& words) {
  static constexpr std::string_view kNeeds = "--report needs a file to write, like --report report.html";
  static constexpr std::string_view kTwice = "--report was given twice, so it is not clear where the page goes";
  ReportWords r;
  bool seen = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    std::string file;
    if (w == "--report") {
      if (seen) return platform::Fail(std::string(kTwice));
      if (i + 1 >= words.size() || words[i + 1].empty()) return platform::Fail(std::string(kNeeds));
      file = words[++i];
    } else if (w.starts_with("--report=")) {
      if (seen) return platform::Fail(std::string(kTwice));
      file = w.substr(9);
      if (file.empty()) return platform::Fail(std::string(kNeeds));
    } else {
      r.rest.push_back(w);
      continue;
    }
    seen = true;
    r.path = file;
  }
  return r;
}

namespace {

Handler missing(std::string word) {
  return [word](const Words&) { return notInThisBuild(word); };
}

// "self" takes no words; any word is a mistake worth naming.
platform::Status selfCmd(const Words& words) {
  if (!words.empty()) {
    PrintErr("self takes no arguments, and it was given {}\n", platform::Quote(words[0]));
    Err().flush();
    finish(2);
  }
  printSelf(true);
  return {};
}

bool exists(const std::string& path) {
  // lstat, so that a link whose target is gone still counts as a path the
  // user meant rather than a mistyped command.
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

int plainRun(const Words& words, const LookFn& look) {
  auto report = takeReportFlag(words);
  if (!report) {
    PrintErr("kelt: {}\n\n{}", screenSafeLines(report.error().message()), longHelp());
    return 2;
  }
  reportPath = report->path;
  if (!reportPath.empty()) {
    if (auto ok = checkReportPath(reportPath); !ok) {
      PrintErr("kelt: {}\n", ok.error().message());
      return 2;
    }
  }
  auto deny = takeDenyFlags(report->rest);
  if (!deny) {
    PrintErr("kelt: {}\n", screenSafeLines(deny.error().message()));
    return 2;
  }
  auto pol = parsePolicy(deny->rules, deny->wheres);
  if (!pol) {
    PrintErr("kelt: {}\n", screenSafeLines(pol.error().message()));
    return 2;
  }
  denyPolicy = *pol;
  Words rest;
  bool gated = false;
  sarifMode = false;
  for (auto& w : deny->rest) {
    if (w == "--sarif") {
      sarifMode = true;
    } else if (w == "--gate") {
      gated = true;
    } else {
      rest.push_back(w);
    }
  }
  // A gate with nothing to answer would turn every finding into a pass;
  // rule texts that are all blank or commas count as none.
  if (gated && denyPolicy.empty()) {
    PrintErr("kelt: --gate needs at least one rule to answer, like --deny shell-pipe\n");
    return 2;
  }
  if (rest.empty()) {
    PrintErr("{}", shortUsage());
    return 2;
  }
  for (size_t i = 0; i < rest.size() && i < 2; ++i) {
    if (!rest[i].empty() && rest[i][0] == '-') {
      PrintErr("unknown option {}\n\n{}", platform::Quote(rest[i]), longHelp());
      return 2;
    }
  }
  if (rest.size() > 2) {
    PrintErr("kelt takes a path and an optional name, and nothing else\n\n{}", longHelp());
    return 2;
  }
  const std::string& path = rest[0];
  const std::string name = rest.size() > 1 ? rest[1] : "";
  if (!exists(path) && path.find('/') == std::string::npos && path.find('.') == std::string::npos) {
    std::string msg = fmt::format("unknown command {}", platform::Quote(path));
    const std::string near = nearestCommand(path);
    if (!near.empty()) {
      msg += fmt::format(". Did you mean \"{}\"?", near);
    } else {
      // It may as well have been a mistyped folder: say that it is neither.
      msg += ", and no folder or file of that name is here";
    }
    PrintErr("{}\nRun `kelt help` for the list.\n", msg);
    return 2;
  }
  auto code = look(path, name);
  if (!code) {
    PrintErr("kelt: {}\n", screenSafeLines(code.error().message()));
    return 2;
  }
  int c = *code;
  if (gated && c != 2 && c != 4 && c != 5) c = 0;
  return c;
}

}  // namespace

Dispatch defaultDispatch() {
  Dispatch d;
  d.look = look;
  d.commands.emplace_back("record", record);
  d.commands.emplace_back("check", check);
  d.commands.emplace_back("seal", seal);
  d.commands.emplace_back("compare", compareCmd);
  d.commands.emplace_back("audit", audit);
  d.commands.emplace_back("verify", verify);
  d.commands.emplace_back("profile", profile);
  d.commands.emplace_back("timeline", timeline);
  d.commands.emplace_back("diff", diffCmd);
  d.commands.emplace_back("snapshots", snapshotsCmd);
  d.commands.emplace_back("status", statusCmd);
  d.commands.emplace_back("witness", witnessCmd);
  d.commands.emplace_back("accept", accept);
  d.commands.emplace_back("self", selfCmd);
  d.commands.emplace_back("setup", setup);
  d.commands.emplace_back("watch", watchCmd);
  d.commands.emplace_back("hook", hookCmd);
  d.commands.emplace_back("team", teamCmd);
  d.commands.emplace_back("enroll", enrollCmd);
  d.commands.emplace_back("fleet", fleetCmd);
  d.commands.emplace_back("dpkg", dpkgCmd);
  d.commands.emplace_back("rpm", rpmCmd);
  d.commands.emplace_back("sbom", sbomCmd);
  return d;
}

namespace {

// Runs a command; running out of memory anywhere in it ends it with
// "kelt: out of memory while <doing>" and code 2, never an abort. The
// unwinding has given back what the command held by then, so the
// sentence can still be made.
template <class F>
int outOfMemoryEnds(std::string_view doing, F&& run) {
  try {
    return run();
  } catch (const std::bad_alloc&) {
    PrintErrRaw("kelt: out of memory while ");
    PrintErrRaw(doing);
    PrintErrRaw("\n");
    return 2;
  }
}

}  // namespace

int frontDoor(const Words& words, const Dispatch& d) {
  if (words.empty()) {
    PrintErr("{}", shortUsage());
    return 2;
  }
  const std::string& first = words[0];
  if (first == "help" || first == "--help" || first == "-h") {
    PrintRaw(longHelp());
    return 0;
  }
  for (const auto& [word, handler] : d.commands) {
    if (word != first) continue;
    return outOfMemoryEnds("running kelt " + word, [&] {
      const Words rest(words.begin() + 1, words.end());
      auto st = handler(rest);
      if (!st) {
        PrintErr("kelt: {}\n", screenSafeLines(st.error().message()));
        return 2;
      }
      return 0;
    });
  }
  return outOfMemoryEnds("running kelt", [&] { return plainRun(words, d.look); });
}

}  // namespace kelt
