// The hub's start: the repairs of the stored record, and quitting, notices, the stop test and the
// delivery back-off.
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "transcribe_hub/hub_fixture.hpp"

namespace movrel_desktop_lib::transcribe::testing {
namespace {

namespace classify = found::classify;

const auto& kQ5 = model::kCatalogue[1];
const auto& kTurbo = model::kCatalogue[3];

ChosenModel chosen_ggml(const model::CatalogueRow& row, std::string digest) {
  ChosenModel m;
  m.path = "/elsewhere/" + std::string(row.file);
  m.name = "old name";
  m.model = "Whisper large-v3";
  m.sha256 = std::move(digest);
  m.bytes = row.bytes;
  m.source = {"Other App", "~/x"};
  return m;
}

ChosenModel chosen_kit() {
  ChosenModel m;
  m.path = "/elsewhere/openai_whisper-small.en";
  m.name = "openai_whisper-small.en";
  m.model = "Whisper small.en";
  m.sha256 = "coreml-abcdef";
  m.format = classify::Format::Whisperkit;
  m.serves = classify::Serves::English;
  m.source = {"Other App", "~/x"};
  return m;
}

struct Row {
  const char* name;
  std::function<Stored()> state;  // none written when it answers the default record with choice server
  bool model_present = false;
  bool partial_present = false;
  // Expectations.
  Choice choice = Choice::Server;
  std::optional<Problem> problem;
  bool found_kept = false;
  bool english_kept = false;
  bool model_left = false;
  std::optional<std::string> could_not_run_for;
  std::string log;
  bool saved = true;
};

TEST_F(HubTest, StartUpRepairs) {
  const std::string catalogue_mark = std::string(speed::kWhisperEngine) + "/" + kModelSha;
  const Row rows[] = {
      {.name = "no state file", .state = nullptr, .model_present = true, .model_left = true, .saved = false},
      {.name = "unfinished catalogue test",
       .state = [&] {
         Stored s;
         s.choice = Choice::Device;
         s.testing = catalogue_mark;
         return s;
       },
       .model_present = true, .problem = Problem::FoundFailed, .could_not_run_for = kModelSha,
       .log = "the last speed test never ended: it is recorded as failed and not run again"},
      {.name = "a mark of the helper's engine is only cleared",
       .state = [&] {
         Stored s;
         s.choice = Choice::Device;
         s.testing = std::string(speed::kCoreMlEngine) + "/" + kModelSha;
         s.english = chosen_kit();
         return s;
       },
       .model_present = true, .choice = Choice::Device, .english_kept = true, .model_left = true},
      {.name = "the old mark is upgraded and then counts",
       .state = [&] {
         Stored s;
         s.testing = std::string(speed::kOldWhisperEngine);
         return s;
       },
       .model_present = true, .problem = Problem::FoundFailed, .could_not_run_for = kModelSha,
       .log = "the last speed test never ended: it is recorded as failed and not run again"},
      {.name = "a found file matching a row in other letter case stays",
       .state = [&] {
         Stored s;
         s.choice = Choice::Device;
         s.found = chosen_ggml(kQ5, base::text::ascii_lower(std::string(kQ5.sha256)));
         for (auto& c : s.found->sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         s.speeds = {passed_result(s.found->sha256)};
         return s;
       },
       .choice = Choice::Device, .found_kept = true, .saved = false},
      {.name = "a found file matching only a turbo row is dropped",
       .state = [&] {
         Stored s;
         s.choice = Choice::Device;
         s.found = chosen_ggml(kTurbo, std::string(kTurbo.sha256));
         return s;
       },
       .problem = Problem::FoundChanged,
       .log = "the model in use is not one of the official files any more: it is not used"},
      {.name = "device without a model keeps the choice for the English model",
       .state = [&] {
         Stored s;
         s.choice = Choice::Device;
         s.english = chosen_kit();
         s.speeds = {passed_result("coreml-abcdef")};
         return s;
       },
       .partial_present = true, .choice = Choice::Device, .english_kept = true},
      {.name = "a helper mark skips the English check too",
       .state = [&] {
         Stored s;
         s.choice = Choice::Device;
         s.english = chosen_kit();
         s.speeds = {passed_result(kModelSha)};
         s.testing = std::string(speed::kCoreMlEngine) + "/coreml-abcdef";
         return s;
       },
       .model_present = true, .choice = Choice::Device, .english_kept = true, .model_left = true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(folder);
    if (row.state) put_state(*stored_text(row.state()));
    if (row.model_present) put_model();
    if (row.partial_present) write_file(folder / "models" / "tiny.bin.part", "gg");
    const std::string before = read_file(state_file());
    base::log::Capture logs;
    start();
    const Stored s = hub->stored();
    EXPECT_EQ(s.choice, row.choice);
    EXPECT_EQ(hub->with_inner([](Inner& in) { return in.problem; }), row.problem);
    EXPECT_EQ(s.found.has_value(), row.found_kept);
    EXPECT_EQ(s.english.has_value(), row.english_kept);
    EXPECT_FALSE(s.testing);
    EXPECT_EQ(std::filesystem::exists(model_file()), row.model_left);
    EXPECT_FALSE(std::filesystem::exists(folder / "models" / "tiny.bin.part"));
    if (row.could_not_run_for) {
      auto r = speed::current(s.speeds, *row.could_not_run_for);
      ASSERT_TRUE(r);
      EXPECT_TRUE(r->could_not_run);
    }
    if (row.log.empty()) {
      EXPECT_TRUE(logs.records().empty() || !logs.has_part("never ended"));
    } else {
      EXPECT_TRUE(logs.has(row.log, "movrel_desktop_lib::transcribe"));
    }
    if (row.saved) {
      EXPECT_EQ(saved(), s);
      EXPECT_FALSE(read_file(state_file()).contains("\"speed\":"));
    } else {
      EXPECT_EQ(read_file(state_file()), before);
    }
    if (row.found_kept) {
      EXPECT_EQ(s.found->name, kQ5.name);
      EXPECT_EQ(s.found->variant, kQ5.variant);
    }
  }
}

TEST_F(HubTest, UnfinishedEnglishCheckDropsTheModel) {
  // An English model kept by an earlier version as a whisper.cpp file: its mark is whisper.cpp's.
  ChosenModel english = chosen_kit();
  english.format = classify::Format::WhisperCpp;
  english.sha256 = std::string(64, 'e');
  Stored s;
  s.choice = Choice::Device;
  s.english = english;
  s.speeds = {passed_result(kModelSha)};
  s.testing = std::string(speed::kWhisperEngine) + "/" + english.sha256;
  put_state(*stored_text(s));
  put_model();
  base::log::Capture logs;
  start();
  EXPECT_FALSE(hub->stored().english);
  EXPECT_TRUE(speed::current(hub->stored().speeds, english.sha256)->could_not_run);
  EXPECT_EQ(hub->with_inner([](Inner& in) { return in.problem; }), Problem::FoundFailed);
  EXPECT_EQ(hub->with_inner([](Inner& in) { return in.problem_model; }), english);
  EXPECT_TRUE(logs.has("the English model's check never ended: it is recorded as failed and not run again"));
  EXPECT_EQ(saved(), hub->stored());
}

TEST_F(HubTest, LegacyResultIsUpgradedUnlessACurrentOneExists) {
  put_state(R"({"choice": "server", "speed": {"engineId": "whisper.cpp-1.8.3/ggml-large-v3-q5_0/pass-1",
      "realTimeFactor": 0.5, "passed": true, "audioMs": 10, "tookMs": 5, "lines": 1}})");
  start();
  auto speeds = hub->stored().speeds;
  ASSERT_EQ(speeds.size(), 1u);
  EXPECT_EQ(speeds[0].engine_id, speed::kWhisperEngine);
  EXPECT_EQ(speeds[0].model_sha256, kModelSha);
  EXPECT_EQ(saved().speeds, speeds);
}

TEST_F(HubTest, QuitDuringATestClearsTheMarkSoTheNextStartRecordsNoFailure) {
  put_ready_state();
  start();
  auto engine = hub->engine();
  ASSERT_TRUE(engine);
  hub->with_inner([](Inner& in) { in.stored.testing = std::string(speed::kWhisperEngine) + "/" + kModelSha; });
  hub->quit();
  EXPECT_TRUE(made.at(0)->ended());
  EXPECT_FALSE(saved().testing);
  EXPECT_TRUE(hub->stop_work());
  hub->quit();  // a second quit is harmless

  start();
  EXPECT_EQ(hub->with_inner([](Inner& in) { return in.problem; }), std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(model_file()));
}

TEST_F(HubTest, QuitCancelsARunningDownload) {
  start();
  auto flag = std::make_shared<std::atomic<bool>>(false);
  hub->with_inner([&](Inner& in) { in.download_cancel = flag; });
  hub->quit();
  EXPECT_TRUE(flag->load());
}

TEST_F(HubTest, ChangeNoticeCallsOnlyTheLatestCallback) {
  start();
  hub->changed();  // no callback: nothing
  int first = 0, second = 0;
  hub->set_on_change([&] { ++first; });
  hub->set_on_change([&] {
    // The callback may take the hub lock (it builds the view).
    hub->with_inner([](Inner&) {});
    ++second;
  });
  hub->changed();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

TEST_F(HubTest, StopTest) {
  // Nothing to transcribe with at all.
  start();
  EXPECT_TRUE(hub->stop_work());
  // A model present: work may go on.
  put_model();
  EXPECT_FALSE(hub->stop_work());
  // A meeting still recorded at start stops every piece of work until the queue reports its end.
  lookup->recording_ids = {"m-1"};
  start();
  EXPECT_TRUE(hub->stop_work());
  queue::FinishRequest finish;
  hub->finishing("m-1", finish);
  EXPECT_FALSE(hub->stop_work());
}

TEST_F(HubTest, DeliveryBackOffGrowsToFifteenMinutes) {
  start();
  const std::uint64_t want[] = {30'000, 60'000, 120'000, 300'000, 600'000, 900'000, 900'000};
  std::uint32_t attempts = 0;
  for (const auto delay : want) {
    hub->later("m-1", 1'000);
    const auto entry = hub->with_inner([](Inner& in) { return in.backoff.at("m-1"); });
    EXPECT_EQ(entry.first, 1'000 + delay);
    EXPECT_EQ(entry.second, ++attempts);
  }
}

TEST_F(HubTest, GateAnswersFromFactsThenTheCatalogueResult) {
  facts.memory = gate::kMemoryNeeded - 1;
  start();
  EXPECT_EQ(hub->unable({}), gate::Unable::NeedsMemory);
  facts.memory = gate::kMemoryNeeded;
  start();
  EXPECT_EQ(hub->unable({passed_result(kModelSha, false)}), gate::Unable::TooSlow);
  EXPECT_EQ(hub->unable({passed_result(kModelSha)}), std::nullopt);
}

}  // namespace
}  // namespace movrel_desktop_lib::transcribe::testing
