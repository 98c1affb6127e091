#include <fmt/format.h>

#include "console/ui.h"
#include "kelt/evidence.h"
#include "kelt/look.h"
#include "kelt/wiped.h"
#include "platform/paths.h"
#include "schedule/schedule.h"
#include "store/anchor.h"
#include "store/aside.h"
#include "store/lock.h"
#include "store/store.h"
#include "walk/walk.h"
#include "witness/external.h"
#include "witness/witness.h"

namespace kelt {

using namespace console;

std::pair<std::vector<std::string>, std::vector<std::string>> splitArgs(const std::vector<std::string>& words) {
  std::vector<std::string> positional, flagWords;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (!w.starts_with("-")) {
      positional.push_back(w);
      continue;
    }
    flagWords.push_back(w);
    if (w.find('=') == std::string::npos && i + 1 < words.size() && !words[i + 1].starts_with("-")) {
      flagWords.push_back(words[++i]);
    }
  }
  return {std::move(positional), std::move(flagWords)};
}

namespace {

// Why the record of path in dir alarms against itself the way a plain run
// would see it, with the height the record claimed; an empty reason when
// the record is whole.
platform::Result<std::pair<std::string, int64_t>> recordAlarm(const std::string& path, const std::string& dir,
                                                              const store::History& history) {
  const store::Run last = *history.Last();
  if (auto damage = history.Damage(); !damage.empty()) return std::pair{damage.front(), last.Height};
  auto breaks = ledgerBreaks(history);
  if (!breaks) return std::pair{"its receipts cannot be read: " + breaks.error().message(), last.Height};
  if (!breaks->empty()) return std::pair{breaks->front().Reason, last.Height};
  std::chrono::nanoseconds interval{0};
  if (auto s = schedule::loadSched(dir); s && s->Seconds > 0) interval = std::chrono::seconds(s->Seconds);
  if (Wiped w = checkWiped(path, dir, last.Height, last.Seal, interval); w.found) {
    return std::pair{std::string(w.rewritten ? "the record here is not the one this machine remembers"
                                             : "the record of earlier runs is gone"),
                     std::max(w.height, last.Height)};
  }
  auto previous = history.LoadInventory(last);
  if (!previous) return std::pair{fmt::format("the record for run {} is unreadable", last.Height), last.Height};
  auto edited = recordEdited(history, last, *previous);
  if (!edited) return std::unexpected(edited.error());
  if (*edited) return std::pair{fmt::format("the record of run {} does not match its own receipt", last.Height), last.Height};
  return std::pair{std::string(), int64_t{0}};
}

}  // namespace

platform::Status accept(const std::vector<std::string>& words) {
  const auto [positional, ignored] = splitArgs(words);
  (void)ignored;
  if (positional.size() != 1) return platform::Fail("accept takes one folder: kelt accept <path>");
  if (!attended()) {
    return platform::Fail(
        "accept has to be typed by a person at a terminal.\n"
        "It is the one command that clears the alarm for a deleted record, so it is\n"
        "never taken from a pipe or a script. Run it in a terminal, or compare against\n"
        "a copy you hold yourself with: kelt diff --old <a copy you trust> --new <folder>");
  }
  const std::string& path = positional[0];
  auto loc = store::Locate(path);
  if (!loc) return std::unexpected(loc.error());
  // Held from the look at the record to the last write: a plain run of the
  // target in between would take the half-accepted record for gone.
  store::Held lock = store::HoldWait(loc->dir, lockWait);
  if (!lock.got()) {
    return platform::Fail(fmt::format("another check of {} is still running, so nothing was accepted", path));
  }
  // A record that raises an alarm against itself can only be answered
  // here, as its alarm says; a whole one is never replaced.
  std::string alarm = recordShape(loc->dir);
  int64_t oldHeight = 0;
  store::History history(mustAbs(path), loc->dir);
  if (alarm.empty()) {
    auto loaded = store::Load(loc->dir, path);
    if (!loaded) return std::unexpected(loaded.error());
    history = std::move(*loaded);
    if (!history.Runs.empty()) {
      auto why = recordAlarm(path, loc->dir, history);
      if (!why) return std::unexpected(why.error());
      if (why->first.empty()) {
        return platform::Fail(fmt::format("{} already has a record, so there is nothing to accept", path));
      }
      alarm = why->first;
      oldHeight = why->second;
    }
  }
  // Accepting clears the evidence of the old chain; a record this account
  // cannot write would take no new chain in its place.
  if (store::ReadOnly(loc->dir)) {
    return platform::Fail(fmt::format("this account cannot write the record in {}, so nothing can be accepted", loc->dir));
  }

  auto walked = walk::Walk("kelt", path, walk::Options{walk::SkipStore(path, loc->dir), true, 0});
  if (!walked) return std::unexpected(walked.error());
  const inv::Inventory current = std::move(*walked);
  if (current.Entries.empty()) return platform::Fail(fmt::format("{} holds no files, check the path", path));

  int64_t claimed = oldHeight;
  if (auto a = store::ReadAnchor(path); a && a->Height > claimed) claimed = a->Height;
  const std::string tag = store::Tag(path);
  if (std::string copies = witness::ExternalDir(); !copies.empty()) {
    if (auto line = witness::NewestExternal(copies, tag); line && line->Height > claimed) claimed = line->Height;
  }
  if (claimed == 0 && witness::Readable()) {
    Print("  {}\n", dim("reading the machine's log for earlier runs, this takes a moment"));
    if (auto line = witness::Newest(tag, witness::kDefaultWindow)) claimed = line->Height;
  }

  Print("\n  {}\n\n", bold("Accepting what is there now as the new normal"));
  if (!alarm.empty()) {
    Print("    the record here raises an alarm against itself: {}\n", screenSafe(alarm));
    Print("    it claimed {} runs, and it will be set aside inside its folder, not deleted\n", claimed);
  } else if (claimed > 0) {
    Print("    the old record claimed {} runs, and it is gone\n", claimed);
  }
  Print("    {} files will become the baseline\n", current.Entries.size());
  Print("    {}\n\n", dim("if you did not delete that record yourself, stop and compare against a copy you hold"));

  if (!confirm("Accept it? (y/N)", false)) {
    Print("\n  {}\n\n", dim("nothing accepted, the folder stays red"));
    return {};
  }
  std::string aside;
  if (!alarm.empty()) {
    auto moved = store::SetAside(loc->dir);
    if (!moved) return std::unexpected(moved.error());
    aside = *moved;
    auto fresh = store::Load(loc->dir, path);
    if (!fresh) return std::unexpected(fresh.error());
    history = std::move(*fresh);
  }
  // Each write leaves a state the next run can stand on, so an accept ended
  // at any point is either done or can be typed again: first the anchor
  // (the old chain forgotten and the accept kept, in one write), then the
  // record's own accepted count, and only then run 1 of the new chain. Run
  // 1 before the anchor would leave a record the old anchor calls gone and
  // that accept refuses, for good.
  const std::string name = platform::paths::Base(mustAbs(path));
  if (auto s = store::StartAcceptedChain(path, claimed); !s) return s;
  if (auto s = store::MarkAccepted(loc->dir, claimed); !s) return s;
  if (auto s = remember(history, current, nullptr, name, loc->dir, loc->beside, loc->passed); !s) return s;
  stampAnswer(history, loc->dir, 0, nullptr);
  if (aside.empty()) {
    Print("  {}\n\n", dim("this is run 1 of a new chain. The runs before it are not recoverable."));
  } else {
    Print("  {}\n", dim("this is run 1 of a new chain. The runs before it are kept in"));
    Print("  {}\n\n", dim(screenSafe(aside) + ", and nothing compares with them again."));
  }
  return {};
}

}  // namespace kelt
