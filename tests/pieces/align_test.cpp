#include "pieces/align.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

#include "pieces/piece_reader.hpp"

namespace movrel_desktop_lib::pieces::align {
namespace {

std::vector<float> ramp(std::size_t n, float from = 1.0f) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), from);
  return v;
}

// Flattens parts into the timeline they describe (gaps as zeros), and counts them.
struct Flat {
  std::vector<float> samples;
  std::vector<std::int64_t> gaps;
  std::size_t sample_parts = 0;
};
void flatten(const std::vector<Part>& parts, Flat& f) {
  for (const auto& p : parts) {
    if (auto* s = std::get_if<Samples>(&p)) {
      f.samples.insert(f.samples.end(), s->samples.begin(), s->samples.end());
      ++f.sample_parts;
    } else {
      const auto n = std::get<Gap>(p).samples;
      f.gaps.push_back(n);
      f.samples.insert(f.samples.end(), static_cast<std::size_t>(n), 0.0f);
    }
  }
}
Flat push_all(Aligner& a, std::span<const float> s, std::uint32_t rate, std::int64_t ms) {
  auto parts = a.push(s, rate, ms);
  EXPECT_TRUE(parts.has_value());
  Flat f;
  if (parts) flatten(*parts, f);
  return f;
}

TEST(Aligner, PlacesFortyEightKilohertzChunksByStampWithinTolerance) {
  Aligner a;
  const auto first = ramp(4800);
  auto f = push_all(a, first, 48000, 0);
  EXPECT_EQ(f.samples, first);
  EXPECT_EQ(f.sample_parts, 1u);

  // Starts exactly where the last one ended: same samples, one part.
  const auto next = ramp(960, 10000);
  f = push_all(a, next, 48000, 100);
  EXPECT_EQ(f.samples, next);
  EXPECT_EQ(a.expected_position(), 5760u);

  // 30 ms late is jitter: placed at the expected position, no gap.
  f = push_all(a, next, 48000, 120 + 30);
  EXPECT_TRUE(f.gaps.empty());
  EXPECT_EQ(a.expected_position(), 6720u);

  // 50 ms late is a hole: a gap of 2,400, then the samples; the timeline now follows the stamp.
  f = push_all(a, next, 48000, 140 + 50);
  ASSERT_EQ(f.gaps, std::vector<std::int64_t>{2400});
  EXPECT_EQ(f.samples.size(), 2400u + 960u);
  EXPECT_EQ(a.expected_position(), 190u * 48 + 960);
}

TEST(Aligner, CutsAwayWhatIsAlreadyOnTheTimeline) {
  struct Case {
    std::size_t len;
    std::size_t kept;
  };
  for (const Case c : {Case{4000, 0}, Case{6000, 1200}, Case{4801, 1}}) {
    SCOPED_TRACE(c.len);
    Aligner a;
    push_all(a, ramp(48000), 48000, 0);  // expected position now 48,000 (1000 ms)
    const auto chunk = ramp(c.len, 1);
    const auto f = push_all(a, chunk, 48000, 900);  // 100 ms (4,800 samples) early
    ASSERT_EQ(f.samples.size(), c.kept);
    if (c.kept > 0) {
      EXPECT_EQ(f.samples.front(), chunk[c.len - c.kept]);
    }
    EXPECT_EQ(a.expected_position(), 48000u + c.kept);
  }
}

TEST(Aligner, FirstChunkAfterResetIsPlacedAgainstTheResetPosition) {
  Aligner a;
  a.reset(48000);
  auto f = push_all(a, ramp(960), 48000, 1100);  // 100 ms after the reset position
  EXPECT_EQ(f.gaps, std::vector<std::int64_t>{4800});
  a.reset(48000);
  f = push_all(a, ramp(9600), 48000, 900);  // 100 ms before: its head is dropped
  EXPECT_EQ(f.samples.size(), 4800u);
  EXPECT_EQ(f.samples.front(), 4801.0f);
  a.reset(48000);
  f = push_all(a, ramp(960), 48000, 1020);  // 20 ms after: jitter, no gap
  EXPECT_TRUE(f.gaps.empty());
  EXPECT_EQ(a.expected_position(), 48960u);
}

TEST(Aligner, AcceptsRatesFromFourTo384Kilohertz) {
  const std::vector<float> s(1000, 0.1f);
  for (std::uint32_t rate : {3999u, 384001u, 0u, 2000u}) {
    Aligner a;
    auto r = a.push(s, rate, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "unsupported sample rate " + std::to_string(rate));
    EXPECT_EQ(a.rate(), 0u);
  }
  for (std::uint32_t rate : {4000u, 384000u}) {
    Aligner a;
    EXPECT_TRUE(a.push(s, rate, 0)) << rate;
    EXPECT_EQ(a.rate(), rate);
  }
}

TEST(Aligner, ConvertedSegmentYieldsExactlyItsSpanInTime) {
  Aligner a;
  // 1 s at 44.1 kHz with a click at 0.5 s, pushed in uneven chunks.
  std::vector<float> in(44100, 0.0f);
  in[22050] = 1.0f;
  Flat all;
  std::size_t at = 0;
  std::int64_t ms = 0;
  for (std::size_t len : {441u, 1000u, 7000u, 20000u, 15659u}) {
    auto parts = a.push(std::span(in).subspan(at, len), 44100, ms);
    ASSERT_TRUE(parts);
    flatten(*parts, all);
    at += len;
    ms = static_cast<std::int64_t>(at * 1000 / 44100);
  }
  EXPECT_TRUE(all.gaps.empty());
  a.close_segment(all.samples);
  ASSERT_EQ(all.samples.size(), 48000u);
  EXPECT_EQ(a.expected_position(), 48000u);
  // The click comes out where it was in time: the converter's delay is taken away.
  const auto peak = std::max_element(all.samples.begin(), all.samples.end()) - all.samples.begin();
  EXPECT_NEAR(static_cast<double>(peak), 24000.0, 2.0);
}

TEST(Aligner, RateChangeWithinToleranceLosesNothing) {
  Aligner a;
  push_all(a, std::vector<float>(48000, 0.2f), 48000, 0);
  Flat f = push_all(a, std::vector<float>(44100, 0.2f), 44100, 1010);  // new rate, 10 ms late
  EXPECT_TRUE(f.gaps.empty());
  EXPECT_EQ(a.expected_position(), 96000u);
  a.close_segment(f.samples);
  EXPECT_EQ(f.samples.size(), 48000u);
  // And back to 48 kHz: the converted segment closes exactly at its end.
  f = push_all(a, std::vector<float>(480, 0.2f), 48000, 2000);
  EXPECT_EQ(a.expected_position(), 96480u);
}

TEST(Aligner, NonFiniteSamplesBecomeZero) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> in = {0.5f, std::numeric_limits<float>::quiet_NaN(), inf, -inf, 0.25f};
  Aligner a;
  const auto f = push_all(a, in, 48000, 0);
  EXPECT_EQ(f.samples, (std::vector<float>{0.5f, 0.0f, 0.0f, 0.0f, 0.25f}));
  Aligner b;
  std::vector<float> converted(4410, inf);
  auto g = push_all(b, converted, 44100, 0);
  b.close_segment(g.samples);
  for (float x : g.samples) ASSERT_TRUE(std::isfinite(x));
}

class FailingResampler final : public Resampler {
 public:
  std::size_t chunk_frames() const override { return 441; }
  std::size_t max_out_frames() const override { return 1000; }
  std::size_t output_delay() const override { return 0; }
  std::expected<std::size_t, std::string> process(std::span<const float>, std::span<float>) override {
    return std::unexpected(std::string("out of filters"));
  }
};

TEST(Aligner, ConverterFailuresAreReportedOrMadeUpAtTheClose) {
  Aligner a([](std::uint32_t) -> std::expected<std::unique_ptr<Resampler>, std::string> {
    return std::make_unique<FailingResampler>();
  });
  auto r = a.push(std::vector<float>(1000, 0.1f), 44100, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "resampler: out of filters");
  std::vector<float> tail;
  a.close_segment(tail);  // never fails: zeros stand in
  EXPECT_EQ(tail.size(), 1000u * 48000 / 44100);

  Aligner b([](std::uint32_t) -> std::expected<std::unique_ptr<Resampler>, std::string> {
    return std::unexpected(std::string("no"));
  });
  auto u = b.push(std::vector<float>(100, 0.1f), 22050, 0);
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().kind(), WriterError::Kind::UnsupportedRate);
  EXPECT_EQ(b.rate(), 0u);
}

TEST(Aligner, EmptyChunkChangesNothing) {
  Aligner a;
  auto r = a.push({}, 1, 5000);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(a.rate(), 0u);
}

}  // namespace
}  // namespace movrel_desktop_lib::pieces::align
