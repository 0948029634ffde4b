#include "pieces/align.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace movrel_desktop_lib::pieces::align {

namespace {

__extension__ using u128 = unsigned __int128;
__extension__ using i128 = __int128;

constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

std::int64_t saturate(i128 v) {
  if (v > kI64Max) return kI64Max;
  if (v < kI64Min) return kI64Min;
  return static_cast<std::int64_t>(v);
}

// Frames of one segment, as 48 kHz samples.
std::uint64_t span_at_48k(std::uint64_t frames, std::uint32_t rate) {
  return static_cast<std::uint64_t>(static_cast<u128>(frames) * 48000u / rate);
}

constexpr int kMaxFlushRuns = 16;

}  // namespace

Aligner::Aligner(ResamplerFactory factory) : factory_(std::move(factory)) {}

std::uint64_t Aligner::expected_position() const {
  if (rate_ == 0) return segment_start_;
  return segment_start_ + span_at_48k(consumed_, rate_);
}

std::expected<std::vector<Part>, WriterError> Aligner::push(std::span<const float> samples, std::uint32_t rate_hz,
                                                            std::int64_t start_ms) {
  std::vector<Part> parts;
  if (samples.empty()) return parts;
  if (rate_hz < kMinRate || rate_hz > kMaxRate) return std::unexpected(WriterError::unsupported_rate(rate_hz));

  const std::int64_t target = saturate(static_cast<i128>(start_ms) * 48);
  const std::int64_t offset = saturate(static_cast<i128>(target) - static_cast<i128>(expected_position()));

  if (offset <= -(kTolerance + 1)) {
    // This much of the chunk is already on the timeline.
    const u128 behind = static_cast<u128>(-static_cast<i128>(offset));
    const u128 drop = (behind * rate_hz + 47999) / 48000;
    if (drop >= samples.size()) return parts;
    samples = samples.subspan(static_cast<std::size_t>(drop));
  }

  std::vector<float> out;
  if (rate_hz != rate_ || offset > kTolerance) {
    std::unique_ptr<Resampler> next;
    if (rate_hz != 48000) {
      auto made = factory_(rate_hz);
      if (!made || !*made) return std::unexpected(WriterError::unsupported_rate(rate_hz));
      next = std::move(*made);
    }
    close_segment(out);
    if (offset > kTolerance) {
      if (!out.empty()) parts.emplace_back(Samples{std::move(out)});
      out = {};
      parts.emplace_back(Gap{offset});
      segment_start_ += static_cast<std::uint64_t>(offset);
    }
    rate_ = rate_hz;
    consumed_ = 0;
    produced_ = 0;
    converter_ = std::move(next);
    if (converter_) {
      chunk_frames_ = converter_->chunk_frames();
      out_frames_ = converter_->max_out_frames();
      delay_ = converter_->output_delay();
      chunk_.assign(chunk_frames_, 0.0f);
      out_.assign(out_frames_, 0.0f);
    } else {
      chunk_frames_ = out_frames_ = delay_ = 0;
    }
  }

  consumed_ += samples.size();
  auto clean = [](float x) { return std::isfinite(x) ? x : 0.0f; };

  if (!converter_) {
    const std::size_t at = out.size();
    out.resize(at + samples.size());
    std::transform(samples.begin(), samples.end(), out.begin() + static_cast<std::ptrdiff_t>(at), clean);
    produced_ += samples.size();
  } else {
    const std::size_t at = input_.size();
    input_.resize(at + samples.size());
    std::transform(samples.begin(), samples.end(), input_.begin() + static_cast<std::ptrdiff_t>(at), clean);
    while (input_.size() - input_pos_ >= chunk_frames_) {
      if (auto r = run_chunk(out); !r) return std::unexpected(r.error());
    }
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(input_pos_));
    input_pos_ = 0;
  }

  if (!out.empty()) parts.emplace_back(Samples{std::move(out)});
  return parts;
}

std::expected<void, WriterError> Aligner::run_chunk(std::vector<float>& out) {
  const std::size_t n = std::min<std::size_t>(chunk_frames_, input_.size() - input_pos_);
  std::copy_n(input_.begin() + static_cast<std::ptrdiff_t>(input_pos_), n, chunk_.begin());
  std::fill(chunk_.begin() + static_cast<std::ptrdiff_t>(n), chunk_.end(), 0.0f);
  input_pos_ += n;
  auto w = converter_->process(chunk_, out_);
  if (!w) return std::unexpected(WriterError::resampler(w.error()));
  const std::size_t written = std::min<std::size_t>(*w, out_.size());
  const std::size_t skip = static_cast<std::size_t>(std::min<std::uint64_t>(delay_, written));
  delay_ -= skip;
  out.insert(out.end(), out_.begin() + static_cast<std::ptrdiff_t>(skip),
             out_.begin() + static_cast<std::ptrdiff_t>(written));
  produced_ += written - skip;
  return {};
}

void Aligner::close_segment(std::vector<float>& out) {
  if (rate_ == 0) return;
  const std::uint64_t end = segment_start_ + span_at_48k(consumed_, rate_);
  if (converter_) {
    if (input_.size() > input_pos_) (void)run_chunk(out);
    for (int i = 0; i < kMaxFlushRuns && segment_start_ + produced_ < end; ++i) {
      if (!run_chunk(out)) break;
    }
    const std::uint64_t at = segment_start_ + produced_;
    if (at > end) {
      const std::uint64_t excess = std::min<std::uint64_t>(at - end, out.size());
      out.resize(out.size() - static_cast<std::size_t>(excess));
    } else if (at < end) {
      out.resize(out.size() + static_cast<std::size_t>(end - at), 0.0f);
    }
  }
  segment_start_ = end;
  input_.clear();
  input_pos_ = 0;
  consumed_ = 0;
  produced_ = 0;
  converter_.reset();
}

void Aligner::reset(std::uint64_t position) {
  input_.clear();
  input_pos_ = 0;
  chunk_.clear();
  out_.clear();
  converter_.reset();
  delay_ = 0;
  consumed_ = 0;
  produced_ = 0;
  rate_ = 0;
  segment_start_ = position;
}

}  // namespace movrel_desktop_lib::pieces::align
