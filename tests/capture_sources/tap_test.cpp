#include <cstring>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "capture/call/tap.hpp"
#include "sim_fixture.hpp"

namespace movrel_desktop_lib::capture::mac::tap {
namespace {

using testing::ChunkLog;

class TapTest : public ::testing::Test, public testing::SimFixture {
 protected:
  ChunkLog log;
  std::shared_ptr<pump::SharedSink> sink = std::make_shared<pump::SharedSink>(log.sink());
  std::shared_ptr<health::SourceMeter> meter = std::make_shared<health::SourceMeter>();

  ca::ObjectId app() {
    ca::SimProcessSetup p;
    p.pid = 500;
    p.exe_path = "/Applications/Call.app/Contents/MacOS/Call";
    p.running_output = true;
    p.signal = ca::Signal::sine(440, 0.5);
    return world->add_process(p);
  }
  std::expected<std::unique_ptr<TapSession>, CaptureError> open(const CallTarget& target) {
    return TapSession::start(world, process_tree::live_plan(*world, *world, target), 0, sink, meter, clock);
  }
};

TEST_F(TapTest, BuildsPrivateObjectsAndReleasesThemAll) {
  add_speakers();
  const auto obj = app();
  auto s = open(CallTarget::application("call", 500));
  ASSERT_TRUE(s) << s.error().message();
  const auto taps = world->live_taps();
  ASSERT_EQ(taps.size(), 1u);
  EXPECT_EQ(taps[0].kind, ca::TapDescription::Kind::MonoMixdownOf);
  EXPECT_EQ(taps[0].processes, std::vector<ca::ObjectId>{obj});
  EXPECT_EQ(taps[0].name, "Movrel call audio tap");
  EXPECT_TRUE(taps[0].is_private);
  EXPECT_EQ(taps[0].mute_behavior, 0);
  const auto aggs = world->live_aggregates();
  ASSERT_EQ(aggs.size(), 1u);
  EXPECT_EQ(aggs[0].size(), 7u);
  EXPECT_EQ(aggs[0]["name"], "Movrel call audio");
  EXPECT_EQ(aggs[0]["master"], "Speakers");
  EXPECT_EQ(aggs[0]["taps"][0]["drift"], true);
  EXPECT_EQ(world->running_io(), 1u);
  (*s)->close();
  EXPECT_TRUE(world->live_taps().empty());
  EXPECT_TRUE(world->live_aggregates().empty());
  EXPECT_EQ(world->running_io(), 0u);
}

TEST_F(TapTest, WithoutOutputDeviceDescriptionHasFiveKeysAndEmptyPlanStillTaps) {
  auto s = open(CallTarget::application("call", 999));  // no such process
  ASSERT_TRUE(s);
  const auto aggs = world->live_aggregates();
  ASSERT_EQ(aggs.size(), 1u);
  EXPECT_EQ(aggs[0].size(), 5u);
  EXPECT_FALSE(aggs[0].contains("master"));
  EXPECT_FALSE(aggs[0].contains("subdevices"));
  ASSERT_EQ(world->live_taps().size(), 1u);
  EXPECT_EQ(world->live_taps()[0].kind, ca::TapDescription::Kind::MonoMixdownOf);
  EXPECT_TRUE(world->live_taps()[0].processes.empty());
  EXPECT_EQ((*s)->rate(), 48'000u);
}

TEST_F(TapTest, EachFailingStepNamesItselfAndLeavesNothing) {
  add_speakers();
  app();
  const std::string status = ca::status_text(ca::status::kIllegalOperation);
  struct Case {
    ca::Call call;
    std::string text;
  };
  for (const auto& c : {Case{ca::Call::CreateProcessTap, "creating the process tap: " + status},
                        Case{ca::Call::TapUid, "reading the tap id: " + status},
                        Case{ca::Call::CreateAggregateDevice, "creating the aggregate device: " + status},
                        Case{ca::Call::CreateIoProcId, "creating the IO proc: " + status},
                        Case{ca::Call::DeviceStart, fmt::format("starting the aggregate device: status {}",
                                                                ca::status::kIllegalOperation)}}) {
    world->inject(c.call, {});
    auto s = open(CallTarget::application("call", 500));
    world->clear_faults();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "capture did not start: " + c.text);
    EXPECT_TRUE(world->live_taps().empty()) << c.text;
    EXPECT_TRUE(world->live_aggregates().empty()) << c.text;
  }
}

TEST_F(TapTest, DeliversTheAppsToneWithContinuousTimes) {
  add_speakers();
  app();
  base::log::Capture logs;
  auto s = open(CallTarget::application("call", 500));
  ASSERT_TRUE(s);
  EXPECT_TRUE(logs.has("call audio tap: 1 process(es), rate 48000 Hz (Consistent)"));
  const std::uint64_t t0 = clock->mono_ms();
  step(20);
  ASSERT_TRUE(log.wait_samples(20 * 480));
  const auto chunks = log.chunks();
  EXPECT_EQ(chunks.front().start_ms, t0);  // the first block ends at t0 + 10
  EXPECT_EQ(chunks.front().track, pieces::Track::Call);
  EXPECT_EQ(chunks.front().rate_hz, 48'000u);
  EXPECT_TRUE(log.gaps().empty());
  EXPECT_TRUE(log.overlaps().empty());
  EXPECT_TRUE(meter->heard.load());
  const auto all = log.all_samples();
  EXPECT_NEAR(*std::ranges::max_element(all), 0.5f, 0.01f);  // both channels of the tone, averaged
  EXPECT_EQ((*s)->first_callback(), (1ull << 32) + 2);
}

TEST_F(TapTest, MismatchedReadingsKeepTheNominalRate) {
  add_speakers();
  ca::AggregateScript script;
  script.frames_per_block = testing::kBlockFrames;
  script.physical_rate = 44'100;
  world->script_aggregates(script);
  base::log::Capture logs;
  auto s = open(CallTarget::whole_system());
  ASSERT_TRUE(s);
  EXPECT_TRUE(logs.has("call audio tap: 0 process(es) excluded, rate 48000 Hz (MismatchPreferNominal)"));
}

class IoProcTest : public TapTest {
 protected:
  std::unique_ptr<TapCtx> ctx;
  void SetUp() override {
    auto h = pump::pump(pieces::Track::Call, sink, meter, clock, 100'000);
    ASSERT_TRUE(h);
    pump_ = std::move(h->pump);
    ctx = std::unique_ptr<TapCtx>(new TapCtx{{}, std::vector<float>(kScratchSamples, 0.0f), std::move(h->producer),
                                             std::make_shared<std::atomic<std::uint32_t>>(48'000), clock,
                                             std::make_shared<std::atomic<std::uint64_t>>(0), world.get(), {}});
  }
  void call(std::vector<float>& data, std::uint32_t channels, std::uint32_t bytes, ca::TimeStamp at = {}) {
    const ca::AudioBuffer buf{channels, bytes, data.data()};
    io_proc(1, {}, ca::AudioBufferList{1, &buf}, at, ctx.get());
  }
  void drop_pump() { pump_ = pump::Pump(); }
  pump::Pump pump_;
};

TEST_F(IoProcTest, TakesWholeFramesOfTheFirstBuffer) {
  std::vector<float> stereo(1'024, 0.25f);
  call(stereo, 2, 4'096);  // 512 frames
  std::vector<float> tiny(2, 0.5f);
  call(tiny, 2, 6);  // not a whole sample per channel
  drop_pump();
  EXPECT_EQ(log.samples(), 512u);
  const auto chunks = log.chunks();
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].start_ms, clock->mono_ms() - 10);  // without a host time: now minus 512 frames
}

TEST_F(IoProcTest, HostTimeIsCarriedOverToTheClockThatCountsSleep) {
  world->set_timebase({125, 3});
  ctx->timebase = {125, 3};
  world->add_sleep_ms(7'000);
  const std::uint64_t abs = world->absolute_time();
  const std::uint64_t one_s = 1'000'000'000ull * 3 / 125;
  std::vector<float> mono(480, 0.1f);
  call(mono, 1, 480 * 4, ca::TimeStamp{true, abs - one_s, 0});
  drop_pump();
  const auto chunks = log.chunks();
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].start_ms, clock->mono_ms() - 1'000);
}

}  // namespace
}  // namespace movrel_desktop_lib::capture::mac::tap
