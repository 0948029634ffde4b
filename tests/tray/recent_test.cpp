// The recent meetings and the notes-ready line: which turn to ready makes a line, how long it is
// shown, and how often the service is asked, against the fake service on a settable clock.
#include <gtest/gtest.h>

#include "api/client.hpp"
#include "support/clock/fake_clock.hpp"
#include "support/fake_service/fake_service.hpp"
#include "support/fake_service/tokens.hpp"
#include "tray/recent.hpp"

namespace movrel_desktop_lib::tray::recent {
namespace {

using api::types::DestinationType;
using api::types::MeetingStatus;
using testing::fake_service::Answer;
using testing::fake_service::FakeService;
using testing::fake_service::FakeTokens;
using testing::fake_service::Route;

api::types::RecentItem item(std::string id, MeetingStatus status, int started_min = 0) {
  api::types::RecentItem i;
  i.id = id;
  i.title = "Meeting " + id;
  i.status = status;
  i.started_at = *base::time::parse_rfc3339("2026-12-16T09:00:00Z") + std::chrono::minutes(started_min);
  i.duration_min = 30;
  i.url = "https://app.example.com/meetings/" + id;
  return i;
}

const clock::WallTime kNow{std::chrono::seconds(1'800'000'000)};

// The line's meeting after the answers in order, starting from `watched` meetings.
std::optional<std::string> line_after(const std::vector<std::string>& watched,
                                      const std::vector<std::vector<api::types::RecentItem>>& answers) {
  RecentState state;
  for (const auto& id : watched) state.known.try_emplace(id, MeetingStatus::Processing);
  for (const auto& a : answers) state.apply(a, kNow);
  if (!state.notes) return std::nullopt;
  return state.notes->first.meeting_id;
}

TEST(RecentState, WhichTurnMakesTheLine) {
  const struct {
    const char* name;
    std::vector<std::string> watched;
    std::vector<std::vector<api::types::RecentItem>> answers;
    std::optional<std::string> line;
  } cases[] = {
      {"watched while uploading, then ready", {"a"}, {{item("a", MeetingStatus::Ready)}}, "a"},
      {"seen uploading, then ready", {}, {{item("a", MeetingStatus::Uploading)}, {item("a", MeetingStatus::Ready)}}, "a"},
      {"first seen ready", {}, {{item("a", MeetingStatus::Ready)}}, std::nullopt},
      {"failed is no turn", {"a"}, {{item("a", MeetingStatus::Failed)}}, std::nullopt},
      {"ready twice gives one turn", {}, {{item("a", MeetingStatus::Recording)}, {item("a", MeetingStatus::Ready)},
                                           {item("a", MeetingStatus::Ready), item("b", MeetingStatus::Ready)}}, "a"},
      {"the later start wins",
       {"a", "b"},
       {{item("b", MeetingStatus::Ready, 10), item("a", MeetingStatus::NeedsReview, 20)}},
       "a"},
      {"equal starts: the later listed wins",
       {"a", "b"},
       {{item("b", MeetingStatus::Ready, 10), item("a", MeetingStatus::Ready, 10)}},
       "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(line_after(c.watched, c.answers), c.line);
  }
}

TEST(RecentState, TheLineCarriesReviewDestinationsAndDuration) {
  RecentState state;
  state.known["a"] = MeetingStatus::Processing;
  state.known["b"] = MeetingStatus::Processing;
  auto a = item("a", MeetingStatus::NeedsReview);
  a.sent_to = {{DestinationType::Email, "Team", api::types::DeliveryStatus::Pending},
               {DestinationType::Ams, "Sales", api::types::DeliveryStatus::Pending}};
  state.apply({a}, kNow);
  EXPECT_EQ(state.notes->first,
            (snapshot::NotesReady{"a", "Meeting a", a.url,
                                  std::vector<std::pair<DestinationType, std::string>>{{DestinationType::Email, "Team"},
                                                                                       {DestinationType::Ams, "Sales"}},
                                  30, true}));
  auto b = item("b", MeetingStatus::Ready);
  b.duration_min.reset();
  state.apply({b}, kNow);
  EXPECT_EQ(state.notes->first, (snapshot::NotesReady{"b", "Meeting b", b.url, std::nullopt, 0, false}));
  EXPECT_EQ(state.items, std::vector{b});
}

class PollerTest : public ::testing::Test {
 protected:
  PollerTest()
      : tokens(std::make_shared<FakeTokens>(fake)),
        poller(RecentPoller::create(api::client::HttpDeviceApi::with_limits(fake.base_url(), tokens, clock, {}),
                                    clock)) {}

  void poll(bool woken) {
    poller->poll(woken, [this] { return signed_in; }, [this] { ++changes; });
  }
  std::size_t asked() const { return fake.requests(Route::Recent).size(); }

  FakeService fake;
  std::shared_ptr<FakeTokens> tokens;
  std::shared_ptr<testing::FakeClock> clock = testing::make_fake_clock();
  std::shared_ptr<RecentPoller> poller;
  bool signed_in = true;
  int changes = 0;
};

TEST_F(PollerTest, AWatchedMeetingTurningReadyShowsTheLineForTwoHours) {
  fake.set_recent({item("s1", MeetingStatus::Uploading), item("s2", MeetingStatus::Ready)});
  poller->watch("s3");
  poll(false);
  EXPECT_EQ(poller->items().size(), 2u);
  EXPECT_EQ(poller->notes_ready(), std::nullopt);
  EXPECT_EQ(changes, 1);

  fake.set_recent({item("s3", MeetingStatus::Ready), item("s1", MeetingStatus::Uploading)});
  clock->advance(60'000);
  poll(false);
  ASSERT_TRUE(poller->notes_ready().has_value());
  EXPECT_EQ(poller->notes_ready()->meeting_id, "s3");
  clock->advance(7'199'999);
  EXPECT_TRUE(poller->notes_ready().has_value());
  clock->advance(1);
  EXPECT_EQ(poller->notes_ready(), std::nullopt);
  // A clock set back makes the line young again: it was never removed.
  clock->set_wall(clock->wall() - std::chrono::hours(3));
  EXPECT_TRUE(poller->notes_ready().has_value());
}

TEST_F(PollerTest, DismissRecordingStartAndClearEachEndTheLine) {
  const std::function<void(RecentPoller&)> enders[] = {
      [](RecentPoller& p) { p.dismiss(); },
      [](RecentPoller& p) { p.recording_started(); },
      [](RecentPoller& p) { p.clear(); },
  };
  for (const auto& end : enders) {
    poller->clear();
    poller->watch("s1");
    fake.set_recent({item("s1", MeetingStatus::Ready)});
    poll(true);
    ASSERT_TRUE(poller->notes_ready().has_value());
    end(*poller);
    EXPECT_EQ(poller->notes_ready(), std::nullopt);
  }
}

TEST_F(PollerTest, AskingIsThrottledFromTheStartOfTheLastAsk) {
  fake.set_recent({item("s1", MeetingStatus::Ready)});
  poll(true);
  poll(true);  // the popover opened twice
  EXPECT_EQ(asked(), 1u);
  clock->advance(9'999);
  poll(true);
  EXPECT_EQ(asked(), 1u);
  clock->advance(1);
  poll(true);
  EXPECT_EQ(asked(), 2u);
  // Idle: once a minute.
  clock->advance(59'999);
  poll(false);
  EXPECT_EQ(asked(), 2u);
  clock->advance(1);
  poll(false);
  EXPECT_EQ(asked(), 3u);
  // A failed ask counts as an ask and leaves the list as it was.
  fake.script(Route::Recent, Answer::error(500, "internal"));
  clock->advance(60'000);
  poll(false);
  EXPECT_EQ(asked(), 4u);
  EXPECT_EQ(poller->items().size(), 1u);
  clock->advance(59'000);
  poll(false);
  EXPECT_EQ(asked(), 4u);
  // An account change forgets the last ask.
  poller->clear();
  poll(true);
  EXPECT_EQ(asked(), 5u);
  // A clock that went backwards is no time passed.
  clock->set_mono(clock->mono_ms() - 5'000);
  poll(true);
  EXPECT_EQ(asked(), 5u);
}

TEST_F(PollerTest, SigningOutEmptiesTheListOnce) {
  fake.set_recent({item("s1", MeetingStatus::Ready)});
  poll(false);
  ASSERT_EQ(changes, 1);
  signed_in = false;
  for (int i = 0; i < 3; ++i) {
    clock->advance(60'000);
    poll(false);
  }
  EXPECT_EQ(changes, 2);
  EXPECT_TRUE(poller->items().empty());
  EXPECT_EQ(asked(), 1u);
}

}  // namespace
}  // namespace movrel_desktop_lib::tray::recent
