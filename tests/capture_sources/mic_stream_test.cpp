#include <gtest/gtest.h>

#include "base/log.hpp"
#include "capture/device_watch.hpp"
#include "capture/mic/platform.hpp"
#include "capture/mic/stream.hpp"
#include "sim_fixture.hpp"

namespace movrel_desktop_lib::capture::stream_mic {
namespace {

using testing::ChunkLog;
using Fmt = ca::stream::SampleFormat;

class MicStreamTest : public ::testing::Test, public testing::SimFixture {
 protected:
  ChunkLog log;
  std::shared_ptr<pump::SharedSink> sink = std::make_shared<pump::SharedSink>(log.sink());
  std::shared_ptr<health::SourceMeter> meter = std::make_shared<health::SourceMeter>();
  MicEnv env{world, std::make_shared<mac::mic::MacMic>(world)};

  std::expected<std::unique_ptr<LiveMic>, CaptureError> open(std::optional<std::string> id, bool deliver = true) {
    return open_mic(env, std::move(id), false, sink, deliver, meter, clock);
  }
};

TEST_F(MicStreamTest, ConvertsEverySupportedFormatToMono) {
  struct Case {
    Fmt format;
    std::uint32_t channels;
    std::vector<float> frame;
    float expected;
  };
  for (const auto& c : {Case{Fmt::I16, 2, {0.5f, -0.5f}, 0.0f}, Case{Fmt::I16, 1, {-1.0f}, -1.0f},
                        Case{Fmt::I32, 1, {0.5f}, 0.5f}, Case{Fmt::I8, 1, {0.5f}, 0.5f},
                        Case{Fmt::F32, 4, {0.1f, 0.9f, 0.9f, 0.9f}, 0.1f}, Case{Fmt::I16, 4, {0.25f, 1, 1, 1}, 0.25f},
                        Case{Fmt::F32, 2, {0.2f, 0.4f}, 0.3f}}) {
    const std::string uid = fmt::format("dev-{}-{}", ca::stream::format_name(c.format), c.channels);
    add_mic(uid, uid, ca::Signal::values(c.frame), c.format, c.channels);
    log.clear();
    auto live = open("coreaudio:" + uid);
    ASSERT_TRUE(live) << live.error().message();
    step(1);
    ASSERT_TRUE(log.wait_samples(testing::kBlockFrames)) << uid;
    const auto samples = log.all_samples();
    EXPECT_FLOAT_EQ(samples.front(), c.expected) << uid;
    EXPECT_FLOAT_EQ(samples.back(), c.expected) << uid;
  }
}

TEST_F(MicStreamTest, RefusalsCarryTheirTexts) {
  for (const auto f : {Fmt::I24, Fmt::U8, Fmt::I64, Fmt::F64}) {
    const std::string uid = fmt::format("dev-{}", ca::stream::format_name(f));
    add_mic(uid, uid, ca::Signal::silence(), f);
    const auto r = open("coreaudio:" + uid);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              fmt::format("capture did not start: unsupported microphone sample format {}", ca::stream::format_name(f)));
  }
  add_mic("ok", "OK Mic");
  add_mic("own", "Movrel call audio");
  EXPECT_EQ(open("coreaudio:own").error(), CaptureError::microphone_missing("coreaudio:own"));
  EXPECT_EQ(open("not an id").error(), CaptureError::microphone_missing("not an id"));
  EXPECT_EQ(open("coreaudio:gone").error().message(), "microphone coreaudio:gone is not connected");
  EXPECT_EQ(open(std::nullopt).error().message(), "no microphone found");
  world->set_default_input("own");
  EXPECT_EQ(open(std::nullopt).error(), CaptureError::no_microphone());
  struct Case {
    ca::Call call;
    std::string text;
  };
  for (const auto& c : {Case{ca::Call::StreamDefaultInputConfig, "microphone format: simulated failure"},
                        Case{ca::Call::StreamBuildInput, "opening the microphone: simulated failure"},
                        Case{ca::Call::StreamPlay, "starting the microphone: simulated failure"}}) {
    world->inject(c.call, {});
    EXPECT_EQ(open("coreaudio:ok").error().message(), "capture did not start: " + c.text);
    world->clear_faults();
  }
  EXPECT_EQ(world->running_io(), 0u);
}

TEST_F(MicStreamTest, NotDeliveringStillMetersButNeverReachesTheSink) {
  add_mic("m", "Mic");
  auto live = open("coreaudio:m", false);
  ASSERT_TRUE(live);
  EXPECT_EQ((*live)->name, "Mic");
  EXPECT_EQ((*live)->id, "coreaudio:m");
  step(3);
  ASSERT_TRUE(ChunkLog::eventually([&] { return meter->last_delivery().has_value(); }));
  (*live)->close();  // the pump's last pass is done
  EXPECT_EQ(log.samples(), 0u);
  EXPECT_TRUE(meter->heard.load());
}

TEST_F(MicStreamTest, StreamErrorMarksItFailed) {
  add_mic("m", "Mic");
  auto live = open("coreaudio:m");
  ASSERT_TRUE(live);
  base::log::Capture logs;
  world->stream_error("m", "overload");
  world->settle();
  EXPECT_TRUE((*live)->failed->load());
  EXPECT_TRUE(logs.has("microphone stream error: overload"));
}

struct RtSide {
  std::shared_ptr<pump::Rings> rings = pump::make_rings(100'000);
  std::shared_ptr<testing::FakeClock> clock = testing::make_fake_clock();
  pump::RtProducer producer{rings, std::make_shared<health::SourceMeter>(), clock,
                            std::make_shared<pump::ProducerStats>()};
  std::vector<float> scratch = std::vector<float>(kScratchSamples);
};

TEST(MicBuffer, LongBuffersAreSplitAndTimedFromTheirFirstFrame) {
  RtSide rt;
  std::vector<std::int16_t> data(20'000, 16'384);
  deliver_buffer(rt.producer, rt.scratch, {data.data(), data.size(), Fmt::I16}, 1, 48'000, 10'000);
  const auto a = pump::take_block(*rt.rings);
  const auto b = pump::take_block(*rt.rings);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->mark.count, 16'384u);
  EXPECT_EQ(b->mark.count, 3'616u);
  EXPECT_EQ(a->mark.at_ms, 10'000u - 416);
  EXPECT_EQ(b->mark.at_ms, a->mark.at_ms + 341);
  EXPECT_FLOAT_EQ(b->samples.back(), 0.5f);

  deliver_buffer(rt.producer, rt.scratch, {data.data(), data.size(), Fmt::I16}, 1, 48'000, 100);
  EXPECT_EQ(pump::take_block(*rt.rings)->mark.at_ms, 0u);  // longer than the clock has run
}

TEST_F(MicStreamTest, RateWatchAnswersOnlyARealChange) {
  add_mic("m", "Mic");
  mac::mic::MacMic mac(world);
  auto watch = mac.rate_watch("coreaudio:m", 48'000);
  ASSERT_TRUE(watch);
  EXPECT_FALSE(mac.rate_watch(std::nullopt, 48'000));
  EXPECT_FALSE(mac.rate_watch("m", 48'000));
  EXPECT_FALSE(watch->really_changed());
  world->set_nominal_rate("m", 48'000);
  world->settle();
  EXPECT_FALSE(watch->really_changed());
  world->set_nominal_rate("m", 44'100);
  world->settle();
  EXPECT_TRUE(watch->really_changed());
  EXPECT_FALSE(watch->really_changed());  // each change is answered once

  auto at_44 = mac.rate_watch("coreaudio:m", 44'100);
  world->set_nominal_rate("m", 44'100.4);
  world->settle();
  EXPECT_FALSE(at_44->really_changed());
  const auto before = world->listener_count();
  at_44.reset();
  EXPECT_EQ(world->listener_count(), before - 1);
}

}  // namespace
}  // namespace movrel_desktop_lib::capture::stream_mic
