#include "app/windows.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "app/geometry.hpp"
#include "app_windows/fixture.hpp"
#include "base/log.hpp"
#include "auth/keychain.hpp"
#include "auth/session.hpp"
#include "base/oneshot.hpp"
#include "platform/secret/secret.hpp"
#include "runtime/account.hpp"
#include "url/url.hpp"

namespace movrel_desktop_lib::app::testing {
namespace {

using Emitted = HeadlessShell::Emitted;

Emitted visibility(std::string label, bool visible) {
  return {std::nullopt, "window-visibility",
          fmt::format(R"({{"label":"{}","visible":{}}})", label, visible ? "true" : "false")};
}

TEST_F(WindowsTest, ShowFocusesAllButTheFloatingWindowsAndEveryChangeIsAnnounced) {
  struct Case {
    std::string label;
    bool focused;
  };
  for (const auto& c : {Case{"settings", true}, Case{"sign-in", true}, Case{"tray", true}, Case{"ask", false},
                        Case{"badge", false}}) {
    SCOPED_TRACE(c.label);
    show_window(app_, c.label);
    show_window(app_, c.label);  // already shown: announced all the same
    EXPECT_TRUE(visible(c.label));
    EXPECT_EQ(shell_->window(c.label)->focused, c.focused);
    EXPECT_EQ(did("focus " + c.label), c.focused);
    hide_window(app_, c.label);
    hide_window(app_, c.label);  // already hidden: announced all the same
    EXPECT_FALSE(visible(c.label));
    const auto events = shell_->emitted();
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(std::vector<Emitted>(events.end() - 4, events.end()),
              (std::vector<Emitted>{visibility(c.label, true), visibility(c.label, true), visibility(c.label, false),
                                    visibility(c.label, false)}));
  }
  EXPECT_EQ(permissions::ASK_FLAGS.stop_test.load(), 0);
}

TEST_F(WindowsTest, HidingTheFirstRunStopsItsTestEvenWhenAlreadyHidden) {
  ASSERT_FALSE(visible("first-run"));
  hide_window(app_, "first-run");
  EXPECT_EQ(permissions::ASK_FLAGS.stop_test.load(), 1);
  EXPECT_EQ(shell_->emitted().back(), visibility("first-run", false));
}

TEST_F(WindowsTest, AFailedOrImpossibleChangeIsLoggedAndNotAnnounced) {
  base::log::Capture logs;
  show_window(app_, "nowhere");
  hide_window(app_, "nowhere");
  shell_->fail("show", shell::ShellError{shell::ShellError::Kind::Platform, "the display went away"});
  show_window(app_, "settings");
  shell_->fail("show", std::nullopt);
  show_window(app_, "settings");
  shell_->fail("hide", shell::ShellError{shell::ShellError::Kind::Platform, "the display went away"});
  hide_window(app_, "settings");

  EXPECT_TRUE(logs.has("no window nowhere"));
  EXPECT_TRUE(logs.has("could not show window settings: the display went away"));
  EXPECT_TRUE(logs.has("could not hide window settings: the display went away"));
  EXPECT_EQ(shell_->emitted(), (std::vector<Emitted>{visibility("settings", true)}));
  EXPECT_TRUE(visible("settings"));
}

TEST_F(WindowsTest, FrontIfShownRaisesOnlyAVisibleWindow) {
  front_if_shown(app_, "first-run");
  EXPECT_FALSE(visible("first-run"));
  EXPECT_TRUE(shell_->emitted().empty());

  show_window(app_, "first-run");
  show_window(app_, "settings");  // takes the focus
  front_if_shown(app_, "first-run");
  EXPECT_TRUE(shell_->window("first-run")->focused);
  EXPECT_EQ(shell_->emitted().back(), visibility("first-run", true));
}

TEST_F(WindowsTest, AppearanceSetsTheThemeAndTellsThePages) {
  using settings::prefs::Appearance;
  struct Case {
    Appearance appearance;
    shell::Theme theme;
    std::string payload;
  };
  for (const auto& c : {Case{Appearance::Dark, shell::Theme::Dark, R"({"appearance":"dark"})"},
                        Case{Appearance::Light, shell::Theme::Light, R"({"appearance":"light"})"},
                        Case{Appearance::System, shell::Theme::System, R"({"appearance":"system"})"}}) {
    apply_appearance(app_, c.appearance);
    EXPECT_EQ(shell_->theme(), c.theme);
    EXPECT_EQ(shell_->emitted().back(), (Emitted{std::nullopt, "appearance", c.payload}));
  }
}

TEST_F(WindowsTest, ACloseRequestHidesAndNeverCloses) {
  for (const auto* label : {"settings", "sign-in"}) watch_window_close(app_, label);
  for (const auto* label : {"settings", "sign-in"}) {
    show_window(app_, label);
    EXPECT_TRUE(shell_->request_close(label));
    EXPECT_FALSE(visible(label));
    EXPECT_EQ(shell_->emitted().back(), visibility(label, false));
  }
}

TEST_F(WindowsTest, ClosingTheSignInWindowCancelsTheSignInThatWaitsInTheBrowser) {
  // Registered at start-up before the session exists: the rule reads the handle as it is now.
  watch_window_close(app_, "sign-in");
  auto session = auth::session::AuthSession::build(
      *url::parse("http://127.0.0.1:9"), "1.0.0",
      std::make_shared<auth::keychain::KeychainStore>(std::make_shared<platform::secret::MemoryStore>()), clock_,
      "install-1", auth::device::DeviceDescriptor{"Test Mac", "14.1.0", "1.0.0"});
  app_.services.session = session;
  auto [cancel, cancelled] = base::oneshot::channel<std::monostate>();
  auto attempt = auth::session::AttemptGuard::begin(session, std::move(cancel));

  show_window(app_, "sign-in");
  EXPECT_TRUE(shell_->request_close("sign-in"));
  EXPECT_FALSE(visible("sign-in"));
  EXPECT_TRUE(cancelled.try_recv().has_value());
}

TEST(LaunchChoice, FollowsThePreferencesTheAccountAndHowTheAppStarted) {
  struct Case {
    std::optional<bool> first_run_done;  // none: unreadable
    bool account;
    bool autostarted;
    bool second_launch;
    LaunchChoice expected;
  };
  const Case cases[] = {
      {true, true, true, false, LaunchChoice::Nothing},
      {false, false, true, false, LaunchChoice::Nothing},
      {true, true, false, false, LaunchChoice::TrayPopover},
      {std::nullopt, true, false, false, LaunchChoice::TrayPopover},
      {false, true, false, false, LaunchChoice::FirstRun},
      {false, false, false, false, LaunchChoice::SignIn},
      {true, false, false, false, LaunchChoice::SignIn},
      {true, true, false, true, LaunchChoice::TrayPopover},
      {false, false, false, true, LaunchChoice::SignIn},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(launch_choice(c.first_run_done, c.account, c.autostarted, c.second_launch), c.expected)
        << c.first_run_done.value_or(-1) << c.account << c.autostarted << c.second_launch;
  }
}

TEST_F(WindowsTest, TheLaunchShowsTheChosenWindow) {
  struct Case {
    bool first_run_done;
    bool remembered;
    bool autostarted;
    bool second_launch;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {true, true, false, false, {"tray"}},
      {false, true, false, false, {"first-run"}},
      {false, false, false, false, {"sign-in"}},
      {true, true, true, false, {}},
      {true, true, false, true, {"tray"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.shown));
    for (const auto* label : {"tray", "sign-in", "first-run"}) (void)shell_->hide(label);
    set_prefs([&](settings::prefs::LocalPrefs& p) {
      p.first_run_done = c.first_run_done;
      p.last_account = c.remembered ? std::optional(settings::prefs::StoredAccount{.user_id = "u1"}) : std::nullopt;
    });
    app_.services.account = runtime::account::AccountMemory::load(app_.places.prefs_file);
    show_launch(app_, c.autostarted, c.second_launch);
    std::vector<std::string> shown;
    for (const auto* label : {"tray", "sign-in", "first-run"}) {
      if (visible(label)) shown.emplace_back(label);
    }
    EXPECT_EQ(shown, c.shown);
  }
}

TEST_F(WindowsTest, WithoutAnAccountMemoryTheLaunchAsksToSignIn) {
  show_launch(app_, false, false);
  EXPECT_TRUE(visible("sign-in"));
}

TEST_F(WindowsTest, TheFirstRunReplacesThePopoverOnlyWhileNotDone) {
  show_window(app_, "tray");
  set_prefs([](auto& p) { p.first_run_done = true; });
  show_first_run_if_needed(app_);
  EXPECT_TRUE(visible("tray"));
  set_prefs([](auto& p) { p.first_run_done = false; });
  show_first_run_if_needed(app_);
  EXPECT_FALSE(visible("tray"));
  EXPECT_TRUE(visible("first-run"));
}

TEST_F(WindowsTest, TheAskWindowFitsItsPageAtTheTopRightOfThePrimaryMonitor) {
  struct Case {
    Monitor primary;
    double height;
    double expected_height;
    PhysicalPosition at;
  };
  const Case cases[] = {
      // 12 points in from the right and below the menu bar.
      {screen("main", 0, 0, 1440, 900, 1), 10, 96, {1440 - 360 - 12, 25 + 12}},
      {screen("main", 0, 0, 1440, 900, 1), 1000, 320, {1440 - 360 - 12, 25 + 12}},
      // Scale 2: 24 pixels in, on a monitor left of the origin.
      {screen("retina", -2880, 0, 1440, 900, 2), 200, 200, {-2880 + 2880 - 720 - 24, 50 + 24}},
      // Narrower than the window: pinned to the work area's left edge.
      {screen("narrow", 100, 0, 300, 900, 1), 120, 120, {100, 37}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.primary.name);
    shell_->set_monitors({c.primary, screen("other", 5000, 0, 800, 600, 1)});
    (void)shell_->set_position("ask", c.primary.frame.position);  // outer size in the primary's scale
    fit_ask(app_, c.height);
    EXPECT_EQ(shell_->window("ask")->size, (shell::LogicalSize{360, c.expected_height}));
    EXPECT_EQ(position("ask"), c.at);
  }
}

TEST_F(WindowsTest, WithoutScreenInformationTheAskWindowStaysWhereItIs) {
  base::log::Capture logs;
  (void)shell_->set_position("ask", {7, 8});
  shell_->set_monitors({});
  place_ask(app_);
  EXPECT_EQ(position("ask"), (PhysicalPosition{7, 8}));
  EXPECT_TRUE(logs.has("the ask window could not be placed: no screen information"));

  shell_->set_monitors(two_monitors());
  shell_->fail("set_size", shell::ShellError{shell::ShellError::Kind::Platform, "no"});
  fit_ask(app_, 200);  // a refused size is not followed by a move
  EXPECT_EQ(position("ask"), (PhysicalPosition{7, 8}));
}

TEST_F(WindowsTest, TheControllersAskIsPlacedAndShownOnTheMainThreadWithoutFocus) {
  AskWindow ask(app_);
  ask.show_ask(session::controller::DetectedCall{});
  shell_->drain();
  EXPECT_TRUE(visible("ask"));
  EXPECT_FALSE(shell_->window("ask")->focused);
  EXPECT_EQ(position("ask"), (PhysicalPosition{1440 - 360 - 12, 37}));
  ask.hide_ask();
  shell_->drain();
  EXPECT_FALSE(visible("ask"));
}

// Sums beyond the 32-bit range end at its edge instead of overflowing.
TEST(Geometry, LargeLayoutsClampInsteadOfOverflowing) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  const PhysicalRect far_right{{kMax - 100, kMax - 100}, {4000, 4000}};
  EXPECT_EQ(geometry::top_right(far_right, {200, 100}, 12), (PhysicalPosition{kMax, kMax - 88}));
  EXPECT_EQ(geometry::under_icon({{kMax - 10, kMax - 10}, {40, 40}}, far_right, {100, 100}),
            (PhysicalPosition{kMax - 40, kMax}));
  EXPECT_EQ(geometry::keep_bottom_on(kMax - 50, 4000, {{0, kMin}, {100, 100}}), kMin);
  const std::vector<Monitor> far{{"m", far_right, far_right, 1}};
  EXPECT_TRUE(geometry::mostly_on_screen({kMax - 10, kMax - 10}, {8, 8}, far));

  struct Margin {
    double scale;
    std::int32_t px;
  };
  for (const auto& m : {Margin{1, 12}, Margin{2, 24}, Margin{1.125, 14}, Margin{1.0416, 12}, Margin{-1.125, -14},
                        Margin{std::numeric_limits<double>::quiet_NaN(), 0}, Margin{1e12, kMax}, Margin{-1e12, kMin}}) {
    EXPECT_EQ(geometry::margin(m.scale), m.px) << m.scale;
  }
}

}  // namespace
}  // namespace movrel_desktop_lib::app::testing
