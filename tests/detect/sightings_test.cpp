#include <gtest/gtest.h>

#include "detect/rules/sightings.hpp"

namespace movrel_desktop_lib::detect::rules {
namespace {

using api::types::CallApp;

BrowserSightings of(const std::vector<TabStrip>& strips) {
  std::vector<const TabStrip*> ptrs;
  for (const auto& s : strips) ptrs.push_back(&s);
  return browser_sightings(ptrs);
}

TEST(Sightings, MeetTabTakesTheWindowTitleAndTheAddressId) {
  TabStrip strip{.selected = 1,
                 .window_title = "Meet - abc-defg-hij - Google Chrome",
                 .address = "https://meet.google.com/xyz-abcd-efg",
                 .tabs = {"Inbox", "Meet - abc-defg-hij - Camera and microphone recording"},
                 .window_number = 7};
  auto s = of({strip});
  ASSERT_EQ(s.all.size(), 1u);
  const auto& m = s.all[0];
  EXPECT_EQ(m.title, "Meet - abc-defg-hij");
  EXPECT_TRUE(m.recording);
  EXPECT_TRUE(m.active);
  EXPECT_EQ(m.app->app, CallApp::Meet);
  EXPECT_EQ(m.meeting_key, std::nullopt);
  EXPECT_EQ(m.meeting_id, "xyz-abcd-efg");
  EXPECT_EQ(m.window_number, 7u);
  EXPECT_EQ(s.strong, std::vector<std::size_t>{0});

  strip.address = "https://example.com/";
  EXPECT_EQ(of({strip}).all[0].meeting_id, "abc-defg-hij");
  strip.selected = 0;  // background tab: no address id, code from the title
  s = of({strip});
  EXPECT_FALSE(s.all[0].active);
  EXPECT_EQ(s.all[0].meeting_id, "abc-defg-hij");
  EXPECT_EQ(s.all[0].title, "Meet - abc-defg-hij");
}

TEST(Sightings, ActiveTabFoundByWindowTitle) {
  const std::vector<std::string> tabs{"Weekly sync | Microsoft Teams", "Mail", "Design - Zoom"};
  TabStrip strip{.window_title = "Design - Zoom - Google Chrome", .tabs = tabs};
  auto s = of({strip});
  ASSERT_EQ(s.all.size(), 2u);
  EXPECT_EQ(s.all[0].title, "Design - Zoom");  // the active tab sorts first
  EXPECT_TRUE(s.all[0].active);
  EXPECT_FALSE(s.all[1].active);
  strip.selected = 9;  // past the end: found by title instead
  EXPECT_TRUE(of({strip}).all[0].active);
  strip.selected = 0;
  s = of({strip});
  EXPECT_EQ(s.all[0].app->app, CallApp::Teams);
  EXPECT_EQ(s.strong.size(), 1u);
  EXPECT_EQ(s.candidates.size(), 2u);
}

TEST(Sightings, GroupLabelCleanedOffTheActiveTab) {
  TabStrip strip{.selected = 0,
                 .window_title = "Weekly sync | Microsoft Teams",
                 .address = "https://teams.microsoft.com/meet/42",
                 .tabs = {"Weekly sync | Microsoft Teams - Part of group Work"}};
  const auto s = of({strip});
  ASSERT_EQ(s.all.size(), 1u);
  EXPECT_EQ(s.all[0].title, "Weekly sync | Microsoft Teams");
  EXPECT_EQ(s.all[0].meeting_key, "weekly sync");
  EXPECT_EQ(s.all[0].meeting_id, "42");
}

TEST(Sightings, RecordingTabsOutrankActiveOnes) {
  const TabStrip meet_bg{.selected = 0, .window_title = "Mail", .tabs = {"Mail", "Meet - abc-defg-hij - Microphone recording"}};
  const TabStrip teams_active{.selected = 0, .window_title = "Sync | Microsoft Teams", .tabs = {"Sync | Microsoft Teams"}};
  auto s = of({teams_active, meet_bg});
  ASSERT_EQ(s.all.size(), 2u);
  EXPECT_EQ(s.all[0].app->app, CallApp::Meet);
  EXPECT_EQ(s.candidates, std::vector<std::size_t>{0});
  EXPECT_EQ(s.strong, std::vector<std::size_t>{0});

  const TabStrip zoom_bg_meet_active{
      .selected = 1, .window_title = "x", .tabs = {"Review - Zoom", "Meet - abc-defg-hij", "Slack - huddle"}};
  s = of({zoom_bg_meet_active});
  EXPECT_EQ(s.candidates.size(), 2u);
  ASSERT_EQ(s.strong.size(), 1u);
  EXPECT_EQ(s.all[s.strong[0]].app->app, CallApp::Meet);
}

TEST(Sightings, WindowWithoutTabsIsItsOwnActiveTab) {
  const TabStrip strip{.window_title = "Meet \u2013 Standup - Safari"};
  const auto s = of({strip});
  ASSERT_EQ(s.all.size(), 1u);
  EXPECT_TRUE(s.all[0].active);
  EXPECT_EQ(s.all[0].meeting_key, "standup");
  const ProcessObservation rep{.bundle_id = "com.apple.Safari", .pid = 9, .root = 3};
  const auto call = s.all[0].call(rep);
  EXPECT_EQ(call.app_key, "com.apple.Safari");
  EXPECT_EQ(call.app_label, "Google Meet");
  EXPECT_EQ(call.pid, 3u);
  EXPECT_EQ(call.meeting, (MeetingRef{"standup", std::nullopt}));
  EXPECT_EQ(call.surface, api::types::AppSurface::Browser);
}

}  // namespace
}  // namespace movrel_desktop_lib::detect::rules
