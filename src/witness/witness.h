// Witness lines: a short line left outside the record after every answered
// run (the target's tag, the newest run's height and seal id, the tool's
// fingerprint and the loud count), written to the machine's log and read
// back to tell a deleted or rewritten record from a first run.
#ifndef KELT_WITNESS_WITNESS_H_
#define KELT_WITNESS_WITNESS_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/regex.h"

namespace witness {

// One witness line as read back.
struct Witnessed {
  int64_t Height = 0;
  std::string Seal;
  std::string Tool;
  int64_t Count = 0;
  int64_t Accepted = 0;  // set by the copies-folder reader only
  // The highest line written since that accept (it carries its count), set
  // by the copies-folder reader only: its height counts the new chain's
  // runs, not the old record's. 0 and empty when there is none.
  int64_t SinceHeight = 0;
  std::string SinceSeal;
  bool operator==(const Witnessed&) const = default;
};

// "KELT-WITNESS t=... h=... id=... b=...", " n=..." when count > 0 and
// " a=..." when accepted > 0 (the run count a person accepted as lost).
std::string line(std::string_view tag, int64_t height, std::string_view seal, std::string_view tool,
                 int64_t count, int64_t accepted = 0);
// The pattern that finds witness lines anywhere in a text (groups: tag,
// height, id, tool, count).
const platform::Regex& witnessLinePattern();
// The highest line of tag in text, ignoring heights above limit when limit
// is above 0; among equal heights the first wins.
std::optional<Witnessed> highestUpTo(std::string_view text, std::string_view tag, int64_t limit);
// The highest line of tag in text that carries the accepted count
// accepted, ignoring heights above the number of such lines.
std::optional<Witnessed> highestSinceAccept(std::string_view text, std::string_view tag, int64_t accepted);
// The highest accepted count on the lines of tag in text that the file
// itself can vouch for (no more than the heights of the receipts before
// it), 0 when none.
int64_t acceptedIn(std::string_view text, std::string_view tag);
// The number of hex digits of a receipt's id.
inline constexpr size_t kSealIdDigits = 64;
// The number of lines of tag in text.
int64_t receiptsFor(std::string_view text, std::string_view tag);

// ---- the machine's log

// Whether the log can be written, and read back.
bool Available();
bool Readable();
// Writes the witness line to the log.
platform::Status Record(std::string_view tag, int64_t height, std::string_view seal, std::string_view tool,
                        int64_t count);
// The highest line of tag among the log's 400 newest lines of this program
// that are no older than window.
std::optional<Witnessed> Newest(std::string_view tag, std::chrono::nanoseconds window);

// Test seam: the log tools' paths (fake scripts of the test's own), so a
// test never writes the real log. Empty texts restore the real tools.
void SetLogToolsForTest(const std::string& writer, const std::string& reader);

// The window of a check without a schedule.
inline constexpr std::chrono::hours kDefaultWindow{14 * 24};

}  // namespace witness

#endif  // KELT_WITNESS_WITNESS_H_
