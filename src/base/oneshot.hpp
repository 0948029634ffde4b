#pragma once
// A one-shot reply: the sender is used once; when it is destroyed unused, the receiver learns
// "sender dropped" instead of waiting for ever. Tasks wait with `co_await base::recv_async(rx)`.
//
//   auto [tx, rx] = base::oneshot::channel<Answer>();
#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "base/wakeup.hpp"

namespace movrel_desktop_lib::base::oneshot {

enum class Error { sender_dropped, timeout, empty };

inline std::string_view message(Error e) {
  switch (e) {
    case Error::sender_dropped: return "sender dropped";
    case Error::timeout: return "timed out";
    case Error::empty: return "no value yet";
  }
  return "unknown";
}

template <class T>
class Sender;
template <class T>
class Receiver;

namespace detail {

template <class T>
struct State {
  std::mutex m;
  std::condition_variable cv;
  std::optional<T> value;
  bool sender_done = false;  // sent or dropped
  bool receiver_alive = true;
  base::detail::WakeupPtr waiter;
};

}  // namespace detail

template <class T>
std::pair<Sender<T>, Receiver<T>> channel();

template <class T>
class Sender {
 public:
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      finish(nullptr);
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() { finish(nullptr); }

  // Delivers the value; a second call is a bug. When the receiver is already gone, the value
  // comes back as the error.
  std::expected<void, T> send(T value) {
    if (!state_) throw InternalError("one-shot sender used twice");
    if (!finish(&value)) return std::unexpected(std::move(value));
    return {};
  }

  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->m);
    return !state_->receiver_alive;
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> channel<T>();
  explicit Sender(std::shared_ptr<detail::State<T>> s) : state_(std::move(s)) {}

  // Ends the sender's part, with a value or without. False when the receiver was gone.
  bool finish(T* value) noexcept {
    if (!state_) return false;
    auto state = std::move(state_);
    base::detail::WakeupPtr wake;
    bool delivered = false;
    {
      std::lock_guard lock(state->m);
      if (value && state->receiver_alive) {
        state->value.emplace(std::move(*value));
        delivered = true;
      }
      state->sender_done = true;
      wake = std::exchange(state->waiter, nullptr);
    }
    state->cv.notify_all();
    if (wake) wake->fire();
    return delivered;
  }

  std::shared_ptr<detail::State<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { release(); }

  std::expected<T, Error> recv() {
    auto& s = state();
    std::unique_lock lock(s.m);
    s.cv.wait(lock, [&] { return s.sender_done; });
    return take_locked();
  }

  std::expected<T, Error> recv_for(std::chrono::steady_clock::duration timeout) {
    auto& s = state();
    std::unique_lock lock(s.m);
    if (!s.cv.wait_for(lock, timeout, [&] { return s.sender_done; })) return std::unexpected(Error::timeout);
    return take_locked();
  }

  std::expected<T, Error> try_recv() {
    auto& s = state();
    std::lock_guard lock(s.m);
    if (!s.sender_done) return std::unexpected(Error::empty);
    return take_locked();
  }

  // For async.hpp: false when the answer (value or drop) is already there.
  bool arm(base::detail::WakeupPtr wake) {
    auto& s = state();
    std::lock_guard lock(s.m);
    if (s.sender_done) return false;
    s.waiter = std::move(wake);
    return true;
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> channel<T>();
  explicit Receiver(std::shared_ptr<detail::State<T>> s) : state_(std::move(s)) {}

  detail::State<T>& state() const {
    if (!state_) throw InternalError("use of a moved-from one-shot receiver");
    return *state_;
  }

  // The value is handed out once; asking again reads as a dropped sender.
  std::expected<T, Error> take_locked() {
    auto& s = *state_;
    if (!s.value) return std::unexpected(Error::sender_dropped);
    std::expected<T, Error> out(std::move(*s.value));
    s.value.reset();
    return out;
  }

  void release() noexcept {
    if (!state_) return;
    std::optional<T> dropped;
    {
      std::lock_guard lock(state_->m);
      state_->receiver_alive = false;
      dropped.swap(state_->value);
      state_->waiter.reset();
    }
    state_.reset();
  }

  std::shared_ptr<detail::State<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto s = std::make_shared<detail::State<T>>();
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace movrel_desktop_lib::base::oneshot
