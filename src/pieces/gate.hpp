#pragma once
// The hold-back queue of one track with its pause and mute spans. Samples wait here 1.5 s before
// they are written, so spans learned a little late still apply; taking them out silences paused
// spans and, on the microphone only, muted spans with short fades.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace movrel_desktop_lib::pieces::gate {

inline constexpr std::uint64_t kHoldBack = 72000;  // 1.5 s
inline constexpr std::uint64_t kRamp = 960;

// Timeline positions in 48 kHz samples; no end means the span is still open.
struct Span {
  std::uint64_t start = 0;
  std::optional<std::uint64_t> end;
  bool operator==(const Span&) const = default;
};

// A queue of samples that grows at the back and is taken from the front, in bulk.
class SampleQueue {
 public:
  std::size_t size() const { return buf_.size() - head_; }
  bool empty() const { return size() == 0; }
  void push_back(std::span<const float> samples);
  void push_zeros(std::size_t n);
  // Moves the n oldest samples into out (replacing its contents).
  void pop_front(std::size_t n, std::vector<float>& out);
  void drop_back(std::size_t n);
  void clear();

 private:
  void make_room(std::size_t n);
  std::vector<float> buf_;
  std::size_t head_ = 0;
};

struct Gate {
  explicit Gate(bool gated_track) : gated(gated_track) {}

  SampleQueue held;
  std::vector<Span> mute_spans;   // sorted by start, not overlapping
  std::vector<Span> pause_spans;  // in the order recorded
  std::uint64_t fed = 0;
  std::uint64_t taken = 0;
  std::uint64_t owed = 0;
  // While set, nothing is taken until `fed` reaches this position: a mute reading that decides
  // whether the start is heard may come later than the hold-back covers.
  std::optional<std::uint64_t> hold_until;
  bool gated = false;
  bool flushing = false;

  // Silences paused and muted positions of a block that starts at timeline position p.
  void apply(std::span<float> block, std::uint64_t p) const;
};

// The span list a gated track keeps: sorted by start, touching or overlapping spans merged,
// empty spans dropped.
std::vector<Span> merge_mute_spans(std::vector<Span> spans);

}  // namespace movrel_desktop_lib::pieces::gate
