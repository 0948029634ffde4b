#include "power/power.hpp"

#include <exception>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/async.hpp"
#include "base/log.hpp"
#include "base/oneshot.hpp"
#include "base/thread.hpp"

namespace movrel_desktop_lib::power {
namespace {
constexpr std::string_view kTarget = "movrel_desktop_lib::power";

std::string what(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}
}  // namespace

std::string to_string(const PowerEvent& event) {
  if (const auto* sleep = std::get_if<WillSleep>(&event)) return fmt::format("WillSleep {{ at_ms: {} }}", sleep->at_ms);
  return "DidWake";
}

void deliver(EventSender& tx, PowerEvent event) {
  auto sent = tx.try_send(event);
  if (sent) return;
  const std::string_view reason =
      sent.error().kind == base::TrySendErrorKind::full ? "no available capacity" : "channel closed";
  base::log::warn(kTarget, "power: {} not delivered: {}", to_string(event), reason);
}

base::rt::Task<void> pump(EventReceiver rx, std::shared_ptr<PowerSink> sink) {
  for (;;) {
    std::optional<PowerEvent> next = co_await base::recv_async(rx);
    if (!next) co_return;
    const PowerEvent event = *next;
    base::log::info(kTarget, "power: {}", to_string(event));
    std::exception_ptr failure;
    auto handle = [sink, event]() -> std::exception_ptr {
      try {
        if (const auto* sleep = std::get_if<WillSleep>(&event)) {
          sink->will_sleep(sleep->at_ms);
        } else {
          sink->did_wake();
        }
        return nullptr;
      } catch (...) {
        return std::current_exception();
      }
    };
    failure = co_await base::rt::run_blocking(std::move(handle));
    if (failure) {
      base::log::error(kTarget, "power: handling {} failed, the power pump stops: {}", to_string(event), what(failure));
      co_return;  // drops the receiver: later deliveries find the channel closed
    }
  }
}

Watch::~Watch() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

std::unique_ptr<Watch> watch(std::shared_ptr<platform::power::PowerSource> source, EventSender tx,
                             std::shared_ptr<const clock::Clock> clock) {
  // What the thread owns. The event sender goes when the thread ends, so a watcher that did not
  // start leaves the pump a closed channel.
  struct Start {
    std::optional<EventSender> tx;
    std::optional<base::oneshot::Sender<std::monostate>> ready;
    std::optional<std::string> error;  // read only after the thread has ended
  };
  auto [ready_tx, ready_rx] = base::oneshot::channel<std::monostate>();
  auto start = std::make_shared<Start>(Start{std::move(tx), std::move(ready_tx), std::nullopt});
  std::jthread thread;
  try {
    thread = base::spawn_named("power-watch", [source, clock, start](std::stop_token stop) {
      try {
        auto on_change = [&start, &clock](platform::power::Change change) {
          if (change == platform::power::Change::WillSleep) {
            deliver(*start->tx, WillSleep{clock->mono_ms()});
          } else {
            deliver(*start->tx, DidWake{});
          }
        };
        auto say_ready = [&start] {
          if (start->ready) (void)std::exchange(start->ready, std::nullopt)->send(std::monostate{});
        };
        auto watched = source->watch(on_change, say_ready, stop);
        if (!watched) start->error = watched.error().message();
      } catch (const std::exception& e) {
        start->error = e.what();
      } catch (...) {
        start->error = "unknown failure";
      }
      start->ready.reset();
      start->tx.reset();
    });
  } catch (const std::system_error& e) {
    base::log::error(kTarget, "power: the watcher thread did not start: {}", e.what());
    return nullptr;
  }
  // A thread that ends before it is ready drops the ready sender, which ends this wait too.
  if (!ready_rx.recv().has_value()) {
    thread.join();
    base::log::error(kTarget, "power: the watcher thread did not start: {}",
                     start->error.value_or("it ended at once"));
    return nullptr;
  }
  return std::make_unique<Watch>(std::move(thread));
}

bool PowerWatcher::running() const {
  std::lock_guard lock(mu_);
  return watch_ != nullptr;
}

void PowerWatcher::stop() {
  std::unique_ptr<Watch> watch;
  {
    std::lock_guard lock(mu_);
    watch = std::move(watch_);
  }
}

}  // namespace movrel_desktop_lib::power
