#pragma once
// One stored wake-up. notify() wakes one waiter; with nobody waiting it leaves a single permit
// that the next wait takes at once, so a notify is never lost and several collapse into one.
// Tasks wait with `co_await base::wait_async(notify)` (async.hpp).
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "base/wakeup.hpp"

namespace movrel_desktop_lib::base {

class Notify {
 public:
  Notify() = default;
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  void notify();
  void wait();
  // False on time-out.
  bool wait_for(std::chrono::steady_clock::duration timeout);

  // For async.hpp: takes the permit (false, no wait) or registers the waiting task.
  bool arm(detail::WakeupPtr wake);

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool permit_ = false;
  std::deque<detail::WakeupPtr> tasks_;
};

}  // namespace movrel_desktop_lib::base
