#pragma once
// Meters written by the real-time side and read by the sources' health reports and workers.
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

namespace movrel_desktop_lib::capture::health {

inline constexpr std::uint64_t kNoTime = std::numeric_limits<std::uint64_t>::max();

static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<std::uint8_t>::is_always_lock_free);

// One per run of a source, shared by the producer(s) of that run and the source.
struct SourceMeter {
  std::atomic<std::uint64_t> last_delivery_ms{kNoTime};  // dropped blocks count as delivered
  std::atomic<bool> heard{false};                          // sticky: some sample was not 0.0 (NaN counts)

  std::optional<std::uint64_t> last_delivery() const {
    const std::uint64_t v = last_delivery_ms.load();
    return v == kNoTime ? std::nullopt : std::optional(v);
  }
};

enum class Verdict : std::uint8_t { Undecided = 0, NotDenied = 1, Denied = 2 };

// Recognises a call tap that only ever hears silence while its application plays: the call-audio
// permission is denied. One per run of the call source.
class DeniedDetector {
 public:
  static constexpr std::uint64_t kDeniedAfterMs = 60'000;

  explicit DeniedDetector(std::shared_ptr<const SourceMeter> meter) : meter_(std::move(meter)) {}

  void note_playing(bool playing, std::uint64_t now_ms);
  bool denied(std::uint64_t now_ms) const;
  // Fixes the verdict; called when the call source gives up.
  void settle(std::uint64_t now_ms);

  Verdict verdict() const { return static_cast<Verdict>(verdict_.load()); }
  std::optional<std::uint64_t> playing_since_ms() const {
    const std::uint64_t v = playing_since_ms_.load();
    return v == kNoTime ? std::nullopt : std::optional(v);
  }
  const std::shared_ptr<const SourceMeter>& meter() const { return meter_; }

 private:
  bool undecided_denied(std::uint64_t now_ms) const;

  std::atomic<std::uint64_t> playing_since_ms_{kNoTime};
  std::shared_ptr<const SourceMeter> meter_;
  std::atomic<std::uint8_t> verdict_{static_cast<std::uint8_t>(Verdict::Undecided)};
};

}  // namespace movrel_desktop_lib::capture::health
