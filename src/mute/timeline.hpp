#pragma once
// The spans of one recording in which the user was muted, settled against flicker: a new state
// counts only when two observations in a row agree, and then from the first of them. Times are
// milliseconds on the recording's timeline (0 is its start).
//
//   timeline.record(MuteState::Muted, 5000);
//   timeline.record(MuteState::Muted, 5400);   // confirmed: muted since 5000
//   writer.set_mute_spans(timeline.gate_spans());
//
// Gate spans are the muted spans widened (600 ms before, 200 ms after) so that the microphone is
// silenced over the edges of a mute, merged where they touch; the last may be open.
#include <cstdint>
#include <optional>
#include <vector>

#include "mute/state.hpp"

namespace movrel_desktop_lib::mute::timeline {

struct Span {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const Span&) const = default;
};

struct GateSpan {
  std::uint64_t start = 0;
  std::optional<std::uint64_t> end;  // nothing: open, until further notice
  bool operator==(const GateSpan&) const = default;
};

// Sorted by start (stable) and merged: a span joins the previous one unless that one ends before
// it starts; the joined end is open when either is.
std::vector<GateSpan> merge(std::vector<GateSpan> spans);

class MuteTimeline {
 public:
  // Records the (already held-over) state observed at `at`.
  void record(MuteState state, std::uint64_t at);

  std::vector<GateSpan> gate_spans() const;

  // The final muted spans, each closed at `end` at the latest; empty ones dropped.
  std::vector<Span> finish(std::uint64_t end) &&;

 private:
  std::vector<Span> spans_;
  std::optional<MuteState> current_;
  std::uint64_t run_start_ = 0;
  std::optional<MuteState> candidate_;
  std::uint32_t candidate_count_ = 0;
  std::uint64_t candidate_at_ = 0;
  std::uint64_t latest_ = 0;
};

}  // namespace movrel_desktop_lib::mute::timeline
