/*
 * Prints one health row per scheduled check under a summary sentence and turns the outcome into an
 * exit code. statusCmd hands the installed checks to statusScreen, which loads each record and
 * passes the readable, undamaged ones to statusWhen. Rows and the shared statusFlags fill up
 * during that loop, so the summary, though printed above the rows, has to wait until the last
 * check is read. needsLook decides the exit code, while allQuiet only picks the wording and colour
 * of the summary.
 */
#include <fmt/format.h>

#include "console/ui.h"
#include "kelt/evidence.h"
#include "platform/quote.h"
#include "schedule/schedule.h"
#include "store/store.h"
#include "witness/external.h"
#include "witness/witness.h"

namespace kelt {

using namespace console;
namespace {

// A then later than now gives a negative age, which does not count as overdue for a positive
// interval.
std::chrono::nanoseconds since(const platform::Time& then, const platform::Time& now) {
  return std::chrono::nanoseconds(now.unix_nanos - then.unix_nanos);
}

std::string boldRed(std::string_view s) { return bold(red(s)); }

}  // namespace

void statusProgress(size_t i, size_t n) {
  if (!useColour) return;
  Print("\r  {}", dim(fmt::format("reading records\u2026 {} of {}", i + 1, n)));
  // The progress text ends without a newline, so a buffered stream could hold it back until the
  // slow reading is over.
  Out().flush();
}

void statusClear() {
  if (!useColour) return;
  PrintRaw("\r\x1b[K");
}

// The stored answer's scheduled time is preferred; a missing answer or a zero time falls back to
// when the last answer was written.
void statusWhen(const schedule::sched& s, statusRow& row, statusFlags& flags, const platform::Time& now) {
  std::optional<platform::Time> when;
  if (auto a = store::readAnswer(s.Store); a && !store::IsZero(a->Scheduled)) {
    when = a->Scheduled;
  } else if (auto last = store::LastAnswer(s.Store)) {
    when = last->When;
  }
  // haveWhen is not set here, so this row stays out of the newest check time. needsLook is left
  // alone too: a check that has not run yet does not change the exit code.
  if (!when) {
    flags.allQuiet = false;
    row.note = amber("no check yet");
    return;
  }
  row.haveWhen = true;
  row.when = *when;
  const std::chrono::nanoseconds age = since(*when, now);
  const std::chrono::nanoseconds interval = std::chrono::seconds(s.Seconds);
  // One missed run is tolerated. With Seconds at 3600 the limit is 7200 seconds, and an age of
  // exactly that is not yet overdue.
  if (age > interval * 2) {
    flags.needsLook = true;
    flags.allQuiet = false;
    row.note = boldRed("last check " + schedule::overdue(age) + " ago, it is overdue");
    return;
  }
  const std::string text = "last check " + schedule::overdue(age) + " ago";
  std::chrono::nanoseconds window = interval * 2;
  if (window.count() <= 0) window = std::chrono::hours(24);
  const auto seen = witness::Newest(store::Tag(s.Target), window);
  // Without a receipt in the window only the age is shown, with no claim about powers, and the
  // summary may not say that all is quiet.
  if (!seen) {
    flags.allQuiet = false;
    row.note = dim(text);
  } else if (seen->Count == 1) {
    flags.allQuiet = false;
    row.note = amber(text + "   the last check found something that gained a power");
  } else if (seen->Count > 1) {
    flags.allQuiet = false;
    row.note = amber(fmt::format("{}   the last check found {} things that gained a power", text, seen->Count));
  } else {
    row.note = dim(text + "   nothing gained a power");
  }
}

std::string statusPulse(size_t count, const platform::Time& newest, bool haveNewest, bool needsLook, bool allQuiet,
                        const platform::Time& now) {
  std::string text = fmt::format(
      "Keltwatch is running. {} {}", fmt::format("It watches {} {}.", count, count == 1 ? "folder" : "folders"),
      haveNewest ? "Last check " + schedule::overdue(since(newest, now)) + " ago." : std::string("No check yet."));
  // needsLook is tested first, so a warning wins even if allQuiet is still set, as when only the
  // copies folder failed.
  if (needsLook) return boldRed(text + " Something needs a look below.");
  if (allQuiet) return bold(green(text + " Nothing gained a power."));
  return bold(text);
}

bool statusScreen(const std::vector<schedule::sched>& checks, const platform::Time& now) {
  statusFlags flags;
  if (std::string copies = witness::ExternalDir(); !copies.empty()) {
    Print("\n{}\n", bold("Copies of every receipt"));
    if (witness::ExternalReachable(copies)) {
      Print("  {}\n", dim(screenSafe(copies)));
    } else {
      Print("  {}\n", boldRed("Keltwatch cannot write to " + screenSafe(copies) + ". It makes no copies."));
      flags.needsLook = true;
    }
  }
  if (checks.empty()) {
    Print("\n{}\n", bold("Keltwatch is installed. No check is scheduled."));
    Print("{}\n\n", dim("run 'kelt setup' to start one"));
    return flags.needsLook;
  }
  std::vector<statusRow> rows;
  platform::Time newest;
  bool haveNewest = false;
  for (size_t i = 0; i < checks.size(); ++i) {
    statusProgress(i, checks.size());
    const schedule::sched& s = checks[i];
    statusRow row;
    row.target = s.Target;
    auto history = store::Load(s.Store, s.Target);
    // An unreadable record only stops the quiet summary, while a damaged one also sets needsLook
    // and so the exit code.
    if (!history) {
      row.note = amber("Keltwatch cannot read its own record here");
      flags.allQuiet = false;
    } else if (!history->Damage().empty()) {
      row.note = boldRed("someone changed the record after Keltwatch wrote it");
      flags.needsLook = true;
      flags.allQuiet = false;
    } else {
      statusWhen(s, row, flags, now);
      // A job taken out of the runner leaves its last answer looking fresh
      // until it is overdue, so the job itself is asked for.
      if (schedule::scheduleBrokenAt(s.Store, store::ZeroTime(), now).switched_off) {
        // Replaces the note from statusWhen but keeps row.when, so the last real check still
        // counts towards the newest time.
        row.note = boldRed("the scheduled check was switched off");
        flags.needsLook = true;
        flags.allQuiet = false;
      }
    }
    if (row.haveWhen && (!haveNewest || row.when.unix_nanos > newest.unix_nanos)) {
      newest = row.when;
      haveNewest = true;
    }
    rows.push_back(std::move(row));
  }
  statusClear();
  Print("\n{}\n", statusPulse(checks.size(), newest, haveNewest, flags.needsLook, flags.allQuiet, now));
  for (const auto& row : rows) Print("{:<40} {}\n", bold(screenSafe(row.target)), row.note);
  Print("\n");
  return flags.needsLook;
}

platform::Status statusCmd(const std::vector<std::string>& words) {
  if (!words.empty()) {
    return platform::Fail(fmt::format(
        "status takes no arguments, and it was given {}.\nFor a machine-readable answer per folder, use: kelt setup --status",
        platform::Quote(words[0])));
  }
  if (statusScreen(schedule::installed(), platform::Now())) finish(1);
  return {};
}

}  // namespace kelt
