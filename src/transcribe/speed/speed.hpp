#pragma once
// Speed results: how fast a model transcribed the known sample on this computer, kept one per
// engine and model in the transcriber's state file. The engine id a result belongs to follows
// from the model's digest text, so a CoreML model and a whisper.cpp file never share results.
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "clock/clock.hpp"
#include "transcribe/engine/speech_engine.hpp"

namespace movrel_desktop_lib::transcribe::speed {

inline constexpr std::string_view kCoreMlEngine = "movrel-coreml-1/pass-1";
inline constexpr std::string_view kWhisperEngine = "whisper.cpp-1.8.3/pass-1";
// Results of this older form named the model inside the id and had no digest.
inline constexpr std::string_view kOldWhisperEngine = "whisper.cpp-1.8.3/ggml-large-v3-q5_0/pass-1";

// The id a model's results are measured and looked up under.
std::string_view engine_for(std::string_view digest);

struct SpeedResult {
  std::string engine_id;
  std::string model_sha256;
  double real_time_factor = 0;
  bool passed = false;
  std::uint64_t audio_ms = 0;
  std::uint64_t took_ms = 0;
  std::uint64_t lines = 0;
  bool could_not_run = false;
  bool wrong_text = false;

  static SpeedResult could_not_run_for(std::string digest);

  // The nine keys in declaration order.
  base::json::Value to_json() const;
  // An object in any key order (unknown keys skipped) or an array of the fields in order.
  static SpeedResult from_json(const base::json::Value& v);
  bool operator==(const SpeedResult&) const = default;
};

struct Timed {
  SpeedResult result;
  std::string heard;  // the segments' texts joined with one space
};

// Prepares the engine (not timed), then times one English transcription of `samples` (16 kHz).
std::expected<Timed, engine::EngineError> run_with_text(engine::SpeechEngine& engine, std::string_view digest,
                                                        std::span<const float> samples, const clock::Clock& clock,
                                                        const engine::StopTest& cancel);

// Keeps one result per engine and model, and none under an id that is no longer current.
void record(std::vector<SpeedResult>& stored, SpeedResult result);
const SpeedResult* current(const std::vector<SpeedResult>& stored, std::string_view digest);
// Gives an old result without a digest the digest it was measured with, and the current id.
void upgrade(SpeedResult& result, std::string_view digest);
// The test mark ("{engine id}/{digest}") of an old mark that named only the old engine.
std::string upgrade_mark(std::string_view mark, std::string_view digest);
// "{engine id}/{digest}".
std::string mark_for(std::string_view digest);

// ASCII letters compared without case, every other byte exactly.
bool same_digest(std::string_view a, std::string_view b);

}  // namespace movrel_desktop_lib::transcribe::speed
