#include "capture/health.hpp"

namespace movrel_desktop_lib::capture::health {

void DeniedDetector::note_playing(bool playing, std::uint64_t now_ms) {
  if (verdict() != Verdict::Undecided) return;
  if (!playing) {
    playing_since_ms_.store(kNoTime);
    return;
  }
  std::uint64_t expected = kNoTime;
  playing_since_ms_.compare_exchange_strong(expected, now_ms);
}

bool DeniedDetector::undecided_denied(std::uint64_t now_ms) const {
  const std::uint64_t since = playing_since_ms_.load();
  if (since == kNoTime) return false;
  if (now_ms < since || now_ms - since < kDeniedAfterMs) return false;
  return meter_->last_delivery().has_value() && !meter_->heard.load();
}

bool DeniedDetector::denied(std::uint64_t now_ms) const {
  switch (verdict()) {
    case Verdict::Denied: return true;
    case Verdict::NotDenied: return false;
    case Verdict::Undecided: break;
  }
  return undecided_denied(now_ms);
}

void DeniedDetector::settle(std::uint64_t now_ms) {
  const auto decided = static_cast<std::uint8_t>(undecided_denied(now_ms) ? Verdict::Denied : Verdict::NotDenied);
  std::uint8_t expected = static_cast<std::uint8_t>(Verdict::Undecided);
  verdict_.compare_exchange_strong(expected, decided);
}

}  // namespace movrel_desktop_lib::capture::health
