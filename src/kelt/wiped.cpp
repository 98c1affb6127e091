#include "kelt/wiped.h"

#include <utility>

#include "console/ui.h"
#include "kelt/self.h"
#include "platform/timefmt.h"
#include "schedule/schedule.h"
#include "store/anchor.h"
#include "store/recordfile.h"
#include "store/store.h"
#include "witness/external.h"
#include "witness/witness.h"

namespace kelt {

using namespace console;
namespace {

constexpr std::string_view kOwnNote = "this machine's own note of it";
constexpr std::string_view kLog = "this machine's log";

std::string first16(const std::string& s) { return s.substr(0, 16); }

std::string indent(int n) { return std::string(static_cast<size_t>(n), ' '); }

void under(std::string_view text) { Print("{}{}\n", indent(kVerdictIndent), text); }

// Lines 4 to 10 of both alarms: what to do next, and where the record is.
void whatToDo(std::string_view orIf, const std::string& target, const std::string& dir) {
  under(dim("nothing was recorded, so this stays red until you answer it"));
  Print("\n");
  Print("  {}\n", bold("what to do"));
  Print("    compare against a copy you hold yourself:\n");
  Print("    {}\n", dim("  kelt diff --old <a copy you trust> --new " + screenSafe(target)));
  Print("    {}\n", orIf);
  Print("    {}\n", dim("  kelt accept " + screenSafe(target)));
  Print("\n");
  Print("  {}\n", dim("record folder is " + screenSafe(dir)));
  Print("\n");
}

// A witness that saw more runs than the record holds: the record is gone.
Wiped sawMoreRuns(int64_t height, std::string_view witness, const std::string& witnessSeal) {
  Wiped w;
  w.found = true;
  w.height = height;
  w.witness = witness;
  w.witness_seal = witnessSeal;
  return w;
}

// A witness that kept another receipt for the record's newest run: the
// record was written again.
Wiped keptOtherReceipt(int64_t height, std::string_view witness, const std::string& witnessSeal,
                       const std::string& recordSeal) {
  Wiped w = sawMoreRuns(height, witness, witnessSeal);
  w.rewritten = true;
  w.record_seal = recordSeal;
  return w;
}

}  // namespace

Wiped checkWiped(const std::string& target, const std::string& dir, int64_t height, const std::string& seal,
                 std::chrono::nanoseconds interval) {
  const std::optional<store::Anchor> anchor = store::ReadAnchor(target);
  const std::string tag = store::Tag(target);
  const std::string copies = witness::ExternalDir();
  std::optional<witness::Witnessed> copied;
  if (!copies.empty()) copied = witness::NewestExternal(copies, tag);
  // An accepted count excuses outside evidence only as far as the outside
  // evidence itself confirms the accept: a count found only in the record
  // may have been planted there with the record wiped.
  const int64_t confirmed = std::max(anchor ? anchor->Accepted : 0, copied ? copied->Accepted : 0);
  const int64_t accepted = std::min(store::Accepted(dir), confirmed);
  const int64_t claimed = std::max(height, accepted);
  // A run listed with no receipt is checked too: an empty seal where the
  // outside evidence kept one is a record written by somebody else.
  const bool checkable = height > 0 && height > accepted;

  if (const auto& a = anchor) {
    // accept forgets the anchor before it keeps the count there, so an
    // anchor that carries one counts the runs of the new chain: it is held
    // against the record's own runs, never against the old chain's count.
    const bool sinceAccept = a->Accepted > 0;
    const int64_t against = sinceAccept ? height : claimed;
    if (a->Height > against) return sawMoreRuns(a->Height, kOwnNote, a->Seal);
    if ((sinceAccept ? height > 0 : checkable) && a->Height == against && !a->Seal.empty() && a->Seal != seal) {
      return keptOtherReceipt(a->Height, kOwnNote, a->Seal, seal);
    }
  }

  if (!copies.empty()) {
    const std::string name = "the copies kept in " + copies;
    // The same for the copies lines written since the accept.
    if (const auto& line = copied; line && line->SinceHeight > height) {
      return sawMoreRuns(line->SinceHeight, name, line->SinceSeal);
    }
    if (const auto& line = copied; line && line->Height > claimed) return sawMoreRuns(line->Height, name, line->Seal);
  }

  if ((claimed == 0 || (checkable && schedule::startedByScheduler(dir))) && witness::Readable()) {
    if (interval.count() <= 0 && claimed == 0) {
      Print("\n");
      Print("  {}\n", dim("No record here yet. Kelt checks the machine's log for an earlier run."));
      Print("  {}\n", dim("This can take a few seconds."));
    }
    std::chrono::nanoseconds window =
        interval.count() <= 0 ? std::chrono::nanoseconds(witness::kDefaultWindow) : interval * 5 / 2;
    if (auto line = witness::Newest(tag, window)) {
      if (line->Height > claimed) return sawMoreRuns(line->Height, kLog, line->Seal);
      if (checkable && line->Height == claimed && line->Seal != seal) {
        return keptOtherReceipt(line->Height, kLog, line->Seal, seal);
      }
    }
  }
  return {};
}

void reportWiped(int64_t height, const std::string& witness, const std::string& witness_seal, bool rewritten,
                 const std::string& record_seal, const std::string& target, const std::string& dir) {
  if (rewritten) {
    reportRewritten(height, witness, witness_seal, record_seal, target, dir);
    return;
  }
  verdictAlarm("the record of earlier runs is gone");
  under(fmt::format("{} says this folder was checked {} times. The record here is missing.", screenSafe(witness),
                    height));
  under("deleting that record is how somebody makes a planted file look normal");
  whatToDo("or, if you deleted the record yourself and you trust what is there now:", target, dir);
}

void reportRewritten(int64_t height, const std::string& witness, const std::string& witness_seal,
                     const std::string& record_seal, const std::string& target, const std::string& dir) {
  verdictAlarm("the record here is not the one this machine remembers");
  under(fmt::format("{} kept the receipt for run {}. The record here now carries a different one.",
                    screenSafe(witness), height));
  under("editing the record is how somebody makes a planted file look normal");
  under(dim("kept outside: " + first16(witness_seal)));
  under(dim("in the record: " + first16(record_seal)));
  whatToDo("or, if you rebuilt the record yourself and you trust what is there now:", target, dir);
}

std::string recordShape(const std::string& dir) {
  for (const std::string_view name : {std::string_view("history.json"), std::string_view("seals")}) {
    const store::FileKind want = name == "seals" ? store::FileKind::kFolder : store::FileKind::kFile;
    const store::FileKind kind = store::RecordFileKind(dir, name);
    if (kind == store::FileKind::kMissing || kind == store::FileKind::kUnknown || kind == want) continue;
    if (kind == store::FileKind::kLink) return fmt::format("{} is a link, which a record never holds", name);
    return fmt::format("{} is not a plain {}, which a record never holds", name,
                       want == store::FileKind::kFolder ? "folder" : "file");
  }
  // Never read: a forged history can claim millions of runs, and what one
  // costs to parse grows with what it claims.
  if (store::RecordFileSize(dir, "history.json") > static_cast<int64_t>(store::kMaxHistoryFile)) {
    return "history.json is larger than any history this tool writes, so it is not read";
  }
  return "";
}

void reportMisshapen(const std::string& sentence, const std::string& target, const std::string& dir) {
  verdictAlarm("part of the record of earlier runs is missing");
  under(sentence);
  under(dim("history lives in " + screenSafe(dir)));
  whatToDo("or, once you trust what is there now, lay a new baseline:", target, dir);
}

std::string shallowNote(const std::string& dir) {
  if (!witness::Readable()) {
    return "this machine keeps no log kelt can read back, so the folder beside your\n"
           "  software is the only memory, and anybody who can write there can delete it";
  }
  auto s = schedule::loadSched(dir);
  if (!s || s->Seconds <= 0) {
    return "this machine's log holds no earlier run of this folder, going back two weeks.\n"
           "  a log older than that is rotated away by the system, so nothing before it can be checked";
  }
  return "";
}

void noteRun(const std::string& target, int64_t height, const std::string& seal, int64_t count,
             const std::optional<store::Checkpoint>& checked) {
  (void)store::WriteAnchor(target, height, seal, checked);
  // The copies line carries an accept the anchor holds, so the copies
  // folder confirms it too.
  const auto anchor = store::ReadAnchor(target);
  const int64_t accepted = anchor ? anchor->Accepted : 0;
  const std::string tool = first16(selfID());
  const std::string tag = store::Tag(target);
  if (witness::Available()) (void)witness::Record(tag, height, seal, tool, count);
  if (std::string copies = witness::ExternalDir(); !copies.empty()) {
    if (!witness::AppendExternal(copies, tag, platform::NowUTC(), height, seal, tool, count, accepted)) {
      Print("  {}\n", bold(amber("the folder for off-machine copies could not be written")));
      Print("  {}\n", dim(screenSafe(copies)));
      Print("  {}\n", dim("no copy was made of this run, so this machine holds the only one"));
    }
  }
}

fleet::RunBody fleetBody(const std::string& target, const std::optional<FleetFacts>& decision, bool first_look,
                         const std::string& tool) {
  fleet::RunBody body;
  body.Watched = target;
  body.Tool = tool;
  body.Verdict = "quiet";
  if (decision) {
    const FleetFacts& d = *decision;
    int64_t sum = d.look_here + d.gone_loud + d.churn + d.came;
    body.Files = sum == 0 && d.shrank ? 1 : sum;
    if (d.tampered) {
      body.Verdict = "record edited";
    } else if (sum > 0 || d.shrank) {
      body.Verdict = "gained";
      body.Exit = 1;
    }
    for (const auto& [path, powers] : d.gained) body.Gained.push_back(fleet::Finding{path, powers});
  } else if (first_look) {
    body.Verdict = "first look";
  }
  return body;
}

namespace {

// Whether this run's line is already waiting to be sent.
bool fleetQueued = false;

}  // namespace

void queueFleet(const std::string& target, const std::optional<FleetFacts>& decision, bool first_look) {
  if (!fleet::LoadEndpoint()) return;
  fleetQueued = fleet::Queue(fleetBody(target, decision, first_look, first16(selfID()))).has_value();
}

void noteFleet(const std::string& target, const std::optional<FleetFacts>& decision, bool first_look) {
  auto ep = fleet::LoadEndpoint();
  if (!ep) return;
  bool kept = std::exchange(fleetQueued, false);
  if (!kept) kept = fleet::Queue(fleetBody(target, decision, first_look, first16(selfID()))).has_value();
  if (fleet::SendQueued()) return;
  Print("  {}\n", bold(amber("the fleet folder could not be written")));
  Print("  {}\n", dim(screenSafe(ep->Dest)));
  Print("  {}\n", dim(kept ? "this run's line waits on this machine and goes out with the next one"
                           : "this run's line could not be kept either, so the fleet will not see this run"));
}

}  // namespace kelt
