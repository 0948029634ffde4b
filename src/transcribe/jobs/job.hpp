#pragma once
// One recording to be transcribed on this computer, as "job.json" stores it, with each track's
// progress. Written pretty with every key in a fixed order; read strictly (a repeated key, a wrong
// kind or an unknown state makes the record unreadable, which the journal treats as no job).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/types/enums.hpp"
#include "base/json.hpp"
#include "pieces/types.hpp"
#include "transcribe/loops/seg.hpp"
#include "transcribe/timeline/timeline.hpp"

namespace movrel_desktop_lib::transcribe::jobs {

using api::types::Language;

enum class JobState : std::uint8_t { Collecting, Queued, Withdrawn };
enum class TrackStatus : std::uint8_t { Pending, Done, Sent, Refused };

struct Plan {
  std::optional<Language> language;
  std::vector<std::optional<Language>> recovery;  // none: the engine decides
  bool speech = false;
  bool arabic = false;
  bool operator==(const Plan&) const = default;
};

struct TrackWork {
  TrackStatus status = TrackStatus::Pending;
  std::optional<Plan> planned;
  double done_sec = 0;
  std::vector<loops::Seg> segments;
  std::optional<std::string> engine;  // the id of the engine that made the segments
  bool operator==(const TrackWork&) const = default;
};

struct Job {
  std::string local_id;
  std::string account_user_id;
  JobState state = JobState::Collecting;
  std::vector<pieces::Track> tracks;
  std::vector<timeline::PieceRef> mic;
  std::vector<timeline::PieceRef> call;
  std::vector<timeline::Span> mute_timeline;
  std::vector<timeline::Span> pauses;
  std::vector<timeline::Span> gaps;
  std::vector<Language> expected_languages;
  std::optional<std::string> server_id;
  std::map<std::string, TrackWork> work;  // by track name; "call" sorts before "mic"

  // A copy of the track's work, or the empty one.
  TrackWork work_of(pieces::Track track) const;
  void set_work(pieces::Track track, TrackWork work);
  // Mute spans (microphone only), then pauses, then gaps, as they are.
  std::vector<timeline::Span> silences(pieces::Track track) const;

  base::json::Value to_json() const;
  static Job from_json(const base::json::Value& v);
  bool operator==(const Job&) const = default;
};

std::string_view state_name(JobState s);
std::string_view status_name(TrackStatus s);

}  // namespace movrel_desktop_lib::transcribe::jobs
