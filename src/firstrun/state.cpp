#include "firstrun/state.hpp"

#include "base/rt.hpp"

namespace movrel_desktop_lib::firstrun {

bool FirstRunState::begin_thread() {
  std::lock_guard lock(m_);
  if (closed_) return false;
  ++threads_;
  return true;
}

bool FirstRunState::attach(base::rt::Runtime& own) {
  std::lock_guard lock(m_);
  if (closed_) return false;
  own_ = &own;
  return true;
}

void FirstRunState::detach() {
  std::lock_guard lock(m_);
  own_ = nullptr;
}

void FirstRunState::end_thread() {
  std::lock_guard lock(m_);
  --threads_;
  ended_.notify_all();
}

bool FirstRunState::closed() {
  std::lock_guard lock(m_);
  return closed_;
}

bool FirstRunState::close(std::chrono::milliseconds wait) {
  std::unique_lock lock(m_);
  closed_ = true;
  // Under the lock, so the thread cannot drop its runtime meanwhile (detach waits for it).
  if (own_) own_->shutdown();
  return ended_.wait_for(lock, wait, [&] { return threads_ == 0; });
}

}  // namespace movrel_desktop_lib::firstrun
