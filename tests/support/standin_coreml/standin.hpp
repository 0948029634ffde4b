#pragma once
// A stand-in speech runtime for tests. The program standin-coreml serves with it, scripted by the
// file that the environment variable MOVREL_COREML_STANDIN names (JSON, every member optional):
//   "load_error":      {"error": .., "message": ..}  the load fails with this
//   "load_delay_ms":   wait before loading (the ready line comes later)
//   "answer_delay_ms": wait before each answer
//   "language":        the language "heard" when the request leaves it open ("en" by default)
//   "texts":           segment texts, used in turn
//   "avg_logprob":     each segment's avgLogprob (-0.25 by default; null leaves it out)
//   "probs":           the detect answer (by default 0.9 for "language", 0.1 for the other)
//   "errors":          {"transcribe"|"detect": {"error": .., "message": ..}} error answers
// Segments follow the audio: one per stretch whose loudness stands above silence, so tests can
// tell that the audio file was read sample for sample.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/standin_coreml/runtime.hpp"

namespace standin_coreml {

inline constexpr const char* kStandinVariable = "MOVREL_COREML_STANDIN";

struct StandinScript {
  std::optional<Failure> load_error;
  std::chrono::milliseconds load_delay{0};
  std::chrono::milliseconds answer_delay{0};
  std::string language = "en";
  std::vector<std::string> texts{"hello from the stand-in engine"};
  std::optional<double> avg_logprob = -0.25;
  std::map<std::string, double> probs;  // empty: the default above
  std::map<std::string, Failure> errors;
};

std::expected<StandinScript, Failure> read_standin_script(const std::string& path);

// Checks that the model (and tokenizer) paths exist, as a real runtime would before loading.
Loader standin_loader(StandinScript script);

// The voiced stretches of 16 kHz audio, in seconds.
std::vector<std::pair<double, double>> voiced_stretches(std::span<const float> samples);

}  // namespace standin_coreml
