#include <gtest/gtest.h>

#include "detect/rules/identity.hpp"

namespace movrel_desktop_lib::detect::rules {
namespace {

using api::types::CallApp;
using Opt = std::optional<std::string>;

TEST(MeetCode, Shapes) {
  EXPECT_TRUE(is_meet_code("abc-defg-hij"));
  for (const char* no : {"ABC-defg-hij", "abc-defg-hij-", "abc-defg-hi", "abc-def-ghij", "abc-dé-hij", ""}) {
    EXPECT_FALSE(is_meet_code(no)) << no;
  }
}

TEST(MeetingTitleKey, Titles) {
  const std::pair<const char*, Opt> cases[] = {
      {"Weekly Sync | Microsoft Teams", "weekly sync"},
      {"Chat | Weekly Sync | Microsoft Teams", std::nullopt},
      {"Microsoft Teams", std::nullopt},
      {"Design Review - Zoom", "design review"},
      {"Zoom Meeting", "zoom meeting"},
      {"Zoom", std::nullopt},
      {"Meet - abc-defg-hij", "abc-defg-hij"},
      {"Meet \u2013 Standup", "standup"},
      {"Meet \u2014 Standup", "meet \u2014 standup"},
      {" \u200B\u00A0 ", std::nullopt},
      {"Q3 Review - Webex", "q3 review"},
      {"ВСТРЕЧА Команды | Microsoft Teams - Google Chrome", "встреча команды"},
      {"Meet - Standup - Google Chrome - Work", "standup"},
      {"| Microsoft Teams", std::nullopt},
  };
  for (const auto& [title, key] : cases) EXPECT_EQ(meeting_title_key(title), key) << title;
}

TEST(MeetingIdFromAddress, Addresses) {
  struct Case {
    CallApp app;
    const char* address;
    Opt id;
  };
  const Case cases[] = {
      {CallApp::Meet, "  HTTPS://meet.google.com/abc-defg-hij?authuser=0 ", "abc-defg-hij"},
      {CallApp::Meet, "meet.google.com/abc-defg-hij", "abc-defg-hij"},
      {CallApp::Meet, "https://meet.google.com/landing", std::nullopt},
      {CallApp::Meet, "https://meet.google.com:443/abc-defg-hij", "abc-defg-hij"},
      {CallApp::Meet, "https://meet.google.com:abc/abc-defg-hij", std::nullopt},
      {CallApp::Meet, "https://meet.google.com:/abc-defg-hij", std::nullopt},
      {CallApp::Meet, "https://meet.google.com/ABC-defg-hij", std::nullopt},
      {CallApp::Meet, "https://MEET.GOOGLE.COM/abc-defg-hij#x", "abc-defg-hij"},
      {CallApp::Meet, "https://evil.com/meet.google.com/abc-defg-hij", std::nullopt},
      {CallApp::Meet, "https://evil.com/?u=meet.google.com/abc-defg-hij", std::nullopt},
      {CallApp::Meet, "https://meet.google.com.evil.com/abc-defg-hij", std::nullopt},
      {CallApp::Meet, "ftp://meet.google.com/abc-defg-hij", std::nullopt},
      {CallApp::Meet, "https://teams.microsoft.com/abc-defg-hij", std::nullopt},
      {CallApp::Teams, "https://teams.microsoft.com/meet/123456?p=XYZ", "123456"},
      {CallApp::Teams, "teams.microsoft.com/_#/l/meetup-join/19%3Ameeting_ABC%2Dx/0", "19:meeting_abc-x"},
      {CallApp::Teams, "teams.microsoft.com/l/meetup-join/a%zzb%4", "a%zzb%4"},
      {CallApp::Teams, "teams.live.com/meet/x?a=1&p=AbC", "abc"},
      {CallApp::Teams, "teams.live.com/x?p=&p=abc", std::nullopt},
      {CallApp::Teams, "teams.live.com/x?a=1", std::nullopt},
      {CallApp::Teams, "teams.live.com/x", std::nullopt},
      {CallApp::Zoom, "https://zoom.us/j/123", std::nullopt},
      {CallApp::Meet, "https://zoom.us/abc-defg-hij", std::nullopt},
      {CallApp::Meet, "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(meeting_id_from_address(c.app, c.address), c.id) << c.address;
}

}  // namespace
}  // namespace movrel_desktop_lib::detect::rules
