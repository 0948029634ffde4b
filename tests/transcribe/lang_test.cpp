#include "transcribe/lang/lang.hpp"

#include <gtest/gtest.h>

namespace movrel_desktop_lib::transcribe::lang {
namespace {

// 16 kHz track of `seconds`, loud (−20 dB) inside the given spans, silent elsewhere.
std::vector<std::int16_t> track(double seconds, std::initializer_list<SpeechSpan> loud) {
  std::vector<std::int16_t> s(static_cast<std::size_t>(seconds * 16'000), 0);
  for (const auto& [a, b] : loud) {
    for (auto i = static_cast<std::size_t>(a * 16'000); i < static_cast<std::size_t>(b * 16'000); ++i) s[i] = 3'277;
  }
  return s;
}

TEST(SpeechSpans, BurstsJoinWithinHalfASecond) {
  EXPECT_TRUE(speech_spans(track(5, {})).empty());
  EXPECT_TRUE(speech_spans({}).empty());
  const auto near = speech_spans(track(5, {{0.3, 1.2}, {1.59, 2.4}}));  // 0.39 s apart
  ASSERT_EQ(near.size(), 1u);
  EXPECT_NEAR(near[0].first, 0.3, 1e-9);
  EXPECT_NEAR(near[0].second, 2.4, 1e-9);
  EXPECT_EQ(speech_spans(track(5, {{0.3, 1.2}, {1.8, 2.4}})).size(), 2u);  // 0.6 s apart
  EXPECT_TRUE(speech_spans(track(5, {{1.2, 1.38}})).empty());             // shorter than 0.25 s
}

TEST(ProbeStarts, SpreadOverTheTrack) {
  EXPECT_EQ(probe_starts(8, 90, 30), (std::vector<double>{0}));
  EXPECT_EQ(probe_starts(8, 150, 30), (std::vector<double>{0, 120}));
  EXPECT_EQ(probe_starts(8, 400, 30), (std::vector<double>{60, 122, 184, 246, 308, 370}));
  EXPECT_EQ(probe_starts(8, 3'600, 30).size(), 8u);
}

TEST(PlanLanguage, MajorityAndFurtherLanguages) {
  using L = Language;
  const auto plan = [](std::vector<WindowResult> r) { return plan_language(r, 2, 0.4); };
  EXPECT_EQ(plan({{L::En, 1}, {L::En, 1}, {L::Ar, 1}, {L::Ar, 1}, {L::En, 1}}),
            (std::pair<std::optional<L>, std::vector<L>>{L::En, {L::Ar}}));
  EXPECT_EQ(plan({{L::Ar, 1}, {L::En, 1}}), (std::pair<std::optional<L>, std::vector<L>>{L::Ar, {L::Ar}}));
  EXPECT_EQ(plan({{L::En, 1}, {L::Ar, 1}}), (std::pair<std::optional<L>, std::vector<L>>{L::En, {}}));
  EXPECT_EQ(plan({{L::En, 0.39}}).first, std::nullopt);
  EXPECT_EQ(allowed({}), (std::vector<L>{L::Ar, L::En}));
  const L en[] = {L::En};
  EXPECT_EQ(allowed(en), (std::vector<L>{L::En}));
}

TEST(DetectTrackLanguage, WindowsOnSpeechVotesAndStops) {
  const auto t = track(20, {{2, 12}});
  const auto spans = speech_spans(t);
  std::vector<std::size_t> sizes;
  const engine::StopTest never = [] { return false; };
  const Language only_en[] = {Language::En};
  // Expected "en" alone: any positive English probability votes English with share 1.
  RateFn rate = [&](std::span<const float> s) -> std::expected<engine::LanguageProbs, engine::EngineError> {
    sizes.push_back(s.size());
    return engine::LanguageProbs{{"en", 0.45}, {"ar", 0.55}};
  };
  EXPECT_EQ(*detect_track_language(t, spans, only_en, rate, never), (LanguagePlan{{std::nullopt}, Language::En}));
  // The probe at 0 moves to the span's start (1.98 s, the frame holding 2 s) and runs to the track's end.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{t.size() - static_cast<std::size_t>(1.98 * 16'000)}));
  // Low total: the window votes with score 0 and no language is found.
  rate = [](std::span<const float>) -> std::expected<engine::LanguageProbs, engine::EngineError> {
    return engine::LanguageProbs{{"en", 0.2}, {"ar", 0.1}};
  };
  EXPECT_EQ(*detect_track_language(t, spans, {}, rate, never), (LanguagePlan{{std::nullopt}, std::nullopt}));
  // Failures skip the window; a stop ends detection.
  rate = [](std::span<const float>) -> std::expected<engine::LanguageProbs, engine::EngineError> {
    return std::unexpected(engine::EngineError::pass("x"));
  };
  EXPECT_EQ(*detect_track_language(t, spans, {}, rate, never), (LanguagePlan{{std::nullopt}, std::nullopt}));
  const engine::StopTest always = [] { return true; };
  EXPECT_FALSE(detect_track_language(t, spans, {}, rate, always).has_value());
  EXPECT_EQ(*detect_track_language(t, {}, {}, rate, always), (LanguagePlan{{std::nullopt}, std::nullopt}));
}

}  // namespace
}  // namespace movrel_desktop_lib::transcribe::lang
