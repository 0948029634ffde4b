// The user's pause, resume, stop, discard and mark-private; a meeting deleted on the service; a full
// queue and a low disk.
#include "session/harness.hpp"

namespace movrel_desktop_lib::session::testing {
namespace {

using Controls = SessionHarness;
using E = SessionEvent;
using V = std::vector<std::string>;

E control(std::uint64_t at_rel, std::uint8_t action) { return E::Control{kT0 + at_rel, action}; }

TEST_F(Controls, PauseAndResumeActAtTheRequestNeverInTheFutureNorBeforeTheLatestGap) {
  run({
      {0, started(call("zoom")), kStartZoom},
      {50'000, started(call("zoom2", CallApp::Zoom, AppSurface::Desktop, std::nullopt, 43)), {}},
      {75'000, ended("zoom", 60'000), {"cut 60000", "stop", "resume 75000", "start mic+call zoom2/43"}},
      {80'000, control(70'000, 0), {"pause 75000"}},  // asked before the gap's end
      {81'000, control(70'000, 0), {}},               // already paused
      {90'000, control(95'000, 1), {"unpause 90000"}},  // asked "later than now"
      {91'000, control(91'000, 1), {}},                 // not paused
      {92'000, control(92'000, 0), {"pause 92000"}},
      {92'000, control(92'000, 1), {"unpause 92000"}},  // an empty pause leaves no span
  });
  EXPECT_EQ(facts().pauses, (std::vector<TimeSpan>{{75'000, 90'000}}));
  EXPECT_FALSE(facts().paused || facts().pause_open);
}

TEST_F(Controls, PauseIsIgnoredOutsideARecording) {
  run({
      {0, control(0, 0), {}},
      {1, started(call("zoom")), kStartZoom},
      {10, ended("zoom", 10), {"cut 9", "stop"}},
      {20, control(20, 0), {}},
  });
}

TEST_F(Controls, StopFinishesAndKeepsTheRunningCallFromStartingAgainUntilItEnds) {
  session_.mode = RecordMode::Ask;
  run({
      {0, started(call("zoom")), {"ask zoom"}},
      {0, E::AskAnswered{true}, {"hide", "start mic+call zoom/42", "queue m1"}},
      {10'000, control(9'000, 2), {"cut 9000", "stop", "finish m1 @9000"}},
      {11'000, started(call("zoom")), {}},
      {12'000, E::Tick{}, {}},
      {13'000, ended("zoom", 13'000), {}},
      {14'000, started(call("zoom")), {"ask zoom"}},
  });
}

TEST_F(Controls, StopWhileEndingKeepsTheMeetingsCallAwayForTheRestOfTheWait) {
  run({
      {0, started(call("zoom")), kStartZoom},
      {10'000, ended("zoom", 10'000), {"cut 10000", "stop"}},
      {20'000, E::Stop{}, {"finish m1 @10000"}},
      {129'999, started(call("zoom")), {}},
  });
  EXPECT_EQ(session_.decide(call("zoom")), machine::Decision::None);
  at(130'000, E::Tick{});
  EXPECT_EQ(session_.decide(call("zoom")), machine::Decision::Start);
}

TEST_F(Controls, StopWhileWaitingFinishesAtTheAudiosEnd) {
  run({
      {0, started(call("zoom")), kStartZoom},
      {10'000, E::WillSleep{kT0 + 10'000}, {"cut 10000", "stop"}},
      {20'000, control(20'000, 3), {"finish m1 @10000"}},
  });
  EXPECT_EQ(session_.suppressions, (std::vector<machine::Suppression>{{std::nullopt, "zoom"}}));
  EXPECT_EQ(on(E::Stop{}), V{}) << "idle: nothing";
}

TEST_F(Controls, DiscardDropsTheMeetingWithoutAFinish) {
  run({
      {0, E::RecordNow{}, {"start mic", "queue m1"}},
      {10'000, E::Discard{}, {"stop", "discard m1"}},
      {20'000, E::Discard{}, {}},
  });
  EXPECT_TRUE(session_.suppressions.empty()) << "in person: no call to keep away";
  EXPECT_TRUE(session_.finished.empty());
  session_.note_piece("m1", {pieces::Track::Mic, 0, 0, 1});  // a late note finds nothing
  EXPECT_TRUE(session_.finished.empty());
}

TEST_F(Controls, DiscardKeepsTheCallAwayAsStopDoes) {
  run({
      {0, started(call("zoom")), kStartZoom},
      {10'000, E::Discard{}, {"stop", "discard m1"}},
      {11'000, started(call("teams", CallApp::Teams)), {"start mic+call teams/42", "queue m2"}},
      {20'000, ended("teams", 20'000), {"cut 9000", "stop"}},
      {30'000, E::Discard{}, {"discard m2"}},
  });
  EXPECT_EQ(session_.suppressions,
            (std::vector<machine::Suppression>{{std::nullopt, "zoom"}, {kT0 + 20'000 + 120'000, "teams"}}));
}

TEST_F(Controls, AMeetingDeletedOnTheServiceIsDiscardedOnlyWhenItIsTheHeldOne) {
  run({
      {0, started(call("zoom")), kStartZoom},
      {1'000, E::MeetingClosed{"m0"}, {}},
      {2'000, E::MeetingClosed{"m1"}, {"stop", "discard m1"}},
      {3'000, E::MeetingClosed{"m1"}, {}},
  });
}

TEST_F(Controls, MarkPrivateOnceForAHeldRecording) {
  run({
      {0, started(call("zoom")), kStartZoom},
      {1'000, E::MarkPrivate{}, {"private m1"}},
      {2'000, E::MarkPrivate{}, {}},
      {3'000, ended("zoom", 3'000), {"cut 3000", "stop"}},
      {4'000, E::MarkPrivate{}, {}},
  });
  EXPECT_TRUE(facts().is_private);
}

TEST_F(Controls, ALowDiskStopsTheRecordingAndBlocksEveryStartUntilItRecovers) {
  run({
      {0, started(call("zoom")), kStartZoom},
      {10'000, E::DiskLow{}, {"cut 10000", "stop", "finish m1 @10000"}},
      {11'000, started(call("teams", CallApp::Teams)), {}},
      {12'000, E::RecordNow{}, {}},
      {13'000, E::DiskOk{}, {}},
      {14'000, E::Tick{}, {}},  // nothing restarts by itself
      {15'000, E::RecordNow{}, {"start mic+call zoom/42", "queue m2"}},
  });
  EXPECT_EQ(session_.finished.size(), 1u);
}

TEST_F(Controls, ALowDiskWhileIdleGivesNothing) {
  EXPECT_EQ(on(E::DiskLow{}), V{});
  EXPECT_TRUE(session_.disk_low);
}

}  // namespace
}  // namespace movrel_desktop_lib::session::testing
