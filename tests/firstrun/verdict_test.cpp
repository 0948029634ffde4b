// Verdicts and levels of the first-run audio test over hand-made chunks, and the permission lines.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "firstrun/tray_lines.hpp"
#include "firstrun/verdict.hpp"
#include "support/timer/manual_timer.hpp"

namespace movrel_desktop_lib::firstrun {
namespace {

using permissions::PermState;
using tray::snapshot::Attention;

constexpr std::uint32_t kRate = 48'000;

// A constant signal has an RMS of its value: dB = 20 log10(value).
float at_db(double db) { return static_cast<float>(std::pow(10.0, db / 20.0)); }

pieces::PcmChunk chunk(float value, std::size_t samples, std::uint32_t rate = kRate) {
  return pieces::PcmChunk{std::vector<float>(samples, value), 0, rate, pieces::Track::Mic};
}

// `ms` milliseconds of a constant signal in 10 ms chunks.
std::vector<pieces::PcmChunk> for_ms(float value, std::size_t ms) {
  std::vector<pieces::PcmChunk> out;
  for (std::size_t i = 0; i < ms / 10; ++i) out.push_back(chunk(value, kRate / 100));
  return out;
}

std::vector<pieces::PcmChunk> operator+(std::vector<pieces::PcmChunk> a, const std::vector<pieces::PcmChunk>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Verdict, LoudTimeThresholdsAndSilence) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // 21 µs short of 300 ms: 25 chunks of 10 ms, then a window of 2,399 samples adds 49,979 µs.
  const auto just_short = for_ms(at_db(-50), 250) + std::vector{chunk(at_db(-50), 2'399)};
  const struct {
    const char* name;
    bool call;
    std::vector<pieces::PcmChunk> chunks;
    TrackVerdict want;
  } cases[] = {
      {"call at -50 dB for 0.3 s", true, for_ms(at_db(-50), 300) + for_ms(0.0F, 2'000), TrackVerdict::Working},
      {"call one window short", true, just_short, TrackVerdict::Silent},
      {"call just under -55 dB is not loud", true, for_ms(at_db(-55.01), 2'000), TrackVerdict::Silent},
      {"microphone at -50 dB throughout", false, for_ms(at_db(-50), 10'000), TrackVerdict::Silent},
      {"microphone exactly 0.5 s above -45 dB", false, for_ms(at_db(-40), 500), TrackVerdict::Working},
      {"microphone 0.49 s above -45 dB", false, for_ms(at_db(-40), 490), TrackVerdict::Silent},
      {"microphone just under -45 dB is not loud", false, for_ms(at_db(-45.01), 2'000), TrackVerdict::Silent},
      {"microphone just over -45 dB", false, for_ms(at_db(-44.99), 2'000), TrackVerdict::Working},
      {"zeros and negative zeros", false, for_ms(0.0F, 100) + for_ms(-0.0F, 100), TrackVerdict::ZerosFromStart},
      {"one non-zero sample", false, for_ms(0.0F, 100) + std::vector{chunk(1e-7F, 1)}, TrackVerdict::Silent},
      {"a NaN sample", true, for_ms(0.0F, 100) + std::vector{chunk(nan, 1)}, TrackVerdict::Silent},
      {"only empty chunks", false, {chunk(0.5F, 0), chunk(0.5F, 0)}, TrackVerdict::NoBuffers},
      {"a loud chunk without a rate counts no time", false, {chunk(1.0F, 48'000, 0)}, TrackVerdict::Silent},
      // At 30 Hz a window is one sample of 33,333 µs: 15 loud samples make 499,995 µs.
      {"tiny rates use one-sample windows", false, {chunk(1.0F, 15, 30)}, TrackVerdict::Silent},
      {"tiny rates, enough samples", false, {chunk(1.0F, 16, 30)}, TrackVerdict::Working},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(verdict(c.call, c.chunks), c.want);
  }
}

TEST(Verdict, TheFirstChunkMustComeWithinTwoSeconds) {
  auto clock = testing::make_fake_clock();
  auto timer = std::make_shared<testing::ManualTimer>(clock);
  const std::uint64_t t0 = timer->now_ms();
  const struct {
    const char* name;
    std::int64_t first_after_ms;
    TrackVerdict want;
  } cases[] = {
      {"at 2.5 s, however loud", 2'500, TrackVerdict::NoBuffers},
      {"at exactly 2 s", 2'000, TrackVerdict::Working},
      {"before the start", -300, TrackVerdict::Working},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clock->set_mono(static_cast<std::uint64_t>(static_cast<std::int64_t>(t0) + c.first_after_ms));
    auto heard = std::make_shared<Heard>();
    auto sink = sink_into(heard, timer);
    sink(chunk(1.0F, 0));  // an empty chunk does not count as the first
    for (auto& ch : for_ms(1.0F, 1'000)) sink(std::move(ch));
    EXPECT_EQ(verdict_of(false, *heard, t0), c.want);
  }
  Heard nothing;
  EXPECT_EQ(verdict_of(true, nothing, t0), TrackVerdict::NoBuffers);
}

TEST(Level, EachTickReadsWhatArrivedSinceTheLast) {
  auto timer = std::make_shared<testing::ManualTimer>(testing::make_fake_clock());
  auto heard = std::make_shared<Heard>();
  auto sink = sink_into(heard, timer);
  EXPECT_EQ(level_since_last(*heard), 0.0F);
  sink(chunk(0.001F, 480));  // -60 dB
  EXPECT_NEAR(level_since_last(*heard), 0.0F, 1e-6F);
  sink(chunk(1.0F, 480));
  EXPECT_EQ(level_since_last(*heard), 1.0F);
  EXPECT_EQ(level_since_last(*heard), 0.0F);  // nothing new
  sink(chunk(at_db(-30), 480));
  EXPECT_NEAR(level_since_last(*heard), 0.5F, 1e-5F);
}

TEST(TrayLines, Cases) {
  const auto D = PermState::Denied, G = PermState::Granted, N = PermState::NotDetermined, U = PermState::Unknown;
  const struct {
    const char* name;
    PermState mic, call;
    bool ax_missing, call_failed, done, known;
    std::vector<Attention> want;
  } cases[] = {
      {"first run pending, nobody known", D, D, true, true, false, false, {}},
      {"first run pending, account known", D, D, true, true, false, true, {Attention::FirstRunPending}},
      {"everything missing", D, D, true, false, true, true,
       {Attention::MicDenied, Attention::CallAudioDenied, Attention::AccessibilityMissing}},
      {"unknown call audio that failed the test", G, U, false, true, true, false, {Attention::CallAudioDenied}},
      {"undetermined call audio that failed the test", G, N, false, true, true, false, {Attention::CallAudioDenied}},
      {"granted call audio despite a failed test", G, G, false, true, true, false, {}},
      {"unknown call audio without a failed test", N, U, false, false, true, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tray_lines(c.mic, c.call, c.ax_missing, c.call_failed, c.done, c.known), c.want);
  }
}

TEST(TrayLines, VerdictTexts) {
  EXPECT_EQ(verdict_text(TrackVerdict::Working), "working");
  EXPECT_EQ(verdict_text(TrackVerdict::ZerosFromStart), "zeros_from_start");
  EXPECT_EQ(verdict_text(TrackVerdict::NoBuffers), "no_buffers");
}

}  // namespace
}  // namespace movrel_desktop_lib::firstrun
