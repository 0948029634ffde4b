// Window, appearance and local preference commands, the account commands, and the events they send.
#include "app/commands/ipc.hpp"
#include "app_commands/fixture.hpp"
#include "app_commands/recorder.hpp"
#include "auth/keychain.hpp"
#include "auth/session.hpp"
#include "base/log.hpp"
#include "platform/secret/secret.hpp"
#include "runtime/account.hpp"
#include "settings/prefs.hpp"

namespace movrel_desktop_lib::app::testing {
namespace {

using namespace std::chrono_literals;

TEST(WebsiteUrl, OnlyPagesOfTheSameSiteAreOpened) {
  const auto base = *url::parse("https://app.example.com/");
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"/", "https://app.example.com/"},
      {"/meetings/m-12", "https://app.example.com/meetings/m-12"},
      {"/meetings/m-12?tab=notes#top", "https://app.example.com/meetings/m-12?tab=notes#top"},
      {"", std::nullopt},
      {"meetings/m-12", std::nullopt},
      {"//evil.example/x", std::nullopt},
      {"/a/../b", std::nullopt},
      {"/a\\b", std::nullopt},
      {"/x?next=https://evil.example", std::nullopt},
      {"https://app.example.com/x", std::nullopt},
      {"/%2e%2e/x", "https://app.example.com/x"},
  };
  for (const auto& [path, expected] : cases) {
    const auto got = ipc::website_url(base, path);
    EXPECT_EQ(got ? std::optional(got->href()) : std::nullopt, expected) << path;
  }
}

TEST_F(CommandsTest, WindowCommandsShowAndHideTheirWindows) {
  ASSERT_TRUE(shell_->show("tray"));
  EXPECT_EQ(invoke("open_sign_in", "{}", "tray"), ok("null"));
  EXPECT_FALSE(shell_->window("tray")->visible);
  EXPECT_TRUE(shell_->window("sign-in")->visible);
  EXPECT_TRUE(shell_->window("sign-in")->focused);

  ASSERT_TRUE(shell_->show("tray"));
  EXPECT_EQ(invoke("open_first_run", "{}", "tray"), ok("null"));
  EXPECT_FALSE(shell_->window("tray")->visible);
  EXPECT_TRUE(shell_->window("first-run")->visible);

  ASSERT_TRUE(shell_->show("tray"));
  EXPECT_EQ(invoke("open_website", R"({"path":"/meetings/m-1"})", "tray"), ok("null"));
  EXPECT_FALSE(shell_->window("tray")->visible);
  const auto ops = shell_->ops();
  EXPECT_NE(std::find(ops.begin(), ops.end(), "open_url https://movrel.invalid/meetings/m-1"), ops.end());
}

TEST_F(CommandsTest, TheAppearanceIsSavedBeforeTheWindowsChangeAndAnnouncedEachTime) {
  for (int i = 0; i < 2; ++i) EXPECT_EQ(invoke("set_appearance", R"({"appearance":"dark"})"), ok("null"));
  EXPECT_EQ(settings::prefs::LocalPrefs::load_or_create(app_.places.prefs_file)->appearance,
            settings::prefs::Appearance::Dark);
  EXPECT_EQ(shell_->theme(), shell::Theme::Dark);
  EXPECT_EQ(sent(*shell_), (std::vector<std::string>{R"(appearance {"appearance":"dark"})",
                                                     R"(appearance {"appearance":"dark"})"}));
  EXPECT_EQ(invoke("get_appearance"), ok(R"("dark")"));

  fs::remove(app_.places.prefs_file);
  fs::create_directories(app_.places.prefs_file);  // now unreadable
  EXPECT_EQ(invoke("get_appearance"), ok(R"("system")"));
  const auto failed = invoke("set_appearance", R"({"appearance":"light"})");
  EXPECT_TRUE(failed.starts_with(R"({"ok":false,"error":)")) << failed;
  EXPECT_EQ(shell_->theme(), shell::Theme::Dark);
}

TEST_F(CommandsTest, StartAtSignInChangesTheLoginItemAndThenThePreferences) {
  EXPECT_EQ(invoke("set_start_at_sign_in", R"({"on":true})"), ok("null"));
  EXPECT_TRUE(*shell_->autostart_enabled());
  auto prefs = settings::prefs::LocalPrefs::load_or_create(app_.places.prefs_file);
  EXPECT_TRUE(prefs->start_at_sign_in);
  EXPECT_EQ(prefs->autostart_path, "/opt/movrel/movrel-desktop");

  shell_->fail("autostart.disable", shell::ShellError{shell::ShellError::Kind::Platform, "launch agent refused"});
  const auto refused = invoke("set_start_at_sign_in", R"({"on":false})");
  EXPECT_TRUE(refused.find("launch agent refused") != std::string::npos) << refused;
  EXPECT_TRUE(settings::prefs::LocalPrefs::load_or_create(app_.places.prefs_file)->start_at_sign_in);

  shell_->fail("autostart.disable", std::nullopt);
  EXPECT_EQ(invoke("set_start_at_sign_in", R"({"on":false})"), ok("null"));
  prefs = settings::prefs::LocalPrefs::load_or_create(app_.places.prefs_file);
  EXPECT_FALSE(prefs->start_at_sign_in);
  EXPECT_EQ(prefs->autostart_path, std::nullopt);
}

class RecorderCommands : public CommandsTest {
 protected:
  RecorderCommands() {
    app_.services.queue = recorder_.queue;
    app_.services.runtime = recorder_.start();
  }
  ~RecorderCommands() override { app_.services.runtime->stop(); }
  Recorder recorder_{dir_};
};

TEST_F(RecorderCommands, TheMicrophoneChoiceIsCheckedSavedAndHandedToTheRecorder) {
  EXPECT_EQ(invoke("set_mic_device", R"({"deviceId":"usb-9"})"), err("not_found"));
  EXPECT_EQ(settings::prefs::LocalPrefs::load_or_create(app_.places.prefs_file)->mic_device_id, std::nullopt);
  EXPECT_EQ(invoke("set_mic_device", R"({"deviceId":"mic-2"})"), ok("null"));
  EXPECT_EQ(settings::prefs::LocalPrefs::load_or_create(app_.places.prefs_file)->mic_device_id, "mic-2");
  EXPECT_EQ(invoke("set_mic_device", R"({"deviceId":null})"), ok("null"));
  EXPECT_EQ(settings::prefs::LocalPrefs::load_or_create(app_.places.prefs_file)->mic_device_id, std::nullopt);
}

TEST_F(RecorderCommands, TheBadgeChoiceReachesTheSnapshotAndThePreferences) {
  EXPECT_EQ(invoke("set_badge_visible", R"({"visible":true})"), ok("null"));
  EXPECT_TRUE(settings::prefs::LocalPrefs::load_or_create(app_.places.prefs_file)->badge_visible);
  app_.services.runtime->command(runtime::Command::RecordNow{});
  ASSERT_TRUE(app_.services.runtime->sync_within(10s));
  const auto snap = app_.services.runtime->snapshot();
  const auto* recording = std::get_if<tray::snapshot::RecordingStatus>(&snap.status);
  ASSERT_NE(recording, nullptr);
  EXPECT_TRUE(recording->badge_visible);
}

class AccountCommands : public CommandsTest {
 protected:
  AccountCommands() {
    app_.services.session = auth::session::AuthSession::build(
        *url::parse("http://127.0.0.1:9/api/device/v1"), "1.0.8",
        std::make_shared<auth::keychain::KeychainStore>(std::make_shared<platform::secret::MemoryStore>()),
        std::make_shared<movrel_desktop_lib::testing::FakeClock>(), "install-1",
        auth::device::DeviceDescriptor{"Test Mac", "14.1.0", "1.0.8", api::types::Platform::Mac});
    app_.services.account = runtime::account::AccountMemory::load(app_.places.prefs_file);
  }
};

TEST_F(AccountCommands, WithNoAttemptRunningReopenAndCancelDoNothing) {
  EXPECT_EQ(invoke("sign_in_reopen", "{}", "sign-in"), ok("null"));
  EXPECT_EQ(invoke("sign_in_cancel", "{}", "sign-in"), ok("null"));
  for (const auto& op : shell_->ops()) EXPECT_FALSE(op.starts_with("open_url")) << op;
}

TEST_F(AccountCommands, AFailedSignInWithNobodySignedInForgetsTheRememberedAccount) {
  settings::prefs::StoredAccount remembered;
  remembered.user_id = "u-old";
  app_.services.account->write(remembered);
  base::log::Capture logs;
  // The built-in address does not resolve: the reachability check ends the attempt.
  EXPECT_EQ(invoke("sign_in_start", R"({"locale":"ar-SA"})", "sign-in"), err("unreachable"));
  EXPECT_EQ(app_.services.session->locale(), locale::Locale::Ar);
  EXPECT_EQ(app_.services.account->get(), std::nullopt);
  EXPECT_TRUE(logs.has("sign-in did not finish: unreachable", "movrel_desktop_lib::ipc"));

  EXPECT_EQ(invoke("sign_in_start", R"({"locale":"fr"})", "sign-in"), err("unreachable"));
  EXPECT_EQ(app_.services.session->locale(), locale::Locale::En);
}

TEST_F(CommandsTest, EventsOfTheCommandsGoToEveryWindowAsCompactJson) {
  ipc::emit_sign_in_notice(*shell_, auth::SignInNotice::BrowserOpened);
  ipc::emit_sign_in_notice(*shell_, auth::SignInNotice::WrongState);
  ipc::emit_levels(*shell_, 0.0f, 0.0f);
  ipc::emit_levels(*shell_, 0.1f, 1.0f);
  EXPECT_EQ(sent(*shell_), (std::vector<std::string>{R"(sign-in-notice {"kind":"browser_opened"})",
                                                     R"(sign-in-notice {"kind":"wrong_state"})",
                                                     R"(first-run-levels {"mic":0,"call":0})",
                                                     R"(first-run-levels {"mic":0.1,"call":1})"}));
}

}  // namespace
}  // namespace movrel_desktop_lib::app::testing
