#pragma once
// The sample-rate converter behind the aligner: fixed 10 ms input chunks in, 48 kHz out.
// An interface so that tests can make it fail; libsoxr does the real work. It belongs to the
// aligner, hence pieces::align; the file of its own keeps align.hpp to the aligner's contract.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace movrel_desktop_lib::pieces::align {

class Resampler {
 public:
  virtual ~Resampler() = default;
  // Input frames taken per call: floor(rate / 100).
  virtual std::size_t chunk_frames() const = 0;
  // The most output frames one call can write.
  virtual std::size_t max_out_frames() const = 0;
  // Output frames to discard at the start of a stream.
  virtual std::size_t output_delay() const = 0;
  // Converts exactly chunk_frames() frames; returns the number of frames written to out.
  virtual std::expected<std::size_t, std::string> process(std::span<const float> in, std::span<float> out) = 0;
};

using ResamplerFactory =
    std::function<std::expected<std::unique_ptr<Resampler>, std::string>(std::uint32_t rate_hz)>;

// An FFT-based converter from rate_hz to 48,000 Hz (libsoxr, one thread).
std::expected<std::unique_ptr<Resampler>, std::string> make_soxr_resampler(std::uint32_t rate_hz);

}  // namespace movrel_desktop_lib::pieces::align
