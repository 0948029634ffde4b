#include "transcribe/engine/speech_engine.hpp"

namespace movrel_desktop_lib::transcribe::engine {

std::string EngineError::message() const {
  switch (kind_) {
    case Kind::Stopped: return "stopped";
    case Kind::Load: return "the model could not be loaded: " + detail_;
    case Kind::Pass: return "the pass failed: " + detail_;
    case Kind::EnglishOnly: return "an English-only model heard " + detail_;
  }
  return detail_;
}

std::expected<LanguageProbs, EngineError> SpeechEngine::language_probs(std::span<const float> samples) {
  static const StopTest never = [] { return false; };
  return language_probs_until(samples, never);
}

std::string_view language_code(Language language) {
  return api::types::EnumNames<Language>::names[static_cast<std::size_t>(language)];
}

std::string engine_id(const SpeechEngine& engine) {
  std::string id(engine.provider());
  id += '/';
  id += engine.model();
  return id;
}

}  // namespace movrel_desktop_lib::transcribe::engine
