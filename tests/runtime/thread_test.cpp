// The controller thread's passes, driven one at a time: recording starts held back by an update
// install, the gate probe's answer, the attention flags and when they clear, and a pass that throws.
#include <fstream>
#include <stdexcept>

#include "api/client.hpp"
#include "base/log.hpp"
#include "mute/provider.hpp"
#include "runtime/rig.hpp"
#include "support/fake_service/fake_service.hpp"
#include "support/fake_service/tokens.hpp"

namespace movrel_desktop_lib::runtime::testing {
namespace {

class ThreadTest : public Rig {
 protected:
  ControllerThread make(std::function<void()> on_mic_start = {}) {
    auto p = parts(std::move(on_mic_start));
    p.mute_for = mute_for_;
    auto controller = std::make_unique<session::controller::Controller>(std::move(p));
    auto [tx, rx] = base::Channel<Msg>::unbounded();
    tx_.emplace(std::move(tx));
    ThreadDeps deps{published_, changed_, recent_, clock_, [this] { return std::optional<std::uint64_t>(free_.load()); },
                    {}, accessibility_};
    return ControllerThread(std::move(controller), std::move(rx), std::move(deps));
  }
  void set_gate(ControllerThread& t) { t.pass(Msg::SetGate{[this] { return installing_.load(); }}); }
  static void event(ControllerThread& t, SessionEvent e) { t.pass(Msg::Event{std::move(e)}); }
  update::InstallGate probe(ControllerThread& t) {
    auto [reply, answer] = base::oneshot::channel<update::InstallGate>();
    t.pass(Msg::GateProbe{std::move(reply)});
    auto got = answer.try_recv();
    EXPECT_TRUE(got.has_value());
    return got.value_or(update::InstallGate{});
  }
  std::optional<std::string> recording_app() {
    const auto p = published_->copy();
    return p.view ? std::optional(p.view->app_label) : std::nullopt;
  }

  std::shared_ptr<PublishedCell> published_ = std::make_shared<PublishedCell>();
  std::shared_ptr<base::Notify> changed_ = std::make_shared<base::Notify>();
  std::optional<base::Sender<Msg>> tx_;
  // A file where a meeting's folder would go: its recording cannot start.
  void block_meeting(const std::string& id) {
    fs::create_directories(root_);
    std::ofstream(root_ / id) << "in the way";
  }
  // Every mute reading comes back unknown.
  void mute_never_read() {
    mute_for_ = [](const detect::rules::DetectedCall&) { return std::make_unique<mute::NoMute>(); };
  }

  std::atomic<bool> installing_{false};
  std::atomic<std::uint64_t> free_{10'000'000'000};
  session::controller::MuteFor mute_for_;
  std::atomic<bool> trusted_{false};
  std::function<bool()> accessibility_;
  std::shared_ptr<tray::recent::RecentPoller> recent_;
};

TEST_F(ThreadTest, OnlyStartsAreHeldWhileAnInstallHoldsTheGate) {
  struct Case {
    const char* name;
    std::variant<SessionEvent, Msg::Launch> item;
    bool held;
  };
  const Case cases[] = {
      {"call started", SessionEvent::CallStarted{call_of("us.zoom.xos")}, true},
      {"record now", SessionEvent::RecordNow{}, true},
      {"ask answered yes", SessionEvent::AskAnswered{true}, true},
      {"ask answered no", SessionEvent::AskAnswered{false}, false},
      {"call ended", SessionEvent::CallEnded{"us.zoom.xos", 1, false}, false},
      {"stop", SessionEvent::Stop{}, false},
      {"launch", Msg::Launch{}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = make();
    set_gate(t);
    installing_ = true;
    base::log::Capture logs;
    if (const auto* e = std::get_if<SessionEvent>(&c.item)) {
      event(t, *e);
    } else {
      t.pass(Msg::Launch{});
    }
    EXPECT_EQ(t.deferred(), c.held ? 1u : 0u);
    EXPECT_EQ(logs.has("a recording start waits for the update install", kTarget), c.held);
    installing_ = false;
    t.pass(std::nullopt);
    EXPECT_EQ(t.deferred(), 0u);
  }
}

TEST_F(ThreadTest, AHeldCallStartsWhenTheInstallEndsUnlessItsCallEndedMeanwhile) {
  auto t = make();
  set_gate(t);
  installing_ = true;
  event(t, SessionEvent::CallStarted{call_of("us.zoom.xos")});
  event(t, SessionEvent::CallStarted{call_of("com.microsoft.teams2", 43)});
  event(t, SessionEvent::CallEnded{"us.zoom.xos", clock_->mono_ms(), false});
  EXPECT_EQ(t.deferred(), 1u);
  // Held without limit or expiry: hours of passes while the install holds change nothing.
  for (int i = 0; i < 10; ++i) {
    clock_->advance(3'600'000);
    t.pass(std::nullopt);
  }
  EXPECT_EQ(recording_app(), std::nullopt);
  EXPECT_FALSE(probe(t).recording.has_value());

  installing_ = false;
  t.pass(std::nullopt);
  EXPECT_EQ(recording_app(), "com.microsoft.teams2");
  EXPECT_EQ(probe(t).recording, published_->copy().view);
}

// The workspace's first settings take up a meeting going on since start-up; a later change of mode
// does not, and the take-up is a start like any other: it waits for an install.
TEST_F(ThreadTest, OnlyTheFirstKnownSettingsTakeUpARunningCallAndTheyWaitForTheInstall) {
  for (const bool first : {true, false}) {
    SCOPED_TRACE(first ? "first settings" : "a later change");
    auto t = make();
    set_gate(t);
    t.pass(Msg::PrefsChanged{{std::nullopt, api::types::RecordMode::Manual, /*known=*/!first, "u1"}});
    event(t, SessionEvent::CallStarted{call_of("us.zoom.xos")});
    EXPECT_EQ(recording_app(), std::nullopt);

    installing_ = true;
    base::log::Capture logs;
    t.pass(Msg::PrefsChanged{{std::nullopt, api::types::RecordMode::Auto, true, "u1"}});
    EXPECT_EQ(t.deferred(), first ? 1u : 0u);
    EXPECT_EQ(logs.has("a recording start waits for the update install", kTarget), first);
    EXPECT_EQ(recording_app(), std::nullopt);

    installing_ = false;
    t.pass(std::nullopt);
    EXPECT_EQ(t.deferred(), 0u);
    EXPECT_EQ(recording_app(), first ? std::optional<std::string>("us.zoom.xos") : std::nullopt);
  }
}

// Signing in during a call records it when the settings say so; the take-up waits for an install.
TEST_F(ThreadTest, SigningInDuringACallRecordsItOnceNoInstallHoldsTheGate) {
  auto t = make();
  set_gate(t);
  t.pass(Msg::PrefsChanged{{std::nullopt, api::types::RecordMode::Auto, true, "user-1"}});
  auto nobody = session::meta::SessionEnv::this_computer("1.0.0");
  t.pass(Msg::AccountChanged{nobody});
  event(t, SessionEvent::CallStarted{call_of("us.zoom.xos")});
  EXPECT_EQ(recording_app(), std::nullopt);

  installing_ = true;
  auto someone = nobody;
  someone.account_user_id = "user-1";
  t.pass(Msg::AccountChanged{someone});
  EXPECT_EQ(t.deferred(), 1u);
  EXPECT_EQ(recording_app(), std::nullopt);
  installing_ = false;
  t.pass(std::nullopt);
  EXPECT_EQ(recording_app(), "us.zoom.xos");
}

// Held back, settings would leave an ask they forbid on screen, and a signed-out account would get
// the recording a tick starts (here the split at the maximum length).
TEST_F(ThreadTest, SettingsAndAccountApplyAtOnceWhileAnInstallHoldsTheGate) {
  auto t = make();
  set_gate(t);
  t.pass(Msg::PrefsChanged{{std::nullopt, api::types::RecordMode::Ask, true}});
  event(t, SessionEvent::CallStarted{call_of("us.zoom.xos")});
  ASSERT_TRUE(published_->copy().ask.has_value());
  installing_ = true;
  t.pass(Msg::PrefsChanged{{std::nullopt, api::types::RecordMode::Manual, true}});
  EXPECT_EQ(t.deferred(), 0u);
  EXPECT_FALSE(published_->copy().ask.has_value());

  installing_ = false;
  event(t, SessionEvent::RecordNow{});
  ASSERT_EQ(recording_app(), "us.zoom.xos");
  installing_ = true;
  t.pass(Msg::AccountChanged{session::meta::SessionEnv::this_computer("1.0.8")});
  EXPECT_EQ(t.deferred(), 0u);
  clock_->advance(session::machine::kMaxLengthMs);
  t.pass(std::nullopt);
  EXPECT_FALSE(probe(t).recording.has_value());
}

TEST_F(ThreadTest, TheProbeReportsARecordingAndAnEndingCallAsUnsettled) {
  auto t = make();
  EXPECT_TRUE(probe(t).allows_install());
  event(t, SessionEvent::CallStarted{call_of("us.zoom.xos")});
  auto answer = probe(t);
  ASSERT_TRUE(answer.recording.has_value());
  EXPECT_FALSE(answer.session_unsettled);

  // The call dropped: no recording view, but the meeting may still come back.
  event(t, SessionEvent::CallEnded{"us.zoom.xos", clock_->mono_ms(), false});
  answer = probe(t);
  EXPECT_FALSE(answer.recording.has_value());
  EXPECT_TRUE(answer.session_unsettled);
  EXPECT_FALSE(answer.allows_install());
}

TEST_F(ThreadTest, SyncIsAnsweredAfterThePassPublished) {
  auto t = make();
  event(t, SessionEvent::RecordNow{});
  for (int i = 0; i < 2; ++i) {
    auto [reply, answer] = base::oneshot::channel<std::monostate>();
    t.pass(Msg::Sync{std::move(reply)});
    EXPECT_TRUE(answer.try_recv().has_value());
    EXPECT_TRUE(published_->copy().view.has_value());
  }
}

TEST_F(ThreadTest, LowDiskIsReadAgainEveryFiveSecondsAndOnTickNow) {
  auto t = make();
  free_ = 1'000;
  t.pass(std::nullopt);
  EXPECT_TRUE(published_->copy().disk_low);
  free_ = 10'000'000'000;
  clock_->advance(4'000);
  t.pass(std::nullopt);
  EXPECT_TRUE(published_->copy().disk_low);
  t.pass(Msg::TickNow{});
  EXPECT_FALSE(published_->copy().disk_low);
  free_ = 1'000;
  clock_->advance(5'000);
  t.pass(std::nullopt);
  EXPECT_TRUE(published_->copy().disk_low);
}

TEST_F(ThreadTest, AMuteNeverReadAsksForAccessibilityUntilThePermissionIsGranted) {
  mute_never_read();
  accessibility_ = [this] { return trusted_.load(); };
  auto t = make();
  event(t, SessionEvent::CallStarted{call_of("us.zoom.xos")});
  event(t, SessionEvent::CallEnded{"us.zoom.xos", clock_->mono_ms(), true});
  EXPECT_TRUE(published_->copy().mute_needs_accessibility);
  EXPECT_FALSE(published_->copy().mute_unread);
  t.pass(std::nullopt);
  EXPECT_TRUE(published_->copy().mute_needs_accessibility);
  trusted_ = true;
  t.pass(std::nullopt);  // no new recording: the permission alone clears it
  EXPECT_FALSE(published_->copy().mute_needs_accessibility);
}

TEST_F(ThreadTest, ARecordNowClearsTheRecordingProblemEvenWhenItStartsNothing) {
  auto t = make();
  block_meeting("meeting-1");
  event(t, SessionEvent::RecordNow{});
  ASSERT_TRUE(published_->copy().recording_problem);
  t.pass(Msg::AccountChanged{session::meta::SessionEnv::this_computer("1.0.8")});  // signed out
  event(t, SessionEvent::RecordNow{});
  EXPECT_FALSE(published_->copy().view.has_value());
  EXPECT_FALSE(published_->copy().recording_problem);
}

// What went wrong with the last recording, and the notes-ready line, go once a new one starts.
TEST_F(ThreadTest, ANewRecordingClearsTheLastOnesFlagsAndTheNotesLine) {
  using movrel_desktop_lib::testing::fake_service::FakeService;
  using movrel_desktop_lib::testing::fake_service::FakeTokens;
  FakeService fake;
  recent_ = tray::recent::RecentPoller::create(
      api::client::HttpDeviceApi::with_limits(fake.base_url(), std::make_shared<FakeTokens>(fake), clock_, {}), clock_);
  mute_never_read();
  accessibility_ = [] { return true; };
  auto t = make();
  event(t, SessionEvent::CallStarted{call_of("us.zoom.xos")});
  event(t, SessionEvent::CallEnded{"us.zoom.xos", clock_->mono_ms(), true});
  block_meeting("meeting-2");
  event(t, SessionEvent::CallStarted{call_of("com.example.b", 43)});
  auto p = published_->copy();
  ASSERT_FALSE(p.view.has_value());
  EXPECT_TRUE(p.mute_unread);
  EXPECT_TRUE(p.recording_problem);

  api::types::RecentItem ready;
  ready.id = "s1";
  ready.status = api::types::MeetingStatus::Ready;
  recent_->watch("s1");
  fake.set_recent({ready});
  recent_->poll(true, [] { return true; }, [] {});
  ASSERT_TRUE(recent_->notes_ready().has_value());

  event(t, SessionEvent::CallStarted{call_of("com.example.c", 44)});
  p = published_->copy();
  ASSERT_TRUE(p.view.has_value());
  EXPECT_FALSE(p.mute_unread);
  EXPECT_FALSE(p.recording_problem);
  EXPECT_FALSE(recent_->notes_ready().has_value());
}

TEST_F(ThreadTest, APassThatThrowsStopsTheRecorderButSyncAndProbeAreStillAnswered) {
  std::atomic<int> starts{0};
  auto t = make([&] {
    if (++starts == 1) throw std::runtime_error("the device vanished mid-call");
  });
  t.pass(std::nullopt);
  (void)changed_->wait_for(std::chrono::milliseconds(0));  // take the permit of the first publication
  base::log::Capture logs;
  event(t, SessionEvent::CallStarted{call_of("us.zoom.xos")});

  EXPECT_TRUE(t.stopped());
  EXPECT_TRUE(logs.has("the recording controller panicked: it is stopped until the app restarts", kTarget));
  Published expected;
  expected.stopped = true;
  EXPECT_EQ(published_->copy(), expected);
  EXPECT_TRUE(changed_->wait_for(std::chrono::milliseconds(0)));

  auto [reply, answer] = base::oneshot::channel<std::monostate>();
  t.pass(Msg::Sync{std::move(reply)});
  EXPECT_TRUE(answer.try_recv().has_value());
  EXPECT_EQ(probe(t), update::InstallGate{});
  // Every later message is dropped: no start is tried again.
  event(t, SessionEvent::RecordNow{});
  t.pass(Msg::TickNow{});
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(published_->copy(), expected);
}

}  // namespace
}  // namespace movrel_desktop_lib::runtime::testing
