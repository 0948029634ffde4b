#pragma once
// A timing whose sleeps move a settable clock and are recorded, so waits and back-off sequences are
// checked exactly. A wait first gives other threads a short real moment (its patience) to make the
// awaited thing ready, then lets the fake time pass: all at once, or `slice` by `slice` when a slice
// is set, so a long deadline gives the awaited thing many patient moments.
//
//   FakeTiming timing{2ms, 20};        // a 5 s deadline passes after 250 moments of 2 ms
//   ASSERT_TRUE(timing.reaches(timing.now_ms() + 1'000));   // the waiting thread went on that long
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "base/timing.hpp"

namespace movrel_desktop_lib::testing {

class FakeTiming final : public base::timing::Timing {
 public:
  explicit FakeTiming(std::chrono::milliseconds patience = std::chrono::milliseconds(2), std::uint64_t slice = 0)
      : patience_(patience), slice_(slice) {}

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
    std::uint64_t left = ms;
    do {
      if (ready()) return;
      cv.wait_for(lock, patience_.load(), ready);
      if (ready()) return;
      const std::uint64_t step = slice_ == 0 ? left : std::min(left, slice_);
      now_ += step;
      left -= step;
    } while (left > 0);
  }

  void advance(std::uint64_t ms) { now_ += ms; }
  void set_patience(std::chrono::milliseconds p) { patience_ = p; }
  // Polls (real time, bounded) until the fake time has reached `at`: the threads that move it have
  // gone on at least that far. True when it did.
  bool reaches(std::uint64_t at, std::chrono::milliseconds within = std::chrono::seconds(20)) const {
    const auto until = std::chrono::steady_clock::now() + within;
    while (now_.load() < at) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // Called after every sleep with the new time (set before the timing is used).
  std::function<void(std::uint64_t now)> on_sleep;
  std::vector<std::uint64_t> sleeps() const {
    std::lock_guard lock(mu_);
    return sleeps_;
  }

 private:
  std::atomic<std::chrono::milliseconds> patience_;
  const std::uint64_t slice_;
  std::atomic<std::uint64_t> now_{1'000'000};
  mutable std::mutex mu_;
  std::vector<std::uint64_t> sleeps_;
};

}  // namespace movrel_desktop_lib::testing
