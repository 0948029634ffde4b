#include <atomic>

#include <gtest/gtest.h>

#include "api/client.hpp"
#include "app/windows.hpp"
#include "app_windows/fixture.hpp"
#include "base/log.hpp"
#include "settings/sync/sync.hpp"
#include "shell/image/image.hpp"
#include "support/eventually.hpp"
#include "support/fake_service/fake_service.hpp"
#include "support/fake_service/tokens.hpp"
#include "tray/popover.hpp"
#include "tray/visual.hpp"

namespace movrel_desktop_lib::app::testing {
namespace {

using movrel_desktop_lib::testing::eventually;
using shell::TrayEvent;
using tray::visual::TrayVisual;

tray::snapshot::RecordingStatus recording(std::uint64_t elapsed, bool paused) {
  tray::snapshot::RecordingStatus r;
  r.elapsed_sec = elapsed;
  r.paused = paused;
  return r;
}

TEST(TrayVisual, TheImageTooltipAndTitleFollowTheSnapshot) {
  using api::types::Platform;
  using tray::snapshot::Attention;
  struct Case {
    std::string name;
    std::optional<tray::snapshot::RecordingStatus> rec;
    bool attention;
    bool auto_paused;
    Platform platform;
    TrayVisual expected;
  };
  const Case cases[] = {
      {"minutes", recording(59, false), false, false, Platform::Mac, {"Movrel: Recording 0:59", "0:59", 1}},
      {"last second of the hour", recording(3599, false), false, false, Platform::Mac,
       {"Movrel: Recording 59:59", "59:59", 1}},
      {"hours", recording(3600, false), false, false, Platform::Mac, {"Movrel: Recording 1:00:00", "1:00:00", 1}},
      {"padded", recording(3729, false), false, false, Platform::Mac, {"Movrel: Recording 1:02:09", "1:02:09", 1}},
      {"no title off macOS", recording(425, false), false, false, Platform::Windows,
       {"Movrel: Recording 7:05", std::nullopt, 1}},
      {"paused", recording(425, true), false, false, Platform::Mac, {"Movrel: Paused 7:05", "7:05", 2}},
      {"recording wins over attention", recording(5, false), true, true, Platform::Mac,
       {"Movrel: Recording 0:05", "0:05", 1}},
      {"attention", std::nullopt, true, true, Platform::Mac, {"Movrel: needs attention", std::nullopt, 3}},
      {"automatic recording paused", std::nullopt, false, true, Platform::Mac, {"Movrel", std::nullopt, 2}},
      {"idle", std::nullopt, false, false, Platform::Mac, {"Movrel", std::nullopt, 0}},
  };
  for (const auto& c : cases) {
    tray::snapshot::AppSnapshot snap;
    if (c.rec) snap.status = *c.rec;
    if (c.attention) snap.attention = {Attention::MicDenied};
    if (c.auto_paused) snap.auto_paused = tray::snapshot::AutoPaused{};
    snap.platform = c.platform;
    EXPECT_EQ(tray::visual::tray_visual(snap), c.expected) << c.name;
  }
}

TEST(TrayVisual, TheBuiltInImagesHaveTheirSizes) {
  const std::pair<int, int> sizes[] = {{58, 36}, {36, 36}, {58, 36}, {58, 36}};
  for (std::uint8_t k = 0; k < tray::visual::kImageCount; ++k) {
    auto image = shell::image::decode(tray::visual::image_png(k));
    ASSERT_TRUE(image) << int(k);
    EXPECT_EQ(std::pair(image->width, image->height), sizes[k]) << int(k);
  }
  // The red dot is #EF4444 in its own colours: its centre pixel.
  auto dot = *shell::image::decode(tray::visual::image_png(1));
  const auto* centre = &dot.rgba[(18 * 36 + 18) * 4];
  EXPECT_EQ(std::vector<int>(centre, centre + 4), (std::vector<int>{0xEF, 0x44, 0x44, 0xFF}));
}

class TrayTest : public WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    ASSERT_TRUE(tray::create_tray(app_, "Movrel"));
    tray::watch_popover_focus(app_);
  }
  static TrayEvent click(TrayEvent::Button button = TrayEvent::Button::Left,
                         TrayEvent::ButtonState state = TrayEvent::ButtonState::Up,
                         TrayEvent::Kind kind = TrayEvent::Kind::Click) {
    return TrayEvent{.kind = kind, .button = button, .state = state, .rect = kIcon};
  }
  static constexpr PhysicalRect kIcon{{1000, 0}, {44, 25}};
};

TEST_F(TrayTest, TheIconIsCreatedAsATemplateOfTheMark) {
  const auto icon = *shell_->tray();
  EXPECT_EQ(icon.id, "movrel");
  EXPECT_EQ(icon.tooltip, "Movrel");
  EXPECT_TRUE(icon.icon_is_template);
  EXPECT_EQ(std::pair(icon.icon_width, icon.icon_height), std::pair(58, 36));
}

TEST_F(TrayTest, OnlyChangesReachTheIcon) {
  const TrayVisual idle{"Movrel", std::nullopt, 0};
  const TrayVisual rec{"Movrel: Recording 0:01", "0:01", 1};
  const TrayVisual rec_later{"Movrel: Recording 0:02", "0:02", 1};

  auto ops_after = [&](const TrayVisual& v) {
    const auto before = shell_->ops().size();
    tray::apply_visual(app_, v);
    const auto ops = shell_->ops();
    return std::vector<std::string>(ops.begin() + static_cast<std::ptrdiff_t>(before), ops.end());
  };
  // The first visual always sets the image, even the one the icon was made with.
  EXPECT_EQ(ops_after(idle), (std::vector<std::string>{"tray.set_icon movrel", "tray.set_icon_as_template movrel true",
                                                       "tray.set_tooltip movrel Movrel", "tray.set_title movrel"}));
  EXPECT_TRUE(ops_after(idle).empty());
  EXPECT_EQ(ops_after(rec), (std::vector<std::string>{"tray.set_icon movrel", "tray.set_icon_as_template movrel false",
                                                      "tray.set_tooltip movrel Movrel: Recording 0:01",
                                                      "tray.set_title movrel 0:01"}));
  EXPECT_EQ(ops_after(rec_later), (std::vector<std::string>{"tray.set_tooltip movrel Movrel: Recording 0:02",
                                                            "tray.set_title movrel 0:02"}));
  EXPECT_EQ(shell_->tray()->title, "0:02");
  EXPECT_EQ(std::pair(shell_->tray()->icon_width, shell_->tray()->icon_height), std::pair(36, 36));
}

TEST_F(TrayTest, AClickThatTookTheFocusFromThePopoverClosesIt) {
  shell_->click_tray(click());
  ASSERT_TRUE(visible("tray"));
  ASSERT_TRUE(shell_->window("tray")->focused);

  // The click on the icon first takes the focus away, which hides the popover; the click itself
  // arrives within the guard and must not open it again.
  shell_->lose_focus("tray");
  EXPECT_FALSE(visible("tray"));
  clock_->advance(299);
  shell_->click_tray(click());
  EXPECT_FALSE(visible("tray"));

  clock_->advance(1);
  shell_->click_tray(click());
  EXPECT_TRUE(visible("tray"));

  // Open and clicked without a focus loss first: the click closes it.
  shell_->click_tray(click(TrayEvent::Button::Right));
  EXPECT_FALSE(visible("tray"));
}

TEST_F(TrayTest, TheCloseRuleAndTheFocusWatchBothHearThePopover) {
  watch_window_close(app_, "tray");
  tray::show_popover(app_);
  EXPECT_TRUE(shell_->request_close("tray"));
  EXPECT_FALSE(visible("tray"));
  tray::show_popover(app_);
  shell_->lose_focus("tray");
  EXPECT_FALSE(visible("tray"));
  EXPECT_EQ(tray::HIDDEN_BY_BLUR_AT.load(), 1'800'000'000'000u);
}

TEST_F(TrayTest, OnlyALeftOrRightReleaseToggles) {
  shell_->click_tray(click(TrayEvent::Button::Middle));
  shell_->click_tray(click(TrayEvent::Button::Left, TrayEvent::ButtonState::Down));
  shell_->click_tray(click(TrayEvent::Button::Left, TrayEvent::ButtonState::Up, TrayEvent::Kind::DoubleClick));
  shell_->click_tray(click(TrayEvent::Button::Left, TrayEvent::ButtonState::Up, TrayEvent::Kind::Enter));
  EXPECT_FALSE(visible("tray"));
  shell_->click_tray(click(TrayEvent::Button::Right));
  EXPECT_TRUE(visible("tray"));
}

TEST_F(TrayTest, AFocusLossOfAHiddenPopoverIsNotAGuard) {
  shell_->lose_focus("tray");
  shell_->click_tray(click());
  EXPECT_TRUE(visible("tray"));
}

TEST_F(TrayTest, ThePopoverIsPlacedUnderTheIcon) {
  struct Case {
    std::string name;
    std::vector<Monitor> monitors;
    PhysicalRect icon;
    bool positioner_knows;  // false: the launch opens the popover before any event the positioner hears of
    PhysicalPosition at;
  };
  const Case cases[] = {
      {"positioner", two_monitors(), kIcon, true, {1022 - 170, 25}},
      {"by hand", two_monitors(), kIcon, false, {1022 - 170, 25}},
      // Scale 2, the icon at the right end: the popover (680 pixels) kept on the work area.
      {"by hand at scale 2", {screen("retina", 0, 0, 1440, 900, 2)}, {{2860, 0}, {40, 50}}, false, {2880 - 680, 50}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    new_shell(c.monitors);
    ASSERT_TRUE(tray::create_tray(app_, "Movrel"));
    // A double click tells the shell where the icon is but not the positioner.
    const auto kind = c.positioner_knows ? TrayEvent::Kind::Move : TrayEvent::Kind::DoubleClick;
    shell_->click_tray(TrayEvent{.kind = kind, .rect = c.icon});
    tray::show_popover(app_);
    EXPECT_TRUE(visible("tray"));
    EXPECT_EQ(position("tray"), c.at);
  }
}

TEST_F(TrayTest, WithoutThePositionerOrTheIconsPlaceThePopoverStaysWhereItIs) {
  base::log::Capture logs;
  (void)shell_->set_position("tray", {5, 6});
  tray::show_popover(app_);
  EXPECT_TRUE(visible("tray"));
  EXPECT_EQ(position("tray"), (PhysicalPosition{5, 6}));
  EXPECT_TRUE(logs.has_part("the popover could not be placed by the positioner: "));
}

TEST_F(TrayTest, ThePopoverFitsItsPageAndMovesOnlyWhenShown) {
  struct Case {
    double height;
    int expected;
  };
  auto moves = [&] {
    return std::ranges::count_if(shell_->ops(), [](const std::string& op) { return op.starts_with("set_position tray"); });
  };
  for (const auto& c : {Case{50, 120}, Case{800, 560}, Case{300, 300}}) {
    const auto moves_before = moves();
    tray::fit_popover(app_, c.height);
    // What was asked for, not what the window's own cap made of it.
    EXPECT_TRUE(did(fmt::format("set_size tray 340x{}", c.expected)));
    EXPECT_EQ(moves(), moves_before);  // hidden: resized, not moved
  }
  shell_->click_tray(click());
  (void)shell_->set_position("tray", {0, 0});
  tray::fit_popover(app_, 200);
  EXPECT_EQ(position("tray"), (PhysicalPosition{1022 - 170, 25}));
}

// The settings cache's own clock, which tells the test when it was read: a refresh on opening has
// made its choice once it read the cache's age.
class AgeReadClock final : public clock::Clock {
 public:
  std::uint64_t mono_ms() const override {
    ++reads;
    return time.mono_ms();
  }
  clock::WallTime wall() const override { return time.wall(); }
  movrel_desktop_lib::testing::FakeClock time;
  mutable std::atomic<int> reads = 0;
};

class IgnoringSink final : public settings::sync::SettingsSink {
 public:
  void install(const settings::sync::Installed&) override {}
  void set_paused_until(std::optional<api::types::DateTime>) override {}
  void forget() override {}
};

// Opening the popover reads the workspace settings again once they are 300 s old, and not before.
TEST_F(TrayTest, OpeningThePopoverRefreshesSettingsOlderThanTheirLimit) {
  namespace fake = movrel_desktop_lib::testing::fake_service;
  struct Case {
    std::uint64_t age_ms;
    std::size_t reads_of_the_service;
  };
  for (const Case c : {Case{299'999, 1}, Case{300'000, 2}}) {
    SCOPED_TRACE(c.age_ms);
    fake::FakeService service;
    auto clock = std::make_shared<AgeReadClock>();
    auto settings = settings::sync::SettingsSync::make(
        api::client::HttpDeviceApi::make(service.base_url(), std::make_shared<fake::FakeTokens>(service)), clock,
        api::types::Platform::Mac, dir_ / "prefs.json", std::make_shared<IgnoringSink>(),
        [] { return std::optional<std::string>("user-1"); });
    ASSERT_TRUE(settings->refresh());
    app_.services.settings = settings;

    clock->time.advance(c.age_ms);
    const int reads_before = clock->reads;
    tray::show_popover(app_);
    EXPECT_TRUE(visible("tray"));
    ASSERT_TRUE(eventually([&] { return service.requests(fake::Route::GetSettings).size() == c.reads_of_the_service; }));
    ASSERT_TRUE(eventually([&] { return clock->reads > reads_before; }));  // the age was read: the choice is made
    (void)settings->lock_server();  // and a read of the service it chose has ended
    EXPECT_EQ(service.requests(fake::Route::GetSettings).size(), c.reads_of_the_service);
    app_.services.settings.reset();
    app::hide_window(app_, app::kTray);
  }
}

}  // namespace
}  // namespace movrel_desktop_lib::app::testing
