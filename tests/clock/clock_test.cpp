#include "clock/clock.hpp"

#include <gtest/gtest.h>

namespace clk = movrel_desktop_lib::clock;

TEST(Clock, TicksToMillisecondsRoundsDown) {
  EXPECT_EQ(clk::ticks_to_ms(24'000'000, 125, 3), 1000u);
  EXPECT_EQ(clk::ticks_to_ms(23'999'999, 125, 3), 999u);
  EXPECT_EQ(clk::ticks_to_ms(5'999'999, 7, 0), 5u);  // a zero denominator means ticks are nanoseconds
  EXPECT_EQ(clk::ticks_to_ms(UINT64_MAX, 1000, 1), UINT64_MAX / 1000);  // no overflow in the product
}

TEST(Clock, SystemClockNeverGoesBackwards) {
  auto c = clk::system_clock();
  auto a = c->mono_ms();
  for (int i = 0; i < 1000; ++i) {
    auto b = c->mono_ms();
    ASSERT_GE(b, a);
    a = b;
  }
  EXPECT_GT(c->wall().time_since_epoch().count(), 0);
}
