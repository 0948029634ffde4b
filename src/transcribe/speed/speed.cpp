#include "transcribe/speed/speed.hpp"

#include <algorithm>
#include <array>

#include "base/text.hpp"

namespace movrel_desktop_lib::transcribe::speed {

namespace {

namespace json = base::json;

constexpr std::string_view kWhat = "struct SpeedResult";
constexpr std::string_view kWhatSeq = "struct SpeedResult with 9 elements";

bool is_current(std::string_view id) { return id == kCoreMlEngine || id == kWhisperEngine; }

SpeedResult from_array(const json::Value& v) {
  const std::size_t n = v.size();
  const auto at = [&](std::size_t i) -> const json::Value* { return i < n ? &v[i] : nullptr; };
  const auto required = [&](std::size_t i) -> const json::Value& {
    if (i >= n) throw json::ReadError("invalid length " + std::to_string(n) + ", expected " + std::string(kWhatSeq));
    return v[i];
  };
  if (n > 9) throw json::ReadError("invalid length " + std::to_string(n) + ", expected fewer elements in array");
  SpeedResult r;
  r.engine_id = json::get<std::string>(required(0));
  if (const auto* x = at(1)) r.model_sha256 = json::get<std::string>(*x);
  r.real_time_factor = json::get<double>(required(2));
  r.passed = json::get<bool>(required(3));
  r.audio_ms = json::get<std::uint64_t>(required(4));
  r.took_ms = json::get<std::uint64_t>(required(5));
  r.lines = json::get<std::uint64_t>(required(6));
  if (const auto* x = at(7)) r.could_not_run = json::get<bool>(*x);
  if (const auto* x = at(8)) r.wrong_text = json::get<bool>(*x);
  return r;
}

}  // namespace

std::string_view engine_for(std::string_view digest) {
  return digest.size() > 6 && digest.starts_with("coreml-") ? kCoreMlEngine : kWhisperEngine;
}

bool same_digest(std::string_view a, std::string_view b) {
  return a.size() == b.size() && base::text::ascii_lower(a) == base::text::ascii_lower(b);
}

SpeedResult SpeedResult::could_not_run_for(std::string digest) {
  SpeedResult r;
  r.engine_id = std::string(engine_for(digest));
  r.model_sha256 = std::move(digest);
  r.could_not_run = true;
  return r;
}

json::Value SpeedResult::to_json() const {
  json::Value v = json::Value::object();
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

SpeedResult SpeedResult::from_json(const json::Value& v) {
  if (v.is_array()) return from_array(v);
  const json::Object o(v, kWhat);
  SpeedResult r;
  // Required keys are read in this order, so the first one missing is the one named.
  r.engine_id = o.req<std::string>("engineId");
  r.model_sha256 = o.or_default<std::string>("modelSha256", "");
  r.real_time_factor = o.req<double>("realTimeFactor");
  r.passed = o.req<bool>("passed");
  r.audio_ms = o.req<std::uint64_t>("audioMs");
  r.took_ms = o.req<std::uint64_t>("tookMs");
  r.lines = o.req<std::uint64_t>("lines");
  r.could_not_run = o.or_default("couldNotRun", false);
  r.wrong_text = o.or_default("wrongText", false);
  return r;
}

std::expected<Timed, engine::EngineError> run_with_text(engine::SpeechEngine& engine, std::string_view digest,
                                                        std::span<const float> samples, const clock::Clock& clock,
                                                        const engine::StopTest& cancel) {
  if (auto ready = engine.prepare(cancel); !ready) return std::unexpected(ready.error());
  // Loading the model is left out: only the transcription itself is timed.
  const std::uint64_t start = clock.mono_ms();
  auto segments = engine.transcribe(samples, api::types::Language::En, cancel);
  if (!segments) return std::unexpected(segments.error());
  const std::uint64_t end = clock.mono_ms();

  Timed out;
  for (std::size_t i = 0; i < segments->size(); ++i) {
    if (i > 0) out.heard += ' ';
    out.heard += (*segments)[i].text;
  }
  SpeedResult& r = out.result;
  r.engine_id = std::string(engine_for(digest));
  r.model_sha256 = std::string(digest);
  r.took_ms = end >= start ? end - start : 0;
  const std::uint64_t milli_samples = static_cast<std::uint64_t>(samples.size()) * 1000;
  r.audio_ms = milli_samples / 16000;
  if (milli_samples >= 16000) {
    r.real_time_factor = static_cast<double>(r.took_ms) / static_cast<double>(r.audio_ms);
    r.passed = r.took_ms <= r.audio_ms;
  } else {
    r.real_time_factor = std::numeric_limits<double>::max();
    r.passed = false;
  }
  r.lines = segments->size();
  return out;
}

void record(std::vector<SpeedResult>& stored, SpeedResult result) {
  std::erase_if(stored, [&](const SpeedResult& s) {
    return (s.engine_id == result.engine_id && same_digest(s.model_sha256, result.model_sha256)) ||
           !is_current(s.engine_id);
  });
  stored.push_back(std::move(result));
}

const SpeedResult* current(const std::vector<SpeedResult>& stored, std::string_view digest) {
  const auto id = engine_for(digest);
  auto it = std::ranges::find_if(
      stored, [&](const SpeedResult& s) { return s.engine_id == id && same_digest(s.model_sha256, digest); });
  return it == stored.end() ? nullptr : &*it;
}

void upgrade(SpeedResult& result, std::string_view digest) {
  if (!result.model_sha256.empty()) return;
  result.model_sha256 = std::string(digest);
  if (result.engine_id == kOldWhisperEngine) result.engine_id = std::string(kWhisperEngine);
}

std::string mark_for(std::string_view digest) { return std::string(engine_for(digest)) + "/" + std::string(digest); }

std::string upgrade_mark(std::string_view mark, std::string_view digest) {
  return mark == kOldWhisperEngine ? mark_for(digest) : std::string(mark);
}

}  // namespace movrel_desktop_lib::transcribe::speed
