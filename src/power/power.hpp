#pragma once
// Sleep and wake of the computer, carried to the recorder. A watcher thread "power-watch" listens
// to the platform's notices and offers each as a `PowerEvent` to a bounded channel without ever
// waiting; the pump task takes them one at a time and has the sink handle each on the blocking pool.
//
//   auto [tx, rx] = base::Channel<power::PowerEvent>::bounded(power::kChannelCapacity);
//   watcher.set(power::spawn(source, std::move(tx), clock));     // empty when it did not start
//   tasks.spawn(power::pump(std::move(rx), sink), "power-pump");
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>

#include "base/channel.hpp"
#include "base/rt.hpp"
#include "clock/clock.hpp"
#include "platform/power/source.hpp"

namespace movrel_desktop_lib::power {

inline constexpr std::size_t kChannelCapacity = 8;

struct WillSleep {
  std::uint64_t at_ms = 0;  // clock::Clock::mono_ms when the notice came: the session's own time base
  bool operator==(const WillSleep&) const = default;
};
struct DidWake {
  bool operator==(const DidWake&) const = default;
};
using PowerEvent = std::variant<WillSleep, DidWake>;

// "WillSleep { at_ms: 123 }" or "DidWake", as the logs print it.
std::string to_string(const PowerEvent& event);

using EventSender = base::Sender<PowerEvent>;
using EventReceiver = base::Receiver<PowerEvent>;

// Offers the event without waiting; a full or closed channel drops it with a warning.
void deliver(EventSender& tx, PowerEvent event);

// What the pump hands each event to; called on the blocking pool, one event at a time. A throw
// stops the pump.
class PowerSink {
 public:
  virtual ~PowerSink() = default;
  virtual void will_sleep(std::uint64_t at_ms) = 0;
  // Wakes the upload queue and the update checker, then tells the session.
  virtual void did_wake() = 0;
};

// Ends when every sender is gone or a handling fails (then the channel is closed for the senders).
base::rt::Task<void> pump(EventReceiver rx, std::shared_ptr<PowerSink> sink);

// The running watcher thread; destroying it stops the watch and joins the thread.
class Watch {
 public:
  Watch(std::jthread thread) : thread_(std::move(thread)) {}
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

 private:
  std::jthread thread_;
};

// Starts "power-watch" over `source` and waits until it has registered; null, with the error
// logged, when it did not start. Either way the watcher owns `tx`: when it did not start, the
// pump finds its channel closed.
std::unique_ptr<Watch> watch(std::shared_ptr<platform::power::PowerSource> source, EventSender tx,
                             std::shared_ptr<const clock::Clock> clock);

// Start-up's handle on the watcher for the life of the process; empty when it did not start.
class PowerWatcher {
 public:
  explicit PowerWatcher(std::unique_ptr<Watch> watch) : watch_(std::move(watch)) {}
  bool running() const;
  // Stops and joins the watcher (quit).
  void stop();

 private:
  mutable std::mutex mu_;
  std::unique_ptr<Watch> watch_;  // under mu_
};

}  // namespace movrel_desktop_lib::power
