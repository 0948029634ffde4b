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
  static std::string fs_name(const Value& row) {
    return std::filesystem::path(row["path"].get<std::string>()).filename().string();
  }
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

TEST_F(ViewTest, AFinishedSearchIsSplitByWhyAModelCannotBeUsed) {
  using found::classify::Format;
  using found::classify::Serves;
  const auto kit = [&](std::string name, std::string digest) {
    return found_model(dir.path() / name, Format::Whisperkit, Serves::ArabicAndEnglish, std::move(digest));
  };
  speed::SpeedResult wrong = passed_result("d-wrong", false);
  wrong.took_ms = 1'000;
  wrong.wrong_text = true;
  Stored s;
  s.choice = Choice::Device;
  s.speeds = {passed_result("d-slow", false), wrong, speed::SpeedResult::could_not_run_for("d-norun"),
              passed_result("d-ok"), passed_result("d-english")};
  s.english = *ChosenModel::of(found_model(dir.path() / "english", Format::Whisperkit, Serves::English, "d-english"));
  put_state(*stored_text(s));
  found::Search done;
  done.models = {kit("slow", "d-slow"), kit("wrong", "d-wrong"), kit("norun", "d-norun"),
                 found_model(dir.path() / "english", Format::Whisperkit, Serves::English, "d-english"),
                 kit("ok", "d-ok"), kit("new", "d-new")};
  struct Case {
    bool coreml;
    std::vector<std::string> usable;  // "name check"
    std::vector<std::string> unusable;  // "name reason"
  };
  const Case cases[] = {
      {true, {"ok passed", "new owed"}, {"slow too_slow", "wrong check_failed", "norun could_not_run"}},
      {false, {}, {"slow format", "wrong format", "norun format", "ok format", "new format"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.coreml ? "with a Core ML engine" : "without a Core ML engine");
    with_coreml = c.coreml;
    start();
    hub->with_inner([&](Inner& in) { in.search = SearchDone{done}; });
    const Value v = view();
    std::vector<std::string> usable, unusable;
    for (const auto& m : v["search"]["usable"]) {
      for (const auto& row : v["models"]) {
        if (row["path"] == m["path"]) usable.push_back(fs_name(m) + " " + row["check"].get<std::string>());
      }
    }
    for (const auto& m : v["search"]["unusable"]) {
      EXPECT_TRUE(m["serves"].is_null());
      unusable.push_back(fs_name(m) + " " + m["reason"].get<std::string>());
    }
    EXPECT_EQ(usable, c.usable);
    EXPECT_EQ(unusable, c.unusable);
    hub.reset();
  }
}

TEST_F(ViewTest, RoutesWithOnlyAnEnglishModel) {
  using found::classify::Format;
  using found::classify::Serves;
  struct Case {
    const char* label;
    Format format;
    bool passed;
    bool coreml;
    std::string english;  // the English route's kind; the Arabic route is the server's throughout
  };
  const Case cases[] = {
      {"a passed WhisperKit model", Format::Whisperkit, true, true, "model"},
      {"not yet checked", Format::Whisperkit, false, true, "checking"},
      {"no Core ML engine", Format::Whisperkit, true, false, "checking"},
      {"a whisper.cpp English model needs the main model", Format::WhisperCpp, true, true, "server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto m = found_model(dir.path() / "english", c.format, Serves::English, "d-english");
    if (c.format == Format::WhisperCpp) m.catalogue = model::kCatalogue[0];
    Stored s;
    s.choice = Choice::Device;
    s.english = *ChosenModel::of(m);
    if (c.passed) s.speeds = {passed_result("d-english")};
    put_state(*stored_text(s));
    with_coreml = c.coreml;
    start();
    const Value v = view();
    EXPECT_EQ(v["routes"]["english"]["kind"], c.english);
    EXPECT_EQ(v["routes"]["arabic"]["kind"], "server");
    if (c.english != "server") {
      EXPECT_EQ(v["routes"]["english"]["own"], false);
    }
    hub.reset();
  }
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
