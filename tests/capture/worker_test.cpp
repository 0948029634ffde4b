#include "capture/worker.hpp"

#include <latch>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "capture/health.hpp"
#include "capture/source.hpp"
#include "support/clock/fake_timing.hpp"
#include "support/clock/fake_clock.hpp"

namespace movrel_desktop_lib::capture {
namespace {

TEST(Worker, FinishJoinsAWorkerThatEndsAndLeavesAStuckOneBehind) {
  {
    auto coordinator = std::make_shared<restart::RestartCoordinator>();
    coordinator->set_running();
    std::atomic<bool> saw_stop{false};
    std::string name;
    auto w = worker::spawn("movrel-mic-worker", coordinator, [&](const std::atomic<bool>& stop) {
      name = base::current_thread_name();
      while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      saw_stop = true;
    });
    EXPECT_TRUE(w.finish());
    EXPECT_TRUE(saw_stop.load());
    EXPECT_EQ(name, "movrel-mic-worker");
    EXPECT_EQ(coordinator->state(), restart::CoordState::Stopped);
  }
  {
    auto release = std::make_shared<std::latch>(1);
    auto w = worker::spawn("movrel-call-tap", std::make_shared<restart::RestartCoordinator>(),
                           [release](const std::atomic<bool>&) { release->wait(); });  // a platform call that hangs
    testing::FakeTiming t;
    const auto start = t.now_ms();
    EXPECT_FALSE(w.finish(t));
    EXPECT_EQ(t.now_ms() - start, 5'000u);
    release->count_down();
  }
}

TEST(Worker, AnExceptionInTheBodyStillEndsTheWorker) {
  base::log::Capture logs;
  auto w = worker::spawn("movrel-call-tap", std::make_shared<restart::RestartCoordinator>(),
                         [](const std::atomic<bool>&) { throw std::runtime_error("bad object"); });
  EXPECT_TRUE(w.finish());
  EXPECT_TRUE(logs.has("movrel-call-tap: the worker failed: bad object"));
}

TEST(Teardown, AFailingReleaseIsLogged) {
  base::log::Capture logs;
  struct Bad {
    void close() { throw std::runtime_error("x"); }
  };
  struct Good {
    bool* closed;
    void close() { *closed = true; }
  };
  worker::teardown("microphone", Bad{});
  EXPECT_TRUE(logs.has("microphone: releasing the audio objects panicked", "movrel_desktop_lib::capture::worker"));
  bool closed = false;
  worker::teardown("call tap", std::make_unique<Good>(Good{&closed}));
  EXPECT_TRUE(closed);
}

TEST(Health, ReportsTheRunFromMeterAndState) {
  testing::FakeClock clock(10'000);
  health::SourceMeter meter;
  worker::SourceState state;
  EXPECT_EQ(worker::health_of(clock, meter, state), SourceHealth{});

  meter.last_delivery_ms = 9'250;
  meter.heard = true;
  state.restarts = 2;
  state.gave_up = true;
  EXPECT_EQ(worker::health_of(clock, meter, state), (SourceHealth{750, 2, true, true}));

  meter.last_delivery_ms = 10'500;  // ahead of the clock: saturates
  EXPECT_EQ(worker::health_of(clock, meter, state).since_last_ms, 0u);
}

TEST(DeniedDetector, DeniedAfterAMinuteOfPlayingIntoSilence) {
  struct Case {
    const char* name;
    std::uint64_t played_ms;
    bool delivered;
    bool heard;
    bool denied;
  };
  const Case cases[] = {
      {"59,999 ms", 59'999, true, false, false},
      {"60,000 ms", 60'000, true, false, true},
      {"nothing delivered", 90'000, false, false, false},
      {"something heard", 90'000, true, true, false},
  };
  for (const auto& c : cases) {
    auto meter = std::make_shared<health::SourceMeter>();
    if (c.delivered) meter->last_delivery_ms = 1;
    meter->heard = c.heard;
    health::DeniedDetector d(meter);
    d.note_playing(true, 1'000);
    d.note_playing(true, 5'000);  // keeps the first time
    EXPECT_EQ(d.denied(1'000 + c.played_ms), c.denied) << c.name;
  }
}

TEST(DeniedDetector, PausesResetAndSettlingFixesTheVerdict) {
  auto meter = std::make_shared<health::SourceMeter>();
  meter->last_delivery_ms = 1;
  health::DeniedDetector d(meter);
  d.note_playing(true, 0);
  d.note_playing(false, 30'000);
  d.note_playing(true, 40'000);
  EXPECT_FALSE(d.denied(90'000));
  EXPECT_TRUE(d.denied(100'000));

  d.settle(100'000);
  EXPECT_EQ(d.verdict(), health::Verdict::Denied);
  d.note_playing(false, 100'001);  // ignored once decided
  meter->heard = true;
  d.settle(200'000);
  EXPECT_TRUE(d.denied(0));
  EXPECT_EQ(d.playing_since_ms(), 40'000u);

  health::DeniedDetector quiet(meter);
  quiet.settle(0);
  EXPECT_EQ(quiet.verdict(), health::Verdict::NotDenied);
  quiet.note_playing(true, 0);
  EXPECT_FALSE(quiet.denied(1'000'000));
}

class FakeMic : public MicSource {
 public:
  std::optional<CaptureError> fail;
  std::optional<std::string> got_id;
  bool started = false;
  std::expected<void, CaptureError> start(std::optional<std::string> id, ChunkSink) override {
    got_id = std::move(id);
    if (fail) return std::unexpected(*fail);
    started = true;
    return {};
  }
  void stop() override {}
  SourceHealth health() const override { return {}; }
  bool fell_back() const override { return false; }
  std::optional<std::string> input_name() const override { return {}; }
};

class FakeCall : public CallSource {
 public:
  std::optional<CaptureError> fail;
  int starts = 0;
  CallTarget got;
  std::expected<void, CaptureError> start(const CallTarget& target, ChunkSink) override {
    ++starts;
    got = target;
    if (fail) return std::unexpected(*fail);
    return {};
  }
  void stop() override {}
  SourceHealth health() const override { return {}; }
};

TEST(StartPair, MicrophoneFirstAndCallAudioOptional) {
  base::log::Capture logs;
  const auto target = CallTarget::application("Zoom", 4242);
  {
    FakeMic mic;
    FakeCall call;
    auto r = start_pair(mic, "coreaudio:X", [](pieces::PcmChunk) {}, CallPart{&call, target, [](pieces::PcmChunk) {}});
    EXPECT_EQ(r, true);
    EXPECT_EQ(mic.got_id, "coreaudio:X");
    EXPECT_EQ(call.got, target);
  }
  {
    FakeMic mic;
    EXPECT_EQ(start_pair(mic, std::nullopt, [](pieces::PcmChunk) {}, std::nullopt), false);
  }
  {
    FakeMic mic;
    mic.fail = CaptureError::no_microphone();
    FakeCall call;
    auto r = start_pair(mic, std::nullopt, [](pieces::PcmChunk) {}, CallPart{&call, target, [](pieces::PcmChunk) {}});
    EXPECT_EQ(r.error(), CaptureError::no_microphone());
    EXPECT_EQ(call.starts, 0);
  }
  {
    FakeMic mic;
    FakeCall call;
    call.fail = CaptureError::no_answer("the call tap");
    auto r = start_pair(mic, std::nullopt, [](pieces::PcmChunk) {}, CallPart{&call, target, [](pieces::PcmChunk) {}});
    EXPECT_EQ(r, false);
    EXPECT_TRUE(logs.has("call audio did not start, recording the microphone only: the call tap did not answer in time",
                         "movrel_desktop_lib::capture"));
  }
}

TEST(CaptureError, DisplayTexts) {
  const std::pair<CaptureError, const char*> cases[] = {
      {CaptureError::no_microphone(), "no microphone found"},
      {CaptureError::microphone_missing("coreaudio:USB-1"), "microphone coreaudio:USB-1 is not connected"},
      {CaptureError::not_supported("this system"), "not supported here: this system"},
      {CaptureError::start_failed("already running"), "capture did not start: already running"},
      {CaptureError::no_answer("the microphone"), "the microphone did not answer in time"},
  };
  for (const auto& [e, text] : cases) EXPECT_EQ(e.message(), text);
}

}  // namespace
}  // namespace movrel_desktop_lib::capture
