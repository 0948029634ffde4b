#include "transcribe/track/track.hpp"

#include <algorithm>
#include <cmath>

#include "transcribe/lang/lang.hpp"

namespace movrel_desktop_lib::transcribe::track {

namespace {

using api::types::Language;
using jobs::Plan;
using jobs::TrackWork;

struct Rebuilt {
  std::vector<std::int16_t> samples;
  std::uint64_t length_ms = 0;
  double duration = 0;
};

std::expected<Rebuilt, TrackError> rebuild(const jobs::Job& job, pieces::Track track) {
  const auto len = timeline::length_ms(job.mic, job.call, job.gaps);
  const auto& own = track == pieces::Track::Mic ? job.mic : job.call;
  auto samples = timeline::build_track(own, len, job.silences(track));
  if (!samples) return std::unexpected(TrackError::timeline(samples.error()));
  const double duration = static_cast<double>(samples->size()) / timeline::kRateHz;
  return Rebuilt{std::move(*samples), len, duration};
}

double speech_seconds(const std::vector<lang::SpeechSpan>& spans) {
  double total = 0;
  for (const auto& [a, b] : spans) total += b - a;
  return total;
}

// Steps 4 to 7 of planning. `strict`: a load failure is noted (and fails planning) and the arabic
// flag is set; otherwise every failure only skips its window.
std::expected<Plan, TrackError> make_plan(engine::SpeechEngine* engine, const jobs::Job& job, const Rebuilt& t,
                                          const engine::StopTest& stop, bool strict) {
  const auto spans = lang::speech_spans(t.samples);
  if (speech_seconds(spans) < kMinSpeechSeconds) return Plan{std::nullopt, {std::nullopt}, false, false};
  if (engine == nullptr) return Plan{std::nullopt, {std::nullopt}, true, false};
  std::optional<std::string> load_failure;
  bool arabic = false;
  const lang::RateFn rate = [&](std::span<const float> s) {
    auto probs = engine->language_probs_until(s, stop);
    if (!probs) {
      if (strict && probs.error().kind() == engine::EngineError::Kind::Load && !load_failure) {
        load_failure = probs.error().detail();
      }
      return probs;
    }
    if (strict) {
      for (const auto& [code, p] : *probs) {
        if (code != "en" && p >= 0.5) arabic = true;
      }
    }
    return probs;
  };
  const auto detected = lang::detect_track_language(t.samples, spans, job.expected_languages, rate, stop);
  if (!detected) return std::unexpected(TrackError::stopped());
  if (load_failure) return std::unexpected(TrackError::load(*load_failure));
  return Plan{detected->language, detected->recovery, true, arabic};
}

std::vector<float> slice(const std::vector<std::int16_t>& s, double from, double to) {
  const auto at = [&](double t) {
    const double x = std::round(std::max(t, 0.0) * timeline::kRateHz);
    return std::min(static_cast<std::size_t>(x), s.size());
  };
  const std::size_t a = at(from), b = at(to);
  std::vector<float> out;
  if (a < b) {
    out.reserve(b - a);
    for (std::size_t i = a; i < b; ++i) out.push_back(s[i] / 32768.0f);
  }
  return out;
}

// Step 3: slices of at most 300 s from doneSec on, each saved.
std::expected<void, TrackError> first_pass(engine::SpeechEngine& engine, const Rebuilt& t, TrackWork& work,
                                           const engine::StopTest& stop, const SaveFn& save,
                                           const ProgressFn& progress) {
  while (work.done_sec < t.duration - 0.01) {
    if (stop()) return std::unexpected(TrackError::stopped());
    double end = std::min(work.done_sec + kSliceSeconds, t.duration);
    auto answer = engine.transcribe(slice(t.samples, work.done_sec, end), work.planned->language, stop);
    if (!answer) return std::unexpected(TrackError::from(answer.error()));
    auto segs = shifted(std::move(*answer), work.done_sec, end);
    loops::sort_segments(segs);
    if (end < t.duration - 0.01 && segs.size() >= 2) {
      // The last segment may be cut by the slice's end: the next slice transcribes it again whole.
      if (segs.back().start > work.done_sec + 1.0) end = segs.back().start;
      segs.pop_back();
    }
    work.segments.insert(work.segments.end(), segs.begin(), segs.end());
    work.done_sec = end;
    save(work);
    progress(std::min(t.duration > 0 ? work.done_sec / t.duration : 1.0, 1.0));
  }
  return {};
}

api::types::DeviceTranscriptRequest body_of(const engine::SpeechEngine& engine, const jobs::Job& job,
                                            pieces::Track track, const TrackWork& work, const loops::Recovery& rec,
                                            engine::DeviceKind kind, std::uint64_t length_ms) {
  api::types::DeviceTranscriptRequest b;
  b.v = 1;
  b.track = track;
  b.language = work.planned->language ? *work.planned->language
                                      : (job.expected_languages.empty() ? Language::Ar : job.expected_languages.front());
  b.engine.provider = std::string(engine.provider());
  b.engine.model = std::string(engine.model());
  b.engine.device_kind = kind;
  b.segments = work.segments;
  b.flagged = rec.flagged;
  b.loop_windows = rec.loop_windows;
  b.recovered = rec.recovered;
  b.audio.duration_ms = length_ms;
  auto pieces_of = track == pieces::Track::Mic ? job.mic : job.call;
  std::stable_sort(pieces_of.begin(), pieces_of.end(), [](const auto& a, const auto& c) { return a.n < c.n; });
  for (const auto& p : pieces_of) b.audio.pieces.push_back({p.n, p.start_offset_ms, p.duration_ms, p.sha256});
  return b;
}

}  // namespace

TrackError TrackError::from(const engine::EngineError& e) {
  switch (e.kind()) {
    case engine::EngineError::Kind::Stopped: return stopped();
    case engine::EngineError::Kind::Load: return load(e.detail());
    case engine::EngineError::Kind::Pass: return TrackError(Kind::Pass, e.message());
    case engine::EngineError::Kind::EnglishOnly: return TrackError(Kind::EnglishOnly, e.detail());
  }
  return TrackError(Kind::Pass, e.message());
}

std::vector<std::optional<Language>> candidate_languages(const engine::SpeechEngine& engine, const Plan& plan) {
  std::vector<std::optional<Language>> out;
  const auto take = [&](std::optional<Language> l) {
    if (std::find(out.begin(), out.end(), l) == out.end()) out.push_back(l);
  };
  for (const auto& entry : plan.recovery) {
    if (!entry) {
      if (engine.serves(Language::Ar)) {
        take(std::nullopt);
      } else if (engine.serves(Language::En)) {
        take(Language::En);
      }
    } else if (engine.serves(*entry)) {
      take(entry);
    }
  }
  return out;
}

std::expected<TrackWork, TrackError> plan_track(engine::SpeechEngine* engine, const jobs::Job& job,
                                                pieces::Track track, TrackWork work, const engine::StopTest& stop,
                                                const SaveFn& save) {
  if (work.planned) return work;
  if (stop()) return std::unexpected(TrackError::stopped());
  auto t = rebuild(job, track);
  if (!t) return std::unexpected(t.error());
  auto plan = make_plan(engine, job, *t, stop, true);
  if (!plan) return std::unexpected(plan.error());
  work.planned = std::move(*plan);
  save(work);
  return work;
}

TrackWork continue_on(TrackWork work, std::string_view engine_id) {
  const bool progress = work.done_sec > 0 || !work.segments.empty();
  if (progress && work.engine != engine_id) {
    work.done_sec = 0;
    work.segments.clear();
  }
  work.engine = std::string(engine_id);
  return work;
}

std::expected<Transcribed, TrackError> transcribe_track(engine::SpeechEngine& engine, const jobs::Job& job,
                                                        pieces::Track track, TrackWork work,
                                                        engine::DeviceKind device_kind, const engine::StopTest& stop,
                                                        const SaveFn& save, const ProgressFn& progress) {
  auto t = rebuild(job, track);
  if (!t) return std::unexpected(t.error());
  if (!work.planned) {
    if (stop()) return std::unexpected(TrackError::stopped());
    auto plan = make_plan(&engine, job, *t, stop, false);
    if (!plan) return std::unexpected(plan.error());
    work.planned = std::move(*plan);
    save(work);
  }
  if (work.planned->speech) {
    if (auto done = first_pass(engine, *t, work, stop, save, progress); !done) return std::unexpected(done.error());
  } else {
    work.done_sec = t->duration;
  }
  loops::sort_segments(work.segments);
  const auto langs = candidate_languages(engine, *work.planned);
  loops::Recovery rec;
  if (work.planned->speech) {
    const loops::TranscribeFn fn = [&](std::span<const float> s, std::optional<Language> l) {
      return engine.transcribe(s, l, stop);
    };
    auto repaired = loops::recover_track(work.segments, t->samples, langs, work.planned->language, fn);
    if (!repaired) return std::unexpected(TrackError::stopped());
    rec = std::move(*repaired);
  }
  auto body = body_of(engine, job, track, work, rec, device_kind, t->length_ms);
  return Transcribed{std::move(work), std::move(body)};
}

}  // namespace movrel_desktop_lib::transcribe::track
