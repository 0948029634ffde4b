#include "capture/call/rate.hpp"

#include <cmath>
#include <limits>

namespace movrel_desktop_lib::capture::mac::rate {

std::string_view debug_text(RateSource s) {
  switch (s) {
    case RateSource::Consistent: return "Consistent";
    case RateSource::MismatchPreferNominal: return "MismatchPreferNominal";
    case RateSource::OnlyNominal: return "OnlyNominal";
    case RateSource::StreamOnlyDistrusted: return "StreamOnlyDistrusted";
    case RateSource::RequestedFallback: return "RequestedFallback";
  }
  return "RequestedFallback";
}

std::uint32_t rounded_reading(double value) {
  if (!std::isfinite(value) || value <= 0) return 0;
  const double r = std::round(value);
  if (r >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

RateChoice choose_rate(std::uint32_t nominal, std::uint32_t stream) {
  RateChoice c;
  if (nominal != 0) {
    c.rate = nominal;
    c.source = stream == nominal ? RateSource::Consistent
               : stream != 0     ? RateSource::MismatchPreferNominal
                                 : RateSource::OnlyNominal;
  } else {
    c.rate = kFallbackRate;
    c.source = stream != 0 ? RateSource::StreamOnlyDistrusted : RateSource::RequestedFallback;
  }
  if (c.rate > kMaxRate) c.rate = kFallbackRate;
  return c;
}

namespace {

bool usable(double v) { return std::isfinite(v) && v > 0 && std::isnormal(v) && v <= kMaxRate; }

// The standard rate nearest to the rounded value; the lower one on a tie.
std::uint32_t nearest_standard(double value) {
  const double r = std::round(value);
  std::uint32_t best = kStandardRates[0];
  double best_d = std::abs(r - best);
  for (const auto s : kStandardRates) {
    const double d = std::abs(r - s);
    if (d < best_d) {
      best = s;
      best_d = d;
    }
  }
  return best;
}

bool within(double value, std::uint32_t rate) { return std::abs(value - rate) <= rate * 0.005; }

}  // namespace

std::optional<std::uint32_t> snap_measured_rate(double measured) {
  if (!usable(measured)) return std::nullopt;
  const std::uint32_t s = nearest_standard(measured);
  if (within(measured, s)) return s;
  return std::nullopt;
}

std::optional<std::uint32_t> confirmed_rate_change(std::uint32_t in_use, double measured) {
  if (!usable(measured)) return std::nullopt;
  if (in_use != 0 && within(measured, in_use)) return std::nullopt;
  const std::uint32_t s = nearest_standard(measured);
  if (s != in_use && within(measured, s)) return s;
  return std::nullopt;
}

void DeliveredRateTracker::restart_window(std::uint64_t frames, std::uint32_t rate, double host_secs) {
  window_ = true;
  window_start_ = host_secs;
  window_frames_ = frames;
  last_callback_ = host_secs;
  max_gap_ = 0;
  callbacks_ = 0;
  window_rate_ = rate;
}

std::optional<std::uint32_t> DeliveredRateTracker::observe(std::uint64_t frames, std::uint32_t rate_in_use,
                                                           double host_secs) {
  if (frames == 0 || !std::isfinite(host_secs)) return std::nullopt;
  const double span = host_secs - window_start_;
  if (window_ && window_rate_ == rate_in_use && span >= 0 && span <= 2.0) {
    const double gap = host_secs - last_callback_;
    if (!std::isnan(gap) && gap > max_gap_) max_gap_ = gap;
    if (span < 0.5) {
      window_frames_ += frames;
      last_callback_ = host_secs;
      ++callbacks_;
      return std::nullopt;
    }
    std::optional<std::uint32_t> result;
    const bool regular = callbacks_ != std::numeric_limits<std::uint32_t>::max() &&
                         span / (static_cast<double>(callbacks_) + 1.0) * 1.5 >= max_gap_;
    if (regular) {
      const double measured = static_cast<double>(window_frames_) / span;
      const auto change = confirmed_rate_change(rate_in_use, measured);
      if (!change) {
        candidate_.reset();
      } else if (candidate_ == change) {
        candidate_.reset();
        result = change;
      } else {
        candidate_ = change;
      }
    } else {
      candidate_.reset();
    }
    restart_window(frames, result.value_or(rate_in_use), host_secs);
    return result;
  }
  restart_window(frames, rate_in_use, host_secs);
  candidate_.reset();
  return std::nullopt;
}

}  // namespace movrel_desktop_lib::capture::mac::rate
