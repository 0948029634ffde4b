// Start-up on the headless shell against the fake service: the services that exist afterwards,
// with the upload queue open and with it failing to open.
#include <filesystem>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/commands/facilities.hpp"
#include "app/commands/dispatch.hpp"
#include "app/setup.hpp"
#include "auth/session.hpp"
#include "base/log.hpp"
#include "base/rt.hpp"
#include "locale/locale.hpp"
#include "clock/clock.hpp"
#include "detect/mac/scenario.hpp"
#include "platform/coreaudio/sim_world.hpp"
#include "platform/power/source.hpp"
#include "platform/secret/secret.hpp"
#include "power/power.hpp"
#include "queue/handle/upload_queue.hpp"
#include "runtime/runtime.hpp"
#include "shell/config.hpp"
#include "shell/headless/headless_shell.hpp"
#include "shell_config/shell_config.hpp"
#include "support/eventually.hpp"
#include "support/fake_service/fake_service.hpp"
#include "url/url.hpp"

namespace movrel_desktop_lib::app {
namespace {

namespace fs = std::filesystem;
using movrel_desktop_lib::testing::eventually;

class StartUp : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("start-up-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    app_.shell = shell_;
    app_.tasks = &tasks_;
    app_.places = paths::AppPaths::under(dir_ / "data", dir_ / "logs");
    platform_.secrets = std::make_shared<platform::secret::MemoryStore>();
    platform_.power = power_;
    platform_.clock = clock::system_clock();
    platform_.audio = platform::coreaudio::SimWorld::create(platform_.clock);
    platform_.api_base = *url::parse(fake_.base_url());
    platform_.app_version = "1.0.8";
    // Detection reads an empty simulated computer, not this machine.
    platform_.detection_world = std::make_shared<detect::mac::live::SamplerDeps>(
        detect::mac::live::scenario_deps(nlohmann::json::object(), platform_.audio, platform_.clock));
  }
  void TearDown() override {
    if (app_.services.power) app_.services.power->stop();
    tasks_.shutdown();
    if (app_.services.runtime) app_.services.runtime->stop();
    fs::remove_all(dir_);
  }

  void start() {
    std::optional<std::expected<void, SetupError>> done;
    ASSERT_TRUE(shell_->post([&] { done = setup(app_, platform_); }));
    shell_->drain();
    ASSERT_TRUE(done.has_value());
    ASSERT_TRUE(done->has_value()) << done->error().message();
  }

  // The services start-up set up, in the order it logged them, then the launch decision.
  std::vector<std::string> steps() const {
    std::vector<std::string> out;
    for (const auto& r : log_.records()) {
      if (r.target != "movrel_desktop_lib::app::setup") continue;
      if (r.text.starts_with("start-up: ")) out.push_back(r.text.substr(10));
      if (r.text.starts_with("launch decision")) out.push_back("launch decision");
    }
    return out;
  }

  fs::path dir_;
  movrel_desktop_lib::testing::fake_service::FakeService fake_;
  std::shared_ptr<shell::HeadlessShell> shell_ = std::make_shared<shell::HeadlessShell>(
      shell::HeadlessShell::Options{.windows = shell::window_specs(shell_config::configuration())});
  base::rt::Runtime tasks_{base::rt::Options{.name = "start-up-test"}};
  std::shared_ptr<platform::power::FakePowerSource> power_ = std::make_shared<platform::power::FakePowerSource>();
  Platform platform_;
  App app_;
  base::log::Capture log_;
};

TEST_F(StartUp, WithTheQueueOpenEveryServiceStartsAndSleepReachesTheRecorder) {
  start();
  const auto& s = app_.services;
  EXPECT_TRUE(s.session && s.account && s.poke);
  EXPECT_TRUE(s.queue && s.runtime && s.settings && s.first_run);
  ASSERT_TRUE(s.power);
  EXPECT_TRUE(s.power->running());
  EXPECT_TRUE(power_->watching());

  power_->sleep();
  power_->wake();
  EXPECT_TRUE(eventually([&] { return log_.has("power: DidWake"); }));
  EXPECT_TRUE(eventually([&] { return log_.has_part("launch decision (login item start: false)"); }));
  if (!s.updater.handle) {
    EXPECT_EQ(s.runtime->snapshot().update.state, tray::snapshot::UpdateKind::UpdatesOff);
  }
  const std::vector<std::string> order = {
      "activation policy", "appearance",        "tray icon",        "window close handlers", "session",
      "upload queue",      "transcriber",       "account memory",   "recording runtime",     "settings poke",
      "power watcher",     "seen apps",         "settings sync",    "first-run state",       "permission watch",
      "account hand-over", "detection feed",    "snapshot emitter", "recent meetings",       "update schedule",
      "badge move watch",  "login item",        "sign-in resume",   "launch decision"};
  EXPECT_EQ(steps(), order);
}

TEST_F(StartUp, AQueueThatCannotOpenLeavesOutTheRecorderAndWhatNeedsItButStartsTheRest) {
  fs::create_directories(app_.places.queue_db);  // a folder where the journal should be
  start();
  const auto& s = app_.services;
  EXPECT_TRUE(log_.has_part("the upload queue could not start: "));
  EXPECT_TRUE(s.session && s.account && s.poke);
  EXPECT_FALSE(s.queue || s.transcriber || s.runtime || s.power || s.settings || s.first_run);
  EXPECT_FALSE(power_->watching());
  // Not only the log knows: the tray shows a problem, and the windows hear that recording is down.
  const auto tray = shell_->tray();
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->tooltip, locale::t(locale::system_locale(), "tray.tooltipAttention"));
  const auto emitted = shell_->emitted();
  EXPECT_TRUE(std::ranges::any_of(emitted, [](const auto& e) {
    return e.event == "snapshot" && e.payload.find("\"recorder_down\"") != std::string::npos;
  }));

  // Each command that needs a missing service answers as for a service that is not there.
  shell_->set_command_handler([this](shell::Invocation& call) { return dispatch_command(app_, call); });
  struct Case {
    const char* cmd;
    const char* answer;
  };
  const Case cases[] = {
      {"get_snapshot", R"({"ok":false,"error":"the app is still starting"})"},
      {"refresh_settings", R"({"ok":false,"error":"the app is still starting"})"},
      {"get_processing_view", R"({"ok":false,"error":"transcription_unavailable"})"},
      {"record_now", R"({"ok":true,"value":null})"},
      {"retry_held", R"({"ok":true,"value":0})"},
  };
  for (const auto& c : cases) {
    const auto answer = shell_->page_invoke("tray", std::string(R"({"cmd":")") + c.cmd + R"(","args":{}})");
    EXPECT_EQ(shell::Json::parse(answer), shell::Json::parse(c.answer)) << c.cmd;
  }
  EXPECT_TRUE(eventually([&] { return log_.has_part("launch decision (login item start: false)"); }));
  const std::vector<std::string> order = {"activation policy", "appearance",       "tray icon",  "window close handlers",
                                          "session",           "upload queue",     "account memory", "settings poke",
                                          "update schedule",   "badge move watch", "login item", "sign-in resume",
                                          "launch decision"};
  EXPECT_EQ(steps(), order);
}

// Without sources of its own the first-run test could not run at all (it would answer "failed"),
// and it must never take the recorder's.
TEST_F(StartUp, TheFirstRunTestGetsFreshCaptureSourcesEachTime) {
  const auto facilities = this_computer_facilities(app_, platform_);
  ASSERT_TRUE(facilities->capture_sources);
  auto first = facilities->capture_sources();
  auto second = facilities->capture_sources();
  ASSERT_TRUE(first.mic && first.call && second.mic && second.call);
  EXPECT_NE(first.mic.get(), second.mic.get());
  EXPECT_NE(first.call.get(), second.call.get());
}

}  // namespace
}  // namespace movrel_desktop_lib::app
