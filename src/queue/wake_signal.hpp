#pragma once
// The worker's wake-up: a notification with one stored permit. A notify while nobody waits is kept
// and ends the next wait at once; several notifies before a wait count as one.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace movrel_desktop_lib::queue {

class WakeSignal {
 public:
  void notify() {
    {
      std::lock_guard lock(mu_);
      stored_ = true;
      ++given_;
    }
    cv_.notify_all();
  }
  // Takes the stored permit, if any.
  bool try_take() {
    std::lock_guard lock(mu_);
    const bool had = stored_;
    stored_ = false;
    return had;
  }
  // Waits for a permit up to `timeout`; true when woken.
  bool wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, timeout, [&] { return stored_; })) return false;
    stored_ = false;
    return true;
  }
  // How many notifications were ever given (tests and figures).
  std::uint64_t given() const {
    std::lock_guard lock(mu_);
    return given_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stored_ = false;
  std::uint64_t given_ = 0;
};

}  // namespace movrel_desktop_lib::queue
