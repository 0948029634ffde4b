#pragma once
// A simulated audio world on a fake clock. IO runs only when a test steps it: each step moves the
// clock by one block and has every running tap and stream deliver that block, so capture times are
// known exactly. The sources' workers wait on a fake timing of their own, which runs ahead on its
// own; a test learns that a worker went on far enough with `timing->reaches(...)`.
#include <chrono>
#include <memory>

#include "capture/restart.hpp"
#include "platform/coreaudio/sim_world.hpp"
#include "support/capture/chunk_log.hpp"
#include "support/clock/fake_clock.hpp"
#include "support/clock/fake_timing.hpp"

namespace movrel_desktop_lib::testing {

namespace ca = platform::coreaudio;

inline constexpr std::uint32_t kBlockFrames = 480;  // 10 ms at 48 kHz

// Rebuilds that wait milliseconds instead of seconds. The attempts' deadline is long in fake time
// because an attempt's open runs in real time while the worker's fake time runs on.
inline constexpr capture::restart::RestartPolicy kFastPolicy{std::chrono::milliseconds(10),
                                                             std::chrono::milliseconds(40),
                                                             std::chrono::milliseconds(600'000),
                                                             std::chrono::milliseconds(20), 5};

struct SimFixture {
  std::shared_ptr<FakeClock> clock = make_fake_clock();
  std::shared_ptr<ca::SimWorld> world = ca::SimWorld::create(clock);
  // 20 ms of a worker's fake time pass per 2 ms of real patience.
  std::shared_ptr<FakeTiming> timing = std::make_shared<FakeTiming>(std::chrono::milliseconds(2), 20);

  SimFixture() {
    ca::AggregateScript script;
    script.frames_per_block = kBlockFrames;
    world->script_aggregates(script);
  }

  void step(int blocks = 1) {
    for (int i = 0; i < blocks; ++i) {
      clock->advance(10);
      world->run_io(1);
    }
  }
  // Steps one block of `kBlockFrames` at `rate_hz`, moving the clock by the block's length to the
  // millisecond, so blocks at a rate other than 48 kHz stay back to back.
  void step_at(std::uint32_t rate_hz) {
    const std::uint64_t before = frames_at_rate_ * 1'000 / rate_hz;
    frames_at_rate_ += kBlockFrames;
    clock->advance(frames_at_rate_ * 1'000 / rate_hz - before);
    world->run_io(1);
  }

  ca::ObjectId add_speakers(const std::string& uid = "Speakers", double rate = 48'000) {
    ca::SimDeviceSetup d;
    d.uid = uid;
    d.name = uid;
    d.output_channels = 2;
    d.nominal_rate = rate;
    const auto id = world->add_device(d);
    world->set_default_output(uid);
    return id;
  }

  ca::ObjectId add_mic(const std::string& uid, const std::string& name, ca::Signal signal = ca::Signal::sine(500, 0.25),
                       ca::stream::SampleFormat format = ca::stream::SampleFormat::F32, std::uint32_t channels = 1) {
    ca::SimDeviceSetup d;
    d.uid = uid;
    d.name = name;
    d.input_channels = channels;
    d.input_format = format;
    d.buffer_frames = kBlockFrames;
    d.signal = std::move(signal);
    return world->add_device(d);
  }

 private:
  std::uint64_t frames_at_rate_ = 0;
};

}  // namespace movrel_desktop_lib::testing
