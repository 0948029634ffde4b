// Server settings commands against the fake service.
#include "api/client.hpp"
#include "app_commands/fixture.hpp"
#include "base/log.hpp"
#include "settings/sync/sync.hpp"
#include "support/clock/fake_clock.hpp"
#include "support/fake_service/fake_service.hpp"
#include "support/fake_service/tokens.hpp"

namespace movrel_desktop_lib::app::testing {
namespace {

using movrel_desktop_lib::testing::fake_service::Answer;
using movrel_desktop_lib::testing::fake_service::FakeService;
using movrel_desktop_lib::testing::fake_service::FakeTokens;
using movrel_desktop_lib::testing::fake_service::Route;

struct NullSink final : settings::sync::SettingsSink {
  void install(const settings::sync::Installed&) override {}
  void set_paused_until(std::optional<settings::sync::DateTime> until) override { last_pause = until; }
  void forget() override {}
  std::optional<settings::sync::DateTime> last_pause;
};

class SettingsCommands : public CommandsTest {
 protected:
  SettingsCommands() {
    app_.services.settings = settings::sync::SettingsSync::make(
        api::client::HttpDeviceApi::make(fake_.base_url(), tokens_), clock_, api::types::Platform::Mac,
        app_.places.prefs_file, sink_, [] { return std::optional<std::string>("user-1"); });
  }
  base::json::Value view(const std::string& envelope) {
    auto parsed = base::json::parse(envelope);
    EXPECT_TRUE(parsed && (*parsed)["ok"] == true) << envelope;
    return parsed ? (*parsed)["value"] : base::json::Value();
  }

  FakeService fake_;
  std::shared_ptr<FakeTokens> tokens_ = std::make_shared<FakeTokens>(fake_);
  std::shared_ptr<movrel_desktop_lib::testing::FakeClock> clock_ = movrel_desktop_lib::testing::make_fake_clock();
  std::shared_ptr<NullSink> sink_ = std::make_shared<NullSink>();
};

TEST_F(SettingsCommands, TheViewComesFromTheCacheAndARefreshWithinFiveMinutesAsksOnce) {
  auto first = view(invoke("get_settings_view"));
  EXPECT_EQ(first["known"], false);
  EXPECT_EQ(first["microphone"]["devices"].size(), 2u);
  EXPECT_TRUE(fake_.requests(Route::GetSettings).empty());

  EXPECT_EQ(view(invoke("refresh_settings"))["known"], true);
  EXPECT_EQ(view(invoke("refresh_settings"))["known"], true);
  EXPECT_EQ(fake_.requests(Route::GetSettings).size(), 1u);
}

TEST_F(SettingsCommands, AnUnreachableServiceStillAnswersTheCachedViewAndLogsTheCode) {
  EXPECT_EQ(view(invoke("refresh_settings"))["known"], true);
  clock_->advance(301'000);
  fake_.script(Route::GetSettings, Answer::drop(), 10);  // the client retries a dropped connection
  base::log::Capture logs;
  EXPECT_EQ(view(invoke("refresh_settings"))["known"], true);
  EXPECT_TRUE(logs.has("the settings could not be read: network", "movrel_desktop_lib::ipc"));
}

TEST_F(SettingsCommands, ARefusedChangeAnswersTheServicesCodeAndLeavesTheView) {
  const auto before = view(invoke("refresh_settings"));
  fake_.script(Route::PutSettings, Answer::error(403, "not_permitted"));
  EXPECT_EQ(invoke("change_setting", R"({"change":{"kind":"record_mode","mode":"manual"}})"), err("not_permitted"));
  EXPECT_EQ(view(invoke("get_settings_view")), before);
  EXPECT_EQ(view(invoke("change_setting", R"({"change":{"kind":"record_mode","mode":"manual"}})"))["recordMode"],
            "manual");
}

TEST_F(SettingsCommands, ThePauseReachesTheRecorderAndTheServiceAndResumeClearsIt) {
  EXPECT_EQ(invoke("pause_auto", R"({"until":"indefinite"})", "tray"), ok("null"));
  EXPECT_TRUE(sink_->last_pause.has_value());
  EXPECT_TRUE(fake_.settings().paused_until.has_value());
  EXPECT_EQ(invoke("resume_auto", "{}", "tray"), ok("null"));
  EXPECT_FALSE(sink_->last_pause.has_value());
  EXPECT_FALSE(fake_.settings().paused_until.has_value());
}

TEST_F(SettingsCommands, AMalformedChangeNeverReachesTheService) {
  const auto answer = invoke("change_setting", R"({"change":{"kind":"record_mode","mode":"often"}})");
  EXPECT_TRUE(answer.starts_with(R"({"ok":false,"error":"invalid args `change` for command `change_setting`: )"))
      << answer;
  EXPECT_TRUE(fake_.requests(Route::PutSettings).empty());
}

}  // namespace
}  // namespace movrel_desktop_lib::app::testing
