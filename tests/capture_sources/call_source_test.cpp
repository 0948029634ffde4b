#include <gtest/gtest.h>

#include "base/log.hpp"
#include "capture/call/source.hpp"
#include "sim_fixture.hpp"
#include "threads.hpp"

namespace movrel_desktop_lib::capture::mac::live {
namespace {

using testing::ChunkLog;
using namespace std::chrono_literals;

class CallSourceTest : public ::testing::Test, public testing::SimFixture {
 protected:
  ChunkLog log;
  base::log::Capture logs;
  MacCallCapture source{CallEnv{world, world, clock, testing::kFastPolicy, timing}};

  void SetUp() override {
    add_speakers();
    ca::SimProcessSetup p;
    p.pid = 500;
    p.exe_path = "/Applications/Call.app/Contents/MacOS/Call";
    p.running_output = true;
    p.signal = ca::Signal::sine(440, 0.5);
    world->add_process(p);
  }
  void TearDown() override { source.stop(); }

  void start() {
    auto r = source.start(CallTarget::application("call", 500), log.sink());
    ASSERT_TRUE(r) << r.error().message();
    // The worker's device watch is in place: later scripted changes are seen.
    ASSERT_TRUE(ChunkLog::eventually([&] { return world->listener_count() == 3; }));
  }
  bool restarts_reach(std::uint32_t n) {
    return ChunkLog::eventually([&] { return source.health().restarts >= n; });
  }
  // Steps IO until the rebuilt tap has delivered `blocks` blocks.
  void step_until(std::size_t samples) {
    ASSERT_TRUE(ChunkLog::eventually([&] {
      step(1);
      return log.samples() >= samples;
    }));
  }
};

TEST_F(CallSourceTest, RunsOnItsNamedThreads) {
  start();
  // "movrel-pump-call" is cut to the system's 15 bytes.
  EXPECT_TRUE(ChunkLog::eventually([] {
    const auto names = testing::thread_names();
    return names.count("movrel-call-tap") == 1 && names.count("movrel-pump-cal") == 1;
  }));
}

TEST_F(CallSourceTest, NewProcessOfTheAppIsAddedWithoutABreak) {
  start();
  step(5);
  ASSERT_TRUE(log.wait_samples(5 * 480));
  ca::SimProcessSetup helper;
  helper.pid = 501;
  helper.parent_pid = 500;
  helper.running_output = true;
  const auto obj = world->add_process(helper);
  ASSERT_TRUE(ChunkLog::eventually([&] {
    const auto taps = world->live_taps();
    return taps.size() == 1 && taps[0].processes.size() == 2 && taps[0].processes.back() == obj;
  }));
  EXPECT_TRUE(logs.has("call audio: 2 process(es) now (1 before), re-targeting the tap"));
  step(5);
  ASSERT_TRUE(log.wait_samples(10 * 480));
  EXPECT_TRUE(log.gaps().empty());
  EXPECT_TRUE(log.overlaps().empty());
  EXPECT_EQ(source.health().restarts, 0u);
}

TEST_F(CallSourceTest, OutputDeviceChangeRebuildsWithOneGap) {
  ca::SimDeviceSetup phones;
  phones.uid = "Headphones";
  phones.output_channels = 2;
  world->add_device(phones);
  start();
  step(5);
  ASSERT_TRUE(log.wait_samples(5 * 480));
  world->set_default_output("Headphones");
  ASSERT_TRUE(restarts_reach(1));
  clock->advance(200);  // the rebuild's gap
  step_until(10 * 480);
  const auto aggs = world->live_aggregates();
  ASSERT_EQ(aggs.size(), 1u);
  EXPECT_EQ(aggs[0]["master"], "Headphones");
  const auto gaps = log.gaps();
  ASSERT_EQ(gaps.size(), 1u);
  EXPECT_EQ(gaps[0].to_ms - gaps[0].from_ms, 200u);
  EXPECT_TRUE(log.overlaps().empty());
}

TEST_F(CallSourceTest, ServiceRestartRebuildsWithoutTouchingDeadObjects) {
  start();
  step(3);
  ASSERT_TRUE(log.wait_samples(3 * 480));
  world->restart_service();
  ASSERT_TRUE(restarts_reach(1));
  EXPECT_EQ(world->calls(ca::Call::DestroyProcessTap), 0);
  EXPECT_EQ(world->calls(ca::Call::DestroyAggregateDevice), 0);
  EXPECT_EQ(world->calls(ca::Call::DeviceStop), 0);
  EXPECT_EQ(world->live_taps().size(), 1u);
  step_until(6 * 480);
  EXPECT_TRUE(log.overlaps().empty());
}

TEST_F(CallSourceTest, QuietTapOfAPlayingAppIsRebuiltOnlyAfterMoreThanThreeSeconds) {
  start();
  step(3);
  ASSERT_TRUE(log.wait_samples(3 * 480));
  clock->advance(3'000);
  // The once-a-second check runs at most 1,020 ms apart: one has seen the moved clock and ended.
  ASSERT_TRUE(timing->reaches(timing->now_ms() + 1'100));
  EXPECT_FALSE(logs.has("call audio: the tap went quiet while its app plays, rebuilding"));
  EXPECT_EQ(source.health().restarts, 0u);
  clock->advance(1);
  ASSERT_TRUE(restarts_reach(1));
  EXPECT_TRUE(logs.has("call audio: the tap went quiet while its app plays, rebuilding"));
  step_until(6 * 480);
  const auto gaps = log.gaps();
  ASSERT_EQ(gaps.size(), 1u);
  EXPECT_EQ(gaps[0].to_ms - gaps[0].from_ms, 3'001u);
}

TEST_F(CallSourceTest, GivesUpAfterItsBudgetAndStillStopsPromptly) {
  start();
  world->inject(ca::Call::CreateProcessTap, {});
  world->restart_service();
  ASSERT_TRUE(ChunkLog::eventually([&] { return source.health().gave_up; }));
  EXPECT_EQ(world->calls(ca::Call::CreateProcessTap), 1 + 6);  // the first start, then six attempts
  EXPECT_TRUE(logs.has("call audio gave up: BudgetExhausted"));
  EXPECT_EQ(source.denied_detector()->verdict(), health::Verdict::NotDenied);
  source.stop();
  EXPECT_FALSE(logs.has("call audio: the worker did not end in time and was left behind"));
  EXPECT_TRUE(source.health().gave_up);
}

TEST_F(CallSourceTest, FirstDeliveryChecksTheLabelledRate) {
  struct Case {
    double actual;
    std::uint32_t label;
    std::string warning;
  };
  for (const auto& c : {Case{44'100, 44'100, "call audio: measured rate 44100 Hz differs from the 48000 Hz read at "
                                             "creation, using 44100"},
                        Case{45'000, 48'000, "call audio: measured rate 45000.0 Hz is no standard rate, keeping 48000 Hz"}}) {
    ca::AggregateScript script;
    script.frames_per_block = testing::kBlockFrames;
    script.actual_rate = c.actual;
    world->script_aggregates(script);
    log.clear();
    start();
    step(1);
    ASSERT_TRUE(ChunkLog::eventually([&] { return logs.has(c.warning); })) << c.warning;
    // The pump hands blocks over on its own thread, so the block stepped right after the warning may
    // still carry the old label; the label must hold from a later block on.
    EXPECT_TRUE(ChunkLog::eventually([&] {
      step(1);
      const auto chunks = log.chunks();
      return !chunks.empty() && chunks.back().rate_hz == c.label;
    })) << "no chunk labelled " << c.label;
    source.stop();
  }
}

TEST_F(CallSourceTest, StartErrorsAndIdleStops) {
  source.stop();  // idle: nothing happens
  world->inject(ca::Call::CreateAggregateDevice, {});
  const auto failed = source.start(CallTarget::whole_system(), log.sink());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), CaptureError::Kind::StartFailed);
  EXPECT_TRUE(source.health().gave_up);
  source.stop();
  world->clear_faults();
  start();
  EXPECT_FALSE(source.health().gave_up);
  const auto again = source.start(CallTarget::whole_system(), log.sink());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "capture did not start: already running");
  step(2);
  EXPECT_TRUE(log.wait_samples(2 * 480));  // the first run goes on
}

TEST_F(CallSourceTest, DeniedCheckFollowsTheCurrentRun) {
  const auto before_start = source.denied_detector();
  world->set_tap_denied(true);
  start();
  step(1);
  ASSERT_TRUE(ChunkLog::eventually([&] { return source.denied_detector()->playing_since_ms().has_value(); }));
  clock->advance(60'000);
  step(1);
  EXPECT_TRUE(source.denied_now());
  EXPECT_FALSE(before_start->denied(clock->mono_ms()));  // the detector made before the run never sees it
  source.stop();
  start();
  EXPECT_FALSE(source.denied_now());  // a new run starts undecided
}

}  // namespace
}  // namespace movrel_desktop_lib::capture::mac::live
