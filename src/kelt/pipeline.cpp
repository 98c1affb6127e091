/*
 * Runs the release pipeline's commands on inventories, the lists of files that record writes and
 * check and seal load. A command parses its options, loads its inputs and returns a failed Status
 * when the work cannot be done. A check that ran and found something prints its report first and
 * then ends the process through finish(1). seal condenses a target and its causes into a seal
 * linked to the last one in the ledger, and compareCmd, audit and verify read such seals back. The
 * ledger is kept in order from oldest to newest, and both seal and verify rely on that.
 */
#include "kelt/pipeline.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>

#include "binary/binary.h"
#include "compare/maskswitch.h"
#include "console/ui.h"
#include "inv/powers.h"
#include "inv/watch.h"
#include "platform/fileio.h"
#include "platform/flags.h"
#include "platform/paths.h"
#include "platform/unicode.h"
#include "store/seal.h"
#include "store/store.h"
#include "walk/walk.h"

namespace kelt {

using namespace console;
namespace flags = platform::flags;

namespace {

std::string files(int64_t n) { return n == 1 ? "file" : "files"; }

// The folder of a slash-separated path, or dot for none.
std::string_view folderOf(std::string_view path) {
  // "dist/js/a.js" gives "dist/js". A path whose one slash comes first, such as "/a", gives an
  // empty view and not ".", so explainQuiet tests for both. The view points into path and must not
  // outlive it.
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view(".") : path.substr(0, slash);
}

// The folder an entry sits in, top standing for the top level. A member's
// folder is inside its container, so members of two archives never share
// one, nor one with a folder on disk.
std::string folderOfEntry(const inv::Entry& e, std::string_view top) {
  // dir borrows from e.Path or from top, and both returns copy it into a new string, so nothing
  // borrowed leaves here.
  std::string_view dir = folderOf(e.Path);
  if (dir == ".") dir = top;
  if (e.Archive.empty()) return std::string(dir);
  // Member "lib/a.js" of "x.tgz" gives "x.tgz :: lib".
  return fmt::format("{} :: {}", e.Archive, dir);
}

// The inventories come back in the order of paths. The first one that fails to load ends the loop
// and drops those already read, so a caller gets the full list or an error.
platform::Result<std::vector<inv::Inventory>> loadAll(const std::vector<std::string>& paths) {
  std::vector<inv::Inventory> out;
  out.reserve(paths.size());
  for (const auto& p : paths) {
    auto i = inv::Load(p);
    if (!i) return std::unexpected(i.error());
    out.push_back(std::move(*i));
  }
  return out;
}

// A block of findings under an ALARM line: each path with its reason below.
void alarmBlock(std::string_view heading, const std::vector<compare::Finding>& findings) {
  // The heading can hold a release name read out of a seal, so it is passed as an argument and not
  // as the format, and goes through screenSafe like the paths and reasons.
  verdictAlarm("{}", screenSafe(heading));
  Print("\n");
  for (const auto& f : findings) Print("  {}\n    {}\n", screenSafe(f.Entry.Path), screenSafe(f.Reason));
  Print("\n");
}

std::string sealText(const store::Seal& s) {
  // An empty Prev prints as "none", so the prev field still has a value for whoever splits the
  // line.
  return fmt::format("KELT-SEAL release={} height={} id={} prev={} files={}\n", screenSafe(s.Release), s.Height,
                     s.ID, s.Prev.empty() ? "none" : s.Prev, s.Files);
}

// Makes the folder ".kelt" inside a release folder unless it is there. The
// name is the program's own, so a link planted under it (a release folder
// is often shared or unpacked from elsewhere) is refused, never written
// through.
platform::Status makeSealFolder(const std::string& folder) {
  // EEXIST is let through because an earlier run may have made the folder. mkdir reports the same
  // error for a file or a link at that name, even a link that leads nowhere, so the tests below
  // tell these apart.
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    return platform::Fail(platform::Error::FromErrno("mkdir", folder));
  }
  struct stat st;
  // lstat looks at the link itself. stat would report the folder the link leads to, and the link
  // would pass as that folder.
  if (::lstat(folder.c_str(), &st) != 0) return platform::Fail(platform::Error::FromErrno("mkdir", folder));
  // A link would also fail the folder test below. Testing for it first gives the message that says
  // what is wrong.
  if (S_ISLNK(st.st_mode)) return platform::Fail(folder + " is a link, so no seal was written into it");
  if (!S_ISDIR(st.st_mode)) return platform::Fail(platform::Error::Path("mkdir", folder, ENOTDIR));
  return {};
}

// Writes the seal to path ("-": standard output, after what was printed).
platform::Status writeSealTo(const store::Seal& s, const std::string& path) {
  if (path == "-") Out().flush();
  return store::WriteSeal(s, path);
}

}  // namespace

// There is no result to test: once this returns, the options have parsed, and the callers go on to
// look at which required ones are still empty.
void parseOrFinish(flags::FlagSet& fs, const std::vector<std::string>& words) {
  if (auto o = fs.Parse(words); o != flags::Outcome::kOk) finish(flags::ExitCode(o));
}

// Compares whole segments from the left, and end moves only past a segment equal in both.
// "dist/js" and "dist/json" therefore share "dist", not the "dist/js" that a comparison by
// characters would find.
std::string sharedPrefix(std::string_view a, std::string_view b) {
  size_t end = 0;  // the length of the shared whole segments
  size_t i = 0;
  for (;;) {
    const size_t ea = a.find('/', i), eb = b.find('/', i);
    // The last segment has no slash after it, so npos is passed on as the length and takes the
    // rest of the string.
    const std::string_view sa = a.substr(i, ea == std::string_view::npos ? std::string_view::npos : ea - i);
    const std::string_view sb = b.substr(i, eb == std::string_view::npos ? std::string_view::npos : eb - i);
    if (sa != sb) break;
    end = i + sa.size();
    // The end of either path ends the walk. For "a/b" and "a/b/c" end already covers "a/b" here,
    // so the shorter path is returned whole.
    if (ea == std::string_view::npos || eb == std::string_view::npos) break;
    // One index serves both strings, because everything before it is equal and the slashes lie at
    // the same positions.
    i = ea + 1;
  }
  return std::string(a.substr(0, end));
}

// Narrows the first finding's folder by each later one. Files in dist/js, dist/js and dist/js/lib
// leave "dist/js" and get the note; one more file directly in dist leaves "dist", which gets none.
std::string explainQuiet(const std::vector<compare::Finding>& findings) {
  if (findings.size() <= 2) return "";
  // Members at their container's top sit in no folder a build writes.
  const auto folder = [](const inv::Entry& e) {
    // folderOfEntry would give such a member "out/x.tgz :: .", and the slash in the archive's own
    // path would then pass the depth test below. A plain "." stops the note instead.
    return !e.Archive.empty() && folderOf(e.Path) == "." ? std::string(".") : folderOfEntry(e, ".");
  };
  std::string prefix = folder(findings[0].Entry);
  for (size_t i = 1; i < findings.size(); ++i) {
    // A prefix that is used up cannot grow back, so the loop can stop. What the last finding
    // leaves is not seen here, but neither "" nor "." holds a slash, so the test after the loop
    // catches it.
    if (prefix.empty() || prefix == ".") return "";
    prefix = sharedPrefix(prefix, folder(findings[i].Entry));
  }
  if (prefix.find('/') == std::string::npos) return "";
  return fmt::format(
      "all {} sit under {}/, which is where a build writes its output.\n"
      "  If you did not record the build step as a cause, that is why nothing explains them.",
      findings.size(), screenSafe(prefix));
}

std::vector<std::string> groupByDir(const std::vector<compare::Finding>& findings) {
  // The map keeps the folders sorted, so the same findings print the same lines whatever order
  // they arrive in.
  std::map<std::string, int64_t> counts;
  for (const auto& f : findings) ++counts[folderOfEntry(f.Entry, "(top level)")];
  std::vector<std::string> out;
  for (const auto& [dir, n] : counts) out.push_back(fmt::format("{}/  {} {}", screenSafe(dir), n, files(n)));
  return out;
}

// The height is padded to six digits so that file names sort in chain order, up to 999999. It also
// keeps apart two releases whose names come out the same, such as "1.0 b" and "1.0/b". A slash is
// never kept, so the result is a single path part and stays inside the ledger folder.
std::string ledgerName(int64_t height, std::string_view release) {
  std::string name;
  for (size_t i = 0; i < release.size();) {
    size_t len = 1;
    // Decoding by character and not by byte makes a two-byte letter one "-" instead of two; len
    // then carries i past all its bytes.
    const char32_t c = platform::utf8::Decode(release, i, &len);
    const bool kept = c == '-' || c == '.' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                      (c >= 'a' && c <= 'z');
    // The kept characters are all ASCII, so the cast to char loses nothing.
    name += kept ? static_cast<char>(c) : '-';
    i += len;
  }
  return fmt::format("{:06d}-{}.json", height, name);
}

// Splits the findings into those that can act and the quiet rest, prints the verdict for the case
// at hand, then the items. Just the acting ones count in the result, so a run whose findings are
// all quiet returns 0.
int report(const inv::Inventory& target, const std::vector<compare::Finding>& findings,
           const std::set<std::string>& gained, bool withPrevious,
           const std::unordered_map<std::string, std::vector<std::string>>& sections) {
  if (findings.empty()) {
    verdictOK("all {} files are explained by something upstream.", target.Entries.size());
    return 0;
  }
  std::vector<compare::Finding> acting, quiet;
  for (const auto& f : findings) {
    // A sealed entry counts as able to act whatever else is known of it, since its content was not
    // checked. For the others the question depends on the run: with a previous release it is
    // whether the file gained a power, without one whether it has any that matter to CanAct.
    // gained must be filled with the same EntryID keys that are looked up here.
    const bool can = !f.Entry.Sealed.empty() ||
                     (withPrevious ? gained.contains(inv::EntryID(f.Entry)) : compare::CanAct(f.Entry));
    (can ? acting : quiet).push_back(f);
  }
  const auto na = static_cast<int64_t>(acting.size());
  const auto nq = static_cast<int64_t>(quiet.size());
  // This return gives the number of quiet files but not their paths. The code below can therefore
  // count on acting holding something whenever withPrevious is false.
  if (!withPrevious && acting.empty()) {
    verdictOK("{} {} arrived that nothing upstream explains. None of them can do anything.", nq, files(nq));
    if (std::string note = explainQuiet(quiet); !note.empty()) Print("\n  {}\n", note);
    Print("\n");
    return 0;
  }
  if (!withPrevious) {
    verdictLook("{} {} can do things nothing upstream explains. {} more arrived that can do nothing.", na, files(na),
                nq);
  } else if (!acting.empty()) {
    verdictLook("{} {} can do things the old version could not. {} more changed and can do nothing new.", na,
                files(na), nq);
  } else {
    // Nothing can act on this branch, so this number equals nq.
    const auto all = static_cast<int64_t>(findings.size());
    verdictOK("{} {} nothing explains, and none of them can do anything new.", all, files(all));
  }
  Print("\n");
  if (std::string note = explainQuiet(acting); !note.empty()) Print("  {}\n\n", note);

  const std::string top = inv::DisplayRoot(target);
  for (const auto& f : acting) {
    const inv::Entry& e = f.Entry;
    std::vector<std::string> lines;
    // For a sealed entry the reason in Sealed takes the place of its powers, because a list of
    // powers would suggest that the inside had been read.
    if (!e.Sealed.empty()) {
      lines.push_back("Nothing upstream explains it, and nothing inside it was checked: " + e.Sealed + ".");
    } else {
      lines.emplace_back("Nothing upstream explains it.");
      if (std::string says = inv::explain(e.Caps); !says.empty()) lines.push_back("It " + says + ".");
    }
    // check() fills sections only when it has a previous inventory, so without one this line does
    // not appear.
    if (auto it = sections.find(inv::EntryID(e)); it != sections.end() && !it->second.empty()) {
      lines.emplace_back("The change is in its compiled code, not only its data.");
    }
    itemClean(inv::ShownPath(e, top), lines);
  }
  if (!quiet.empty()) {
    // Against a previous release the quiet files are folded into one line per folder; without one
    // each path is listed.
    if (withPrevious) {
      // With no acting findings the verdict above has already given this count, so the heading is
      // left out.
      if (!acting.empty()) Print("\n  {} more that nothing explains, none of which can do anything new:\n", nq);
      for (const auto& line : groupByDir(quiet)) Print("    {}\n", line);
    } else {
      for (const auto& f : quiet) Print("  {}\n", screenSafe(inv::ShownPath(f.Entry, top)));
    }
    if (std::string note = explainQuiet(quiet); !note.empty()) Print("\n  {}\n", note);
  }
  Print("\n");
  return static_cast<int>(acting.size());
}

// Walks one step's files and writes their inventory, which check and seal later take as a target
// or a cause.
platform::Status record(const std::vector<std::string>& words) {
  std::string step, dir, out;
  bool unpack = false;
  std::vector<std::string> exclude;
  flags::FlagSet fs("record", &Err());
  fs.String(&step, "step", "", "name of the lifecycle step, for example source");
  fs.String(&dir, "dir", "", "directory or file to walk");
  fs.String(&out, "out", "-", "where to write the inventory, - for stdout");
  fs.Bool(&unpack, "unpack", false, "hash the members of zip and tar archives too");
  fs.List(&exclude, "exclude", "skip paths containing this fragment, repeatable");
  parseOrFinish(fs, words);
  // Emptiness is the only test, so an option given as an empty string counts as missing.
  if (step.empty() || dir.empty()) return platform::Fail("record needs --step and --dir");
  walk::Options opts;
  opts.Exclude = exclude;
  opts.Unpack = unpack;
  auto walked = walk::Walk(step, dir, opts);
  if (!walked) return std::unexpected(walked.error());
  // An empty inventory could explain nothing as a cause, and check refuses it as a target, so a
  // likely wrong path is stopped here.
  if (walked->Entries.empty()) return platform::Fail(dir + " holds no files, check the path");
  // The flush puts text already printed through Out() ahead of the inventory on standard output.
  if (out == "-") Out().flush();
  if (auto s = walked->Write(out); !s) return s;
  // The count goes to standard error, and only when the inventory went to a file, so a pipe reads
  // the inventory alone.
  if (out != "-") PrintErr("recorded {} files from {}\n", walked->Entries.size(), screenSafe(walked->Root));
  return {};
}

// Asks whether the causes explain the target's files and, with --previous, whether much was
// removed and whether files run by a build or install gained powers. Each answer can set found,
// and finish(1) waits until the end so that one bad result does not cut off the rest of the
// report.
platform::Status check(const std::vector<std::string>& words) {
  std::string targetPath, watchPath, previousPath;
  bool opaque = false;
  std::vector<std::string> causePaths;
  flags::FlagSet fs("check", &Err());
  fs.String(&targetPath, "target", "", "inventory to test, usually the shipped artifact");
  fs.String(&watchPath, "watch", "", "extra paths to always report");
  fs.String(&previousPath, "previous", "", "the last release inventory, enables entry point reporting");
  fs.Bool(&opaque, "opaque", false, "instead of the cause check, list files that are not readable text");
  fs.List(&causePaths, "cause", "inventory that can explain a file, repeatable");
  parseOrFinish(fs, words);

  // This mode needs no causes, so it comes before the test that demands them. It builds its
  // findings directly from the entries that are not marked as text.
  if (opaque) {
    if (targetPath.empty()) return platform::Fail("check --opaque needs --target");
    auto target = inv::Load(targetPath);
    if (!target) return std::unexpected(target.error());
    std::vector<compare::Finding> found;
    for (const auto& e : target->Entries) {
      if (e.Text) continue;
      compare::Finding f;
      f.Entry = e;
      found.push_back(std::move(f));
    }
    report(*target, found, {}, false, {});
    // The exit follows the number of files found and not report's result, which leaves out those
    // that can do nothing.
    if (!found.empty()) finish(1);
    return {};
  }

  if (targetPath.empty() || causePaths.empty()) return platform::Fail("check needs --target and at least one --cause");
  auto target = inv::Load(targetPath);
  if (!target) return std::unexpected(target.error());
  auto causes = loadAll(causePaths);
  if (!causes) return std::unexpected(causes.error());
  // An empty target would leave no file unexplained and come out with an OK verdict, so it is
  // refused before Reconcile runs.
  if (target->Entries.empty()) return platform::Fail("the target inventory is empty, so there is nothing to check");
  // Image environments an older build masked without a key explain this
  // build's masks of the same lines.
  for (inv::Inventory& c : *causes) {
    // A cause is replaced only when CarryMaskSwitch hands back a new version of it. This has to
    // happen before Reconcile, which compares the target with the causes as they stand.
    if (auto carried = compare::CarryMaskSwitch(*target, c)) c = std::move(*carried);
  }

  const std::vector<compare::Finding> findings = compare::Reconcile(*target, *causes);
  const bool withPrevious = !previousPath.empty();
  std::optional<inv::Inventory> previous;
  std::set<std::string> gained;
  std::unordered_map<std::string, std::vector<std::string>> sections;
  if (withPrevious) {
    auto p = inv::Load(previousPath);
    if (!p) return std::unexpected(p.error());
    auto carried = compare::CarryMaskSwitch(*target, *p);
    // *p is moved from only when nothing was carried over, so previous holds exactly one of the
    // two versions. The comparisons below must use previous, not p.
    previous = carried ? std::move(*carried) : std::move(*p);
    std::vector<std::string> globs = inv::entryPoints().globs;
    // report() asks about each finding, wherever it lies, so the entry point patterns are widened
    // to the whole tree. Without "**" a gain outside the entry points would be missing from gained
    // and its file would be listed as quiet.
    globs.emplace_back("**");
    for (const auto& f : compare::GainedCapsExplained(inv::Watch(globs), *target, *previous, *causes)) {
      gained.insert(inv::EntryID(f.Entry));
    }
    sections = binary::SectionChanges(*target, *previous);
  }

  const int acting = report(*target, findings, gained, withPrevious, sections);
  bool found = acting > 0;

  if (previous) {
    const auto before = static_cast<int64_t>(previous->Entries.size());
    const auto now = static_cast<int64_t>(target->Entries.size());
    // Reports a loss of more than half the files. With 100 before, 49 now gives 98 < 100 and is
    // reported as 51 gone, while 50 now is not. Releases of 20 files or fewer are left out, where
    // a few deletions already make a large share.
    if (before > 20 && 2 * now < before) {
      verdictLook("{} of {} files are gone. This is a removal, not an update.", before - now, before);
      found = true;
    }
    auto watch = inv::LoadWatch(watchPath);
    if (!watch) return std::unexpected(watch.error());
    const size_t changed = compare::Changed(*watch, *target, *previous).size();
    // Unlike the search above, this one keeps to the watched files, so a gain in a file that a
    // build or install runs gets its own lines.
    const auto gains = compare::GainedCapsExplained(*watch, *target, *previous, *causes);
    Print("\n  files that run during a build or install: {} changed, {} can do something new\n", changed,
          gains.size());
    for (const auto& g : gains) {
      const std::string says = inv::explain(g.Gained);
      itemClean(g.Entry.Path, {g.New ? "NEW FILE. It " + says + "." : "CHANGED. It now " + says + ". It did not before."});
    }
    // A gain here is enough for exit 1, whatever report() returned.
    if (!gains.empty()) {
      Print("\n");
      found = true;
    }
  } else {
    Print("note: no --previous given, so entry point changes were not reported\n");
  }
  if (found) finish(1);
  return {};
}

// The order of steps matters: the ledger is checked first, the release folder's copy is prepared,
// the ledger's seal is written, and only then is the prepared copy put in place. The lines that
// announce the seal come last, after the writes they speak of.
platform::Status seal(const std::vector<std::string>& words) {
  std::string release, targetPath, ledger, into, out;
  std::vector<std::string> causePaths;
  flags::FlagSet fs("seal", &Err());
  fs.String(&release, "release", "", "name or version of this release");
  fs.String(&targetPath, "target", "", "inventory of the shipped artifact");
  fs.String(&ledger, "ledger", "", "folder of seals, the tool finds the previous one itself");
  fs.String(&into, "into", "", "release folder to write the seal into before packaging");
  fs.String(&out, "out", "", "where to write the seal, defaults to inside the ledger");
  fs.List(&causePaths, "cause", "inventory that feeds the build, repeatable");
  parseOrFinish(fs, words);
  if (release.empty() || targetPath.empty() || causePaths.empty()) {
    return platform::Fail("seal needs --release, --target and at least one --cause");
  }
  if (ledger.empty()) return platform::Fail("seal needs --ledger, the folder that holds your seals");

  auto target = inv::Load(targetPath);
  if (!target) return std::unexpected(target.error());
  auto causes = loadAll(causePaths);
  if (!causes) return std::unexpected(causes.error());
  auto seals = store::LoadLedger(ledger);
  if (!seals) return std::unexpected(seals.error());
  // The new seal is linked to the last one, so a broken history ends the run before anything is
  // written.
  if (auto broken = store::CheckLedger(*seals); !broken.empty()) {
    alarmBlock("the seal history is not intact", broken);
    finish(1);
  }
  std::optional<store::Seal> previous;
  // The last seal is taken as the newest, so this depends on the ledger being loaded oldest first.
  // An empty ledger leaves previous unset, and the new seal starts a chain.
  if (!seals->empty()) previous = seals->back();
  std::vector<const inv::Inventory*> fed;
  // These pointers lead into *causes, so that vector must not grow or move before NewSeal is done
  // with them.
  for (const inv::Inventory& c : *causes) fed.push_back(&c);
  const store::Seal s = store::NewSeal(release, *target, fed, previous);

  // The release folder's copy is made ready before the ledger moves on: a
  // link or a folder planted at its name must not leave a ledger that holds
  // a seal the release does not carry.
  std::optional<platform::FileReplacer> shipped;
  if (!into.empty()) {
    const std::string folder = platform::paths::Join({into, ".kelt"});
    if (auto made = store::MkdirAll(into, 0755); !made) return made;
    if (auto made = makeSealFolder(folder); !made) return made;
    // Begin only prepares the new seal.json. Its text is written and put in place by Write and
    // Commit, after the ledger's seal is stored.
    auto begun = platform::FileReplacer::Begin(platform::paths::Join({folder, "seal.json"}), 0644);
    if (!begun) return std::unexpected(begun.error());
    shipped.emplace(std::move(*begun));
  }

  std::string file = out;
  // --out takes the place of the ledger's file, so with it the ledger gains a seal only if the
  // given path lies inside it.
  if (file.empty()) {
    if (auto made = store::MkdirAll(ledger, 0755); !made) return made;
    file = platform::paths::Join({ledger, ledgerName(s.Height, s.Release)});
  }
  if (auto w = writeSealTo(s, file); !w) return w;

  // With the seal on standard output, the lines about it go to standard
  // error, so what a pipe reads is the seal alone.
  const bool toStdout = file == "-";
  // The text arrives already formatted, so the raw printers are used; braces in a folder name
  // would otherwise be read as a format.
  const auto say = [toStdout](std::string_view text) {
    if (toStdout) {
      PrintErrRaw(text);
    } else {
      PrintRaw(text);
    }
  };
  if (shipped) {
    // Both copies come from the same s, so the release and the ledger carry one and the same seal.
    if (auto w = shipped->Write(store::EncodeSeal(s)); !w) return w;
    if (auto w = shipped->Commit(); !w) return w;
    say(fmt::format("seal written into {}, so every download carries a copy\n", into));
  }
  say(sealText(s));
  if (previous) {
    say(fmt::format("seal {} written, linked to {}\n", s.Height, screenSafe(previous->Release)));
  } else {
    say(fmt::format("first seal in {}. Keep a copy somewhere you do not control.\n", ledger));
  }
  return {};
}

// Compares two seal files alone, without an inventory or a ledger. The older seal goes first into
// CompareSeals, and an empty result is the passing case.
platform::Status compareCmd(const std::vector<std::string>& words) {
  std::string sealPath, previousPath;
  flags::FlagSet fs("compare", &Err());
  fs.String(&sealPath, "seal", "", "this release seal");
  fs.String(&previousPath, "previous", "", "the last release seal");
  parseOrFinish(fs, words);
  if (sealPath.empty() || previousPath.empty()) return platform::Fail("compare needs --seal and --previous");
  auto previous = store::LoadSeal(previousPath);
  if (!previous) return std::unexpected(previous.error());
  auto current = store::LoadSeal(sealPath);
  if (!current) return std::unexpected(current.error());
  if (auto moved = store::CompareSeals(*previous, *current); !moved.empty()) {
    alarmBlock(fmt::format("{} to {}", previous->Release, current->Release), moved);
    finish(1);
  }
  Print("ok  {} to {}: inputs and output moved together\n", screenSafe(previous->Release),
        screenSafe(current->Release));
  return {};
}

platform::Status audit(const std::vector<std::string>& words) {
  std::string artifact, ledgerPath;
  flags::FlagSet fs("audit", &Err());
  fs.String(&artifact, "artifact", "", "the release you downloaded, a file or a folder");
  fs.String(&ledgerPath, "ledger", "", "seals you kept from earlier releases, optional but stronger");
  parseOrFinish(fs, words);
  if (artifact.empty()) return platform::Fail("audit needs --artifact");
  walk::Options opts;
  // Members are listed as well, so a packed release can be matched with a seal made from the
  // folder that was packed.
  opts.Unpack = true;
  auto download = walk::Walk("download", artifact, opts);
  if (!download) return std::unexpected(download.error());
  if (download->Entries.empty()) return platform::Fail(artifact + " holds no files");
  auto shipped = store::EmbeddedSeal(artifact);
  if (!shipped) return std::unexpected(shipped.error());
  // There are two layers: the result says whether the artifact could be read, the optional inside
  // it whether a seal was found. A release without a seal ends with 1, since it has not passed any
  // check.
  if (!*shipped) {
    Print("no seal shipped with {}, so there is nothing to check it against\n", screenSafe(artifact));
    finish(1);
  }
  std::vector<store::Seal> ledger;
  if (!ledgerPath.empty()) {
    auto l = store::LoadLedger(ledgerPath);
    if (!l) return std::unexpected(l.error());
    ledger = std::move(*l);
  }
  struct stat st;
  // stat follows links, so a link to an archive counts as a file. If stat fails, the artifact is
  // treated as a folder and the nested containers are not opened.
  const bool fileArtifact = ::stat(artifact.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
  const store::Seal& s = **shipped;
  // The containers inside an archive are opened only when its own members
  // do not already match: a record of the folder it came from may have
  // opened them.
  std::optional<inv::Inventory> nested;
  if (fileArtifact && !store::OutputMatches(*download, s, true)) {
    auto inner = store::NestedMembers(artifact);
    if (!inner) return std::unexpected(inner.error());
    nested = std::move(*inner);
  }
  // Audit gets a null pointer when the nested containers were not opened.
  if (auto found = store::Audit(*download, s, ledger, fileArtifact, nested ? &*nested : nullptr); !found.empty()) {
    alarmBlock(s.Release, found);
    finish(1);
  }
  // A ledger folder without seals ends up in the other branch, like a run without --ledger,
  // because there was no chain to follow.
  if (!ledger.empty()) {
    Print("ok  {} matches its seal, and the seal follows the {} you kept\n", screenSafe(s.Release), ledger.size());
  } else {
    Print("ok  {} matches the seal shipped with it\n", screenSafe(s.Release));
    Print("    keep this seal. Next release, pass --ledger to check the chain too.\n");
  }
  return {};
}

// Takes the seals from a ledger folder or, without one, from the files named on the command line,
// whose order is kept. Both ways end in the same CheckLedger call.
platform::Status verify(const std::vector<std::string>& words) {
  std::string ledgerPath;
  flags::FlagSet fs("verify", &Err());
  fs.String(&ledgerPath, "ledger", "", "folder of seals to walk");
  parseOrFinish(fs, words);
  std::vector<store::Seal> seals;
  if (!ledgerPath.empty()) {
    auto l = store::LoadLedger(ledgerPath);
    if (!l) return std::unexpected(l.error());
    // front() and back() below need at least one seal, so an empty ledger must stop here.
    if (l->empty()) return platform::Fail(ledgerPath + " holds no seals");
    seals = std::move(*l);
  } else {
    // Loose files need at least two, as one seal has no link to check; a ledger with a single seal
    // is accepted.
    if (fs.args().size() < 2) return platform::Fail("verify needs --ledger, or two or more seal files oldest first");
    for (const auto& p : fs.args()) {
      auto s = store::LoadSeal(p);
      if (!s) return std::unexpected(s.error());
      seals.push_back(std::move(*s));
    }
  }
  if (auto broken = store::CheckLedger(seals); !broken.empty()) {
    alarmBlock("the seal history was rewritten", broken);
    finish(1);
  }
  Print("ok  chain of {} seals is intact, {} to {}\n", seals.size(), screenSafe(seals.front().Release),
        screenSafe(seals.back().Release));
  return {};
}

}  // namespace kelt
