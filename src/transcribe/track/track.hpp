#pragma once
// One track of a queued job turned into the transcript body sent to the service: planned once
// (speech at all, which language, which languages to retry), transcribed in slices of at most
// 300 s with progress saved after each slice, repaired, and assembled.
//
// Rules callers rely on: every error leaves the work as it was last saved (at most one slice is
// lost); a different engine starts the track over (`continue_on`); the plan is never redone.
//
//   auto work = track::plan_track(&engine, job, t, job.work_of(t), stop, save);
//   work = track::continue_on(std::move(*work), engine::engine_id(engine));
//   auto done = track::transcribe_track(engine, job, t, std::move(work), kind, stop, save, progress);
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/types/transcript.hpp"
#include "transcribe/engine/speech_engine.hpp"
#include "transcribe/jobs/job.hpp"
#include "transcribe/loops/repair.hpp"
#include "transcribe/timeline/timeline.hpp"

namespace movrel_desktop_lib::transcribe::track {

// No display text of its own: the worker words each kind.
class TrackError {
 public:
  enum class Kind : std::uint8_t { Stopped, Timeline, Pass, Load, EnglishOnly };
  static TrackError stopped() { return TrackError(Kind::Stopped, {}); }
  static TrackError timeline(timeline::TimelineError e) {
    TrackError t(Kind::Timeline, e.message());
    t.timeline_ = std::move(e);
    return t;
  }
  static TrackError load(std::string reason) { return TrackError(Kind::Load, std::move(reason)); }
  // Stopped, Load(reason), Pass(the engine error's whole text), EnglishOnly(code).
  static TrackError from(const engine::EngineError& e);

  Kind kind() const { return kind_; }
  // The timeline error's text, the pass failure's whole text, the load reason or the language code.
  const std::string& text() const { return text_; }
  const std::optional<timeline::TimelineError>& timeline_error() const { return timeline_; }

 private:
  TrackError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
  std::optional<timeline::TimelineError> timeline_;
};

using SaveFn = std::function<void(const jobs::TrackWork&)>;
using ProgressFn = std::function<void(double)>;

inline constexpr double kSliceSeconds = 300;
inline constexpr double kMinSpeechSeconds = 3.0;

// With no engine, a track with speech is planned "engine decides".
std::expected<jobs::TrackWork, TrackError> plan_track(engine::SpeechEngine* engine, const jobs::Job& job,
                                                      pieces::Track track, jobs::TrackWork work,
                                                      const engine::StopTest& stop, const SaveFn& save);
jobs::TrackWork continue_on(jobs::TrackWork work, std::string_view engine_id);

struct Transcribed {
  jobs::TrackWork work;
  api::types::DeviceTranscriptRequest body;
};
std::expected<Transcribed, TrackError> transcribe_track(engine::SpeechEngine& engine, const jobs::Job& job,
                                                        pieces::Track track, jobs::TrackWork work,
                                                        engine::DeviceKind device_kind, const engine::StopTest& stop,
                                                        const SaveFn& save, const ProgressFn& progress);

// The repair pass's languages from the plan's recovery list: "none" stays none when the engine
// serves Arabic and becomes English when it does not; unserved languages are dropped; no repeats.
std::vector<std::optional<api::types::Language>> candidate_languages(const engine::SpeechEngine& engine,
                                                                     const jobs::Plan& plan);

using loops::shifted;

}  // namespace movrel_desktop_lib::transcribe::track
