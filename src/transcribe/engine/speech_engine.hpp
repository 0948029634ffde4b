#pragma once
// The one door to a speech model. Every pass over audio (planning, transcription, repair, speed
// and accuracy tests) goes through `SpeechEngine`, so the pipeline runs on a substitute in tests
// and the real engine can be exchanged.
//
// Rules every engine keeps and every caller relies on:
//  - audio is mono 32-bit floats at 16 kHz, full scale ±1; the engine answers for the whole buffer;
//  - segment times are seconds from the buffer's first sample, in any order, text possibly blank;
//    moving them onto the meeting's timeline is the caller's work;
//  - the stop test is asked repeatedly while the engine waits; when it answers true the operation
//    ends with `EngineError::Stopped`, which is not a failure of the engine;
//  - an engine that does not serve a language fails a request for it with EnglishOnly(code); asked
//    with no language it transcribes in English, and if the model hears another language it fails
//    with EnglishOnly(heard);
//  - every operation may block for long and may be called from several threads; `end` may be
//    called at any time and makes the operation in progress fail.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/types/enums.hpp"
#include "transcribe/engine/device_kind.hpp"
#include "transcribe/loops/seg.hpp"

namespace movrel_desktop_lib::transcribe::engine {

using api::types::Language;

// Answers true when long work is to be abandoned. Borrowed for the length of one call.
using StopTest = std::function<bool()>;

class EngineError {
 public:
  enum class Kind : std::uint8_t {
    Stopped,      // "stopped"
    Load,         // "the model could not be loaded: {}"
    Pass,         // "the pass failed: {}"
    EnglishOnly,  // "an English-only model heard {}" (a language code)
  };
  static EngineError stopped() { return {Kind::Stopped, {}}; }
  static EngineError load(std::string why) { return {Kind::Load, std::move(why)}; }
  static EngineError pass(std::string why) { return {Kind::Pass, std::move(why)}; }
  static EngineError english_only(std::string code) { return {Kind::EnglishOnly, std::move(code)}; }

  Kind kind() const { return kind_; }
  // The reason, or the language code for EnglishOnly; empty for Stopped.
  const std::string& detail() const { return detail_; }
  std::string message() const;
  bool operator==(const EngineError&) const = default;

 private:
  EngineError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

// Language code ("en", "ar", possibly others) to probability.
using LanguageProbs = std::map<std::string, double, std::less<>>;
using Segments = std::vector<loops::Seg>;

class SpeechEngine {
 public:
  virtual ~SpeechEngine() = default;

  virtual std::string_view model() const = 0;
  // "whisper.cpp", "whisperkit" or "fluidaudio" for the helper-driven engine.
  virtual std::string_view provider() const = 0;
  // With a language the engine transcribes in it; with none it decides.
  virtual std::expected<Segments, EngineError> transcribe(std::span<const float> samples,
                                                          std::optional<Language> language, const StopTest& stop) = 0;
  // Exactly `language_probs_until` with a stop test that never answers true.
  std::expected<LanguageProbs, EngineError> language_probs(std::span<const float> samples);
  // How likely each language is; codes other than "en" and "ar" may appear and any may be missing.
  // An engine that cannot detect fails with Pass.
  virtual std::expected<LanguageProbs, EngineError> language_probs_until(std::span<const float> samples,
                                                                         const StopTest& stop) = 0;
  // Every engine serves English.
  virtual bool serves(Language language) const = 0;
  virtual bool can_detect() const = 0;
  // Loads the model now, before any pass.
  virtual std::expected<void, EngineError> prepare(const StopTest& stop) = 0;
  // Stops at once without waiting for the operation in progress, which then fails.
  virtual void end() = 0;
};

// "ar" / "en".
std::string_view language_code(Language language);

// The engine's provider, "/", and its model: partial work is only continued by the same id.
std::string engine_id(const SpeechEngine& engine);

}  // namespace movrel_desktop_lib::transcribe::engine
