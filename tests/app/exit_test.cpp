// Every exit stops a recording in progress first, once; a wedged controller does not hold it.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <latch>

#include <gtest/gtest.h>

#include "app/exit.hpp"
#include "base/log.hpp"
#include "settings/prefs.hpp"
#include "base/rt.hpp"
#include "permissions/permissions.hpp"
#include "queue/db/journal.hpp"
#include "runtime/rig.hpp"
#include "shell/headless/headless_shell.hpp"

namespace movrel_desktop_lib::app {
namespace {

using namespace std::chrono_literals;
using runtime::Command;

class ExitPath : public runtime::testing::Rig {
 protected:
  std::shared_ptr<runtime::Runtime> start(std::function<void()> on_mic_start = {}) {
    runtime::RuntimeParts p{parts(std::move(on_mic_start)), "1.0.8", queue_, nullptr, clock_};
    p.account = []() -> std::optional<auth::session::Account> {
      auth::session::Account a;
      a.user_id = "u1";
      return a;
    };
    p.signed_out_remotely = [] { return false; };
    p.signed_in = [] { return true; };
    p.free_disk = [] { return std::optional<std::uint64_t>(10'000'000'000); };
    return runtime::Runtime::start(std::move(p));
  }

  // Starts a recording and gives its local id.
  std::string record(runtime::Runtime& rt) {
    rt.command(Command::RecordNow{});
    EXPECT_TRUE(rt.sync_within(10s));
    const auto view = rt.published().view;
    return view ? view->local_id : std::string();
  }

  std::string state(const std::string& id) {
    const auto info = queue_->meeting_info(id);
    return info ? std::string(queue::db::to_db(info->state)) : "gone";
  }

  std::shared_ptr<shell::HeadlessShell> shell_ = std::make_shared<shell::HeadlessShell>(shell::HeadlessShell::Options{});
  std::atomic<bool> stopped_{false};
};

TEST_F(ExitPath, QuitWhileRecordingClosesTheRecordingOnceAndExitsWithZero) {
  App app;
  app.shell = shell_;
  app.services.runtime = start();
  const auto id = record(*app.services.runtime);
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(state(id), "recording");

  int exit_requests = 0;
  shell_->on_exit_requested([&](int code) {
    ++exit_requests;
    run_event_handler(app, code);
  });
  base::rt::Runtime tasks(base::rt::Options{.name = "exit-test"});
  app.tasks = &tasks;
  STOPPED_FOR_EXIT = false;
  tasks.block_on(quit(app));
  EXPECT_EQ(shell_->run(), 0);
  EXPECT_EQ(exit_requests, 1);
  EXPECT_TRUE(STOPPED_FOR_EXIT.load());
  EXPECT_EQ(permissions::ASK_FLAGS.stop_test.load(), 1);
  EXPECT_FALSE(app.services.runtime->published().view.has_value());
  EXPECT_NE(state(id), "recording");  // closed in the journal, its pieces kept
  app.services.runtime->stop();
}

TEST_F(ExitPath, ASecondExitRequestAfterAConfirmedStopSendsNothingMore) {
  App app;
  app.shell = shell_;
  app.services.runtime = start();
  const auto first = record(*app.services.runtime);
  stop_recording_before_exit(app, stopped_);
  ASSERT_TRUE(stopped_.load());
  // A recording started after the confirmed stop is left to the exit itself.
  const auto second = record(*app.services.runtime);
  stop_recording_before_exit(app, stopped_);
  ASSERT_TRUE(app.services.runtime->sync_within(10s));
  EXPECT_NE(state(first), "recording");
  EXPECT_EQ(state(second), "recording");
  app.services.runtime->stop();
}

TEST_F(ExitPath, AWedgedControllerDoesNotHoldTheExitAndALaterRequestTriesAgain) {
  std::latch release(1);
  App app;
  app.shell = shell_;
  app.services.runtime = start([&] { release.wait(); });
  app.services.runtime->command(Command::RecordNow{});  // the controller now waits in the microphone's start
  stop_recording_before_exit(app, stopped_, 50ms);
  EXPECT_FALSE(stopped_.load());
  release.count_down();
  stop_recording_before_exit(app, stopped_, 10s);
  EXPECT_TRUE(stopped_.load());
  EXPECT_FALSE(app.services.runtime->published().view.has_value());
  app.services.runtime->stop();
}

TEST_F(ExitPath, WithoutARuntimeThereIsNothingToStop) {
  App app;
  app.shell = shell_;
  stop_recording_before_exit(app, stopped_);
  EXPECT_FALSE(stopped_.load());
}

TEST(LoginItemStart, OnlyTheExactArgumentCounts) {
  struct Case {
    std::vector<std::string> args;
    bool autostarted;
  };
  const Case cases[] = {
      {{"/usr/bin/movrel-desktop", "--autostarted"}, true},
      {{"--autostarted"}, true},
      {{"/usr/bin/movrel-desktop", "-x", "--autostarted", "y"}, true},
      {{"/usr/bin/movrel-desktop", "--autostart"}, false},
      {{"/usr/bin/movrel-desktop", "--autostarted=1"}, false},
      {{"/usr/bin/movrel-desktop"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(started_by_login_item(c.args), c.autostarted) << c.args.back();
}

}  // namespace
}  // namespace movrel_desktop_lib::app

namespace movrel_desktop_lib::app {
namespace {

namespace fs = std::filesystem;
using settings::prefs::LocalPrefs;

class LoginItem : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("login-item-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    app_.shell = shell_;
    app_.places = paths::AppPaths::under(dir_ / "data", dir_ / "logs");
  }
  void TearDown() override { fs::remove_all(dir_); }

  void prefs(bool wanted, std::optional<std::string> stored) {
    ASSERT_TRUE(LocalPrefs::update(app_.places.prefs_file, [&](LocalPrefs& p) {
      p.start_at_sign_in = wanted;
      p.autostart_path = stored;
    }));
  }
  std::optional<std::string> stored() { return LocalPrefs::load_or_create(app_.places.prefs_file)->autostart_path; }
  bool enabled() { return *shell_->autostart_enabled(); }

  fs::path dir_;
  std::shared_ptr<shell::HeadlessShell> shell_ = std::make_shared<shell::HeadlessShell>(shell::HeadlessShell::Options{});
  App app_;
};

TEST_F(LoginItem, FollowsThePreferenceAndTheProgramsPlace) {
  struct Case {
    const char* name;
    bool wanted;
    std::optional<std::string> stored;
    bool enabled_before;
    std::string exe;
    bool enabled_after;
    std::optional<std::string> stored_after;
  };
  const Case cases[] = {
      {"first launch", true, std::nullopt, false, "/opt/movrel/movrel-desktop", true, "/opt/movrel/movrel-desktop"},
      {"moved", true, "/old/movrel-desktop", true, "/opt/movrel/movrel-desktop", true, "/opt/movrel/movrel-desktop"},
      {"in line", true, "/opt/movrel/movrel-desktop", true, "/opt/movrel/movrel-desktop", true,
       "/opt/movrel/movrel-desktop"},
      {"disk image", true, "/old/movrel-desktop", true, "/Volumes/Movrel/movrel-desktop", true, "/old/movrel-desktop"},
      {"translocated", true, std::nullopt, false, "/private/var/AppTranslocation/X/movrel-desktop", false,
       std::nullopt},
      {"turned off", false, "/opt/movrel/movrel-desktop", true, "/opt/movrel/movrel-desktop", false, std::nullopt},
  };
  for (const auto& c : cases) {
    prefs(c.wanted, c.stored);
    if (c.enabled_before) {
      ASSERT_TRUE(shell_->enable_autostart());
    } else {
      ASSERT_TRUE(shell_->disable_autostart());
    }
    apply_autostart(app_, c.exe);
    EXPECT_EQ(enabled(), c.enabled_after) << c.name;
    EXPECT_EQ(stored(), c.stored_after) << c.name;
  }
}

TEST_F(LoginItem, AFailureIsLoggedAndThePreferenceStaysAsItWas) {
  prefs(true, "/old/movrel-desktop");
  shell_->fail("autostart.enable", shell::ShellError{shell::ShellError::Kind::Platform, "read-only folder"});
  base::log::Capture log;
  apply_autostart(app_, "/opt/movrel/movrel-desktop");
  EXPECT_TRUE(log.has_part("the login item could not be set: "));
  EXPECT_EQ(stored(), "/old/movrel-desktop");
}

}  // namespace
}  // namespace movrel_desktop_lib::app
