// Sleep and wake from a power source to the sink: the watcher thread, the bounded channel, the pump.
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "base/rt.hpp"
#include "support/clock/fake_clock.hpp"
#include "support/eventually.hpp"
#include "power/power.hpp"

namespace movrel_desktop_lib {
namespace {

using platform::power::FakePowerSource;
using testing::eventually;

// Records what it handles; can be held inside a handling, or made to fail.
class RecordingSink final : public power::PowerSink {
 public:
  void will_sleep(std::uint64_t at_ms) override { handle("WillSleep " + std::to_string(at_ms)); }
  void did_wake() override { handle("DidWake"); }

  std::vector<std::string> handled() const {
    std::lock_guard lock(mu_);
    return handled_;
  }
  void hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mu_);
      held_ = false;
    }
    cv_.notify_all();
  }
  bool waiting() const {
    std::lock_guard lock(mu_);
    return waiting_;
  }
  void fail_next() {
    std::lock_guard lock(mu_);
    fail_ = true;
  }

 private:
  void handle(std::string what) {
    std::unique_lock lock(mu_);
    if (std::exchange(fail_, false)) throw std::runtime_error("the controller is gone");
    waiting_ = held_;
    cv_.wait(lock, [&] { return !held_; });
    waiting_ = false;
    handled_.push_back(std::move(what));
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> handled_;
  bool held_ = false;
  bool waiting_ = false;
  bool fail_ = false;
};

struct PowerFixture : ::testing::Test {
  base::rt::Runtime tasks{base::rt::Options{.name = "power-test"}};
  std::shared_ptr<testing::FakeClock> clock = testing::make_fake_clock();
  std::shared_ptr<FakePowerSource> source = std::make_shared<FakePowerSource>();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  base::log::Capture log;
  std::shared_ptr<std::atomic<bool>> pump_ended = std::make_shared<std::atomic<bool>>(false);

  std::unique_ptr<power::Watch> start() {
    auto [tx, rx] = base::Channel<power::PowerEvent>::bounded(power::kChannelCapacity);
    auto watch = power::watch(source, std::move(tx), clock);
    auto ended = pump_ended;
    auto run = [](power::EventReceiver rx, std::shared_ptr<RecordingSink> sink,
                  std::shared_ptr<std::atomic<bool>> ended) -> base::rt::Task<void> {
      co_await power::pump(std::move(rx), std::move(sink));
      *ended = true;
    };
    tasks.spawn(run(std::move(rx), sink, ended), "power-pump");
    return watch;
  }
};

TEST_F(PowerFixture, SleepThenWakeReachTheSinkInOrderWithTheSessionClocksTime) {
  auto watch = start();
  ASSERT_NE(watch, nullptr);
  clock->set_mono(5'000'123);
  source->sleep();
  clock->advance(60'000);
  source->wake();
  ASSERT_TRUE(eventually([&] { return sink->handled().size() == 2; }));
  EXPECT_EQ(sink->handled(), (std::vector<std::string>{"WillSleep 5000123", "DidWake"}));
  EXPECT_TRUE(log.has("power: WillSleep { at_ms: 5000123 }"));
  EXPECT_TRUE(log.has("power: DidWake"));

  watch.reset();  // stops the thread and drops the last sender
  EXPECT_FALSE(source->watching());
  EXPECT_TRUE(eventually([&] { return pump_ended->load(); }));
}

TEST_F(PowerFixture, ASlowHandlingLeavesRoomForEightAndDropsTheNinth) {
  auto watch = start();
  sink->hold();
  source->wake();
  ASSERT_TRUE(eventually([&] { return sink->waiting(); }));
  for (int i = 0; i < 9; ++i) source->sleep();
  EXPECT_TRUE(log.has_part("not delivered: no available capacity"));
  sink->release();
  ASSERT_TRUE(eventually([&] { return sink->handled().size() == 9; }));
}

TEST_F(PowerFixture, AFailedHandlingStopsThePumpButNotTheWatcher) {
  auto watch = start();
  sink->fail_next();
  source->wake();
  ASSERT_TRUE(eventually([&] { return pump_ended->load(); }));
  EXPECT_TRUE(log.has("power: handling DidWake failed, the power pump stops: the controller is gone"));
  EXPECT_TRUE(source->watching());
  source->sleep();
  EXPECT_TRUE(log.has("power: WillSleep { at_ms: 1000000 } not delivered: channel closed"));
  EXPECT_TRUE(sink->handled().empty());
}

TEST_F(PowerFixture, AWatcherThatCannotRegisterLeavesNothingAndThePumpEnds) {
  source->fail_with("no system bus: nothing listens there");
  auto watch = start();
  EXPECT_EQ(watch, nullptr);
  EXPECT_TRUE(log.has("power: the watcher thread did not start: no system bus: nothing listens there"));
  EXPECT_TRUE(eventually([&] { return pump_ended->load(); }));
  EXPECT_FALSE(source->watching());
}

}  // namespace
}  // namespace movrel_desktop_lib
