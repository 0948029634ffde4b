// Starting recordings and asks, the running-call lists, the view and the note operations.
#include <functional>

#include "base/log.hpp"
#include "session/harness.hpp"

namespace movrel_desktop_lib::session::testing {
namespace {

using Start = SessionHarness;

// A new call while idle, under every setting and hold that decides it.
TEST_F(Start, ANewCallIsRecordedAskedAboutOrLeftByModeAndHolds) {
  struct Case {
    const char* name;
    std::function<void(machine::Session&)> setup;
    DetectedCall call;
    std::vector<std::string> want;
  };
  const auto wall = clock_.wall();
  const std::vector<Case> cases = {
      {"auto", [](auto&) {}, call("zoom"), {"start mic+call zoom/42", "queue m1"}},
      {"auto, ask flag", [](auto&) {}, asking(call("ext")), {"ask ext"}},
      {"ask mode", [](auto& s) { s.mode = RecordMode::Ask; }, call("zoom"), {"ask zoom"}},
      {"manual mode", [](auto& s) { s.mode = RecordMode::Manual; }, call("zoom"), {}},
      {"suppressed", [](auto& s) { s.suppressions.push_back({std::nullopt, "zoom"}); }, call("zoom"), {}},
      {"suppressed, other app", [](auto& s) { s.suppressions.push_back({std::nullopt, "teams"}); }, call("zoom"),
       {"start mic+call zoom/42", "queue m1"}},
      {"paused 1 ms more", [&](auto& s) { s.paused_until = wall + std::chrono::milliseconds(1); }, call("zoom"), {}},
      {"paused until now", [&](auto& s) { s.paused_until = wall; }, call("zoom"), {"start mic+call zoom/42", "queue m1"}},
      {"queue full", [](auto& s) { s.queue_full = true; }, call("zoom"), {}},
      {"disk low", [](auto& s) { s.disk_low = true; }, call("zoom"), {}},
      {"nobody signed in", [](auto& s) { s.env.account_user_id.clear(); }, call("zoom"), {}},
      {"nobody signed in, ask flag", [](auto& s) { s.env.account_user_id.clear(); }, asking(call("ext")), {}},
  };
  for (const auto& c : cases) {
    machine::Session s(env("user-1"), [] { return std::string("m1"); });
    s.mode = RecordMode::Auto;
    c.setup(s);
    std::vector<std::string> got;
    for (const auto& cmd : s.handle(started(c.call), clock_)) got.push_back(describe(cmd));
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST_F(Start, ARecordingStartsWithItsFactsAndItsCreateRecord) {
  clock_.set_wall(clock_.wall() + std::chrono::microseconds(1'500));  // a sub-millisecond part to cut off
  auto c = call("us.zoom.xos", CallApp::Zoom, AppSurface::Desktop, "standup", 77);
  ASSERT_EQ(on(started(c)), (std::vector<std::string>{"start mic+call us.zoom.xos/77", "queue m1"}));
  const auto& f = facts();
  EXPECT_EQ(f.local_id, "m1");
  EXPECT_EQ(f.account_user_id, "user-1");
  EXPECT_EQ(f.started_at, std::chrono::floor<std::chrono::milliseconds>(clock_.wall()));
  EXPECT_EQ(f.origin_mono_ms, kT0);
  EXPECT_EQ(f.trigger, RecordTrigger::Auto);
  EXPECT_EQ(f.app, CallApp::Zoom);
  EXPECT_EQ(f.surface, AppSurface::Desktop);
  EXPECT_EQ(f.app_id, "us.zoom.xos");
  EXPECT_EQ(f.current_call, (meta::CurrentCall{CallApp::Zoom, AppSurface::Desktop, "us.zoom.xos"}));
  EXPECT_EQ(f.app_label, "Label of us.zoom.xos");
  EXPECT_EQ(f.window_title, "Title standup");
  EXPECT_EQ(f.title_key, "standup");
  EXPECT_EQ(f.input_device, "Default microphone");
  EXPECT_EQ(f.app_version, "1.0.8");
  const auto& q = last<SessionCommand::QueueMeeting>();
  EXPECT_EQ(q.meeting.account_user_id, "user-1");
  EXPECT_EQ(q.meeting.create, meta::create_request(f));
}

TEST_F(Start, RecordNowRecordsTheFirstCallOrTheRoomWhateverTheMode) {
  session_.mode = RecordMode::Manual;
  session_.queue_full = true;
  EXPECT_EQ(on(SessionEvent::RecordNow{}), (std::vector<std::string>{"start mic", "queue m1"}));
  EXPECT_EQ(facts().trigger, RecordTrigger::InPerson);
  EXPECT_EQ(facts().app, CallApp::InPerson);
  EXPECT_FALSE(facts().surface || facts().app_id || facts().current_call);
  EXPECT_EQ(facts().tracks, std::vector<pieces::Track>{pieces::Track::Mic});
  EXPECT_EQ(on(SessionEvent::RecordNow{}), std::vector<std::string>{}) << "already recording";
  on(SessionEvent::Stop{});

  session_.suppressions.push_back({std::nullopt, "zoom"});
  on(started(call("zoom")));
  on(started(call("teams", CallApp::Teams)));
  EXPECT_EQ(on(SessionEvent::RecordNow{}), (std::vector<std::string>{"start mic+call zoom/42", "queue m2"}));
  EXPECT_EQ(facts().trigger, RecordTrigger::Manual);
}

TEST_F(Start, RecordNowNeedsAnAccountAndDiskSpace) {
  session_.disk_low = true;
  EXPECT_EQ(on(SessionEvent::RecordNow{}), std::vector<std::string>{});
  session_.disk_low = false;
  session_.env.account_user_id.clear();
  EXPECT_EQ(on(SessionEvent::RecordNow{}), std::vector<std::string>{});
  EXPECT_TRUE(std::holds_alternative<machine::Idle>(session_.phase));
}

TEST_F(Start, AStartWithNobodySignedInIsLoggedAndGivesNothing) {
  base::log::Capture logs;
  session_.env.account_user_id.clear();
  EXPECT_EQ(on(SessionEvent::RecordNow{}), std::vector<std::string>{});
  EXPECT_EQ(on(started(call("zoom"))), std::vector<std::string>{});
  EXPECT_FALSE(logs.has_part("nobody")) << "record-now and the decision stay silent";
  // An answered ask is a start attempt: it meets the empty account.
  session_.pending_ask = call("zoom");
  EXPECT_EQ(on(SessionEvent::AskAnswered{true}), std::vector<std::string>{"hide"});
  EXPECT_TRUE(logs.has("not recording: nobody is signed in", machine::kTarget));
}

TEST_F(Start, TheAskIsReplacedWithdrawnAnsweredOrLeftToExpire) {
  run({
      {0, started(asking(call("a"))), {"ask a"}},
      {10, started(asking(call("b"))), {"ask b"}},  // replaces the first ask, no hide between
      {20, ended("a", 20), {}},
      {30, ended("b", 30), {"hide"}},  // the asked call ended: withdrawn
      {40, SessionEvent::AskAnswered{true}, {}},
      {50, started(asking(call("c"))), {"ask c"}},
      {50 + 299'999, SessionEvent::Tick{}, {}},
      {50 + 300'000, SessionEvent::Tick{}, {"hide"}},
      {50 + 300'001, SessionEvent::AskAnswered{true}, {}},
  });
  EXPECT_FALSE(session_.pending_ask);
}

// The workspace's first settings take up a call going on since start-up, as if it had just begun,
// but never one the user stopped or one already recorded; later changes of the settings only
// withdraw an ask they no longer allow.
TEST_F(Start, OnlyTheFirstKnownSettingsTakeUpARunningCall) {
  struct Case {
    const char* name;
    RecordMode before;
    bool known_before;  // the first settings arrived before the events
    bool paused_before;
    std::vector<SessionEvent> events;  // at +10 ms each, under `before`
    RecordMode after;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"first settings: auto", RecordMode::Manual, false, false, {started(call("zoom"))}, RecordMode::Auto, kStartZoom},
      {"first settings: ask", RecordMode::Manual, false, false, {started(call("zoom"))}, RecordMode::Ask, {"ask zoom"}},
      {"first settings: auto, ask flag", RecordMode::Manual, false, false, {started(asking(call("ext")))},
       RecordMode::Auto, {"ask ext"}},
      {"first settings: the first of two calls", RecordMode::Manual, false, false,
       {started(call("zoom")), started(call("teams", CallApp::Teams))}, RecordMode::Auto, kStartZoom},
      {"first settings: manual", RecordMode::Manual, false, false, {started(call("zoom"))}, RecordMode::Manual, {}},
      {"first settings: stopped by the user", RecordMode::Manual, false, false,
       {started(call("zoom")), SessionEvent::RecordNow{}, SessionEvent::Stop{}}, RecordMode::Auto, {}},
      {"first settings: recorded by hand", RecordMode::Manual, false, false,
       {started(call("zoom")), SessionEvent::RecordNow{}}, RecordMode::Auto, {}},
      {"mode changed mid-call", RecordMode::Manual, true, false, {started(call("zoom"))}, RecordMode::Auto, {}},
      {"pause cleared by hand", RecordMode::Auto, true, true, {started(call("zoom"))}, RecordMode::Auto, {}},
      {"still asking, then manual", RecordMode::Ask, true, false, {started(call("zoom"))}, RecordMode::Manual,
       {"hide"}},
      {"still asking, then auto", RecordMode::Ask, true, false, {started(call("zoom"))}, RecordMode::Auto, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    machine::Session s(env("user-1"), [] { return std::string("m1"); });
    s.settings_owner = "user-1";
    std::optional<clock::WallTime> pause;
    if (c.paused_before) pause = clock_.wall() + std::chrono::hours(1);
    (void)s.apply_settings(c.before, pause, c.known_before, clock_);
    EXPECT_TRUE(s.take_up(clock_).empty());  // nothing is running yet
    for (const auto& e : c.events) {
      clock_.advance(10);
      (void)s.handle(e, clock_);
    }
    clock_.advance(10);
    std::vector<std::string> got;
    for (const auto& cmd : s.apply_settings(c.after, std::nullopt, true, clock_)) got.push_back(describe(cmd));
    for (const auto& cmd : s.take_up(clock_)) got.push_back(describe(cmd));
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(s.mode, c.after);
    EXPECT_EQ(s.paused_until, std::nullopt);
    EXPECT_FALSE(s.take_up_due());
  }
}

// A meeting going on at sign-in is taken up once somebody signs in; a switch between two accounts
// takes nothing up.
TEST_F(Start, SigningInTakesUpARunningCallOnce) {
  machine::Session s(env(""), [] { return std::string("m1"); });
  s.settings_owner = "user-1";  // the settings of the account about to sign in
  (void)s.apply_settings(RecordMode::Auto, std::nullopt, true, clock_);
  EXPECT_TRUE(s.take_up(clock_).empty());
  EXPECT_TRUE(s.handle(started(call("zoom")), clock_).empty());
  s.apply_env(env("user-1"));
  std::vector<std::string> got;
  for (const auto& cmd : s.take_up(clock_)) got.push_back(describe(cmd));
  EXPECT_EQ(got, kStartZoom);
  EXPECT_EQ(s.held()->facts.account_user_id, "user-1");

  (void)s.handle(SessionEvent::Discard{}, clock_);
  ASSERT_EQ(s.held(), nullptr);
  s.apply_env(env("user-2"));
  EXPECT_FALSE(s.take_up_due());
}

TEST_F(Start, AYesStartsTheAskedCallAsShownUnlessAHoldForbidsIt) {
  struct Case {
    const char* name;
    std::function<void(machine::Session&)> setup;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"free", [](auto&) {}, {"hide", "start mic+call ext/42", "queue m1"}},
      {"queue full", [](auto& s) { s.queue_full = true; }, {"hide"}},
      // No recording starts in any way while the disk is low.
      {"disk low", [](auto& s) { s.disk_low = true; }, {"hide"}},
      {"call gone", [](auto& s) { s.calls.clear(); }, {"hide"}},
      {"not idle", [](auto& s) { s.phase = machine::Ending{}; }, {"hide"}},
  };
  for (const auto& c : cases) {
    machine::Session s(env("user-1"), [] { return std::string("m1"); });
    s.mode = RecordMode::Ask;
    s.handle(started(asking(call("ext"))), clock_);
    c.setup(s);
    std::vector<std::string> got;
    for (const auto& cmd : s.handle(SessionEvent::AskAnswered{true}, clock_)) got.push_back(describe(cmd));
    EXPECT_EQ(got, c.want) << c.name;
    if (c.want.size() > 1) {
      EXPECT_EQ(s.held()->facts.trigger, RecordTrigger::Asked);
    }
  }
}

TEST_F(Start, ADiskThatTurnsLowWhileAskingBlocksTheYes) {
  session_.mode = RecordMode::Ask;
  run({
      {0, started(call("zoom")), {"ask zoom"}},
      {10, SessionEvent::DiskLow{}, {}},
      {20, SessionEvent::AskAnswered{true}, {"hide"}},
  });
  EXPECT_TRUE(std::holds_alternative<machine::Idle>(session_.phase));
}

TEST_F(Start, ANoKeepsTheCallUnaskedUntilItEndsAndIsSeenAgain) {
  session_.mode = RecordMode::Ask;
  run({
      {0, started(call("zoom")), {"ask zoom"}},
      {10, SessionEvent::AskAnswered{false}, {"hide"}},
      {20, started(call("zoom")), {}},
      {30, SessionEvent::Tick{}, {}},
      {40, ended("zoom", 40), {}},
      {50, started(call("zoom")), {"ask zoom"}},
  });
}

TEST_F(Start, MarkPrivateDuringTheAskMakesTheNextRecordingPrivate) {
  session_.mode = RecordMode::Ask;
  on(SessionEvent::MarkPrivate{});
  EXPECT_FALSE(session_.private_next) << "nothing is asked";
  on(started(call("zoom")));
  EXPECT_EQ(on(SessionEvent::MarkPrivate{}), std::vector<std::string>{});
  on(SessionEvent::AskAnswered{true});
  EXPECT_TRUE(facts().is_private);
  EXPECT_TRUE(last<SessionCommand::QueueMeeting>().meeting.create.is_private);
  EXPECT_FALSE(session_.private_next);
}

TEST_F(Start, ARunningCallIsListedOnceAndAsLastStarted) {
  run({
      {0, SessionEvent::RecordNow{}, {"start mic", "queue m1"}},
      {10, started(call("zoom")), {}},  // while recording only the lists change
      {20, started(call("teams", CallApp::Teams)), {}},
      {30, started(call("zoom")), {}},
  });
  ASSERT_EQ(session_.calls.size(), 2u);
  EXPECT_EQ(session_.calls[1].app_key, "zoom");
  EXPECT_EQ(session_.started,
            (std::vector<std::pair<std::string, std::uint64_t>>{{"teams", kT0 + 20}, {"zoom", kT0 + 30}}));
}

TEST_F(Start, ASuppressionEndsAtItsTimeOrWithItsCall) {
  session_.suppressions = {{kT0 + 1'000, "zoom"}, {std::nullopt, "teams"}};
  at(999, SessionEvent::Tick{});
  EXPECT_EQ(session_.suppressions.size(), 2u);
  at(1'000, SessionEvent::Tick{});
  EXPECT_EQ(session_.suppressions, (std::vector<machine::Suppression>{{std::nullopt, "teams"}}));
  at(1'001, ended("teams", 1'001));
  EXPECT_TRUE(session_.suppressions.empty());
}

TEST_F(Start, TheViewShowsOnlyARecordingInProgress) {
  EXPECT_FALSE(session_.view());
  on(started(call("zoom", CallApp::Zoom, AppSurface::Desktop, "standup")));
  at(2'999, SessionEvent::Tick{});
  const auto v = session_.view();
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, (machine::RecordingView{"m1", "Label of zoom", "Title standup", 2, false, false, std::nullopt,
                                        RecordTrigger::Auto, CallApp::Zoom}));
  session_.held()->facts.origin_mono_ms = kT0 + 10'000;  // a clock reading before the origin
  EXPECT_EQ(session_.view()->elapsed_sec, 0u);
  at(3'000, ended("zoom", 3'000));
  EXPECT_TRUE(session_.held());
  EXPECT_FALSE(session_.view()) << "an ending recording shows nothing";
}

TEST_F(Start, NotesReachTheHeldOrAFinishedMeetingUntilItIsReleased) {
  on(SessionEvent::RecordNow{});
  session_.note_input_device("m1", "  ");
  EXPECT_EQ(facts().input_device, "Default microphone");
  session_.note_input_device("m1", " USB mic ");
  session_.note_gap("m1", 5, 5);
  session_.note_gap("m1", 5, 9);
  at(60'000, SessionEvent::Stop{});
  ASSERT_FALSE(session_.held());
  session_.note_piece("m1", {pieces::Track::Mic, 0, 0, 60'000});
  const api::types::TimeSpan spans[] = {{0, 10}, {10, 20}};
  session_.note_mute_spans("m1", spans);
  session_.note_piece("nobody", {pieces::Track::Mic, 0, 0, 1});
  const auto& f = session_.finished.at(0);
  EXPECT_EQ(f.input_device, "USB mic");
  EXPECT_EQ(f.gaps, (std::vector<api::types::Gap>{{5, 9, GapReason::Sleep}}));
  EXPECT_EQ(f.pieces.size(), 1u);
  EXPECT_EQ(f.mute_timeline, (std::vector<api::types::TimeSpan>{{0, 20}}));
  session_.release_finished("m1");
  EXPECT_TRUE(session_.finished.empty());
}

}  // namespace
}  // namespace movrel_desktop_lib::session::testing
