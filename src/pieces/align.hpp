#pragma once
// Places one track's chunks on the meeting's 48 kHz timeline. Stamps jitter, leave holes and
// overlap, and rates change mid-recording; the aligner turns that into converted samples and
// explicit gaps, with overlaps cut away, so the writer only ever appends.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include "pieces/error.hpp"
#include "pieces/resampler.hpp"

namespace movrel_desktop_lib::pieces::align {

inline constexpr std::int64_t kTolerance = 1920;  // 40 ms of 48 kHz samples
inline constexpr std::uint32_t kMinRate = 4000;
inline constexpr std::uint32_t kMaxRate = 384000;

struct Samples {
  std::vector<float> samples;
};
struct Gap {
  std::int64_t samples = 0;  // always more than the tolerance
};
using Part = std::variant<Samples, Gap>;

class Aligner {
 public:
  explicit Aligner(ResamplerFactory factory = make_soxr_resampler);

  // start_ms is the chunk's offset on the timeline.
  std::expected<std::vector<Part>, WriterError> push(std::span<const float> samples, std::uint32_t rate_hz,
                                                     std::int64_t start_ms);
  // Appends the rest of the current segment to out (exactly what its input covers) and ends it.
  void close_segment(std::vector<float>& out);
  // Forgets everything; the next chunk opens a segment at `position`.
  void reset(std::uint64_t position);

  // Timeline position of the next input frame.
  std::uint64_t expected_position() const;
  std::uint32_t rate() const { return rate_; }

 private:
  std::expected<void, WriterError> run_chunk(std::vector<float>& out);

  ResamplerFactory factory_;
  std::vector<float> input_;
  std::size_t input_pos_ = 0;  // frames of input_ already handed to the converter
  std::vector<float> chunk_;
  std::vector<float> out_;
  std::unique_ptr<Resampler> converter_;
  std::uint64_t chunk_frames_ = 0;
  std::uint64_t out_frames_ = 0;
  std::uint64_t delay_ = 0;
  std::uint64_t segment_start_ = 0;
  std::uint64_t consumed_ = 0;
  std::uint64_t produced_ = 0;
  std::uint32_t rate_ = 0;
};

}  // namespace movrel_desktop_lib::pieces::align
