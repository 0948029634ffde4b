#pragma once
// A small multi-sender, single-receiver channel for the capture layer's hand-offs between
// ordinary threads (never the real-time ones): results of start attempts, the workers' done
// message and the device-watch events. A send fails when the receiver is gone, so the sender
// knows it must release what it built; a receive reports when every sender is gone. Unlike
// base::Channel, its timed receive waits through a capture::timing::Timing, so the deadlines of
// starts, rebuilds and finishes can run on fake time in tests.
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "capture/timing.hpp"

namespace movrel_desktop_lib::capture::chan {

enum class RecvStatus { Value, Timeout, Disconnected };

template <class T>
struct Received {
  RecvStatus status = RecvStatus::Timeout;
  std::optional<T> value;
};

namespace detail {
template <class T>
struct Shared {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<T> items;
  std::size_t capacity = 0;  // 0 = unbounded
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::Shared<T>> s) : s_(std::move(s)) {
    std::lock_guard lock(s_->mu);
    ++s_->senders;
  }
  Sender(const Sender& o) : Sender(o.s_) {}
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { reset(); }

  // Moves the value in and returns true; leaves it with the caller and returns false when the
  // receiver is gone or a bounded channel is full.
  bool send(T& value) {
    if (!s_) return false;
    {
      std::lock_guard lock(s_->mu);
      if (!s_->receiver_alive) return false;
      if (s_->capacity != 0 && s_->items.size() >= s_->capacity) return false;
      s_->items.push_back(std::move(value));
    }
    s_->cv.notify_all();
    return true;
  }
  bool send(T&& value) { return send(value); }

  void reset() {
    if (!s_) return;
    {
      std::lock_guard lock(s_->mu);
      --s_->senders;
    }
    s_->cv.notify_all();
    s_.reset();
  }

 private:
  std::shared_ptr<detail::Shared<T>> s_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::Shared<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    close();
    s_ = std::move(o.s_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  Received<T> try_recv() {
    std::lock_guard lock(s_->mu);
    return take_locked();
  }

  // Waits up to `ms` for a value; a value still queued is delivered even when every sender is gone.
  Received<T> recv_for(std::uint64_t ms, timing::Timing& t = timing::real()) {
    std::unique_lock lock(s_->mu);
    t.wait_ms(lock, s_->cv, ms, [this] { return !s_->items.empty() || s_->senders == 0; });
    return take_locked();
  }

  // Receiving ends; later sends fail and the queued values are released here.
  void close() {
    if (!s_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(s_->mu);
      s_->receiver_alive = false;
      dropped.swap(s_->items);
    }
    s_.reset();
  }

 private:
  Received<T> take_locked() {
    if (!s_->items.empty()) {
      Received<T> r{RecvStatus::Value, std::move(s_->items.front())};
      s_->items.pop_front();
      return r;
    }
    return {s_->senders == 0 ? RecvStatus::Disconnected : RecvStatus::Timeout, std::nullopt};
  }

  std::shared_ptr<detail::Shared<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity = 0) {
  auto s = std::make_shared<detail::Shared<T>>();
  s->capacity = capacity;
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace movrel_desktop_lib::capture::chan
