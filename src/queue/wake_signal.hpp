#pragma once
// The worker's wake-up: a notification with one stored permit. A notify while nobody waits is kept
// and ends the next wait at once; several notifies before a wait count as one.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "base/wakeup.hpp"

namespace movrel_desktop_lib::queue {

class WakeSignal {
 public:
  void notify() {
    {
      std::lock_guard lock(mu_);
      ++given_;
      // A waiting task takes the wake-up itself; a cancelled one refuses it and the next is tried.
      while (!tasks_.empty()) {
        auto wake = std::move(tasks_.front());
        tasks_.pop_front();
        if (wake->fire()) return;
      }
      stored_ = true;
    }
    cv_.notify_all();
  }
  // For a task's wait (base::rt::detail::wait_woken): takes the stored permit (false, no wait) or
  // registers the waiting task.
  bool arm(base::detail::WakeupPtr wake) {
    std::lock_guard lock(mu_);
    if (stored_) {
      stored_ = false;
      return false;
    }
    std::erase_if(tasks_, [](const base::detail::WakeupPtr& w) { return !w->waiting(); });
    tasks_.push_back(std::move(wake));
    return true;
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
  std::deque<base::detail::WakeupPtr> tasks_;
  bool stored_ = false;
  std::uint64_t given_ = 0;
};

}  // namespace movrel_desktop_lib::queue
