#include <gtest/gtest.h>

#include "detect/apps.hpp"
#include "detect/rules/identity.hpp"
#include "detect/rules/title.hpp"

namespace movrel_desktop_lib::detect::apps {
namespace {

const AppSpec& row(CallApp app) {
  for (const auto& r : APPS) {
    if (r.app == app) return r;
  }
  throw std::logic_error("no row");
}

TEST(AppsTable, MeetingTitles) {
  struct Case {
    CallApp app;
    const char* title;
    bool meeting;
  };
  const Case cases[] = {
      {CallApp::Teams, "Weekly sync | Microsoft Teams", true},
      {CallApp::Teams, "Chat | Weekly sync | Microsoft Teams", false},
      {CallApp::Teams, "Microsoft Teams", false},
      {CallApp::Teams, "Weekly sync | Microsoft Teams - Google Chrome - Work", true},
      {CallApp::Zoom, "Design review - Zoom", true},
      {CallApp::Zoom, "Zoom Meeting", true},
      {CallApp::Zoom, "Zoom", false},
      {CallApp::Zoom, "- Zoom", false},
      {CallApp::Zoom, "Design review -Zoom", true},
      {CallApp::Zoom, "Design review Zoom", false},
      {CallApp::Meet, "Meet - abc-defg-hij", true},
      {CallApp::Meet, "Meet \u2013 Standup", true},
      {CallApp::Meet, "Meet", false},
      {CallApp::Meet, "Meet - ", false},
      {CallApp::Meet, "Meet \u2014 x", false},
      {CallApp::Meet, "Meeting - x", false},
      {CallApp::Webex, "Support's Personal Room", true},
      {CallApp::Webex, "Meeting | Q3 planning", true},
      {CallApp::Webex, "Webex", false},
      {CallApp::Webex, "Q3 - Webex", true},
      {CallApp::Slack, "Slack - huddle", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rules::spec_matches_title(row(c.app), rules::normalize(c.title)), c.meeting) << c.title;
  }
}

TEST(AppsTable, Hosts) {
  const std::pair<const char*, std::optional<CallApp>> cases[] = {
      {"meet.google.com", CallApp::Meet},
      {"MEET.Google.com", CallApp::Meet},
      {"x.meet.google.com", std::nullopt},
      {"teams.microsoft.com", CallApp::Teams},
      {"teams.live.com", CallApp::Teams},
      {"zoom.us", CallApp::Zoom},
      {"acme.zoom.us", CallApp::Zoom},
      {"notzoom.us", std::nullopt},
      {"zoom.us.evil.com", std::nullopt},
      {"acme.webex.com", CallApp::Webex},
      {"app.slack.com", CallApp::Slack},
      {"acme.slack.com", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [host, app] : cases) EXPECT_EQ(service_for_host(host), app) << host;
}

TEST(AppsTable, ClaimsAndBrowsers) {
  const auto& zoom = row(CallApp::Zoom);
  EXPECT_TRUE(zoom.claims(Platform::Mac, "us.zoom.xos", ""));
  EXPECT_TRUE(zoom.claims(Platform::Mac, "", "zoom.us"));
  EXPECT_FALSE(zoom.claims(Platform::Mac, "", ""));
  EXPECT_FALSE(zoom.claims(Platform::Mac, "US.ZOOM.XOS", ""));
  EXPECT_TRUE(zoom.claims(Platform::Windows, "ZOOM.EXE", ""));
  EXPECT_TRUE(zoom.claims(Platform::Windows, "", "zoom.exe"));
  EXPECT_FALSE(row(CallApp::Meet).claims(Platform::Mac, "", ""));
  EXPECT_TRUE(is_browser_app(Platform::Windows, "CHROME.EXE"));
  EXPECT_FALSE(is_browser_app(Platform::Mac, "com.google.chrome"));
  EXPECT_TRUE(is_browser_app(Platform::Mac, "com.google.Chrome"));
  EXPECT_FALSE(is_browser_app(Platform::Mac, "chrome.exe"));
}

TEST(KnownApps, SwitchesFromExtraApps) {
  using api::types::ExtraApp;
  const std::vector<ExtraApp> extra{
      {Platform::Mac, "known:webex", "", false},  {Platform::Mac, "known:zoom", "", true},
      {Platform::Windows, "known:teams", "", false}, {Platform::Mac, "known:Browser", "", false},
      {Platform::Mac, "known:nope", "", false},   {Platform::Mac, "com.x", "", false},
  };
  const auto mac = KnownApps::from_extra_apps(Platform::Mac, extra);
  EXPECT_EQ(mac, (KnownApps{.teams = true, .zoom = true, .webex = false, .slack = true, .browser = true}));
  const auto win = KnownApps::from_extra_apps(Platform::Windows, extra);
  EXPECT_FALSE(win.teams);
  EXPECT_TRUE(win.webex);
  const std::vector<ExtraApp> browser_off{{Platform::Mac, "known:browser", "", false}};
  EXPECT_FALSE(KnownApps::from_extra_apps(Platform::Mac, browser_off).browser);

  EXPECT_EQ(known_app::parse("slack"), KnownApp::Slack);
  EXPECT_EQ(known_app::parse("Slack"), std::nullopt);
  EXPECT_EQ(known_app::from_json(base::json::Value("browser")), KnownApp::Browser);
  try {
    known_app::from_json(base::json::Value("meet"));
    ADD_FAILURE();
  } catch (const base::json::ReadError& e) {
    EXPECT_EQ(e.text(), "unknown variant `meet`, expected one of `teams`, `zoom`, `webex`, `slack`, `browser`");
  }
}

}  // namespace
}  // namespace movrel_desktop_lib::detect::apps
