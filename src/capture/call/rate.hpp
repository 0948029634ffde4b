#pragma once
// The rate with which call-tap blocks are labelled: chosen from the aggregate device's readings at
// start, then corrected while recording, because a tap may deliver at another rate than its device
// reports. The delivered frame rate is measured against the host clock and a change to another
// standard rate is taken only when two consecutive regular windows agree on it.
//
// The namespace keeps the name the rest of the system and the log targets use
// (capture::mac::rate); the folder says which source the file belongs to.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace movrel_desktop_lib::capture::mac::rate {

inline constexpr std::array<std::uint32_t, 12> kStandardRates = {8'000,  11'025, 16'000, 22'050, 24'000,  32'000,
                                                                  44'100, 48'000, 88'200, 96'000, 176'400, 192'000};
inline constexpr std::uint32_t kMaxRate = 384'000;
inline constexpr std::uint32_t kFallbackRate = 48'000;

enum class RateSource { Consistent, MismatchPreferNominal, OnlyNominal, StreamOnlyDistrusted, RequestedFallback };
std::string_view debug_text(RateSource s);

struct RateChoice {
  std::uint32_t rate = kFallbackRate;
  RateSource source = RateSource::RequestedFallback;
};
// `nominal` and `stream` are the rounded readings, 0 when unreadable.
RateChoice choose_rate(std::uint32_t nominal, std::uint32_t stream);
// A reading rounded to a whole number and clamped to 32 bits; 0 for a reading that is not a number.
std::uint32_t rounded_reading(double value);

std::optional<std::uint32_t> snap_measured_rate(double measured);
std::optional<std::uint32_t> confirmed_rate_change(std::uint32_t in_use, double measured);

// Touched only by the IO proc.
class DeliveredRateTracker {
 public:
  std::optional<std::uint32_t> observe(std::uint64_t frames, std::uint32_t rate_in_use, double host_secs);

  std::optional<std::uint32_t> candidate() const { return candidate_; }

 private:
  void restart_window(std::uint64_t frames, std::uint32_t rate, double host_secs);

  bool window_ = false;
  double window_start_ = 0;
  std::uint64_t window_frames_ = 0;
  double last_callback_ = 0;
  double max_gap_ = 0;
  std::uint32_t window_rate_ = 0;
  std::uint32_t callbacks_ = 0;
  std::optional<std::uint32_t> candidate_;
};

}  // namespace movrel_desktop_lib::capture::mac::rate
