#pragma once
// Which language a track speaks, from an energy-based speech finder and up to eight 30 s probes
// that the speech engine rates, voted among the languages the workspace expects. Also which
// further languages are worth a second try in the repair pass.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "api/types/enums.hpp"
#include "transcribe/engine/speech_engine.hpp"

namespace movrel_desktop_lib::transcribe::lang {

using api::types::Language;
using SpeechSpan = std::pair<double, double>;  // seconds
struct WindowResult {
  Language language;
  double score = 0;
};
struct LanguagePlan {
  std::vector<std::optional<Language>> recovery;  // none: the engine decides
  std::optional<Language> language;
  bool operator==(const LanguagePlan&) const = default;
};
struct Stopped {};

using RateFn = std::function<std::expected<engine::LanguageProbs, engine::EngineError>(std::span<const float>)>;

std::vector<SpeechSpan> speech_spans(std::span<const std::int16_t> samples);
std::vector<double> probe_starts(std::size_t max_count, double duration, double window);
std::vector<Language> allowed(std::span<const Language> expected);
std::pair<std::optional<Language>, std::vector<Language>> plan_language(std::span<const WindowResult> results,
                                                                        std::size_t min_count, double threshold);
std::expected<LanguagePlan, Stopped> detect_track_language(std::span<const std::int16_t> samples,
                                                           std::span<const SpeechSpan> spans,
                                                           std::span<const Language> expected, const RateFn& rate,
                                                           const engine::StopTest& stop);

}  // namespace movrel_desktop_lib::transcribe::lang
