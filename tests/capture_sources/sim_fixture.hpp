#pragma once
// A simulated audio world on a fake clock. IO runs only when a test steps it: each step moves the
// clock by one 10 ms block and has every running tap and stream deliver that block, so capture
// times are known exactly.
#include <chrono>
#include <memory>

#include "capture/restart.hpp"
#include "platform/coreaudio/sim_world.hpp"
#include "support/capture/chunk_log.hpp"
#include "support/clock/fake_clock.hpp"

namespace movrel_desktop_lib::testing {

namespace ca = platform::coreaudio;

inline constexpr std::uint32_t kBlockFrames = 480;  // 10 ms at 48 kHz

// Rebuilds that wait milliseconds instead of seconds.
inline constexpr capture::restart::RestartPolicy kFastPolicy{std::chrono::milliseconds(10),
                                                             std::chrono::milliseconds(40),
                                                             std::chrono::milliseconds(2'000),
                                                             std::chrono::milliseconds(20), 5};

struct SimFixture {
  std::shared_ptr<FakeClock> clock = make_fake_clock();
  std::shared_ptr<ca::SimWorld> world = ca::SimWorld::create(clock);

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
};

}  // namespace movrel_desktop_lib::testing
