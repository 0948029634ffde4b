#pragma once
// A track's audio rebuilt from its kept Ogg Opus pieces: one buffer of 16 kHz signed 16-bit mono
// samples that starts at the meeting's start and lasts the meeting's length, so that segment times
// are meeting times and both tracks line up.
//
// The rules callers rely on: sample k covers k/16 ms after the meeting's start; where no piece
// covers a moment the buffer is zero; where pieces overlap, the later one wins from its own start;
// silent spans are zeroed last. A piece that cannot be read fails the whole track, never a part.
//
//   const auto len = timeline::length_ms(job.mic, job.call, job.gaps);
//   auto samples = timeline::build_track(job.mic, len, job.silences(pieces::Track::Mic));
//   if (!samples) log(samples.error().message());   // "piece file: …" / "piece audio: …"
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace movrel_desktop_lib::transcribe::timeline {

// One kept piece of a track, as the job file stores it.
struct PieceRef {
  std::uint32_t n = 0;
  std::filesystem::path path;
  std::uint64_t start_offset_ms = 0;
  std::uint64_t duration_ms = 0;
  std::string sha256;  // as the upload queue reported it; never checked here

  // Keys "n", "path", "startOffsetMs", "durationMs", "sha256" in this order.
  base::json::Value to_json() const;
  // Every key required, once; unknown keys skipped; the five-element array form accepted.
  static PieceRef from_json(const base::json::Value& v);
  bool operator==(const PieceRef&) const = default;
};

// A span of the meeting's timeline; to_ms at or before from_ms covers nothing.
struct Span {
  std::uint64_t from_ms = 0;
  std::uint64_t to_ms = 0;

  base::json::Value to_json() const;
  static Span from_json(const base::json::Value& v);
  bool operator==(const Span&) const = default;
};

class TimelineError {
 public:
  enum class Kind : std::uint8_t {
    File,    // "piece file: {}": a piece cannot be opened (the system's text)
    Audio,   // "piece audio: {}": a piece is not decodable Ogg Opus
    Length,  // "track length: {} ms does not fit in memory": a corrupt length, refused before allocating
  };
  TimelineError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  std::string message() const;
  bool operator==(const TimelineError&) const = default;

 private:
  Kind kind_;
  std::string detail_;
};

inline constexpr std::uint32_t kRateHz = 16'000;
inline constexpr std::uint32_t kSamplesPerMs = 16;
inline constexpr std::size_t kTapCount = 97;

// The meeting's length: the largest piece end (both tracks) and gap end; 0 when there are none.
// Ends that overflow saturate, and build_track then refuses the length.
std::uint64_t length_ms(std::span<const PieceRef> mic, std::span<const PieceRef> call, std::span<const Span> gaps);

// The track buffer, length_ms × 16 samples. `silences` are zeroed in the order given.
std::expected<std::vector<std::int16_t>, TimelineError> build_track(std::span<const PieceRef> pieces,
                                                                    std::uint64_t length_ms,
                                                                    std::span<const Span> silences);

// The file's audio as 48 kHz float mono (first channel of a stereo stream), pre-skip dropped and
// trimmed to the final granule. With a limit, decoding stops once limit_ms of audio is in hand
// and at most that much is returned.
std::expected<std::vector<float>, TimelineError> decode_ogg_opus(const std::filesystem::path& path,
                                                                 std::optional<std::uint64_t> limit_ms);

// 48 kHz to 16 kHz through the low-pass of `taps()`: ⌈n/3⌉ samples, output i centred on input 3i,
// the window cut (not padded) at both ends, rounded half away from zero and clamped.
std::vector<std::int16_t> decimate(std::span<const float> input);
// `decimate` with 4, 8 (AVX2) or 16 (AVX-512) outputs per vector, whatever this processor would
// choose: every width must give the same samples. The caller makes sure the processor has them.
std::vector<std::int16_t> decimate_lanes(std::span<const float> input, std::size_t lanes);

// The 97-tap windowed-sinc low-pass (cut-off 7.2 kHz at 48 kHz), computed once in double precision
// and kept as floats that add up to 1.
const std::array<float, kTapCount>& taps();

// Whether a buffer of `length_ms` fits: no overflow, and no more bytes than this computer has.
bool fits_in_memory(std::uint64_t length_ms);

}  // namespace movrel_desktop_lib::transcribe::timeline

namespace movrel_desktop_lib::transcribe {

// An Ogg Opus file (the speed-test sample) as 16 kHz floats (each sample / 32768), or the
// timeline error's text.
std::expected<std::vector<float>, std::string> read_sample(const std::filesystem::path& path);

}  // namespace movrel_desktop_lib::transcribe
