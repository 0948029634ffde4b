#include "base/time.hpp"

#include <gtest/gtest.h>

namespace t = movrel_desktop_lib::base::time;
using namespace std::chrono;

TEST(Rfc3339, ShortestExactFraction) {
  const t::SysTime base = t::from_unix_millis(1'700'000'000'000);
  EXPECT_EQ(t::format_rfc3339(base), "2023-11-14T22:13:20Z");
  EXPECT_EQ(t::format_rfc3339(base + milliseconds(120)), "2023-11-14T22:13:20.120Z");
  EXPECT_EQ(t::format_rfc3339(base + microseconds(1)), "2023-11-14T22:13:20.000001Z");
  EXPECT_EQ(t::format_rfc3339_millis(base), "2023-11-14T22:13:20.000Z");
  EXPECT_EQ(t::format_rfc3339_millis(base + microseconds(1999)), "2023-11-14T22:13:20.001Z");
  EXPECT_EQ(t::format_rfc3339(t::from_unix_millis(-1)), "1969-12-31T23:59:59.999Z");
}

TEST(Rfc3339, ParsesOffsetsAndRoundTrips) {
  auto a = t::parse_rfc3339("2023-11-14T23:13:20.5+01:00");
  ASSERT_TRUE(a);
  EXPECT_EQ(t::format_rfc3339(*a), "2023-11-14T22:13:20.500Z");
  auto b = t::parse_rfc3339("2024-02-29t00:00:00.123456789z");
  ASSERT_TRUE(b);
  EXPECT_EQ(t::format_rfc3339(*b), "2024-02-29T00:00:00.123456Z");
  for (const char* bad : {"2023-02-29T00:00:00Z", "2023-11-14T24:00:00Z", "2023-11-14T22:13:20", "2023-11-14 x",
                          "2023-11-14T22:13:20.Z", "2023-11-14T22:13:20Zjunk", "", "1700000000"}) {
    EXPECT_FALSE(t::parse_rfc3339(bad)) << bad;
  }
}

// Every date of the years 0000 to 9999 is held exactly, the service's "until further notice" above
// all; a text whose UTC date falls outside them is refused rather than read as another date.
TEST(Rfc3339, EveryYearFromZeroToNineThousandNineHundredNinetyNine) {
  for (const char* text : {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59.999999Z", "0001-01-01T00:00:00Z",
                           "0000-01-01T00:00:00Z", "2262-04-12T00:00:00Z", "1677-09-20T00:00:00Z"}) {
    auto parsed = t::parse_rfc3339(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(t::format_rfc3339(*parsed), text);
  }
  EXPECT_GT(*t::parse_rfc3339("9999-12-31T23:59:59Z"), *t::parse_rfc3339("2026-01-01T00:00:00Z"));
  EXPECT_EQ(t::format_rfc3339(*t::parse_rfc3339("0001-01-01T00:30:00+01:00")), "0000-12-31T23:30:00Z");
  for (const char* out_of_range : {"9999-12-31T23:59:59-00:01", "0000-01-01T00:00:00+00:01"}) {
    EXPECT_EQ(t::parse_rfc3339(out_of_range).error(), "input is out of range") << out_of_range;
  }
  // A clock's nanosecond wall time is written by the header form without overflow or rounding up.
  const sys_time<nanoseconds> wall = sys_days(2025y / 3 / 4) + 5h + 6min + 7s + 89'999'999ns;
  EXPECT_EQ(t::format_rfc3339_millis(wall), "2025-03-04T05:06:07.089Z");
}
