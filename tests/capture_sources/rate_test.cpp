#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "capture/call/rate.hpp"

namespace movrel_desktop_lib::capture::mac::rate {
namespace {

TEST(RateChoice, ReadingsDecideTheLabel) {
  struct Case {
    std::uint32_t nominal, stream, rate;
    RateSource source;
  };
  for (const auto& c : {Case{48'000, 48'000, 48'000, RateSource::Consistent},
                        Case{48'000, 44'100, 48'000, RateSource::MismatchPreferNominal},
                        Case{44'100, 0, 44'100, RateSource::OnlyNominal},
                        Case{0, 44'100, 48'000, RateSource::StreamOnlyDistrusted},
                        Case{0, 0, 48'000, RateSource::RequestedFallback},
                        Case{500'000, 500'000, 48'000, RateSource::Consistent}}) {
    const auto got = choose_rate(c.nominal, c.stream);
    EXPECT_EQ(got.rate, c.rate) << c.nominal << " " << c.stream;
    EXPECT_EQ(got.source, c.source) << c.nominal << " " << c.stream;
  }
  EXPECT_EQ(rounded_reading(44'099.6), 44'100u);
  EXPECT_EQ(rounded_reading(std::nan("")), 0u);
  EXPECT_EQ(rounded_reading(1e12), std::numeric_limits<std::uint32_t>::max());
}

TEST(RateSnap, OnlyMeasurementsNearAStandardRate) {
  EXPECT_EQ(snap_measured_rate(44'150), 44'100u);
  EXPECT_EQ(snap_measured_rate(47'900), 48'000u);
  for (const double v : {46'000.0, 0.0, -48'000.0, std::numeric_limits<double>::infinity(), 400'000.0,
                         std::numeric_limits<double>::denorm_min()}) {
    EXPECT_FALSE(snap_measured_rate(v)) << v;
  }
}

TEST(RateChange, NeedsAClearlyDifferentStandardRate) {
  EXPECT_FALSE(confirmed_rate_change(48'000, 47'900));   // within 0.5 % of the rate in use
  EXPECT_EQ(confirmed_rate_change(48'000, 44'100), 44'100u);
  EXPECT_FALSE(confirmed_rate_change(44'100, 45'000));   // more than 0.5 % off 44,100
  EXPECT_EQ(confirmed_rate_change(0, 48'000), 48'000u);  // nothing in use: any standard rate
  EXPECT_FALSE(confirmed_rate_change(48'000, std::nan("")));
}

// Feeds callbacks of `frames` every `period` seconds from `t0`; returns the first reported rate.
std::optional<std::uint32_t> feed(DeliveredRateTracker& tr, std::uint32_t& in_use, std::uint64_t frames, double period,
                                  int callbacks, double& t, int* at = nullptr) {
  for (int i = 0; i < callbacks; ++i) {
    if (const auto r = tr.observe(frames, in_use, t)) {
      in_use = *r;
      if (at) *at = i;
      t += period;
      return r;
    }
    t += period;
  }
  return std::nullopt;
}

TEST(DeliveredRate, TwoAgreeingWindowsRelabel) {
  DeliveredRateTracker tr;
  std::uint32_t in_use = 48'000;
  double t = 100.0;
  int at = -1;
  // 441 frames every 10 ms is 44,100 Hz; a window completes after 0.5 s (51 callbacks).
  const auto got = feed(tr, in_use, 441, 0.010, 200, t, &at);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 44'100u);
  // At the end of the second window of about 50 callbacks, not at the first.
  EXPECT_GE(at, 100);
  EXPECT_LE(at, 102);
  // Steady at the new rate: no further change.
  EXPECT_FALSE(feed(tr, in_use, 441, 0.010, 200, t));
}

TEST(DeliveredRate, IrregularOrInterruptedWindowsReportNothing) {
  {
    // One late callback in each window rejects it and clears the candidate.
    DeliveredRateTracker tr;
    double t = 0;
    std::optional<std::uint32_t> got;
    for (int i = 0; i < 400 && !got; ++i) {
      got = tr.observe(441, 48'000, t);
      t += (i % 50 == 25) ? 0.050 : 0.010;
    }
    EXPECT_FALSE(got);
  }
  {
    DeliveredRateTracker tr;
    double t = 0;
    for (int i = 0; i < 60; ++i, t += 0.010) tr.observe(441, 48'000, t);
    EXPECT_EQ(tr.candidate(), 44'100u);
    tr.observe(441, 48'000, t + 3.0);  // a gap of more than 2 s starts over
    EXPECT_FALSE(tr.candidate());
    EXPECT_FALSE(tr.observe(0, 48'000, t + 3.1));
    EXPECT_FALSE(tr.observe(441, 48'000, std::numeric_limits<double>::infinity()));
  }
}

}  // namespace
}  // namespace movrel_desktop_lib::capture::mac::rate
