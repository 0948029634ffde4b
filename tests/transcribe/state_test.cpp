// The stored record and its file, the speed-result list rules it keeps, and the device gate.
#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "transcribe/fixtures.hpp"
#include "transcribe/gate/gate.hpp"
#include "transcribe/state/stored.hpp"

namespace movrel_desktop_lib::transcribe {
namespace {

using testing::TempDir;
namespace classify = found::classify;

speed::SpeedResult speed_result(std::string id, std::string digest, bool passed = true) {
  speed::SpeedResult r;
  r.engine_id = std::move(id);
  r.model_sha256 = std::move(digest);
  r.passed = passed;
  r.real_time_factor = 0.25;
  r.audio_ms = 4000;
  r.took_ms = 1000;
  r.lines = 3;
  return r;
}

ChosenModel chosen() {
  ChosenModel m;
  m.path = "/home/u/models/ggml-large-v3-q5_0.bin";
  m.name = "ggml-large-v3-q5_0";
  m.variant = "q5_0";
  m.model = "Whisper large-v3";
  m.sha256 = std::string(model::kDownload.sha256);
  m.bytes = 1'081'140'203;
  m.modified_ms = 1'700'000'000'000;
  m.source = {"Some App", "~/models"};
  return m;
}

TEST(SpeedResults, EngineIdFollowsTheDigest) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"coreml-", speed::kCoreMlEngine},
      {"coreml-abc", speed::kCoreMlEngine},
      {"coreml", speed::kWhisperEngine},
      {"CoreML-abc", speed::kWhisperEngine},
      {"d75795ec", speed::kWhisperEngine},
  };
  for (const auto& [digest, id] : cases) EXPECT_EQ(speed::engine_for(digest), id) << digest;
}

TEST(SpeedResults, RecordKeepsOnePerModelAndDropsRetiredIds) {
  std::vector<speed::SpeedResult> list{
      speed_result(std::string(speed::kWhisperEngine), "ABCDEF01"),
      speed_result(std::string(speed::kOldWhisperEngine), ""),
      speed_result(std::string(speed::kCoreMlEngine), "coreml-x"),
  };
  speed::record(list, speed_result(std::string(speed::kWhisperEngine), "abcdef01", false));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].model_sha256, "coreml-x");
  EXPECT_FALSE(list[1].passed);
  EXPECT_EQ(*speed::current(list, "ABCDEF01"), list[1]);
  EXPECT_EQ(speed::current(list, "coreml-x")->engine_id, speed::kCoreMlEngine);
  EXPECT_FALSE(speed::current({speed_result(std::string(speed::kOldWhisperEngine), "abcdef01")}, "abcdef01"));
}

TEST(SpeedResults, UpgradeGivesOldResultsAndMarksTheDigest) {
  auto old = speed_result(std::string(speed::kOldWhisperEngine), "");
  speed::upgrade(old, "abc");
  EXPECT_EQ(old.engine_id, speed::kWhisperEngine);
  EXPECT_EQ(old.model_sha256, "abc");
  auto kept = speed_result(std::string(speed::kOldWhisperEngine), "def");
  speed::upgrade(kept, "abc");
  EXPECT_EQ(kept.engine_id, speed::kOldWhisperEngine);
  EXPECT_EQ(speed::upgrade_mark(speed::kOldWhisperEngine, "abc"), "whisper.cpp-1.8.3/pass-1/abc");
  EXPECT_EQ(speed::upgrade_mark("movrel-coreml-1/pass-1/coreml-x", "abc"), "movrel-coreml-1/pass-1/coreml-x");
}

TEST(SpeedResults, ReaderNamesTheFirstMissingKeyAndDefaultsTheRest) {
  auto missing = base::json::read(R"({"engineId":"e","passed":true})",
                                  [](const base::json::Value& v) { return speed::SpeedResult::from_json(v); });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "missing field `realTimeFactor`");
  auto minimal = base::json::read(
      R"({"lines":1,"tookMs":2,"audioMs":3,"passed":true,"realTimeFactor":0.5,"engineId":"e","x":1})",
      [](const base::json::Value& v) { return speed::SpeedResult::from_json(v); });
  ASSERT_TRUE(minimal) << minimal.error().text;
  EXPECT_EQ(minimal->model_sha256, "");
  EXPECT_FALSE(minimal->could_not_run);
}

TEST(StoredFile, RefusedTextsGiveTheDefaultRecord) {
  const char* cases[] = {
      "",
      "[]",
      R"({"speeds": []})",
      R"({"choice": "local"})",
      R"({"choice": 1})",
      R"({"choice": "device", "choice": "device"})",
      R"({"choice": "device"} x)",
      R"({"choice": "device", "speeds": null})",
      R"({"choice": "device", "englishLarge": null})",
      R"({"choice": "device", "speeds": [{"engineId": "e"}]})",
      R"({"choice": "device", "found": {"path": "/m", "name": "n"}})",
      R"({"choice": "device", "found": {"path": "/m", "name": "n", "variant": "", "model": "", "sha256": "",
          "bytes": -1, "modifiedMs": 0, "source": {"folder": "~"}}})",
  };
  for (const char* text : cases) EXPECT_EQ(read_stored(text), Stored{}) << text;
}

TEST(StoredFile, ChoiceAloneReadsAndSavesAllSixKeys) {
  TempDir dir;
  {
    std::ofstream(dir / "state.json") << R"({"choice": "device", "unknown": [1, {"a": 2}]})";
  }
  StateFile file(dir.path());
  Stored s = file.load();
  EXPECT_EQ(s.choice, Choice::Device);
  EXPECT_TRUE(s.speeds.empty());
  file.save(s, 1);
  EXPECT_EQ(*base::fs::read_all(dir / "state.json"),
            "{\n  \"choice\": \"device\",\n  \"speeds\": [],\n  \"testing\": null,\n  \"found\": null,\n"
            "  \"english\": null,\n  \"englishLarge\": false\n}");
}

TEST(StoredFile, LegacyResultIsReadAndNeverWritten) {
  Stored s = read_stored(R"({"choice": "server", "speed": {"engineId": "whisper.cpp-1.8.3/ggml-large-v3-q5_0/pass-1",
      "realTimeFactor": 0.5, "passed": true, "audioMs": 10, "tookMs": 5, "lines": 1}})");
  ASSERT_TRUE(s.speed);
  EXPECT_EQ(s.speed->engine_id, speed::kOldWhisperEngine);
  EXPECT_FALSE(stored_text(s)->contains("\"speed\":"));
}

TEST(StoredFile, FullRecordRoundTrips) {
  Stored s;
  s.choice = Choice::Device;
  s.speeds = {speed_result(std::string(speed::kWhisperEngine), "abc"), speed::SpeedResult::could_not_run_for("coreml-x")};
  s.testing = "whisper.cpp-1.8.3/pass-1/abc";
  s.found = chosen();
  s.english = chosen();
  s.english->format = classify::Format::CoreMl;
  s.english->serves = classify::Serves::English;
  s.english->tokenizer = "/home/u/tok";
  s.english->source.app.reset();
  s.english_large = true;
  EXPECT_EQ(read_stored(*stored_text(s)), s);
}

TEST(StoredFile, ChosenModelWithoutFormatAndServesIsWhisperCppForBothLanguages) {
  Stored s = read_stored(R"({"choice": "device", "english": {"path": "/m", "name": "n", "variant": "q5_0",
      "model": "Whisper large-v3", "sha256": "abc", "bytes": 1, "modifiedMs": 0,
      "source": {"app": null, "folder": "~"}, "extra": true}})");
  ASSERT_TRUE(s.english);
  EXPECT_EQ(s.english->format, classify::Format::WhisperCpp);
  EXPECT_EQ(s.english->serves, classify::Serves::ArabicAndEnglish);
  EXPECT_FALSE(s.english->tokenizer);
}

TEST(StoredFile, FailedSavesAreSilentAndLeaveTheOldFile) {
  TempDir dir;
  StateFile file(dir.path());
  Stored s;
  s.choice = Choice::Device;
  file.save(s, 1);
  // A folder where the temporary file goes makes the write fail, as a read-only folder would.
  std::filesystem::create_directory(file.temp_path());
  s.choice = Choice::Server;
  file.save(s, 2);
  EXPECT_EQ(file.load().choice, Choice::Device);
  // A path that is not UTF-8 cannot be written as JSON: nothing is written.
  std::filesystem::remove(file.temp_path());
  s.found = chosen();
  s.found->path = std::string("/m/\xff");
  file.save(s, 3);
  EXPECT_EQ(file.load().choice, Choice::Device);
  EXPECT_FALSE(std::filesystem::exists(file.temp_path()));
}

TEST(StoredFile, ALinkPlantedAtTheTemporaryNameIsReplacedNotFollowed) {
  TempDir dir;
  StateFile file(dir.path());
  const auto target = dir.path() / "precious";
  std::ofstream(target) << "keep me";
  std::filesystem::create_symlink(target, file.temp_path());
  Stored s;
  s.choice = Choice::Device;
  file.save(s, 1);
  EXPECT_EQ(base::fs::read_all(target).value(), "keep me");
  EXPECT_FALSE(std::filesystem::is_symlink(file.path()));
  EXPECT_EQ(file.load().choice, Choice::Device);
}

TEST(StoredFile, ConcurrentSavesAlwaysLeaveAWholeFileWithTheNewestRecord) {
  TempDir dir;
  StateFile file(dir.path());
  std::atomic<std::uint64_t> generation{0};
  std::mutex hub;  // stands for the hub lock: the generation is taken where the copy is made
  auto writer = [&] {
    for (int i = 0; i < 1000; ++i) {
      Stored copy;
      std::uint64_t gen = 0;
      {
        std::lock_guard lock(hub);
        gen = ++generation;
        copy.testing = std::to_string(gen);
        copy.speeds.assign(gen % 7, speed_result(std::string(speed::kWhisperEngine), std::to_string(gen)));
      }
      file.save(copy, gen);
    }
  };
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      auto text = base::fs::read_all(file.path());
      if (text && !base::json::parse(*text)) ++torn;
    }
  });
  std::thread a(writer), b(writer);
  a.join();
  b.join();
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(file.load().testing, "2000");
}

TEST(ChosenModels, MadeOnlyFromUsableFoundModels) {
  found::FoundModel ggml;
  ggml.path = "/m/ggml-large-v3-q5_0.bin";
  ggml.name = "ggml-large-v3-q5_0.bin";
  ggml.model = "Whisper large-v3";
  ggml.sha256 = std::string(model::kCatalogue[1].sha256);
  ggml.catalogue = model::kCatalogue[1];
  ggml.serves = classify::Serves::ArabicAndEnglish;
  ggml.bytes = 5;
  auto made = ChosenModel::of(ggml);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->name, "ggml-large-v3-q5_0");
  EXPECT_EQ(made->variant, "q5_0");
  EXPECT_EQ(made->sha256, model::kCatalogue[1].sha256);

  auto kit = ggml;
  kit.format = classify::Format::Whisperkit;
  kit.catalogue.reset();
  kit.name = "openai_whisper-large-v3";
  kit.sha256 = "coreml-1234";
  EXPECT_EQ(ChosenModel::of(kit)->name, "openai_whisper-large-v3");
  EXPECT_EQ(ChosenModel::of(kit)->variant, "");

  auto unmatched = ggml, with_reason = ggml, no_digest = ggml, no_serves = ggml;
  unmatched.catalogue.reset();
  with_reason.reason = classify::Reason::Turbo;
  no_digest.sha256.reset();
  no_serves.serves.reset();
  for (const auto& m : {unmatched, with_reason, no_digest, no_serves}) EXPECT_FALSE(ChosenModel::of(m));
}

TEST(ChosenModels, CoreMlDescriptionFollowsTheFormat) {
  auto m = chosen();
  EXPECT_FALSE(m.core_ml("/x"));
  m.format = classify::Format::CoreMl;
  m.serves = classify::Serves::English;
  auto d = m.core_ml("/resolved");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->path, "/resolved");
  EXPECT_TRUE(d->english_only);
  EXPECT_EQ(d->provider, classify::Provider::Fluidaudio);
  m.format = classify::Format::Whisperkit;
  m.serves = classify::Serves::ArabicAndEnglish;
  EXPECT_EQ(m.core_ml("/r")->provider, classify::Provider::Whisperkit);
  EXPECT_FALSE(m.core_ml("/r")->english_only);
}

TEST(ChoiceReader, AcceptsTheTwoNamesOnly) {
  EXPECT_EQ(choice_from_json("device"), Choice::Device);
  EXPECT_THROW(choice_from_json("local"), base::json::ReadError);
  EXPECT_THROW(choice_from_json(true), base::json::ReadError);
  try {
    choice_from_json("local");
  } catch (const base::json::ReadError& e) {
    EXPECT_EQ(e.text(), "unknown variant `local`, expected `server` or `device`");
  }
}

TEST(DeviceGate, RulesApplyInOrder) {
  using gate::Os;
  using gate::Unable;
  const std::uint64_t enough = gate::kMemoryNeeded;
  const auto catalogue = std::string(model::kDownload.sha256);
  auto passed = speed_result(std::string(speed::kWhisperEngine), base::text::ascii_lower(catalogue));
  auto slow = speed_result(std::string(speed::kWhisperEngine), catalogue, false);
  auto failed = speed::SpeedResult::could_not_run_for(catalogue);
  failed.passed = true;
  struct Case {
    gate::Facts facts;
    std::vector<speed::SpeedResult> speeds;
    std::optional<Unable> want;
  } cases[] = {
      {{enough, Os::Other, false, true}, {}, Unable::NotSupported},
      {{enough, Os::Macos, true, true}, {}, Unable::NeedsAppleSilicon},
      {{0, Os::Macos, true, false}, {}, Unable::NeedsAppleSilicon},
      {{0, Os::Windows, true, false}, {}, Unable::NeedsNewerProcessor},
      {{enough - 1, Os::Macos, false, true}, {}, Unable::NeedsMemory},
      {{enough, Os::Macos, false, true}, {}, std::nullopt},
      {{enough, Os::Windows, true, true}, {passed}, std::nullopt},
      {{enough, Os::Macos, false, true}, {slow}, Unable::TooSlow},
      {{enough, Os::Macos, false, true}, {failed}, Unable::TestFailed},
      {{enough - 1, Os::Macos, false, true}, {failed}, Unable::NeedsMemory},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gate::unable(c.facts, c.speeds), c.want) << (c.want ? gate::name(*c.want) : "able");
  }
  EXPECT_EQ(gate::unable(gate::this_computer(), {}), Unable::NotSupported);
  EXPECT_EQ(gate::name(Unable::TestFailed), "test_failed");
}

}  // namespace
}  // namespace movrel_desktop_lib::transcribe
