// The shared fakes behave like the sources they stand for where their users rely on it.
#include <gtest/gtest.h>

#include "support/capture/chunk_log.hpp"
#include "support/capture/fake_sources.hpp"

namespace movrel_desktop_lib::testing {
namespace {

TEST(FakeSources, PairStartsAndDeliversThroughEachSink) {
  FakeMicSource mic;
  FakeCallSource call;
  ChunkLog mic_log, call_log;
  const auto started =
      capture::start_pair(mic, "coreaudio:USB", mic_log.sink(),
                          capture::CallPart{&call, capture::CallTarget::application("Call", 7), call_log.sink()});
  ASSERT_TRUE(started);
  EXPECT_TRUE(*started);
  EXPECT_EQ(mic.device_ids(), (std::vector<std::optional<std::string>>{"coreaudio:USB"}));
  EXPECT_EQ(call.targets().at(0), capture::CallTarget::application("Call", 7));
  EXPECT_TRUE(mic.deliver({{0.5f}, 10, 48'000, pieces::Track::Mic}));
  EXPECT_EQ(mic_log.samples(), 1u);
  EXPECT_EQ(call_log.samples(), 0u);
  EXPECT_EQ(mic.input_name(), "Fake Microphone");
  EXPECT_EQ(mic.start(std::nullopt, mic_log.sink()).error().message(), "capture did not start: already running");
  mic.stop();
  EXPECT_FALSE(mic.deliver({{0.5f}, 20, 48'000, pieces::Track::Mic}));
  EXPECT_EQ(mic.input_name(), std::nullopt);
}

TEST(FakeSources, FailingStartsAreReportedAsTold) {
  FakeMicSource mic;
  FakeCallSource call;
  ChunkLog log;
  call.fail_start(capture::CaptureError::no_answer("the call tap"));
  const auto r = capture::start_pair(mic, std::nullopt, log.sink(),
                                     capture::CallPart{&call, capture::CallTarget::whole_system(), log.sink()});
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_TRUE(call.health().gave_up);
  mic.stop();
  mic.fail_start(capture::CaptureError::no_microphone());
  FakeCallSource untouched;
  EXPECT_FALSE(capture::start_pair(mic, std::nullopt, log.sink(),
                                   capture::CallPart{&untouched, capture::CallTarget::whole_system(), log.sink()}));
  EXPECT_EQ(untouched.starts(), 0);
}

}  // namespace
}  // namespace movrel_desktop_lib::testing
