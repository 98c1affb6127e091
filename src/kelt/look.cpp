#include "kelt/look.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <ctime>
#include <optional>

#include "compare/maskswitch.h"
#include "compare/profile.h"
#include "compare/vanished.h"
#include "inv/watch.h"
#include "console/ui.h"
#include "journal/journal.h"
#include "kelt/frontdoor.h"
#include "kelt/policy.h"
#include "kelt/report.h"
#include "kelt/self.h"
#include "kelt/wiped.h"
#include "platform/paths.h"
#include "platform/timefmt.h"
#include "report/screen.h"
#include "schedule/schedule.h"
#include "store/seal.h"
#include "walk/walk.h"

namespace kelt {

using namespace console;
namespace {

namespace paths = platform::paths;

using Note = std::function<void()>;

// The most damage sentences one alarm prints.
constexpr size_t kDamageShown = 20;

// Whether this run's checks found the record whole, so its answer may
// move the record's checkpoint on.
bool recordWhole = false;

// A note held against the record: its alarm line is kept for the documents.
Note heldNote(Note n) {
  return [n = std::move(n)] {
    VerdictKeeper keep(&runAlarms);
    n();
  };
}

void under(std::string_view text) { Print("{}{}\n", std::string(kVerdictIndent, ' '), text); }

// The way out of an alarm the record raises against itself: the note
// names the one command that lays a new baseline over it.
void acceptHint(const std::string& path) {
  under(dim("once you have compared it with a copy you hold yourself, kelt accept " + screenSafe(path) +
            " lays a new baseline"));
}

void header(const std::string& name) { Print("\n{} {}\n", bold("kelt"), bold(screenSafe(name))); }

void busyScreen(const std::string& path, const std::string& dir) {
  header(paths::Base(mustAbs(path)));
  Print("\n");
  verdictHold("another check of this folder is still running, so nothing was checked");
  under("this run compared nothing, and it is not saying the folder is clean");
  under(dim("if no other check is running, something is holding " + screenSafe(paths::Join({dir, "lock"})) + " open"));
  Print("\n");
}

FleetFacts factsOf(const compare::decision& d) {
  FleetFacts f;
  f.look_here = static_cast<int64_t>(d.LookHere.size());
  f.gone_loud = static_cast<int64_t>(d.GoneLoud.size());
  f.churn = static_cast<int64_t>(d.Churn.size());
  f.came = static_cast<int64_t>(d.Came.size());
  f.shrank = d.Shrank;
  f.tampered = d.Tampered;
  // The fleet line names a member as its container " :: " its name.
  for (const auto& [id, powers] : d.gained) f.gained.insert_or_assign(inv::DisplayKey(id), powers);
  return f;
}

// What the steps before the walk hand the rest of the run.
struct HeldNotes {
  std::vector<Note> notes;
  bool held = false;
};

// Runs the steps that remember the run and stamp its answer now, or, given
// later, leaves them there for the caller to run once the run's document
// is out. step owns what it needs.
platform::Status keepRun(Keep* later, Keep step) {
  if (later == nullptr) return step();
  *later = std::move(step);
  return {};
}

// Everything of one run that happens while the lock is held, up to the
// steps set aside for the way out; deny tells the caller that the deny
// block was set aside.
platform::Result<int> lookLocked(const std::string& path, const std::string& name, bool isDir,
                                 const store::Located& loc, bool* deny, Keep* later) {
  const std::string& dir = loc.dir;
  if (std::string misshapen = recordShape(dir); !misshapen.empty()) {
    VerdictKeeper keep(&runAlarms);
    reportMisshapen(misshapen, path, dir);
    return 1;
  }
  auto loaded = store::Load(dir, path);
  if (!loaded) return std::unexpected(loaded.error());
  store::History history = std::move(*loaded);
  // The checks start where this account last found the record whole, so
  // they cost the same at run 10 and at run 10,000.
  if (auto anchor = store::ReadAnchor(path)) history.StartAt(anchor->Checked());
  recordWhole = false;

  std::string display = name.empty() ? paths::Base(mustAbs(path)) : name;
  if (!isDir) display = paths::Base(path);

  HeldNotes h;
  // A record that is not this account's was passed over: the run says so,
  // since it then looks at the folder as if for the first time.
  if (!loc.passed.empty()) {
    h.notes.push_back([passed = loc.passed] { Print("  {}\n\n", amber(screenSafe(passed))); });
  }
  if (std::vector<std::string> damage = history.Damage(); !damage.empty()) {
    h.notes.push_back(heldNote([damage, dir, path] {
      verdictAlarm("part of the record of earlier runs is missing");
      // A forged history can name any number of problems; the first few
      // say what happened.
      for (size_t i = 0; i < damage.size() && i < kDamageShown; ++i) under(damage[i]);
      if (damage.size() > kDamageShown) andMore(kVerdictIndent, damage.size() - kDamageShown);
      under(dim("history lives in " + screenSafe(dir)));
      acceptHint(path);
      Print("\n");
    }));
    h.held = true;
  }
  auto breaks = ledgerBreaks(history);
  if (!breaks) return std::unexpected(breaks.error());
  if (!breaks->empty()) {
    h.notes.push_back(heldNote([findings = *breaks, path] { reportLedger(findings, path); }));
    h.held = true;
  }
  recordWhole = !h.held;
  const auto answered = store::LastAnswer(dir);
  schedule::ScheduleState sched = schedule::scheduleBroken(dir, answered ? answered->When : store::ZeroTime());
  // An overdue job is only printed; a switched-off one is held.
  if (sched.note) h.notes.push_back(sched.switched_off ? heldNote(sched.note) : sched.note);
  if (sched.switched_off) h.held = true;

  const std::optional<store::Run> last = history.Last();
  std::chrono::nanoseconds interval{0};
  if (auto s = schedule::loadSched(dir); s && s->Seconds > 0) interval = std::chrono::seconds(s->Seconds);

  Wiped w = checkWiped(path, dir, last ? last->Height : 0, last ? last->Seal : "", interval);
  if (w.found) {
    VerdictKeeper keep(&runAlarms);
    reportWiped(w.height, w.witness, w.witness_seal, w.rewritten, w.record_seal, path, dir);
    return 1;
  }

  if (!h.held && denyPolicy.empty()) {
    if (Moved m = nothingMoved(history, last, path); m.quiet && m.sure) {
      stampAnswer(history, dir, 0, nullptr);
      return 0;
    }
  }

  auto walked = walk::Walk("kelt", path, walk::Options{walk::SkipStore(path, dir), true, 0});
  if (!walked) return std::unexpected(walked.error());
  inv::Inventory current = std::move(*walked);
  if (current.Entries.empty()) return platform::Fail(fmt::format("{} holds no files, check the path", path));

  if (sarifMode) {
    lastDecision = compare::decision{};
    lastDecision->curFiles = static_cast<int64_t>(current.Entries.size());
  }

  if (auto [mark, ok] = journal::Now(path); ok) {
    current.JournalID = mark.ID;
    current.JournalNext = mark.Next;
  }

  if (!denyPolicy.empty()) {
    deniedHits = denyPolicy.check(&current, inv::DisplayRoot(current));
    *deny = true;
  }

  // A first look is remembered with nothing to compare against.
  auto keepFirstLook = [&](int code) -> platform::Result<int> {
    auto kept = keepRun(later, [history = std::move(history), current = std::move(current), display, dir,
                                beside = loc.beside, passed = loc.passed]() mutable -> platform::Status {
      queueFleet(history.Target, std::nullopt, true);
      if (auto s = remember(history, current, nullptr, display, dir, beside, passed); !s) return s;
      stampAnswer(history, dir, 0, nullptr, true);
      return {};
    });
    if (!kept) return std::unexpected(kept.error());
    return code;
  };
  if (!last) return keepFirstLook(firstLook(current, display, dir, h.held, h.notes));

  auto prevr = history.LoadInventory(*last);
  // A record this account may not write keeps its run files to the account
  // that does (the machine's scheduled check): nothing here may read what
  // it compares with, so this run shows what is here and says why.
  if (!prevr && prevr.error().IsPermission() && store::ReadOnly(dir)) {
    const std::string why =
        fmt::format("the record of this folder in {} belongs to another account, which alone may read its runs, "
                    "so this run compares with nothing",
                    screenSafe(dir));
    return keepFirstLook(firstLook(current, display, dir, h.held, h.notes, why));
  }
  if (!prevr) {
    return std::unexpected(
        platform::Error::Wrap(fmt::format("the record for run {} is unreadable", last->Height), prevr.error()));
  }
  inv::Inventory previous = std::move(*prevr);
  if (current.JournalID == 0 && previous.JournalID != 0) {
    current.JournalID = previous.JournalID;
    current.JournalNext = previous.JournalNext;
  }

  auto edited = recordEdited(history, *last, previous);
  if (!edited) return std::unexpected(edited.error());
  if (*edited) {
    h.notes.push_back(heldNote([height = last->Height, path] { reportEdited(height, path); }));
    h.held = true;
    recordWhole = false;
  }

  // Image environments an older build masked without a key are compared
  // as this build's masks of the same lines; the record stays as written.
  const std::optional<inv::Inventory> carried = compare::CarryMaskSwitch(current, previous);
  const inv::Inventory& compared = carried ? *carried : previous;

  header(display);
  Print("{}\n\n", dim(fmt::format("{}   last checked {} (run {})", scanLine(current, compared),
                                  shortDate(last->When), last->Height)));
  for (const auto& note : h.notes) note();

  if (compare::SamePaths(current, compared)) {
    compare::decision d;
    d.Churn = compare::Vanished(current, compared);
    d.askTheDisk(current, compared);
    if (sarifMode) {
      d.curFiles = static_cast<int64_t>(current.Entries.size());
      d.prevFiles = static_cast<int64_t>(compared.Entries.size());
      lastDecision = d;
    }
    const size_t activity = d.Churn.size() + d.Came.size();
    size_t hidden = 0;
    for (const auto& c : d.Churn) {
      if (c.PutBack) ++hidden;
    }
    if (activity == 0 && h.held) {
      verdictLook("every file is the same. The problem is the record itself, above.");
    } else if (activity == 0) {
      verdictOK("Byte for byte the same as last time. Nothing recorded.");
    } else if (hidden > 0) {
      verdictAlarm("every file is the same, and somebody hid what happened here.");
    } else if (!d.Came.empty()) {
      verdictLook("every file is the same, and something came and went in between.");
    } else {
      verdictLook("every file is the same, and a folder held something in between.");
    }
    Print("\n");
    if (activity == 0) {
      stampAnswer(history, dir, 0, nullptr);
      return h.held ? 1 : 0;
    }
    report::churnNote(d);
    report::cameNote(d);
    auto kept = keepRun(later, [history = std::move(history), current = std::move(current),
                                previous = std::move(previous), display, dir, beside = loc.beside,
                                passed = loc.passed]() mutable -> platform::Status {
      if (auto s = remember(history, current, &previous, display, dir, beside, passed); !s) return s;
      stampAnswer(history, dir, 0, nullptr);
      return {};
    });
    if (!kept) return std::unexpected(kept.error());
    return 1;
  }

  compare::decision d = compare::decide(current, compared);
  d.Tampered = h.held;
  if (sarifMode) lastDecision = d;
  report::printDecision(d);
  if (!reportPath.empty()) writeReportPage(&d, path, display, true);
  const int code = d.Loud() || h.held ? 1 : 0;
  int64_t loud = static_cast<int64_t>(d.GoneLoud.size() + d.LookHere.size() + d.Churn.size() + d.Came.size());
  if (loud == 0 && d.Shrank) loud = 1;
  auto kept = keepRun(later, [history = std::move(history), current = std::move(current),
                              previous = std::move(previous), d = std::move(d), display, dir, loud,
                              beside = loc.beside, passed = loc.passed]() mutable -> platform::Status {
    queueFleet(history.Target, factsOf(d), false);
    if (auto s = remember(history, current, &previous, display, dir, beside, passed); !s) return s;
    stampAnswer(history, dir, loud, &d);
    return {};
  });
  if (!kept) return std::unexpected(kept.error());
  return code;
}

platform::Error reportLost() {
  return platform::Error::New(
      "the report could not be written to standard output, so this run was not remembered and shows again next "
      "time");
}

}  // namespace

std::string mustAbs(const std::string& path) {
  auto a = paths::Abs(path);
  return a ? *a : path;
}

std::string shortDate(const platform::Time& t) {
  std::time_t secs = static_cast<std::time_t>(t.unix_nanos / 1000000000);
  if (t.unix_nanos < 0 && t.unix_nanos % 1000000000 != 0) --secs;
  std::tm tm{};
  if (localtime_r(&secs, &tm) == nullptr) return "";
  return fmt::format("{} {} {}", tm.tm_mday, platform::MonthName(tm.tm_mon).substr(0, 3), tm.tm_year + 1900);
}

std::string sealLine(const store::Seal& seal) {
  return fmt::format("  {} release={} height={} id={} prev={} files={}\n", bold("KELT-SEAL"), screenSafe(seal.Release),
                     seal.Height, seal.ID, seal.Prev.empty() ? "none" : seal.Prev, seal.Files);
}

platform::Result<int> look(const std::string& path, const std::string& name) {
  platform::Result<int> r = sarifMode ? lookSARIF(path, name) : lookOnce(path, name, nullptr);
  // Only a run that compared two trees has a page; an asked-for page that
  // silently never came would look like a run that went as asked.
  if (r && !reportPath.empty() && !reportPageTried()) {
    PrintErr("kelt: no report page was written, because this run has no comparison to show\n");
  }
  return r;
}

platform::Result<int> lookOnce(const std::string& path, const std::string& name, const Deliver* deliver) {
  runAlarms.clear();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    return std::unexpected(platform::Error::Wrap("cannot read " + path, platform::Error::FromErrno("stat", path)));
  }
  auto loc = store::Locate(path);
  if (!loc) return std::unexpected(loc.error());

  store::Held lock = store::HoldWait(loc->dir, lockWait);
  if (!lock.got()) {
    VerdictKeeper keep(&runAlarms);
    busyScreen(path, loc->dir);
    return 4;
  }
  const bool scheduled = schedule::startedByScheduler(loc->dir);

  bool deny = false;
  Keep later;
  platform::Result<int> r = lookLocked(path, name, S_ISDIR(st.st_mode), *loc, &deny, deliver ? &later : nullptr);

  // The steps set aside, the last one set aside first: the deny block,
  // the watched paths of a scheduled check, then the lock.
  if (r && deny) {
    printPolicy(deniedHits, denyPolicy);
    if (!deniedHits.empty() && (*r == 0 || *r == 1 || *r == 3)) r = 5;
  }
  // A run whose document did not get out is not remembered, so what it
  // found shows again next time.
  if (r && deliver != nullptr) {
    if (auto out = (*deliver)(*r); !out) {
      r = std::unexpected(later ? reportLost() : out.error());
    } else if (later) {
      if (auto s = later(); !s) r = std::unexpected(s.error());
    }
  }
  if (scheduled) schedule::refreshWatch(loc->dir);
  lock.Release();
  if (r && OutFailed()) return std::unexpected(reportLost());
  return r;
}

platform::Status remember(store::History& history, const inv::Inventory& current, const inv::Inventory* previous,
                          const std::string& name, const std::string& dir, bool beside, const std::string& passed) {
  // A finding nobody saw must not become the baseline.
  if (OutFailed()) return std::unexpected(reportLost());
  if (store::ReadOnly(dir)) {
    rule();
    if (store::underSystemRecords(dir)) {
      Print("  {}\n", dim("nothing recorded. This folder's record belongs to the machine,"));
      Print("  {}\n", dim("and only the scheduled check writes to it."));
    } else {
      Print("  {}\n", dim("nothing recorded. This account cannot write the record in"));
      Print("  {}\n", dim(screenSafe(dir)));
    }
    printSelf(false);
    Print("\n");
    return {};
  }
  // What a run killed before its history was written left behind goes
  // first: it is not an edit, and the new receipt must not chain to it.
  auto cleared = history.ClearLeftovers();
  if (!cleared) return std::unexpected(cleared.error());
  if (!cleared->empty()) {
    std::string names;
    for (const auto& n : *cleared) names += (names.empty() ? "" : ", ") + n;
    Print("  {}\n", dim("cleared what an interrupted run left in the record: " + screenSafe(names)));
  }
  auto seals = history.Seals();
  if (!seals) return std::unexpected(seals.error());
  std::optional<store::Seal> prevSeal;
  if (!seals->empty()) prevSeal = seals->back();

  std::vector<const inv::Inventory*> causes;
  if (previous != nullptr) causes.push_back(previous);
  const store::Seal seal = store::NewSeal(name, current, causes, prevSeal);
  if (auto run = history.Append(current, seal, platform::Now()); !run) return std::unexpected(run.error());

  rule();
  PrintRaw(sealLine(seal));
  Print("  {}\n", dim("record kept in " + screenSafe(dir)));
  printSelf(false);
  if (!beside && !store::underSystemRecords(dir)) {
    Print("  {}\n", dim(passed.empty() ? "that is under your home folder, because the target folder is not writable"
                                       : "that is under your home folder, because the record found for the target "
                                         "is not this account's"));
  }
  if (!prevSeal) {
    Print("  {}\n", dim("keep that KELT-SEAL line somewhere else too, so one machine is not the only witness"));
  }
  Print("\n");
  return {};
}

void stampAnswer(const store::History& history, const std::string& dir, int64_t loud, const compare::decision* d,
                 bool first_look) {
  const std::optional<store::Run> last = history.Last();
  const int64_t height = last ? last->Height : 0;
  const std::string seal = last ? last->Seal : "";
  (void)store::StampAnswer(dir, platform::Now(), height, schedule::startedByScheduler(dir));
  if (history.Target.empty()) return;
  std::optional<store::Checkpoint> checked;
  if (std::exchange(recordWhole, false)) checked = history.CheckpointHere();
  noteRun(history.Target, height, seal, loud, checked);
  std::optional<FleetFacts> facts;
  if (d != nullptr) facts = factsOf(*d);
  noteFleet(history.Target, facts, first_look);
}

int firstLook(const inv::Inventory& current, const std::string& name, const std::string& dir, bool held,
              const std::vector<Note>& notes, const std::string& unread) {
  {
    // Gone before the run is remembered, so its lists never sit beside the
    // seal's work and the run file's text.
    const compare::Profile p = compare::BuildProfile(current, {.opaque = false});
    header(name);
    // A held note would otherwise be the only reason for the code of 1 that
    // nothing on the screen explains.
    for (const auto& note : notes) note();
    report::firstLookBody(p, unread);
  }
  if (std::string note = shallowNote(dir); !note.empty()) Print("  {}\n\n", dim(note));
  Print("  {}\n", dim("to get a verdict, give it the version you already run:"));
  Print("  {}\n", dim("  kelt diff --old <the old copy> --new " + screenSafe(name)));
  Print("  {}\n\n", dim("or run kelt here again after the next update"));
  return held ? 1 : 3;
}

Moved nothingMoved(const store::History& history, const std::optional<store::Run>& last, const std::string& path) {
  if (!last) return {};
  auto prev = history.LoadInventory(*last);
  if (!prev || prev->JournalID == 0) return {};
  auto [quiet, ok] = journal::Anything(path, prev->JournalID, prev->JournalNext);
  return {quiet && ok, ok};
}

platform::Result<bool> recordEdited(const store::History& history, const store::Run& last,
                                    const inv::Inventory& previous) {
  auto seals = history.Seals();
  if (!seals) return std::unexpected(seals.error());
  // By id: a receipt of the run's height may be a newer one that took the
  // name of a deleted receipt. A receipt gone or cut is told by Damage.
  for (const auto& s : *seals) {
    if (s.ID != last.Seal || s.Record.empty()) continue;
    return store::RecordDigest(previous) != s.Record;
  }
  return false;
}

platform::Result<std::vector<compare::Finding>> ledgerBreaks(const store::History& history) {
  auto seals = history.Seals();
  if (!seals) return std::unexpected(seals.error());
  return store::CheckLedger(*seals, history.ReceiptsBelow());
}

void reportEdited(int64_t height, const std::string& path) {
  verdictAlarm("the record of run {} does not match its own receipt", height);
  under("somebody edited what this tool remembered seeing");
  under(dim("nothing below can be trusted, compare against a copy you hold yourself"));
  if (!path.empty()) acceptHint(path);
  Print("\n");
}

void reportLedger(const std::vector<compare::Finding>& findings, const std::string& path) {
  verdictAlarm("the receipts no longer link to each other");
  for (const auto& f : findings) under(screenSafe(f.Reason));
  if (!path.empty()) acceptHint(path);
  Print("\n");
}

}  // namespace kelt
