#include <gtest/gtest.h>

#include "detect/ask.hpp"
#include "detect/tracker.hpp"

namespace movrel_desktop_lib::detect::tracker {
namespace {

using api::types::CallApp;
using rules::DetectedCall;
using rules::MeetingRef;
using Events = std::vector<TrackerEvent>;

DetectedCall call(std::string key, CallApp app = CallApp::Zoom, std::optional<MeetingRef> meeting = std::nullopt,
                  std::optional<std::string> title_key = std::nullopt) {
  return DetectedCall{.app_key = std::move(key), .app_label = "x", .title_key = std::move(title_key),
                      .meeting = std::move(meeting), .pid = 1, .app = app};
}

MeetingRef id(std::string v) { return MeetingRef{std::nullopt, std::move(v)}; }

TEST(CallTracker, StartsOnTheSecondConsecutiveSighting) {
  CallTracker t;
  auto a = call("zoom");
  auto second = a;
  second.title = "Design - Zoom";
  EXPECT_EQ(t.observe({a, a}, 0), Events{});
  EXPECT_EQ(t.observe({second}, 2000), (Events{Started{second}}));
  EXPECT_EQ(t.observe({a}, 4000), Events{});

  CallTracker gap;
  gap.observe({a}, 0);
  gap.observe({}, 2000);  // dropped: a first sighting must be followed at once
  EXPECT_EQ(gap.observe({a}, 4000), Events{});
  EXPECT_EQ(gap.observe({a}, 6000), (Events{Started{a}}));
}

TEST(CallTracker, EndsAfterFifteenIdleSeconds) {
  CallTracker t;
  const auto a = call("zoom");
  t.observe({a}, 0);
  t.observe({a}, 2000);
  EXPECT_EQ(t.observe({}, 16'999), Events{});
  EXPECT_EQ(t.observe({}, 17'000), (Events{Ended{"zoom", 2000, false}}));
  EXPECT_TRUE(t.entries().empty());
}

TEST(CallTracker, ANewCallOfTheSameAppSupersedesAnUnseenOne) {
  CallTracker t;
  const auto a = call("chrome", CallApp::Meet, id("aaa-aaaa-aaa"));
  const auto b = call("chrome", CallApp::Meet, id("bbb-bbbb-bbb"));
  t.observe({a}, 0);
  t.observe({a}, 2000);
  EXPECT_EQ(t.observe({b}, 4000), Events{});
  EXPECT_EQ(t.observe({b}, 6000), (Events{Ended{"chrome", 2000, true}, Started{b}}));

  // Still seen: not superseded.
  CallTracker both;
  both.observe({a}, 0);
  both.observe({a}, 2000);
  both.observe({a, b}, 4000);
  EXPECT_EQ(both.observe({a, b}, 6000), (Events{Started{b}}));
}

TEST(CallTracker, IdentityIsCompletedNotReplaced) {
  CallTracker t;
  const auto named = call("chrome", CallApp::Teams, MeetingRef{"weekly", std::nullopt});
  const auto with_id = call("chrome", CallApp::Teams, MeetingRef{std::nullopt, "42"});
  const auto other_id = call("chrome", CallApp::Teams, MeetingRef{"weekly", "43"});
  t.observe({named}, 0);
  EXPECT_EQ(t.observe({with_id}, 2000), (Events{Started{with_id}}));
  EXPECT_EQ(t.entries()[0].meeting, (MeetingRef{"weekly", "42"}));
  EXPECT_TRUE(t.entries()[0].matches(call("chrome", CallApp::Teams, MeetingRef{"weekly planning", std::nullopt})));
  EXPECT_FALSE(t.entries()[0].matches(other_id));
}

TEST(CallTracker, DerivedIdentityFromTheTitleKey) {
  CallTracker t;
  t.observe({call("chrome", CallApp::Meet, std::nullopt, "abc-defg-hij")}, 0);
  EXPECT_EQ(t.entries()[0].derived, id("abc-defg-hij"));
  EXPECT_FALSE(t.entries()[0].matches(call("chrome", CallApp::Meet, id("xyz-abcd-efg"))));
  EXPECT_TRUE(t.entries()[0].matches(call("chrome", CallApp::Meet, id("abc-defg-hij"))));

  CallTracker words;
  words.observe({call("chrome", CallApp::Teams, std::nullopt, "weekly sync")}, 0);
  const auto& e = words.entries()[0];
  EXPECT_TRUE(e.matches(call("chrome", CallApp::Teams, MeetingRef{"weekly sync planning", std::nullopt})));
  EXPECT_FALSE(e.matches(call("chrome", CallApp::Teams, MeetingRef{"weekly synchro", std::nullopt})));
  EXPECT_FALSE(e.matches(call("chrome", CallApp::Zoom)));
}

TEST(AskBook, States) {
  ask::AskBook book;
  auto c = call("com.acme");
  EXPECT_FALSE(book.should_ask(c, 0));  // no ask flag
  c.ask = true;
  EXPECT_TRUE(book.should_ask(c, 0));
  book.asked(c);
  auto same_key = call("com.acme");
  same_key.ask = true;
  EXPECT_FALSE(book.should_ask(same_key, 0));
  book.expired(c, 1000);
  EXPECT_FALSE(book.should_ask(c, 60'999));
  EXPECT_TRUE(book.should_ask(c, 61'000));
  book.decline("com.acme");
  book.expired(c, 2000);
  EXPECT_FALSE(book.should_ask(c, 1'000'000));
  book.forget("com.acme");
  EXPECT_TRUE(book.should_ask(c, 0));
  book.expired(c, std::numeric_limits<std::uint64_t>::max() - 5);
  EXPECT_EQ(*book.state("com.acme"), ask::State{ask::Snoozed{std::numeric_limits<std::uint64_t>::max()}});
}

}  // namespace
}  // namespace movrel_desktop_lib::detect::tracker
