#include "transcribe/track/track.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "support/transcribe/fake_engine.hpp"

namespace movrel_desktop_lib::transcribe::track {
namespace {

using api::types::Language;
using jobs::Plan;
using jobs::TrackWork;
using testing::FakeEngine;

const engine::StopTest kNever = [] { return false; };

// A line every 10 s of whatever buffer the engine is given, 8 s long.
FakeEngine::Answer lines(std::span<const float> s, std::optional<Language>) {
  engine::Segments out;
  for (double t = 0; t < static_cast<double>(s.size()) / 16'000; t += 10) {
    out.push_back({t, t + 8, "line at " + std::to_string(static_cast<int>(t)), Language::En, -0.2, false});
  }
  return out;
}

class TrackTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  std::vector<TrackWork> saves;
  std::vector<double> progress;
  SaveFn save = [this](const TrackWork& w) { saves.push_back(w); };
  ProgressFn report = [this](double f) { progress.push_back(f); };

  // A silent 12-minute meeting: its length comes from a gap.
  static jobs::Job twelve_minutes() {
    jobs::Job j;
    j.local_id = "m";
    j.tracks = {pieces::Track::Mic};
    j.gaps = {{0, 720'000}};
    j.expected_languages = {Language::En};
    return j;
  }
  static TrackWork planned(bool speech) {
    TrackWork w;
    w.planned = Plan{Language::En, {std::nullopt}, speech, false};
    return w;
  }
  // A meeting whose microphone holds `loud_ms` of tone in a 10 s piece.
  jobs::Job with_tone(std::uint64_t loud_ms) {
    const auto path = dir / ("tone-" + std::to_string(loud_ms) + ".opus");
    testing::write_piece(path, testing::concat({testing::tone(1'000, loud_ms, 0.3f), testing::tone(0, 5'000 - loud_ms)}));
    const auto quiet = dir / "quiet.opus";
    if (!std::filesystem::exists(quiet)) testing::write_piece(quiet, testing::tone(0, 5'000));
    jobs::Job j;
    j.local_id = "m";
    j.mic = {{2, quiet, 5'000, 5'000, "b"}, {1, path, 0, 5'000, "a"}};
    j.expected_languages = {};
    return j;
  }
};

TEST_F(TrackTest, TwelveMinutesInSlicesStoppedAtTheThirdAndResumed) {
  FakeEngine e;
  e.on_transcribe = lines;
  e.stop_from_call = 3;
  const auto job = twelve_minutes();
  const auto stopped = transcribe_track(e, job, pieces::Track::Mic, continue_on(planned(true), engine::engine_id(e)),
                                        engine::DeviceKind::MacMetal, kNever, save, report);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind(), TrackError::Kind::Stopped);
  // Slice 1 [0, 300) drops its last line (at 290 s) and ends there; slice 2 runs [290, 590) likewise.
  ASSERT_EQ(saves.size(), 2u);
  EXPECT_EQ(saves[0].done_sec, 290);
  EXPECT_EQ(saves[1].done_sec, 580);
  EXPECT_EQ(saves[1].segments.size(), 58u);
  EXPECT_EQ(saves[1].segments.back().start, 570);
  EXPECT_EQ(progress, (std::vector<double>{290.0 / 720, 580.0 / 720}));
  // Resumed from the saved point with a fresh engine of the same id: one slice, the last, kept whole.
  FakeEngine again;
  again.on_transcribe = lines;
  auto work = continue_on(saves.back(), engine::engine_id(again));
  EXPECT_EQ(work.done_sec, 580);
  const auto done = transcribe_track(again, job, pieces::Track::Mic, work, engine::DeviceKind::MacMetal, kNever, save, report);
  ASSERT_TRUE(done.has_value());
  ASSERT_EQ(again.transcribe_calls().size(), 1u);
  EXPECT_EQ(again.transcribe_calls()[0].samples, 140u * 16'000);
  EXPECT_EQ(done->work.done_sec, 720);
  EXPECT_EQ(done->work.segments.size(), 72u);
  EXPECT_EQ(done->work.segments.back().start, 710);
  EXPECT_EQ(done->body.segments, done->work.segments);
  EXPECT_EQ(done->body.audio.duration_ms, 720'000u);
  EXPECT_EQ(done->body.engine.provider, "whisper.cpp");
  EXPECT_TRUE(done->body.recovered.empty());  // silence: every line is a hallucination, nothing to rerun
  EXPECT_EQ(progress.back(), 1.0);
}

TEST_F(TrackTest, AnotherEngineStartsOver) {
  TrackWork w = planned(true);
  w.done_sec = 300;
  w.segments = {{1, 2, "x", std::nullopt, std::nullopt, false}};
  w.engine = "whisper.cpp/a";
  const auto same = continue_on(w, "whisper.cpp/a");
  EXPECT_EQ(same, w);
  const auto other = continue_on(w, "whisperkit/b");
  EXPECT_EQ(other.done_sec, 0);
  EXPECT_TRUE(other.segments.empty());
  EXPECT_EQ(other.engine, "whisperkit/b");
  EXPECT_EQ(other.planned, w.planned);
  EXPECT_EQ(continue_on(planned(true), "x/y").engine, "x/y");
}

TEST_F(TrackTest, SlicesShiftAndDropBlankOrLateSegments) {
  FakeEngine e;
  e.answers = {engine::Segments{{250, 320, "runs past", std::nullopt, std::nullopt, false},
                                {400, 401, "after the end", std::nullopt, std::nullopt, false},
                                {5, 6, " ", std::nullopt, std::nullopt, false}}};
  auto job = twelve_minutes();
  job.gaps = {{0, 300'000}};
  const auto done = transcribe_track(e, job, pieces::Track::Mic, planned(true), engine::DeviceKind::MacMetal, kNever,
                                     save, report);
  ASSERT_TRUE(done.has_value());
  ASSERT_EQ(done->work.segments.size(), 2u);
  EXPECT_EQ(done->work.segments[0].end, 300);    // capped at the slice's end
  EXPECT_EQ(done->work.segments[1].start, 300);  // a zero-length segment at the end
  EXPECT_EQ(done->work.segments[1].end, 300);
}

TEST_F(TrackTest, UnderThreeSecondsOfSpeechCallsNoEngine) {
  FakeEngine e;
  const auto job = with_tone(2'900);
  const auto plan = plan_track(&e, job, pieces::Track::Mic, TrackWork{}, kNever, save);
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->planned, (Plan{std::nullopt, {std::nullopt}, false, false}));
  const auto done = transcribe_track(e, job, pieces::Track::Mic, *plan, engine::DeviceKind::MacMetal, kNever, save, report);
  ASSERT_TRUE(done.has_value());
  EXPECT_TRUE(e.transcribe_calls().empty() && e.probe_calls().empty());
  EXPECT_EQ(done->work.done_sec, 10);
  EXPECT_TRUE(done->body.segments.empty() && done->body.flagged.empty() && done->body.loop_windows.empty());
  EXPECT_EQ(done->body.language, Language::Ar);  // the job expects nothing
  // Pieces listed out of order come out ordered by number.
  ASSERT_EQ(done->body.audio.pieces.size(), 2u);
  EXPECT_EQ(done->body.audio.pieces[0].n, 1u);
  EXPECT_EQ(done->body.audio.pieces[1].sha256, "b");
}

TEST_F(TrackTest, PlanningWithSpeechProbesAndALoadFailureFailsIt) {
  const auto job = with_tone(4'500);
  FakeEngine e;
  e.probs = {engine::LanguageProbs{{"ar", 0.8}, {"en", 0.2}}};
  const auto plan = plan_track(&e, job, pieces::Track::Mic, TrackWork{}, kNever, save);
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->planned, (Plan{Language::Ar, {std::nullopt, Language::Ar}, true, true}));
  EXPECT_EQ(saves.size(), 1u);
  FakeEngine broken;
  broken.load_error = engine::EngineError::load("no weights");
  saves.clear();
  const auto failed = plan_track(&broken, job, pieces::Track::Mic, TrackWork{}, kNever, save);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), TrackError::Kind::Load);
  EXPECT_EQ(failed.error().text(), "no weights");
  EXPECT_TRUE(saves.empty());
  // Transcribing the unplanned track instead plans "engine decides", saves that, then fails to load.
  const auto t = transcribe_track(broken, job, pieces::Track::Mic, TrackWork{}, engine::DeviceKind::MacMetal, kNever,
                                  save, report);
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().kind(), TrackError::Kind::Load);
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(saves[0].planned, (Plan{std::nullopt, {std::nullopt}, true, false}));
  // No engine at hand: speech, engine decides.
  EXPECT_EQ(plan_track(nullptr, job, pieces::Track::Mic, TrackWork{}, kNever, save)->planned,
            (Plan{std::nullopt, {std::nullopt}, true, false}));
}

TEST_F(TrackTest, ErrorsConvertAndCandidateLanguagesFollowTheEngine) {
  EXPECT_EQ(TrackError::from(engine::EngineError::pass("x")).text(), "the pass failed: x");
  EXPECT_EQ(TrackError::from(engine::EngineError::english_only("ar")).kind(), TrackError::Kind::EnglishOnly);
  EXPECT_EQ(TrackError::from(engine::EngineError::english_only("ar")).text(), "ar");
  const Plan plan{std::nullopt, {std::nullopt, Language::Ar}, true, false};
  FakeEngine both;
  EXPECT_EQ(candidate_languages(both, plan), (std::vector<std::optional<Language>>{std::nullopt, Language::Ar}));
  FakeEngine english;
  english.served = {};
  EXPECT_EQ(candidate_languages(english, plan), (std::vector<std::optional<Language>>{Language::En}));
  jobs::Job missing;
  missing.mic = {{0, dir / "gone.opus", 0, 10, "x"}};
  const auto t = plan_track(&both, missing, pieces::Track::Mic, TrackWork{}, kNever, save);
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().kind(), TrackError::Kind::Timeline);
  EXPECT_EQ(t.error().timeline_error()->kind(), timeline::TimelineError::Kind::File);
}

}  // namespace
}  // namespace movrel_desktop_lib::transcribe::track
