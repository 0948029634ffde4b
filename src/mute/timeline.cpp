#include "mute/timeline.hpp"

#include <algorithm>

namespace movrel_desktop_lib::mute::timeline {

namespace {

constexpr std::uint64_t kLeadMs = 600;
constexpr std::uint64_t kTrailMs = 200;

std::uint64_t widen_start(std::uint64_t start) { return start > kLeadMs ? start - kLeadMs : 0; }

}  // namespace

std::vector<GateSpan> merge(std::vector<GateSpan> spans) {
  std::stable_sort(spans.begin(), spans.end(), [](const GateSpan& a, const GateSpan& b) { return a.start < b.start; });
  std::vector<GateSpan> out;
  for (const auto& span : spans) {
    if (out.empty() || (out.back().end && *out.back().end < span.start)) {
      out.push_back(span);
      continue;
    }
    auto& last = out.back();
    last.end = (last.end && span.end) ? std::optional(std::max(*last.end, *span.end)) : std::nullopt;
  }
  return out;
}

void MuteTimeline::record(MuteState state, std::uint64_t at) {
  latest_ = std::max(latest_, at);
  if (!current_) {
    // The first answer is taken to have held since the recording began.
    current_ = state;
    run_start_ = 0;
    return;
  }
  if (state == *current_) {
    candidate_.reset();
    candidate_count_ = 0;
    return;
  }
  if (candidate_ == state) {
    if (++candidate_count_ < 2) return;
    if (*current_ == MuteState::Muted) spans_.push_back({run_start_, candidate_at_});
    current_ = state;
    run_start_ = candidate_at_;
    candidate_.reset();
    candidate_count_ = 0;
    return;
  }
  candidate_ = state;
  candidate_count_ = 1;
  candidate_at_ = latest_;
}

std::vector<GateSpan> MuteTimeline::gate_spans() const {
  std::vector<GateSpan> spans;
  spans.reserve(spans_.size() + 1);
  for (const auto& s : spans_) spans.push_back({widen_start(s.start), s.end + kTrailMs});
  if (current_ == MuteState::Muted) spans.push_back({widen_start(run_start_), std::nullopt});
  return merge(std::move(spans));
}

std::vector<Span> MuteTimeline::finish(std::uint64_t end) && {
  std::vector<Span> out;
  for (const auto& g : gate_spans()) {
    const std::uint64_t stop = g.end ? std::min(*g.end, end) : end;
    if (g.start < stop) out.push_back({g.start, stop});
  }
  return out;
}

}  // namespace movrel_desktop_lib::mute::timeline
