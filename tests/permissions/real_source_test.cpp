// The call-audio test on the real call source over the simulated audio world: the chime is
// "played" by a process of the world, which the whole-system tap hears unless taps are denied.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "capture/call/source.hpp"
#include "permissions/ask.hpp"
#include "permissions/fakes.hpp"
#include "platform/coreaudio/sim_world.hpp"
#include "support/eventually.hpp"

namespace movrel_desktop_lib::permissions {
namespace {

namespace ca = platform::coreaudio;
using testing::sim_tcc;

constexpr std::int32_t kOwnPid = 100;
constexpr std::int32_t kChimePid = 700;
constexpr std::uint32_t kBlockFrames = 480;  // 10 ms at 48 kHz

// Counts the samples the real source hands over, so each pass can wait for its own blocks.
class CountingSource final : public capture::CallSource {
 public:
  CountingSource(std::unique_ptr<capture::CallSource> inner, std::shared_ptr<std::atomic<std::size_t>> samples)
      : inner_(std::move(inner)), samples_(std::move(samples)) {}
  std::expected<void, capture::CaptureError> start(const capture::CallTarget& target, capture::ChunkSink sink) override {
    return inner_->start(target, [samples = samples_, sink = std::move(sink)](pieces::PcmChunk chunk) mutable {
      const auto n = chunk.samples.size();
      sink(std::move(chunk));
      *samples += n;
    });
  }
  void stop() override { inner_->stop(); }
  capture::SourceHealth health() const override { return inner_->health(); }

 private:
  std::unique_ptr<capture::CallSource> inner_;
  std::shared_ptr<std::atomic<std::size_t>> samples_;
};

using movrel_desktop_lib::testing::eventually;

struct World {
  std::shared_ptr<movrel_desktop_lib::testing::FakeClock> clock = movrel_desktop_lib::testing::make_fake_clock();
  std::shared_ptr<ca::SimWorld> world = ca::SimWorld::create(clock);
  std::shared_ptr<std::atomic<std::size_t>> samples = std::make_shared<std::atomic<std::size_t>>(0);
  std::size_t blocks = 0;
  int plays = 0;

  World() {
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

  mac::ThisMac make(std::optional<std::filesystem::path> chime) {
    return mac::ThisMac(
        std::make_unique<CountingSource>(
            std::make_unique<capture::mac::live::MacCallCapture>(capture::mac::live::CallEnv{world, world, clock}),
            samples),
        std::move(chime),
        [this](const std::filesystem::path&) {
          ++plays;
          world->set_playing(kChimePid, true, ca::Signal::sine(880, 0.4));
        },
        [this](std::chrono::milliseconds d) {
          for (auto ms = 0; ms < d.count(); ms += 10) {
            clock->advance(10);
            world->run_io(1);
            ++blocks;
          }
          // Each pass sees the blocks of its own time before it looks at what was heard.
          eventually([&] { return *samples >= blocks * kBlockFrames; });
        });
  }
};

TEST(CallAudioOnTheAudioWorld, OnlyTheChimeHeardThroughTheTapProvesThePermission) {
  struct Case {
    const char* name;
    bool tap_denied;
    std::optional<std::filesystem::path> chime;
    PermState result;
    std::size_t blocks;  // IO blocks run, 10 ms each
  };
  const std::vector<Case> cases = {
      {"chime heard", false, "/resources/test-chime.wav", PermState::Granted, 25},
      {"no chime to play", false, std::nullopt, PermState::Denied, 300},
      {"taps denied", true, "/resources/test-chime.wav", PermState::Denied, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.world->set_tap_denied(c.tap_denied);
    sim_tcc().set_answer(1);
    AskFlags flags;
    auto system = w.make(c.chime);
    EXPECT_EQ(ask_call_audio(system, flags, AskMode::Recheck), c.result);
    EXPECT_EQ(flags.proven_by_hearing.load(), c.result == PermState::Granted ? 1 : 0);
    EXPECT_EQ(flags.test_running.load(), 0);
    EXPECT_EQ(w.blocks, c.blocks);
    EXPECT_EQ(w.plays, c.chime ? 1 : 0);
    EXPECT_TRUE(w.world->live_taps().empty());
    sim_tcc().set_answer(0);
  }
}

}  // namespace
}  // namespace movrel_desktop_lib::permissions
