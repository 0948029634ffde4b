#include "transcribe/loops/repair.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "support/transcribe/fake_engine.hpp"

namespace movrel_desktop_lib::transcribe::loops {
namespace {

using api::types::Language;

Seg seg(double start, double end, std::string text, std::optional<double> logprob = std::nullopt) {
  return Seg{start, end, std::move(text), std::nullopt, logprob, false};
}

// A constant signal at `db` of full scale, `seconds` long at 16 kHz.
std::vector<std::int16_t> level(double db, double seconds) {
  const auto v = static_cast<std::int16_t>(std::lround(32768.0 * std::pow(10.0, db / 20.0)));
  return std::vector<std::int16_t>(static_cast<std::size_t>(seconds * 16'000), v);
}

TEST(Norm, LowerCasesAndFoldsPunctuationRuns) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Hello, World!", "hello world"},
      {"  ...snake_case -- and   spaces...  ", "snake_case and spaces"},
      {"?!… ---", ""},
      {"", ""},
      {"ÀB½x", "àb½x"},
      {"مرحبا، يا صديقي!", "مرحبا يا صديقي"},
      {"١٢٣ test", "١٢٣ test"},
  };
  for (const auto& c : cases) EXPECT_EQ(norm(c.in), c.out) << c.in;
}

TEST(InternalLoop, NeedsEightWordsAndARepeatedRun) {
  const struct {
    const char* text;
    bool loops;
  } cases[] = {
      {"a b a c a d a e", true},                     // 4 of 8 ≥ 3.2
      {"a a a a a a a", false},                      // 7 words never loop
      {"one two three four five six seven eight", false},
      {"we can go we can go we can go we can go now", true},
      {"نعم نعم نعم نعم نعم نعم نعم نعم", true},
      {"a, b! a? c; a: d. a e", true},               // punctuation does not hide it
  };
  for (const auto& c : cases) EXPECT_EQ(is_internal_loop(c.text), c.loops) << c.text;
}

TEST(SilenceHallucination, LevelAndPhrase) {
  const struct {
    double db;
    const char* text;
    bool hallucination;
  } cases[] = {
      {-45, "Thank you.", true},
      {-45, "*music playing*", true},
      {-45, "ترجمة نانسي قنقر", true},
      {-45, "نانسي قنقر", true},
      {-45, "اشتركوا في القناة", true},
      {-45, "Subtitles by the community", true},
      {-45, "thank you very much", false},
      {-45, "مرحبا بكم", false},
      {-35, "Thank you.", false},
      {-55, "a perfectly normal sentence", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_silence_hallucination(seg(1, 2, c.text), level(c.db, 3), 16'000), c.hallucination)
        << c.db << " " << c.text;
  }
  const auto loud = level(-20, 3);
  EXPECT_TRUE(is_silence_hallucination(seg(1, 2, "x"), level(-200, 3), 16'000));  // digital silence
  EXPECT_TRUE(is_silence_hallucination(seg(3, 4, "x"), loud, 16'000));            // at the end
  EXPECT_TRUE(is_silence_hallucination(seg(9, 10, "x"), loud, 16'000));           // beyond it
  // A 0.1 s segment is measured over 0.2 s: silence followed by speech is not a hallucination.
  auto half = level(-200, 0.1);
  const auto rest = level(-20, 0.1);
  half.insert(half.end(), rest.begin(), rest.end());
  EXPECT_FALSE(is_silence_hallucination(seg(0, 0.1, "x"), half, 16'000));
}

TEST(Usable, RejectsEmptyLoopingSilentAndYesRuns) {
  const auto loud = level(-20, 10);
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"a real sentence", true},
      {"...", false},
      {"yes, yes. ok! okay", false},
      {"yes yes yes", true},
      {"نعم نعم أكيد نعم", false},
      {"Yes yes YES yes", false},
      {"yesterday yes yes yes", true},
      {"a b a c a d a e", false},
  };
  for (const auto& c : cases) EXPECT_EQ(usable(seg(1, 2, c.text), loud, 16'000), c.ok) << c.text;
  EXPECT_FALSE(usable(seg(1, 2, "a real sentence"), level(-60, 10), 16'000));
}

TEST(LoopWindows, RunsRecurrencesAndMerging) {
  // Four equal lines in a row are flagged; three are not.
  std::vector<Seg> four{seg(10, 11, "go"), seg(11, 12, "go"), seg(12, 13, "Go!"), seg(13, 14, "go"), seg(20, 21, "x")};
  auto [w4, f4] = find_loop_windows(four, 4, 6);
  EXPECT_EQ(f4, (std::vector<bool>{true, true, true, true, false}));
  EXPECT_EQ(w4, (std::vector<Window>{{4, 20}}));
  std::vector<Seg> three(four.begin() + 1, four.end());
  EXPECT_TRUE(find_loop_windows(three, 4, 6).first.empty());
  // A line longer than 5 characters 5 times within 90 s, not in a row.
  std::vector<Seg> recur;
  for (int i = 0; i < 5; ++i) {
    recur.push_back(seg(i * 20.0, i * 20.0 + 1, "see you then"));
    recur.push_back(seg(i * 20.0 + 5, i * 20.0 + 6, "other " + std::to_string(i)));
  }
  const auto flags = find_loop_windows(recur, 4, 6).second;
  for (std::size_t i = 0; i < flags.size(); ++i) EXPECT_EQ(flags[i], i % 2 == 0) << i;
  recur.pop_back();
  recur.pop_back();  // four left: not enough
  const auto fewer = find_loop_windows(recur, 4, 0).second;
  EXPECT_EQ(std::count(fewer.begin(), fewer.end(), true), 0);
  // Flagged segments 12 s apart share a window (6 s padding each side); 12.5 s apart they do not.
  const auto windows_for = [](double gap) {
    std::vector<Seg> s{seg(0, 1, "a b a c a d a e"), seg(1 + gap, 2 + gap, "a b a c a d a e")};
    return find_loop_windows(s, 4, 6).first;
  };
  EXPECT_EQ(windows_for(12), (std::vector<Window>{{0, 20}}));
  EXPECT_EQ(windows_for(12.5), (std::vector<Window>{{0, 7}, {7.5, 20.5}}));
}

TEST(LoopWindows, RerunSkipsHallucinationsAndCutsToTheAudio) {
  std::vector<Seg> s{seg(20, 21, "go"), seg(21, 22, "go"), seg(22, 23, "go"), seg(23, 24, "go"),
                     seg(40, 41, "go")};  // past the audio: not counted
  auto [kept, windows] = windows_to_rerun(s, level(-20, 26), 16'000);
  EXPECT_EQ(kept, (std::vector<std::size_t>{0, 1, 2, 3}));
  EXPECT_EQ(windows, (std::vector<Window>{{14, 26}}));
}

TEST(RecoveryChunks, OverlapAndKeptSpans) {
  EXPECT_EQ(recovery_chunks(0, 40), (std::vector<Chunk>{{0, 25, 0, 20}, {15, 25, 20, 40}}));
  EXPECT_EQ(recovery_chunks(0, 45), (std::vector<Chunk>{{0, 25, 0, 20}, {15, 25, 20, 35}, {30, 15, 35, 45}}));
  EXPECT_EQ(recovery_chunks(10, 20), (std::vector<Chunk>{{10, 10, 10, 20}}));
  EXPECT_TRUE(recovery_chunks(5, 5).empty());
}

TEST(PickCandidate, PreferredWinsWithinATenth) {
  const auto cand = [](std::optional<Language> l, double score) {
    return Candidate{l, {seg(0, 1, "x", score)}};
  };
  const struct {
    double preferred;
    double other;
    bool preferred_wins;
  } cases[] = {{-0.55, -0.50, true}, {-0.65, -0.50, false}, {-0.40, -0.50, true}};
  for (const auto& c : cases) {
    const auto got = pick_candidate({cand(Language::En, c.other), cand(Language::Ar, c.preferred)}, Language::Ar);
    EXPECT_EQ(got.language, c.preferred_wins ? Language::Ar : Language::En) << c.preferred;
  }
  EXPECT_EQ(pick_candidate({}, Language::Ar), (Candidate{Language::Ar, {}}));
  const Candidate empty_en{Language::En, {}};
  EXPECT_EQ(pick_candidate({empty_en, Candidate{Language::Ar, {}}}, Language::Ar), empty_en);
  // No scores: the preferred non-empty one, else the first non-empty one.
  const Candidate plain_en{Language::En, {seg(0, 1, "x")}};
  const Candidate plain_ar{Language::Ar, {seg(0, 1, "y")}};
  EXPECT_EQ(pick_candidate({plain_en, plain_ar}, Language::Ar), plain_ar);
  EXPECT_EQ(pick_candidate({plain_en, plain_ar}, std::nullopt), plain_en);
}

TEST(DropDuplicates, NearbyRepeatsGoUnlessTheOriginalIsFlagged) {
  const std::vector<Seg> existing{seg(10, 11, "Hello there"), seg(30, 31, "flagged line")};
  const std::vector<std::uint64_t> ignore{1};
  const auto out = drop_duplicates({seg(33, 34, "flagged line"), seg(14, 15, "hello, there!"), seg(13, 14, "hello there")},
                                   existing, ignore);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].start, 14);  // 4 s away: kept
  EXPECT_EQ(out[1].start, 33);  // its twin is flagged: kept
}

TEST(Shifted, RoundsCapsAndDropsBlanks) {
  const auto out = shifted({seg(0.0004, 1.0006, "a"), seg(2, 3, " "), seg(40, 41, "late")}, 10, 30);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].start, 10.0);
  EXPECT_EQ(out[0].end, 11.001);
  EXPECT_EQ(out[1].start, 30.0);  // past the limit: a zero-length segment at the limit
  EXPECT_EQ(out[1].end, 30.0);
}

class RecoverTrack : public ::testing::Test {
 protected:
  testing::FakeEngine engine;
  std::vector<std::int16_t> samples = level(-20, 60);
  TranscribeFn fn = [this](std::span<const float> s, std::optional<Language> l) {
    static const engine::StopTest never = [] { return false; };
    return engine.transcribe(s, l, never);
  };
  // Four equal lines 20–24 s: one window [14, 30], transcribed as one 16 s chunk.
  std::vector<Seg> track{seg(2, 4, "hello and welcome"), seg(20, 21, "go"), seg(21, 22, "go"), seg(22, 23, "go"),
                         seg(23, 24, "go"), seg(40, 42, "the end")};
};

TEST_F(RecoverTrack, WindowIsRetranscribedPerLanguageAndTheBestKept) {
  const std::optional<Language> langs[] = {std::nullopt, Language::Ar};
  // Asked with none, then "ar"; the preferred Arabic answer is within a tenth of the best.
  engine.answers = {engine::Segments{seg(6.5, 8, "we should go now", -0.3)},
                    engine::Segments{seg(6.5, 8, "يجب أن نذهب الآن", -0.35)}};
  const auto r = recover_track(track, samples, langs, Language::Ar, fn);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->loop_windows, (std::vector<Window>{{14, 30}}));
  EXPECT_EQ(r->flagged, (std::vector<std::uint64_t>{1, 2, 3, 4}));
  ASSERT_EQ(r->recovered.size(), 1u);
  EXPECT_EQ(r->recovered[0].text, "يجب أن نذهب الآن");
  EXPECT_EQ(r->recovered[0].start, 20.5);
  EXPECT_TRUE(r->recovered[0].recovered);
  const auto calls = engine.transcribe_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].samples, 16u * 16'000);
  EXPECT_EQ(calls[0].language, std::nullopt);
  EXPECT_EQ(calls[1].language, Language::Ar);
}

TEST_F(RecoverTrack, FailuresAbandonTheWindowAndStopEndsThePass) {
  engine.answers = {std::unexpected(engine::EngineError::pass("boom"))};
  const auto failed = recover_track(track, samples, {}, std::nullopt, fn);
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(*failed, Recovery{});
  engine.answers = {std::unexpected(engine::EngineError::stopped())};
  const auto stopped = recover_track(track, samples, {}, std::nullopt, fn);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind(), engine::EngineError::Kind::Stopped);
}

TEST_F(RecoverTrack, NothingToRepairCallsNoEngine) {
  const std::vector<Seg> clean{seg(2, 4, "hello"), seg(5, 6, "world")};
  EXPECT_EQ(*recover_track(clean, samples, {}, std::nullopt, fn), Recovery{});
  EXPECT_TRUE(engine.transcribe_calls().empty());
}

}  // namespace
}  // namespace movrel_desktop_lib::transcribe::loops
