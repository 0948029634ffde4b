#pragma once
// Multi-producer, single-consumer channels between threads and tasks.
//
//   auto [tx, rx] = base::Channel<Msg>::bounded(16);   // or ::unbounded()
//
// Senders are copyable and counted; the receiver is move-only. When every sender is gone the
// receiver drains what is buffered and then sees "closed". When the receiver is gone, sends fail
// and hand the value back. Tasks receive with `co_await base::recv_async(rx)` and wait for room
// in a bounded channel with `co_await base::send_async(tx, v)` (async.hpp); the blocking `send`
// is for plain threads. The timed receive waits through a base::timing::Timing, so deadlines built
// on it run on fake time in tests.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/timing.hpp"
#include "base/wakeup.hpp"

namespace movrel_desktop_lib::base {

// The receiver is gone; the value comes back to the caller.
template <class T>
struct SendError {
  T value;
  std::string_view message() const { return "channel closed"; }
};

enum class TrySendErrorKind { full, closed };

template <class T>
struct TrySendError {
  TrySendErrorKind kind;
  T value;
  std::string_view message() const { return kind == TrySendErrorKind::full ? "channel full" : "channel closed"; }
};

enum class RecvError { timeout, closed };
enum class TryRecvError { empty, closed };

inline std::string_view message(RecvError e) { return e == RecvError::timeout ? "timed out" : "channel closed"; }
inline std::string_view message(TryRecvError e) { return e == TryRecvError::empty ? "channel empty" : "channel closed"; }

template <class T>
class Sender;
template <class T>
class Receiver;

namespace detail {

template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t cap) : capacity(cap) {}

  std::mutex m;
  std::condition_variable readable;
  std::condition_variable writable;
  std::deque<T> items;
  const std::size_t capacity;  // 0: unbounded
  std::size_t senders = 1;
  bool receiver_alive = true;
  WakeupPtr waiter;  // the receiving task, at most one since the receiver is unique
  std::vector<WakeupPtr> send_waiters;  // tasks waiting for room in a bounded channel

  bool full() const { return capacity != 0 && items.size() >= capacity; }

  // Called with the lock held; the returned wake-up is fired after unlocking.
  WakeupPtr push_locked(T&& value) {
    items.push_back(std::move(value));
    return std::exchange(waiter, nullptr);
  }
};

}  // namespace detail

template <class T>
struct Channel {
  static std::pair<Sender<T>, Receiver<T>> bounded(std::size_t capacity) {
    if (capacity == 0) throw InternalError("a bounded channel needs a capacity of at least 1");
    return make(capacity);
  }
  static std::pair<Sender<T>, Receiver<T>> unbounded() { return make(0); }

 private:
  static std::pair<Sender<T>, Receiver<T>> make(std::size_t capacity) {
    auto state = std::make_shared<detail::ChannelState<T>>(capacity);
    return {Sender<T>(state), Receiver<T>(state)};
  }
};

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->m);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  // Queues the value; on a bounded channel waits for room. Fails only when the receiver is gone.
  std::expected<void, SendError<T>> send(T value) {
    auto& s = state();
    detail::WakeupPtr wake;
    {
      std::unique_lock lock(s.m);
      s.writable.wait(lock, [&] { return !s.receiver_alive || !s.full(); });
      if (!s.receiver_alive) return std::unexpected(SendError<T>{std::move(value)});
      wake = s.push_locked(std::move(value));
    }
    s.readable.notify_one();
    if (wake) wake->fire();
    return {};
  }

  // Never waits: fails with `full` or `closed` (receiver gone) and hands the value back.
  std::expected<void, TrySendError<T>> try_send(T value) {
    auto& s = state();
    detail::WakeupPtr wake;
    {
      std::lock_guard lock(s.m);
      if (!s.receiver_alive) return std::unexpected(TrySendError<T>{TrySendErrorKind::closed, std::move(value)});
      if (s.full()) return std::unexpected(TrySendError<T>{TrySendErrorKind::full, std::move(value)});
      wake = s.push_locked(std::move(value));
    }
    s.readable.notify_one();
    if (wake) wake->fire();
    return {};
  }

  // For async.hpp: registers a task waiting for room, unless there is room or the receiver is
  // gone (then false: try_send answers at once).
  bool arm_send(detail::WakeupPtr wake) {
    auto& s = state();
    std::lock_guard lock(s.m);
    if (!s.receiver_alive || !s.full()) return false;
    std::erase_if(s.send_waiters, [](const detail::WakeupPtr& w) { return !w->waiting(); });
    s.send_waiters.push_back(std::move(wake));
    return true;
  }

  // True once the receiver is gone.
  bool is_closed() const {
    auto& s = state();
    std::lock_guard lock(s.m);
    return !s.receiver_alive;
  }

 private:
  friend struct Channel<T>;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  detail::ChannelState<T>& state() const {
    if (!state_) throw InternalError("use of a moved-from channel sender");
    return *state_;
  }

  void release() noexcept {
    if (!state_) return;
    detail::WakeupPtr wake;
    bool last = false;
    {
      std::lock_guard lock(state_->m);
      last = --state_->senders == 0;
      if (last) wake = std::exchange(state_->waiter, nullptr);
    }
    if (last) {
      state_->readable.notify_all();
      if (wake) wake->fire();
    }
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { release(); }

  // The next value; nullopt once every sender is gone and the buffer is drained.
  std::optional<T> recv() {
    auto& s = state();
    std::unique_lock lock(s.m);
    s.readable.wait(lock, [&] { return !s.items.empty() || s.senders == 0; });
    return take_locked(lock);
  }

  // Waits up to `timeout` as `t` passes time (a test hands in a fake one); a value still
  // buffered is delivered even when every sender is gone.
  std::expected<T, RecvError> recv_for(std::chrono::milliseconds timeout, timing::Timing& t = timing::real()) {
    auto& s = state();
    std::unique_lock lock(s.m);
    const auto ready = [&] { return !s.items.empty() || s.senders == 0; };
    t.wait_ms(lock, s.readable, static_cast<std::uint64_t>(std::max<std::int64_t>(timeout.count(), 0)), ready);
    if (!ready()) return std::unexpected(RecvError::timeout);
    auto v = take_locked(lock);
    if (!v) return std::unexpected(RecvError::closed);
    return std::move(*v);
  }

  std::expected<T, TryRecvError> try_recv() {
    auto& s = state();
    std::unique_lock lock(s.m);
    if (s.items.empty()) return std::unexpected(s.senders == 0 ? TryRecvError::closed : TryRecvError::empty);
    return std::move(*take_locked(lock));
  }

  // For async.hpp: registers a waiting task unless a value or the close is already there
  // (then false: try_recv answers at once).
  bool arm(detail::WakeupPtr wake) {
    auto& s = state();
    std::lock_guard lock(s.m);
    if (!s.items.empty() || s.senders == 0) return false;
    s.waiter = std::move(wake);
    return true;
  }

 private:
  friend struct Channel<T>;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  detail::ChannelState<T>& state() const {
    if (!state_) throw InternalError("use of a moved-from channel receiver");
    return *state_;
  }

  // With the lock held; unlocks before waking a sender blocked on a full buffer.
  std::optional<T> take_locked(std::unique_lock<std::mutex>& lock) {
    auto& s = *state_;
    if (s.items.empty()) return std::nullopt;
    std::optional<T> v(std::move(s.items.front()));
    s.items.pop_front();
    if (s.capacity == 0) return v;
    // Every waiting task tries again; those that find the room taken wait anew.
    auto wake = std::exchange(s.send_waiters, {});
    lock.unlock();
    s.writable.notify_one();
    for (auto& w : wake) w->fire();
    return v;
  }

  void release() noexcept {
    if (!state_) return;
    std::deque<T> dropped;  // destroyed outside the lock: values may own resources
    std::vector<detail::WakeupPtr> wake;
    {
      std::lock_guard lock(state_->m);
      state_->receiver_alive = false;
      dropped.swap(state_->items);
      state_->waiter.reset();
      wake.swap(state_->send_waiters);
    }
    state_->writable.notify_all();
    for (auto& w : wake) w->fire();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

}  // namespace movrel_desktop_lib::base
