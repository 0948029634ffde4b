// The processing view: the work line counted from the journal, the routes by the workspace's
// expected languages, and the gate overriding the stored choice.
#include <mutex>

#include <gtest/gtest.h>

#include "support/eventually.hpp"
#include "transcribe/hub/commands.hpp"
#include "transcribe_hub/hub_fixture.hpp"

namespace movrel_desktop_lib::transcribe::testing {
namespace {

using base::json::Value;
using jobs::JobState;
using jobs::TrackStatus;
using pieces::Track;

class ViewTest : public HubTest {
 protected:
  void job(const std::string& id, JobState state, std::vector<TrackStatus> statuses) {
    jobs::Job j;
    j.local_id = id;
    j.state = state;
    const Track order[] = {Track::Mic, Track::Call};
    for (std::size_t i = 0; i < statuses.size(); ++i) {
      j.tracks.push_back(order[i]);
      j.set_work(order[i], {.status = statuses[i]});
    }
    ASSERT_TRUE(hub->journal().save(j));
  }
  Value view() { return hub->view().value; }
};

TEST_F(ViewTest, TheWorkLineCountsQueuedJobsWithWorkLeft) {
  using S = TrackStatus;
  struct Case {
    const char* label;
    std::vector<std::pair<JobState, std::vector<S>>> jobs;
    bool recording;
    std::optional<double> progress;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"all sent or refused", {{JobState::Queued, {S::Sent, S::Refused}}}, false, std::nullopt, R"({"kind":"idle"})"},
      {"collecting and withdrawn never count",
       {{JobState::Collecting, {S::Pending}}, {JobState::Withdrawn, {S::Done}}}, true, std::nullopt,
       R"({"kind":"idle"})"},
      {"transcribed, not sent", {{JobState::Queued, {S::Done, S::Sent}}}, false, std::nullopt,
       R"({"kind":"sending","waiting":1})"},
      {"pending while recording", {{JobState::Queued, {S::Pending}}, {JobState::Queued, {S::Done}}}, true,
       std::nullopt, R"({"kind":"paused_for_recording","waiting":2})"},
      {"pending, nothing running", {{JobState::Queued, {S::Pending}}}, false, std::nullopt,
       R"({"kind":"transcribing","percent":0,"waiting":1})"},
      {"whole fraction shows 99", {{JobState::Queued, {S::Pending}}}, false, 1.0,
       R"({"kind":"transcribing","percent":99,"waiting":1})"},
      {"negative fraction shows 0", {{JobState::Queued, {S::Pending}}}, false, -0.5,
       R"({"kind":"transcribing","percent":0,"waiting":1})"},
      {"a fraction rounds down", {{JobState::Queued, {S::Pending}}}, false, 0.427,
       R"({"kind":"transcribing","percent":42,"waiting":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    start();
    int n = 0;
    for (const auto& [state, statuses] : c.jobs) job("m-" + std::to_string(n++), state, statuses);
    hub->with_inner([&](Inner& in) {
      if (c.recording) in.recording.insert("rec");
      in.progress = c.progress;
    });
    EXPECT_EQ(base::json::dump(view()["work"]), c.expected);
    hub.reset();
    std::filesystem::remove_all(folder);
  }
}

TEST_F(ViewTest, RoutesFollowTheExpectedLanguagesAndTheGate) {
  put_ready_state();
  struct Case {
    const char* label;
    std::optional<std::vector<Language>> expected;
    std::string english;
    std::string arabic;
  };
  const std::string model = R"({"kind":"model","model":"Whisper large-v3","own":true,"source":null})";
  const std::vector<Case> cases = {
      {"no settings", std::nullopt, model, model},
      {"both expected", std::vector{Language::Ar, Language::En}, model, model},
      {"an empty list", std::vector<Language>{}, model, model},
      {"English only", std::vector{Language::En}, model, R"({"kind":"not_expected"})"},
      {"Arabic only", std::vector{Language::Ar}, R"({"kind":"not_expected"})", model},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    start();
    if (c.expected) hub->install_settings(true, *c.expected);
    const Value v = view();
    EXPECT_EQ(v["state"]["kind"], "ready");
    EXPECT_EQ(base::json::dump(v["routes"]["english"]), c.english);
    EXPECT_EQ(base::json::dump(v["routes"]["arabic"]), c.arabic);
    hub.reset();
  }

  facts.memory = 8ULL << 30;
  start();
  const Value v = view();
  EXPECT_EQ(v["choice"], "server") << "device is stored, but this computer is unable";
  EXPECT_EQ(base::json::dump(v["state"]), R"({"kind":"unable","reason":"needs_memory"})");
  EXPECT_EQ(base::json::dump(v["routes"]), R"({"english":{"kind":"server"},"arabic":{"kind":"server"}})");
}

TEST_F(ViewTest, TheCatalogueRowAndTheProblemModel) {
  put_ready_state();
  start();
  Value v = view();
  ASSERT_EQ(v["models"].size(), 1u);
  EXPECT_EQ(base::json::dump(v["models"][0]),
            R"({"path":")" + model_file().string() +
                R"(","model":"Whisper large-v3","serves":"arabic_and_english","provider":"whisper_cpp","bytes":4,)"
                R"("source":null,"own":true,"english":true,"arabic":true,"check":"passed"})");
  // A problem that is not about a found model never shows the model it keeps.
  hub->with_inner([](Inner& in) {
    in.problem = Problem::DownloadFailed;
    in.problem_model = ChosenModel{};
  });
  v = view();
  EXPECT_EQ(v["problem"], "download_failed");
  EXPECT_TRUE(v["problemModel"].is_null());
}

}  // namespace
}  // namespace movrel_desktop_lib::transcribe::testing

namespace movrel_desktop_lib::transcribe::testing {
namespace {

TEST_F(ViewTest, CommandsAnswerTheViewAndFailWithoutAHub) {
  EXPECT_EQ(get_processing_view(nullptr), std::unexpected(std::string("transcription_unavailable")));
  EXPECT_EQ(cancel_model_search(nullptr), std::unexpected(std::string("transcription_unavailable")));
  start();
  std::vector<std::string> sent;
  std::mutex sent_m;
  hub->set_on_change(processing_events(hub, [&](std::string body) {
    std::lock_guard lock(sent_m);
    sent.push_back(std::move(body));
  }));
  const auto answer = look_for_models(hub, false);
  ASSERT_TRUE(answer);
  // The search runs on its own thread and may already be over when the answer's view is built;
  // either way its result reaches the window as a "processing" event.
  const auto kind = base::json::parse(*answer)->at("search").at("kind");
  EXPECT_TRUE(kind == "looking" || kind == "done") << kind;
  ASSERT_TRUE(movrel_desktop_lib::testing::eventually([&] {
    std::lock_guard lock(sent_m);
    return !sent.empty() && base::json::parse(sent.back())->at("search").at("kind") == "done";
  }));
  // With no model on this computer, choosing it starts the catalogue model's download.
  int downloads = 0;
  const auto chosen = choose_processing(hub, Choice::Device, [&] { ++downloads; });
  ASSERT_TRUE(chosen);
  EXPECT_EQ(base::json::parse(*chosen)->at("choice"), "device");
  EXPECT_EQ(downloads, 1);
}

}  // namespace
}  // namespace movrel_desktop_lib::transcribe::testing
