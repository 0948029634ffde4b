// First-run commands: finishing the first run, the test's guards, and whole tests on the simulated
// audio world with capture sources of their own.
#include <future>
#include <thread>

#include "app_commands/fixture.hpp"
#include "app_commands/recorder.hpp"
#include "capture/call/source.hpp"
#include "capture/mic/platform.hpp"
#include "capture/mic/source.hpp"
#include "base/log.hpp"
#include "capture_sources/sim_fixture.hpp"
#include "firstrun/state.hpp"
#include "settings/prefs.hpp"
#include "support/capture/counting_sources.hpp"
#include "support/eventually.hpp"
#include "support/timer/manual_timer.hpp"

namespace movrel_desktop_lib::app::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(CommandsTest, FinishingTheFirstRunStoresItAndHidesTheWindow) {
  ASSERT_TRUE(shell_->show("first-run"));
  EXPECT_EQ(invoke("finish_first_run", R"({"callFailed":true})", "first-run"), ok("null"));
  const auto prefs = settings::prefs::LocalPrefs::load_or_create(app_.places.prefs_file);
  EXPECT_TRUE(prefs->first_run_done);
  EXPECT_TRUE(prefs->call_audio_failed);
  EXPECT_FALSE(shell_->window("first-run")->visible);

  // A write that fails leaves the window where it is.
  fs::remove(app_.places.prefs_file);
  fs::create_directories(app_.places.prefs_file);
  ASSERT_TRUE(shell_->show("first-run"));
  const auto failed = invoke("finish_first_run", R"({"callFailed":false})", "first-run");
  EXPECT_TRUE(failed.starts_with(R"({"ok":false,"error":)")) << failed;
  EXPECT_TRUE(shell_->window("first-run")->visible);
}

TEST_F(CommandsTest, MacosMajorReadsTheFirstNumberOfTheVersion) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {"15.1", "15"}, {"14", "14"}, {"13.6.7", "13"}, {std::nullopt, "0"}, {"", "0"}, {"x.1", "0"}, {"15a.1", "0"}};
  for (const auto& [version, major] : cases) {
    os_version_ = version;
    EXPECT_EQ(invoke("macos_major"), ok(major)) << version.value_or("<none>");
  }
}

TEST_F(CommandsTest, TheFirstRunTestRunsOneAtATimeAndOnlyOnceTheRecorderExists) {
  auto state = std::make_shared<firstrun::FirstRunState>();
  app_.services.first_run = state;
  state->running = true;
  EXPECT_EQ(invoke("first_run_test", "{}", "first-run"), err("busy"));
  EXPECT_TRUE(state->running);  // the running test keeps it

  state->running = false;
  EXPECT_EQ(invoke("first_run_test", "{}", "first-run"), err("the app is still starting"));
  EXPECT_FALSE(state->running);

  Recorder recorder(dir_);
  app_.services.runtime = recorder.start();
  const auto missing = invoke("first_run_test", "{}", "first-run");
  EXPECT_TRUE(missing.find("test-chime.wav") != std::string::npos) << missing;
  EXPECT_FALSE(state->running);
  app_.services.runtime->stop();
}

namespace ca = platform::coreaudio;

// One whole test: a microphone (none: no input device) and a call app playing at an amplitude
// (none: nothing plays), the proof flag as the test finds it and leaves it.
struct WorldCase {
  const char* name;
  std::optional<ca::Signal> mic;
  std::optional<double> call;
  bool taps_denied;
  std::uint8_t proof_before;
  std::string answer;
  std::uint8_t proof_after;
};

// The command's own capture sources over `sim`, counting what they hand over.
std::function<TestSources()> sources_over(const movrel_desktop_lib::testing::SimFixture& sim,
                                          movrel_desktop_lib::testing::SampleCount mic,
                                          movrel_desktop_lib::testing::SampleCount call) {
  return [world = sim.world, clock = sim.clock, mic, call] {
    namespace t = movrel_desktop_lib::testing;
    TestSources s;
    s.mic = std::make_unique<t::CountingMic>(
        std::make_unique<capture::stream_mic::StreamMicCapture>(capture::stream_mic::MicSourceEnv{
            world, world, std::make_shared<capture::mac::mic::MacMic>(world), clock}),
        mic);
    s.call = std::make_unique<t::CountingCall>(
        std::make_unique<capture::mac::live::MacCallCapture>(capture::mac::live::CallEnv{world, world, clock}), call);
    return s;
  };
}

// Answers with the envelope the page would get.
class EnvelopeSink final : public shell::ReplySink {
 public:
  void resolve(std::string value_json) override { answer_.set_value(ok(value_json)); }
  void reject(std::string text) override { answer_.set_value(err(text)); }
  std::future<std::string> future() { return answer_.get_future(); }

 private:
  std::promise<std::string> answer_;
};

std::vector<std::string> levels_sent(const shell::HeadlessShell& shell, std::size_t from) {
  std::vector<std::string> out;
  const auto all = shell.emitted();
  for (std::size_t i = from; i < all.size(); ++i) {
    if (all[i].event == "first-run-levels" && !all[i].target) out.push_back(all[i].payload);
  }
  return out;
}

TEST_F(CommandsTest, AWholeTestOnTheAudioWorldAnswersEachTracksVerdict) {
  using movrel_desktop_lib::testing::eventually;
  const std::vector<WorldCase> cases = {
      {"both heard", ca::Signal::sine(500, 0.25), 0.3, false, 0, R"({"mic":"working","call":"working"})", 1},
      {"both quiet", ca::Signal::sine(500, 0.001), 0.001, false, 1, R"({"mic":"silent","call":"silent"})", 1},
      {"call audio denied", ca::Signal::sine(500, 0.25), 0.3, true, 1,
       R"({"mic":"working","call":"zeros_from_start"})", 0},
      {"silence on both", ca::Signal::silence(), 0.0, false, 0,
       R"({"mic":"zeros_from_start","call":"zeros_from_start"})", 0},
      {"no microphone", std::nullopt, 0.3, false, 0, R"({"mic":"no_buffers","call":"working"})", 1},
  };
  add_chime();
  auto state = std::make_shared<firstrun::FirstRunState>();
  app_.services.first_run = state;
  Recorder recorder(dir_);
  app_.services.runtime = recorder.start();

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    movrel_desktop_lib::testing::SimFixture sim;
    sim.add_speakers();
    if (c.mic) {
      sim.add_mic("BuiltIn", "Built-in Microphone", *c.mic);
      sim.world->set_default_input("BuiltIn");
    }
    if (c.call) {
      ca::SimProcessSetup app;
      app.pid = 500;
      app.exe_path = "/Applications/Call.app/Contents/MacOS/Call";
      app.running_output = true;
      app.signal = ca::Signal::sine(440, *c.call);
      sim.world->add_process(app);
    }
    sim.world->set_tap_denied(c.taps_denied);
    auto mic = std::make_shared<std::atomic<std::size_t>>(0);
    auto call = std::make_shared<std::atomic<std::size_t>>(0);
    facilities_->capture_sources = sources_over(sim, mic, call);
    auto timer = std::make_shared<movrel_desktop_lib::testing::ManualTimer>(sim.clock);
    facilities_->test_timer = timer;
    permissions::ASK_FLAGS.proven_by_hearing.store(c.proof_before);
    const auto before = shell_->emitted().size();

    // Handed to the handler on the shell's main thread, as the bridge does, but with no bound on
    // the wait: the ten seconds of blocks take what they take on this machine.
    auto sink = std::make_shared<EnvelopeSink>();
    auto answer = sink->future();
    ASSERT_TRUE(shell_->post([this, sink] {
      shell::Invocation call{"first_run_test", "{}", "first-run", shell::Reply(sink)};
      ASSERT_TRUE(dispatch_command(app_, call));
    }));
    // Should a check below fail, the test's remaining ticks still pass at once and it answers.
    struct Unblock {
      movrel_desktop_lib::testing::ManualTimer& timer;
      ~Unblock() { timer.advance(60'000); }
    } unblock{*timer};
    const auto t0 = timer->now_ms();
    ASSERT_TRUE(eventually([&] { return timer->waits_until(t0 + 100); }));
    constexpr std::size_t kBlocks = 1000;  // ten seconds of 10 ms blocks
    for (std::size_t block = 1; block <= kBlocks; ++block) {
      // Each block reaches the test before the time moves past it, so every tick sees its own ten.
      sim.world->run_io(1);
      const std::size_t due = block * movrel_desktop_lib::testing::kBlockFrames;
      ASSERT_TRUE(eventually([&] { return (!c.mic || *mic >= due) && *call >= due; })) << block;
      timer->advance(10);
      if (block % 10 == 0 && block < kBlocks) {
        ASSERT_TRUE(eventually([&] { return timer->waits_until(t0 + (block / 10 + 1) * 100); })) << block;
      }
    }
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(answer.get(), ok(c.answer));
    EXPECT_FALSE(state->running);
    EXPECT_EQ(permissions::ASK_FLAGS.proven_by_hearing.load(), c.proof_after);
    EXPECT_TRUE(eventually([&] { return sim.world->running_io() == 0; }));

    // Ten levels a second to every window, microphone first.
    const auto levels = levels_sent(*shell_, before);
    ASSERT_EQ(levels.size(), kBlocks / 10);
    for (const auto& payload : levels) {
      const auto v = *base::json::parse(payload);
      ASSERT_TRUE(payload.starts_with(R"({"mic":)")) << payload;
      const double m = v["mic"].get<double>();
      const double k = v["call"].get<double>();
      if (c.answer == R"({"mic":"working","call":"working"})") {
        EXPECT_GT(m, 0.5) << payload;
        EXPECT_GT(k, 0.5) << payload;
      } else if (c.name == std::string_view("silence on both")) {
        EXPECT_EQ(payload, R"({"mic":0,"call":0})");
      }
    }
  }
  app_.services.runtime->stop();
}

TEST_F(CommandsTest, TheProgramsEndStopsATestUnderWayAndWaitsForItsThread) {
  using movrel_desktop_lib::testing::eventually;
  base::log::Capture logs;
  add_chime();
  auto state = std::make_shared<firstrun::FirstRunState>();
  app_.services.first_run = state;
  Recorder recorder(dir_);
  app_.services.runtime = recorder.start();
  movrel_desktop_lib::testing::SimFixture sim;
  sim.add_speakers();
  sim.add_mic("BuiltIn", "Built-in Microphone", ca::Signal::sine(500, 0.25));
  sim.world->set_default_input("BuiltIn");
  auto mic = std::make_shared<std::atomic<std::size_t>>(0);
  auto call = std::make_shared<std::atomic<std::size_t>>(0);
  facilities_->capture_sources = sources_over(sim, mic, call);
  auto timer = std::make_shared<movrel_desktop_lib::testing::ManualTimer>(sim.clock);
  facilities_->test_timer = timer;

  auto sink = std::make_shared<EnvelopeSink>();
  auto answer = sink->future();
  ASSERT_TRUE(shell_->post([this, sink] {
    shell::Invocation call{"first_run_test", "{}", "first-run", shell::Reply(sink)};
    ASSERT_TRUE(dispatch_command(app_, call));
  }));
  // Under way: capturing, and waiting for its first tick, which never comes.
  ASSERT_TRUE(eventually([&] { return timer->waits_until(timer->now_ms() + 100); }));
  ASSERT_TRUE(eventually([&] { return sim.world->running_io() > 0; }));

  EXPECT_TRUE(state->close(60s));
  EXPECT_EQ(sim.world->running_io(), 0u) << "the thread ended before its sources stopped";
  EXPECT_TRUE(logs.has_part("the first-run test ended with the program"));
  ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(answer.get(), err("failed"));
  EXPECT_FALSE(state->running);
  // Once the program is ending, no test starts.
  EXPECT_EQ(invoke("first_run_test", "{}", "first-run"), err("failed"));
  app_.services.runtime->stop();
}

}  // namespace
}  // namespace movrel_desktop_lib::app::testing
