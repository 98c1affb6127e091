/*
 * Checks that nanoseconds since 1970 with a zone offset print as RFC 3339 text and parse back
 * equal, that bad text is refused, and that the clock reads in UTC.
 */
#include "platform/timefmt.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

constexpr int64_t kSec = 1000000000;

TEST(TimeFmt, NanoFormDropsTrailingZeros) {
  // The offset shifts only the printed clock: 19:19:57 UTC at -19800 seconds prints as
  // 13:49:57-05:30. The -1 row needs division rounding down, as rounding toward zero would land in
  // 1970.
  const struct { int64_t nanos; int32_t off; const char* nano; const char* secs; } cases[] = {
      {0, 0, "1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z"},
      {1797362397 * kSec + 500000000, 0, "2026-12-15T19:19:57.5Z", "2026-12-15T19:19:57Z"},
      {1797362397 * kSec + 123456789, 3600, "2026-12-15T20:19:57.123456789+01:00", "2026-12-15T20:19:57+01:00"},
      {1797362397 * kSec + 1000, -19800, "2026-12-15T13:49:57.000001-05:30", "2026-12-15T13:49:57-05:30"},
      {-1, 0, "1969-12-31T23:59:59.999999999Z", "1969-12-31T23:59:59Z"},
      {951782400 * kSec, 0, "2000-02-29T00:00:00Z", "2000-02-29T00:00:00Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatRFC3339Nano(Time{c.nanos, c.off}), c.nano);
    EXPECT_EQ(FormatRFC3339(Time{c.nanos, c.off}), c.secs);
    auto back = ParseRFC3339(c.nano);
    ASSERT_TRUE(back.has_value()) << c.nano;
    EXPECT_EQ(*back, (Time{c.nanos, c.off})) << c.nano;
  }
}

TEST(TimeFmt, Parse) {
  EXPECT_EQ(ParseRFC3339("2026-12-15T19:19:57Z")->unix_nanos, 1797362397 * kSec);
  // A tenth fraction digit is accepted but adds nothing.
  EXPECT_EQ(ParseRFC3339("2026-12-15T19:19:57.1234567891Z")->unix_nanos, 1797362397 * kSec + 123456789);
  // The last two are well formed, but signed 64-bit nanoseconds reach only about 292 years either
  // side of 1970.
  for (const char* bad : {"", "2026-12-15", "2026-12-15T19:19:57", "2026-12-15 19:19:57Z",
                          "2026-13-01T00:00:00Z", "2026-02-29T00:00:00Z", "2026-12-15T24:00:00Z",
                          "2026-12-15T19:19:57.Z", "2026-12-15T19:19:57+0100", "2026-12-15T19:19:57Zx",
                          "2026-12-15T19:19:57+01:00:00", "9999-12-31T23:59:59Z", "0001-01-01T00:00:00Z"}) {
    EXPECT_FALSE(ParseRFC3339(bad).has_value()) << bad;
  }
}

TEST(TimeFmt, NowIsRecent) {
  // A count in seconds or milliseconds would fall far below this bound.
  EXPECT_GT(NowUTC().unix_nanos, 1700000000 * kSec);
  EXPECT_EQ(NowUTC().offset_seconds, 0);
}

}  // namespace
}  // namespace platform
