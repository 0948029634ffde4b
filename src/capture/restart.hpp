#pragma once
// Keeping a capture alive: the bounded first start, the restart coordinator and its policy, the
// rebuild cycle, the make-before-break switch and the interruptible wait. Opening a platform audio
// object can block for ever, so every blocking open runs on a short-lived thread of its own while
// the caller waits with a deadline and leaves that thread behind when the deadline passes; a result
// that arrives after nobody waits any more is released by the thread that built it.
//
// The live-source type `T` is the caller's (a tap session, a microphone stream): releasing it is
// destroying it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "base/channel.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "capture/error.hpp"
#include "base/timing.hpp"

namespace movrel_desktop_lib::capture::restart {

inline constexpr std::string_view kLogTarget = "movrel_desktop_lib::capture::restart";

using Ms = std::chrono::milliseconds;

struct RestartPolicy {
  Ms backoff_base{300};
  Ms backoff_max{2'000};
  Ms attempt_deadline{5'000};
  Ms first_delay{500};
  std::uint32_t budget = 5;  // failed attempts after which the next failure gives up
};

inline constexpr RestartPolicy kPolicy{};
inline constexpr Ms kBoundedStartDeadline{5'000};
inline constexpr Ms kPollStep{20};

enum class GiveUpReason { AttemptWedged, BudgetExhausted };
std::string_view debug_text(GiveUpReason r);

enum class WatchEvent : std::uint8_t { DefaultOutput = 0, DefaultInput = 1, Processes = 2, ServiceRestarted = 3 };
std::string_view debug_text(WatchEvent e);

struct MicTarget {
  std::optional<std::string> picked;  // none = the system's default input

  static MicTarget default_input() { return {}; }
  static MicTarget picked_device(std::string id) { return {std::move(id)}; }
  bool operator==(const MicTarget&) const = default;
};
// "Default", or "Picked(\"id\")" with the id quoted and escaped.
std::string debug_text(const MicTarget& t);

enum class CoordState { Starting, Running, Restarting, GaveUp, Stopped };

// Shared by a source, its worker handle and its worker thread; each operation is one short critical
// section with no blocking call, log or sleep under the lock.
class RestartCoordinator {
 public:
  explicit RestartCoordinator(RestartPolicy policy = kPolicy) : policy_(policy) {}

  struct Begun {
    std::uint64_t generation;
    Ms first_wait;
  };
  struct Failed {
    enum class Next { Retry, GiveUp, Stop } next;
    std::uint64_t generation = 0;  // with Retry: the generation the cycle adopts
    Ms wait{0};                    // with Retry: the wait before the next attempt
  };

  // Starting → Running; the source calls it right after the first start succeeded.
  void set_running();
  // Begins a rebuild only in Running.
  std::optional<Begun> begin();
  Failed attempt_failed(std::uint64_t generation);
  // True: the cycle gives up (AttemptWedged); false: it ends Stopped.
  bool attempt_wedged(std::uint64_t generation);
  // True: Running again and the new source is kept; false: the caller releases it and ends Stopped.
  bool attempt_succeeded(std::uint64_t generation);
  void stop();

  CoordState state() const;
  std::uint64_t generation() const;
  std::uint32_t attempts() const;
  const RestartPolicy& policy() const { return policy_; }

  // backoff_base × 2^attempts, at most backoff_max (also when the product would overflow).
  static Ms backoff(const RestartPolicy& p, std::uint32_t attempts);

 private:
  bool restarting_with(std::uint64_t generation) const {
    return state_ == CoordState::Restarting && restarting_generation_ == generation;
  }

  mutable std::mutex mu_;
  const RestartPolicy policy_;
  CoordState state_ = CoordState::Starting;
  std::uint64_t restarting_generation_ = 0;
  std::uint64_t generation_ = 0;
  std::uint32_t attempts_ = 0;
};

template <class T>
using StartResult = std::expected<T, CaptureError>;
template <class T>
using StartRoutine = std::function<StartResult<T>()>;

template <class T>
struct CycleOutcome {
  enum class Kind { Rebuilt, GaveUp, Stopped } kind;
  std::optional<T> source;            // with Rebuilt
  GiveUpReason reason{};              // with GaveUp
};

template <class T>
struct SwapResult {
  enum class Kind { Swapped, Kept, Stopped } kind;
  T old;                              // the running source, in every case
  std::optional<T> fresh;             // with Swapped
};

// Computes now + duration; true at once when `stop` already holds; otherwise sleeps the remaining
// time or 20 ms, whichever is shorter, true as soon as `stop` holds after a sleep, false at the deadline.
bool wait_unless_stopped(Ms duration, const std::function<bool()>& stop, base::timing::Timing& t = base::timing::real());

namespace detail {

// Runs `routine` once on a new named thread that is never joined and sends its result; when the
// receiver has stopped waiting, the thread releases the result itself. Throws std::system_error
// when the thread cannot be started.
template <class T>
base::Receiver<StartResult<T>> launch(std::string thread_name, std::shared_ptr<StartRoutine<T>> routine) {
  auto [tx, rx] = base::Channel<StartResult<T>>::bounded(1);
  auto job = std::make_shared<std::optional<base::Sender<StartResult<T>>>>(std::move(tx));
  std::jthread th = base::spawn_named(std::move(thread_name), [job, routine] {
    std::optional<StartResult<T>> result;
    try {
      result.emplace((*routine)());
    } catch (...) {
      // An exception here is a panic of the attempt: the receiver sees a silent end.
      base::log::debug(kLogTarget, "capture: an open attempt failed with an exception: {}",
                       base::current_exception_text());
    }
    // A failed send hands the result back, released here.
    if (result) (void)(*job)->try_send(std::move(*result));
    job->reset();
  });
  th.detach();
  return std::move(rx);
}

}  // namespace detail

// One blocking start with the 5 s deadline, on the thread "movrel-start-" + label.
template <class T>
StartResult<T> run_bounded(std::string_view label, std::move_only_function<StartResult<T>()> routine,
                           base::timing::Timing& t = base::timing::real()) {
  auto shared = std::make_shared<std::move_only_function<StartResult<T>()>>(std::move(routine));
  std::optional<base::Receiver<StartResult<T>>> rx;
  try {
    rx.emplace(detail::launch<T>(fmt::format("movrel-start-{}", label),
                                 std::make_shared<StartRoutine<T>>([shared] { return (*shared)(); })));
  } catch (const std::system_error& e) {
    return std::unexpected(CaptureError::start_failed(fmt::format("no thread for {}: {}", label, e.code().message())));
  }
  auto got = rx->recv_for(kBoundedStartDeadline, t);
  if (got) return std::move(*got);
  if (got.error() == base::RecvError::timeout) return std::unexpected(CaptureError::no_answer(label));
  return std::unexpected(CaptureError::start_failed(fmt::format("{} panicked", label)));
}

// One rebuild, on the worker thread, after RestartCoordinator::begin answered `begun`.
template <class T>
CycleOutcome<T> run_restart_cycle(std::shared_ptr<StartRoutine<T>> start, RestartCoordinator& coordinator,
                                  const std::atomic<bool>& stop_flag, Ms attempt_deadline,
                                  RestartCoordinator::Begun begun, base::timing::Timing& t = base::timing::real()) {
  using Outcome = CycleOutcome<T>;
  std::uint64_t generation = begun.generation;
  Ms wait = begun.first_wait;
  const auto stopped = [&] {
    coordinator.stop();
    return Outcome{Outcome::Kind::Stopped, std::nullopt, {}};
  };
  for (;;) {
    if (wait_unless_stopped(wait, [&] { return stop_flag.load(); }, t)) return stopped();

    std::optional<CaptureError> error;
    std::optional<base::Receiver<StartResult<T>>> rx;
    try {
      rx.emplace(detail::launch<T>("movrel-restart-attempt", start));
    } catch (const std::system_error&) {
      // Counts as a failed attempt, without a log line.
    }
    if (rx) {
      const std::uint64_t deadline = t.now_ms() + static_cast<std::uint64_t>(attempt_deadline.count());
      for (;;) {
        auto got = rx->recv_for(kPollStep, t);
        if (got) {
          if (*got) {
            if (coordinator.attempt_succeeded(generation)) {
              return Outcome{Outcome::Kind::Rebuilt, std::move(**got), {}};
            }
            return Outcome{Outcome::Kind::Stopped, std::nullopt, {}};  // the late source is released here
          }
          error = std::move(got->error());
          break;
        }
        if (got.error() == base::RecvError::closed) {
          error = CaptureError::start_failed("restart attempt panicked");
          break;
        }
        if (stop_flag.load()) return stopped();
        if (t.now_ms() >= deadline) {
          if (coordinator.attempt_wedged(generation)) {
            return Outcome{Outcome::Kind::GaveUp, std::nullopt, GiveUpReason::AttemptWedged};
          }
          return Outcome{Outcome::Kind::Stopped, std::nullopt, {}};
        }
      }
      base::log::warn(kLogTarget, "capture restart attempt failed: {}", error->message());
    }
    const auto failed = coordinator.attempt_failed(generation);
    switch (failed.next) {
      case RestartCoordinator::Failed::Next::GiveUp:
        return Outcome{Outcome::Kind::GaveUp, std::nullopt, GiveUpReason::BudgetExhausted};
      case RestartCoordinator::Failed::Next::Stop: return Outcome{Outcome::Kind::Stopped, std::nullopt, {}};
      case RestartCoordinator::Failed::Next::Retry:
        generation = failed.generation;
        wait = failed.wait;
        break;
    }
  }
}

// Opens a new source on "movrel-swap-attempt" while `old` keeps recording; `old` is kept when the
// new one has not opened within `deadline`.
template <class T>
SwapResult<T> make_before_break(T old, std::move_only_function<StartResult<T>()> open,
                                const std::atomic<bool>& stop_flag, base::timing::Timing& t = base::timing::real(),
                                Ms deadline = kBoundedStartDeadline) {
  using R = SwapResult<T>;
  auto shared = std::make_shared<std::move_only_function<StartResult<T>()>>(std::move(open));
  std::optional<base::Receiver<StartResult<T>>> rx;
  try {
    rx.emplace(
        detail::launch<T>("movrel-swap-attempt", std::make_shared<StartRoutine<T>>([shared] { return (*shared)(); })));
  } catch (const std::system_error&) {
    return R{R::Kind::Kept, std::move(old), std::nullopt};
  }
  const std::uint64_t give_up_at = t.now_ms() + static_cast<std::uint64_t>(deadline.count());
  for (;;) {
    auto got = rx->recv_for(kPollStep, t);
    if (got) {
      if (*got) return R{R::Kind::Swapped, std::move(old), std::move(**got)};
      base::log::warn(kLogTarget, "capture: the new source did not open, keeping the one that records: {}",
                      got->error().message());
      return R{R::Kind::Kept, std::move(old), std::nullopt};
    }
    if (got.error() == base::RecvError::closed) return R{R::Kind::Kept, std::move(old), std::nullopt};
    if (stop_flag.load()) return R{R::Kind::Stopped, std::move(old), std::nullopt};
    if (t.now_ms() >= give_up_at) {
      base::log::warn(kLogTarget, "capture: the new source did not open in time, keeping the one that records");
      return R{R::Kind::Kept, std::move(old), std::nullopt};
    }
  }
}

}  // namespace movrel_desktop_lib::capture::restart
