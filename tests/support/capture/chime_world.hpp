#pragma once
// A simulated audio world on a fake clock for the call-audio permission test: the chime is "played"
// by a process of the world, which a whole-system tap hears unless taps are denied. Each pause of
// the test steps the world by its length in 10 ms blocks and waits until the tap handed every block
// over, so what the test sees after a pause does not depend on the machine's speed.
//
//   testing::ChimeWorld w;
//   mac::ThisMac system(sim_system(tcc), w.call_source(), chime, w.player(), w.sleeper());
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "capture/call/source.hpp"
#include "platform/coreaudio/sim_world.hpp"
#include "support/capture/counting_sources.hpp"
#include "support/clock/fake_clock.hpp"
#include "support/eventually.hpp"

namespace movrel_desktop_lib::testing {

struct ChimeWorld {
  static constexpr std::int32_t kOwnPid = 100;
  static constexpr std::int32_t kChimePid = 700;
  static constexpr std::uint32_t kBlockFrames = 480;  // 10 ms at 48 kHz

  std::shared_ptr<FakeClock> clock = make_fake_clock();
  std::shared_ptr<platform::coreaudio::SimWorld> world = platform::coreaudio::SimWorld::create(clock);
  SampleCount samples = std::make_shared<std::atomic<std::size_t>>(0);
  // Touched by the test's own thread only, which may be another than the checking one.
  std::shared_ptr<std::atomic<std::size_t>> blocks = std::make_shared<std::atomic<std::size_t>>(0);
  std::shared_ptr<std::atomic<int>> plays = std::make_shared<std::atomic<int>>(0);

  ChimeWorld() {
    namespace ca = platform::coreaudio;
    ca::AggregateScript script;
    script.frames_per_block = kBlockFrames;
    world->script_aggregates(script);
    ca::SimDeviceSetup speakers;
    speakers.uid = "Speakers";
    speakers.output_channels = 2;
    world->add_device(speakers);
    world->set_default_output("Speakers");
    world->set_own_pid(kOwnPid);
    ca::SimProcessSetup self;
    self.pid = kOwnPid;
    self.exe_path = "/Applications/Movrel.app/Contents/MacOS/Movrel";
    world->add_process(self);
    ca::SimProcessSetup player;
    player.pid = kChimePid;
    player.exe_path = "/usr/bin/afplay";
    player.running_output = false;
    world->add_process(player);
  }

  // A fresh whole-system call source over the world, counting what it hands over.
  std::unique_ptr<capture::CallSource> call_source() const {
    return std::make_unique<CountingCall>(
        std::make_unique<capture::mac::live::MacCallCapture>(capture::mac::live::CallEnv{world, world, clock}),
        samples);
  }

  // Plays the chime through the world's speakers.
  std::function<void(const std::filesystem::path&)> player() const {
    return [world = world, plays = plays](const std::filesystem::path&) {
      ++*plays;
      world->set_playing(kChimePid, true, platform::coreaudio::Signal::sine(880, 0.4));
    };
  }

  // A pause of the test: its length in blocks, each handed over before the pause ends.
  std::function<void(std::chrono::milliseconds)> sleeper() const {
    return [clock = clock, world = world, samples = samples, blocks = blocks](std::chrono::milliseconds d) {
      for (auto ms = 0; ms < d.count(); ms += 10) {
        clock->advance(10);
        world->run_io(1);
        ++*blocks;
      }
      eventually([&] { return *samples >= *blocks * kBlockFrames; });
    };
  }
};

}  // namespace movrel_desktop_lib::testing
