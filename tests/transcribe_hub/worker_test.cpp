// The worker pass with fake engines on a fake clock: a track from queued to done, load failures
// and their back-off, failed passes, a recording that starts mid-track, and the speed test.
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "support/eventually.hpp"
#include "transcribe/check/check.hpp"
#include "transcribe_hub/hub_fixture.hpp"

namespace movrel_desktop_lib::transcribe::testing {
namespace {

using jobs::JobState;
using jobs::TrackStatus;
using movrel_desktop_lib::testing::eventually;
using pieces::Track;

// A line every 10 s of whatever buffer the engine is given.
FakeEngine::Answer lines(std::span<const float> s, std::optional<Language>) {
  engine::Segments out;
  for (double t = 0; t < static_cast<double>(s.size()) / 16'000; t += 10) {
    out.push_back({t, t + 8, "line at " + std::to_string(static_cast<int>(t)), Language::En, -0.2, false});
  }
  return out;
}

// Found models that are always where they were found, unchanged.
struct UsableModels final : ModelChecks {
  Verified verify_found(Transcriber&) override { return Verified::Usable; }
  Verified verify_english(Transcriber&) override { return Verified::Usable; }
};

class WorkerTest : public HubTest {
 protected:
  void SetUp() override { put_ready_state(); }

  // A queued twelve-minute meeting (silent: a gap covers it) whose microphone track is planned
  // as English speech, so a pass goes straight to transcribing it in three slices.
  void queue_job(const std::string& id) {
    jobs::Job job;
    job.local_id = id;
    job.account_user_id = "user-1";
    job.state = JobState::Queued;
    job.tracks = {Track::Mic};
    job.gaps = {{0, 720'000}};
    job.expected_languages = {Language::En};
    job.set_work(Track::Mic, {.planned = jobs::Plan{Language::En, {std::nullopt}, true, false}});
    ASSERT_TRUE(hub->journal().save(job));
    lookup->known_ids.insert(id);
  }
  // Like queue_job, with the track's plan (and any work) given.
  void queue_planned(const std::string& id, jobs::TrackWork work) {
    queue_job(id);
    ASSERT_TRUE(hub->journal().update(id, [&](jobs::Job& j) { j.set_work(Track::Mic, work); }));
  }
  // The stored record: choice device, and the catalogue model (present and passed) and an
  // English-only Core ML model (passed) as asked. Written before start().
  ChosenModel store_models(bool main, bool english) {
    ChosenModel en;
    en.path = dir.path() / "openai_whisper-base.en";
    std::filesystem::create_directories(en.path);
    en.name = "openai_whisper-base.en";
    en.model = "Whisper base.en";
    en.sha256 = "coreml-english";
    en.format = found::classify::Format::Whisperkit;
    en.serves = found::classify::Serves::English;
    Stored s;
    s.choice = Choice::Device;
    std::filesystem::remove(model_file());
    if (main) {
      s.speeds.push_back(passed_result(kModelSha));
      put_model();
    }
    if (english) {
      checks = std::make_shared<UsableModels>();
      s.english = en;
      s.speeds.push_back(passed_result(en.sha256));
    }
    put_state(*stored_text(s));
    return en;
  }
  std::optional<jobs::Job> job(std::string_view id) { return hub->journal().load(id); }
  jobs::TrackWork work(std::string_view id) { return job(id)->work_of(Track::Mic); }
  queue::LocalMeeting meeting(std::string id) {
    queue::LocalMeeting m;
    m.local_id = std::move(id);
    m.account_user_id = "user-1";
    m.create.tracks = {Track::Mic};
    return m;
  }
};

TEST_F(WorkerTest, AQueuedTrackBecomesDoneWithItsBody) {
  script = [](FakeEngine& e) { e.on_transcribe = lines; };
  start();
  queue_job("m-1");
  EXPECT_FALSE(hub->work_once());
  EXPECT_EQ(work("m-1").status, TrackStatus::Done);
  const auto body = hub->journal().load_body("m-1", Track::Mic);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->track, Track::Mic);
  EXPECT_FALSE(body->segments.empty());
  // Nothing is left: the next pass waits.
  EXPECT_TRUE(hub->work_once());
}

TEST_F(WorkerTest, AJobOfAMeetingTheQueueForgotIsRemovedButAnUnreadableQueueKeepsIt) {
  start();
  queue_job("gone");
  queue_job("unread");
  lookup->known_ids.clear();
  lookup->unreadable.insert("unread");
  EXPECT_FALSE(hub->work_once());
  EXPECT_FALSE(job("gone"));
  EXPECT_EQ(work("unread").status, TrackStatus::Done);
}

TEST_F(WorkerTest, LoadFailuresBackOffAMinuteThenFiveAndTheThirdGivesUpQueuedJobs) {
  file_engine_error = engine::EngineError::load("the weights are damaged");
  start();
  queue_job("m-1");
  const auto retry_at = [&] { return hub->with_inner([](Inner& in) { return in.retry_at_ms; }); };
  const auto failed = [&] { return hub->with_inner([](Inner& in) { return in.failed_loads; }); };

  const std::uint64_t t0 = clock->mono_ms();
  EXPECT_TRUE(hub->work_once());
  EXPECT_EQ(failed(), 1u);
  EXPECT_EQ(retry_at(), t0 + 60'000);
  EXPECT_EQ(hub->with_inner([](Inner& in) { return in.problem; }), Problem::LoadFailed);

  clock->advance(59'999);
  EXPECT_TRUE(hub->work_once());
  EXPECT_EQ(failed(), 1u) << "no load is tried before the minute is over";

  clock->advance(1);
  EXPECT_TRUE(hub->work_once());
  EXPECT_EQ(failed(), 2u);
  EXPECT_EQ(retry_at(), clock->mono_ms() + 300'000);

  clock->advance(300'000);
  EXPECT_TRUE(hub->work_once());
  EXPECT_EQ(failed(), 3u);
  EXPECT_EQ(job("m-1")->state, JobState::Queued);
  EXPECT_TRUE(hub->work_once());
  EXPECT_EQ(job("m-1")->state, JobState::Withdrawn);
}

TEST_F(WorkerTest, TheThirdFailedPassOfATrackWithdrawsItsJob) {
  script = [](FakeEngine& e) {
    e.on_transcribe = [](std::span<const float>, std::optional<Language>) -> FakeEngine::Answer {
      return std::unexpected(engine::EngineError::pass("the decoder broke"));
    };
  };
  start();
  queue_job("m-1");
  for (int pass = 1; pass <= 3; ++pass) {
    EXPECT_FALSE(hub->work_once());
    EXPECT_EQ(job("m-1")->state, pass < 3 ? JobState::Queued : JobState::Withdrawn) << "pass " << pass;
  }
}

TEST_F(WorkerTest, ARecordingStartingMidSliceStopsThePassAndTheTrackResumesFromItsSavedWork) {
  // The first slice is answered; the second waits in the engine, asking the stop test, as the
  // helper does between its 100 ms waits.
  script = [](FakeEngine& e) {
    e.on_transcribe = [&e](std::span<const float> s, std::optional<Language> l) {
      e.hold = true;
      return lines(s, l);
    };
  };
  start();
  queue_job("m-1");
  bool wait = true;
  std::thread worker([&] { wait = hub->work_once(); });
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(made_m);
    return !made.empty() && made[0]->transcribe_calls().size() == 2;
  }));
  hub->meeting_added(meeting("rec-1"));
  worker.join();
  EXPECT_FALSE(wait);
  EXPECT_EQ(work("m-1").status, TrackStatus::Pending);
  EXPECT_EQ(work("m-1").done_sec, 290) << "the first slice stays saved";
  EXPECT_TRUE(hub->work_once()) << "no work while the meeting is recorded";
  EXPECT_EQ(made[0]->transcribe_calls().size(), 2u);

  made[0]->hold = false;
  made[0]->on_transcribe = lines;
  hub->discarded("rec-1");
  EXPECT_FALSE(hub->work_once());
  EXPECT_EQ(work("m-1").status, TrackStatus::Done);
  EXPECT_EQ(made[0]->transcribe_calls().size(), 4u) << "two more slices, not three from the start";
}

TEST_F(WorkerTest, TheSpeedTestOfTheCatalogueModel) {
  struct Case {
    const char* label;
    std::function<void(FakeEngine&)> script;
    bool load_fails;
    std::optional<bool> stored_passed;  // none: nothing recorded
    Choice choice;
    std::optional<Problem> problem;
    bool file_kept;
    bool still_owed;
  };
  auto slow = [this](FakeEngine& e) {
    e.on_transcribe = [this](std::span<const float>, std::optional<Language>) -> FakeEngine::Answer {
      clock->advance(20'000);
      return engine::Segments{};
    };
  };
  auto recording_starts = [this](FakeEngine& e) {
    e.on_transcribe = [this](std::span<const float>, std::optional<Language>) -> FakeEngine::Answer {
      hub->meeting_added(meeting("rec-1"));
      return engine::Segments{};
    };
  };
  const std::vector<Case> cases = {
      {"fast enough", nullptr, false, true, Choice::Device, std::nullopt, true, false},
      {"too slow", slow, false, false, Choice::Server, std::nullopt, false, false},
      {"could not run", nullptr, true, std::nullopt, Choice::Server, Problem::LoadFailed, true, false},
      {"a recording starts", recording_starts, false, std::nullopt, Choice::Device, std::nullopt, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Stored s;
    s.choice = Choice::Device;
    put_state(*stored_text(s));
    put_model();
    script = c.script;
    file_engine_error = c.load_fails ? std::optional(engine::EngineError::load("no weights")) : std::nullopt;
    sample = [] { return std::vector<float>(160'000, 0.0f); };
    start();
    ASSERT_TRUE(hub->with_inner([](Inner& in) { return std::holds_alternative<PhaseTesting>(in.phase); }));

    EXPECT_FALSE(hub->work_once());
    const Stored after = saved();
    const auto* result = speed::current(after.speeds, kModelSha);
    EXPECT_EQ(result ? std::optional(result->passed) : std::nullopt, c.stored_passed);
    EXPECT_EQ(after.choice, c.choice);
    EXPECT_FALSE(after.testing) << "the mark of a test under way is cleared";
    EXPECT_EQ(hub->with_inner([](Inner& in) { return in.problem; }), c.problem);
    EXPECT_EQ(std::filesystem::exists(model_file()), c.file_kept);
    EXPECT_EQ(hub->with_inner([](Inner& in) { return std::holds_alternative<PhaseTesting>(in.phase); }),
              c.still_owed);
    EXPECT_FALSE(hub->checking_now());
    hub.reset();
  }
}

TEST_F(WorkerTest, AFoundCoreMlModelMustAlsoWriteTheRightWordsInBothLanguages) {
  struct Usable final : ModelChecks {
    Verified verify_found(Transcriber&) override { return Verified::Usable; }
    Verified verify_english(Transcriber&) override { return Verified::Usable; }
  };
  checks = std::make_shared<Usable>();
  sample = [] { return std::vector<float>(160'000, 0.0f); };
  const std::string arabic(check::kArabicSentence);
  struct Case {
    const char* label;
    std::string english_heard;
    bool has_voice;
    bool passed;
    bool spoke;
  };
  const std::vector<Case> cases = {
      {"both right", std::string(check::kEnglishPassage), true, true, true},
      {"English wrong: no Arabic is spoken", "we hold these truths", true, false, false},
      {"no Arabic voice", std::string(check::kEnglishPassage), false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ChosenModel kit;
    kit.path = dir.path() / "openai_whisper-large-v3";
    std::filesystem::create_directories(kit.path);
    kit.name = "openai_whisper-large-v3";
    kit.model = "Whisper large-v3";
    kit.sha256 = "coreml-kit";
    kit.format = found::classify::Format::Whisperkit;
    Stored s;
    s.choice = Choice::Device;
    s.found = kit;
    put_state(*stored_text(s));
    script = [&](FakeEngine& e) {
      e.on_transcribe = [&](std::span<const float>, std::optional<Language> l) -> FakeEngine::Answer {
        return engine::Segments{{0, 9, l == Language::Ar ? arabic : c.english_heard, l, -0.1, false}};
      };
    };
    bool spoke = false;
    speak = [&](std::string_view, Language) -> std::expected<std::vector<float>, std::string> {
      spoke = true;
      if (!c.has_voice) return std::unexpected(std::string("this Mac has no Arabic voice"));
      return std::vector<float>(32'000, 0.0f);
    };
    start();
    EXPECT_FALSE(hub->work_once());
    EXPECT_EQ(spoke, c.spoke);
    const Stored after = saved();
    const auto* result = speed::current(after.speeds, "coreml-kit");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->passed, c.passed);
    EXPECT_EQ(result->wrong_text, !c.passed);
    EXPECT_EQ(after.found.has_value(), c.passed);
    EXPECT_EQ(hub->with_inner([](Inner& in) { return in.problem; }),
              c.passed ? std::nullopt : std::optional(Problem::FoundCheckFailed));
    hub.reset();
  }
}

TEST_F(WorkerTest, AnOwedSpeedTestWaitsForTheRecordingAndForAnUpdateInstall) {
  Stored s;
  s.choice = Choice::Device;
  put_state(*stored_text(s));
  sample = [] { return std::vector<float>(160'000, 0.0f); };
  start();
  hub->meeting_added(meeting("rec-1"));
  EXPECT_TRUE(hub->work_once());
  hub->discarded("rec-1");
  bool installing = true;
  hub->connect_updates([&] { return installing; });
  EXPECT_TRUE(hub->work_once());
  EXPECT_FALSE(hub->checking_now());
  EXPECT_TRUE(made.empty());
  installing = false;
  EXPECT_FALSE(hub->work_once());
  EXPECT_TRUE(speed::current(saved().speeds, kModelSha));
}

TEST_F(WorkerTest, TheEnglishCheckPassesFromFourWordsInFiveAndWaitsForAnUpdateInstall) {
  checks = std::make_shared<UsableModels>();
  sample = [] { return std::vector<float>(160'000, 0.0f); };
  std::vector<std::string> words;
  std::istringstream passage{std::string(check::kEnglishPassage)};
  for (std::string w; passage >> w;) words.push_back(w);
  // The first `n` words of the passage, heard in order: n of all of them right.
  const auto first_words = [&](std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += (i == 0 ? "" : " ") + words[i];
    return out;
  };
  std::size_t at_threshold = 1;  // the fewest first words that make four in five
  while (check::share_right(check::kEnglishPassage, first_words(at_threshold)) < check::kEnglishRight) ++at_threshold;
  struct Case {
    const char* label;
    std::size_t heard;
    bool installing;
    std::optional<bool> passed;  // none: nothing recorded
  };
  const Case cases[] = {
      {"one word short of four in five", at_threshold - 1, false, false},
      {"four in five", at_threshold, false, true},
      {"an update installs", words.size(), true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ChosenModel english;
    english.path = dir.path() / "openai_whisper-base.en";
    std::filesystem::create_directories(english.path);
    english.name = "openai_whisper-base.en";
    english.model = "Whisper base.en";
    english.sha256 = "coreml-english";
    english.format = found::classify::Format::Whisperkit;
    english.serves = found::classify::Serves::English;
    Stored s;
    s.choice = Choice::Device;
    s.speeds = {passed_result(kModelSha)};
    s.english = english;
    put_state(*stored_text(s));
    const std::string heard = first_words(c.heard);
    script = [&](FakeEngine& e) {
      e.on_transcribe = [&](std::span<const float>, std::optional<Language> l) -> FakeEngine::Answer {
        return engine::Segments{{0, 9, heard, l, -0.1, false}};
      };
    };
    start();
    hub->connect_updates([&] { return c.installing; });
    base::log::Capture logs;
    EXPECT_EQ(hub->work_once(), c.installing);
    EXPECT_FALSE(hub->checking_now());
    const Stored after = saved();
    const auto* result = speed::current(after.speeds, "coreml-english");
    EXPECT_EQ(result ? std::optional(result->passed) : std::nullopt, c.passed);
    EXPECT_FALSE(after.testing);
    EXPECT_EQ(after.english.has_value(), c.passed != false);
    EXPECT_EQ(hub->with_inner([](Inner& in) { return in.problem; }),
              c.passed == false ? std::optional(Problem::FoundCheckFailed) : std::nullopt);
    EXPECT_EQ(logs.has_part("the English model wrote the wrong words for the check's sample"), c.passed == false);
    hub.reset();
  }
}

TEST_F(WorkerTest, EachPlanTakesItsRouteOrGivesTheJobUp) {
  using jobs::Plan;
  const std::vector<std::optional<Language>> none{std::nullopt}, arabic_recovery{Language::Ar};
  struct Case {
    const char* label;
    Plan plan;
    bool main, english;  // the models this computer has ready
    std::string want;    // the provider that transcribed, or "withdrawn"
  };
  const Case cases[] = {
      {"English speech: the English model", {Language::En, none, true, false}, true, true, "whisperkit"},
      {"English speech with Arabic to recover", {Language::En, arabic_recovery, true, false}, true, true, "whisper.cpp"},
      {"English speech, no English model", {Language::En, none, true, false}, true, false, "whisper.cpp"},
      {"English speech, English model only", {Language::En, none, true, false}, false, true, "whisperkit"},
      {"English silence: the main model", {Language::En, none, false, false}, true, true, "whisper.cpp"},
      {"Arabic speech", {Language::Ar, none, true, true}, true, true, "whisper.cpp"},
      {"Arabic speech, English model only", {Language::Ar, none, true, true}, false, true, "withdrawn"},
      {"English heard as Arabic, English model only", {Language::En, none, true, true}, false, true, "withdrawn"},
      {"no language, silence, English model only", {std::nullopt, none, false, false}, false, true, "whisperkit"},
  };
  script = [](FakeEngine& e) { e.on_transcribe = lines; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    store_models(c.main, c.english);
    start();
    queue_planned("m-1", {.planned = c.plan});
    EXPECT_FALSE(hub->work_once());
    if (c.want == "withdrawn") {
      EXPECT_EQ(job("m-1")->state, JobState::Withdrawn);
    } else {
      EXPECT_EQ(work("m-1").status, TrackStatus::Done);
      EXPECT_TRUE(work("m-1").engine.value_or("").starts_with(c.want + "/")) << work("m-1").engine.value_or("");
    }
    hub.reset();
    std::filesystem::remove_all(folder / "jobs");
  }
}

TEST_F(WorkerTest, AnEnglishModelHearingArabicSendsTheTrackOnAndItsNextPassGivesItUp) {
  const ChosenModel en = store_models(false, true);
  script = [](FakeEngine& e) {
    e.on_transcribe = [](std::span<const float>, std::optional<Language>) -> FakeEngine::Answer {
      return std::unexpected(engine::EngineError::english_only("ar"));
    };
  };
  start();
  // Work the English model made before: kept by the pass until the refusal clears it.
  jobs::TrackWork before{.planned = jobs::Plan{Language::En, {std::nullopt}, true, false}};
  before.done_sec = 30;
  before.segments = {loops::Seg{0, 8, "good morning", Language::En, -0.2, false}};
  before.engine = "whisperkit/" + en.name;
  queue_planned("m-1", before);
  base::log::Capture logs;
  EXPECT_FALSE(hub->work_once());
  EXPECT_TRUE(logs.has("the English model heard ar: the track goes to large-v3, or to the server"));
  const auto after = work("m-1");
  EXPECT_EQ(job("m-1")->state, JobState::Queued);
  EXPECT_TRUE(after.planned->arabic);
  EXPECT_TRUE(after.segments.empty());
  EXPECT_EQ(after.done_sec, 0);
  EXPECT_FALSE(hub->work_once());
  EXPECT_EQ(job("m-1")->state, JobState::Withdrawn);
}

TEST_F(WorkerTest, IdleEnginesAreKeptForTwoMinutesAndReleasedThen) {
  struct Case {
    const char* label;
    bool english_route;
  };
  script = [](FakeEngine& e) { e.on_transcribe = lines; };
  for (const auto& c : {Case{"main", false}, Case{"English", true}}) {
    SCOPED_TRACE(c.label);
    store_models(!c.english_route, c.english_route);
    start();
    queue_job("m-1");
    EXPECT_FALSE(hub->work_once());
    const auto held = [&] {
      return hub->with_inner([&](Inner& in) { return (c.english_route ? in.english_engine : in.engine) != nullptr; });
    };
    EXPECT_TRUE(held());
    clock->advance(119'999);
    EXPECT_TRUE(hub->work_once());
    EXPECT_TRUE(held());
    clock->advance(1);
    EXPECT_TRUE(hub->work_once());
    EXPECT_FALSE(held());
    hub.reset();
    std::filesystem::remove_all(folder / "jobs");
  }
}

}  // namespace
}  // namespace movrel_desktop_lib::transcribe::testing
