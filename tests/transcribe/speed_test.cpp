// Speed results: engine ids, timing one transcription, keeping results, reading the stored form.
#include "transcribe/speed/speed.hpp"

#include <gtest/gtest.h>

#include "support/clock/fake_clock.hpp"
#include "support/transcribe/fake_engine.hpp"

namespace movrel_desktop_lib::transcribe::speed {
namespace {

namespace json = base::json;
using transcribe::testing::FakeEngine;

SpeedResult result(std::string id, std::string digest) {
  SpeedResult r;
  r.engine_id = std::move(id);
  r.model_sha256 = std::move(digest);
  return r;
}

TEST(SpeedIds, FollowFromTheDigestText) {
  const std::pair<const char*, std::string_view> cases[] = {
      {"coreml-", kCoreMlEngine},   {"coreml-abc", kCoreMlEngine}, {"coreml", kWhisperEngine},
      {"CoreML-abc", kWhisperEngine}, {"", kWhisperEngine},         {"ab12", kWhisperEngine},
  };
  for (const auto& [digest, id] : cases) EXPECT_EQ(engine_for(digest), id) << digest;
  EXPECT_EQ(mark_for("coreml-x"), "movrel-coreml-1/pass-1/coreml-x");
}

TEST(SpeedTiming, TheRulesOfOneTimedTranscription) {
  struct Case {
    std::size_t samples;
    std::int64_t took;  // may be negative: the clock went back
    std::uint64_t audio_ms, took_ms;
    double factor;
    bool passed;
  };
  const Case cases[] = {
      {15, 0, 0, 0, std::numeric_limits<double>::max(), false},
      {16, 0, 1, 0, 0.0, true},
      {16000, 999, 1000, 999, 0.999, true},
      {16000, 1000, 1000, 1000, 1.0, true},
      {16000, 1001, 1000, 1001, 1.001, false},
      {16000, -5, 1000, 0, 0.0, true},
      {24008, 10, 1500, 10, 10.0 / 1500, true},
  };
  for (const auto& c : cases) {
    ::movrel_desktop_lib::testing::FakeClock clock;
    FakeEngine engine;
    engine.on_transcribe = [&](std::span<const float>, std::optional<api::types::Language>) {
      c.took >= 0 ? clock.advance(static_cast<std::uint64_t>(c.took)) : clock.set_mono(clock.mono_ms() - 5);
      return FakeEngine::Answer(engine::Segments{{.text = "one"}, {.text = "two three"}});
    };
    const std::vector<float> samples(c.samples, 0.0f);
    auto got = run_with_text(engine, "coreml-abc", samples, clock, [] { return false; });
    ASSERT_TRUE(got) << c.samples;
    EXPECT_EQ(got->result.audio_ms, c.audio_ms) << c.samples << " " << c.took;
    EXPECT_EQ(got->result.took_ms, c.took_ms) << c.samples << " " << c.took;
    EXPECT_DOUBLE_EQ(got->result.real_time_factor, c.factor) << c.samples << " " << c.took;
    EXPECT_EQ(got->result.passed, c.passed) << c.samples << " " << c.took;
    EXPECT_EQ(got->heard, "one two three");
    EXPECT_EQ(got->result.lines, 2u);
    EXPECT_EQ(got->result.engine_id, kCoreMlEngine);
    EXPECT_EQ(got->result.model_sha256, "coreml-abc");
    EXPECT_EQ(engine.prepares(), 1);
    ASSERT_EQ(engine.transcribe_calls().size(), 1u);
    EXPECT_EQ(engine.transcribe_calls()[0].language, api::types::Language::En);
  }
}

TEST(SpeedTiming, EngineErrorsComeBackUnchanged) {
  ::movrel_desktop_lib::testing::FakeClock clock;
  const std::vector<float> samples(16000, 0.0f);
  FakeEngine failing;
  failing.load_error = engine::EngineError::load("no model");
  EXPECT_EQ(run_with_text(failing, "ab", samples, clock, [] { return false; }).error(),
            engine::EngineError::load("no model"));
  EXPECT_TRUE(failing.transcribe_calls().empty());
  FakeEngine stopped;
  stopped.answers.push_back(std::unexpected(engine::EngineError::pass("boom")));
  EXPECT_EQ(run_with_text(stopped, "ab", samples, clock, [] { return false; }).error(),
            engine::EngineError::pass("boom"));
}

TEST(SpeedResults, OnePerEngineAndModelAndNoneUnderOldIds) {
  std::vector<SpeedResult> stored{result(std::string(kWhisperEngine), "ABCDEF"),
                                  result(std::string(kOldWhisperEngine), ""),
                                  result(std::string(kCoreMlEngine), "coreml-x"),
                                  result(std::string(kWhisperEngine), "other")};
  auto fresh = result(std::string(kWhisperEngine), "abcdef");
  fresh.took_ms = 7;
  record(stored, fresh);
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].model_sha256, "coreml-x");
  EXPECT_EQ(stored[1].model_sha256, "other");
  EXPECT_EQ(stored[2], fresh);

  ASSERT_NE(current(stored, "ABCdef"), nullptr);
  EXPECT_EQ(current(stored, "ABCdef")->took_ms, 7u);
  EXPECT_EQ(current(stored, "abcdeg"), nullptr);
  // An old-form result is never current, even for its own model.
  EXPECT_EQ(current({result(std::string(kOldWhisperEngine), "abcdef")}, "abcdef"), nullptr);
  // A whisper.cpp-id result for a CoreML digest is not that model's result.
  EXPECT_EQ(current({result(std::string(kWhisperEngine), "coreml-x")}, "coreml-x"), nullptr);
}

TEST(SpeedResults, OldResultsAndMarksMoveToTheCurrentForm) {
  auto old = result(std::string(kOldWhisperEngine), "");
  upgrade(old, "d1");
  EXPECT_EQ(old, result(std::string(kWhisperEngine), "d1"));
  auto kept = result(std::string(kOldWhisperEngine), "d0");
  upgrade(kept, "d1");
  EXPECT_EQ(kept, result(std::string(kOldWhisperEngine), "d0"));
  auto other = result("someone-else", "");
  upgrade(other, "d1");
  EXPECT_EQ(other, result("someone-else", "d1"));

  EXPECT_EQ(upgrade_mark(kOldWhisperEngine, "d1"), "whisper.cpp-1.8.3/pass-1/d1");
  EXPECT_EQ(upgrade_mark("movrel-coreml-1/pass-1/coreml-x", "d1"), "movrel-coreml-1/pass-1/coreml-x");
}

TEST(SpeedResults, StoredForm) {
  auto r = SpeedResult::could_not_run_for("coreml-m");
  EXPECT_EQ(json::dump(r.to_json()),
            R"({"engineId":"movrel-coreml-1/pass-1","modelSha256":"coreml-m","realTimeFactor":0.0,"passed":false,)"
            R"("audioMs":0,"tookMs":0,"lines":0,"couldNotRun":true,"wrongText":false})");
  r.real_time_factor = std::numeric_limits<double>::max();
  EXPECT_EQ(json::read_value(r.to_json(), SpeedResult::from_json).value(), r);

  // Any key order, unknown keys skipped, optional keys defaulted.
  auto minimal = json::read(R"({"lines":2,"tookMs":5,"audioMs":9,"passed":true,"realTimeFactor":0.5,)"
                            R"("engineId":"e","extra":1})",
                            SpeedResult::from_json);
  ASSERT_TRUE(minimal) << minimal.error().text;
  EXPECT_EQ(minimal->model_sha256, "");
  EXPECT_FALSE(minimal->could_not_run);
  EXPECT_FALSE(minimal->wrong_text);
  EXPECT_EQ(minimal->lines, 2u);

  // With every required key from one on missing, that one is named: they are read in field order.
  const char* const required[] = {"engineId", "realTimeFactor", "passed", "audioMs", "tookMs", "lines"};
  for (std::size_t i = 0; i < std::size(required); ++i) {
    auto v = r.to_json();
    for (std::size_t j = std::size(required); j-- > i;) v.erase(required[j]);
    EXPECT_EQ(json::read_value(v, SpeedResult::from_json).error().text,
              std::string("missing field `") + required[i] + "`");
  }
  EXPECT_EQ(json::read(R"([])", SpeedResult::from_json).error().text,
            "invalid length 0, expected struct SpeedResult with 9 elements");
  auto seq = json::read(R"(["e","d",1.5,false,1,2,3])", SpeedResult::from_json);
  ASSERT_TRUE(seq) << seq.error().text;
  EXPECT_EQ(seq->model_sha256, "d");
  EXPECT_EQ(seq->lines, 3u);
  EXPECT_EQ(json::read("7", SpeedResult::from_json).error().text, "invalid type: integer `7`, expected struct SpeedResult");
}

}  // namespace
}  // namespace movrel_desktop_lib::transcribe::speed
