#include <gtest/gtest.h>

#include "detect/rules.hpp"

namespace movrel_desktop_lib::detect::rules {
namespace {

using Opt = std::optional<std::string>;

MeetingRef ref(Opt key, Opt id) { return MeetingRef{.title_key = std::move(key), .id = std::move(id)}; }

struct Case {
  const char* what;
  MeetingRef a;
  MeetingRef b;
  bool same;
};

TEST(SameMeeting, Cases) {
  const Case cases[] = {
      {"equal ids win over differing keys", ref("standup", "abc-defg-hij"), ref("retro", "abc-defg-hij"), true},
      {"different ids with equal keys", ref("weekly", "123"), ref("weekly", "456"), false},
      {"one id: word prefix of the keys", ref("weekly sync", "123"), ref("weekly sync planning", {}), true},
      {"prefix not followed by a space", ref("weekly sync", {}), ref("weekly synchronisation", {}), false},
      {"a missing key tells nothing apart", ref({}, "123"), ref("standup", {}), true},
      {"both empty", ref({}, {}), ref({}, {}), true},
      {"no case folding", ref("Standup", {}), ref("standup", {}), false},
      {"equal keys", ref("standup", {}), ref("standup", {}), true},
      {"longer first", ref("a b", {}), ref("a", {}), true},
      {"same length, different", ref("ab", {}), ref("ac", {}), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_meeting(c.a, c.b), c.same) << c.what;
    EXPECT_EQ(same_meeting(c.b, c.a), c.same) << c.what << " (swapped)";
  }
  EXPECT_EQ(ref({}, {}), ref({}, {}));
}

TEST(DetectedCall, EqualityLooksAtEveryField) {
  DetectedCall a{.app_key = "us.zoom.xos", .app_label = "Zoom", .title = "Zoom Meeting",
                 .title_key = "zoom meeting", .meeting = std::nullopt, .pid = 42,
                 .surface = api::types::AppSurface::Desktop, .ask = false,
                 .app = api::types::CallApp::Zoom};
  DetectedCall b = a;
  EXPECT_EQ(a, b);
  b.ask = true;
  EXPECT_NE(a, b);
  b = a;
  b.pid = 43;
  EXPECT_NE(a, b);
  b = a;
  b.meeting = MeetingRef{};
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace movrel_desktop_lib::detect::rules
