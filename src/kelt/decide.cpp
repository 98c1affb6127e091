/*
 * Compares a current inventory with an earlier one, sorts the changes into those a person should
 * look at, those that could not be read and those that gained nothing, and prints the outcome in
 * plain sentences. decide first fills maps of evidence keyed by entry path, then places each
 * changed entry by asking them, ranks the ones to look at, and last consults the journal.
 * headline, reasons and print read the same maps again, so they depend on decide having run.
 * firstLookBody serves the case with no earlier inventory: it describes a profile and gives no
 * verdict.
 */
#include "kelt/decide.h"

#include <algorithm>
#include <ctime>

#include "console/ui.h"
#include "inv/binary.h"
#include "inv/powers.h"
#include "inv/vanished.h"
#include "platform/unicode.h"

namespace kelt {

using namespace console;

namespace {

bool has(const std::vector<std::string>& caps, std::string_view c) {
  return std::find(caps.begin(), caps.end(), c) != caps.end();
}

bool hasAny(const std::vector<std::string>& caps, std::initializer_list<std::string_view> want) {
  return std::any_of(want.begin(), want.end(), [&](std::string_view w) { return has(caps, w); });
}

// A missing key and a key with an empty value both count as "nothing found". The lookup goes
// through find because operator[] would insert the key and cannot be used on a const map.
template <class M>
bool nonEmptyAt(const M& m, const std::string& key) {
  auto it = m.find(key);
  return it != m.end() && !it->second.empty();
}

bool flagAt(const std::map<std::string, bool>& m, const std::string& key) {
  auto it = m.find(key);
  return it != m.end() && it->second;
}

std::string plural(int64_t n, std::string_view one, std::string_view many) {
  return std::string(n == 1 ? one : many);
}

std::string joinComma(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) {
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out;
}

std::string upperFirst(std::string s) {
  // Raises ASCII a to z alone, so the first byte of a multi-byte UTF-8 character stays intact.
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

// Where a packed file lives: its container and its path inside it.
std::string where(const inv::Entry& e) {
  return e.Archive.empty() ? e.Path : e.Archive + " :: " + e.Path;
}

// Pads to a number of characters, not bytes, so names in any script line up.
std::string padRight(const std::string& s, size_t width) {
  size_t n = platform::utf8::Length(s);
  // A name already at the width is returned whole, pushing the next column along; the test also
  // keeps width - n from wrapping below zero.
  return n >= width ? s : s + std::string(width - n, ' ');
}

// "09:05 on 3 Feb" in local time; the month names are fixed English words,
// whatever the machine's locale.
std::string goneTime(const journal::Gone& g) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The time already carries the zone it is shown in.
  int64_t secs = g.When.unix_nanos / 1000000000;
  // Integer division rounds toward zero, so a time before 1970 with a fraction must step down one
  // second: -1 ns gives 0 with remainder -1, then -1, which is 23:59:59 on 31 Dec.
  if (g.When.unix_nanos % 1000000000 < 0) --secs;
  // The offset is added by hand and gmtime_r then splits the sum, so the machine's own zone is not
  // applied a second time.
  std::time_t t = static_cast<std::time_t>(secs + g.When.offset_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:02d}:{:02d} on {} {}", tm.tm_hour, tm.tm_min, tm.tm_mday, kMonths[tm.tm_mon % 12]);
}

}  // namespace

// The same glob heads autoRunFiles, but the two lists act differently in decide: a changed hook is
// looked at whether or not it is new, while a match in autoRunFiles counts for new files alone.
const inv::Watch& gitHookFiles() {
  static const inv::Watch w = inv::Watch({"**/.git/hooks/*"});
  return w;
}

// A leading "**" also matches zero folders, so postinstall.js at the top is found as well as
// pkg/lib/postinstall.js. Matching here promotes a file only when it is new.
const inv::Watch& autoRunFiles() {
  static const inv::Watch w = inv::Watch({
      "**/.git/hooks/*", "**/postinstall.js", "**/preinstall.js", "**/install.js",
      "**/postinstall.sh", "**/preinstall.sh", "**/DEBIAN/preinst", "**/DEBIAN/postinst",
      "**/DEBIAN/prerm", "**/DEBIAN/postrm", "**/Scripts/preinstall", "**/Scripts/postinstall",
      "**/*.service", "**/*.timer", "**/cron.d/*", "**/crontab", "**/LaunchAgents/*",
      "**/LaunchDaemons/*", "**/profile.d/*", "**/Startup/*", "**/.devcontainer/*",
      "**/.vscode/tasks.json", "**/configure", "**/gradlew", "**/.pnpmfile.cjs",
      "**/conftest.py", "**/Jenkinsfile", "**/build.rs",
  });
  return w;
}

// Consulted for files that disappeared: losing a match puts the entry in GoneLoud. A pattern
// without "*" in its last segment must equal the whole name, so SHASUMS does not cover
// SHASUMS.txt.
const inv::Watch& integrityArtifacts() {
  static const inv::Watch w = inv::Watch({
      "**/*.sig", "**/*.asc", "**/*.minisig", "**/*.p7s", "**/*.sigstore", "**/*.sigstore.json",
      "**/*.dsse", "**/*.intoto.jsonl", "**/*.slsa", "**/attestations/*", "**/SHASUMS",
      "**/SHASUMS256*", "**/SHA256SUMS*", "**/SHA512SUMS*", "**/CHECKSUM", "**/CHECKSUMS*",
      "**/checksums.txt", "**/checksums.yaml.gz", "**/*.sha256", "**/*.sha512",
  });
  return w;
}

// These globs appear in autoRunFiles too. This list makes the loss of a job loud, that one makes
// the arrival of a job worth a look, so a new kind of job has to be added to both to be noticed in
// both directions.
const inv::Watch& scheduledJobs() {
  static const inv::Watch w = inv::Watch({
      "**/*.service", "**/*.timer", "**/cron.d/*", "**/crontab", "**/LaunchAgents/*",
      "**/LaunchDaemons/*", "**/profile.d/*", "**/Startup/*",
  });
  return w;
}

// Lock files and package manager settings whose hosts strangeSource compares with the hosts known
// before. A match alone promotes nothing; it takes a new file that names an unknown host.
const inv::Watch& installSources() {
  static const inv::Watch w = inv::Watch({
      "**/package-lock.json", "**/npm-shrinkwrap.json", "**/yarn.lock", "**/pnpm-lock.yaml",
      "**/Gemfile.lock", "**/Cargo.lock", "**/poetry.lock", "**/composer.lock",
      "**/Pipfile.lock", "**/uv.lock", "**/go.sum", "**/requirements*.txt", "**/pip.conf",
      "**/.piprc", "**/.npmrc", "**/.yarnrc", "**/.yarnrc.yml", "**/.cargo/config.toml",
      "**/nuget.config", "**/NuGet.Config", "**/sources.list", "**/apt/sources.list.d/*",
      "**/*.repo", "**/gradle/wrapper/gradle-wrapper.properties", "**/settings.xml",
  });
  return w;
}

bool IsGitHook(std::string_view path) { return gitHookFiles().match(path); }
bool RunsByItself(std::string_view path) { return autoRunFiles().match(path); }
bool IsIntegrityArtifact(std::string_view path) { return integrityArtifacts().match(path); }
bool IsScheduledJob(std::string_view path) { return scheduledJobs().match(path); }
bool NamesAnInstallSource(std::string_view path) { return installSources().match(path); }

// "shell-pipe" and "network-shell" stand in this list and in runCaps, so either one alone makes a
// file count as both reaching out and running something.
bool reachCaps(const std::vector<std::string>& caps) {
  return hasAny(caps, {"fetch", "shell-pipe", "blockchain-c2", "network-shell"});
}

bool runCaps(const std::vector<std::string>& caps) {
  return hasAny(caps, {"exec", "decode-run", "shell-pipe", "network-shell", "encoded-command"});
}

// The order of the steps matters: the evidence maps, known, curRoot and knownHosts must be
// complete before the changed entries are sorted, because the tests in that loop read them through
// the decision's own methods.
decision decide(const inv::Inventory& cur, const inv::Inventory& prev) {
  decision d;
  d.prevFiles = static_cast<int64_t>(prev.Entries.size());
  d.curFiles = static_cast<int64_t>(cur.Entries.size());
  d.dispRoot = inv::CommonRoot(cur);
  d.dispRootPrev = inv::CommonRoot(prev);
  // Needs more than 20 files before and fewer than half of them now: 21 down to 10 counts (20 <
  // 21), 40 down to 20 does not (40 < 40 fails), and 20 down to 0 does not either.
  d.Shrank = d.prevFiles > 20 && d.curFiles * 2 < d.prevFiles;

  auto [changed, gone] = inv::ReconcilePaths(cur, prev);
  d.Gone = std::move(gone);

  std::vector<std::string> globs = inv::entryPoints().globs;
  // "**" matches every path, so the glob list excludes no entry from the search for gained
  // capabilities.
  globs.push_back("**");
  for (auto& f : inv::Watch(globs).GainedCaps(cur, prev)) {
    // Remembers whether the finding was marked new, which later lets reasons choose between "It
    // ..." and "It now ... It did not before."
    d.arrivedWith.insert_or_assign(f.Entry.Path, f.New);
    d.gained.insert_or_assign(f.Entry.Path, std::move(f.Gained));
  }

  for (auto& [path, names] : inv::SectionChanges(cur, prev)) d.sections.insert_or_assign(path, std::move(names));
  // Changed start-up settings of saved container images come from the image
  // reader; until it compares them the settings map stays empty.
  d.spliced = inv::SplicedPayloads(cur, prev);
  d.newDests = inv::NewDests(cur, prev);
  d.modeGain = inv::ModeGain(cur, prev);
  d.movedLinks = inv::LinkChanges(cur, prev);

  // Collects the paths signed now, so that a path signed before and missing from the set has lost
  // its signature. Deleted files end up in signedGone too, but the lookups below ask about changed
  // entries.
  std::set<std::string> signedNow;
  for (const auto& e : cur.Entries) {
    if (e.Signed) signedNow.insert(e.Path);
  }
  for (const auto& e : prev.Entries) {
    if (e.Signed && !signedNow.contains(e.Path)) d.signedGone[e.Path] = true;
  }

  d.countJumps = inv::CountJumps(cur, prev);

  // Both roots must come from one RootPair call, since a top folder is dropped only when both
  // sides have one. With app-1.0/run.sh before and app-1.1/run.sh now, both keys become run.sh and
  // the file is not taken for new.
  auto [rc, rp] = inv::RootPair(cur, prev);
  for (const auto& e : prev.Entries) d.known.insert(inv::CompareKey(rp, e));
  d.curRoot = rc;

  // Hosts are pooled over the whole earlier inventory, so a host that any file named before is not
  // strange in a new one.
  for (const auto& e : prev.Entries) d.knownHosts.insert(e.Dests.begin(), e.Dests.end());

  d.Churn = inv::Vanished(cur, prev);

  for (const auto& g : d.Gone) {
    // The entry is copied and stays in Gone as well, so the number goneNote prints includes the
    // loud ones.
    if (IsIntegrityArtifact(g.Entry.Path) || IsScheduledJob(g.Entry.Path)) d.GoneLoud.push_back(g);
  }

  for (auto& f : changed) {
    // p refers into f, which is moved into one of the three lists below, so it must not be used
    // after that move.
    const std::string& p = f.Entry.Path;
    bool isNew = !d.isKnown(f.Entry);
    // One ground is enough. Running by itself and naming a strange install source need a new file;
    // the other grounds hold for known files too. A known build.rs that meets none of the others
    // falls through to the branches below.
    bool look = !f.Entry.Sealed.empty() || d.gainPromotes(p) || flagAt(d.signedGone, p) ||
                nonEmptyAt(d.newDests, p) || nonEmptyAt(d.modeGain, p) ||
                nonEmptyAt(d.countJumps, p) || IsGitHook(p) || !d.linkNote(p).empty() ||
                d.unreadable(f) || d.wasSpliced(p) || inv::AgentInstruction(p) ||
                (isNew && RunsByItself(p)) || !d.strangeSource(isNew, f).empty() ||
                inv::IsImageSettings(p);
    if (look) {
      d.LookHere.push_back(std::move(f));
    } else if (f.Entry.Minified && reachCaps(f.Entry.Caps)) {
      d.CouldNotRead.push_back(std::move(f));
    } else {
      d.Quiet.push_back(std::move(f));
    }
  }

  // The scores are computed while the findings are still in place, and indexes are sorted instead
  // of findings, so each finding is moved once. Scores 3, 12, 3 give the order 1, 0, 2; equal
  // scores keep the order in which the changes came.
  std::vector<int> scores;
  std::vector<size_t> order(d.LookHere.size());
  for (size_t i = 0; i < order.size(); ++i) {
    order[i] = i;
    scores.push_back(d.attackerScore(d.LookHere[i]));
  }
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return scores[a] > scores[b]; });
  std::vector<inv::Finding> sorted;
  sorted.reserve(order.size());
  for (size_t i : order) sorted.push_back(std::move(d.LookHere[i]));
  d.LookHere = std::move(sorted);

  // Has to come last, because it goes ahead only when the lists filled above are empty.
  d.askTheDisk(cur, prev);
  return d;
}

bool decision::Loud() const {
  // Quiet, CouldNotRead and ordinary Gone entries do not make a decision loud.
  return !LookHere.empty() || !GoneLoud.empty() || !Churn.empty() || !Came.empty() || Shrank;
}

int decision::findingCount() const {
  size_t n = GoneLoud.size() + LookHere.size() + Churn.size() + Came.size();
  // A shrink counts as one finding only when nothing else was found, so the count is above zero
  // exactly when Loud() is true.
  if (n == 0 && Shrank) return 1;
  return static_cast<int>(n);
}

bool decision::isKnown(const inv::Entry& e) const {
  return known.contains(inv::CompareKey(curRoot, e));
}

bool decision::gainPromotes(const std::string& path) const { return nonEmptyAt(gained, path); }

bool decision::wasSpliced(const std::string& path) const { return spliced.contains(path); }

// An empty result means the path has no link change, and decide and canDoMore use it as that test.
// A target outside the checked tree takes precedence over the wording about builds and installs.
std::string decision::linkNote(const std::string& path) const {
  auto it = movedLinks.find(path);
  if (it == movedLinks.end()) return "";
  const inv::LinkNote& n = it->second;
  std::string middle = n.New ? "it points at " : "it now points at ";
  if (n.Escapes) return "It is a shortcut, and " + middle + n.Target + ", outside what was checked.";
  return "It is a shortcut at a path that runs during a build or an install, and " + middle + n.Target + ".";
}

bool decision::unreadable(const inv::Finding& f) const {
  const inv::Entry& e = f.Entry;
  // Inert entries, text and entries without bytes have nothing unreadable to report.
  if (e.Inert || e.Text || e.Size <= 0) return false;
  // A binary split into sections can be compared section by section, but only if an earlier copy
  // exists; a new one with sections still counts as unreadable.
  return !(isKnown(e) && !e.Sections.empty());
}

std::vector<std::string> decision::strangeSource(bool isNew, const inv::Finding& f) const {
  std::vector<std::string> out;
  // Applies to new files only; hosts gained by a file already known are looked up in newDests
  // instead.
  if (!isNew || !NamesAnInstallSource(f.Entry.Path)) return out;
  for (const auto& h : f.Entry.Dests) {
    if (!knownHosts.contains(h)) out.push_back(h);
  }
  return out;
}

int decision::attackerScore(const inv::Finding& f) const {
  const auto& caps = f.Entry.Caps;
  const std::string& p = f.Entry.Path;
  bool reach = reachCaps(caps), run = runCaps(caps);
  bool dest = nonEmptyAt(newDests, p) || !strangeSource(!isKnown(f.Entry), f).empty();
  // Worked example: "fetch" and "exec" with a new destination give 2 + 2 + 3, plus 5 for having
  // all three, so 12. "shell-pipe" alone gives 4. The four single points below raise the highest
  // possible score to 16 and mainly separate files that are otherwise level.
  int score = (reach ? 2 : 0) + (run ? 2 : 0) + (dest ? 3 : 0);
  if (reach && run && dest) score += 5;
  if (nonEmptyAt(gained, p)) ++score;
  if (flagAt(signedGone, p)) ++score;
  if (nonEmptyAt(modeGain, p)) ++score;
  if (spliced.contains(p)) ++score;
  return score;
}

// Covers the grounds that show a gain or a loss of protection. Sealed or unreadable content, git
// hooks and agent files are left out, so headline counts those as worth reading and not as able to
// do more.
bool decision::canDoMore(const inv::Finding& f) const {
  const std::string& p = f.Entry.Path;
  return nonEmptyAt(gained, p) || nonEmptyAt(newDests, p) || nonEmptyAt(modeGain, p) ||
         nonEmptyAt(countJumps, p) || flagAt(signedGone, p) || spliced.contains(p) ||
         !strangeSource(!isKnown(f.Entry), f).empty() || !linkNote(p).empty();
}

void decision::askTheDisk(const inv::Inventory& cur, const inv::Inventory& prev) {
  // An id of 0 is an unset journal position. On each early return Came stays empty and CameStatus
  // keeps the value it had.
  if (cur.JournalID == 0 || prev.JournalID == 0) return;
  if (!LookHere.empty() || !Quiet.empty() || !Gone.empty() || !GoneLoud.empty()) return;
  if (!inv::SamePaths(cur, prev)) return;
  // Asks from the position stored with the earlier inventory, so the answer covers the time
  // between the two. journal::Since currently returns no files and kNoJournal, for which cameNote
  // prints nothing.
  auto [came, status] = journal::Since(cur.Root, prev.JournalID, prev.JournalNext);
  Came = std::move(came);
  CameStatus = status;
}

// Begins with a comma because it is attached to a sentence, as in "Nothing here can do anything
// new, 3 files gone."
std::string goneNote(const std::vector<inv::Gone>& gone) {
  if (gone.empty()) return "";
  return fmt::format(", {} {} gone", gone.size(), plural(static_cast<int64_t>(gone.size()), "file", "files"));
}

std::string someHosts(const std::vector<std::string>& hosts) {
  // Seven hosts print as the first five followed by "and 2 more".
  if (hosts.size() <= 5) return joinComma(hosts);
  std::vector<std::string> first(hosts.begin(), hosts.begin() + 5);
  return fmt::format("{} and {} more", joinComma(first), hosts.size() - 5);
}

// Each finding is counted once, as the image, as able to do more, or as worth reading. Two files
// of the second kind and one of the third give "2 files can now do things the old version could
// not, and 1 file changed and is worth reading". The full stop is left to print, which may add
// goneNote first.
std::string decision::headline() const {
  int more = 0, worth = 0;
  bool image = false;
  for (const auto& f : LookHere) {
    if (f.Entry.Path == "(image)/settings") {
      image = true;
    } else if (canDoMore(f)) {
      ++more;
    } else {
      ++worth;
    }
  }
  std::vector<std::string> parts;
  if (more > 0) {
    parts.push_back(fmt::format("{} {} can now do things the old version could not", more, plural(more, "file", "files")));
  }
  if (worth > 0) {
    parts.push_back(fmt::format("{} {} changed and {} reading", worth, plural(worth, "file", "files"),
                                worth == 1 ? "is worth" : "are worth"));
  }
  if (image) parts.push_back("this image starts up differently");
  if (parts.empty()) return "Something changed";
  if (parts.size() == 1) return parts[0];
  std::string out;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (i > 0) out += ", ";
    out += parts[i];
  }
  return out + ", and " + parts.back();
}

// Builds one opening sentence, chosen by the first case that fits, and then adds a sentence for
// each piece of evidence, so several may follow. The order of the cases decides the wording: a
// sealed agent file gets the sentence about assistants.
std::vector<std::string> decision::reasons(const inv::Finding& f) const {
  const inv::Entry& e = f.Entry;
  const std::string& p = e.Path;
  bool known = isKnown(e);
  bool isNew = !known;
  std::vector<std::string> out;

  if (p == "(image)/settings") {
    out.push_back("What this image runs on start-up.");
  } else {
    std::string tag = known ? "CHANGED" : "NEW FILE";
    if (inv::AgentInstruction(p)) {
      out.push_back(tag + ". An AI assistant reads this file and obeys it.");
    } else if (!e.Sealed.empty()) {
      out.push_back(tag + ". Nothing inside was checked: " + e.Sealed + ".");
    } else if (unreadable(f) && !gainPromotes(p)) {
      out.push_back(tag + ". These bytes are unreadable. Nothing inside was checked.");
    } else if (IsGitHook(p)) {
      out.push_back(tag + ". git runs this on every commit, merge or checkout.");
    } else if (isNew && RunsByItself(p)) {
      out.push_back(tag + ". Runs during an install or a build.");
    } else {
      out.push_back(tag + ".");
    }
  }

  // Gains are left unsaid for a sealed entry, whose contents were not checked.
  if (auto it = gained.find(p); it != gained.end() && e.Sealed.empty()) {
    std::string says = inv::explain(it->second);
    if (!says.empty()) {
      out.push_back(flagAt(arrivedWith, p) ? "It " + says + "." : "It now " + says + ". It did not before.");
    }
  }

  if (auto it = spliced.find(p); it != spliced.end()) {
    std::string s = "Code was slipped into this packed file, and the rest of it was left untouched.";
    std::string says = inv::explain(it->second.Caps);
    if (!says.empty()) s += " The added code " + says + ".";
    if (!it->second.Hosts.empty()) s += " It reaches " + joinComma(it->second.Hosts) + ".";
    out.push_back(std::move(s));
  }

  if (flagAt(signedGone, p)) out.push_back("It was signed before, and it is not now.");

  // Hosts known to be gained are listed in full. Otherwise a new file that can reach out has its
  // hosts named, shortened by someHosts, as there is no earlier state to set them against.
  if (nonEmptyAt(newDests, p)) {
    out.push_back("It now talks to " + joinComma(newDests.at(p)) + ". It did not before.");
  } else if (isNew && reachCaps(e.Caps) && !e.Dests.empty()) {
    out.push_back("It reaches " + someHosts(e.Dests) + ".");
  }

  if (auto hosts = strangeSource(isNew, f); !hosts.empty()) {
    out.push_back("It names a new place to fetch software from: " + joinComma(hosts) + ".");
  }

  if (auto it = modeGain.find(p); it != modeGain.end()) {
    for (const auto& s : it->second) out.push_back("Its bytes are the same, but " + s + ".");
  }
  if (auto it = countJumps.find(p); it != countJumps.end()) {
    for (const auto& s : it->second) out.push_back("It kept the same powers, but " + s + ".");
  }
  if (auto note = linkNote(p); !note.empty()) out.push_back(std::move(note));
  if (nonEmptyAt(sections, p)) out.push_back("The change is in its compiled code, not only its data.");
  if (auto it = settings.find(p); it != settings.end()) {
    for (const auto& c : it->second) out.push_back(upperFirst(c) + ".");
  }
  return out;
}

// With asVerdict the unread files are the whole result and open with a verdict line; without it
// they are a note beneath another verdict. Nothing is printed for an empty list, so print can call
// this without testing first.
void decision::couldNotReadNote(bool asVerdict) const {
  if (CouldNotRead.empty()) return;
  size_t n = CouldNotRead.size();
  if (asVerdict) {
    verdictHold("could not read {} changed {}.", n, plural(static_cast<int64_t>(n), "file", "files"));
    Print("  {}\n", wrap("They are packed into one line, so nothing here can see what changed. This is not a "
                         "pass and not an alarm. Pin each one once you have vetted it.",
                         72, "  "));
  } else {
    Print("  {}\n", bold(fmt::format("{} more changed that could not be read", n)));
    Print("  {}\n", dim("packed into one line, so nothing here saw what changed. Pin each once vetted."));
  }
  for (size_t i = 0; i < n && i < 10; ++i) Print("    {}\n", screenSafe(where(CouldNotRead[i].Entry)));
  if (n > 10) andMore(4, n - 10);
  Print("\n");
}

void listDirs(const std::vector<inv::Churn>& churns) {
  for (size_t i = 0; i < churns.size() && i < 10; ++i) {
    Print("    {}\n", churns[i].Dir == "." ? std::string("(top level)") : screenSafe(churns[i].Dir));
  }
  if (churns.size() > 10) andMore(4, churns.size() - 10);
  Print("\n");
}

void decision::churnNote() const {
  std::vector<inv::Churn> back, other;
  // The conditional yields a reference to one of the two vectors, so each entry goes to exactly
  // one group and each group gets its own explanation.
  for (const auto& c : Churn) (c.PutBack ? back : other).push_back(c);
  if (!back.empty()) {
    Print("  {}\n", bold(fmt::format("{} {} had its clock put back", back.size(),
                                     plural(static_cast<int64_t>(back.size()), "folder", "folders"))));
    Print("  {}\n", wrap("Something was added to a folder here and taken away again. Then the folder's clock "
                         "was set back to where it started, which is what somebody does to hide that. A "
                         "folder keeps a second clock that no program can set, and that one moved.",
                         72, "  "));
    listDirs(back);
  }
  if (!other.empty()) {
    Print("  {}\n", bold(fmt::format("{} {} held something that is not there now", other.size(),
                                     plural(static_cast<int64_t>(other.size()), "folder", "folders"))));
    Print("  {}\n", wrap("A file was added and taken away between the two checks. Nothing kept a copy, so "
                         "nothing here can name it. Software that runs once and deletes itself looks like this.",
                         72, "  "));
    listDirs(other);
  }
}

void decision::cameNote() const {
  if (!Came.empty()) {
    size_t n = Came.size();
    Print("  {}\n", bold(fmt::format("{} {} arrived and went again since the last check", n,
                                     plural(static_cast<int64_t>(n), "file", "files"))));
    Print("  {}\n", wrap("The disk keeps its own list of what was created and deleted, and these are in it. "
                         "Nothing kept a copy, so nothing here can say what was in them. Software that runs "
                         "once and removes itself looks exactly like this.",
                         72, "  "));
    for (size_t i = 0; i < n && i < 10; ++i) {
      const auto& g = Came[i];
      // A file directly in the target has Dir "." or empty and is shown by its bare name, x.tmp
      // and not ./x.tmp.
      std::string name = g.Dir.empty() || g.Dir == "." ? g.Name : g.Dir + "/" + g.Name;
      Print("    {} {}\n", padRight(screenSafe(name), 50), dim("gone " + goneTime(g)));
    }
    if (n > 10) andMore(4, n - 10);
    Print("\n");
    return;
  }
  int status = static_cast<int>(CameStatus);
  // Only a recreated journal (2) or one that no longer reaches back (3) is mentioned, as there a
  // list existed but misses part of the time. Having no journal at all passes in silence.
  if (status == 2 || status == 3) {
    Print("  {}\n", amber("one thing was not checked"));
    Print("  {}\n", dim(journal::String(CameStatus) +
                        ", so a file that arrived and left since the last check cannot be seen"));
    Print("\n");
  }
}

// A shrink prints its verdict first and the rest still follows. With nothing to look at, the quiet
// outcomes return early, in the order tampered record, unread files, then the OK verdict, so OK is
// not printed over either of the others. Loud losses and entries to look at go on to the item
// lists below.
void decision::print() const {
  if (Shrank) {
    verdictLook("{} of {} files are gone. This is a removal, not an update.", prevFiles - curFiles, prevFiles);
    Print("{}\n\n", dim("If you did not change the source, do not install this."));
  }
  if (LookHere.empty()) {
    if (GoneLoud.empty() && Churn.empty() && Came.empty() && !Shrank) {
      int64_t q = static_cast<int64_t>(Quiet.size());
      // decide does not set Tampered. While it is set, the OK verdict is withheld even though no
      // file gained anything.
      if (Tampered) {
        verdictLook("{} {} changed and gained nothing. The record itself is wrong, above.", q,
                    plural(q, "file", "files"));
        Print("\n");
        return;
      }
      if (!CouldNotRead.empty()) {
        couldNotReadNote(true);
        return;
      }
      verdictOK("Nothing here can do anything new{}.", goneNote(Gone));
      Print("\n");
      return;
    }
    if (GoneLoud.empty()) {
      // After a shrink the verdict is already printed, so only the notes follow here.
      if (!Shrank) {
        int64_t q = static_cast<int64_t>(Quiet.size());
        verdictLook("{} {} changed. Nothing here can do anything new.", q, plural(q, "file", "files"));
        Print("\n");
      }
      couldNotReadNote(false);
      churnNote();
      cameNote();
      return;
    }
    verdictLook("Something that protected this release is gone.");
  } else if (!Quiet.empty()) {
    verdictLook("{}. The rest changed and gained nothing{}.", headline(), goneNote(Gone));
  } else {
    verdictLook("{}{}.", headline(), goneNote(Gone));
  }

  for (const auto& g : GoneLoud) {
    // A path matching both lists is reported as lost proof, not as a lost job.
    bool job = IsScheduledJob(g.Entry.Path) && !IsIntegrityArtifact(g.Entry.Path);
    // A gone file belongs to the earlier tree, so that tree's root is stripped; the entries to
    // look at below use the current root.
    itemClean(inv::StripRoot(g.Path, dispRootPrev),
              {job ? "GONE. A job that ran on a schedule is no longer here."
                   : "GONE. It proved the release was untampered."});
  }
  for (const auto& f : LookHere) {
    // The sentences carry names from the scanned files (hosts, link
    // targets, member names), so they are escaped like the path.
    auto says = reasons(f);
    for (auto& s : says) s = screenSafe(s);
    itemClean(inv::StripRoot(f.Entry.Path, dispRoot), says);
  }
  Print("\n");
  couldNotReadNote(false);
  churnNote();
  cameNote();
}

}  // namespace kelt

namespace kelt {

namespace {

// A long path keeps its end, where the file's own name is.
std::string cutPath(const std::string& p, size_t limit) {
  if (p.size() <= limit) return p;
  // With limit 60, a path of 70 bytes becomes "..." and its last 57 bytes, 60 in all. limit must
  // be at least 3, or the subtraction wraps.
  return "..." + p.substr(p.size() - (limit - 3));
}

}  // namespace

void firstLookBody(const inv::Profile& p) {
  Print("{}\n\n", dim(fmt::format("files scanned: {}, nothing to compare against", p.Files)));
  verdictNoHistory("first time seeing this. Nothing below is a warning.");
  Print("{}\n\n", dim("no verdict, because there is no earlier version to compare"));

  if (!p.Standouts.empty()) {
    Print("  {}\n", bold("Read these before you accept this as normal"));
    Print("  {}\n\n", dim("none of it is a warning. It is what is already here."));
    for (size_t i = 0; i < p.Standouts.size(); ++i) {
      // Stops after 15 and passes the remaining number to andMore. Entries skipped below for
      // having no text still count toward the 15.
      if (i == 15) {
        andMore(4, p.Standouts.size() - 15);
        break;
      }
      const inv::Actor& a = p.Standouts[i];
      std::string text = a.Note;
      if (std::string says = a.Powers ? inv::explain(a.Caps) : ""; !says.empty()) {
        // A note and powers are joined into one sentence; with no note the powers stand alone
        // after "it", and with neither the entry is left out.
        text = text.empty() ? "it " + says : text + ", and it " + says;
      }
      if (text.empty()) continue;
      Print("    {}\n", screenSafe(cutPath(a.Path, 60)));
      Print("      {}\n", dim(screenSafe(text)));
    }
    Print("\n");
  }

  if (!p.Compiled.empty()) {
    Print("  {} compiled {} can do this:\n", p.Compiled.size(), p.Compiled.size() == 1 ? "file" : "files");
    for (size_t i = 0; i < p.Compiled.size(); ++i) {
      if (i == 20) {
        andMore(4, p.Compiled.size() - 20);
        break;
      }
      const inv::Actor& a = p.Compiled[i];
      Print("    {} {}\n", padRight(screenSafe(cutPath(a.Path, 40)), 40), dim(inv::explain(a.Caps)));
    }
    Print("\n");
  }

  if (!p.Unopened.empty()) {
    Print("  {}  {} {} could not be opened, so nothing inside was read:\n", amber("BLIND"), p.Unopened.size(),
          p.Unopened.size() == 1 ? "thing" : "things");
    // Listed without a limit, unlike the two lists above, so everything that stayed closed is
    // named. Caps is printed here as it stands and not put through explain.
    for (const auto& a : p.Unopened) {
      Print("    {} {}\n", padRight(screenSafe(cutPath(a.Path, 44)), 44), dim(screenSafe(joinComma(a.Caps))));
    }
    Print("\n");
  }

  if (!p.Marked.empty()) {
    Print("  {} readable {} words about running commands or reaching the internet.\n", p.Marked.size(),
          p.Marked.size() == 1 ? "file contains" : "files contain");
    Print("  {}\n\n", dim("that is normal in source code. Worth a read, not worth worrying about."));
  }

  if (p.Compiled.empty() && p.Unopened.empty() && p.Marked.empty()) {
    Print("  {}\n\n", dim("nothing in it reaches the network or runs commands"));
  }
}

}  // namespace kelt
