#pragma once
// Follows the user's mute state through one recording: holds a muted user muted for 2,000 ms of
// answers that cannot tell, and keeps the settled spans in a timeline. Created fresh for every
// recording and used from the recording controller's thread only.
//
//   MuteMonitor monitor;
//   if (monitor.observe(answer.state, answer.at)) writer.set_mute_spans(monitor.gate_spans());
#include <cstdint>
#include <optional>
#include <vector>

#include "mute/state.hpp"
#include "mute/timeline.hpp"

namespace movrel_desktop_lib::mute {

class MuteMonitor {
 public:
  // Records an answer and returns whether the gate spans changed.
  bool observe(MuteState state, std::uint64_t at);

  std::vector<timeline::GateSpan> gate_spans() const { return timeline_.gate_spans(); }
  // Some answer of this recording was Muted or Unmuted.
  bool seen_known() const { return seen_known_; }
  std::vector<timeline::Span> finish(std::uint64_t end) && { return std::move(timeline_).finish(end); }

 private:
  std::optional<std::uint64_t> last_muted_at_;
  timeline::MuteTimeline timeline_;
  bool seen_known_ = false;
  std::optional<MuteState> last_state_;
};

}  // namespace movrel_desktop_lib::mute
