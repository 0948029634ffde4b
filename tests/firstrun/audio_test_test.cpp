// The first-run audio test, driven tick by tick on a manual timer: with scripted sources for its
// order of work and its refusals, and with the real capture sources over the simulated audio world
// for the three outcomes a user meets (heard, silent, call audio denied).
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "base/log.hpp"
#include "capture/call/source.hpp"
#include "capture/mic/platform.hpp"
#include "capture/mic/source.hpp"
#include "capture_sources/sim_fixture.hpp"
#include "firstrun/audio_test.hpp"
#include "support/capture/counting_sources.hpp"
#include "support/capture/fake_sources.hpp"
#include "support/eventually.hpp"
#include "support/timer/manual_timer.hpp"

namespace movrel_desktop_lib::firstrun {
namespace {

using testing::eventually;
namespace ca = platform::coreaudio;

using Result = std::expected<Verdicts, TestError>;

class Tone final : public TestTone {
 public:
  std::expected<void, std::string> prepare() override {
    ++prepared;
    return std::unexpected("no sound device");  // the test goes on regardless
  }
  void play() override { ++played; }
  std::atomic<int> prepared{0}, played{0};
};

class AudioTestBase {
 protected:
  explicit AudioTestBase(std::shared_ptr<testing::FakeClock> clock)
      : timer(std::make_shared<testing::ManualTimer>(std::move(clock))) {}

  RecorderLink recorder(std::optional<session::machine::RecordingView> recording = std::nullopt) {
    RecorderLink link;
    link.set_testing = [this](bool on) {
      std::lock_guard lock(mu);
      flags.push_back(on);
    };
    link.probe = [recording]() -> base::rt::Task<update::InstallGate> {
      update::InstallGate gate;
      gate.recording = recording;
      co_return gate;
    };
    return link;
  }

  base::rt::JoinHandle<Result> start(RecorderLink link, capture::MicSource& mic, capture::CallSource& call,
                                     std::uint32_t seconds, std::optional<std::string> device = std::nullopt) {
    t0 = timer->now_ms();
    auto report = [this](float m, float c) {
      std::lock_guard lock(mu);
      levels.emplace_back(m, c);
    };
    return tasks.spawn(run_first_run_test(std::move(link), mic, call, std::move(device), tone, seconds, report, timer),
                       "first-run-test");
  }

  static Result finish(base::rt::JoinHandle<Result>& test) {
    auto got = test.result.recv();
    if (!got) throw std::runtime_error("the test task ended without an answer");
    return *got;
  }

  std::vector<std::pair<float, float>> reported() {
    std::lock_guard lock(mu);
    return levels;
  }

  std::shared_ptr<testing::ManualTimer> timer;
  Tone tone;
  std::uint64_t t0 = 0;
  std::mutex mu;
  std::vector<bool> flags;
  std::vector<std::pair<float, float>> levels;
  base::rt::Runtime tasks{{.name = "first-run-test"}};
};

class ScriptedSources : public ::testing::Test, public AudioTestBase {
 protected:
  ScriptedSources() : AudioTestBase(testing::make_fake_clock()) {}
  testing::FakeMicSource mic;
  testing::FakeCallSource call;
};

pieces::PcmChunk chunk(float value, pieces::Track track) {
  return pieces::PcmChunk{std::vector<float>(480, value), 0, 48'000, track};
}

TEST_F(ScriptedSources, ARecordingInProgressRefusesTheTestBeforeAnyCapture) {
  auto test = start(recorder(session::machine::RecordingView{}), mic, call, 10);
  const auto result = finish(test);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "recording");
  EXPECT_EQ(mic.starts() + call.starts(), 0);
  EXPECT_EQ(tone.played.load(), 0);
  EXPECT_EQ(flags, (std::vector<bool>{true, false}));
}

TEST_F(ScriptedSources, TicksReportLevelsThenTheSourcesStopAndTheVerdictsCome) {
  auto test = start(recorder(), mic, call, 1, "coreaudio:usb-mic");
  ASSERT_TRUE(eventually([&] { return timer->waits_until(t0 + 100); }));
  EXPECT_EQ(mic.device_ids(), std::vector<std::optional<std::string>>{"coreaudio:usb-mic"});
  EXPECT_EQ(call.targets(), std::vector{capture::CallTarget::whole_system()});
  EXPECT_EQ(tone.prepared.load(), 1);
  EXPECT_EQ(tone.played.load(), 1);
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(flags, std::vector<bool>{true});
  }
  for (int tick = 1; tick <= 10; ++tick) {
    // The microphone is loud for the first six ticks; the call audio only ever hums at -70 dB.
    if (tick <= 6) {
      for (int i = 0; i < 10; ++i) ASSERT_TRUE(mic.deliver(chunk(0.5F, pieces::Track::Mic)));
    }
    ASSERT_TRUE(call.deliver(chunk(0.0003F, pieces::Track::Call)));
    ASSERT_TRUE(eventually([&] { return timer->waits_until(t0 + tick * 100); }));
    timer->advance(100);
    if (tick < 10) {
      ASSERT_TRUE(eventually([&] { return reported().size() == static_cast<std::size_t>(tick); }));
    }
  }
  const auto result = finish(test);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, (Verdicts{TrackVerdict::Working, TrackVerdict::Silent}));
  const auto levels_seen = reported();
  ASSERT_EQ(levels_seen.size(), 10u);
  EXPECT_GT(levels_seen[0].first, 0.8F);
  EXPECT_EQ(levels_seen[9].first, 0.0F);  // nothing came in the last tick
  EXPECT_EQ(levels_seen[9].second, 0.0F);  // -70 dB shows as nothing
  EXPECT_FALSE(mic.running());
  EXPECT_FALSE(call.running());
  EXPECT_EQ(flags, (std::vector<bool>{true, false}));
}

TEST_F(ScriptedSources, SourcesThatCannotStartAreLoggedAndHeardAsNothing) {
  base::log::Capture logs;
  mic.fail_start(capture::CaptureError::start_failed("no input device"));
  call.fail_start(capture::CaptureError::start_failed("tap refused"));
  auto test = start(recorder(), mic, call, 0);
  const auto result = finish(test);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, (Verdicts{TrackVerdict::NoBuffers, TrackVerdict::NoBuffers}));
  EXPECT_TRUE(reported().empty());
  EXPECT_TRUE(logs.has_part("the test could not start the microphone: "));
  EXPECT_TRUE(logs.has_part("the test could not start the call source: "));
  EXPECT_EQ(tone.played.load(), 1);
}

class SimWorldTest : public ::testing::Test, public testing::SimFixture, public AudioTestBase {
 protected:
  SimWorldTest() : AudioTestBase(clock) {
    add_speakers();
    add_mic("BuiltIn", "Built-in Microphone", ca::Signal::sine(500, 0.25));
    world->set_default_input("BuiltIn");
  }

  void play_call(double amplitude) {
    ca::SimProcessSetup app;
    app.pid = 500;
    app.exe_path = "/Applications/Call.app/Contents/MacOS/Call";
    app.running_output = true;
    app.signal = ca::Signal::sine(440, amplitude);
    world->add_process(app);
  }

  // Runs a one-second test, stepping the world block by block until each tick.
  Verdicts run_test() {
    auto mic_samples = std::make_shared<std::atomic<std::size_t>>(0);
    auto call_samples = std::make_shared<std::atomic<std::size_t>>(0);
    testing::CountingMic mic(std::make_unique<capture::stream_mic::StreamMicCapture>(capture::stream_mic::MicSourceEnv{
                                 world, world, std::make_shared<capture::mac::mic::MacMic>(world), clock}),
                             mic_samples);
    testing::CountingCall call(
        std::make_unique<capture::mac::live::MacCallCapture>(capture::mac::live::CallEnv{world, world, clock}),
        call_samples);
    auto test = start(recorder(), mic, call, 1);
    EXPECT_TRUE(eventually([&] { return timer->waits_until(t0 + 100); }));
    for (int block = 1; block <= 100; ++block) {
      // Each block is in before the tick its time brings wakes: the last tick stops the sources,
      // and a block delivered after it would never arrive.
      step();
      const std::size_t due = block * testing::kBlockFrames;
      EXPECT_TRUE(eventually([&] { return *mic_samples >= due && *call_samples >= due; }));
      timer->advance(0);
      if (block % 10 == 0 && block < 100) {
        EXPECT_TRUE(eventually([&] { return timer->waits_until(t0 + (block / 10 + 1) * 100); }));
      }
    }
    const auto result = finish(test);
    EXPECT_TRUE(result.has_value());
    return result.value_or(Verdicts{});
  }
};

TEST_F(SimWorldTest, BothTracksHeard) {
  play_call(0.3);
  EXPECT_EQ(run_test(), (Verdicts{TrackVerdict::Working, TrackVerdict::Working}));
}

TEST_F(SimWorldTest, AQuietMicrophoneAndAQuietCallAreSilent) {
  world->set_device_signal("BuiltIn", ca::Signal::sine(500, 0.001));
  play_call(0.001);
  EXPECT_EQ(run_test(), (Verdicts{TrackVerdict::Silent, TrackVerdict::Silent}));
}

TEST_F(SimWorldTest, DeniedCallAudioDeliversOnlyZeros) {
  world->set_tap_denied(true);
  play_call(0.3);
  EXPECT_EQ(run_test(), (Verdicts{TrackVerdict::Working, TrackVerdict::ZerosFromStart}));
}

}  // namespace
}  // namespace movrel_desktop_lib::firstrun
