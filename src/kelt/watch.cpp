// kelt watch puts one folder on a schedule with no questions, lists what is
// watched, or stops watching a folder; setup --status, --remove and --list
// look at what is installed.
#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>

#include "console/ui.h"
#include "kelt/evidence.h"
#include "kelt/schedcmd.h"
#include "platform/flags.h"
#include "platform/paths.h"
#include "schedule/installer.h"
#include "schedule/schedule.h"
#include "store/machine.h"
#include "store/store.h"
#include "witness/external.h"

namespace kelt {

using namespace console;

namespace {

using platform::Fail;

std::string boldRed(std::string_view s) { return bold(red(s)); }
std::string boldGreen(std::string_view s) { return bold(green(s)); }

// The time a check last answered: its last scheduled run, else its last
// answer or run.
std::optional<platform::Time> lastRan(const schedule::sched& s) {
  // A stored time that is zero counts as no scheduled run, so the lookup falls through to the last
  // answer instead of being measured against the clock as a real run. With neither present the
  // caller gets nullopt, which schedStatus shows as never run.
  if (auto t = store::LastScheduled(s.Store); t && !store::IsZero(*t)) return t;
  if (auto a = store::LastAnswer(s.Store)) return a->When;
  return std::nullopt;
}

// The interval of the first installed check that has one, else 12h.
std::string currentEvery() {
  // A check without an interval is skipped rather than ending the search, so a new watch without
  // --every follows the first usable interval in the order installed() returns.
  for (const auto& s : schedule::installed()) {
    if (!s.Every.empty()) return s.Every;
  }
  return "12h";
}

platform::Status watchList() {
  const auto checks = schedule::installed();
  if (checks.empty()) {
    Print("\n  {}\n", "nothing is watched on a schedule");
    Print("  {}\n\n", dim("point it at something: kelt watch <folder>"));
    return {};
  }
  Print("\n  {}\n\n", bold("Watched on a schedule"));
  for (const auto& s : checks) {
    std::string target = s.Target;
    // The column is 44 wide, so a longer target keeps its last 41 bytes behind three dots: 3 + 41
    // = 44. A 50-byte path loses its first 9. The tail is kept because the end of a path tells
    // folders apart better than its start.
    if (target.size() > 44) target = "..." + target.substr(target.size() - 41);
    Print("    {:<44} {}\n", screenSafe(target), schedule::intervalPhrase(s.Every));
    const auto a = store::LastAnswer(s.Store);
    // The empty first field pads out the target column, so the owner and last run line up under
    // the interval.
    Print("    {:<44} {}\n", "",
          dim(std::string("timer belongs to ") + (schedule::machineJob(s) ? "the whole machine" : "this account") + ", " +
              (a ? "last ran " + schedule::whenText(a->When) : std::string("never run yet"))));
  }
  Print("\n");
  return {};
}

platform::Status watchStop(const std::string& folder) {
  auto loc = store::Locate(folder);
  if (!loc) return std::unexpected(loc.error());
  auto rec = schedule::loadSched(loc->dir);
  if (!rec) return Fail(folder + " is not being watched on a schedule");
  // The machine's owner may stop the machine's job; nobody else can.
  if (schedule::machineJob(*rec) && !store::OwnsMachine()) {
    // The full path of the tool is preferred because sudo may search a different PATH from the
    // user's; the bare name is the fallback when the path cannot be found.
    auto tool = schedule::toolPath();
    return Fail(fmt::format(
        "that timer belongs to the whole machine, so removing it needs an administrator:\n  sudo {} watch {} --stop",
        tool ? *tool : "kelt", quoteIfNeeded(folder)));
  }
  // A failed removal returns here, so STOPPED is printed only after the job was removed.
  if (auto st = schedule::removeSchedule(*rec); !st) return st;
  Print("\n  {}  {}\n", boldGreen("STOPPED"), screenSafe(folder) + " is no longer checked on a schedule");
  Print("  {}\n\n", dim("the record of what it held is kept, so a later run still compares"));
  return {};
}

}  // namespace

// Quotes a path for a command line the user may paste into a shell. One without a space, tab,
// quote or dollar sign comes back as it is; otherwise it is wrapped in single quotes, where a
// shell expands nothing. A single quote cannot appear inside them, so each one closes the quoting,
// adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quoteIfNeeded(const std::string& path) {
  if (path.find_first_of(" \t'\"$") == std::string::npos) return path;
  std::string out = "'";
  for (char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The order of schedKinds() is the order of preference, since its first entry is used when
// --schedule is absent.
std::string defaultRunner() {
  const auto kinds = schedKinds();
  return kinds.empty() ? "cron" : kinds.front().name;
}

// The choice rests on who is running the command, not on the folder, so anything that changes the
// user has to happen before this call.
platform::Result<std::string> jobStore(const std::string& folder) {
  // The machine's job keeps its record, log and runs in one folder only
  // root can write.
  if (store::OwnsMachine()) return store::MachineRecordFor(folder);
  auto loc = store::Locate(folder);
  if (!loc) return std::unexpected(loc.error());
  return loc->dir;
}

platform::Status watchCmd(const std::vector<std::string>& args) {
  auto [words, flagWords] = splitArgs(args);
  std::string every, schedule, report;
  bool list = false, stop = false, noSudo = false, yesFlag = false;
  platform::flags::FlagSet fs("watch", &Err());
  fs.String(&every, "every", "", "how often to check: 15m, 30m, 1h, 6h, 12h or 24h");
  fs.Bool(&list, "list", false, "print what is watched");
  fs.Bool(&stop, "stop", false, "stop watching the folder named");
  fs.String(&schedule, "schedule", "", "launchd, systemd, cron or schtasks");
  fs.Bool(&noSudo, "no-sudo", false, "keep the timer in this account");
  fs.Bool(&yesFlag, "yes", false, "do not ask anything");
  fs.String(&report, "report", "", "also write the readable HTML page of each run to this file");
  if (auto o = fs.Parse(flagWords); o != platform::flags::Outcome::kOk) finish(platform::flags::ExitCode(o));

  // Listing needs no folder, so it is answered before the words are counted.
  if (list) return watchList();
  if (words.size() != 1) return Fail("watch takes one folder: kelt watch <path>");
  auto folder = platform::paths::Abs(words[0]);
  if (!folder) return std::unexpected(folder.error());
  // Handled before the stat below, so a folder that has since been deleted or unmounted can still
  // be taken off its schedule.
  if (stop) return watchStop(*folder);
  struct stat st;
  if (::stat(folder->c_str(), &st) != 0) {
    // Saved at once, because building the message below may allocate and overwrite errno.
    const int e = errno;
    return Fail(platform::Error::Wrap("cannot read " + *folder + ", so there is nothing to watch",
                                      platform::Error::Path("stat", *folder, e)));
  }
  std::string page;
  if (!report.empty()) {
    auto abs = platform::paths::Abs(report);
    if (!abs) return std::unexpected(abs.error());
    page = *abs;
    // The page's folder is made before anything is installed, so a report path that cannot work is
    // refused while there is still no job to undo.
    if (auto s = store::MkdirAll(platform::paths::Dir(page), 0755); !s) {
      return Fail(platform::Error::Wrap("cannot make the folder for " + page, s.error()));
    }
  }
  // The inherited interval goes through the same check as a typed one, so installSchedule gets
  // only an interval that findInterval knows.
  if (every.empty()) every = currentEvery();
  if (schedule::findInterval(every) == nullptr) return Fail("--every takes one of " + schedule::intervalNames());
  // Placed after the argument checks, so a bad flag or a missing folder is refused first, and
  // before jobStore, which picks the store by who is running. The machine's owner and --yes both
  // skip it.
  if (!store::OwnsMachine() && !yesFlag) escalate();

  auto storeDir = jobStore(*folder);
  if (!storeDir) return std::unexpected(storeDir.error());
  auto rec = schedule::installSchedule(schedule.empty() ? defaultRunner() : schedule, *folder, *storeDir, every, page);
  if (!rec) return std::unexpected(rec.error());

  Print("\n  {}  {}\n", boldGreen("WATCHING"),
        screenSafe(*folder) + ", checked " + schedule::intervalPhrase(rec->Every));
  const std::string indent(13, ' ');
  if (!rec->Watch.empty()) Print("{}{}\n", indent, dim("it also runs the moment a file lands anywhere in that folder"));
  if (!rec->Report.empty()) Print("{}{}\n", indent, dim("each run rewrites the page at " + screenSafe(rec->Report)));
  Print("\n");
  for (const auto& l : wroteLines(*rec)) Print("    {}\n", l);
  Print("\n");
  firstPicture(*folder);
  return {};
}

void setupList() {
  for (const auto& sp : spots()) {
    Print("  {:<14} {:<52} {}\n", sp.name, sp.title, sp.schedule ? std::string("  ") : dim("no schedule"));
  }
}

// Prints the whole report before failing: each trouble only sets the flag, and the exit code comes
// at the end. Copies that cannot be written, an overdue check and a missing job count as trouble;
// an empty schedule or a check that has never run does not.
platform::Status schedStatus() {
  bool problem = false;
  if (const std::string copies = witness::ExternalDir(); !copies.empty()) {
    Print("\n  {}\n", bold("Copies of every receipt"));
    Print("    {:<14} {}\n", "folder", screenSafe(copies));
    if (witness::ExternalReachable(copies)) {
      Print("    {:<14} {}\n", "state", "reachable and writable");
    } else {
      Print("    {:<14} {}\n", "state", boldRed("cannot be written, so no copies are being made"));
      Print("    {:<14} {}\n", "", dim("a share that is not mounted, or a stick that was pulled out"));
      problem = true;
    }
  }
  const auto checks = schedule::installed();
  if (checks.empty()) {
    Print("\n  {}\n", bold("Nothing is scheduled"));
    Print("  {}\n\n", dim("run 'kelt setup' to put a check on a clock"));
  } else {
    Print("\n  {}\n", bold("Scheduled checks"));
    // Read once, so every check is measured against the same moment.
    const platform::Time now = platform::Now();
    for (const auto& s : checks) {
      Print("\n    {}\n", bold(screenSafe(s.Target)));
      Print("      {:<14} {}\n", "runs", schedule::intervalPhrase(s.Every) + ", using " + s.Kind);
      Print("      {:<14} {}\n", "job", screenSafe(schedule::schedWhere(s)));
      Print("      {:<14} {}\n", "log", screenSafe(s.Log));
      if (auto t = lastRan(s)) {
        const int64_t passed = now.unix_nanos - t->unix_nanos;
        std::string text = schedule::whenText(*t);
        // One missed run is tolerated: a check is overdue only after more than two intervals. With
        // Seconds at 21600 (6h) the limit is 12h, so 13h is flagged and exactly 12h is not.
        if (passed > 2 * s.Seconds * 1'000'000'000LL) {
          text = boldRed(text + "  (" + schedule::overdue(std::chrono::nanoseconds(passed)) + " ago, it is overdue)");
          problem = true;
        }
        Print("      {:<14} {}\n", "last answer", text);
      } else {
        Print("      {:<14} {}\n", "last answer", bold(amber("never. It has not run yet")));
      }
      // Tested apart from the overdue rule, since a job can vanish while its last answer is still
      // recent.
      if (const std::string gone = schedule::missingUnit(s); !gone.empty()) {
        Print("      {:<14} {}\n", "problem", boldRed("the job is gone: " + screenSafe(gone)));
        problem = true;
      }
    }
    Print("\n");
  }
  if (problem) finish(1);
  return {};
}

// Nothing to remove, no one to ask and a refusal all return success; only a removal that was tried
// and failed makes the command fail.
platform::Status schedRemove(bool yesFlag) {
  const auto all = schedule::installed();
  if (all.empty()) {
    Print("\n  {}\n\n", dim("nothing is scheduled"));
    return {};
  }
  // The machine's checks are listed to everyone, but only its owner can
  // take them out, so nobody else is offered that.
  std::vector<schedule::sched> checks, machine;
  for (const auto& s : all) (schedule::machineJob(s) && !store::OwnsMachine() ? machine : checks).push_back(s);
  auto list = [](const std::vector<schedule::sched>& recs) {
    for (const auto& s : recs) {
      Print("    {}  {}\n", screenSafe(s.Target), dim(schedule::intervalPhrase(s.Every) + ", " + s.Kind));
    }
  };
  // There is no return after this block, so an account that sees machine checks listed is still
  // offered its own below. For the machine's owner this list stays empty.
  if (!machine.empty()) {
    Print("\n  {}\n\n", bold("These belong to the whole machine, so only root can remove them:"));
    list(machine);
    auto tool = schedule::toolPath();
    Print("    {}\n", dim("sudo " + quoteIfNeeded(tool ? *tool : "kelt") + " setup --remove"));
  }
  if (checks.empty()) {
    Print("\n  {}\n\n", dim("nothing of this account's is scheduled"));
    return {};
  }
  Print("\n  {}\n\n", bold("This will stop checking:"));
  list(checks);
  // Tested before confirm, so a run from a script without --yes removes nothing and does not wait
  // on a question.
  if (!yesFlag && !attended()) {
    Print("\n  {}\n\n", dim("nothing removed: nobody is there to answer, so add --yes to remove them"));
    return {};
  }
  if (!yesFlag && !confirm("Remove them? (y/N)", false)) {
    Print("\n  {}\n\n", dim("nothing removed"));
    return {};
  }
  size_t failed = 0;
  // One failure does not stop the rest. With three checks and one that fails, two are gone, one is
  // shown as kept with its reason, and the command ends with "1 could not be removed".
  for (const auto& s : checks) {
    if (auto st = schedule::removeSchedule(s); !st) {
      Print("    {} {}: {}\n", boldRed("kept"), screenSafe(s.Target), screenSafe(st.error().message()));
      ++failed;
    } else {
      Print("    {} {}\n", boldGreen("gone"), screenSafe(s.Target));
    }
  }
  Print("\n  {}\n\n", dim("the records of what each folder held are untouched, so a later run still compares"));
  if (failed > 0) return Fail(fmt::format("{} could not be removed", failed));
  return {};
}

}  // namespace kelt
