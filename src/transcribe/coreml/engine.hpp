#pragma once
// The speech engine of this computer: it runs the helper program as a child process and speaks
// one JSON object per line with it over its standard streams. One engine runs one model and owns
// at most one helper at a time; the helper is started on first use, kept between requests, and
// killed when it misbehaves, when the engine is ended and when the engine is dropped.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/json.hpp"
#include "transcribe/engine/speech_engine.hpp"
#include "transcribe/found/classify.hpp"

namespace movrel_desktop_lib::transcribe::coreml {

using engine::EngineError;
using engine::Language;
using engine::StopTest;

struct CoreMlModel {
  std::filesystem::path path;
  std::string name;
  std::optional<std::filesystem::path> tokenizer;
  bool english_only = false;
  found::classify::Provider provider = found::classify::Provider::Whisperkit;
  bool operator==(const CoreMlModel&) const = default;
};

// "whisper.cpp", "whisperkit", "fluidaudio": the helper's command-line names.
std::string_view provider_name(found::classify::Provider provider);

struct Limits {
  std::chrono::milliseconds load{900'000};
  std::chrono::milliseconds answer{120'000};
  double per_audio_second = 3.0;
  // The answer limit of a request over `samples` samples of 16 kHz audio.
  std::chrono::milliseconds answer_for(std::size_t samples) const;
};

// The helper's command line, in order.
std::vector<std::string> helper_args(const CoreMlModel& model);

// Segments from a "transcribe" answer.
std::expected<engine::Segments, EngineError> segments_of(const base::json::Value& answer,
                                                         std::optional<Language> asked);

// Removes request audio and check clips that a crash left in the work folder.
void sweep(const std::filesystem::path& folder);

struct Running;

class CoreMlEngine final : public engine::SpeechEngine {
 public:
  CoreMlEngine(std::filesystem::path program, CoreMlModel model, std::filesystem::path work, Limits limits);
  ~CoreMlEngine() override;
  CoreMlEngine(const CoreMlEngine&) = delete;
  CoreMlEngine& operator=(const CoreMlEngine&) = delete;

  std::string_view model() const override { return model_.name; }
  std::string_view provider() const override { return provider_name(model_.provider); }
  std::expected<engine::Segments, EngineError> transcribe(std::span<const float> samples,
                                                          std::optional<Language> language,
                                                          const StopTest& stop) override;
  std::expected<engine::LanguageProbs, EngineError> language_probs_until(std::span<const float> samples,
                                                                         const StopTest& stop) override;
  bool serves(Language language) const override;
  bool can_detect() const override { return model_.provider == found::classify::Provider::Whisperkit; }
  std::expected<void, EngineError> prepare(const StopTest& stop) override;
  void end() override;

  // The live helper's process id, 0 when none runs.
  std::uint32_t pid() const { return pid_.load(); }

 private:
  std::expected<Running*, EngineError> ready(const StopTest& stop);
  std::expected<base::json::Value, EngineError> request(std::string_view op, std::span<const float> samples,
                                                        std::optional<Language> language, const StopTest& stop);
  EngineError failed_to_load(std::string text);
  void kill(std::unique_ptr<Running> running);

  const std::filesystem::path program_;
  const CoreMlModel model_;
  const std::filesystem::path work_;
  const Limits limits_;
  std::mutex live_m_;  // the engine lock: held for a whole request
  std::unique_ptr<Running> live_;
  std::atomic<std::uint64_t> next_id_{1};
  std::mutex failure_m_;  // taken after the engine lock, never before
  std::optional<std::string> load_failure_;
  std::mutex signal_m_;  // orders `end`'s signal against the clearing of the pid before a reap
  std::atomic<std::uint32_t> pid_{0};
};

using CoreMlFactory = std::function<std::shared_ptr<engine::SpeechEngine>(const CoreMlModel&)>;
using ModelFileFactory = std::function<std::expected<std::shared_ptr<engine::SpeechEngine>, EngineError>(
    const std::filesystem::path&, std::string_view)>;

// Engines over `program`, with request audio in `work` and the standard limits. Starts nothing.
CoreMlFactory core_ml_factory(std::filesystem::path program, std::filesystem::path work);
// This build has no engine for model files: every call fails.
ModelFileFactory model_file_factory();

}  // namespace movrel_desktop_lib::transcribe::coreml
