#include <gtest/gtest.h>

#include "base/log.hpp"
#include "capture/mic/platform.hpp"
#include "capture/mic/source.hpp"
#include "sim_fixture.hpp"
#include "threads.hpp"

namespace movrel_desktop_lib::capture::stream_mic {
namespace {

using testing::ChunkLog;
using namespace std::chrono_literals;

class MicSourceTest : public ::testing::Test, public testing::SimFixture {
 protected:
  ChunkLog log;
  base::log::Capture logs;
  StreamMicCapture source{MicSourceEnv{world, world, std::make_shared<mac::mic::MacMic>(world), clock,
                                       testing::kFastPolicy, timing}};

  void SetUp() override {
    add_mic("BuiltIn", "Built-in Microphone");
    world->set_default_input("BuiltIn");
  }
  void TearDown() override { source.stop(); }

  void start(std::optional<std::string> id) {
    auto r = source.start(std::move(id), log.sink());
    ASSERT_TRUE(r) << r.error().message();
    // The worker's device watch is in place (beside the stream's rate listener).
    ASSERT_TRUE(ChunkLog::eventually([&] { return world->listener_count() == 3; }));
  }
  bool restarts_reach(std::uint32_t n) {
    return ChunkLog::eventually([&] { return source.health().restarts >= n; });
  }
  void step_until(std::size_t samples) {
    ASSERT_TRUE(ChunkLog::eventually([&] {
      step(1);
      return log.samples() >= samples;
    }));
  }
  void expect_seamless() {
    EXPECT_TRUE(log.gaps().empty());
    EXPECT_TRUE(log.overlaps().empty());
  }
};

TEST_F(MicSourceTest, RunsOnItsNamedThreads) {
  start(std::nullopt);
  // "movrel-mic-worker" is cut to the system's 15 bytes.
  EXPECT_TRUE(ChunkLog::eventually([] {
    const auto names = testing::thread_names();
    return names.count("movrel-mic-work") == 1 && names.count("movrel-mic") == 1 &&
           names.count("movrel-pump-mic") == 1;
  }));
  EXPECT_EQ(source.input_name(), "Built-in Microphone");
  EXPECT_FALSE(source.fell_back());
}

TEST_F(MicSourceTest, MissingChoiceFallsBackToTheDefault) {
  add_mic("Own", "Movrel call audio");
  for (const std::string id : {"coreaudio:USB", "USB", "coreaudio:Own"}) {
    logs.clear();
    start(id);
    EXPECT_TRUE(source.fell_back()) << id;
    EXPECT_EQ(source.input_name(), "Built-in Microphone") << id;
    EXPECT_TRUE(logs.has(fmt::format("microphone {} is not connected: recording the system default until it is", id),
                         "movrel_desktop_lib::capture::restart"))
        << id;
    source.stop();
    EXPECT_FALSE(source.fell_back());
    EXPECT_EQ(source.input_name(), std::nullopt);
  }
}

TEST_F(MicSourceTest, ReturningChoiceTakesOverWithoutGapOrRepeat) {
  start("coreaudio:USB");
  step(5);
  ASSERT_TRUE(log.wait_samples(5 * 480));
  add_mic("USB", "USB Microphone", ca::Signal::sine(700, 0.4));
  ASSERT_TRUE(ChunkLog::eventually([&] { return source.health().restarts == 1; }));  // at the 2 s retry
  EXPECT_FALSE(source.fell_back());
  EXPECT_EQ(source.input_name(), "USB Microphone");
  EXPECT_TRUE(logs.has("microphone: moving to Picked(\"coreaudio:USB\") while the current one keeps recording"));
  step_until(10 * 480);
  expect_seamless();
  EXPECT_EQ(world->running_io(), 1u);  // the default input's stream is gone
}

TEST_F(MicSourceTest, FallbackFollowsANewDefaultInput) {
  add_mic("Headset", "Headset Microphone");
  start("coreaudio:USB");
  step(3);
  ASSERT_TRUE(log.wait_samples(3 * 480));
  world->set_default_input("Headset");
  ASSERT_TRUE(restarts_reach(1));
  EXPECT_TRUE(source.fell_back());
  EXPECT_EQ(source.input_name(), "Headset Microphone");
  EXPECT_TRUE(logs.has("microphone: moving to Default while the current one keeps recording"));
  step_until(6 * 480);
  expect_seamless();
}

TEST_F(MicSourceTest, DefaultRecordingIsRebuiltWhenTheDefaultChanges) {
  add_mic("Headset", "Headset Microphone");
  start(std::nullopt);
  step(3);
  ASSERT_TRUE(log.wait_samples(3 * 480));
  world->set_default_input("Headset");
  ASSERT_TRUE(restarts_reach(1));
  EXPECT_EQ(source.input_name(), "Headset Microphone");
  EXPECT_FALSE(source.fell_back());
  clock->advance(100);
  step_until(6 * 480);
  const auto gaps = log.gaps();
  ASSERT_EQ(gaps.size(), 1u);
  EXPECT_EQ(gaps[0].to_ms - gaps[0].from_ms, 100u);
  EXPECT_TRUE(log.overlaps().empty());
}

TEST_F(MicSourceTest, LostDeviceIsRebuiltOnTheDefault) {
  add_mic("USB", "USB Microphone");
  start("coreaudio:USB");
  EXPECT_FALSE(source.fell_back());
  step(3);
  ASSERT_TRUE(log.wait_samples(3 * 480));
  world->remove_device("USB");
  ASSERT_TRUE(restarts_reach(1));
  EXPECT_TRUE(source.fell_back());
  EXPECT_EQ(source.input_name(), "Built-in Microphone");
  step_until(6 * 480);
  EXPECT_TRUE(log.overlaps().empty());
}

TEST_F(MicSourceTest, RateChangeReopensAtTheNewRate) {
  start(std::nullopt);
  step(3);
  ASSERT_TRUE(log.wait_samples(3 * 480));
  world->set_nominal_rate("BuiltIn", 44'100);
  ASSERT_TRUE(restarts_reach(1));
  EXPECT_TRUE(logs.has("microphone: the device's rate is now 44100 Hz, the stream was opened at 48000 Hz"));
  ASSERT_TRUE(ChunkLog::eventually([&] {
    step_at(44'100);
    const auto cs = log.chunks();
    return !cs.empty() && cs.back().rate_hz == 44'100;
  }));
  EXPECT_TRUE(log.overlaps().empty());
}

TEST_F(MicSourceTest, StartRefusals) {
  source.stop();  // idle: nothing to do
  world->remove_device("BuiltIn");
  const auto none = source.start(std::nullopt, log.sink());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no microphone found");
  EXPECT_TRUE(source.health().gave_up);
  source.stop();

  add_mic("BuiltIn", "Built-in Microphone");
  world->set_default_input("BuiltIn");
  start(std::nullopt);
  EXPECT_FALSE(source.health().gave_up);
  const auto again = source.start(std::nullopt, log.sink());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "capture did not start: already running");
  step(2);
  EXPECT_TRUE(log.wait_samples(2 * 480));
}

TEST_F(MicSourceTest, SpentBudgetLeavesTheWorkerIdleUntilStopped) {
  start(std::nullopt);
  world->inject(ca::Call::StreamBuildInput, {});
  world->restart_service();
  ASSERT_TRUE(ChunkLog::eventually([&] { return source.health().gave_up; }));
  EXPECT_TRUE(logs.has("microphone gave up: BudgetExhausted"));
  world->clear_faults();
  add_mic("Headset", "Headset Microphone");
  world->set_default_input("Headset");
  world->settle();  // the change is in the worker's events
  ASSERT_TRUE(timing->reaches(timing->now_ms() + 200));  // and the worker went on past it
  EXPECT_EQ(world->running_io(), 0u);
  EXPECT_EQ(source.health().restarts, 0u);
}

}  // namespace
}  // namespace movrel_desktop_lib::capture::stream_mic
