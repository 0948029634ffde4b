// Taking over a recording left unfinished by a crash or a restart, or finishing it.
#include <algorithm>
#include <chrono>

#include "base/log.hpp"
#include "session/machine.hpp"

namespace movrel_desktop_lib::session::machine {

namespace {

constexpr std::uint64_t kEndedCallLimitMs = 120'000;  // the call had already ended at the crash

}  // namespace

DetectedCall placeholder_call(const RecordingFacts& f) {
  DetectedCall c;
  if (f.current_call) {
    c.app_key = f.current_call->app_id;
    c.app = f.current_call->app;
    c.surface = f.current_call->surface;
  } else {
    c.app_key = f.app_id.value_or("");
    c.app = f.app;
    c.surface = f.surface.value_or(api::types::AppSurface::Desktop);
  }
  c.app_label = f.app_label;
  c.title = f.window_title;
  c.title_key = f.title_key;
  c.pid = 0;
  c.ask = false;
  return c;
}

void Session::unfinished(const std::optional<UnfinishedMeeting>& meeting, Commands& out) {
  if (!meeting) return;
  auto facts = std::exchange(staged, std::nullopt);
  if (!facts || facts->local_id != meeting->local_id) {
    base::log::error(kTarget, "an unfinished meeting was reported with no facts to finish it");
    return;
  }
  const std::uint64_t stored_end = meeting->end_ms;
  // A pause still open at the crash ends where the stored audio ends, and reopens on a continuation.
  facts->paused = facts->paused || facts->pause_open.has_value();
  close_pause(*facts, stored_end);

  const std::uint64_t end = facts->call_ended_ms.value_or(stored_end);
  const std::uint64_t limit = facts->call_ended_ms ? kEndedCallLimitMs : kLongSleepMs;
  // In milliseconds before subtracting: two far-apart nanosecond times could overflow.
  using std::chrono::floor;
  using std::chrono::milliseconds;
  const auto age = floor<milliseconds>(now_wall).time_since_epoch().count() -
                   floor<milliseconds>(facts->started_at).time_since_epoch().count();
  // A wall clock set back since the meeting started makes it look younger than the audio it holds;
  // new audio still goes after that audio, never over it.
  const std::uint64_t elapsed = std::max(age > 0 ? static_cast<std::uint64_t>(age) : 0, stored_end);
  const std::uint64_t gap = since_ms(elapsed, end);

  // A monotonic clock behind the meeting's age means the computer restarted since.
  const bool take_over = std::holds_alternative<Idle>(phase) && facts->account_user_id == env.account_user_id &&
                         now_mono >= elapsed && gap <= limit && facts->has_track(pieces::Track::Call);
  if (!take_over) {
    finish(std::move(*facts), std::max(stored_end, end), out);
    return;
  }
  facts->origin_mono_ms = now_mono - elapsed;
  auto call = placeholder_call(*facts);
  phase = Waiting{Rec{std::move(*facts), std::move(call), std::nullopt}, plus_ms(now_mono, kGraceMs), end, now_mono,
                  elapsed, api::types::GapReason::Crash};
}

}  // namespace movrel_desktop_lib::session::machine
