#pragma once
// The latest value plus a change signal. The Watch owns the value; receivers read the current
// value and wait for the next change (a version counter, so changes are never missed, though
// several quick ones are seen as one). When the Watch is destroyed, waiting receivers are released
// with `closed`. Tasks wait with `co_await base::changed_async(rx)` (async.hpp).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/wakeup.hpp"

namespace movrel_desktop_lib::base {

enum class WatchWait { changed, timeout, closed };

template <class T>
class WatchReceiver;

namespace detail {

template <class T>
struct WatchState {
  explicit WatchState(T v) : value(std::move(v)) {}

  mutable std::mutex m;
  std::condition_variable cv;
  T value;
  std::uint64_t version = 0;
  bool closed = false;
  std::vector<WakeupPtr> tasks;

  void signal_locked(std::unique_lock<std::mutex>& lock) {
    auto wake = std::exchange(tasks, {});
    lock.unlock();
    cv.notify_all();
    for (auto& w : wake) w->fire();
  }
};

}  // namespace detail

template <class T>
class Watch {
 public:
  explicit Watch(T initial) : state_(std::make_shared<detail::WatchState<T>>(std::move(initial))) {}
  Watch(Watch&&) noexcept = default;
  Watch& operator=(Watch&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Watch() { close(); }

  void set(T value) {
    modify([&](T& v) { v = std::move(value); });
  }

  // Changes the value in place (under the lock: keep `f` short) and signals a change.
  template <class F>
  void modify(F&& f) {
    auto& s = state();
    std::unique_lock lock(s.m);
    std::forward<F>(f)(s.value);
    ++s.version;
    s.signal_locked(lock);
  }

  T get() const {
    auto& s = state();
    std::lock_guard lock(s.m);
    return s.value;
  }

  // A receiver that has seen the current value: it waits for the next change.
  WatchReceiver<T> subscribe() const { return WatchReceiver<T>(state_); }

 private:
  detail::WatchState<T>& state() const {
    if (!state_) throw InternalError("use of a moved-from watch");
    return *state_;
  }

  void close() noexcept {
    if (!state_) return;
    std::unique_lock lock(state_->m);
    state_->closed = true;
    state_->signal_locked(lock);
  }

  std::shared_ptr<detail::WatchState<T>> state_;
};

template <class T>
class WatchReceiver {
 public:
  // The current value; does not count as having seen it.
  T get() const {
    std::lock_guard lock(state_->m);
    return state_->value;
  }

  // The current value, which now counts as seen.
  T get_and_mark_seen() {
    std::lock_guard lock(state_->m);
    seen_ = state_->version;
    return state_->value;
  }

  bool has_changed() const {
    std::lock_guard lock(state_->m);
    return state_->version != seen_;
  }

  // Waits for a value newer than the last one seen and marks it seen. A change that happened
  // before the call is reported at once. `closed` once the Watch is gone and nothing new is left.
  WatchWait changed() {
    std::unique_lock lock(state_->m);
    state_->cv.wait(lock, [&] { return state_->version != seen_ || state_->closed; });
    return take_locked();
  }

  WatchWait changed_for(std::chrono::steady_clock::duration timeout) {
    std::unique_lock lock(state_->m);
    if (!state_->cv.wait_for(lock, timeout, [&] { return state_->version != seen_ || state_->closed; }))
      return WatchWait::timeout;
    return take_locked();
  }

  // For async.hpp: marks a pending change seen and answers at once (false), or registers the task.
  bool arm(detail::WakeupPtr wake, WatchWait& ready) {
    std::lock_guard lock(state_->m);
    if (state_->version != seen_ || state_->closed) {
      ready = take_locked();
      return false;
    }
    std::erase_if(state_->tasks, [](const detail::WakeupPtr& w) { return !w->waiting(); });
    state_->tasks.push_back(std::move(wake));
    return true;
  }

 private:
  friend class Watch<T>;
  explicit WatchReceiver(std::shared_ptr<detail::WatchState<T>> s) : state_(std::move(s)) {
    std::lock_guard lock(state_->m);
    seen_ = state_->version;
  }

  WatchWait take_locked() {
    if (state_->version != seen_) {
      seen_ = state_->version;
      return WatchWait::changed;
    }
    return WatchWait::closed;
  }

  std::shared_ptr<detail::WatchState<T>> state_;
  std::uint64_t seen_ = 0;
};

}  // namespace movrel_desktop_lib::base
