#pragma once
// Awaitable forms of the channel, one-shot, notify and watch waits, for tasks on the runtime.
// Kept apart so that the primitives' own headers stay free of Asio. A cancelled wait (a lost
// race) throws boost::system::system_error and leaves the primitive as it was.
#include <expected>
#include <optional>

#include "base/channel.hpp"
#include "base/notify.hpp"
#include "base/oneshot.hpp"
#include "base/rt.hpp"
#include "base/watch.hpp"

namespace movrel_desktop_lib::base {

// The next value; nullopt once every sender is gone and the buffer is drained.
template <class T>
rt::Task<std::optional<T>> recv_async(Receiver<T>& rx) {
  for (;;) {
    auto v = rx.try_recv();
    if (v) co_return std::move(*v);
    if (v.error() == TryRecvError::closed) co_return std::nullopt;
    rt::detail::Arm arm = [&rx](detail::WakeupPtr wake) { return rx.arm(std::move(wake)); };
    co_await rt::detail::wait_woken(std::move(arm));
  }
}

// Waits for room in a bounded channel; fails (handing the value back) when the receiver is gone.
template <class T>
rt::Task<std::expected<void, SendError<T>>> send_async(Sender<T>& tx, T value) {
  for (;;) {
    auto sent = tx.try_send(std::move(value));
    if (sent) co_return std::expected<void, SendError<T>>();
    if (sent.error().kind == TrySendErrorKind::closed)
      co_return std::unexpected(SendError<T>{std::move(sent.error().value)});
    value = std::move(sent.error().value);
    rt::detail::Arm arm = [&tx](detail::WakeupPtr wake) { return tx.arm_send(std::move(wake)); };
    co_await rt::detail::wait_woken(std::move(arm));
  }
}

// The value, or oneshot::Error::sender_dropped.
template <class T>
rt::Task<std::expected<T, oneshot::Error>> recv_async(oneshot::Receiver<T>& rx) {
  for (;;) {
    auto v = rx.try_recv();
    if (v || v.error() != oneshot::Error::empty) co_return v;
    rt::detail::Arm arm = [&rx](detail::WakeupPtr wake) { return rx.arm(std::move(wake)); };
    co_await rt::detail::wait_woken(std::move(arm));
  }
}

inline rt::Task<void> wait_async(Notify& notify) {
  rt::detail::Arm arm = [&notify](detail::WakeupPtr wake) { return notify.arm(std::move(wake)); };
  co_await rt::detail::wait_woken(std::move(arm));
}

// As WatchReceiver::changed: `changed` (now seen) or `closed`.
template <class T>
rt::Task<WatchWait> changed_async(WatchReceiver<T>& rx) {
  for (;;) {
    WatchWait ready = WatchWait::changed;
    bool armed = false;
    rt::detail::Arm arm = [&](detail::WakeupPtr wake) { return armed = rx.arm(std::move(wake), ready); };
    co_await rt::detail::wait_woken(std::move(arm));
    if (!armed) co_return ready;
  }
}

}  // namespace movrel_desktop_lib::base
