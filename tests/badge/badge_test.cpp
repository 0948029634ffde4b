#include "badge/badge.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "app/windows.hpp"
#include "app_windows/fixture.hpp"
#include "base/log.hpp"
#include "support/eventually.hpp"

namespace movrel_desktop_lib::app::testing {
namespace {

using movrel_desktop_lib::testing::eventually;

class BadgeTest : public WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    badge::watch_badge_moves(app_);
  }
  void save_place(std::int32_t x, std::int32_t y) {
    set_prefs([=](settings::prefs::LocalPrefs& p) { p.badge_position = std::array{x, y}; });
  }
  std::optional<std::array<std::int32_t, 2>> saved() const { return prefs().badge_position; }
  // Shown afresh: hidden by a snapshot that does not want it, then wanted again.
  void show_again() {
    badge::sync_badge(app_, false);
    badge::sync_badge(app_, true);
  }
};

TEST_F(BadgeTest, ShownWhileRecordingWithTheBadgeAskedFor) {
  tray::snapshot::AppSnapshot snap;
  snap.badge_visible = true;
  badge::sync_badge(app_, snap);  // not recording
  EXPECT_FALSE(visible("badge"));

  snap.recording = session::machine::RecordingView{};
  snap.recording->paused = true;
  badge::sync_badge(app_, snap);
  EXPECT_TRUE(visible("badge"));
  EXPECT_FALSE(shell_->window("badge")->focused);
  EXPECT_TRUE(badge::SHOWN);

  badge::fit_badge(app_, 120);
  snap.badge_visible = false;
  badge::sync_badge(app_, snap);
  EXPECT_FALSE(visible("badge"));
  EXPECT_FALSE(badge::SHOWN);
  EXPECT_EQ(shell_->window("badge")->size, (shell::LogicalSize{184, 40}));
}

TEST_F(BadgeTest, ItsPlaceIsTheSavedOneWhileMostlyOnAScreenElseTheTopRight) {
  // The badge is 184 × 40 points: 184 × 40 pixels on the primary monitor (where it starts).
  struct Case {
    std::string name;
    std::vector<Monitor> monitors;
    std::optional<PhysicalPosition> saved;
    PhysicalPosition at;
  };
  const std::vector<Monitor> retina_primary = {screen("retina", 0, 0, 1440, 900, 2),
                                               screen("side", 2880, 0, 1440, 900, 1)};
  const Case cases[] = {
      {"nothing saved", two_monitors(), std::nullopt, {1440 - 184 - 12, 25 + 12}},
      {"nothing saved, scale 2", retina_primary, std::nullopt, {2880 - 368 - 24, 50 + 24}},
      {"on the second monitor", two_monitors(), PhysicalPosition{2000, 600}, {2000, 600}},
      {"half the width off the right edge", two_monitors(), PhysicalPosition{2880 + 1440 - 138, 600},
       {2880 + 1440 - 138, 600}},
      {"dragged off-screen", two_monitors(), PhysicalPosition{-5000, 300}, {1440 - 184 - 12, 37}},
      {"only a quarter of its width on the screen", two_monitors(), PhysicalPosition{-137, 300}, {1440 - 184 - 12, 37}},
      {"above the work area", two_monitors(), PhysicalPosition{300, 10}, {1440 - 184 - 12, 37}},
      {"its monitor removed", {screen("main", 0, 0, 1440, 900, 1)}, PhysicalPosition{2000, 600}, {1440 - 184 - 12, 37}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    badge::sync_badge(app_, false);
    shell_->set_monitors(c.monitors);
    (void)shell_->set_position("badge", {0, 0});  // measured at the primary monitor's scale
    if (c.saved) save_place(c.saved->x, c.saved->y);
    badge::sync_badge(app_, true);
    EXPECT_TRUE(visible("badge"));
    EXPECT_EQ(position("badge"), c.at);
    EXPECT_EQ(badge::BASE_X.load(), c.at.x);
    EXPECT_EQ(badge::BASE_Y.load(), c.at.y);
    // A place that is not used stays saved until the user moves the badge.
    if (c.saved) {
      EXPECT_EQ(saved(), (std::array{c.saved->x, c.saved->y}));
    }
  }
}

TEST_F(BadgeTest, WithoutScreenInformationItIsShownWhereItWas) {
  base::log::Capture logs;
  (void)shell_->set_position("badge", {70, 80});
  shell_->set_monitors({});
  badge::sync_badge(app_, true);
  EXPECT_TRUE(visible("badge"));
  EXPECT_EQ(position("badge"), (PhysicalPosition{70, 80}));
  EXPECT_TRUE(logs.has("the badge could not be placed: no screen information"));
}

TEST_F(BadgeTest, AMonitorAtTheEdgeOfThePixelRangeClampsInsteadOfOverflowing) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  const PhysicalRect far{{kMax - 1000, 0}, {4000, 2000}};
  shell_->set_monitors({Monitor{"far", far, far, 1}});
  badge::sync_badge(app_, true);
  EXPECT_EQ(position("badge"), (PhysicalPosition{kMax, 12}));
}

TEST_F(BadgeTest, TheUsersDragIsSavedOnceItSettlesAndItsOwnMovesAreNot) {
  badge::sync_badge(app_, true);
  const PhysicalPosition corner{1440 - 184 - 12, 37};
  ASSERT_EQ(position("badge"), corner);

  // The echo of the badge's own placement, within 400 ms.
  clock_->advance(399);
  shell_->user_moves("badge", {500, 500});
  EXPECT_EQ(badge::MOVE_SEQ.load(), 0u);
  EXPECT_EQ(badge::BASE_X.load(), corner.x);

  // A drag: many moves, one save of the last place.
  clock_->advance(1);
  for (std::int32_t x = 600; x <= 700; x += 20) shell_->user_moves("badge", {x, 400});
  EXPECT_EQ(badge::MOVE_SEQ.load(), 6u);
  EXPECT_EQ(badge::BASE_X.load(), 700);
  EXPECT_EQ(badge::BASE_Y.load(), 400);
  ASSERT_TRUE(eventually([&] { return saved() == std::array{700, 400}; }));

  // A resize's own move is no drag either.
  badge::fit_badge(app_, 100);
  shell_->user_moves("badge", {700, 400});
  EXPECT_EQ(badge::MOVE_SEQ.load(), 6u);

  // The next recording shows it there.
  (void)shell_->set_position("badge", {0, 0});
  show_again();
  EXPECT_EQ(position("badge"), (PhysicalPosition{700, 400}));
}

TEST_F(BadgeTest, ItGrowsWithinTheWorkAreaAndShrinksBackToItsBase) {
  struct Case {
    double height;
    double expected;
    std::int32_t y;
  };
  badge::sync_badge(app_, true);
  clock_->advance(1000);
  shell_->user_moves("badge", {100, 800});  // the work area ends at 900
  for (const auto& c : {Case{300, 220, 900 - 220}, Case{10, 40, 800}, Case{100, 100, 800}, Case{101, 101, 799}}) {
    badge::fit_badge(app_, c.height);
    EXPECT_EQ(shell_->window("badge")->size, (shell::LogicalSize{184, c.expected})) << c.height;
    EXPECT_EQ(position("badge"), (PhysicalPosition{100, c.y})) << c.height;
  }
  EXPECT_EQ(badge::BASE_Y.load(), 800);
}

}  // namespace
}  // namespace movrel_desktop_lib::app::testing
