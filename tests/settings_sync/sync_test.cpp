// Settings sync against the fake service with a fake clock: reads, the pause and its resend, the
// account following the sign-in, and changes from the settings window.
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "api/client.hpp"
#include "base/crypto.hpp"
#include "base/log.hpp"
#include "settings/sync/sync.hpp"
#include "support/clock/fake_clock.hpp"
#include "support/fake_service/fake_service.hpp"
#include "support/fake_service/tokens.hpp"
#include "support/eventually.hpp"

namespace movrel_desktop_lib::settings::sync {
namespace {

using movrel_desktop_lib::testing::eventually;
using namespace std::chrono_literals;
using api::types::ServerSettings;
using movrel_desktop_lib::testing::fake_service::Answer;
using movrel_desktop_lib::testing::fake_service::FakeService;
using movrel_desktop_lib::testing::fake_service::FakeTokens;
using movrel_desktop_lib::testing::fake_service::Route;
using tray::pause::PauseKind;
namespace fs = std::filesystem;

class RecordingSink final : public SettingsSink {
 public:
  void install(const Installed& s) override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mu_);
      installs_.push_back(s);
      hook = on_install;
    }
    if (hook) hook();
  }
  void set_paused_until(std::optional<DateTime> until) override {
    std::lock_guard lock(mu_);
    pauses_.push_back(until);
  }
  void forget() override {
    std::lock_guard lock(mu_);
    ++forgets_;
  }
  std::vector<Installed> installs() const {
    std::lock_guard lock(mu_);
    return installs_;
  }
  std::vector<std::optional<DateTime>> pauses() const {
    std::lock_guard lock(mu_);
    return pauses_;
  }
  int forgets() const {
    std::lock_guard lock(mu_);
    return forgets_;
  }
  std::function<void()> on_install;

 private:
  mutable std::mutex mu_;
  std::vector<Installed> installs_;
  std::vector<std::optional<DateTime>> pauses_;
  int forgets_ = 0;
};

struct Rig {
  FakeService fake;
  std::shared_ptr<FakeTokens> tokens = std::make_shared<FakeTokens>(fake);
  std::shared_ptr<movrel_desktop_lib::testing::FakeClock> clock = movrel_desktop_lib::testing::make_fake_clock();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  fs::path dir = fs::temp_directory_path() / ("movrel-sync-" + base::crypto::hex(base::crypto::random_bytes(6)));
  fs::path prefs = dir / "prefs.json";
  std::mutex account_mu;
  std::optional<std::string> account = "user-1";
  std::shared_ptr<SettingsSync> sync;

  Rig() {
    fs::create_directories(dir);
    sync = SettingsSync::make(api::client::HttpDeviceApi::make(fake.base_url(), tokens), clock,
                              api::types::Platform::Mac, prefs, sink, [this] {
                                std::lock_guard lock(account_mu);
                                return account;
                              });
  }
  ~Rig() { fs::remove_all(dir); }
  void sign_in_as(std::optional<std::string> who) {
    std::lock_guard lock(account_mu);
    account = std::move(who);
  }
  std::vector<api::types::SettingsPatch> puts() const {
    std::vector<api::types::SettingsPatch> out;
    for (const auto& r : fake.requests(Route::PutSettings)) {
      if (r.status == 200) out.push_back(*api::types::read<api::types::SettingsPatch>(r.body));
    }
    return out;
  }
};

TEST(SettingsSyncRead, InstallsKeepsAndAges) {
  Rig rig;
  EXPECT_TRUE(rig.sync->older_than(0s));
  const auto read = rig.sync->refresh();
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, rig.fake.settings());
  ASSERT_EQ(rig.sink->installs().size(), 1u);
  EXPECT_EQ(rig.sink->installs()[0].user_id, "user-1") << "the recorder hears whose settings they are";
  const auto kept = prefs::LocalPrefs::load_or_create(rig.prefs);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->last_settings->user_id, "user-1");
  EXPECT_EQ(kept->last_settings->settings, *read);

  rig.clock->advance(299'999);
  EXPECT_FALSE(rig.sync->older_than(300s));
  EXPECT_EQ(rig.sync->refresh_if_older(300s).value(), read);
  EXPECT_EQ(rig.fake.requests(Route::GetSettings).size(), 1u);
  rig.clock->advance(1);
  EXPECT_TRUE(rig.sync->older_than(300s));
  ASSERT_TRUE(rig.sync->refresh_if_older(300s).has_value());
  EXPECT_EQ(rig.fake.requests(Route::GetSettings).size(), 2u);

  rig.sign_in_as(std::nullopt);
  EXPECT_EQ(rig.sync->refresh().error(), nobody_signed_in());
}

TEST(SettingsSyncPause, TwoQuickPausesWriteOnlyTheLast) {
  Rig rig;
  ASSERT_TRUE(rig.sync->refresh().has_value());
  rig.fake.script(Route::GetSettings, Answer::hang());
  std::jthread reader([&] { (void)rig.sync->refresh(); });
  ASSERT_TRUE(rig.fake.wait_for(Route::GetSettings, 2, 10s));
  std::jthread hour([&] { rig.sync->pause(PauseKind::Hour); });
  ASSERT_TRUE(eventually([&] { return rig.sink->pauses().size() == 1; }));
  std::jthread tomorrow([&] { rig.sync->pause(PauseKind::Indefinite); });
  ASSERT_TRUE(eventually([&] { return rig.sink->pauses().size() == 2; }));
  rig.fake.release_hangs();
  reader.join();
  hour.join();
  tomorrow.join();
  const auto puts = rig.puts();
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].paused_until, std::optional<std::optional<DateTime>>(rig.sink->pauses()[1]));
  EXPECT_EQ(rig.sync->current()->paused_until, rig.sink->pauses()[1]);
}

TEST(SettingsSyncPause, AnOfflinePauseStaysAndIsSentAgainAtTheNextRead) {
  Rig rig;
  base::log::Capture log;
  ASSERT_TRUE(rig.sync->refresh().has_value());
  rig.fake.script(Route::PutSettings, Answer::error(503, "unavailable"), 2);
  const auto until = rig.sync->pause(PauseKind::Hour);
  EXPECT_TRUE(log.has("the pause could not be saved on the server (kept, tried again at the next read): unavailable",
                      "movrel_desktop_lib::settings::sync"));
  EXPECT_EQ(rig.sync->current()->paused_until, until);
  EXPECT_EQ(rig.sink->pauses(), (std::vector<std::optional<DateTime>>{until}));

  // The resend fails as well: the read still succeeds and still hands the local end to the sink.
  ASSERT_TRUE(rig.sync->refresh().has_value());
  EXPECT_EQ(rig.sink->installs().back().paused_until, until);
  EXPECT_EQ(rig.fake.settings().paused_until, std::nullopt);

  ASSERT_TRUE(rig.sync->refresh().has_value());
  EXPECT_EQ(rig.fake.settings().paused_until, until);
  EXPECT_EQ(rig.puts().size(), 1u);
  // Confirmed: no further resend.
  ASSERT_TRUE(rig.sync->refresh().has_value());
  EXPECT_EQ(rig.puts().size(), 1u);
}

TEST(SettingsSyncAccount, ASwitchDropsTheOtherAccountsPauseAndCache) {
  Rig rig;
  ASSERT_TRUE(rig.sync->refresh().has_value());
  rig.fake.script(Route::PutSettings, Answer::error(503, "unavailable"));
  rig.sync->pause(PauseKind::Indefinite);

  rig.sign_in_as("user-2");
  rig.sync->follow_account();
  EXPECT_EQ(rig.sink->forgets(), 1);
  EXPECT_EQ(rig.sync->current(), std::nullopt);  // user-1's kept settings are not user-2's
  rig.sign_in_as("user-1");
  rig.sync->follow_account();  // from the preferences, without the dropped pause
  ASSERT_TRUE(rig.sync->current().has_value());
  EXPECT_EQ(rig.sync->current()->paused_until, std::nullopt);
  EXPECT_TRUE(rig.sync->older_than(0s));  // read from the preferences, not fetched

  rig.sign_in_as(std::nullopt);
  rig.sync->follow_account();
  rig.sync->follow_account();
  EXPECT_EQ(rig.sink->forgets(), 2);
}

TEST(SettingsSyncAccount, ASinkThatWritesThePreferencesDoesNotDeadlock) {
  Rig rig;
  ASSERT_TRUE(rig.sync->refresh().has_value());
  rig.sign_in_as(std::nullopt);
  rig.sync->follow_account();
  rig.sign_in_as("user-1");
  rig.sink->on_install = [&] { (void)prefs::LocalPrefs::update_badge_visible(rig.prefs, true); };
  auto done = std::async(std::launch::async, [&] { rig.sync->follow_account(); });
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(prefs::LocalPrefs::load_or_create(rig.prefs)->badge_visible);
}

TEST(SettingsSyncChange, EachKindWritesOnlyItsField) {
  Rig rig;
  SettingsChange mode;
  mode.kind = SettingsChange::Kind::RecordMode;
  mode.mode = api::types::RecordMode::Manual;
  ASSERT_TRUE(rig.sync->change(mode).has_value());
  EXPECT_EQ(rig.fake.requests(Route::GetSettings).size(), 0u);
  EXPECT_EQ(rig.fake.requests(Route::PutSettings).back().body, R"({"recordMode":"manual"})");

  auto on_server = rig.fake.settings();
  on_server.extra_apps = {{api::types::Platform::Windows, "known:zoom", "Zoom", false}};
  rig.fake.set_settings(on_server);
  SettingsChange app;
  app.kind = SettingsChange::Kind::KnownApp;
  app.app = detect::apps::KnownApp::Zoom;
  app.on = false;
  const auto changed = rig.sync->change(app);
  ASSERT_TRUE(changed.has_value()) << changed.error();
  EXPECT_EQ(rig.fake.requests(Route::GetSettings).size(), 1u);  // the list was read first
  EXPECT_EQ(rig.puts().back().extra_apps,
            (std::vector<api::types::ExtraApp>{{api::types::Platform::Windows, "known:zoom", "Zoom", false},
                                               {api::types::Platform::Mac, "known:zoom", "Zoom", false}}));

  SettingsChange lang;
  lang.kind = SettingsChange::Kind::Language;
  lang.language = api::types::Language::Ar;
  EXPECT_EQ(rig.sync->change(lang)->language, api::types::Language::Ar);
}

}  // namespace
}  // namespace movrel_desktop_lib::settings::sync
