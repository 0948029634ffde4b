#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "base/log.hpp"
#include "base/thread.hpp"
#include "detect/poller.hpp"
#include "support/clock/fake_clock.hpp"
#include "support/eventually.hpp"

namespace movrel_desktop_lib::detect {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

struct Probe {
  std::atomic<int> polls{0};
  std::atomic<bool> gone{false};
  std::string thread_name;  // written by the first poll, read after `polls` moved
};

class ScriptedSampler final : public Sampler {
 public:
  ScriptedSampler(std::shared_ptr<Probe> probe, bool throw_first) : probe_(std::move(probe)), throw_(throw_first) {}
  ~ScriptedSampler() override { probe_->gone = true; }
  Poll poll() override {
    if (probe_->polls == 0) probe_->thread_name = base::current_thread_name();
    const bool fail = throw_ && probe_->polls == 0;
    ++probe_->polls;
    if (fail) throw std::runtime_error("boom");
    return Poll{{rules::ProcessObservation{.pid = 7}}, true};
  }

 private:
  std::shared_ptr<Probe> probe_;
  bool throw_;
};

TEST(Poller, AThrowingPollIsAnEmptyIncompleteSampleAndPollingGoesOn) {
  base::log::Capture logs;
  auto clock = std::make_shared<testing::FakeClock>(5000);
  auto probe = std::make_shared<Probe>();
  auto [tx, rx] = base::Channel<Observed>::bounded(8);
  auto handle = spawn_poller(clock, tx, std::make_unique<ScriptedSampler>(probe, true), 1ms);
  auto first = rx.recv_for(10s);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->complete);
  EXPECT_TRUE(first->processes.empty());
  EXPECT_EQ(first->at_ms, 5000u);
  auto second = rx.recv_for(10s);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->complete);
  EXPECT_EQ(second->processes.size(), 1u);
  EXPECT_TRUE(logs.has("call detection: a poll panicked; the next poll goes on", "movrel_desktop_lib::detect"));
  EXPECT_EQ(probe->thread_name, "call-detection");
}

TEST(Poller, AFullChannelDropsSamplesAndAClosedOneEndsThePoller) {
  auto clock = std::make_shared<testing::FakeClock>();
  auto probe = std::make_shared<Probe>();
  auto [tx, rx] = base::Channel<Observed>::bounded(1);
  auto handle = spawn_poller(clock, tx, std::make_unique<ScriptedSampler>(probe, false), 1ms);
  ASSERT_TRUE(eventually([&] { return probe->polls >= 5; }));  // sampling goes on with the channel full
  { auto gone = std::move(rx); }
  EXPECT_TRUE(eventually([&] { return probe->gone.load(); }));
}

TEST(Poller, DroppingTheHandleStopsItDuringItsWait) {
  auto clock = std::make_shared<testing::FakeClock>();
  auto probe = std::make_shared<Probe>();
  auto [tx, rx] = base::Channel<Observed>::bounded(8);
  {
    auto handle = spawn_poller(clock, tx, std::make_unique<ScriptedSampler>(probe, false), std::chrono::hours(1));
    ASSERT_TRUE(rx.recv_for(10s));
    EXPECT_TRUE(handle.running());
  }
  EXPECT_TRUE(probe->gone);
  EXPECT_EQ(probe->polls, 1);
}

// The wait is counted from the end of one poll: a slow poll does not shorten the next wait.
TEST(Poller, ThePeriodRunsFromTheEndOfOnePollToTheStartOfTheNext) {
  using Steady = std::chrono::steady_clock;
  static constexpr auto kPeriod = 100ms;
  struct Spans {
    std::mutex mu;
    std::vector<std::pair<Steady::time_point, Steady::time_point>> polls;  // start, end
  };
  class Slow final : public Sampler {
   public:
    explicit Slow(std::shared_ptr<Spans> spans) : spans_(std::move(spans)) {}
    Poll poll() override {
      const auto start = Steady::now();
      std::this_thread::sleep_for(kPeriod);  // as long as the period itself
      std::lock_guard lock(spans_->mu);
      spans_->polls.emplace_back(start, Steady::now());
      return Poll{{}, true};
    }

   private:
    std::shared_ptr<Spans> spans_;
  };
  auto spans = std::make_shared<Spans>();
  auto [tx, rx] = base::Channel<Observed>::bounded(8);
  {
    auto handle = spawn_poller(std::make_shared<testing::FakeClock>(), tx, std::make_unique<Slow>(spans), kPeriod);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(rx.recv_for(10s));
  }
  std::lock_guard lock(spans->mu);
  ASSERT_GE(spans->polls.size(), 3u);
  for (std::size_t i = 1; i < spans->polls.size(); ++i)
    EXPECT_GE(spans->polls[i].first - spans->polls[i - 1].second, kPeriod) << i;
}

}  // namespace
}  // namespace movrel_desktop_lib::detect
