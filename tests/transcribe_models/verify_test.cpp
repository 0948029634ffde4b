// Looking again at a found model before use, against a scripted file layer and a recording hub.
#include "transcribe/found/verify.hpp"

#include <unistd.h>

#include <cctype>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "fake_fs.hpp"
#include "support/clock/fake_clock.hpp"
#include "transcribe/found/hash_cache.hpp"

namespace movrel_desktop_lib::transcribe::found {
namespace {

using testing::FakeFs;

constexpr std::uint64_t kQ5Bytes = 1'081'140'203;
constexpr std::string_view kQ5Sha = "d75795ecff3f83b5faa89d1900604ad8c780abd5739fae406de19f23ecd98ad1";
const std::string kKit = "/models/argmaxinc/whisperkit-coreml/openai_whisper-large-v3";

class RecordingHub final : public VerifyHub {
 public:
  explicit RecordingHub(::movrel_desktop_lib::testing::FakeClock& clock) : clock_(clock) {}
  Taken taken;
  std::uint64_t step_ms = 0;  // the clock moves this far whenever the stop test is asked
  bool stop = false;

  std::vector<std::optional<Checking>> checking;
  std::vector<std::pair<fs::Path, std::uint64_t>> rehashed;
  std::vector<std::optional<FileProblem>> outcomes;
  std::vector<std::string> english_calls;

  Taken found() override { return taken; }
  Taken english() override { return taken; }
  bool stopping() override {
    clock_.advance(step_ms);
    return stop;
  }
  void set_checking(std::optional<Checking> c) override { checking.push_back(std::move(c)); }
  void found_rehashed(const fs::Path& path, std::uint64_t ms) override { rehashed.emplace_back(path, ms); }
  void found_outcome(std::optional<FileProblem> p) override { outcomes.push_back(p); }
  void english_usable(const ChosenFile& m) override { english_calls.push_back("usable " + m.path.string()); }
  void english_problem(FileProblem p, const ChosenFile& m) override {
    english_calls.push_back(std::string(debug_name(p)) + " " + m.path.string());
  }

 private:
  ::movrel_desktop_lib::testing::FakeClock& clock_;
};

class VerifyTest : public ::testing::Test {
 protected:
  VerifyTest() {
    files->file("/data/q5.bin", kQ5Bytes, 500);
    files->dir("/secret", true);
    files->file("/secret/q5.bin", kQ5Bytes, 500);
    files->file("/Users/ann/Documents/q5.bin", kQ5Bytes, 500);
    for (const char* bundle : {"MelSpectrogram", "AudioEncoder", "TextDecoder"}) {
      for (const char* file : {"coremldata.bin", "model.mil", "weights/weight.bin"}) {
        files->file(kKit + "/" + bundle + ".mlmodelc/" + file, 100, 7);
      }
    }
    files->file("/models/openai/whisper-large-v3/tokenizer.json", 3, 9);
    files->file("/models/openai/whisper-large-v3/tokenizer_config.json", 2, 8);
    std::filesystem::create_directories(dir);
  }
  ~VerifyTest() override { std::filesystem::remove_all(dir); }

  ChosenFile whisper(std::string path = "/data/q5.bin") const {
    return {.path = path, .name = "ggml-large-v3-q5_0", .variant = "q5_0", .model = "large-v3",
            .sha256 = std::string(kQ5Sha), .bytes = kQ5Bytes, .modified_ms = 500,
            .source = {.app = "Some App", .folder = "/data"}, .format = classify::Format::WhisperCpp};
  }
  ChosenFile kit() const {
    const auto files_now = finder.core_ml_files(kKit, classify::Provider::Whisperkit, "large-v3", 0);
    return {.path = kKit, .name = "large-v3", .variant = std::nullopt, .model = "large-v3",
            .sha256 = files_now->fingerprint, .bytes = 0, .modified_ms = 0, .source = {},
            .format = classify::Format::Whisperkit};
  }
  VerifyDeps deps() { return {finder, clock, cache_lock, dir / "found-models.json"}; }

  std::shared_ptr<FakeFs> files = std::make_shared<FakeFs>();
  Finder finder{files, [] {
                  places::Env env;
                  env.home = "/Users/ann";
                  return env;
                }(),
                {}, model::kCatalogue};
  ::movrel_desktop_lib::testing::FakeClock clock;
  std::mutex cache_lock;
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("movrel-verify-" + std::to_string(::getpid()));
  RecordingHub hub{clock};
};

TEST_F(VerifyTest, FoundModelsThatNeedNoDigest) {
  const auto upper = [&] {
    auto m = whisper();
    std::ranges::transform(m.sha256, m.sha256.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
    return m;
  };
  const auto with = [&](auto change) {
    auto m = whisper();
    change(m);
    return m;
  };
  auto changed_kit = kit();
  changed_kit.sha256 += "x";
  const struct {
    const char* name;
    std::optional<ChosenFile> model;
    std::uint8_t consent;
    std::uint8_t answer;
    std::vector<std::optional<FileProblem>> outcomes;
  } cases[] = {
      {"no found model", std::nullopt, 0, kUsable, {}},
      {"unchanged", whisper(), kKeepOut, kUsable, {std::nullopt}},
      {"digest in capitals", upper(), kKeepOut, kUsable, {std::nullopt}},
      {"missing file", with([](ChosenFile& m) { m.path = "/data/other.bin"; }), 0, kDropped,
       {FileProblem::FoundGone}},
      {"not a catalogue file", with([](ChosenFile& m) { m.bytes -= 1; }), 0, kDropped, {FileProblem::FoundChanged}},
      {"a turbo row's size and digest", with([](ChosenFile& m) {
         m.bytes = model::kCatalogue[2].bytes;
         m.sha256 = std::string(model::kCatalogue[2].sha256);
       }), 0, kDropped, {FileProblem::FoundChanged}},
      {"not standing beats protected", with([](ChosenFile& m) {
         m.path = "/Users/ann/Documents/q5.bin";
         m.bytes -= 1;
       }), kKeepOut, kDropped, {FileProblem::FoundChanged}},
      {"refused folder", whisper("/secret/q5.bin"), 0, kWait, {FileProblem::FoundNotAllowed}},
      {"protected area", whisper("/Users/ann/Documents/q5.bin"), kKeepOut, kProtected, {}},
      {"protected area opened", whisper("/Users/ann/Documents/q5.bin"), 0, kUsable, {std::nullopt}},
      {"core ml unchanged", kit(), 0, kUsable, {std::nullopt}},
      {"core ml changed", changed_kit, 0, kDropped, {FileProblem::FoundChanged}},
  };
  for (const auto& c : cases) {
    RecordingHub h{clock};
    h.taken = {c.model, c.consent};
    EXPECT_EQ(verify_found(h, deps()), c.answer) << c.name;
    EXPECT_EQ(h.outcomes, c.outcomes) << c.name;
    EXPECT_TRUE(h.checking.empty()) << c.name;
  }
  // A file whose size differs from the chosen one's.
  files->file("/data/q5.bin", kQ5Bytes + 1, 500);
  hub.taken = {whisper(), 0};
  EXPECT_EQ(verify_found(hub, deps()), kDropped);
  EXPECT_EQ(hub.outcomes, (std::vector<std::optional<FileProblem>>{FileProblem::FoundChanged}));
}

TEST_F(VerifyTest, ANewTimeMeansASecondDigest) {
  base::log::Capture log;
  files->file("/data/q5.bin", kQ5Bytes, 900);
  files->digests["/data/q5.bin"] = std::string(kQ5Sha);
  hub.taken = {whisper(), 0};
  EXPECT_EQ(verify_found(hub, deps()), kUsable);
  EXPECT_TRUE(log.has("the model in use changed on the disk: it is checked again", "movrel_desktop_lib::transcribe"));
  EXPECT_EQ(hub.rehashed, (std::vector<std::pair<fs::Path, std::uint64_t>>{{"/data/q5.bin", 900}}));
  EXPECT_EQ(hub.outcomes, (std::vector<std::optional<FileProblem>>{std::nullopt}));
  const auto cache = HashCache::load(dir / "found-models.json");
  ASSERT_EQ(cache.entries.size(), 1u);
  EXPECT_EQ(cache.entries[0], (CacheEntry{"/data/q5.bin", kQ5Bytes, 900, std::string(kQ5Sha)}));
  ASSERT_FALSE(hub.checking.empty());
  EXPECT_EQ(hub.checking.back(), std::nullopt);

  const struct {
    const char* name;
    std::expected<std::string, std::error_code> digest;
    bool stop;
    std::uint8_t answer;
    std::vector<std::optional<FileProblem>> outcomes;
  } cases[] = {
      {"another digest", std::string(64, 'a'), false, kDropped, {FileProblem::FoundChanged}},
      {"stopped by a meeting", std::string(kQ5Sha), true, kWait, {}},
      {"read refused", std::unexpected(std::make_error_code(std::errc::permission_denied)), false, kWait,
       {FileProblem::FoundNotAllowed}},
      {"read failed", std::unexpected(std::make_error_code(std::errc::io_error)), false, kDropped,
       {FileProblem::FoundGone}},
  };
  for (const auto& c : cases) {
    RecordingHub h{clock};
    h.taken = {whisper(), 0};
    h.stop = c.stop;
    files->digests["/data/q5.bin"] = c.digest;
    EXPECT_EQ(verify_found(h, deps()), c.answer) << c.name;
    EXPECT_EQ(h.outcomes, c.outcomes) << c.name;
    EXPECT_TRUE(h.rehashed.empty()) << c.name;
    ASSERT_FALSE(h.checking.empty()) << c.name;
    EXPECT_EQ(h.checking.back(), std::nullopt) << c.name;
  }
  EXPECT_EQ(HashCache::load(dir / "found-models.json").entries.size(), 1u);
  EXPECT_TRUE(log.has("the model in use cannot be used now: FoundChanged"));
}

TEST_F(VerifyTest, DigestProgressAtMostEveryQuarterSecondWithTheFirstAndLast) {
  constexpr std::uint64_t kMiB = 1u << 20;
  files->file("/data/q5.bin", kQ5Bytes, 900);
  files->digests["/data/q5.bin"] = std::string(kQ5Sha);
  auto m = whisper();
  hub.taken = {m, 0};
  hub.step_ms = 100;
  ASSERT_EQ(verify_found(hub, deps()), kUsable);
  std::vector<std::uint64_t> received;
  for (const auto& c : hub.checking) {
    if (!c) continue;
    received.push_back(c->received);
    EXPECT_EQ(c->total, kQ5Bytes);
    EXPECT_EQ(c->model, "large-v3");
    EXPECT_EQ(c->variant, "q5_0");
    EXPECT_EQ(c->source, m.source);
  }
  // A chunk every 100 ms: the first, then every third chunk (300 ms apart), then the last.
  ASSERT_GE(received.size(), 3u);
  EXPECT_EQ(received[0], kMiB);
  EXPECT_EQ(received[1], 4 * kMiB);
  EXPECT_EQ(received[2], 7 * kMiB);
  EXPECT_EQ(received.back(), kQ5Bytes);
  EXPECT_EQ(received.size(), 1 + (kQ5Bytes / kMiB - 1) / 3 + 1);
}

TEST_F(VerifyTest, TheEnglishModel) {
  base::log::Capture log;
  auto changed = kit();
  changed.sha256 = "fp";
  auto secret = kit();
  secret.path = "/secret/kit";
  auto gone = kit();
  gone.path = "/models/none";
  auto guarded = kit();
  guarded.path = "/Users/ann/Documents/kit";
  files->dir("/Users/ann/Documents/kit");
  const struct {
    const char* name;
    std::optional<ChosenFile> model;
    std::uint8_t consent;
    std::uint8_t answer;
    std::vector<std::string> calls;
  } cases[] = {
      {"none", std::nullopt, 0, kUsable, {}},
      {"unchanged", kit(), kKeepOut, kUsable, {"usable " + kKit}},
      {"changed", changed, 0, kDropped, {"FoundChanged " + kKit}},
      {"refused", secret, 0, kWait, {"FoundNotAllowed /secret/kit"}},
      {"gone", gone, 0, kDropped, {"FoundGone /models/none"}},
      {"protected", guarded, kKeepOut, kProtected, {}},
  };
  for (const auto& c : cases) {
    RecordingHub h{clock};
    h.taken = {c.model, c.consent};
    EXPECT_EQ(verify_english(h, deps()), c.answer) << c.name;
    EXPECT_EQ(h.english_calls, c.calls) << c.name;
  }
  EXPECT_TRUE(log.has("the English model cannot be used now: FoundNotAllowed", "movrel_desktop_lib::transcribe"));
}

}  // namespace
}  // namespace movrel_desktop_lib::transcribe::found
