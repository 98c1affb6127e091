/*
 * Compares a folder's record with the newest run of it that the machine's log still holds, and
 * prints whether the record is behind, holds another receipt for that run, or agrees. The log is
 * searched first, by the store tag of the path, and the folder's history is loaded only when the
 * log gave a run to compare. Height is weighed before the receipt. A mismatch is told in the
 * printed text, while the returned status is still success.
 */
#include <fmt/format.h>

#include <algorithm>

#include "console/ui.h"
#include "kelt/evidence.h"
#include "platform/flags.h"
#include "store/store.h"
#include "witness/witness.h"

namespace kelt {

using namespace console;

platform::Status witnessCmd(const std::vector<std::string>& words) {
  const auto [positional, flagWords] = splitArgs(words);
  int64_t days = 14;
  platform::flags::FlagSet fs("witness", &Err());
  fs.Int(&days, "days", 14, "how far back to read the log");
  if (auto o = fs.Parse(flagWords); o != platform::flags::Outcome::kOk) finish(platform::flags::ExitCode(o));
  if (positional.size() != 1) return platform::Fail("witness takes one folder: kelt witness <path>");
  const std::string& path = positional[0];

  if (!witness::Readable()) {
    Print("\n  {}\n", bold("this machine has no log kelt can read back"));
    Print("  {}\n\n", dim("so the only record is the folder itself, which anybody here can delete"));
    return {};
  }
  const std::string tag = store::Tag(path);
  Print("\n  {}  {}\n", bold("kelt witness"), bold(screenSafe(path)));
  Print("       {}\n\n", dim(fmt::format("reading the machine's log for {}, back {} days", tag, days)));
  // Far beyond any log, and short of where the window would overflow.
  constexpr int64_t kFarBack = 1000000;
  auto found = witness::Newest(tag, std::chrono::hours(24) * std::min(days, kFarBack));
  if (!found) {
    Print("\n  the log holds no run of this folder in that window\n");
    Print("  {}\n\n",
          dim("that is what a folder nobody has checked looks like, and also what one looks like after the log rotated"));
    return {};
  }
  auto loc = store::Locate(path);
  if (!loc) return std::unexpected(loc.error());
  auto history = store::Load(loc->dir, path);
  if (!history) return std::unexpected(history.error());
  const auto last = history->Last();
  // A history without runs counts as height 0, so a logged run of height 1 or more shows the
  // record as behind.
  const int64_t here = last ? last->Height : 0;
  // The receipt the folder holds for the run the log remembers: the same
  // height with another receipt is a record written again, not the same one.
  std::string heldReceipt;
  for (const auto& run : history->Runs) {
    if (run.Height == found->Height) heldReceipt = run.Seal;
  }
  // Receipts are compared only once the record reaches the logged height; a shorter one gets the
  // verdict for being behind. With run 7 in the log and run 9 newest here, run 7 must carry the
  // logged receipt. If the history skips 7, heldReceipt stays empty and differs from a non-empty
  // one too.
  const bool otherReceipt = here >= found->Height && heldReceipt != found->Seal;

  Print("\n  {}\n", bold("what the log remembers"));
  Print("    {:<14} {}\n", "newest run", found->Height);
  Print("    {:<14} {}\n\n", "receipt", found->Seal);
  Print("  {}\n", bold("what the folder here holds"));
  Print("    {:<14} {}\n", "newest run", here);
  if (otherReceipt) Print("    {:<14} {}\n", fmt::format("receipt of {}", found->Height), screenSafe(heldReceipt));
  Print("\n");
  if (here < found->Height) {
    verdictAlarm("the record here is behind the log");
    Print("{}the log saw run {} and this folder only holds {}\n\n", std::string(kVerdictIndent, ' '), found->Height,
          here);
  } else if (otherReceipt) {
    verdictAlarm("the record here is not the one the log remembers");
    Print("{}the log kept another receipt for run {} than this folder holds\n\n", std::string(kVerdictIndent, ' '),
          found->Height);
  } else {
    Print("  the two agree. Nothing was cut out of the record.\n\n");
  }
  return {};
}

}  // namespace kelt
