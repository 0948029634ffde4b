#include <gtest/gtest.h>

#include "detect/mac/tabs.hpp"
#include "platform/accessibility/sim_tree.hpp"
#include "support/clock/fake_clock.hpp"

namespace movrel_desktop_lib::detect::mac {
namespace {

constexpr auto kTree = R"({"applications": [{"pid": 7, "windows": [{"id": "w", "role": "AXWindow", "children": [
  {"role": "AXGroup", "children": [
    {"id": "empty", "role": "AXTabGroup", "children": [{"role": "AXButton", "title": "x"}]},
    {"id": "plain", "role": "AXTextField", "value": "hello"},
    {"role": "AXWebArea", "children": [{"role": "AXTabGroup", "children": [{"role": "AXRadioButton", "title": "hidden"}]}]}
  ]},
  {"role": "AXGroup", "children": [
    {"id": "url", "role": "AXTextField", "value": "HTTPS://Meet.Google.com:443/abc-defg-hij?x=1"},
    {"id": "tabs", "role": "AXTabGroup", "children": [
      {"role": "AXRadioButton", "title": "One", "value": 2},
      {"role": "AXRadioButton", "description": "Two", "value": 1},
      {"role": "AXRadioButton"},
      {"role": "AXRadioButton", "title": "Four", "value": true}
    ]}
  ]}
]}]}]})";

class Tabs : public ::testing::Test {
 protected:
  Tabs() : sim(*platform::accessibility::SimAccessibility::from_json(kTree)) {}
  WindowTabs read(const TabStripPaths& paths, std::uint64_t deadline = 2'000'000) {
    AxView view(*sim, clock, deadline);
    return read_window_tabs(view, sim->element("w"), paths);
  }
  std::shared_ptr<platform::accessibility::SimAccessibility> sim;
  testing::FakeClock clock;
};

TEST_F(Tabs, SearchFindsTheStripAndTheAddress) {
  const auto r = read({});
  const auto search_reads = sim->reads();
  EXPECT_EQ(r.tabs, (std::vector<TabEntry>{{"One", false}, {"Two", true}, {"Four", true}}));
  EXPECT_EQ(r.address, "HTTPS://Meet.Google.com:443/abc-defg-hij?x=1");
  EXPECT_FALSE(r.partial);
  EXPECT_EQ(r.tab_group_path, (Path{1, 1}));
  EXPECT_EQ(r.address_path, (Path{1, 0}));
  // The remembered paths are followed without a search.
  const auto before = sim->reads();
  const auto again = read({r.tab_group_path, r.address_path});
  EXPECT_EQ(again.tabs, r.tabs);
  EXPECT_LT(sim->reads() - before, search_reads - 10);
}

TEST_F(Tabs, AStalePathIsDroppedAndTheSearchRuns) {
  const auto r = read({Path{0, 1}, Path{0, 1}});  // both lead to the plain text field now
  EXPECT_EQ(r.tab_group_path, (Path{1, 1}));
  EXPECT_EQ(r.address_path, (Path{1, 0}));
  EXPECT_EQ(r.tabs.size(), 3u);
}

TEST_F(Tabs, PastTheDeadlineNothingIsRead) {
  const TabStripPaths cached{Path{1, 1}, Path{1, 0}};
  const auto r = read(cached, 1'000'000);
  EXPECT_TRUE(r.partial);
  EXPECT_TRUE(r.tabs.empty());
  EXPECT_EQ(r.tab_group_path, std::nullopt);  // the cache keeps its paths
  const auto searched = read({}, 1'000'000);
  EXPECT_TRUE(searched.partial);
  EXPECT_TRUE(searched.tabs.empty());
}

TEST(AddressHost, Forms) {
  EXPECT_EQ(address_host("  HTTPS://Meet.Google.com:443/abc?x#y "), "meet.google.com");
  EXPECT_EQ(address_host("http://zoom.us"), "zoom.us");
  EXPECT_EQ(address_host("host:abc/x"), "host:abc");
  EXPECT_EQ(address_host("host:/x"), "host");
  EXPECT_EQ(address_host("ftp://zoom.us"), "ftp");  // cut at "/", then an empty port
}

TEST(AddressField, DescriptionOrAKnownHost) {
  auto sim = *platform::accessibility::SimAccessibility::from_json(R"({"applications": [{"pid": 1, "windows": [
    {"id": "a", "description": "ADDRESS and search bar"},
    {"id": "b", "value": "https://teams.microsoft.com/x"},
    {"id": "c", "value": "https://example.com/x"}]}]})");
  testing::FakeClock clock;
  AxView view(*sim, clock, 2'000'000);
  EXPECT_TRUE(is_address_field(view, sim->element("a")));
  EXPECT_TRUE(is_address_field(view, sim->element("b")));
  EXPECT_FALSE(is_address_field(view, sim->element("c")));
}

}  // namespace
}  // namespace movrel_desktop_lib::detect::mac
