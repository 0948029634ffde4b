// Recording, queue and update commands against a running recorder.
#include "app_commands/fixture.hpp"
#include "app_commands/recorder.hpp"
#include "base/log.hpp"
#include "settings/prefs.hpp"
#include "update/handle.hpp"

namespace movrel_desktop_lib::app::testing {
namespace {

using namespace std::chrono_literals;

class RecordingCommands : public CommandsTest {
 protected:
  RecordingCommands() {
    app_.services.queue = recorder_.queue;
    app_.services.runtime = recorder_.start();
  }
  ~RecordingCommands() override { app_.services.runtime->stop(); }

  bool recording() {
    EXPECT_TRUE(app_.services.runtime->sync_within(10s));
    return app_.services.runtime->published().view.has_value();
  }
  void first_run_done(bool done) {
    ASSERT_TRUE(settings::prefs::LocalPrefs::update(app_.places.prefs_file,
                                                    [&](settings::prefs::LocalPrefs& p) { p.first_run_done = done; }));
  }

  Recorder recorder_{dir_};
};

TEST_F(RecordingCommands, RecordNowOpensTheFirstRunOnlyWhileItIsUnfinishedAndAPermissionUnanswered) {
  struct Case {
    const char* what;
    bool done;
    int mic;
    std::int32_t preflight;
    bool records;
  };
  const std::vector<Case> cases = {
      {"unfinished, microphone never asked", false, platform::avcapture::kNotDetermined, 0, false},
      {"unfinished, call audio never asked", false, platform::avcapture::kAuthorized, 2, false},
      {"finished, microphone never asked", true, platform::avcapture::kNotDetermined, 2, true},
      {"unfinished, both answered (call audio denied)", false, platform::avcapture::kDenied, 1, true},
  };
  for (const auto& c : cases) {
    first_run_done(c.done);
    authorization_->set_status(c.mic);
    framework_->set_answer(c.preflight);
    (void)shell_->hide("first-run");
    base::log::Capture logs;
    EXPECT_EQ(invoke("record_now"), ok("null")) << c.what;
    EXPECT_EQ(recording(), c.records) << c.what;
    EXPECT_EQ(shell_->window("first-run")->visible, !c.records) << c.what;
    EXPECT_EQ(logs.has("record now opens the first run: a permission it needs has not been answered yet",
                       "movrel_desktop_lib::ipc"),
              !c.records)
        << c.what;
    EXPECT_EQ(invoke("discard_recording"), ok("null"));
    EXPECT_FALSE(recording()) << c.what;
  }
}

TEST_F(RecordingCommands, AnUnreadablePreferencesFileNeverHoldsARecording) {
  fs::create_directories(app_.places.prefs_file);  // a folder where the file should be: a read error
  authorization_->set_status(platform::avcapture::kNotDetermined);
  EXPECT_EQ(invoke("record_now"), ok("null"));
  EXPECT_TRUE(recording());
  EXPECT_EQ(invoke("stop_recording"), ok("null"));
  EXPECT_FALSE(recording());
}

TEST_F(RecordingCommands, RetryHeldAnswersTheCountAndWakesTheWorkerAndTheSnapshot) {
  (void)recorder_.queue->wake_notify().wait_for(0s);
  (void)app_.services.runtime->changed()->wait_for(0s);
  EXPECT_EQ(invoke("retry_held"), ok("0"));
  EXPECT_TRUE(recorder_.queue->wake_notify().wait_for(0s));
  EXPECT_TRUE(app_.services.runtime->changed()->wait_for(0s));
}

TEST_F(RecordingCommands, TwoSnapshotsAskedTogetherBothAnswer) {
  std::string a, b;
  std::jthread other([&] { a = invoke("get_snapshot", "{}", "tray"); });
  b = invoke("get_snapshot", "{}", "badge");
  other.join();
  EXPECT_TRUE(a.starts_with(R"({"ok":true,"value":)")) << a;
  EXPECT_TRUE(b.starts_with(R"({"ok":true,"value":)")) << b;
}

TEST_F(CommandsTest, RecordingCommandsWithoutARecorderAreDroppedWithAWarning) {
  base::log::Capture logs;
  EXPECT_EQ(invoke("stop_recording"), ok("null"));
  EXPECT_EQ(invoke("answer_ask", R"({"record":false})"), ok("null"));
  EXPECT_TRUE(logs.has("Stop dropped: the app is still starting", "movrel_desktop_lib::ipc"));
  EXPECT_TRUE(logs.has("AnswerAsk(false) dropped: the app is still starting", "movrel_desktop_lib::ipc"));
}

TEST_F(CommandsTest, CheckForUpdatesAsksTheDriverOnThePersonsBehalf) {
  auto [tx, rx] = base::Channel<update::Reason>::unbounded();
  app_.services.updater.handle = update::UpdateHandle{tx, std::make_shared<const std::string>("1.0.8"),
                                                      std::make_shared<std::atomic<bool>>(false)};
  EXPECT_EQ(invoke("check_for_updates"), ok("null"));
  EXPECT_EQ(rx.try_recv(), update::Reason::person);
  // A driver that has ended loses the request; the page is not told.
  { auto gone = std::move(rx); }
  EXPECT_EQ(invoke("check_for_updates"), ok("null"));
}

}  // namespace
}  // namespace movrel_desktop_lib::app::testing
