#include "base/notify.hpp"

#include <algorithm>

namespace movrel_desktop_lib::base {

void Notify::notify() {
  // Waiting tasks first; a cancelled one refuses the wake-up and the next is tried. Each is fired
  // with the lock released, as the other primitives do: a wake-up never runs under our lock.
  for (;;) {
    detail::WakeupPtr wake;
    {
      std::lock_guard lock(m_);
      if (tasks_.empty()) {
        permit_ = true;
        cv_.notify_one();
        return;
      }
      wake = std::move(tasks_.front());
      tasks_.pop_front();
    }
    if (wake->fire()) return;
  }
}

void Notify::wait() {
  std::unique_lock lock(m_);
  cv_.wait(lock, [&] { return permit_; });
  permit_ = false;
}

bool Notify::wait_for(std::chrono::steady_clock::duration timeout) {
  std::unique_lock lock(m_);
  if (!cv_.wait_for(lock, timeout, [&] { return permit_; })) return false;
  permit_ = false;
  return true;
}

bool Notify::arm(detail::WakeupPtr wake) {
  std::lock_guard lock(m_);
  if (permit_) {
    permit_ = false;
    return false;
  }
  // Tasks that were cancelled while waiting would otherwise pile up here.
  std::erase_if(tasks_, [](const detail::WakeupPtr& w) { return !w->waiting(); });
  tasks_.push_back(std::move(wake));
  return true;
}

}  // namespace movrel_desktop_lib::base
