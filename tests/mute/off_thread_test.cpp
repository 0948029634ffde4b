#include "mute/off_thread.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "base/thread.hpp"
#include "mute/mac_ax.hpp"
#include "mute/monitor.hpp"
#include "sim_fixture.hpp"
#include "support/clock/fake_timing.hpp"
#include "support/eventually.hpp"

namespace ax = movrel_desktop_lib::platform::accessibility;
namespace base = movrel_desktop_lib::base;
namespace mute = movrel_desktop_lib::mute;
using movrel_desktop_lib::testing::eventually;
using movrel_desktop_lib::testing::FakeTiming;
using movrel_desktop_lib::testing::load_world;
using mute::Dated;
using mute::MuteState;
using mute::OffThread;
using namespace std::chrono_literals;

namespace {

// A provider whose reads wait at a gate the test opens; it notes what it was asked and where.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = true;
  int polls = 0;
  int probes = 0;
  int waiting = 0;
  bool throw_next = false;
  MuteState answer = MuteState::Muted;
  MuteState probe_answer = MuteState::Muted;
  std::string thread_name;

  void set_open(bool o) {
    {
      std::lock_guard lock(mu);
      open = o;
    }
    cv.notify_all();
  }
  int count(int Gate::*field) {
    std::lock_guard lock(mu);
    return this->*field;
  }
  MuteState read(int Gate::*counter) {
    std::unique_lock lock(mu);
    ++(this->*counter);
    thread_name = base::current_thread_name();
    ++waiting;
    cv.wait(lock, [&] { return open; });
    --waiting;
    if (std::exchange(throw_next, false)) throw std::runtime_error("the application went away");
    return counter == &Gate::probes ? probe_answer : answer;
  }
};

class Gated final : public mute::MuteProvider {
 public:
  explicit Gated(std::shared_ptr<Gate> g) : g_(std::move(g)) {}
  MuteState poll() override { return g_->read(&Gate::polls); }
  std::optional<Dated> poll_dated(std::uint64_t at) override { return Dated{poll(), at}; }
  std::optional<MuteState> probe() override { return g_->read(&Gate::probes); }

 private:
  std::shared_ptr<Gate> g_;
};

class OffThreadTest : public ::testing::Test {
 protected:
  ~OffThreadTest() override { gate_->set_open(true); }  // lets a left-behind reader finish

  // Waits run on fake time, a millisecond per short real moment: a reader that answers is heard
  // within the wait however slow the machine, and a bound is measured exactly.
  std::unique_ptr<OffThread> start(std::chrono::milliseconds timeout) {
    timing_ = std::make_shared<FakeTiming>(2ms, 1);
    return OffThread::start(std::make_unique<Gated>(gate_), timeout, timing_);
  }
  // Fake milliseconds that `call` waited.
  template <class F>
  std::uint64_t waited(F&& call) {
    const auto before = timing_->now_ms();
    call();
    return timing_->now_ms() - before;
  }
  // Polls until an answer comes (each call waits at most the reader's time-out).
  std::optional<Dated> next_answer(OffThread& r, std::uint64_t at) {
    std::optional<Dated> got;
    eventually([&] { return (got = r.poll_dated(at)).has_value(); });
    return got;
  }

  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  std::shared_ptr<FakeTiming> timing_;
};

TEST_F(OffThreadTest, PromptReaderAnswersWithinTheWait) {
  auto r = start(OffThread::kTimeout);
  EXPECT_EQ(r->poll_dated(100), (Dated{MuteState::Muted, 100}));
  gate_->answer = MuteState::Unmuted;
  EXPECT_EQ(r->poll_dated(300), (Dated{MuteState::Unmuted, 300}));
  EXPECT_EQ(r->poll(), MuteState::Unmuted);
  EXPECT_EQ(gate_->thread_name, "movrel-mute-read");
}

TEST_F(OffThreadTest, HangingReaderNeverHoldsTheCallerAndGetsNoSecondRequest) {
  gate_->set_open(false);
  auto r = start(OffThread::kTimeout);
  mute::MuteMonitor monitor;
  for (std::uint64_t at : {1000, 2000, 3000}) {
    EXPECT_EQ(waited([&] { EXPECT_EQ(r->poll_dated(at), std::nullopt); }), 100u);
  }
  EXPECT_EQ(waited([&] { EXPECT_EQ(r->poll(), MuteState::Unknown); }), 100u);
  EXPECT_EQ(waited([&] { EXPECT_EQ(r->probe(), std::nullopt); }), 100u);
  ASSERT_TRUE(eventually([&] { return gate_->count(&Gate::waiting) == 1; }));
  EXPECT_EQ(gate_->count(&Gate::polls), 1);
  EXPECT_EQ(gate_->count(&Gate::probes), 0);

  // The read completes: its answer is placed at the time of the request it answered.
  gate_->set_open(true);
  auto got = next_answer(*r, 4000);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (Dated{MuteState::Muted, 1000}));
  EXPECT_TRUE(monitor.observe(got->state, got->at));
}

TEST_F(OffThreadTest, FirstReadingIsBoundedAndPickedUpLater) {
  // A slow first reading must not hold back the start of the recording.
  gate_->set_open(false);
  auto r = start(OffThread::kTimeout);
  EXPECT_EQ(waited([&] { EXPECT_EQ(r->probe(), std::nullopt); }), 100u);
  EXPECT_EQ(r->poll_dated(2000), std::nullopt);  // still in flight: nothing new is sent
  gate_->set_open(true);
  EXPECT_EQ(next_answer(*r, 4000), (Dated{MuteState::Muted, 0}));
  EXPECT_EQ(gate_->count(&Gate::probes), 1);
  EXPECT_LE(gate_->count(&Gate::polls), 1);

  // With a prompt reader the probe answers at once.
  auto quick = start(OffThread::kTimeout);
  EXPECT_EQ(quick->probe(), MuteState::Muted);
}

TEST_F(OffThreadTest, ProbeDropsAStaleReplyAndAsksAfresh) {
  gate_->set_open(false);
  gate_->probe_answer = MuteState::Unmuted;
  auto r = start(OffThread::kTimeout);
  EXPECT_EQ(r->poll_dated(100), std::nullopt);
  gate_->set_open(true);
  std::optional<MuteState> probed;
  ASSERT_TRUE(eventually([&] { return (probed = r->probe()).has_value(); }));
  EXPECT_EQ(*probed, MuteState::Unmuted);  // never the poll's stale Muted
  EXPECT_EQ(gate_->count(&Gate::polls), 1);
}

TEST_F(OffThreadTest, ThrowingProviderAnswersUnknownAndTheReaderGoesOn) {
  base::log::Capture logs;
  gate_->throw_next = true;
  auto r = start(OffThread::kTimeout);
  EXPECT_EQ(r->poll_dated(10), (Dated{MuteState::Unknown, 10}));
  EXPECT_TRUE(logs.has("the mute reader failed: the application went away", "movrel_desktop_lib::mute"));
  EXPECT_EQ(next_answer(*r, 20), (Dated{MuteState::Muted, 20}));
}

TEST(OffThreadSwitches, RestoredWhenTheReaderEndsAfterAFailedRead) {
  // The application stops answering right after the switches were turned on: the read throws, and
  // dropping the reader still puts the switches back.
  auto sim = load_world("meeting_window.json");
  sim->set_read_delay(1ms);
  auto charges = std::make_shared<std::atomic<int>>(0);  // the reader thread may outlive this test
  sim->set_time_sink([charges](std::uint64_t) {
    if (++*charges == 5) throw std::runtime_error("no answer");
  });
  auto app = sim->application(100);
  auto r = OffThread::start(std::make_unique<mute::mac_ax::MacAxMute>(sim, 100, [] { return std::uint64_t{0}; }), 10s);
  EXPECT_EQ(r->poll_dated(0), (Dated{MuteState::Unknown, 0}));
  EXPECT_EQ(sim->writes().size(), 2u);
  r.reset();
  ASSERT_TRUE(eventually([&] { return sim->writes().size() == 4; }));
  EXPECT_EQ(sim->writes()[3], (ax::SimWrite{app, "AXEnhancedUserInterface", false}));
  EXPECT_EQ(ax::bool_attr(*sim, app, ax::kManualAccessibility), true);
}

}  // namespace
