/*
 * Puts times and spans into English words. LocalDate and OwnDate cut a time to whole seconds with
 * secondsOf, split it into calendar fields and let format write them in the chosen form. roughly
 * and shortGap both describe a Duration, but roughly cuts to whole units while shortGap mostly
 * rounds and uses looser phrases.
 */
#include "fleet/words.h"

#include <fmt/format.h>

#include <cmath>
#include <ctime>

namespace fleet {

namespace {

// Indexed by tm_mon, which counts from 0. The short forms are the first three letters, so each
// name must start with three single-byte characters.
constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

std::string format(const std::tm& tm, const char* zone, DateForm form) {
  const std::string month = kMonths[tm.tm_mon % 12];
  const std::string mon = month.substr(0, 3);
  const int year = tm.tm_year + 1900;
  switch (form) {
    case DateForm::kLong:
      return fmt::format("{} {} {}", tm.tm_mday, month, year);
    case DateForm::kShort:
      return fmt::format("{} {} {}", tm.tm_mday, mon, year);
    case DateForm::kDayMonth:
      return fmt::format("{} {}", tm.tm_mday, mon);
    case DateForm::kDayMonthTime:
      return fmt::format("{} {} {:02d}:{:02d}", tm.tm_mday, mon, tm.tm_hour, tm.tm_min);
    case DateForm::kLongTime:
      return fmt::format("{} {} {}, {:02d}:{:02d}", tm.tm_mday, month, year, tm.tm_hour, tm.tm_min);
    case DateForm::kLongAtZone:
      return fmt::format("{} {} {} at {:02d}:{:02d} {}", tm.tm_mday, month, year, tm.tm_hour, tm.tm_min,
                         zone != nullptr ? zone : "");
  }
  return "";
}

std::time_t secondsOf(const platform::Time& t) {
  int64_t secs = t.unix_nanos / kSecond;
  // Division cuts toward zero, so a time before 1970 with a fraction needs one second less: half a
  // second before the epoch gives 0, then -1.
  if (t.unix_nanos % kSecond < 0) --secs;
  return static_cast<std::time_t>(secs);
}

std::string units(int64_t n, const char* one, const char* many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

}  // namespace

// An empty string means the system could not convert the time.
std::string LocalDate(const platform::Time& t, DateForm form) {
  const std::time_t secs = secondsOf(t);
  std::tm tm{};
  if (localtime_r(&secs, &tm) == nullptr) return "";
  return format(tm, tm.tm_zone, form);
}

std::string OwnDate(const platform::Time& t, DateForm form) {
  // The offset is added first and the sum read as UTC, so this machine's own zone plays no part.
  // 12:00 UTC with an offset of 7200 reads 14:00.
  const std::time_t secs = secondsOf(t) + t.offset_seconds;
  std::tm tm{};
  if (gmtime_r(&secs, &tm) == nullptr) return "";
  return format(tm, nullptr, form);
}

std::string JoinTexts(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    // Empty parts still get their separators, and an empty list gives an empty string.
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// Zero and negative spans both read "no time". 90 minutes is cut to "1 hour".
std::string roughly(Duration d) {
  constexpr int64_t kMinute = 60 * kSecond;
  if (d.nanos <= 0) return "no time";
  if (d.nanos < kHour) return units(d.nanos / kMinute, "minute", "minutes");
  // Hours run up to 47, so the day count below starts at 2.
  if (d.nanos < 48 * kHour) return units(d.nanos / kHour, "hour", "hours");
  return units(d.nanos / (24 * kHour), "day", "days");
}

// The sign is dropped, so a gap reads the same in both directions. The tests run from long to
// short and each relies on those above having failed, so their order matters.
std::string shortGap(Duration d) {
  // A span held at the end of the range has no positive counterpart.
  const int64_t n = d.nanos < 0 ? (d.nanos == INT64_MIN ? INT64_MAX : -d.nanos) : d.nanos;
  const double hours = static_cast<double>(n) / static_cast<double>(kHour);
  const int64_t days = static_cast<int64_t>(std::floor(hours / 24));
  const double minutes = static_cast<double>(n) / (60.0 * static_cast<double>(kSecond));
  // A month is taken as 30 days and cut: 100 days gives "3 months".
  if (days >= 60) return fmt::format("{} months", days / 30);
  if (days >= 2) return fmt::format("{} days", days);
  if (hours >= 36) return "a day and a half";
  if (hours >= 22) return "about a day";
  // Rounded, so 90 minutes gives "2 hours".
  if (minutes >= 90) return fmt::format("{} hours", static_cast<int64_t>(std::round(hours)));
  if (minutes >= 45) return "about an hour";
  if (minutes >= 1) return fmt::format("{} minutes", static_cast<int64_t>(std::round(minutes)));
  if (n < kSecond) return "less than a second";
  return fmt::format("{} seconds", static_cast<int64_t>(std::round(static_cast<double>(n) / kSecond)));
}

}  // namespace fleet
