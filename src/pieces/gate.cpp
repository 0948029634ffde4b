#include "pieces/gate.hpp"

#include <algorithm>

namespace movrel_desktop_lib::pieces::gate {

void SampleQueue::push_back(std::span<const float> samples) {
  make_room(samples.size());
  buf_.insert(buf_.end(), samples.begin(), samples.end());
}

void SampleQueue::push_zeros(std::size_t n) {
  make_room(n);
  buf_.resize(buf_.size() + n, 0.0f);
}

void SampleQueue::pop_front(std::size_t n, std::vector<float>& out) {
  n = std::min(n, size());
  const auto from = buf_.begin() + static_cast<std::ptrdiff_t>(head_);
  out.assign(from, from + static_cast<std::ptrdiff_t>(n));
  head_ += n;
  if (head_ == buf_.size()) {
    buf_.clear();
    head_ = 0;
  }
}

void SampleQueue::drop_back(std::size_t n) {
  n = std::min(n, size());
  buf_.resize(buf_.size() - n);
}

void SampleQueue::clear() {
  buf_.clear();
  head_ = 0;
}

void SampleQueue::make_room(std::size_t n) {
  // Reuse the space already taken out at the front before the buffer grows.
  if (head_ > 0 && buf_.size() + n > buf_.capacity()) {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
}

void Gate::apply(std::span<float> block, std::uint64_t p) const {
  if (block.empty()) return;
  const std::uint64_t q_end = p + block.size();
  for (const Span& s : pause_spans) {
    const std::uint64_t from = std::max(s.start, p);
    const std::uint64_t to = s.end ? std::min(*s.end, q_end) : q_end;
    for (std::uint64_t q = from; q < to; ++q) block[q - p] = 0.0f;
  }
  if (!gated) return;
  for (const Span& s : mute_spans) {
    if (s.end && *s.end + kRamp <= p) continue;
    const std::uint64_t fade_from = s.start >= kRamp ? s.start - kRamp : 0;
    if (fade_from >= q_end) break;  // sorted by start: nothing later reaches this block
    for (std::uint64_t q = std::max(fade_from, p); q < std::min(s.start, q_end); ++q) {
      block[q - p] *= static_cast<float>(s.start - q) / 961.0f;
    }
    const std::uint64_t zero_to = s.end ? std::min(*s.end, q_end) : q_end;
    for (std::uint64_t q = std::max(s.start, p); q < zero_to; ++q) block[q - p] = 0.0f;
    if (s.end) {
      const std::uint64_t e = *s.end;
      for (std::uint64_t q = std::max(e, p); q < std::min(e + kRamp, q_end); ++q) {
        block[q - p] *= static_cast<float>(q - e + 1) / 961.0f;
      }
    }
  }
}

std::vector<Span> merge_mute_spans(std::vector<Span> spans) {
  std::erase_if(spans, [](const Span& s) { return s.end && *s.end <= s.start; });
  std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
  std::vector<Span> merged;
  for (const Span& s : spans) {
    if (merged.empty() || (merged.back().end && *merged.back().end < s.start)) {
      merged.push_back(s);
      continue;
    }
    Span& prev = merged.back();
    if (!prev.end || !s.end) {
      prev.end.reset();
    } else {
      prev.end = std::max(*prev.end, *s.end);
    }
  }
  return merged;
}

}  // namespace movrel_desktop_lib::pieces::gate
