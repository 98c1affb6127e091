// Times and spans as the fleet's screens, pages and exports say them:
// dates with the program's own English month names (never the locale's),
// and spans in rough words.
#ifndef KELT_FLEET_WORDS_H_
#define KELT_FLEET_WORDS_H_

#include <string>
#include <string_view>
#include <vector>

#include "fleet/line.h"
#include "platform/timefmt.h"

namespace fleet {

// How a date is written.
enum class DateForm {
  kLong,         // "5 March 2026"
  kShort,        // "5 Mar 2026"
  kDayMonth,     // "5 Mar"
  kDayMonthTime, // "5 Mar 14:07"
  kLongTime,     // "5 March 2026, 14:07"
  kLongAtZone,   // "5 March 2026 at 14:07 UTC"
};

// t in this machine's local time.
std::string LocalDate(const platform::Time& t, DateForm form);
// t in the zone offset it carries (as a line read from a file gave it).
std::string OwnDate(const platform::Time& t, DateForm form);

// The texts with sep between them.
std::string JoinTexts(const std::vector<std::string>& parts, std::string_view sep);

// A span in whole units, cut rather than rounded: minutes under an hour,
// hours under two days, days from there ("no time" for none).
std::string roughly(Duration d);
// A span in plain words, from "less than a second" to months.
std::string shortGap(Duration d);

}  // namespace fleet

#endif  // KELT_FLEET_WORDS_H_
