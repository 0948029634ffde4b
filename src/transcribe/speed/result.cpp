#include "transcribe/speed/result.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace movrel_desktop_lib::transcribe::speed {

namespace {

bool same_digest(std::string_view a, std::string_view b) {
  return base::text::ascii_lower(a) == base::text::ascii_lower(b);
}

bool is_current_id(std::string_view id) { return id == kCoreMlEngineId || id == kWhisperCppEngineId; }

}  // namespace

SpeedResult SpeedResult::could_not_run_for(std::string_view digest) {
  SpeedResult r;
  r.engine_id = std::string(engine_id_for(digest));
  r.model_sha256 = std::string(digest);
  r.could_not_run = true;
  return r;
}

base::json::Value SpeedResult::to_json() const {
  base::json::Value v = base::json::Value::object();
  v["engineId"] = engine_id;
  v["modelSha256"] = model_sha256;
  v["realTimeFactor"] = real_time_factor;
  v["passed"] = passed;
  v["audioMs"] = audio_ms;
  v["tookMs"] = took_ms;
  v["lines"] = lines;
  v["couldNotRun"] = could_not_run;
  v["wrongText"] = wrong_text;
  return v;
}

SpeedResult SpeedResult::from_json(const base::json::Value& v) {
  if (v.is_array()) base::json::wrong_type(v, "struct SpeedResult with 9 elements");
  const base::json::Object o(v, "struct SpeedResult");
  SpeedResult r;
  // Required keys are read in this order so that a reader names the first one missing.
  r.engine_id = o.req<std::string>("engineId");
  r.real_time_factor = o.req<double>("realTimeFactor");
  r.passed = o.req<bool>("passed");
  r.audio_ms = o.req<std::uint64_t>("audioMs");
  r.took_ms = o.req<std::uint64_t>("tookMs");
  r.lines = o.req<std::uint64_t>("lines");
  r.model_sha256 = o.or_default<std::string>("modelSha256", {});
  r.could_not_run = o.or_default("couldNotRun", false);
  r.wrong_text = o.or_default("wrongText", false);
  return r;
}

std::string_view engine_id_for(std::string_view digest) {
  return digest.size() > 6 && digest.starts_with("coreml-") ? kCoreMlEngineId : kWhisperCppEngineId;
}

void record(std::vector<SpeedResult>& results, SpeedResult result) {
  std::erase_if(results, [&](const SpeedResult& r) {
    return (r.engine_id == result.engine_id && same_digest(r.model_sha256, result.model_sha256)) ||
           !is_current_id(r.engine_id);
  });
  results.push_back(std::move(result));
}

std::optional<SpeedResult> current(const std::vector<SpeedResult>& results, std::string_view digest) {
  const std::string_view id = engine_id_for(digest);
  const auto it = std::ranges::find_if(
      results, [&](const SpeedResult& r) { return r.engine_id == id && same_digest(r.model_sha256, digest); });
  if (it == results.end()) return std::nullopt;
  return *it;
}

void upgrade(SpeedResult& result, std::string_view digest) {
  if (!result.model_sha256.empty()) return;
  result.model_sha256 = std::string(digest);
  if (result.engine_id == kOldEngineId) result.engine_id = std::string(kWhisperCppEngineId);
}

std::string upgrade_mark(std::string_view mark, std::string_view digest) {
  if (mark != kOldEngineId) return std::string(mark);
  return std::string(engine_id_for(digest)) + "/" + std::string(digest);
}

}  // namespace movrel_desktop_lib::transcribe::speed
