#include "capture/restart.hpp"

#include <latch>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "base/thread.hpp"
#include "capture/worker.hpp"
#include "support/clock/fake_timing.hpp"

namespace movrel_desktop_lib::capture::restart {
namespace {

using ::testing::ElementsAre;
using testing::FakeTiming;

// A live source that tells where and whether it was released.
struct Live {
  struct Log {
    std::mutex mu;
    std::vector<std::string> released_on;
    std::vector<std::string> snapshot() {
      std::lock_guard lock(mu);
      return released_on;
    }
  };
  int id = 0;
  std::shared_ptr<Log> log;

  Live(int id, std::shared_ptr<Log> log) : id(id), log(std::move(log)) {}
  Live(Live&& o) noexcept : id(o.id), log(std::move(o.log)) {}
  Live& operator=(Live&& o) noexcept {
    release();
    id = o.id;
    log = std::move(o.log);
    return *this;
  }
  ~Live() { release(); }
  void release() {
    if (!log) return;
    std::lock_guard lock(log->mu);
    log->released_on.push_back(base::current_thread_name());
    log.reset();
  }
};

TEST(WaitUnlessStopped, SleepsInSteps) {
  {
    FakeTiming t;
    EXPECT_TRUE(wait_unless_stopped(Ms(500), [] { return true; }, t));
    EXPECT_TRUE(t.sleeps().empty());
  }
  {
    FakeTiming t;
    EXPECT_FALSE(wait_unless_stopped(Ms(45), [] { return false; }, t));
    EXPECT_THAT(t.sleeps(), ElementsAre(20, 20, 5));
  }
  {
    FakeTiming t;
    int checks = 0;
    EXPECT_TRUE(wait_unless_stopped(Ms(500), [&] { return ++checks == 3; }, t));
    EXPECT_THAT(t.sleeps(), ElementsAre(20, 20));
  }
}

TEST(RestartCoordinator, BeginsOnlyWhileRunning) {
  RestartCoordinator fresh;
  EXPECT_FALSE(fresh.begin());  // Starting

  RestartCoordinator c;
  c.set_running();
  const auto begun = c.begin();
  ASSERT_TRUE(begun);
  EXPECT_EQ(begun->first_wait, Ms(500));
  EXPECT_EQ(begun->generation, 1u);
  EXPECT_FALSE(c.begin());  // Restarting
  EXPECT_EQ(c.generation(), 1u);

  ASSERT_TRUE(c.attempt_wedged(begun->generation));
  EXPECT_EQ(c.state(), CoordState::GaveUp);
  EXPECT_FALSE(c.begin());

  c.stop();
  EXPECT_EQ(c.state(), CoordState::Stopped);
  EXPECT_FALSE(c.begin());
}

TEST(RestartCoordinator, ResultsOfAnOlderGenerationAreNeverInstalled) {
  RestartCoordinator c;
  c.set_running();
  const auto begun = c.begin();
  const auto failed = c.attempt_failed(begun->generation);
  ASSERT_EQ(failed.next, RestartCoordinator::Failed::Next::Retry);
  EXPECT_EQ(failed.wait, Ms(300));
  EXPECT_FALSE(c.attempt_succeeded(begun->generation));
  EXPECT_FALSE(c.attempt_wedged(begun->generation));
  EXPECT_EQ(c.attempt_failed(begun->generation).next, RestartCoordinator::Failed::Next::Stop);
  EXPECT_TRUE(c.attempt_succeeded(failed.generation));
  EXPECT_EQ(c.state(), CoordState::Running);
  EXPECT_EQ(c.attempts(), 0u);
}

TEST(RestartCoordinator, BackoffDoublesUpToItsBound) {
  const std::pair<std::uint32_t, std::int64_t> cases[] = {{0, 300}, {1, 600},   {2, 1'200},
                                                          {3, 2'000}, {40, 2'000}, {200, 2'000}};
  for (const auto& [attempts, ms] : cases) EXPECT_EQ(RestartCoordinator::backoff(kPolicy, attempts), Ms(ms)) << attempts;
  RestartPolicy huge;
  huge.backoff_base = Ms(std::numeric_limits<std::int64_t>::max() / 2);
  huge.backoff_max = Ms(std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(RestartCoordinator::backoff(huge, 4), huge.backoff_max);
}

struct Cycle {
  FakeTiming timing{std::chrono::milliseconds(1'000)};
  std::shared_ptr<Live::Log> log = std::make_shared<Live::Log>();
  RestartCoordinator coordinator;
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::vector<std::uint64_t> attempt_times;

  Cycle() { coordinator.set_running(); }

  CycleOutcome<Live> run(std::function<StartResult<Live>(int attempt)> attempt) {
    auto routine = std::make_shared<StartRoutine<Live>>([this, attempt] {
      int n;
      {
        std::lock_guard lock(mu);
        attempt_times.push_back(timing.now_ms());
        n = static_cast<int>(attempt_times.size());
      }
      return attempt(n);
    });
    const auto begun = coordinator.begin();
    EXPECT_TRUE(begun);
    return run_restart_cycle<Live>(routine, coordinator, stop, kPolicy.attempt_deadline, *begun, timing);
  }

  std::vector<std::uint64_t> gaps(std::uint64_t from) {
    std::lock_guard lock(mu);
    std::vector<std::uint64_t> out;
    for (auto at : attempt_times) {
      out.push_back(at - from);
      from = at;
    }
    return out;
  }
};

TEST(RestartCycle, EveryAttemptFailingGivesUpAfterSixWithTheBackoffBetween) {
  base::log::Capture logs;
  Cycle c;
  const auto start = c.timing.now_ms();
  const auto out = c.run([](int) { return std::unexpected(CaptureError::start_failed("device gone")); });
  EXPECT_EQ(out.kind, CycleOutcome<Live>::Kind::GaveUp);
  EXPECT_EQ(out.reason, GiveUpReason::BudgetExhausted);
  EXPECT_EQ(debug_text(out.reason), "BudgetExhausted");
  EXPECT_EQ(c.coordinator.state(), CoordState::GaveUp);
  const auto gaps = c.gaps(start);
  const std::uint64_t expected[] = {500, 300, 600, 1'200, 2'000, 2'000};
  ASSERT_EQ(gaps.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_GE(gaps[i], expected[i]) << i;
    EXPECT_LE(gaps[i], expected[i] + 40) << i;
  }
  std::size_t warnings = 0;
  for (const auto& r : logs.records()) {
    if (r.text == "capture restart attempt failed: capture did not start: device gone" &&
        r.target == "movrel_desktop_lib::capture::restart") {
      ++warnings;
    }
  }
  EXPECT_EQ(warnings, 6u);
}

TEST(RestartCycle, FirstAttemptSucceedingIsRunningAgain) {
  Cycle c;
  const auto start = c.timing.now_ms();
  auto out = c.run([&c](int n) { return Live(n, c.log); });
  ASSERT_EQ(out.kind, CycleOutcome<Live>::Kind::Rebuilt);
  EXPECT_EQ(out.source->id, 1);
  EXPECT_EQ(c.coordinator.state(), CoordState::Running);
  EXPECT_EQ(c.coordinator.attempts(), 0u);
  EXPECT_THAT(c.gaps(start), ElementsAre(500));
  EXPECT_TRUE(c.log->snapshot().empty());
}

TEST(RestartCycle, FailedAttemptsThenSuccess) {
  Cycle c;
  auto out = c.run([&c](int n) -> StartResult<Live> {
    if (n == 1) throw std::runtime_error("boom");  // the attempt thread ends without answering
    if (n == 2) return std::unexpected(CaptureError::start_failed("busy"));
    return Live(n, c.log);
  });
  ASSERT_EQ(out.kind, CycleOutcome<Live>::Kind::Rebuilt);
  EXPECT_EQ(out.source->id, 3);
  EXPECT_EQ(c.coordinator.state(), CoordState::Running);
}

TEST(RestartCycle, PanickingAttemptIsLoggedAsAFailedAttempt) {
  base::log::Capture logs;
  Cycle c;
  c.run([&c](int n) -> StartResult<Live> {
    if (n == 1) throw std::runtime_error("boom");
    return Live(n, c.log);
  });
  EXPECT_TRUE(logs.has("capture restart attempt failed: capture did not start: restart attempt panicked"));
}

TEST(RestartCycle, WedgedAttemptGivesUpAndItsLateSourceIsReleasedByTheAttemptThread) {
  Cycle c;
  c.timing.set_patience(std::chrono::milliseconds(1));
  const auto start = c.timing.now_ms();
  std::latch release(1);
  const auto out = c.run([&](int n) {
    release.wait();
    return Live(n, c.log);
  });
  EXPECT_EQ(out.kind, CycleOutcome<Live>::Kind::GaveUp);
  EXPECT_EQ(out.reason, GiveUpReason::AttemptWedged);
  EXPECT_EQ(c.coordinator.state(), CoordState::GaveUp);
  EXPECT_GE(c.timing.now_ms() - start, 5'500u);
  release.count_down();
  while (c.log->snapshot().empty()) std::this_thread::yield();
  EXPECT_THAT(c.log->snapshot(), ElementsAre("movrel-restart-attempt"));
}

TEST(RestartCycle, StopDuringTheFirstDelayEndsWithin20Ms) {
  Cycle c;
  const auto start = c.timing.now_ms();
  c.timing.on_sleep = [&](std::uint64_t now) {
    if (now >= start + 100) c.stop = true;
  };
  const auto out = c.run([&c](int n) { return Live(n, c.log); });
  EXPECT_EQ(out.kind, CycleOutcome<Live>::Kind::Stopped);
  EXPECT_EQ(c.coordinator.state(), CoordState::Stopped);
  EXPECT_LE(c.timing.now_ms() - start, 120u);
  EXPECT_TRUE(c.gaps(0).empty());
}

TEST(RunBounded, PassesTheRoutinesResultThrough) {
  auto log = std::make_shared<Live::Log>();
  std::string ran_on;
  auto ok = run_bounded<Live>("the microphone", [&]() -> StartResult<Live> {
    ran_on = base::current_thread_name();
    return Live(7, log);
  });
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->id, 7);
  EXPECT_EQ(ran_on, "movrel-start-the microphone");

  auto err = run_bounded<Live>("the call tap", []() -> StartResult<Live> {
    return std::unexpected(CaptureError::start_failed("creating the process tap: -1"));
  });
  EXPECT_EQ(err.error().message(), "capture did not start: creating the process tap: -1");

  auto panicked = run_bounded<Live>("the call tap", []() -> StartResult<Live> { throw std::runtime_error("x"); });
  EXPECT_EQ(panicked.error(), CaptureError::start_failed("the call tap panicked"));
}

TEST(RunBounded, ARoutineThatHangsGivesNoAnswerAndReleasesItsLateSourceItself) {
  auto log = std::make_shared<Live::Log>();
  std::latch release(1);
  FakeTiming t(std::chrono::milliseconds(20));
  const auto start = t.now_ms();
  auto r = run_bounded<Live>(
      "the microphone",
      [&]() -> StartResult<Live> {
        release.wait();
        return Live(1, log);
      },
      t);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "the microphone did not answer in time");
  EXPECT_EQ(t.now_ms() - start, 5'000u);
  release.count_down();
  while (log->snapshot().empty()) std::this_thread::yield();
  EXPECT_THAT(log->snapshot(), ElementsAre("movrel-start-the microphone"));
}

TEST(MakeBeforeBreak, KeepsTheRunningSourceUnlessTheNewOneOpens) {
  base::log::Capture logs;
  auto log = std::make_shared<Live::Log>();
  std::atomic<bool> stop{false};

  auto swapped = make_before_break<Live>(Live(1, log), [&]() -> StartResult<Live> { return Live(2, log); }, stop);
  ASSERT_EQ(swapped.kind, SwapResult<Live>::Kind::Swapped);
  EXPECT_EQ(swapped.old.id, 1);
  EXPECT_EQ(swapped.fresh->id, 2);

  auto kept = make_before_break<Live>(
      Live(3, log), []() -> StartResult<Live> { return std::unexpected(CaptureError::microphone_missing("x")); },
      stop);
  EXPECT_EQ(kept.kind, SwapResult<Live>::Kind::Kept);
  EXPECT_EQ(kept.old.id, 3);
  EXPECT_TRUE(logs.has(
      "capture: the new source did not open, keeping the one that records: microphone x is not connected"));

  auto silent = make_before_break<Live>(Live(4, log), []() -> StartResult<Live> { throw std::runtime_error("x"); },
                                        stop);
  EXPECT_EQ(silent.kind, SwapResult<Live>::Kind::Kept);
  EXPECT_TRUE(log->snapshot().empty());
}

TEST(MakeBeforeBreak, StopOrDeadlineWhileTheNewOneHangs) {
  base::log::Capture logs;
  auto log = std::make_shared<Live::Log>();
  auto late = std::make_shared<Live::Log>();
  std::latch release(1);
  const auto hang = [&]() -> StartResult<Live> {
    release.wait();
    return Live(99, late);
  };
  {
    std::atomic<bool> stop{true};
    FakeTiming t(std::chrono::milliseconds(1));
    auto r = make_before_break<Live>(Live(1, log), hang, stop, t);
    EXPECT_EQ(r.kind, SwapResult<Live>::Kind::Stopped);
    EXPECT_EQ(r.old.id, 1);
  }
  {
    std::atomic<bool> stop{false};
    FakeTiming t(std::chrono::milliseconds(1));
    const auto start = t.now_ms();
    auto r = make_before_break<Live>(Live(2, log), hang, stop, t);
    EXPECT_EQ(r.kind, SwapResult<Live>::Kind::Kept);
    EXPECT_EQ(r.old.id, 2);
    EXPECT_GE(t.now_ms() - start, 5'000u);
    EXPECT_TRUE(logs.has("capture: the new source did not open in time, keeping the one that records"));
  }
  release.count_down();
  while (late->snapshot().size() < 2) std::this_thread::yield();
  EXPECT_THAT(late->snapshot(), ElementsAre("movrel-swap-attempt", "movrel-swap-attempt"));
}

TEST(DebugTexts, AsLogged) {
  EXPECT_EQ(debug_text(MicTarget::default_input()), "Default");
  EXPECT_EQ(debug_text(MicTarget::picked_device("coreaudio:AB\"C")), "Picked(\"coreaudio:AB\\\"C\")");
  EXPECT_EQ(debug_text(WatchEvent::ServiceRestarted), "ServiceRestarted");
  EXPECT_EQ(static_cast<int>(WatchEvent::Processes), 2);
  EXPECT_EQ(debug_text(GiveUpReason::AttemptWedged), "AttemptWedged");
}

}  // namespace
}  // namespace movrel_desktop_lib::capture::restart
