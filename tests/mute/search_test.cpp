#include <gtest/gtest.h>

#include "base/log.hpp"
#include "mute/mac_ax.hpp"
#include "sim_fixture.hpp"

namespace ax = movrel_desktop_lib::platform::accessibility;
namespace logging = movrel_desktop_lib::base::log;
using movrel_desktop_lib::mute::MuteState;
using movrel_desktop_lib::mute::mac_ax::MacAxMute;
using movrel_desktop_lib::testing::FakeClock;
using movrel_desktop_lib::testing::load_world;

namespace {

class MuteSearch : public ::testing::Test {
 protected:
  std::unique_ptr<MacAxMute> reader(std::uint32_t pid = 100) {
    return std::make_unique<MacAxMute>(sim_, pid, [this] { return clock_.mono_ms(); });
  }

  std::shared_ptr<ax::SimAccessibility> sim_ = load_world("meeting_window.json");
  FakeClock clock_;
  logging::Capture logs_;
};

TEST_F(MuteSearch, HintedControlWinsThenFirstControlInBreadthFirstOrder) {
  // The static text carries a mute label and a hint but is no control; "Mute all" is a host control.
  auto r = reader();
  EXPECT_EQ(r->poll(), MuteState::Unmuted);
  EXPECT_EQ(r->control(), sim_->element("hinted"));
  EXPECT_TRUE(logs_.has("Mute control found after 7 nodes", "movrel_desktop_lib::mute"));

  sim_->set(sim_->element("hinted"), ax::kTitle, "Mute");
  r = reader();
  EXPECT_EQ(r->poll(), MuteState::Unmuted);
  EXPECT_EQ(r->control(), sim_->element("plain"));
  EXPECT_TRUE(logs_.has("Mute control found without a shortcut hint after 7 nodes"));

  // A toggle labelled only through its help text counts as a control.
  sim_->remove(sim_->element("plain"), ax::kDescription);
  sim_->remove(sim_->element("hinted"), ax::kTitle);
  r = reader();
  EXPECT_EQ(r->poll(), MuteState::Unmuted);
  EXPECT_EQ(r->control(), sim_->element("toggle"));
}

TEST_F(MuteSearch, RemembersTheControlAndSearchesAtMostEvery3000Ms) {
  auto r = reader();
  ASSERT_EQ(r->poll(), MuteState::Unmuted);
  const auto searched = sim_->reads(ax::kChildren);
  sim_->set(sim_->element("hinted"), ax::kTitle, "Unmute (\u2318\u21e7M)");
  EXPECT_EQ(r->poll(), MuteState::Muted);
  EXPECT_EQ(sim_->reads(ax::kChildren), searched);  // no search: the remembered control answered

  // The label turns into a tooltip: forgotten after two reads; the search is held back until
  // 3000 ms after the last one started.
  sim_->set(sim_->element("hinted"), ax::kTitle, "Microphone settings");
  clock_.advance(2999);
  EXPECT_EQ(r->poll(), MuteState::Unknown);
  EXPECT_EQ(r->control(), std::nullopt);
  EXPECT_EQ(sim_->reads(ax::kChildren), searched);
  clock_.advance(1);
  EXPECT_EQ(r->poll(), MuteState::Unmuted);
  EXPECT_EQ(r->control(), sim_->element("plain"));
}

TEST_F(MuteSearch, FailedSearchesAreCountedAndWarnedAtTheFirstAndEveryTwentieth) {
  for (auto id : {"plain", "toggle", "hinted"}) sim_->set(sim_->element(id), ax::kRole, "AXImage");
  sim_->remove(sim_->element("toggle"), ax::kSubrole);
  auto r = reader();
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(r->poll(), MuteState::Unknown);
    clock_.advance(3000);
  }
  EXPECT_EQ(r->failures(), 40u);
  std::vector<std::string> warnings;
  for (const auto& rec : logs_.records())
    if (rec.level == logging::Level::warn) warnings.push_back(rec.text);
  EXPECT_EQ(warnings, (std::vector<std::string>{"Mute control not found, search 1", "Mute control not found, search 20",
                                                "Mute control not found, search 40"}));
  // A probe lets the next search run at once.
  const auto searched = sim_->reads(ax::kWindows);
  EXPECT_EQ(r->probe(), MuteState::Unknown);
  EXPECT_EQ(r->probe(), MuteState::Unknown);
  EXPECT_EQ(sim_->reads(ax::kWindows), searched + 2);
}

TEST_F(MuteSearch, WithoutPermissionNothingIsTouched) {
  sim_->set_trusted(false);
  auto r = reader();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(r->probe(), MuteState::Unknown);
  r.reset();
  EXPECT_EQ(sim_->reads(), 0u);
  EXPECT_TRUE(sim_->writes().empty());
}

TEST_F(MuteSearch, SwitchesAreTurnedOnAndRestoredAsTheyWere) {
  // AXManualAccessibility is on in the fixture; AXEnhancedUserInterface cannot be read.
  auto app = sim_->application(100);
  auto r = reader();
  EXPECT_EQ(sim_->messaging_timeout(app), ax::kReadTimeout);
  r->poll();
  sim_->set(sim_->element("hinted"), ax::kTitle, "Gone");
  sim_->set(sim_->element("plain"), ax::kTitle, "Gone");
  sim_->remove(sim_->element("plain"), ax::kDescription);
  clock_.advance(3000);
  r->poll();  // a second search: the switches are set again but saved only the first time
  EXPECT_EQ(sim_->reads(ax::kManualAccessibility), 1u);
  EXPECT_EQ(sim_->reads(ax::kEnhancedUserInterface), 1u);
  r.reset();
  EXPECT_EQ(sim_->writes(), (std::vector<ax::SimWrite>{
                                {app, "AXManualAccessibility", true}, {app, "AXEnhancedUserInterface", true},
                                {app, "AXManualAccessibility", true}, {app, "AXEnhancedUserInterface", true},
                                {app, "AXManualAccessibility", true}, {app, "AXEnhancedUserInterface", false}}));
  EXPECT_EQ(ax::bool_attr(*sim_, app, ax::kEnhancedUserInterface), false);
}

TEST_F(MuteSearch, DepthAndCountLimits) {
  // Below depth 80 the search does not go; it stops after 40,000 elements.
  struct Case {
    int depth;     // of the hinted button (windows are at 0)
    int siblings;  // plain elements before it under the window
    bool found;
  };
  for (auto c : {Case{80, 0, true}, Case{81, 0, false}, Case{1, 39'998, true}, Case{1, 39'999, false}}) {
    auto sim = std::make_shared<ax::SimAccessibility>();
    auto at = sim->add_element(sim->add_application(5), ax::kWindows);
    for (int i = 0; i < c.siblings; ++i) sim->add_element(at);
    for (int d = 1; d < c.depth; ++d) at = sim->add_element(at);
    auto button = sim->add_element(at);
    sim->set(button, ax::kRole, "AXButton");
    sim->set(button, ax::kDescription, "Mute \u2318D");
    MacAxMute r(sim, 5, [] { return std::uint64_t{0}; });
    EXPECT_EQ(r.poll(), c.found ? MuteState::Unmuted : MuteState::Unknown) << c.depth << " " << c.siblings;
  }
  EXPECT_TRUE(logs_.has("Mute control found after 40000 nodes"));
}

}  // namespace
