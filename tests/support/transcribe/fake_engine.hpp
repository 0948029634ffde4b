#pragma once
// A speech engine driven by a script: answers for `transcribe` and `language_probs_until` are
// taken in order from queues (then from a fallback function, then "nothing"), failures are
// scripted the same way, and the stop test is honoured before every answer. With `hold`, a call
// waits (polling the stop test, bounded) until it is stopped or `end` is called, so a test can
// stop work from another thread. Every call is recorded.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "transcribe/engine/speech_engine.hpp"

namespace movrel_desktop_lib::transcribe::testing {

class FakeEngine : public engine::SpeechEngine {
 public:
  using Language = api::types::Language;
  using Answer = std::expected<engine::Segments, engine::EngineError>;
  using Probs = std::expected<engine::LanguageProbs, engine::EngineError>;

  struct Call {
    std::size_t samples = 0;
    std::optional<Language> language;
  };

  explicit FakeEngine(std::string provider = "whisper.cpp", std::string model = "fake-large-v3")
      : provider_(std::move(provider)), model_(std::move(model)) {}

  // --- script (set before use, or under the test's own ordering) ---
  std::deque<Answer> answers;
  std::function<Answer(std::span<const float>, std::optional<Language>)> on_transcribe;
  std::deque<Probs> probs;
  std::function<Probs(std::span<const float>)> on_probs;
  std::set<Language> served{Language::Ar, Language::En};
  bool detects = true;
  std::optional<engine::EngineError> load_error;  // prepare and every pass fail with it
  bool hold = false;                               // calls wait until stopped or ended
  // Answers the stop test itself from the n-th transcribe call on (1-based), as a worker's stop
  // request arriving mid-track would.
  std::size_t stop_from_call = 0;

  // --- what happened ---
  std::vector<Call> transcribe_calls() const {
    std::lock_guard lock(mu_);
    return transcribe_calls_;
  }
  std::vector<Call> probe_calls() const {
    std::lock_guard lock(mu_);
    return probe_calls_;
  }
  int prepares() const {
    std::lock_guard lock(mu_);
    return prepares_;
  }
  bool ended() const {
    std::lock_guard lock(mu_);
    return ended_;
  }

  std::string_view model() const override { return model_; }
  std::string_view provider() const override { return provider_; }
  bool serves(Language language) const override { return language == Language::En || served.contains(language); }
  bool can_detect() const override { return detects; }

  Answer transcribe(std::span<const float> samples, std::optional<Language> language,
                    const engine::StopTest& stop) override {
    std::size_t n = 0;
    {
      std::lock_guard lock(mu_);
      transcribe_calls_.push_back({samples.size(), language});
      n = transcribe_calls_.size();
    }
    if (stop_from_call != 0 && n >= stop_from_call) return std::unexpected(engine::EngineError::stopped());
    if (auto e = wait(stop)) return std::unexpected(*e);
    if (language && !serves(*language)) {
      return std::unexpected(engine::EngineError::english_only(std::string(engine::language_code(*language))));
    }
    std::lock_guard lock(mu_);
    if (!answers.empty()) {
      Answer a = std::move(answers.front());
      answers.pop_front();
      return a;
    }
    if (on_transcribe) return on_transcribe(samples, language);
    return engine::Segments{};
  }

  Probs language_probs_until(std::span<const float> samples, const engine::StopTest& stop) override {
    {
      std::lock_guard lock(mu_);
      probe_calls_.push_back({samples.size(), std::nullopt});
    }
    if (!detects) return std::unexpected(engine::EngineError::pass("this model cannot detect languages"));
    if (auto e = wait(stop)) return std::unexpected(*e);
    std::lock_guard lock(mu_);
    if (!probs.empty()) {
      Probs p = std::move(probs.front());
      probs.pop_front();
      return p;
    }
    if (on_probs) return on_probs(samples);
    return engine::LanguageProbs{{"en", 1.0}};
  }

  std::expected<void, engine::EngineError> prepare(const engine::StopTest& stop) override {
    {
      std::lock_guard lock(mu_);
      ++prepares_;
    }
    if (stop()) return std::unexpected(engine::EngineError::stopped());
    if (load_error) return std::unexpected(*load_error);
    return {};
  }

  void end() override {
    {
      std::lock_guard lock(mu_);
      ended_ = true;
    }
    cv_.notify_all();
  }

 private:
  // The failure a call ends with before its scripted answer, if any.
  std::optional<engine::EngineError> wait(const engine::StopTest& stop) {
    if (stop()) return engine::EngineError::stopped();
    if (load_error) return load_error;
    if (!hold) return std::nullopt;
    std::unique_lock lock(mu_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ended_) {
      lock.unlock();
      if (stop()) return engine::EngineError::stopped();
      lock.lock();
      if (std::chrono::steady_clock::now() > deadline) return engine::EngineError::pass("the fake was never stopped");
      cv_.wait_for(lock, std::chrono::milliseconds(2));
    }
    return engine::EngineError::pass("the engine was ended");
  }

  std::string provider_;
  std::string model_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Call> transcribe_calls_;
  std::vector<Call> probe_calls_;
  int prepares_ = 0;
  bool ended_ = false;
};

}  // namespace movrel_desktop_lib::transcribe::testing
