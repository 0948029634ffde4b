#include "mute/monitor.hpp"

#include "base/log.hpp"

namespace movrel_desktop_lib::mute {

namespace {
constexpr std::string_view kMonitorTarget = "movrel_desktop_lib::mute";
// How long a reader that stops answering keeps a muted user muted.
constexpr std::uint64_t kMutedHoldMs = 2000;
}  // namespace

bool MuteMonitor::observe(MuteState state, std::uint64_t at) {
  if (last_state_ != state) {
    base::log::info(kMonitorTarget, "Mute provider: {} at {} ms", debug_text(state), at);
    last_state_ = state;
  }
  if (state != MuteState::Unknown) seen_known_ = true;

  MuteState effective = state;
  if (state == MuteState::Muted) {
    last_muted_at_ = at;
  } else if (state == MuteState::Unmuted) {
    last_muted_at_.reset();
  } else if (last_muted_at_ && (at > *last_muted_at_ ? at - *last_muted_at_ : 0) <= kMutedHoldMs) {
    effective = MuteState::Muted;
  }

  const auto before = timeline_.gate_spans();
  timeline_.record(effective, at);
  return timeline_.gate_spans() != before;
}

}  // namespace movrel_desktop_lib::mute
