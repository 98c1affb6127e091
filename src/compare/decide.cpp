/*
 * Compares a current inventory with a recorded one and sorts the differences by how much notice
 * they need. decide first fills lookup tables, most of them keyed by inv::EntryID, then puts each
 * changed file in LookHere, CouldNotRead or Quiet by asking predicates that read those tables, so
 * the tables must be complete before that loop. It then orders LookHere by score, and only at the
 * end, when the lists are settled, may askTheDisk consult the journal. Loud and findingCount
 * summarise the result.
 */
#include "compare/decide.h"

#include <algorithm>

#include "binary/binary.h"
#include "compare/imagesettings.h"
#include "compare/maskswitch.h"
#include "compare/vanished.h"

namespace compare {

namespace {

bool has(const std::vector<std::string>& caps, std::string_view c) {
  return std::find(caps.begin(), caps.end(), c) != caps.end();
}

bool hasAny(const std::vector<std::string>& caps, std::initializer_list<std::string_view> want) {
  return std::any_of(want.begin(), want.end(), [&](std::string_view w) { return has(caps, w); });
}

}  // namespace

// Looks the key up with find, so a missing key reads as false and is not added to the map.
bool flagAt(const std::map<std::string, bool>& m, const std::string& key) {
  auto it = m.find(key);
  return it != m.end() && it->second;
}

const inv::Watch& gitHookFiles() {
  static const inv::Watch w = inv::Watch({"**/.git/hooks/*"});
  return w;
}

// Holds every pattern of gitHookFiles and scheduledJobs as well. The lists are separate copies, so
// a pattern added to one of those must be added here too if such files should also count as
// running by themselves.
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

const inv::Watch& integrityArtifacts() {
  static const inv::Watch w = inv::Watch({
      "**/*.sig", "**/*.asc", "**/*.minisig", "**/*.p7s", "**/*.sigstore", "**/*.sigstore.json",
      "**/*.dsse", "**/*.intoto.jsonl", "**/*.slsa", "**/attestations/*", "**/SHASUMS",
      "**/SHASUMS256*", "**/SHA256SUMS*", "**/SHA512SUMS*", "**/CHECKSUM", "**/CHECKSUMS*",
      "**/checksums.txt", "**/checksums.yaml.gz", "**/*.sha256", "**/*.sha512",
  });
  return w;
}

const inv::Watch& scheduledJobs() {
  static const inv::Watch w = inv::Watch({
      "**/*.service", "**/*.timer", "**/cron.d/*", "**/crontab", "**/LaunchAgents/*",
      "**/LaunchDaemons/*", "**/profile.d/*", "**/Startup/*",
  });
  return w;
}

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
namespace {

// The last container named in a member's archive, after its last " :: ".
std::string_view innermost(std::string_view archive) {
  // "a.deb :: control.tar.gz" gives "control.tar.gz". An archive with no separator gives an empty
  // view, so a container that is not nested in another is never reported.
  size_t at = archive.rfind(" :: ");
  return at == std::string_view::npos ? std::string_view() : archive.substr(at + 4);
}

}  // namespace

bool RunsByItself(const inv::Entry& e) {
  if (RunsByItself(e.Path)) return true;
  // Maintainer scripts of a Debian package sit in its control archive under bare names such as
  // "./postinst", which the path patterns, written for a DEBIAN directory, do not cover.
  if (!innermost(e.Archive).starts_with("control.tar")) return false;
  std::string_view name = e.Path;
  if (name.starts_with("./")) name.remove_prefix(2);
  return name == "preinst" || name == "postinst" || name == "prerm" || name == "postrm";
}

bool IsIntegrityArtifact(std::string_view path) { return integrityArtifacts().match(path); }
bool IsScheduledJob(std::string_view path) { return scheduledJobs().match(path); }
bool NamesAnInstallSource(std::string_view path) { return installSources().match(path); }

bool reachCaps(const std::vector<std::string>& caps) {
  return hasAny(caps, {"fetch", "shell-pipe", "blockchain-c2", "network-shell"});
}

// "shell-pipe" and "network-shell" are in reachCaps too, so either one alone satisfies both tests
// and earns both parts of the score.
bool runCaps(const std::vector<std::string>& caps) {
  return hasAny(caps, {"exec", "decode-run", "shell-pipe", "network-shell", "encoded-command"});
}

decision decide(const inv::Inventory& cur, const inv::Inventory& recorded) {
  const std::optional<inv::Inventory> carried = CarryMaskSwitch(cur, recorded);
  // prev may refer into carried, so carried has to live as long as prev is used. Everything below
  // compares against prev, not recorded.
  const inv::Inventory& prev = carried ? *carried : recorded;
  decision d;
  d.prevFiles = static_cast<int64_t>(prev.Entries.size());
  d.curFiles = static_cast<int64_t>(cur.Entries.size());
  d.dispRoot = inv::DisplayRoot(cur);
  d.dispRootPrev = inv::DisplayRoot(prev);
  // With 21 files before, 10 now counts as shrunk (20 < 21) and 11 does not (22 < 21 fails).
  // Inventories of 20 files or fewer never do.
  d.Shrank = d.prevFiles > 20 && d.curFiles * 2 < d.prevFiles;

  auto [changed, gone] = compare::ReconcilePaths(cur, prev);
  d.Gone = std::move(gone);

  std::vector<std::string> globs = inv::entryPoints().globs;
  globs.push_back("**");
  for (auto& f : GainedCaps(inv::Watch(globs), cur, prev)) {
    d.arrivedWith.insert_or_assign(inv::EntryID(f.Entry), f.New);
    d.gained.insert_or_assign(inv::EntryID(f.Entry), std::move(f.Gained));
  }

  for (auto& [path, names] : binary::SectionChanges(cur, prev)) d.sections.insert_or_assign(path, std::move(names));
  d.settings = compare::ImageSettingChanges(cur, prev);
  d.spliced = compare::SplicedPayloads(cur, prev);
  d.newDests = compare::NewDests(cur, prev);
  d.modeGain = compare::ModeGain(cur, prev);
  d.movedLinks = compare::LinkChanges(cur, prev);

  d.countJumps = compare::CountJumps(cur, prev);

  // Each side's keys are built with its own root, rp for prev and rc for cur. Mixing them up could
  // make the same file look new or hide a lost signature. curRoot keeps rc for isKnown.
  auto [rc, rp] = inv::RootPair(cur, prev);
  std::set<std::string> signedBefore;
  for (const auto& e : prev.Entries) {
    if (e.Signed) signedBefore.insert(inv::CompareKey(rp, e));
  }
  for (const auto& e : cur.Entries) {
    if (!e.Signed && signedBefore.contains(inv::CompareKey(rc, e))) d.signedGone[inv::EntryID(e)] = true;
  }
  for (const auto& e : prev.Entries) d.known.insert(inv::CompareKey(rp, e));
  d.curRoot = rc;

  // Hosts are pooled over all earlier entries, so one that merely moves from one file to another
  // is not strange to strangeSource.
  for (const auto& e : prev.Entries) d.knownHosts.insert(e.Dests.begin(), e.Dests.end());

  d.Churn = compare::Vanished(cur, prev);

  for (const auto& e : cur.Entries) {
    const std::string_view archive = e.Archive.view();
    // Keeps the outermost container only: "a.zip :: b.tar" records "a.zip". Without a separator,
    // find gives npos and substr keeps the whole name.
    if (!archive.empty()) d.opened.emplace(archive.substr(0, archive.find(" :: ")));
  }

  for (const auto& g : d.Gone) {
    if (IsIntegrityArtifact(g.Entry.Path) || IsScheduledJob(g.Entry.Path)) d.GoneLoud.push_back(g);
  }

  for (auto& f : changed) {
    const std::string& p = f.Entry.Path;
    // The id is a copy made before f is moved into a list; p refers into f and must not be used
    // after the move.
    const std::string id = inv::EntryID(f.Entry);
    bool isNew = !d.isKnown(f.Entry);
    // One reason is enough, and this test comes before the minified one, so a minified file with a
    // reason still lands in LookHere.
    bool look = !f.Entry.Sealed.empty() || d.gainPromotes(id) || flagAt(d.signedGone, id) ||
                nonEmptyAt(d.newDests, id) || nonEmptyAt(d.modeGain, id) ||
                nonEmptyAt(d.countJumps, id) || IsGitHook(p) || !d.linkNote(id).empty() ||
                d.unreadable(f) || d.wasSpliced(id) || inv::AgentInstruction(p) ||
                (isNew && RunsByItself(f.Entry)) || !d.strangeSource(isNew, f).empty() ||
                inv::IsImageSettings(p);
    if (look) {
      d.LookHere.push_back(std::move(f));
    } else if (f.Entry.Minified && reachCaps(f.Entry.Caps)) {
      d.CouldNotRead.push_back(std::move(f));
    } else {
      d.Quiet.push_back(std::move(f));
    }
  }

  std::vector<int> scores;
  std::vector<size_t> order(d.LookHere.size());
  for (size_t i = 0; i < order.size(); ++i) {
    order[i] = i;
    scores.push_back(d.attackerScore(d.LookHere[i]));
  }
  // Indices are sorted, not findings, because scores is indexed by the original position. Scores
  // 3, 7, 3 give the order 1, 0, 2: ties keep the order they arrived in.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return scores[a] > scores[b]; });
  std::vector<compare::Finding> sorted;
  sorted.reserve(order.size());
  for (size_t i : order) sorted.push_back(std::move(d.LookHere[i]));
  d.LookHere = std::move(sorted);

  d.askTheDisk(cur, prev);
  return d;
}

bool decision::Loud() const {
  return !LookHere.empty() || !GoneLoud.empty() || !Churn.empty() || !Came.empty() || Shrank;
}

// Shrank counts as one finding only when it stands alone, so a loud decision never reports zero.
// Two findings in a shrunken inventory are still two.
int decision::findingCount() const {
  size_t n = GoneLoud.size() + LookHere.size() + Churn.size() + Came.size();
  if (n == 0 && Shrank) return 1;
  return static_cast<int>(n);
}

bool decision::isKnown(const inv::Entry& e) const {
  return known.contains(inv::CompareKey(curRoot, e));
}

bool decision::gainPromotes(const std::string& id) const { return nonEmptyAt(gained, id); }

bool decision::wasSpliced(const std::string& id) const { return spliced.contains(id); }

// Callers use an empty result to mean that no link change was recorded, so each recorded one must
// return some text.
std::string decision::linkNote(const std::string& id) const {
  auto it = movedLinks.find(id);
  if (it == movedLinks.end()) return "";
  const compare::LinkNote& n = it->second;
  std::string middle = n.New ? "it points at " : "it now points at ";
  if (n.Escapes) return "It is a shortcut, and " + middle + n.Target + ", outside what was checked.";
  return "It is a shortcut at a path that runs during a build or an install, and " + middle + n.Target + ".";
}

bool decision::unreadable(const compare::Finding& f) const {
  const inv::Entry& e = f.Entry;
  if (e.Inert || e.Text || e.Size <= 0) return false;
  // A top-level file that has members in the current inventory was opened, so it is judged through
  // them.
  if (e.Archive.empty() && opened.contains(e.Path)) return false;
  // Sections excuse only a file that was there before; a new one with sections still counts as
  // unreadable.
  return !(isKnown(e) && !e.Sections.empty());
}

std::vector<std::string> decision::strangeSource(bool isNew, const compare::Finding& f) const {
  std::vector<std::string> out;
  if (!isNew || !NamesAnInstallSource(f.Entry.Path)) return out;
  for (const auto& h : f.Entry.Dests) {
    if (!knownHosts.contains(h)) out.push_back(h);
  }
  return out;
}

int decision::attackerScore(const compare::Finding& f) const {
  const auto& caps = f.Entry.Caps;
  const std::string p = inv::EntryID(f.Entry);
  bool reach = reachCaps(caps), run = runCaps(caps);
  bool dest = nonEmptyAt(newDests, p) || !strangeSource(!isKnown(f.Entry), f).empty();
  // Reach, run and a new destination together give 2 + 2 + 3 + 5 = 12. With one of them missing,
  // the most possible is 5 plus the four single points below, 9, so the full combination always
  // sorts first.
  int score = (reach ? 2 : 0) + (run ? 2 : 0) + (dest ? 3 : 0);
  if (reach && run && dest) score += 5;
  if (nonEmptyAt(gained, p)) ++score;
  if (flagAt(signedGone, p)) ++score;
  if (nonEmptyAt(modeGain, p)) ++score;
  if (spliced.contains(p)) ++score;
  return score;
}

// Narrower than the test in decide: being sealed or unreadable, or lying at a git hook or agent
// instruction path, puts a file in LookHere but does not count here.
bool decision::canDoMore(const compare::Finding& f) const {
  const std::string p = inv::EntryID(f.Entry);
  return nonEmptyAt(gained, p) || nonEmptyAt(newDests, p) || nonEmptyAt(modeGain, p) ||
         nonEmptyAt(countJumps, p) || flagAt(signedGone, p) || spliced.contains(p) ||
         !strangeSource(!isKnown(f.Entry), f).empty() || !linkNote(p).empty();
}

void decision::askTheDisk(const inv::Inventory& cur, const inv::Inventory& prev) {
  if (cur.JournalID == 0 || prev.JournalID == 0) return;
  // The journal is asked only when the comparison left these lists empty, which is why decide
  // calls this last. Whatever comes back in Came makes the decision loud.
  if (!LookHere.empty() || !Quiet.empty() || !Gone.empty() || !GoneLoud.empty()) return;
  if (!compare::SamePaths(cur, prev)) return;
  auto [came, status] = journal::Since(cur.Root, prev.JournalID, prev.JournalNext);
  Came = std::move(came);
  CameStatus = status;
}

}  // namespace compare
