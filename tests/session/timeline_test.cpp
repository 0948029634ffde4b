// Call ends, continuation, the maximum length, sleep and wake, as timelines on a fake clock.
#include "session/harness.hpp"

namespace movrel_desktop_lib::session::testing {
namespace {

using Timeline = SessionHarness;
using E = SessionEvent;
using V = std::vector<std::string>;

TEST_F(Timeline, ACallOfTheSameAppThatStartedJustBeforeTheEndContinuesAtOnce) {
  run({
      {0, started(call("zoom")), kStartZoom},
      {50'000, started(call("zoom2", CallApp::Zoom, AppSurface::Desktop, std::nullopt, 43)), {}},
      // The end is reported late, as detection does; the gap runs from the end to now.
      {75'000, ended("zoom", 60'000), {"cut 60000", "stop", "resume 75000", "start mic+call zoom2/43"}},
  });
  EXPECT_EQ(facts().gaps, (std::vector<Gap>{{60'000, 75'000, GapReason::AppSwitch}}));
  EXPECT_TRUE(facts().app_switches.empty());
  EXPECT_FALSE(facts().call_ended_ms);
  EXPECT_EQ(facts().current_call->app_id, "zoom2");
  EXPECT_EQ(facts().app_id, "zoom");
}

TEST_F(Timeline, ACallThatStartedLongerBeforeTheEndIsANewMeetingOnceTheWaitRunsOut) {
  run({
      {0, started(call("zoom")), kStartZoom},
      {44'999, started(call("zoom2", CallApp::Zoom, AppSurface::Desktop, std::nullopt, 43)), {}},
      {60'000, ended("zoom", 60'000), {"cut 60000", "stop"}},
      {179'999, E::Tick{}, {}},
      {180'000, E::Tick{}, {"finish m1 @60000", "start mic+call zoom2/43", "queue m2"}},
  });
}

TEST_F(Timeline, ADroppedCallThatComesBackWithinTheWaitIsOneMeeting) {
  run({
      {0, started(call("zoom")), kStartZoom},
      {60'000, ended("zoom", 60'000), {"cut 60000", "stop"}},
      {179'999, started(call("zoom")), {"resume 179999", "start mic+call zoom/42"}},
  });
  EXPECT_EQ(facts().gaps, (std::vector<Gap>{{60'000, 179'999, GapReason::AppSwitch}}));
  EXPECT_EQ(session_.finished.size(), 0u);
}

TEST_F(Timeline, ADroppedCallThatComesBackAfterTheWaitIsTwoMeetings) {
  run({
      {0, started(call("zoom")), kStartZoom},
      {60'000, ended("zoom", 60'000), {"cut 60000", "stop"}},
      {180'000, started(call("zoom")), {"finish m1 @60000", "start mic+call zoom/42", "queue m2"}},
  });
}

TEST_F(Timeline, AMeetingMovedFromATabToTheAppKeepsGoingWithAnAppSwitch) {
  run({
      {0, started(call("chrome", CallApp::Teams, AppSurface::Browser, "standup")),
       {"start mic+call chrome/42", "queue m1"}},
      {10'000, ended("chrome", 10'000), {"cut 10000", "stop"}},
      {12'000, started(call("teams", CallApp::Teams, AppSurface::Desktop, "standup", 7)),
       {"resume 12000", "start mic+call teams/7"}},
  });
  EXPECT_EQ(facts().app_switches, (std::vector<AppSwitch>{{12'000, CallApp::Teams, AppSurface::Desktop}}));
  EXPECT_EQ(facts().app_id, "chrome");
  EXPECT_EQ(facts().current_call, (meta::CurrentCall{CallApp::Teams, AppSurface::Desktop, "teams"}));
}

// Calls that are not the ended meeting: the old one is finished and the new one considered anew.
TEST_F(Timeline, AnotherMeetingOrAnotherAppEndsTheWait) {
  const std::vector<DetectedCall> others = {
      call("zoom", CallApp::Zoom, AppSurface::Desktop, "retro"),  // same app, another title key
      call("teams", CallApp::Teams),                              // another call app
      call("teams", CallApp::Teams, AppSurface::Desktop, "standupx"),
  };
  for (const auto& other : others) {
    machine::Session s(env("user-1"), [n = 0]() mutable { return fmt::format("m{}", ++n); });
    s.mode = RecordMode::Auto;
    s.handle(started(call("zoom", CallApp::Zoom, AppSurface::Desktop, "standup")), clock_);
    s.handle(ended("zoom", clock_.mono_ms() - kT0), clock_);
    std::vector<std::string> got;
    for (const auto& c : s.handle(started(other), clock_)) got.push_back(describe(c));
    EXPECT_EQ(got, (V{"finish m1 @0", fmt::format("start mic+call {}/42", other.app_key), "queue m2"}))
        << other.app_key << " " << other.title_key.value_or("");
  }
}

TEST_F(Timeline, AFinalEndFinishesAtOnce) {
  run({
      {0, started(call("zoom")), kStartZoom},
      {5'000, ended("zoom", 5'000, true), {"cut 5000", "stop", "finish m1 @5000"}},
      {6'000, ended("teams", 6'000, true), {}},
  });
  EXPECT_EQ(facts().call_ended_ms, 5'000u);
}

TEST_F(Timeline, TheMaximumLengthSplitsIntoANewMeetingOfTheSameKind) {
  const std::uint64_t max = machine::kMaxLengthMs;
  run({
      {0, started(call("zoom")), kStartZoom},
      {1'000, E::MarkPrivate{}, {"private m1"}},
      {2'000, E::Control{kT0 + 2'000, 0}, {"pause 2000"}},
      {max - 1, E::Tick{}, {}},
      {max, E::Tick{},
       {"cut 28740000", "stop", "finish m1 @28740000", "start mic+call zoom/42", "queue m2", "pause 0"}},
  });
  const auto& old = session_.finished.at(0);
  EXPECT_EQ(old.pauses, (std::vector<TimeSpan>{{2'000, max}}));
  const auto& next = facts();
  EXPECT_EQ(next.local_id, "m2");
  EXPECT_EQ(next.trigger, RecordTrigger::Auto);
  EXPECT_TRUE(next.is_private);
  EXPECT_TRUE(next.paused);
  EXPECT_EQ(next.pause_open, 0u);
  EXPECT_EQ(next.origin_mono_ms, kT0 + max);
  EXPECT_FALSE(session_.private_next);
}

// The split point is the offset the old meeting ends at and the new one begins at: a piece noted for
// the old meeting stays there, one for the new meeting starts at its own 0.
TEST_F(Timeline, TheSplitLosesOrDoublesNoPiece) {
  const std::uint64_t max = machine::kMaxLengthMs;
  run({
      {0, E::RecordNow{}, {"start mic", "queue m1"}},
      {max, E::Tick{}, {"cut 28740000", "stop", "finish m1 @28740000", "start mic", "queue m2"}},
  });
  session_.note_piece("m1", {pieces::Track::Mic, 47, max - 600'000, 600'000});
  session_.note_piece("m2", {pieces::Track::Mic, 0, 0, 600'000});
  EXPECT_EQ(session_.finished.at(0).pieces.size(), 1u);
  EXPECT_EQ(facts().pieces.size(), 1u);
  const auto body = meta::finish_body(session_.finished.at(0), max);
  EXPECT_EQ(body.pieces.mic, 48u);
  EXPECT_EQ(body.ended_at - body.meta.started_at, std::chrono::milliseconds(max));
  EXPECT_EQ(facts().started_at, session_.finished.at(0).started_at + std::chrono::milliseconds(max));
}

TEST_F(Timeline, AContinuationPastTheMaximumLengthStartsANewMeetingInstead) {
  const std::uint64_t max = machine::kMaxLengthMs;
  run({
      {0, started(call("zoom")), kStartZoom},
      {max - 40'000, ended("zoom", max - 40'000), {"cut 28700000", "stop"}},
      {max, started(call("zoom")), {"finish m1 @28700000", "start mic+call zoom/42", "queue m2"}},
  });
}

TEST_F(Timeline, AShortSleepWithTheCallStillOnContinuesWithASleepGap) {
  run({
      {0, started(call("zoom")), kStartZoom},
      {100'000, E::WillSleep{kT0 + 100'000}, {"cut 100000", "stop"}},
      {100'001, E::WillSleep{kT0 + 100'001}, {}},
      {114'999, E::DidWake{}, {"resume 114999", "start mic+call zoom/42"}},
  });
  EXPECT_EQ(facts().gaps, (std::vector<Gap>{{100'000, 114'999, GapReason::Sleep}}));
}

TEST_F(Timeline, ASleepLongerThanTenMinutesFinishesAtTheSleepAndForgetsTheCalls) {
  run({
      {0, started(call("zoom")), kStartZoom},
      {100'000, E::WillSleep{kT0 + 100'000}, {"cut 100000", "stop"}},
      {700'001, E::DidWake{}, {"finish m1 @100000"}},
  });
  EXPECT_TRUE(session_.calls.empty());
  EXPECT_TRUE(session_.started.empty());
}

TEST_F(Timeline, AWakeWithoutTheCallWaitsThenContinuesOrFinishes) {
  run({
      {0, started(call("zoom")), kStartZoom},
      {100'000, E::WillSleep{kT0 + 100'000}, {"cut 100000", "stop"}},
      {160'000, E::DidWake{}, {}},
      {189'999, E::Tick{}, {}},
      {190'000, E::Tick{}, {"resume 160000", "start mic+call zoom/42"}},
      {200'000, E::WillSleep{kT0 + 200'000}, {"cut 200000", "stop"}},
      {260'000, ended("zoom", 260'000), {}},
      {270'000, E::DidWake{}, {}},
      {300'000, E::Tick{}, {"finish m1 @200000"}},
  });
  EXPECT_EQ(session_.finished.at(0).gaps, (std::vector<Gap>{{100'000, 160'000, GapReason::Sleep}}));
}

TEST_F(Timeline, TheMeetingsCallSeenDuringTheGraceContinuesIt) {
  run({
      {0, started(call("zoom")), kStartZoom},
      {100'000, E::WillSleep{kT0 + 100'000}, {"cut 100000", "stop"}},
      {110'000, ended("zoom", 100'000), {}},
      {130'000, E::DidWake{}, {}},
      {135'000, started(call("teams", CallApp::Teams)), {}},  // another meeting waits
      {140'000, started(call("zoom")), {"resume 130000", "start mic+call zoom/42"}},
  });
}

TEST_F(Timeline, AnInPersonRecordingPutToSleepFinishesOnAnyWake) {
  run({
      {0, E::RecordNow{}, {"start mic", "queue m1"}},
      {10'000, E::WillSleep{kT0 + 10'000}, {"cut 10000", "stop"}},
      {11'000, E::DidWake{}, {"finish m1 @10000"}},
  });
}

TEST_F(Timeline, ASleepThatNeverWakesFinishesAfterTenMinutes) {
  run({
      {0, started(call("zoom")), kStartZoom},
      {10'000, E::WillSleep{kT0 + 10'000}, {"cut 10000", "stop"}},
      {610'000, E::Tick{}, {}},
      {610'001, E::Tick{}, {"finish m1 @10000"}},
  });
}

// Sleep is measured on the monotonic clock alone: a wall clock moved or set back changes nothing.
TEST_F(Timeline, TheWallClockPlaysNoPartInSleep) {
  run({{0, started(call("zoom")), kStartZoom}, {10'000, E::WillSleep{kT0 + 10'000}, {"cut 10000", "stop"}}});
  clock_.set_wall(clock_.wall() + std::chrono::hours(3));
  EXPECT_EQ(at(20'000, E::DidWake{}), (V{"resume 20000", "start mic+call zoom/42"}));
  at(30'000, E::WillSleep{kT0 + 30'000});
  clock_.set_wall(clock_.wall() - std::chrono::hours(5));
  EXPECT_EQ(at(40'000, E::DidWake{}), (V{"resume 40000", "start mic+call zoom/42"}));
  at(50'000, E::WillSleep{kT0 + 50'000});
  clock_.set_wall(clock_.wall() - std::chrono::hours(1));
  EXPECT_EQ(at(700'000, E::DidWake{}), (V{"finish m1 @50000"}));
}

TEST_F(Timeline, APausedRecordingThatContinuesIsStillPaused) {
  run({
      {0, started(call("zoom")), kStartZoom},
      {10'000, E::Control{kT0 + 10'000, 0}, {"pause 10000"}},
      {20'000, E::WillSleep{kT0 + 20'000}, {"cut 20000", "stop"}},
      {25'000, E::DidWake{}, {"resume 25000", "pause 25000", "start mic+call zoom/42"}},
  });
  EXPECT_EQ(facts().pauses, (std::vector<TimeSpan>{{10'000, 20'000}}));
  EXPECT_EQ(facts().pause_open, 25'000u);
  EXPECT_TRUE(facts().paused);
}

TEST_F(Timeline, AContinuationUnderAnotherAccountStartsAfresh) {
  run({
      {0, started(call("zoom")), kStartZoom},
      {10'000, ended("zoom", 10'000), {"cut 10000", "stop"}},
  });
  session_.env.account_user_id = "user-2";
  EXPECT_EQ(at(20'000, started(call("zoom"))), (V{"finish m1 @10000", "start mic+call zoom/42", "queue m2"}));
  EXPECT_EQ(facts().account_user_id, "user-2");
}

TEST_F(Timeline, AFullQueueLetsTheRecordingGoOnButStartsNothingNew) {
  run({
      {0, started(call("zoom")), kStartZoom},
      {10'000, E::QueueFull{true}, {}},
      {20'000, E::Tick{}, {}},
      {30'000, ended("zoom", 30'000, true), {"cut 30000", "stop", "finish m1 @30000"}},
      {40'000, started(call("teams", CallApp::Teams)), {}},
      {50'000, E::QueueFull{false}, {}},
      {60'000, E::RecordNow{}, {"start mic+call teams/42", "queue m2"}},
  });
}

}  // namespace
}  // namespace movrel_desktop_lib::session::testing
