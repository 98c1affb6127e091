// Times as RFC 3339 texts with nanoseconds, trailing zeros dropped, as Go's
// time.RFC3339Nano writes them.
#ifndef KELT_PLATFORM_TIMEFMT_H_
#define KELT_PLATFORM_TIMEFMT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform {

// A moment: nanoseconds since 1970-01-01 UTC and the zone offset in seconds
// it is shown in.
struct Time {
  int64_t unix_nanos = 0;
  int32_t offset_seconds = 0;
  bool operator==(const Time&) const = default;
};

Time Now();              // in the local zone
Time NowUTC();
std::string FormatRFC3339Nano(const Time& t);  // "2026-12-15T19:19:57.5Z"
std::string FormatRFC3339(const Time& t);      // seconds only
Result<Time> ParseRFC3339(std::string_view s); // with or without fraction

// The English name of a month (0 for January), whatever the machine's
// locale; its first three letters are the short form.
std::string_view MonthName(int month);

}  // namespace platform

#endif  // KELT_PLATFORM_TIMEFMT_H_
