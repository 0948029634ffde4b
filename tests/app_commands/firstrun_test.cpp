// First-run commands: finishing the first run and the test's guards.
#include "app_commands/fixture.hpp"
#include "app_commands/recorder.hpp"
#include "firstrun/state.hpp"
#include "settings/prefs.hpp"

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

}  // namespace
}  // namespace movrel_desktop_lib::app::testing
