// The runtime facade with its controller thread: start and stop, sends after the thread is gone,
// the update gate's probe, the account told to the controller, and the settings in force.
#include <fstream>
#include <latch>
#include <thread>

#include "base/log.hpp"
#include "runtime/rig.hpp"
#include "support/eventually.hpp"

namespace movrel_desktop_lib::runtime::testing {
namespace {

using movrel_desktop_lib::testing::eventually;
using namespace std::chrono_literals;

std::size_t controller_threads() {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/task")) {
    std::ifstream in(e.path() / "comm");
    std::string name;
    if (std::getline(in, name) && name == std::string("recording-controller").substr(0, 15)) ++n;
  }
  return n;
}

class RuntimeTest : public Rig {
 protected:
  std::shared_ptr<Runtime> start(std::function<void()> on_mic_start = {}) {
    RuntimeParts p{parts(std::move(on_mic_start)), "1.0.8", queue_, nullptr, clock_};
    p.account = [this]() -> std::optional<auth::session::Account> {
      std::lock_guard lock(mu_);
      if (user_.empty()) return std::nullopt;
      auth::session::Account a;
      a.user_id = user_;
      return a;
    };
    p.signed_out_remotely = [] { return false; };
    p.signed_in = [this] {
      std::lock_guard lock(mu_);
      return !user_.empty();
    };
    p.free_disk = [] { return std::optional<std::uint64_t>(10'000'000'000); };
    return Runtime::start(std::move(p));
  }
  void sign_in(std::string user) {
    std::lock_guard lock(mu_);
    user_ = std::move(user);
  }
  // The account the next recording is made for, read from its queue entry.
  std::string recording_user(Runtime& rt) {
    rt.command(Command::RecordNow{});
    EXPECT_TRUE(rt.sync_within(10s));
    const auto view = rt.published().view;
    if (!view) return "<no recording>";
    rt.command(Command::Stop{});
    EXPECT_TRUE(rt.sync_within(10s));
    const auto info = queue_->meeting_info(view->local_id);
    return info ? info->account_user_id : "<not queued>";
  }

  std::mutex mu_;
  std::string user_ = "u1";
};

TEST_F(RuntimeTest, StopEndsTheControllerThreadAndLaterSendsAreDroppedWithALine) {
  const auto before = controller_threads();
  auto rt = start();
  EXPECT_TRUE(eventually([&] { return controller_threads() == before + 1; }));
  EXPECT_TRUE(rt->sync_within(10s));
  rt->stop();
  EXPECT_EQ(controller_threads(), before);

  base::log::Capture logs;
  rt->command(Command::RecordNow{});
  EXPECT_TRUE(logs.has("the recording controller is not running", kTarget));
  EXPECT_FALSE(rt->sync_within(60s));  // at once: the dropped Sync's reply closes
  EXPECT_TRUE(logs.has("the recording controller did not answer in time", kTarget));
  const auto gate = probe_gate(rt, 60s);
  EXPECT_TRUE(gate.session_unsettled);
  EXPECT_FALSE(gate.allows_install());
  EXPECT_TRUE(logs.has("the recording controller did not answer the update's gate in time", kTarget));
}

TEST_F(RuntimeTest, AFirstRunAudioTestHoldsTheInstallWhileItRuns) {
  auto rt = start();
  rt->set_first_run_test(true);
  EXPECT_EQ(probe_gate(rt, 60s), (update::InstallGate{std::nullopt, false, true, false}));
  rt->set_first_run_test(false);
  EXPECT_TRUE(probe_gate(rt, 60s).allows_install());
}

TEST_F(RuntimeTest, AControllerThatDoesNotAnswerWithinThreeSecondsHoldsTheInstall) {
  std::latch entered(1), release(1);
  auto rt = start([&] {
    entered.count_down();
    release.wait();
  });
  base::rt::Runtime tasks;
  const auto gate = gate_probe(rt);
  EXPECT_TRUE(tasks.block_on(gate()).allows_install());

  rt->command(Command::RecordNow{});
  entered.wait();  // the controller thread is inside the capture start
  base::log::Capture logs;
  const auto held = tasks.block_on(gate());
  EXPECT_EQ(held, (update::InstallGate{std::nullopt, true, false, false}));
  EXPECT_TRUE(logs.has("the recording controller did not answer the update's gate in time", kTarget));

  release.count_down();
  const auto answer = tasks.block_on(gate());
  EXPECT_TRUE(answer.recording.has_value());
  EXPECT_FALSE(answer.allows_install());
}

TEST_F(RuntimeTest, TheControllerRecordsForTheAccountLastSynced) {
  auto rt = start();
  EXPECT_EQ(rt->sync_account()->user_id, "u1");
  EXPECT_EQ(recording_user(*rt), "u1");
  sign_in("u2");
  EXPECT_EQ(recording_user(*rt), "u1") << "nothing is told before the next sync";
  EXPECT_EQ(rt->sync_account()->user_id, "u2");
  EXPECT_EQ(recording_user(*rt), "u2");
  // Signed out: the controller is told there is no account, so nothing starts.
  sign_in("");
  EXPECT_EQ(rt->sync_account(), std::nullopt);
  EXPECT_EQ(recording_user(*rt), "<no recording>");
}

// Switching accounts during a call: the next account's sign-in and its settings reach the recorder
// in either order, the previous account's settings still in force until the settings follow; the
// call is taken up under the next account's own settings both ways.
TEST_F(RuntimeTest, ASwitchOfAccountsTakesACallUpUnderTheNextAccountsSettingsInEitherOrder) {
  const auto settings_of = [](const char* user, api::types::RecordMode mode) {
    settings::sync::Installed s;
    s.record_mode = mode;
    s.user_id = user;
    return s;
  };
  for (const bool account_first : {true, false}) {
    SCOPED_TRACE(account_first ? "the account first" : "its settings first");
    sign_in("u1");
    auto rt = start();
    (void)rt->sync_account();
    rt->install(settings_of("u1", api::types::RecordMode::Manual));
    rt->send(Msg::Event{SessionEvent::CallStarted{call_of("us.zoom.xos")}});
    sign_in("");
    (void)rt->sync_account();
    ASSERT_TRUE(rt->sync_within(10s));
    ASSERT_FALSE(rt->published().view.has_value());

    sign_in("u2");
    const auto next_settings = [&] {
      rt->forget();
      rt->install(settings_of("u2", api::types::RecordMode::Auto));
    };
    if (account_first) {
      (void)rt->sync_account();
      next_settings();
    } else {
      next_settings();
      (void)rt->sync_account();
    }
    ASSERT_TRUE(rt->sync_within(10s));
    const auto view = rt->published().view;
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->app_label, "us.zoom.xos");
    const auto info = queue_->meeting_info(view->local_id);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->account_user_id, "u2");
    rt->stop();
  }
}

TEST_F(RuntimeTest, TheModeInForceNeedsWorkspaceSettingsAndAFinishedFirstRun) {
  auto rt = start();
  EXPECT_EQ(rt->snapshot_inputs().record_mode, api::types::RecordMode::Manual);
  settings::sync::Installed s;
  s.record_mode = api::types::RecordMode::Auto;
  rt->install(s);
  EXPECT_EQ(rt->snapshot_inputs().record_mode, api::types::RecordMode::Auto);
  rt->set_first_run_done(false);
  EXPECT_EQ(rt->snapshot_inputs().record_mode, api::types::RecordMode::Manual);
  rt->set_first_run_done(true);
  EXPECT_EQ(rt->snapshot_inputs().record_mode, api::types::RecordMode::Auto);
  rt->forget();
  EXPECT_EQ(rt->snapshot_inputs().record_mode, api::types::RecordMode::Manual);
}

TEST_F(RuntimeTest, APauseShowsOnlyWhileItLasts) {
  auto rt = start();
  const auto now = clock_->wall();
  rt->apply_settings(api::types::RecordMode::Auto, now);
  EXPECT_EQ(rt->snapshot_inputs().paused_until, std::nullopt);
  rt->apply_settings(api::types::RecordMode::Auto, now + 1s);
  EXPECT_EQ(rt->snapshot_inputs().paused_until, now + 1s);
  clock_->advance(1'000);
  EXPECT_EQ(rt->snapshot_inputs().paused_until, std::nullopt);
}

TEST_F(RuntimeTest, APauseUntilFurtherNoticeStaysInForce) {
  auto rt = start();
  settings::sync::Installed s;
  s.record_mode = api::types::RecordMode::Auto;
  s.paused_until = *base::time::parse_rfc3339("9999-12-31T23:59:59Z");
  rt->install(s);
  EXPECT_EQ(rt->snapshot_inputs().paused_until, s.paused_until);
  EXPECT_EQ(rt->snapshot().auto_paused, tray::snapshot::AutoPaused{std::nullopt});
}

TEST_F(RuntimeTest, TheSnapshotReadsTheQueueAtMostOncePerSecond) {
  auto rt = start();
  const auto add = [&](const std::string& id) {
    api::types::CreateMeetingRequest r;
    r.client_meeting_id = id;
    r.window_title = "Standup " + id;
    ASSERT_TRUE(queue_->add_meeting({id, "u1", r}).has_value());
  };
  const auto pending = [&] {
    std::vector<std::string> ids;
    for (const auto& [id, title] : rt->snapshot_inputs().unsent) ids.push_back(id);
    return ids;
  };
  add("m1");
  EXPECT_EQ(pending(), std::vector<std::string>{"m1"});
  add("m2");
  clock_->advance(500);
  EXPECT_EQ(pending(), std::vector<std::string>{"m1"});
  clock_->advance(500);
  EXPECT_EQ(pending(), (std::vector<std::string>{"m1", "m2"}));
  add("m3");
  clock_->set_mono(clock_->mono_ms() - 10);  // a clock below the cached time refreshes at once
  EXPECT_EQ(pending().size(), 3u);
}

}  // namespace
}  // namespace movrel_desktop_lib::runtime::testing
