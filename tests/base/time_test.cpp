#include "base/time.hpp"

#include <gtest/gtest.h>

namespace t = movrel_desktop_lib::base::time;
using namespace std::chrono;

TEST(Rfc3339, ShortestExactFraction) {
  const t::SysTime base = t::from_unix_millis(1'700'000'000'000);
  EXPECT_EQ(t::format_rfc3339(base), "2023-11-14T22:13:20Z");
  EXPECT_EQ(t::format_rfc3339(base + milliseconds(120)), "2023-11-14T22:13:20.120Z");
  EXPECT_EQ(t::format_rfc3339(base + microseconds(1)), "2023-11-14T22:13:20.000001Z");
  EXPECT_EQ(t::format_rfc3339(base + nanoseconds(5)), "2023-11-14T22:13:20.000000005Z");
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
  EXPECT_EQ(t::format_rfc3339(*b), "2024-02-29T00:00:00.123456789Z");
  for (const char* bad : {"2023-02-29T00:00:00Z", "2023-11-14T24:00:00Z", "2023-11-14T22:13:20", "2023-11-14 x",
                          "2023-11-14T22:13:20.Z", "2023-11-14T22:13:20Zjunk", "", "1700000000"}) {
    EXPECT_FALSE(t::parse_rfc3339(bad)) << bad;
  }
}
