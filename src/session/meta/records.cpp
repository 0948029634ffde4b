// The service's records made from the facts, and the description of this computer.
#include <algorithm>
#include <chrono>
#include <limits>

#include "base/text.hpp"
#include "permissions/permissions.hpp"
#include "session/meta.hpp"

namespace movrel_desktop_lib::session::meta {

std::string default_input_device() { return "Default microphone"; }

DeviceOs os_from_version(std::optional<std::string> reported) {
  std::string version(base::text::trim(reported.value_or("")));
  if (version.empty()) version = "unknown";
  // The service knows the macOS build's name only; this build speaks as it does.
  return DeviceOs{api::types::OsName::Macos, std::move(version)};
}

DeviceOs this_os() { return os_from_version(permissions::os_version()); }

SessionEnv SessionEnv::this_computer(std::string app_version) {
  return SessionEnv{"", std::move(app_version), this_os(), default_input_device()};
}

api::types::CreateMeetingRequest create_request(const RecordingFacts& f) {
  api::types::CreateMeetingRequest r;
  r.client_meeting_id = f.local_id;
  r.started_at = f.started_at;
  r.trigger = f.trigger;
  r.app = f.app;
  r.app_surface = f.surface;
  r.window_title = f.window_title;
  r.tracks = f.tracks;
  r.is_private = f.is_private;
  r.app_version = f.app_version;
  r.os = f.os;
  return r;
}

namespace {

std::uint32_t piece_count(const RecordingFacts& f, pieces::Track track) {
  if (!f.has_track(track)) return 0;
  std::uint32_t count = 0;
  for (const auto& p : f.pieces) {
    if (p.track == track) count = std::max(count, p.n == std::numeric_limits<std::uint32_t>::max() ? p.n : p.n + 1);
  }
  return count;
}

api::types::DateTime plus_ms(api::types::DateTime start, std::uint64_t offset_ms) {
  // Nanosecond time points hold about 292 years: an absurd offset stops at the latest time rather
  // than wrapping into the past.
  using std::chrono::milliseconds;
  const std::int64_t start_ms = start.time_since_epoch() / milliseconds(1);
  const std::int64_t limit_ms = api::types::DateTime::max().time_since_epoch() / milliseconds(1);
  if (offset_ms >= static_cast<std::uint64_t>(limit_ms - start_ms)) return api::types::DateTime::max();
  return start + milliseconds(static_cast<std::int64_t>(offset_ms));
}

}  // namespace

api::types::FinishRequest finish_body(const RecordingFacts& f, std::uint64_t end_ms) {
  std::uint64_t end = end_ms;
  for (const auto& p : f.pieces) {
    const std::uint64_t piece_end =
        p.start_offset_ms > std::numeric_limits<std::uint64_t>::max() - p.duration_ms
            ? std::numeric_limits<std::uint64_t>::max()
            : p.start_offset_ms + p.duration_ms;
    end = std::max(end, piece_end);
  }
  const auto ended_at = plus_ms(f.started_at, end);

  std::vector<api::types::TimeSpan> pauses = f.pauses;
  if (f.pause_open && *f.pause_open < end) pauses.push_back({*f.pause_open, end});

  std::vector<api::types::TimeSpan> mutes;
  for (auto span : f.mute_timeline) {
    span.to_ms = std::min(span.to_ms, end);
    if (span.from_ms < span.to_ms) mutes.push_back(span);
  }

  api::types::FinishRequest r;
  r.ended_at = ended_at;
  r.pieces = {piece_count(f, pieces::Track::Mic), piece_count(f, pieces::Track::Call)};
  r.meta.app = f.app;
  r.meta.app_surface = f.surface;
  r.meta.app_switches = f.app_switches;
  r.meta.window_title = f.window_title;
  r.meta.started_at = f.started_at;
  r.meta.ended_at = ended_at;
  r.meta.mute_timeline = std::move(mutes);
  r.meta.pauses = std::move(pauses);
  r.meta.gaps = f.gaps;
  r.meta.echo_cancelled = false;
  r.meta.input_device = f.input_device;
  r.meta.app_version = f.app_version;
  r.meta.os = f.os;
  return r;
}

RecordingFacts RecordingFacts::from_journal(std::string local_id, std::string account_user_id,
                                            const api::types::CreateMeetingRequest& create, bool is_private,
                                            std::vector<PieceFact> pieces) {
  RecordingFacts f;
  f.local_id = std::move(local_id);
  f.account_user_id = std::move(account_user_id);
  f.started_at = create.started_at;
  f.trigger = create.trigger;
  f.app = create.app;
  f.surface = create.app_surface;
  f.window_title = create.window_title;
  f.tracks = create.tracks;
  f.is_private = is_private || create.is_private;
  f.app_version = create.app_version;
  f.os = create.os;
  f.pieces = std::move(pieces);
  f.input_device = default_input_device();
  return f;
}

}  // namespace movrel_desktop_lib::session::meta
