#pragma once
// A timing whose sleeps move a settable clock and are recorded, so waits and back-off sequences are
// checked exactly. A wait first gives other threads a short real moment (its patience) to make the
// awaited thing ready, then lets the fake time pass.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/timing.hpp"

namespace movrel_desktop_lib::testing {

class FakeTiming final : public capture::timing::Timing {
 public:
  explicit FakeTiming(std::chrono::milliseconds patience = std::chrono::milliseconds(2)) : patience_(patience) {}

  std::uint64_t now_ms() const override { return now_.load(); }
  void sleep_ms(std::uint64_t ms) override {
    {
      std::lock_guard lock(mu_);
      sleeps_.push_back(ms);
    }
    now_ += ms;
    if (on_sleep) on_sleep(now_.load());
    std::this_thread::yield();
  }
  void wait_ms(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::uint64_t ms,
               const std::function<bool()>& ready) override {
    if (ready()) return;
    cv.wait_for(lock, patience_, ready);
    if (!ready()) now_ += ms;
  }

  void advance(std::uint64_t ms) { now_ += ms; }
  void set_patience(std::chrono::milliseconds p) { patience_ = p; }
  // Called after every sleep with the new time (set before the timing is used).
  std::function<void(std::uint64_t now)> on_sleep;
  std::vector<std::uint64_t> sleeps() const {
    std::lock_guard lock(mu_);
    return sleeps_;
  }

 private:
  std::chrono::milliseconds patience_;
  std::atomic<std::uint64_t> now_{1'000'000};
  mutable std::mutex mu_;
  std::vector<std::uint64_t> sleeps_;
};

}  // namespace movrel_desktop_lib::testing
