// kelt setup: the guided start. It asks where kelt is being put to work,
// prints that spot's advice and, where a clock makes sense, offers to put a
// check of one folder on a schedule, then takes the first picture at once.
// It also sets or clears the copies folder.
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>

#include "console/ui.h"
#include "kelt/look.h"
#include "kelt/schedcmd.h"
#include "kelt/self.h"
#include "platform/paths.h"
#include "platform/quote.h"
#include "schedule/installer.h"
#include "schedule/schedule.h"
#include "store/machine.h"
#include "witness/external.h"

namespace kelt {

using namespace console;

namespace {

using platform::Fail;

// These wrappers give each pair of styles the one-argument signature that reach takes as a
// function pointer.
std::string boldGreen(std::string_view s) { return bold(green(s)); }
std::string boldAmber(std::string_view s) { return bold(amber(s)); }

// What the command line asked for. An empty schedule means the default runner and an empty mode
// means the guided path. witnessSet is kept apart from witness because an empty witness is itself
// a request, to switch the copies off.
struct setupOptions {
  std::string where, path, every = "12h", schedule;
  bool yes = false, noSchedule = false, noSudo = false, witnessSet = false;
  std::string witness, mode, report;
};

// Reads the arguments left to right, so a repeated valued option keeps its last value: "--every=6h
// --every=12h" leaves 12h. The first unknown argument ends the parse with an error, before setup
// has acted on any option.
platform::Result<setupOptions> parseOptions(const std::vector<std::string>& args) {
  setupOptions o;
  // The pointers lead into o, so this table is only good while o is alive in this function. Each
  // prefix includes the equals sign, so a bare "--where" matches nothing here and ends up as an
  // unknown option.
  const std::pair<std::string_view, std::string*> valued[] = {
      {"--where=", &o.where}, {"--path=", &o.path}, {"--every=", &o.every}, {"--schedule=", &o.schedule}};
  for (const auto& a : args) {
    bool done = false;
    for (const auto& [prefix, field] : valued) {
      if (a.starts_with(prefix)) {
        *field = a.substr(prefix.size());
        done = true;
      }
    }
    if (done) {
      // "none" is no runner name but a second spelling of --no-schedule, and offerSchedule tests
      // only the flag.
      if (a.starts_with("--schedule=") && o.schedule == "none") o.noSchedule = true;
      continue;
    }
    if (a.starts_with("--witness=")) {
      // 10 is the length of "--witness=". With nothing after the equals sign this does the same as
      // --no-witness.
      o.witness = a.substr(10);
      o.witnessSet = true;
    } else if (a == "--no-witness") {
      o.witness.clear();
      o.witnessSet = true;
    } else if (a == "--yes" || a == "-y") {
      o.yes = true;
    } else if (a == "--no-schedule") {
      o.noSchedule = true;
    } else if (a == "--no-sudo") {
      o.noSudo = true;
    } else if (a == "--list" || a == "--status" || a == "--remove") {
      // One field holds all three, so the last one given wins.
      o.mode = a;
    } else {
      return Fail("unknown option " + platform::Quote(a) + " for setup");
    }
  }
  return o;
}

// Follows links, so a link to a folder counts as one. A stat failure of whatever kind reads as
// "not a folder".
bool isDir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder is filled in even when found is false: it is then a fallback path that nobody has
// seen on disk.
struct guess {
  std::string folder;
  bool found = false;
};

// Picks a likely folder for a spot, starting from the current folder c. The result feeds the star
// in the menu, the sample commands in show and the default in offerSchedule, so a change here
// shows up in all three.
guess guessFolder(const std::string& c, const std::string& name) {
  // The order of the list is the priority: for "build", a project with both dist and
  // target/release gets dist. With none of them present, the fallback comes back marked as not
  // found.
  auto firstOf = [&](std::initializer_list<const char*> subs, const std::string& fallback) -> guess {
    for (const char* s : subs) {
      const std::string p = platform::paths::Join({c, s});
      if (isDir(p)) return {p, true};
    }
    return {fallback, false};
  };
  if (name == "source") {
    struct stat st;
    // lstat accepts .git of any type, where isDir would not do: in a linked worktree or a
    // submodule, .git is a plain file.
    return {c, ::lstat(platform::paths::Join({c, ".git"}).c_str(), &st) == 0};
  }
  if (name == "dependencies") {
    return firstOf({"node_modules", "vendor", ".venv/lib", "target/debug/deps"}, platform::paths::Join({c, "node_modules"}));
  }
  if (name == "build") return firstOf({"dist", "build", "out", "target/release", "bin"}, platform::paths::Join({c, "dist"}));
  if (name == "packaging") return firstOf({"dist", "target/release", "out"}, platform::paths::Join({c, "dist"}));
  if (name == "endpoint") {
    // Installed software lives outside the current folder.
    for (const char* p : {"/opt", "/usr/local"}) {
      if (isDir(p)) return {p, true};
    }
    return {"/opt", false};
  }
  // Reached by distribution, airgap and suspect, which have no telltale folder, so the menu never
  // puts a star on them.
  return {c, false};
}

// Dresses a path for printed commands only: "/srv/my app" gains double quotes, and a path without
// spaces or tabs is left as it is.
std::string quoteSpace(const std::string& f) {
  return f.find_first_of(" \t") == std::string::npos ? f : "\"" + f + "\"";
}

// The lines show prints under "Run this". An empty string becomes a blank line and a leading "#"
// makes the line dim. Spots with no branch of their own (source, dependencies, endpoint) get the
// plain "kelt <folder>". The caller passes f already cleaned for the screen and quoted.
std::vector<std::string> runThis(const std::string& name, const std::string& f) {
  if (name == "build") return {"kelt diff --old <the last release you shipped> --new " + f};
  if (name == "packaging") return {"kelt diff --old <the package you published last> --new " + f};
  if (name == "distribution") return {"kelt " + f + " <a name for this release>"};
  if (name == "airgap") {
    return {"kelt " + f, "", "# and for an update that arrived on removable media:",
            "kelt diff --old " + f + " --new <the folder on the media>"};
  }
  if (name == "suspect") {
    return {"kelt profile --artifact " + f, "", "# if you kept older copies, this is stronger:",
            "kelt timeline <oldest> <older> <newest>"};
  }
  return {"kelt " + f};
}

// The last return is meant for suspect but also catches unknown names, so a spot added to spots()
// needs a branch here or it will be described as an incident.
const char* comparesAgainst(const std::string& name) {
  if (name == "source") {
    return "the last time you looked, or the last commit. Git already keeps every earlier version, so nothing extra is "
           "needed.";
  }
  if (name == "dependencies") return "the same folder before the install ran. Run kelt once before you update and once after.";
  if (name == "build") {
    return "the last release, from your artifact store. A throwaway runner has no memory, so hand it the old copy "
           "directly.";
  }
  if (name == "packaging") return "the version of that package you published last.";
  if (name == "distribution") return "the release that folder held before you replaced it.";
  if (name == "endpoint") return "the same folder, the last time kelt looked at it.";
  if (name == "airgap") return "the same folder, the last time kelt looked, or the media the update arrived on.";
  return "nothing. You have no history and cannot wait for the next release.";
}

// The text goes through printLines, so the four leading spaces on the command lines are what keeps
// them from being wrapped. As in comparesAgainst, a name without a branch gets the suspect text at
// the end.
std::vector<std::string> worthKnowing(const std::string& name) {
  if (name == "source") {
    return {"Run it before you push. It reports a build file or an AI instruction",
            "file that gained a power since the last time you looked.", "",
            "To compare two commits instead, check the old one out somewhere and use:",
            "    kelt diff --old <the old checkout> --new <this one>"};
  }
  if (name == "dependencies") {
    return {"Run it, then update your dependencies, then run it again.",
            "The second run names any package that gained the power to download,",
            "run a command, or read your saved passwords."};
  }
  if (name == "build") {
    return {"A fresh container has no history, so do NOT rely on the memory here.",
            "Pull your last release out of the artifact store and pass it as --old.",
            "",
            "Exit codes, so the pipeline can decide:",
            "    0   compared, nothing gained a power. Carry on.",
            "    1   compared, something is worth reading. Stop the build.",
            "    3   nothing to compare against. You did not pass --old."};
  }
  if (name == "packaging") {
    return {"This is the last gate before your customers get it.",
            "It answers one question: did anything get into this package that was",
            "not in the last one, and can it do something the last one could not?"};
  }
  if (name == "distribution") {
    return {"Run it on a schedule, or after every publish. It reports a file that",
            "changed on the server without a release going out.", "",
            "The name is optional. It only labels the record so you can tell two", "folders apart later."};
  }
  if (name == "endpoint") {
    return {"Run it once now to record what is there. Run it again after an update.",
            "The second run tells you what the update changed.", "",
            "Point it at one program rather than a whole drive. A smaller target",
            "gives a faster answer and a shorter list."};
  }
  if (name == "airgap") {
    return {"kelt never opens a network connection, so nothing changes here.", "",
            "Check the update on the media BEFORE you copy it across. That is the",
            "one moment where you hold both versions at once."};
  }
  return {"profile reads one copy on its own and lists what inside it can act.",
          "It never returns an alarm, because nothing was compared.", "",
          "timeline walks several versions and says when each power first",
          "appeared. That answers which release it arrived in."};
}

// Only build, packaging and suspect have text, the same three that spots() marks as having no
// schedule. setup sends just those here through showFurther. Turning off the schedule flag of
// another spot without adding text here would leave its user with no next step.
std::vector<std::string> whatToDo(const std::string& name) {
  if (name == "build") {
    // The install step checks what it downloaded before it puts it in
    // place, and never hands a download to a shell.
    return {"A pipeline runs when you push, so there is no clock to hang it on.",
            "Add it as a step instead. In GitHub Actions:",
            "",
            "    - name: check what arrived",
            "      run: |",
            "        sha256sum -c kelt.sha256 && sudo install -m 0755 kelt /usr/local/bin/kelt",
            "        kelt diff --old previous-release --new dist",
            "",
            "Any other system is the same two lines: install it, then run it.",
            "Exit 1 stops the build."};
  }
  if (name == "packaging") {
    return {"You publish when you publish, so there is no clock to hang this on.",
            "Put it in the release job, in front of the upload.",
            "",
            "If you also want the download server watched afterwards, run",
            "'kelt setup' again and choose the release server. That one does take a",
            "schedule, and it is the half that catches a file swapped after you",
            "shipped it."};
  }
  if (name == "suspect") {
    return {"This is one look, right now, so there is nothing to schedule.", "",
            "When you are through it, run 'kelt setup' again and pick the machine or",
            "the release server. That puts a check on a clock, so the next one is",
            "found in hours instead of months."};
  }
  return {};
}

// An empty line stays a blank line, a line indented by four spaces keeps its layout because it
// holds a command, and everything else is wrapped at 72 columns.
void printLines(const std::vector<std::string>& lines) {
  for (const auto& l : lines) {
    if (l.empty()) {
      Print("\n");
    } else if (l.starts_with("    ")) {
      Print("  {}\n", l);
    } else {
      Print("  {}\n", wrap(l, 72, "  "));
    }
  }
}

// Takes the first variable that is set and not empty. The name is only printed by reachLines, so a
// placeholder is good enough when neither is there.
std::string username() {
  for (const char* v : {"USER", "LOGNAME"}) {
    const char* u = std::getenv(v);
    if (u != nullptr && *u != '\0') return u;
  }
  return "<your user>";
}

std::string reach(std::string (*style)(std::string_view), std::string_view label, std::string_view text) {
  // Pads the label to a column of 9: "reads" gets 4 spaces and "lives in" gets 1, and a label of 9
  // or more still gets one. The width is taken from the bare label, since the codes that style
  // adds would count as characters.
  const size_t pad = label.size() < 9 ? 9 - label.size() : 1;
  return style(label) + std::string(pad, ' ') + std::string(text);
}

std::string boldRedS(std::string_view s) { return bold(red(s)); }

// The promises shown before the question to install. The wording depends on two things, the runner
// kind and whether this run owns the machine. Any kind but "systemd" is described as cron, which
// fits as long as schedKinds offers only those two; a third runner needs its own text here.
std::vector<std::string> reachLines(const std::string& kind, const std::string& folder) {
  const bool owner = store::OwnsMachine();
  std::string lives;
  if (kind == "systemd") {
    lives = owner ? "a systemd timer of the machine rather than your account"
                  : "a systemd timer of your account, which runs only while you are logged in unless lingering is on "
                    "(loginctl enable-linger)";
  } else {
    lives = owner ? "root's own crontab" : "your crontab, under your account";
  }
  return {reach(boldGreen, "reads", screenSafe(folder) + ", and nothing else on this machine"),
          reach(boldGreen, "writes", "four plain text files, all listed after you say yes"),
          reach(boldGreen, "runs as",
                owner ? "the machine, because you started this as root" : "you, " + username() + ". It never asks for root"),
          reach(boldGreen, "lives in", lives),
          reach(boldRedS, "never", "opens a network connection, or reads a credential"),
          reach(boldRedS, "never", "runs anything it finds in the folder it is watching"),
          dim("kelt setup --remove deletes all of it")};
}

// Has three outcomes: the name of the picked spot, an empty string when the user stops, and an
// error for an answer that is no menu number. setup treats the empty string as a normal end, so it
// must not become an error.
platform::Result<std::string> ask(const std::string& c) {
  Print("\n  {}\n\n", bold("What are you putting kelt on?"));
  int n = 1;
  for (const auto& sp : spots()) {
    const bool found = guessFolder(c, sp.name).found;
    Print("   {} {}. {}\n", found ? boldGreen("*") : std::string(" "), n++, sp.title);
    Print("        {}\n", dim(sp.description));
  }
  Print("\n  {}\n", dim("* means it found something like that here"));
  Print("\n  Pick a number, or press enter to stop: ");
  // The prompt ends without a newline, so it is pushed out before the read blocks.
  Out().flush();
  std::string line;
  const bool whole = stdinReader().ReadLine(&line);
  const size_t b = line.find_first_not_of(" \t\r\n\v\f");
  // A blank line and the end of input look the same here, and both mean stop.
  if (b == std::string::npos) {
    (void)whole;
    Print("\n");
    return std::string();
  }
  const std::string answer = line.substr(b, line.find_last_not_of(" \t\r\n\v\f") - b + 1);
  // Only leading digits count, so "3." picks 3, while "x" has none and gives 0, which the range
  // check refuses.
  size_t digits = 0;
  while (digits < answer.size() && answer[digits] >= '0' && answer[digits] <= '9' && digits < 10) ++digits;
  const int pick = digits == 0 ? 0 : std::atoi(answer.substr(0, digits).c_str());
  if (pick < 1 || pick > static_cast<int>(spots().size())) {
    return Fail(platform::Quote(answer) + " is not one of the numbers above");
  }
  // The menu counts from 1 and the list from 0, so answer 3 is entry 2, "build".
  return spots()[static_cast<size_t>(pick - 1)].name;
}

// Prints the advice for one spot and changes nothing. It runs for every chosen spot, under --yes
// as well, before setup goes on to a schedule or to further advice.
void show(const std::string& c, const spot& sp) {
  const guess g = guessFolder(c, sp.name);
  Print("\n  {}\n", bold(sp.title));
  rule();
  Print("\n  {}\n", bold("What it compares against"));
  Print("  {}\n", wrap(comparesAgainst(sp.name), 72, "  "));
  Print("\n  {}\n\n", bold("Run this"));
  // The path is cleaned for the screen first and quoted after, so the quotes follow from the text
  // the user will see.
  for (const auto& l : runThis(sp.name, quoteSpace(screenSafe(g.folder)))) {
    if (l.empty()) {
      Print("\n");
    } else {
      Print("      {}\n", l.starts_with("#") ? dim(l) : l);
    }
  }
  // Shown when guessFolder fell back to an unseen path. A folder containing "<" gets no such hint.
  if (!g.found && g.folder.find('<') == std::string::npos) {
    Print("\n  {}\n", dim("that path is a guess. Point it wherever the software really is."));
  }
  if (const auto lines = worthKnowing(sp.name); !lines.empty()) {
    Print("\n  {}\n", bold("Worth knowing"));
    printLines(lines);
  }
  if (sp.firstRunNote) {
    Print("\n  {}\n", bold("The first run"));
    Print("  {}\n",
          wrap("It has nothing to compare against, so it gives no verdict and exits 3. That is not a warning. Run it "
               "again after the next change.",
               72, "  "));
  }
  Print("\n");
}

// Prints nothing at all, not even the heading, for a spot without text.
void showFurther(const spot& sp) {
  const auto lines = whatToDo(sp.name);
  if (lines.empty()) return;
  Print("  {}\n", bold("What to do here"));
  printLines(lines);
  Print("\n");
}

// The lines are indented by eight spaces, and callers that wrap a long text pass the same eight
// spaces to wrap so that its further lines stay in the column.
void waitBlock(std::string_view heading, const std::vector<std::string>& lines) {
  Print("\n  {}  {}\n", boldAmber("WAIT"), heading);
  for (const auto& l : lines) Print("        {}\n", l);
  Print("\n");
}

// Puts a check of one folder on a schedule. The folder, the runner, the interval and the program
// are all tested before the final question, and installSchedule is called only after it. A refusal
// by the user or by --no-schedule is a success with nothing installed; only bad input and failed
// steps return an error.
platform::Status offerSchedule(const std::string& c, const spot& sp, const setupOptions& o) {
  if (o.noSchedule) return {};
  // Without a terminal the questions below have nobody to answer them, so this prints the
  // unattended command and ends as a success. --yes skips this because it answers them in advance.
  if (!o.yes && !attended()) {
    Print("  {}\n", bold("No schedule installed"));
    Print("  {}\n\n",
          wrap("Nothing is reading the questions, so nothing was written. To install it unattended, add --yes and, if "
               "you do not want the folder guessed, --path.",
               72, "  "));
    Print("    kelt setup --where={} --path=<folder> --every=12h --yes\n\n", sp.name);
    return {};
  }
  std::string folder = o.path;
  // --path wins. Otherwise the guess is offered as the default answer, or taken unasked under
  // --yes. A guess that does not exist, such as node_modules before an install, is stopped by the
  // stat below.
  if (folder.empty()) {
    folder = guessFolder(c, sp.name).folder;
    if (!o.yes) folder = askLine("Which folder should it watch?", folder).text;
  }
  // The job will not run from the current folder, so a relative path would point somewhere else by
  // then.
  auto abs = platform::paths::Abs(folder);
  if (!abs) return std::unexpected(abs.error());
  struct stat st;
  if (::stat(abs->c_str(), &st) != 0) {
    // errno is copied at once because building the message may allocate and overwrite it.
    const int e = errno;
    return Fail(platform::Error::Wrap("cannot read " + *abs + ", so there is nothing to watch",
                                      platform::Error::Path("stat", *abs, e)));
  }
  const auto kinds = schedKinds();
  const std::string kind = o.schedule.empty() ? defaultRunner() : o.schedule;
  // Points into kinds, so kinds has to stay alive and unchanged until runner->title has been
  // printed further down.
  const runnerKind* runner = nullptr;
  for (const auto& k : kinds) {
    if (k.name == kind) runner = &k;
  }
  if (runner == nullptr) return Fail("this machine has no job runner called " + platform::Quote(kind));
  // A null result means the text is not a known interval. Setup stops here, so the pointer can be
  // used below without another test.
  const schedule::interval* iv = schedule::findInterval(o.every);
  if (iv == nullptr) return Fail("--every takes one of " + schedule::intervalNames());

  auto tool = schedule::toolPath();
  if (!tool) return std::unexpected(tool.error());
  // The reason comes back as text, and empty means there is none. This only warns: --yes goes on
  // after the message, and at a terminal the default answer is no.
  if (const std::string why = schedule::unstableTool(*tool); !why.empty()) {
    waitBlock(why, {wrap("A schedule that points at a folder like that stops working the day the folder is cleared, "
                         "and it stops quietly. Move kelt somewhere permanent first, then run this again.",
                         68, "        "),
                    dim("on this machine that means /usr/local/bin/kelt")});
    if (!o.yes && !confirm("Install it anyway? (y/N)", false)) return {};
  }
  // The two branches differ in strength. For the machine's owner a replaceable program is an error
  // that --yes cannot override, since the job would run with root's rights. For an ordinary
  // account it is a warning that can be accepted.
  if (store::OwnsMachine()) {
    // Root's job must run a program only root can change.
    if (schedule::othersCanReplace(*tool)) {
      return Fail(fmt::format("a job of the whole machine would run {}, which another account can replace; move it "
                              "where only root can write and run this again",
                              *tool));
    }
  } else if (const Replaceable r = selfWritable(); r.can) {
    waitBlock("this copy of kelt can be replaced by this account",
              {dim(r.sentence),
               wrap("Whatever you are watching this folder for can swap the program for one that always says OK, and "
                    "the schedule will run that instead. Put kelt where only root can write, then run this again.",
                    68, "        "),
               dim("move it under /usr/local/bin and only root can replace it")});
    if (!o.yes && !confirm("Install it anyway? (y/N)", false)) return {};
  }
  // The advice is to start over as root, so it is left out when already the owner and when --yes
  // has settled the matter.
  if (!store::OwnsMachine() && !o.yes) escalate();

  Print("\n  {}\n", bold("What this will do"));
  Print("  {}\n", wrap("Check " + screenSafe(*abs) + " " + std::string(iv->phrase) + ", using " + runner->title + ".",
                       72, "  "));
  Print("\n  {}\n", bold("What it can touch"));
  for (const auto& l : reachLines(kind, *abs)) Print("    {}\n", l);

  // Unlike the warnings above, enter means yes here. The summary above is printed under --yes too,
  // so an unattended log shows what was agreed to.
  if (!o.yes && !confirm("Install it? (Y/n)", true)) {
    Print("\n  {}\n\n", dim("nothing written"));
    return {};
  }
  auto storeDir = jobStore(*abs);
  if (!storeDir) return std::unexpected(storeDir.error());
  auto rec = schedule::installSchedule(kind, *abs, *storeDir, o.every, "");
  if (!rec) return std::unexpected(rec.error());
  Print("\n  {}  {}\n", boldGreen("DONE"), screenSafe(*abs) + " is checked " + std::string(iv->phrase));
  // An empty Watch means the job runs by the clock alone.
  if (!rec->Watch.empty()) Print("        {}\n", dim("it also runs the moment a file lands anywhere in that folder"));
  Print("\n");
  Print("  {}\n", bold("What it wrote"));
  for (const auto& l : wroteLines(*rec)) Print("    {}\n", l);
  Print("\n  {}\n", bold("How to check on it"));
  Print("    kelt setup --status     what is scheduled, and when it last ran\n");
  Print("    kelt setup --remove     take it all back out\n");
  Print("    kelt {}    ask right now\n\n", quoteSpace(screenSafe(*abs)));
  // Comes last because the schedule has to stand whatever this look finds. A failure is printed
  // there and does not change the status returned here.
  firstPicture(*abs);
  return {};
}

}  // namespace

// Finds the runners this machine can use. The order matters, as the first entry is the default, so
// cron goes ahead of systemd. The names are what --schedule= is compared with, and the list may be
// empty, in which case offerSchedule reports that there is no such runner.
std::vector<runnerKind> schedKinds() {
  std::vector<runnerKind> kinds;
  struct stat st;
  if (::stat("/usr/bin/crontab", &st) == 0 && S_ISREG(st.st_mode)) {
    kinds.push_back({"cron", "cron", "the classic job runner. Survives a reboot and needs nobody logged in."});
  }
  // Having systemctl installed is not enough: /run/systemd/system exists only when systemd is the
  // running init, which is often not so in a container.
  if (schedule::systemCmd("systemctl") && isDir("/run/systemd/system")) {
    kinds.push_back({"systemd", "a systemd timer", "the job runner this machine starts with. Survives a reboot."});
  }
  return kinds;
}

// The table behind the menu and --where=. Its order gives the menu numbers, and the names are the
// keys that guessFolder, runThis and the text functions compare with, so a rename has to be made
// there too. The two flags at the end of each row are firstRunNote and schedule. Being static, the
// list lets setup keep a pointer to one entry.
const std::vector<spot>& spots() {
  static const std::vector<spot> kSpots = {
      {"source", "My own code, before I push it", "a developer machine or a git checkout", true, true},
      {"dependencies", "The packages my project pulls in", "node_modules, site-packages, vendor, or the equivalent", true,
       true},
      {"build", "A build pipeline or CI runner", "GitHub Actions, GitLab, Jenkins, Azure, a build server", false, false},
      {"packaging", "The package I am about to publish", "a tarball, a wheel, a .deb, an installer, a container image",
       false, false},
      {"distribution", "The release sitting on my download server", "a release server, a mirror, an internal registry",
       true, true},
      {"endpoint", "Software already installed on this machine", "a laptop, a workstation, a server, a customer endpoint",
       true, true},
      {"airgap", "An air-gapped or OT network", "a plant network, an isolated segment, an edge device", true, true},
      {"suspect", "I think something is already wrong, right now", "an incident, a suspected compromise", false, false},
  };
  return kSpots;
}

void escalate() {
  Print("\n  {}\n", bold("Who owns the timer"));
  Print("  {}\n",
        wrap("This job will belong to you, so anything running as you can delete it. kelt then stops checking and says "
             "nothing, which looks the same as a machine with nothing wrong.",
             72, "  "));
  Print("  {}\n",
        wrap("For the stronger install, close this, open a terminal as root, and run kelt setup there. The job then "
             "belongs to the machine, and its record, log and runs sit where only root can write.",
             72, "  "));
}

// Lists only what this install has: the runner, the log and the record are always there, while an
// empty Unit, Timer or Watch is left out. A cron job of one account adds its crontab line, found
// by the label.
std::vector<std::string> wroteLines(const schedule::sched& s) {
  std::vector<std::string> lines;
  lines.push_back(screenSafe(s.Runner) + "   the command it runs");
  if (!s.Unit.empty()) lines.push_back(screenSafe(s.Unit) + "   the job");
  if (!s.Timer.empty()) lines.push_back(screenSafe(s.Timer) + "   when it runs");
  if (!s.Watch.empty()) lines.push_back(screenSafe(s.Watch) + "   what makes it run early");
  if (s.Kind == "cron" && !s.System) lines.push_back("a line in your crontab, marked '# " + s.Label + "'");
  if (s.Kind == "schtasks") lines.push_back("a task in Task Scheduler, called " + s.Label);
  lines.push_back(screenSafe(s.Log) + "   what each run found");
  lines.push_back(screenSafe(platform::paths::Join({s.Store, "schedule.json"})) + "   this record");
  return lines;
}

// Runs one look straight away, so that the first scheduled run already has something to compare
// with. A failed look is shown with the command to repeat it, and the schedule stays installed.
void firstPicture(const std::string& folder) {
  Print("  {}\n", bold("Taking the first picture now"));
  Print("  {}\n", dim("this is what it compares against from here on"));
  if (auto r = lookOnce(folder, "", nullptr); !r) {
    waitBlock("the schedule is installed, but the first look failed",
              {screenSafe(r.error().message()),
               dim("run 'kelt " + quoteSpace(screenSafe(folder)) + "' yourself and see what it says")});
  }
  // This file system keeps no list of files created and deleted, so there
  // is nothing to switch on here.
}

// Works in a fixed order: options, the copies folder, the three modes, the choice of a spot, its
// advice, then the schedule or further advice. Each stage can end the command, so a later one may
// rely on what the earlier ones settled.
platform::Status setup(const std::vector<std::string>& args) {
  auto opts = parseOptions(args);
  if (!opts) return std::unexpected(opts.error());
  const setupOptions& o = *opts;
  // Done ahead of the modes, so the copies folder can be set along with another request:
  // "--witness=/mnt/copies --list" stores the folder and then prints the list. If storing it
  // fails, nothing after it runs.
  if (o.witnessSet) {
    if (auto s = witness::SetExternalDir(o.witness); !s) return s;
    if (!o.witness.empty()) {
      Print("\n  {}  {}\n", boldGreen("COPIES"), "every receipt will also be written to");
      Print("          {}\n", screenSafe(o.witness));
      Print("          {}\n\n", dim("one place to collect them, and it makes the check instant"));
    } else {
      Print("\n  {}\n\n", dim("off-machine copies switched off"));
    }
  }
  if (o.mode == "--list") {
    setupList();
    return {};
  }
  if (o.mode == "--status") return schedStatus();
  if (o.mode == "--remove") return schedRemove(o.yes);

  // The dot stays in use when getcwd fails, for example because the current folder was deleted.
  // Passing a null buffer makes getcwd allocate the result, hence the free.
  std::string c = ".";
  if (char* cwd = ::getcwd(nullptr, 0)) {
    c = cwd;
    std::free(cwd);
  }
  std::string where = o.where;
  if (where.empty()) {
    if (o.yes) {
      // "--witness=/mnt/copies --yes" is a complete request and ends well here. Adding --path= or
      // a real runner shows that a schedule was wanted, and then the missing spot is an error.
      if ((o.witnessSet || o.noSchedule) && o.path.empty() && (o.schedule.empty() || o.schedule == "none")) return {};
      return Fail(
          "setup needs --where=<spot> when --yes says nobody is there to answer, run 'kelt setup --list' to see them");
    }
    // A menu on a pipe that stays open would wait for ever: without a
    // terminal nothing is asked.
    if (!attended()) {
      Print("\n  {}\n", bold("No spot picked"));
      Print("  {}\n\n", wrap("Nothing is reading the questions, so nothing was asked. Name the spot instead:", 72, "  "));
      Print("    kelt setup --where=<spot>\n\n");
      Print("  {}\n\n", dim("kelt setup --list shows them"));
      return {};
    }
    auto picked = ask(c);
    if (!picked) return std::unexpected(picked.error());
    // The user pressed enter to stop, which is not a failure.
    if (picked->empty()) return {};
    where = *picked;
  }
  const spot* sp = nullptr;
  for (const auto& s : spots()) {
    // The match is exact, so "Build" is not "build" and gets the error below.
    if (s.name == where) sp = &s;
  }
  if (sp == nullptr) return Fail("no such spot " + platform::Quote(where) + ". Run 'kelt setup --list' to see them");
  show(c, *sp);
  if (sp->schedule) return offerSchedule(c, *sp, o);
  showFurther(*sp);
  return {};
}

}  // namespace kelt
