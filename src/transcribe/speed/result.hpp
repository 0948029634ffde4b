#pragma once
// The outcome of timing a model on a known recording, and the rules that keep a list of them: one
// result per engine and model, results of an engine id no longer used dropped, and the older form
// of a result (the model named inside the id, no digest) migrated when it is read.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace movrel_desktop_lib::transcribe::speed {

inline constexpr std::string_view kCoreMlEngineId = "movrel-coreml-1/pass-1";
inline constexpr std::string_view kWhisperCppEngineId = "whisper.cpp-1.8.3/pass-1";
inline constexpr std::string_view kOldEngineId = "whisper.cpp-1.8.3/ggml-large-v3-q5_0/pass-1";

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

  static SpeedResult could_not_run_for(std::string_view digest);

  // The nine keys "engineId" … "wrongText" in declaration order.
  base::json::Value to_json() const;
  // Any key order, unknown keys skipped; "modelSha256", "couldNotRun" and "wrongText" may be absent.
  static SpeedResult from_json(const base::json::Value& v);
  bool operator==(const SpeedResult&) const = default;
};

// The engine a model's results are measured and looked up under, from its digest text: the
// helper's id for a "coreml-" identity longer than the prefix alone, whisper.cpp's otherwise.
std::string_view engine_id_for(std::string_view digest);

// Keeps `result` as the one result of its engine and model; drops results of retired engine ids.
void record(std::vector<SpeedResult>& results, SpeedResult result);
// The result of the model's current engine, digests compared ignoring ASCII case.
std::optional<SpeedResult> current(const std::vector<SpeedResult>& results, std::string_view digest);
// Gives a result without digest the digest it was measured with, and the current id for the old one.
void upgrade(SpeedResult& result, std::string_view digest);
// The test mark in its current form ("{engine id}/{digest}").
std::string upgrade_mark(std::string_view mark, std::string_view digest);

}  // namespace movrel_desktop_lib::transcribe::speed
