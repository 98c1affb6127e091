#include "schedule/installer.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>

#include "platform/digest.h"
#include "platform/process.h"
#include "platform/paths.h"
#include "platform/quote.h"
#include "store/machine.h"
#include "store/store.h"

namespace schedule {

namespace {

using platform::Fail;

// Job runners are quick; one that hangs must not hold the command forever.
constexpr std::chrono::seconds kToolLimit{60};
// The most folders a path unit watches: the target and 4095 below it.
constexpr size_t kMaxWatched = 4096;

ToolRunner& toolRunner() {
  static ToolRunner runner;
  return runner;
}

std::string& systemUnitDirSeam() {
  static std::string dir;
  return dir;
}

ToolRun realRun(const std::string& name, const std::vector<std::string>& args, const std::string& input) {
  auto path = systemCmd(name);
  if (!path) return {};
  auto r = platform::RunWith(*path, args, kToolLimit, platform::ProcessInput{input});
  if (!r) return {};
  return {r->output, r->out, r->ok()};
}

std::string trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return "";
  const auto e = s.find_last_not_of(" \t\r\n\v\f");
  return std::string(s.substr(b, e - b + 1));
}

// A text for a single-quoted POSIX shell word: each ' written as '\''.
std::string shellQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// systemd expands "%" specifiers in every value of a unit file.
std::string unitEsc(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

// A Description value: its specifiers escaped, and a line that would end
// in an odd run of backslashes (which systemd reads as "continued on the
// next line", swallowing the key below) given one more.
std::string descEsc(std::string_view s) {
  std::string out = unitEsc(s);
  size_t run = 0;
  while (run < out.size() && out[out.size() - 1 - run] == '\\') ++run;
  if (run % 2 == 1) out += '\\';
  return out;
}

// An ExecStart word in double quotes: systemd unquotes \ and ", and
// expands $ and % itself.
std::string execWord(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '$') out += '$';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

std::string userUnitDir() {
  auto home = store::HomeDir();
  return home ? platform::paths::Join({*home, ".config", "systemd", "user"}) : "";
}

std::string unitDirOf(const sched& s) { return s.System ? systemUnitDir() : userUnitDir(); }

// systemctl's words for the record: the user's manager unless the job is
// the machine's.
std::vector<std::string> systemctlArgs(const sched& s, std::initializer_list<std::string> words) {
  std::vector<std::string> args;
  if (!s.System) args.push_back("--user");
  args.insert(args.end(), words);
  return args;
}

platform::Status writeJobFile(const std::string& path, std::string_view text, unsigned perm) {
  // A fresh file, so an old one's mode or owner is never kept.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    const int e = errno;
    return Fail(platform::Error::Path("remove", path, e));
  }
  return store::writeFileNoFollow(path, text, perm);
}

void removeQuietly(const std::string& path) {
  if (!path.empty()) ::unlink(path.c_str());
}

// Whether the record names the job the installer makes for its target:
// the label of its kind and tag, and unit files of that label in the
// kind's folder. Anything else came from somewhere else and is never
// handed to a job runner.
bool ownJob(const sched& s) {
  const std::string label = labelFor(s.Kind, tagFor(s.Target));
  if (label.empty() || s.Label != label) return false;
  if (s.Kind == "systemd") {
    const std::string dir = unitDirOf(s);
    if (dir.empty()) return false;
    const std::string base = platform::paths::Join({dir, label});
    return s.Unit == base + ".service" && s.Timer == base + ".timer" && (s.Watch.empty() || s.Watch == base + ".path");
  }
  if (s.Kind == "launchd") {
    auto home = store::HomeDir();
    return home && s.Unit == platform::paths::Join({*home, "Library", "LaunchAgents", label + ".plist"}) &&
           s.Timer.empty() && s.Watch.empty();
  }
  return s.Unit.empty() && s.Timer.empty() && s.Watch.empty();
}

// Whether the real runner would find no such tool (a scripted runner has
// every tool).
bool toolMissing(const std::string& name) { return !toolRunner() && !systemCmd(name); }

platform::Status pipeToCrontab(const std::string& text) {
  ToolRun r = runCmd("crontab", {"-"}, text);
  if (!r.ok) return Fail(firstLine(r.output));
  return {};
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

platform::Status installCron(sched& s, const std::string& tag) {
  s.Label = labelFor("cron", tag);
  auto lines = currentCrontab();
  if (!lines) return Fail("crontab would not take the line: " + lines.error().message());
  std::vector<std::string> kept = dropCronLines(*lines, s.Label);
  kept.push_back(crontabLine(s));
  if (auto st = pipeToCrontab(joinLines(kept)); !st) {
    return Fail("crontab would not take the line: " + st.error().message());
  }
  return {};
}

platform::Status installSystemd(sched& s, const std::string& tag, bool machine) {
  s.Label = labelFor("systemd", tag);
  s.System = machine;
  const std::string dir = unitDirOf(s);
  if (dir.empty()) return Fail("cannot find a home folder to keep the systemd units in");
  if (auto st = store::MkdirAll(dir, 0755); !st) return st;
  const std::string base = platform::paths::Join({dir, s.Label});
  s.Unit = base + ".service";
  s.Timer = base + ".timer";
  // A report page inside the target would wake the next run on each run.
  // A target no path unit can name (a line break or backslash in its path)
  // runs on its timer only.
  std::vector<std::string> paths;
  if (s.Report.empty() || !within(s.Report, s.Target)) paths = watchPaths(s.Target).first;
  const bool watch = !paths.empty();
  if (watch) {
    s.Watch = base + ".path";
    s.WatchSum = watchSum(paths);
  }
  if (auto st = writeJobFile(s.Unit, serviceUnit(s), 0644); !st) return st;
  if (auto st = writeJobFile(s.Timer, timerUnit(s), 0644); !st) {
    removeQuietly(s.Unit);
    return st;
  }
  if (watch) {
    if (auto st = writeJobFile(s.Watch, pathUnit(s, paths), 0644); !st) {
      removeQuietly(s.Unit);
      removeQuietly(s.Timer);
      return st;
    }
  }
  auto dropAll = [&] {
    removeQuietly(s.Unit);
    removeQuietly(s.Timer);
    removeQuietly(s.Watch);
  };
  if (ToolRun r = runCmd("systemctl", systemctlArgs(s, {"daemon-reload"})); !r.ok) {
    dropAll();
    return Fail("systemctl daemon-reload failed: " + firstLine(r.output));
  }
  if (ToolRun r = runCmd("systemctl", systemctlArgs(s, {"enable", "--now", s.Label + ".timer"})); !r.ok) {
    dropAll();
    return Fail("systemctl would not take the timer: " + firstLine(r.output));
  }
  if (watch) {
    if (ToolRun r = runCmd("systemctl", systemctlArgs(s, {"enable", "--now", s.Label + ".path"})); !r.ok) {
      // The job still runs on its timer.
      removeQuietly(s.Watch);
      s.Watch.clear();
      s.WatchSum.clear();
    }
  }
  return {};
}

}  // namespace

void SetToolRunnerForTest(ToolRunner runner) { toolRunner() = std::move(runner); }
void SetSystemUnitDirForTest(const std::string& dir) { systemUnitDirSeam() = dir; }
std::string systemUnitDir() {
  return systemUnitDirSeam().empty() ? std::string("/etc/systemd/system") : systemUnitDirSeam();
}

ToolRun runCmd(const std::string& name, const std::vector<std::string>& args, const std::string& input) {
  ToolRun r = toolRunner() ? toolRunner()(name, args, input) : realRun(name, args, input);
  r.output = trim(r.output);
  return r;
}

std::string firstLine(std::string_view output) {
  const std::string t = trim(output);
  if (t.empty()) return "no reason given";
  return t.substr(0, t.find('\n'));
}

std::string labelFor(std::string_view kind, const std::string& tag) {
  if (kind == "schtasks") return "kelt\\" + tag;
  if (kind == "launchd") return "com.keltwatch.watch." + tag;
  if (kind == "systemd") return "kelt-" + tag;
  if (kind == "cron") return "kelt " + tag;
  return "";
}

std::string runnerScript(const sched& s) {
  std::string run = shellQuote(s.Tool) + " " + shellQuote(s.Target);
  if (!s.Report.empty()) run += " --report " + shellQuote(s.Report);
  return "#!/bin/sh\n"
         "# Written by 'kelt setup'. Remove it with 'kelt setup --remove'.\n"
         "# It runs one check and appends the answer to the log named below.\n"
         "KELT_SCHEDULED=1; export KELT_SCHEDULED\n"
         "KELTLOG=" + shellQuote(s.Log) + "\n"
         // The shell follows a link when it appends, so a log that is not a
         // plain file of this account's own could aim the run's output, or
         // the emptying below, at any file the account can write.
         "if [ -L \"$KELTLOG\" ] || { [ -e \"$KELTLOG\" ] && { [ ! -f \"$KELTLOG\" ] || [ ! -O \"$KELTLOG\" ]; }; }; then\n"
         "  echo \"kelt: $KELTLOG is not a plain file of this account, so the scheduled check did not run\" >&2\n"
         "  exit 1\n"
         "fi\n"
         "if [ -f \"$KELTLOG\" ] && [ \"$(/usr/bin/wc -c < \"$KELTLOG\")\" -gt 4194304 ]; then : > \"$KELTLOG\"; fi\n"
         "echo >> \"$KELTLOG\"\n" +
         run + " >> \"$KELTLOG\" 2>&1\n";
}

std::string cronExpr(int64_t seconds) {
  if (seconds >= 3600) {
    switch (seconds / 3600) {
      case 1: return "0 * * * *";
      case 6: return "0 */6 * * *";
      case 12: return "0 */12 * * *";
      default: return "0 3 * * *";
    }
  }
  return fmt::format("*/{} * * * *", seconds / 60);
}

std::string crontabLine(const sched& s) {
  // cron turns a bare % of the command into a line break, quotes or not.
  std::string runner;
  for (char c : shellQuote(s.Runner)) {
    if (c == '%') runner += '\\';
    runner += c;
  }
  return cronExpr(s.Seconds) + " /bin/sh " + runner + " # " + s.Label;
}

std::string serviceUnit(const sched& s) {
  return "[Unit]\n"
         "Description=" + descEsc("kelt check of " + s.Target) + "\n"
         "Documentation=man:kelt\n"
         "\n"
         "[Service]\n"
         "Type=oneshot\n"
         "ExecStart=/bin/sh " + execWord(s.Runner) + "\n";
}

std::string timerUnit(const sched& s) {
  return "[Unit]\n"
         "Description=" + descEsc("kelt check of " + s.Target + ", " + s.Every) + "\n"
         "\n"
         "[Timer]\n"
         "OnBootSec=10min\n"
         "OnUnitActiveSec=" + std::to_string(s.Seconds) + "s\n"
         "Persistent=true\n"
         "\n"
         "[Install]\n"
         "WantedBy=timers.target\n";
}

std::string pathUnit(const sched& s, const std::vector<std::string>& paths) {
  std::string text = "[Unit]\nDescription=" + descEsc("kelt check of " + s.Target + " when it changes") + "\n\n[Path]\n";
  for (const auto& p : paths) text += "PathModified=" + unitEsc(p) + "\n";
  text += "Unit=" + s.Label + ".service\n\n[Install]\nWantedBy=paths.target\n";
  return text;
}

std::string xmlEsc(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string launchdPlist(const sched& s, const std::vector<std::string>& paths) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "  <key>Label</key><string>" + xmlEsc(s.Label) + "</string>\n"
      "  <key>ProgramArguments</key>\n"
      "  <array>\n"
      "    <string>/bin/sh</string>\n"
      "    <string>" + xmlEsc(s.Runner) + "</string>\n"
      "  </array>\n"
      "  <key>StartInterval</key><integer>" + std::to_string(s.Seconds) + "</integer>\n"
      "  <key>WatchPaths</key>\n"
      "  <array>\n";
  for (const auto& p : paths) text += "    <string>" + xmlEsc(p) + "</string>\n";
  text +=
      "  </array>\n"
      "  <key>ThrottleInterval</key><integer>30</integer>\n"
      "  <key>RunAtLoad</key><false/>\n"
      "  <key>ProcessType</key><string>Background</string>\n"
      "</dict>\n"
      "</plist>\n";
  return text;
}

std::vector<std::string> schtasksArgs(const sched& s, bool machine) {
  std::vector<std::string> args = {"/Create", "/F",     "/TN", s.Label, "/TR", "\"" + s.Runner + "\"",
                                   "/SC",     "MINUTE", "/MO", "5"};
  if (machine) args.insert(args.end(), {"/RU", "SYSTEM", "/RL", "HIGHEST"});
  return args;
}

platform::Result<std::vector<std::string>> currentCrontab() {
  ToolRun r = runCmd("crontab", {"-l"});
  std::vector<std::string> lines;
  if (!r.ok) {
    // The one failure that means an empty crontab; any other leaves the
    // crontab unknown, and an unknown crontab is never replaced.
    if (r.output.find("no crontab for ") != std::string::npos) return lines;
    return Fail(firstLine(r.output));
  }
  const std::string text = trim(r.out);
  if (text.empty()) return lines;
  size_t at = 0;
  while (at <= text.size()) {
    const size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    if (!trim(line).starts_with("no crontab for ")) lines.push_back(std::move(line));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return lines;
}

std::vector<std::string> dropCronLines(const std::vector<std::string>& lines, const std::string& label) {
  const std::string mark = "# " + label;
  std::vector<std::string> kept;
  for (const auto& l : lines) {
    if (l.find(mark) != std::string::npos) continue;
    if (kept.empty() && trim(l).empty()) continue;
    kept.push_back(l);
  }
  while (!kept.empty() && trim(kept.back()).empty()) kept.pop_back();
  return kept;
}

std::pair<std::vector<std::string>, bool> watchPaths(const std::string& target) {
  std::vector<std::string> paths;
  // A line break or a backslash in a name could end or continue a line of
  // the path unit.
  auto fit = [](std::string_view name) { return name.find_first_of("\r\n\\") == std::string_view::npos; };
  if (!fit(target)) return {paths, false};
  paths.push_back(target);
  std::deque<std::string> todo{target};
  while (!todo.empty()) {
    const std::string dir = std::move(todo.front());
    todo.pop_front();
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) continue;
    std::vector<std::string> names;
    while (struct dirent* de = ::readdir(d)) {
      const std::string n = de->d_name;
      if (n == "." || n == ".." || !fit(n)) continue;
      names.push_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
      const std::string p = platform::paths::Join({dir, n});
      struct stat st;
      if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      if (paths.size() == kMaxWatched) return {paths, true};
      paths.push_back(p);
      todo.push_back(p);
    }
  }
  return {paths, false};
}

std::string watchSum(const std::vector<std::string>& paths) {
  platform::Hasher h;
  for (const auto& p : paths) {
    h.Update(p);
    h.Update(std::string_view("\0", 1));
  }
  return h.FinishHex().substr(0, 16);
}

bool othersCanReplace(const std::string& path) {
  std::string at = path;
  bool leaf = true;
  for (;;) {
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0) return true;
    if (st.st_uid != 0) return true;
    const bool groupWrite = (st.st_mode & S_IWGRP) != 0 && st.st_gid != 0;
    const bool otherWrite = (st.st_mode & S_IWOTH) != 0;
    if (leaf) {
      if (groupWrite || otherWrite) return true;
    } else if ((groupWrite || otherWrite) && (st.st_mode & S_ISVTX) == 0) {
      // A sticky folder lets others add names but not take away root's.
      return true;
    }
    if (at == "/") return false;
    at = platform::paths::Dir(at);
    leaf = false;
  }
}

platform::Result<sched> installSchedule(const std::string& kind, const std::string& target, const std::string& storeDir,
                                        const std::string& every, const std::string& report) {
  const interval* iv = findInterval(every);
  if (iv == nullptr) return Fail(platform::Quote(every) + " is not one of the intervals this can install");
  // Task Scheduler and launchd belong to other systems; nothing is written
  // for them here.
  if (kind != "cron" && kind != "systemd") return Fail("no scheduler called " + platform::Quote(kind) + " on this machine");
  auto tool = toolPath();
  if (!tool) return Fail(platform::Error::Wrap("cannot find where this program lives", tool.error()));
  const bool machine = store::OwnsMachine();
  if (machine && othersCanReplace(*tool)) {
    return Fail(fmt::format("a job of the whole machine would run {}, which another account can replace; move it where "
                            "only root can write and run this again",
                            *tool));
  }
  auto abs = platform::paths::Abs(target);
  if (!abs) return std::unexpected(abs.error());
  struct stat st;
  if (::stat(abs->c_str(), &st) != 0) {
    const int e = errno;
    return Fail(platform::Error::Wrap("cannot read " + *abs, platform::Error::Path("stat", *abs, e)));
  }
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return Fail(*abs + " is neither a folder nor a file");
  if (auto s = schedulablePath("folder", *abs); !s) return std::unexpected(s.error());
  if (auto s = schedulablePath("store", storeDir); !s) return std::unexpected(s.error());
  if (auto s = schedulablePath("program", *tool); !s) return std::unexpected(s.error());
  if (!report.empty()) {
    if (auto s = schedulablePath("report page", report); !s) return std::unexpected(s.error());
  }
  if (auto old = loadSched(storeDir)) {
    if (auto s = removeSchedule(*old); !s) {
      return Fail(platform::Error::Wrap("a schedule is already installed here and could not be replaced", s.error()));
    }
  }

  sched s;
  s.Kind = kind;
  s.Every = std::string(iv->name);
  s.Seconds = iv->seconds;
  s.Installed = platform::Now();
  s.Target = *abs;
  s.Tool = *tool;
  s.Store = storeDir;
  s.Report = report;
  const std::string tag = tagFor(*abs);

  if (machine) {
    if (auto st2 = store::MkdirAll(store::MachineDir(), 0755); !st2) return std::unexpected(st2.error());
    s.Runner = platform::paths::Join({store::MachineDir(), tag + "-run.sh"});
    s.Log = platform::paths::Join({store::MachineDir(), tag + "-scheduled.log"});
  } else {
    // The account's own record folder: whoever can write beside the target
    // must not choose what the scheduler runs.
    auto home = store::HomeRecordDir(*abs);
    if (!home) return Fail("cannot find a home folder to keep the runner script in");
    if (auto st2 = store::MkdirAll(*home, 0700); !st2) return std::unexpected(st2.error());
    s.Runner = platform::paths::Join({*home, "scheduled-run.sh"});
    // The log sits beside the runner for the same reason: whoever can
    // write beside the target could put a link where the log goes.
    s.Log = platform::paths::Join({*home, "scheduled.log"});
  }
  if (auto st2 = writeJobFile(s.Runner, runnerScript(s), 0700); !st2) return std::unexpected(st2.error());

  platform::Status job = kind == "cron" ? installCron(s, tag) : installSystemd(s, tag, machine);
  if (!job) return std::unexpected(job.error());
  if (auto st2 = saveSched(s); !st2) return std::unexpected(st2.error());
  rememberStore(storeDir);
  return s;
}

platform::Status removeSchedule(const sched& s) {
  std::vector<std::string> problems;
  const bool own = ownJob(s);
  bool jobLeft = false;
  if (!own) {
    problems.push_back("the record in " + s.Store + " names a job kelt did not make, so it was left alone");
  } else if (s.Kind == "systemd") {
    if (ToolRun r = runCmd("systemctl", systemctlArgs(s, {"disable", "--now", s.Label + ".timer"})); !r.ok) {
      problems.push_back(firstLine(r.output));
    }
    if (!s.Watch.empty()) runCmd("systemctl", systemctlArgs(s, {"disable", "--now", s.Label + ".path"}));
    runCmd("systemctl", systemctlArgs(s, {"daemon-reload"}));
  } else if (s.Kind == "launchd") {
    if (!runCmd("launchctl", {"unload", "-w", s.Unit}).ok) {
      runCmd("launchctl", {"bootout", s.System ? "system/" + s.Label : fmt::format("gui/{}/{}", ::getuid(), s.Label)});
    }
  } else if (s.Kind == "schtasks") {
    if (ToolRun r = runCmd("schtasks", {"/Delete", "/F", "/TN", s.Label}); !r.ok) problems.push_back(firstLine(r.output));
  } else if (s.Kind == "cron" && !s.System) {
    const size_t before = problems.size();
    auto lines = currentCrontab();
    if (!lines) {
      problems.push_back(lines.error().message());
    } else if (auto kept = dropCronLines(*lines, s.Label); !kept.empty()) {
      if (auto st = pipeToCrontab(joinLines(kept)); !st) problems.push_back(st.error().message());
    } else if (ToolRun r = runCmd("crontab", {"-r"}); !r.ok && r.output.find("no crontab for ") == std::string::npos) {
      problems.push_back(firstLine(r.output));
    }
    // The line still runs the runner on its clock: taking the runner or
    // the record away would leave a job that runs nothing and that kelt
    // no longer lists, so both stay until the line can be taken out.
    // A machine with no crontab tool has no crontab to hold the line.
    jobLeft = problems.size() > before && !toolMissing("crontab");
    if (jobLeft) problems.push_back("its line is still in the crontab, so the check stays listed and its runner script stays");
  }
  if (own && !jobLeft) {
    for (const std::string* p : {&s.Unit, &s.Timer, &s.Watch, &s.Runner}) {
      if (p->empty()) continue;
      if (::unlink(p->c_str()) != 0 && errno != ENOENT) {
        problems.push_back("could not delete " + *p + ", run this again in a terminal opened as root");
      }
    }
  }
  if (!s.Store.empty() && !jobLeft) {
    ::unlink(platform::paths::Join({s.Store, "schedule.json"}).c_str());
    forgetStore(s.Store);
  }
  if (problems.empty()) return {};
  std::string msg;
  for (const auto& p : problems) msg += (msg.empty() ? "" : "; ") + p;
  return Fail(msg);
}

platform::Status rewriteWatch(const sched& s, const std::vector<std::string>& paths) {
  if (s.Kind != "systemd") return {};
  if (auto st = writeJobFile(s.Watch, pathUnit(s, paths), 0644); !st) return st;
  if (ToolRun r = runCmd("systemctl", systemctlArgs(s, {"daemon-reload"})); !r.ok) return Fail(firstLine(r.output));
  if (ToolRun r = runCmd("systemctl", systemctlArgs(s, {"enable", "--now", s.Label + ".path"})); !r.ok) {
    return Fail(firstLine(r.output));
  }
  return {};
}

void refreshWatch(const std::string& record_folder) {
  auto rec = loadSched(record_folder);
  if (!rec || rec->Kind != "systemd" || rec->Watch.empty() || !ownJob(*rec)) return;
  const auto paths = watchPaths(rec->Target).first;
  if (paths.empty()) return;
  const std::string sum = watchSum(paths);
  if (sum == rec->WatchSum) return;
  if (!rewriteWatch(*rec, paths)) return;
  rec->WatchSum = sum;
  (void)saveSched(*rec);
}

}  // namespace schedule
