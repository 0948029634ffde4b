#pragma once
// What a capture source shares with its worker thread: the run's state and life cycle, the worker
// handle with its bounded finish, and the guarded release of a live source.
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

#include "base/channel.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "capture/health.hpp"
#include "capture/restart.hpp"
#include "capture/source.hpp"
#include "base/timing.hpp"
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
  Worker(base::Receiver<Done> done, std::shared_ptr<std::atomic<bool>> stop,
         std::shared_ptr<restart::RestartCoordinator> coordinator, std::jthread thread)
      : done_(std::move(done)), stop_(std::move(stop)), coordinator_(std::move(coordinator)), thread_(std::move(thread)) {}
  Worker(Worker&&) noexcept = default;
  Worker& operator=(Worker&&) noexcept = default;
  ~Worker();

  // Stops the worker: true when it ended within 5 s (it is then joined); false when it was left
  // behind, still running until it notices its stop flag.
  bool finish(base::timing::Timing& t = base::timing::real());

  const std::shared_ptr<std::atomic<bool>>& stop_flag() const { return stop_; }
  const std::shared_ptr<restart::RestartCoordinator>& coordinator() const { return coordinator_; }

 private:
  base::Receiver<Done> done_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<restart::RestartCoordinator> coordinator_;
  std::jthread thread_;
};

// Starts a worker thread named `name` running `body` with the stop flag; the done message is sent
// as the thread's last act. `body` catches and logs its own failures; anything it lets through is
// logged here, so the worker still ends cleanly. Throws std::system_error when no thread starts.
Worker spawn(std::string name, std::shared_ptr<restart::RestartCoordinator> coordinator,
             std::move_only_function<void(const std::atomic<bool>& stop)> body);

// The life cycle of a source's runs, shared by the call and the microphone source:
//  - start: `begin` makes the run's fresh handles (a new run never shows the last one's health),
//    the source opens its live source with a bounded wait, then `launch` starts the worker thread
//    with it; a start that fails ends through `fail` (the run is marked given up, its sink closed);
//  - health: read from the current run's handles, from any thread;
//  - stop: the worker gets 5 s to end (one that does not is left behind and the run marked given
//    up, logged as "{what}: the worker did not end in time and was left behind"), then the sink is
//    closed so the pump hands over what is left.
// start and stop come from the source's owner, one at a time.
class Run {
 public:
  struct Handles {
    std::shared_ptr<health::SourceMeter> meter;
    std::shared_ptr<SourceState> state;
    std::shared_ptr<pump::SharedSink> sink;
  };

  // `what` names the source in logs ("call audio"), `label` its live source in errors ("the call
  // tap"); `target` is its log target.
  Run(std::string_view target, std::string_view what, std::string_view label);
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  bool running() const { return worker_.has_value(); }
  Handles begin(ChunkSink sink);
  CaptureError fail(CaptureError e);
  // On failure the run has failed; the caller still releases the live source it meant to hand over.
  std::expected<void, CaptureError> launch(std::string thread_name, std::shared_ptr<restart::RestartCoordinator> coordinator,
                                           std::move_only_function<void(const std::atomic<bool>& stop)> body);
  void stop();

  SourceHealth health(const clock::Clock& clock) const;
  std::shared_ptr<const SourceState> state() const;

 private:
  void close_sink();

  const std::string_view target_;
  const std::string_view what_;
  const std::string_view label_;
  std::optional<Worker> worker_;
  mutable std::mutex mu_;  // guards h_, swapped at each begin
  Handles h_;
};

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
