// The worker pass with fake engines on a fake clock: a track from queued to done, load failures
// and their back-off, failed passes, a recording that starts mid-track, and the speed test.
#include <thread>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace movrel_desktop_lib::transcribe::testing
