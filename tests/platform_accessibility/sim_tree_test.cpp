#include "platform/accessibility/sim_tree.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "support/clock/fake_clock.hpp"
#include "support/eventually.hpp"

namespace ax = movrel_desktop_lib::platform::accessibility;
using movrel_desktop_lib::testing::eventually;
using movrel_desktop_lib::testing::FakeClock;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kBrowser = R"({
  "applications": [{
    "pid": 42, "id": "app",
    "children": [{"id": "bar", "role": "AXMenuBar"}],
    "windows": [
      {"id": "w1", "role": "AXWindow", "title": "Standup", "window_number": 9001,
       "children": [
         {"id": "tabs", "role": "AXTabGroup", "children": [
           {"role": "AXRadioButton", "title": "Meet", "value": 1},
           {"role": "AXRadioButton", "description": "Mail", "value": 2.5}]},
         {"id": "addr", "role": "AXTextField", "description": "Address and search bar",
          "value": "https://example.test/abc", "help": ""}]},
      {"id": "w2", "role": "AXWindow"}],
    "attributes": {"AXManualAccessibility": false, "AXFrame": null}
  }]
})";

std::shared_ptr<ax::SimAccessibility> load(std::string_view text) {
  auto sim = ax::SimAccessibility::from_json(text);
  EXPECT_TRUE(sim) << (sim ? "" : sim.error().message());
  return sim ? *sim : std::make_shared<ax::SimAccessibility>();
}

TEST(SimAccessibility, FixtureGivesTreeWindowsAndEveryKindOfValue) {
  auto sim = load(kBrowser);
  auto app = sim->application(42);
  ASSERT_EQ(app, sim->element("app"));
  EXPECT_FALSE(sim->application(43));

  auto windows = ax::element_list(*sim, app, ax::kWindows);
  ASSERT_EQ(windows, (std::vector{sim->element("w1"), sim->element("w2")}));
  EXPECT_EQ(ax::element_list(*sim, app, ax::kChildren), std::vector{sim->element("bar")});
  EXPECT_EQ(ax::string_attr(*sim, windows[0], ax::kTitle), "Standup");
  EXPECT_EQ(sim->window_number(windows[0]), 9001u);
  EXPECT_EQ(sim->window_number(windows[1]), std::nullopt);

  auto tabs = ax::element_list(*sim, sim->element("tabs"), ax::kChildren);
  ASSERT_EQ(tabs.size(), 2u);
  EXPECT_EQ(sim->attribute(tabs[0], ax::kValue), ax::AttrValue(std::int64_t{1}));
  EXPECT_EQ(sim->attribute(tabs[1], ax::kValue), ax::AttrValue(2.5));
  EXPECT_EQ(ax::string_attr(*sim, tabs[1], ax::kDescription), "Mail");
  EXPECT_EQ(ax::bool_attr(*sim, app, ax::kManualAccessibility), false);
  EXPECT_EQ(sim->attribute(app, "AXFrame"), ax::AttrValue(ax::OtherValue{}));

  // The readers' rules: empty text, a missing attribute and a value of another kind are no value.
  auto addr = sim->element("addr");
  EXPECT_EQ(ax::string_attr(*sim, addr, ax::kHelp), std::nullopt);
  EXPECT_EQ(ax::string_attr(*sim, addr, ax::kTitle), std::nullopt);
  EXPECT_EQ(ax::string_attr(*sim, tabs[0], ax::kValue), std::nullopt);
  EXPECT_TRUE(ax::element_list(*sim, addr, ax::kValue).empty());
  EXPECT_EQ(ax::bool_attr(*sim, tabs[0], ax::kValue), std::nullopt);
  EXPECT_EQ(sim->attribute(ax::Element{}, ax::kRole), std::nullopt);
}

TEST(SimAccessibility, FixtureMistakesAreRefused) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"applications": [{"pid": 1, "titel": "x"}]})", "unknown field `titel`"},
      {R"({"applications": [{"pid": 1, "children": [{"pid": 2}]}]})", "unknown field `pid` on an element"},
      {R"({"applications": [{"pid": 1, "children": [{"id": "a"}, {"id": "a"}]}]})", "duplicate element id `a`"},
      {R"({"applications": [{"pid": -1}]})", "invalid value: integer `-1`, expected u32"},
      {R"({"applications": [{"pid": 1, "title": {}}]})", "expected an attribute value"},
      {R"({"applications": [{}]})", "missing field `pid`"},
      {R"({"trusted": true, "trusted": false})", "duplicate field `trusted`"},
  };
  for (auto [text, part] : cases) {
    auto sim = ax::SimAccessibility::from_json(text);
    ASSERT_FALSE(sim) << text;
    EXPECT_NE(sim.error().message().find(part), std::string::npos) << sim.error().message();
  }
  EXPECT_FALSE(ax::SimAccessibility::load("/nonexistent/world.json"));
}

TEST(SimAccessibility, ReadsCostTheirDelayAndFailAtTheMessagingTimeout) {
  auto sim = load(R"({"read_delay_ms": 20, "applications": [{"pid": 7, "title": "App", "children": [
      {"id": "slow", "title": "Slow", "delay_ms": 700}, {"id": "quick", "title": "Quick"}]}]})");
  FakeClock clock(0);
  sim->set_time_sink([&](std::uint64_t ms) { clock.advance(ms); });
  auto app = sim->application(7);
  auto slow = sim->element("slow");

  EXPECT_EQ(ax::string_attr(*sim, slow, ax::kTitle), "Slow");  // the system's 6 s allows it
  EXPECT_EQ(clock.mono_ms(), 700u);

  // The application's time-out bounds its elements that have none of their own.
  sim->set_messaging_timeout(app, ax::kReadTimeout);
  EXPECT_EQ(ax::string_attr(*sim, slow, ax::kTitle), std::nullopt);
  EXPECT_EQ(clock.mono_ms(), 1200u);
  EXPECT_EQ(ax::string_attr(*sim, sim->element("quick"), ax::kTitle), "Quick");
  EXPECT_EQ(clock.mono_ms(), 1220u);
  sim->set_messaging_timeout(slow, 1000ms);
  EXPECT_EQ(ax::string_attr(*sim, slow, ax::kTitle), "Slow");
  EXPECT_EQ(sim->messaging_timeout(slow), 1000ms);

  EXPECT_EQ(sim->reads(), 4u);
  EXPECT_EQ(sim->reads(ax::kTitle), 4u);
  EXPECT_EQ(sim->reads(ax::kChildren), 0u);
}

TEST(SimAccessibility, WritesAreLoggedAndReadBack) {
  auto sim = load(R"({"applications": [{"pid": 7, "attributes": {"AXEnhancedUserInterface": false}}]})");
  auto app = sim->application(7);
  EXPECT_TRUE(sim->set_attribute(app, ax::kEnhancedUserInterface, true));
  EXPECT_TRUE(sim->set_attribute(app, ax::kManualAccessibility, true));
  EXPECT_FALSE(sim->set_attribute(ax::Element{}, ax::kManualAccessibility, true));
  EXPECT_EQ(ax::bool_attr(*sim, app, ax::kEnhancedUserInterface), true);
  EXPECT_EQ(ax::bool_attr(*sim, app, ax::kManualAccessibility), true);
  EXPECT_EQ(sim->writes(), (std::vector<ax::SimWrite>{{app, "AXEnhancedUserInterface", true},
                                                      {app, "AXManualAccessibility", true},
                                                      {ax::Element{}, "AXManualAccessibility", true}}));
}

TEST(SimAccessibility, TrustAndWindowNumberLookupCanBeTakenAway) {
  auto sim = load(R"({"trusted": false, "window_numbers": false,
                      "applications": [{"pid": 3, "windows": [{"id": "w", "window_number": 5}]}]})");
  EXPECT_FALSE(sim->is_trusted());
  EXPECT_EQ(sim->window_number(sim->element("w")), std::nullopt);
  sim->set_window_numbers_available(true);
  EXPECT_EQ(sim->window_number(sim->element("w")), 5u);
}

TEST(SimAccessibility, PausedReadsWaitUntilResumed) {
  auto sim = load(R"({"applications": [{"pid": 3, "title": "T"}]})");
  sim->pause_reads();
  std::optional<std::string> got;
  std::thread reader([&] { got = ax::string_attr(*sim, sim->application(3), ax::kTitle); });
  ASSERT_TRUE(eventually([&] { return sim->waiting() == 1; }));
  sim->resume_reads();
  reader.join();
  EXPECT_EQ(got, "T");
  EXPECT_EQ(sim->waiting(), 0);
}

TEST(LiveAccessibility, LinuxIsNeverTrustedAndFindsNothing) {
  auto live = ax::live();
  EXPECT_FALSE(live->is_trusted());
  auto app = live->application(1);
  EXPECT_FALSE(app);
  EXPECT_TRUE(ax::element_list(*live, app, ax::kWindows).empty());
  EXPECT_FALSE(live->set_attribute(app, ax::kManualAccessibility, true));
  EXPECT_EQ(live->window_number(app), std::nullopt);
}

}  // namespace
