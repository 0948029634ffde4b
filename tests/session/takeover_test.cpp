// A recording left unfinished by a crash: taken over and continued, or finished at once.
#include <functional>

#include "base/log.hpp"
#include "session/harness.hpp"

namespace movrel_desktop_lib::session::testing {
namespace {

using E = SessionEvent;
using V = std::vector<std::string>;

// The facts a crash left behind: a Zoom call recorded since ten minutes before the harness's now
// (2027-01-15T08:00:00Z), its call still running at the crash.
constexpr const char* kCrashed = R"({
  "localId": "crash1",
  "accountUserId": "user-1",
  "startedAt": "2027-01-15T07:50:00Z",
  "originMonoMs": 123456,
  "trigger": "auto",
  "app": "zoom",
  "surface": "desktop",
  "appId": "zoom",
  "currentCall": {"app": "zoom", "surface": "desktop", "appId": "zoom"},
  "appLabel": "Zoom",
  "windowTitle": "Zoom Meeting",
  "titleKey": null,
  "tracks": ["mic", "call"],
  "private": false,
  "pieces": [{"track": "mic", "n": 0, "startOffsetMs": 0, "durationMs": 300000}],
  "callEndedMs": null,
  "paused": false
})";

constexpr std::uint64_t kElapsed = 600'000;  // since "startedAt"
constexpr std::uint64_t kStoredEnd = 300'000;

class Takeover : public SessionHarness {
 protected:
  static meta::RecordingFacts crashed() { return *meta::parse_facts(kCrashed); }

  V report(meta::RecordingFacts facts, std::uint64_t end_ms = kStoredEnd) {
    const std::string id = facts.local_id;
    session_.staged = std::move(facts);
    return on(E::Unfinished{machine::UnfinishedMeeting{id, end_ms}});
  }
};

TEST_F(Takeover, AMeetingWhoseCallRanIsTakenOverAndContinuedWithACrashGap) {
  ASSERT_EQ(report(crashed()), V{});
  const auto* w = std::get_if<machine::Waiting>(&session_.phase);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->deadline, kT0 + 30'000);
  EXPECT_EQ(w->end_ms, kStoredEnd);
  EXPECT_EQ(w->resume_ms, kElapsed);
  EXPECT_EQ(w->why, GapReason::Crash);
  EXPECT_EQ(w->rec.facts.origin_mono_ms, kT0 - kElapsed) << "offsets keep counting from the wall-clock start";
  EXPECT_EQ(*w->rec.call, machine::placeholder_call(crashed()));
  EXPECT_EQ(at(29'999, started(call("zoom"))), (V{"resume 600000", "start mic+call zoom/42"}));
  EXPECT_EQ(facts().gaps, (std::vector<Gap>{{kStoredEnd, kElapsed, GapReason::Crash}}));
  EXPECT_FALSE(session_.staged);
}

TEST_F(Takeover, WithoutItsCallWithinTheGraceTheMeetingIsFinishedAtTheStoredEnd) {
  ASSERT_EQ(report(crashed()), V{});
  run({
      {10'000, started(call("teams", CallApp::Teams)), {}},
      {29'999, E::Tick{}, {}},
      {30'000, E::Tick{}, {"finish crash1 @300000", "start mic+call teams/42", "queue m1"}},
  });
}

// Every way a meeting is finished at once instead, and the limits just inside.
TEST_F(Takeover, EachConditionOfTheTakeOver) {
  struct Case {
    const char* name;
    std::function<void(meta::RecordingFacts&, machine::Session&)> change;
    std::uint64_t stored_end;
    V want;  // empty: taken over
  };
  using F = meta::RecordingFacts;
  using S = machine::Session;
  const std::vector<Case> cases = {
      {"a break of exactly ten minutes", [](F&, S&) {}, 0, {}},
      {"a break of ten minutes and 1 ms", [](F& f, S&) { f.started_at -= std::chrono::milliseconds(1); }, 0,
       {"finish crash1 @300000"}},
      {"call ended 120,000 ms ago", [](F& f, S&) { f.call_ended_ms = 480'000; }, kStoredEnd, {}},
      {"call ended 120,001 ms ago", [](F& f, S&) { f.call_ended_ms = 479'999; }, kStoredEnd, {"finish crash1 @479999"}},
      {"in person", [](F& f, S&) { f.tracks = {pieces::Track::Mic}; }, kStoredEnd, {"finish crash1 @300000"}},
      {"another user signed in", [](F&, S& s) { s.env.account_user_id = "user-2"; }, kStoredEnd,
       {"finish crash1 @300000"}},
      {"nobody signed in", [](F&, S& s) { s.env.account_user_id.clear(); }, kStoredEnd, {"finish crash1 @300000"}},
      {"the recorder is busy", [](F&, S& s) { s.phase = machine::Ending{}; }, kStoredEnd, {"finish crash1 @300000"}},
  };
  for (const auto& c : cases) {
    machine::Session s(env("user-1"), [] { return std::string("m1"); });
    auto f = crashed();
    c.change(f, s);
    s.staged = f;
    std::vector<std::string> got;
    for (const auto& cmd : s.handle(E::Unfinished{machine::UnfinishedMeeting{"crash1", c.stored_end}}, clock_)) {
      got.push_back(describe(cmd));
    }
    EXPECT_EQ(got, c.want) << c.name;
    if (c.want.empty()) {
      EXPECT_TRUE(std::holds_alternative<machine::Waiting>(s.phase)) << c.name;
    }
  }
}

TEST_F(Takeover, AClockSetBackStillContinuesAfterTheStoredAudio) {
  clock_.set_wall(clock_.wall() - std::chrono::hours(2));
  ASSERT_EQ(report(crashed()), V{});
  const auto* w = std::get_if<machine::Waiting>(&session_.phase);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->resume_ms, kStoredEnd);
  EXPECT_EQ(w->rec.facts.origin_mono_ms, kT0 - kStoredEnd);
  EXPECT_EQ(at(1'000, started(call("zoom"))), (V{"resume 300000", "start mic+call zoom/42"}));
  EXPECT_EQ(facts().gaps, (std::vector<Gap>{{kStoredEnd, kStoredEnd, GapReason::Crash}}));
}

TEST_F(Takeover, AfterARebootTheMeetingIsFinished) {
  // The monotonic clock counts from the boot: less than the meeting's age means a restart since.
  movrel_desktop_lib::testing::FakeClock booted(kElapsed - 1, clock_.wall());
  machine::Session s(env("user-1"), [] { return std::string("m1"); });
  s.staged = crashed();
  const auto cmds = s.handle(E::Unfinished{machine::UnfinishedMeeting{"crash1", kStoredEnd}}, booted);
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(describe(cmds[0]), "finish crash1 @300000");
}

TEST_F(Takeover, APauseOpenAtTheCrashEndsAtTheStoredEndAndReopensOnContinuing) {
  auto f = crashed();
  f.pause_open = 250'000;
  f.paused = false;  // an open pause is enough to count as paused
  report(f);
  EXPECT_EQ(at(1'000, started(call("zoom"))), (V{"resume 600000", "pause 600000", "start mic+call zoom/42"}));
  EXPECT_EQ(facts().pauses, (std::vector<TimeSpan>{{250'000, kStoredEnd}}));
  EXPECT_EQ(facts().pause_open, 600'000u);
  EXPECT_TRUE(facts().paused);
}

TEST_F(Takeover, AReportWithoutItsFactsOnlyLogs) {
  base::log::Capture logs;
  EXPECT_EQ(on(E::Unfinished{std::nullopt}), V{});
  EXPECT_TRUE(logs.records().empty());
  ASSERT_EQ(report(crashed()), V{});
  EXPECT_EQ(on(E::Unfinished{machine::UnfinishedMeeting{"crash1", kStoredEnd}}), V{});
  EXPECT_TRUE(logs.has("an unfinished meeting was reported with no facts to finish it", machine::kTarget));
  logs.clear();
  session_.staged = crashed();
  EXPECT_EQ(on(E::Unfinished{machine::UnfinishedMeeting{"other", kStoredEnd}}), V{});
  EXPECT_FALSE(session_.staged) << "facts of another meeting are dropped";
  EXPECT_TRUE(logs.has("an unfinished meeting was reported with no facts to finish it", machine::kTarget));
}

TEST_F(Takeover, ThePlaceholderCallComesFromTheFacts) {
  auto f = crashed();
  f.current_call.reset();
  f.surface.reset();
  f.title_key = "standup";
  const auto c = machine::placeholder_call(f);
  EXPECT_EQ(c.app_key, "zoom");
  EXPECT_EQ(c.app, CallApp::Zoom);
  EXPECT_EQ(c.surface, AppSurface::Desktop);
  EXPECT_EQ(c.app_label, "Zoom");
  EXPECT_EQ(c.title, "Zoom Meeting");
  EXPECT_EQ(c.title_key, "standup");
  EXPECT_EQ(c.pid, 0u);
  EXPECT_FALSE(c.ask || c.meeting);
  f.app_id.reset();
  EXPECT_EQ(machine::placeholder_call(f).app_key, "");
  f.current_call = meta::CurrentCall{CallApp::Teams, AppSurface::Browser, "chrome"};
  EXPECT_EQ(machine::placeholder_call(f).app_key, "chrome");
  EXPECT_EQ(machine::placeholder_call(f).surface, AppSurface::Browser);
}

}  // namespace
}  // namespace movrel_desktop_lib::session::testing
