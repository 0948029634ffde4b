#pragma once
// What a capture source shares with its worker thread: the run's state, the worker handle with its
// bounded finish, and the guarded release of a live source.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>

#include "base/error.hpp"
#include "base/log.hpp"
#include "capture/channel.hpp"
#include "capture/health.hpp"
#include "capture/restart.hpp"
#include "capture/source.hpp"
#include "capture/timing.hpp"
#include "clock/clock.hpp"

namespace movrel_desktop_lib::capture::pump {
class SharedSink;
}

namespace movrel_desktop_lib::capture::worker {

inline constexpr std::string_view kLogTarget = "movrel_desktop_lib::capture::worker";
inline constexpr std::uint64_t kFinishWithinMs = 5'000;

// New for every run of a source.
class SourceState {
 public:
  std::atomic<std::uint32_t> restarts{0};
  std::atomic<bool> gave_up{false};
  std::atomic<bool> fell_back{false};

  std::optional<std::string> input_name() const {
    std::lock_guard lock(mu_);
    return input_name_;
  }
  void set_input_name(std::optional<std::string> name) {
    std::lock_guard lock(mu_);
    input_name_ = std::move(name);
  }

 private:
  mutable std::mutex mu_;
  std::optional<std::string> input_name_;
};

// `since_last_ms` saturates at 0 when the meter's time is ahead of the clock's.
SourceHealth health_of(const clock::Clock& clock, const health::SourceMeter& meter, const SourceState& state);

struct Done {};

// The source's handle of its running worker.
class Worker {
 public:
  Worker() = default;
  Worker(chan::Receiver<Done> done, std::shared_ptr<std::atomic<bool>> stop,
         std::shared_ptr<restart::RestartCoordinator> coordinator, std::jthread thread)
      : done_(std::move(done)), stop_(std::move(stop)), coordinator_(std::move(coordinator)), thread_(std::move(thread)) {}
  Worker(Worker&&) noexcept = default;
  Worker& operator=(Worker&&) noexcept = default;
  ~Worker();

  // Stops the worker: true when it ended within 5 s (it is then joined); false when it was left
  // behind, still running until it notices its stop flag.
  bool finish(timing::Timing& t = timing::real());

  const std::shared_ptr<std::atomic<bool>>& stop_flag() const { return stop_; }
  const std::shared_ptr<restart::RestartCoordinator>& coordinator() const { return coordinator_; }

 private:
  chan::Receiver<Done> done_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<restart::RestartCoordinator> coordinator_;
  std::jthread thread_;
};

// Starts a worker thread named `name` running `body` with the stop flag; the done message is sent
// as the thread's last act. `body` catches and logs its own failures; anything it lets through is
// logged here, so the worker still ends cleanly. Throws std::system_error when no thread starts.
Worker spawn(std::string name, std::shared_ptr<restart::RestartCoordinator> coordinator,
             std::move_only_function<void(const std::atomic<bool>& stop)> body);

// Ends a source's run: waits for its worker (one that does not end in time is left behind and the
// run marked as given up, logged as "{what}: the worker did not end in time and was left behind"
// under `target`), then closes the run's sink so the pump hands over what is left.
// Takes the run's sink out under the run lock and closes it, so the pump hands over what is left.
void close_sink(std::mutex& run_mu, std::shared_ptr<pump::SharedSink>& sink);

void stop_run(std::optional<Worker>& worker, std::mutex& run_mu, const std::shared_ptr<SourceState>& state,
              std::shared_ptr<pump::SharedSink>& sink, std::string_view target, std::string_view what);

// Releases a live source inside a guard. A source whose release can fail gives it a `close()`
// member (on the object or behind the pointer); its exception is logged as
// "{label}: releasing the audio objects panicked".
template <class T>
void teardown(std::string_view label, T live) {
  try {
    if constexpr (requires { live.close(); }) {
      live.close();
    } else if constexpr (requires { live->close(); }) {
      if (live) live->close();
    }
  } catch (...) {
    base::log::error(kLogTarget, "{}: releasing the audio objects panicked", label);
  }
}

}  // namespace movrel_desktop_lib::capture::worker
