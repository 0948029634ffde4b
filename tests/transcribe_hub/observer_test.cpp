// Jobs made from the upload queue's events, and the workspace settings handed over.
#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "transcribe_hub/hub_fixture.hpp"

namespace movrel_desktop_lib::transcribe::testing {
namespace {

using jobs::JobState;
using pieces::Track;

class ObserverTest : public HubTest {
 protected:
  // Counted from whichever thread the hub tells from: one test finishes a job on a thread of its own.
  std::atomic<int> notices = 0;

  void SetUp() override {
    put_ready_state();
    start();
    hub->install_settings(true, {Language::Ar, Language::En});
    hub->set_on_change([this] { ++notices; });
  }

  queue::LocalMeeting meeting(std::string id, std::size_t tracks = 2) {
    queue::LocalMeeting m;
    m.local_id = std::move(id);
    m.account_user_id = "user-1";
    m.create.tracks.assign(tracks, Track::Mic);
    return m;
  }

  pieces::ClosedPiece piece(Track track, std::uint32_t n) {
    pieces::ClosedPiece p;
    p.path = dir.path() / "queue" / (std::string(track == Track::Mic ? "mic-" : "call-") + std::to_string(n));
    write_file(p.path, "opus bytes " + std::to_string(n));
    p.sha256 = "sha-" + std::to_string(n);
    p.start_offset_ms = 1000ULL * n;
    p.duration_ms = 1000;
    p.n = n;
    p.track = track;
    return p;
  }

  queue::FinishRequest finish(std::uint32_t mic, std::uint32_t call) {
    queue::FinishRequest f;
    f.pieces = {mic, call};
    f.meta.pauses = {{100, 200}};
    f.meta.gaps = {{300, 400, api::types::GapReason::Crash}};
    return f;
  }

  std::optional<jobs::Job> job(std::string_view id) { return hub->journal().load(id); }
};

TEST_F(ObserverTest, ARecordingMadeWhileReadyBecomesAQueuedJobWithItsPieces) {
  hub->meeting_added(meeting("m-1"));
  ASSERT_TRUE(job("m-1"));
  EXPECT_EQ(job("m-1")->state, JobState::Collecting);
  EXPECT_EQ(job("m-1")->tracks, (std::vector{Track::Mic, Track::Call}));
  EXPECT_EQ(job("m-1")->expected_languages, (std::vector{Language::Ar, Language::En}));
  EXPECT_EQ(notices, 1);

  hub->piece_added("m-1", piece(Track::Mic, 1));
  hub->piece_added("m-1", piece(Track::Mic, 1));  // the same piece again: one entry
  hub->piece_added("m-1", piece(Track::Call, 1));
  EXPECT_EQ(notices, 1);  // pieces are not shown
  auto j = *job("m-1");
  ASSERT_EQ(j.mic.size(), 1u);
  EXPECT_EQ(j.mic[0].sha256, "sha-1");
  EXPECT_EQ(read_file(j.mic[0].path), "opus bytes 1");
  EXPECT_TRUE(j.mic[0].path.string().starts_with(hub->journal().folder().string()));

  auto f = finish(1, 1);
  hub->finishing("m-1", f);
  EXPECT_EQ(f.transcribe_on_device, true);
  j = *job("m-1");
  EXPECT_EQ(j.state, JobState::Queued);
  EXPECT_EQ(j.pauses, (std::vector<timeline::Span>{{100, 200}}));
  EXPECT_EQ(j.gaps, (std::vector<timeline::Span>{{300, 400}}));

  // A piece after the job was queued is not kept; a second finish only sets the flag again.
  hub->piece_added("m-1", piece(Track::Mic, 2));
  EXPECT_EQ(job("m-1")->mic.size(), 1u);
  auto again = finish(1, 1);
  hub->finishing("m-1", again);
  EXPECT_EQ(again.transcribe_on_device, true);
  EXPECT_EQ(*job("m-1"), j);
}

TEST_F(ObserverTest, FinishingDecidesByThePieceCounts) {
  struct Case {
    const char* name;
    std::size_t create_tracks;
    std::vector<pieces::ClosedPiece> pieces;
    std::uint32_t mic, call;
    bool queued;
    std::vector<Track> tracks;
  } cases[] = {
      {"no call piece at all", 2, {piece(Track::Mic, 1)}, 1, 0, true, {Track::Mic}},
      {"an in-room meeting", 1, {piece(Track::Mic, 1)}, 1, 0, true, {Track::Mic}},
      {"a microphone piece missing", 2, {piece(Track::Mic, 1), piece(Track::Call, 1)}, 2, 1, false, {}},
      {"a call piece missing", 2, {piece(Track::Mic, 1)}, 1, 1, false, {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "m-" + std::to_string(++n);
    hub->meeting_added(meeting(id, c.create_tracks));
    for (const auto& p : c.pieces) hub->piece_added(id, p);
    auto f = finish(c.mic, c.call);
    hub->finishing(id, f);
    EXPECT_EQ(f.transcribe_on_device.has_value(), c.queued);
    EXPECT_EQ(job(id).has_value(), c.queued);
    if (c.queued) {
      EXPECT_EQ(job(id)->tracks, c.tracks);
    }
  }
}

TEST_F(ObserverTest, NoJobWhileNotReady) {
  hub->forget_settings();
  notices = 0;
  hub->meeting_added(meeting("m-1"));
  EXPECT_FALSE(job("m-1"));
  EXPECT_EQ(notices, 1);
  auto f = finish(0, 0);
  hub->finishing("m-1", f);
  EXPECT_FALSE(f.transcribe_on_device);
}

TEST_F(ObserverTest, DiscardAndDropRemoveTheJob) {
  for (auto drop : {false, true}) {
    const std::string id = drop ? "dropped" : "discarded";
    hub->meeting_added(meeting(id));
    hub->piece_added(id, piece(Track::Mic, 1));
    EXPECT_TRUE(hub->stop_work());  // recording
    drop ? hub->dropped(id) : hub->discarded(id);
    EXPECT_FALSE(job(id));
    EXPECT_FALSE(std::filesystem::exists(hub->journal().folder() / id));
    EXPECT_FALSE(hub->stop_work());
  }
}

// The real files, with a hook that runs before any folder is made.
class HookedJournalFiles final : public jobs::JournalFiles {
 public:
  std::function<void()> before_create_dirs;
  jobs::Done create_dirs(const jobs::Path& d) override {
    if (before_create_dirs) std::exchange(before_create_dirs, nullptr)();
    return real_.create_dirs(d);
  }
  jobs::Done write(const jobs::Path& f, std::string_view b) override { return real_.write(f, b); }
  jobs::Done sync_file(const jobs::Path& f) override { return real_.sync_file(f); }
  jobs::Done sync_dir(const jobs::Path& d) override { return real_.sync_dir(d); }
  jobs::Done rename(const jobs::Path& a, const jobs::Path& b) override { return real_.rename(a, b); }
  jobs::Done hard_link(const jobs::Path& a, const jobs::Path& b) override { return real_.hard_link(a, b); }
  jobs::Done copy(const jobs::Path& a, const jobs::Path& b) override { return real_.copy(a, b); }
  std::expected<std::string, std::error_code> read(const jobs::Path& f) override { return real_.read(f); }
  bool exists(const jobs::Path& p) override { return real_.exists(p); }
  jobs::Done remove_all(const jobs::Path& p) override { return real_.remove_all(p); }
  jobs::Done remove_file(const jobs::Path& f) override { return real_.remove_file(f); }
  std::vector<jobs::FolderEntry> list(const jobs::Path& d) override { return real_.list(d); }
  std::vector<jobs::Path> files_in(const jobs::Path& d) override { return real_.files_in(d); }

 private:
  jobs::RealJournalFiles real_;
};

TEST_F(ObserverTest, ARemovalWhileAPieceIsKeptLeavesNoFolderThatNoJobLists) {
  auto files = std::make_shared<HookedJournalFiles>();
  journal_files = files;
  start();
  hub->install_settings(true, {Language::Ar, Language::En});
  hub->meeting_added(meeting("m-1"));
  const auto job_folder = hub->journal().folder() / "m-1";
  // A discard lands just before the piece's copy is made, whenever the journal's rule lets it in.
  bool removed = false;
  files->before_create_dirs = [&] {
    removed = std::async(std::launch::async, [&] {
                std::unique_lock lock(hub->journal().lock(), std::try_to_lock);
                if (lock) std::filesystem::remove_all(job_folder);
                return lock.owns_lock();
              }).get();
  };
  hub->piece_added("m-1", piece(Track::Mic, 1));
  EXPECT_FALSE(removed);
  ASSERT_TRUE(job("m-1"));
  EXPECT_EQ(job("m-1")->mic.size(), 1u);
  hub->discarded("m-1");
  EXPECT_FALSE(std::filesystem::exists(job_folder));
}

TEST_F(ObserverTest, TurningDeviceTranscriptionOffWithdrawsJobsThatStillNeedWork) {
  hub->meeting_added(meeting("collecting"));
  for (const char* id : {"mic-sent-call-done", "all-sent"}) {
    hub->meeting_added(meeting(id));
    hub->piece_added(id, piece(Track::Mic, 1));
    hub->piece_added(id, piece(Track::Call, 1));
    auto f = finish(1, 1);
    hub->finishing(id, f);
  }
  hub->journal().update("mic-sent-call-done", [](jobs::Job& j) {
    j.set_work(Track::Mic, {.status = jobs::TrackStatus::Sent});
    j.set_work(Track::Call, {.status = jobs::TrackStatus::Done});
  });
  hub->journal().update("all-sent", [](jobs::Job& j) {
    j.set_work(Track::Mic, {.status = jobs::TrackStatus::Sent});
    j.set_work(Track::Call, {.status = jobs::TrackStatus::Refused});
  });
  hub->install_settings(false, {});
  EXPECT_FALSE(job("collecting"));
  EXPECT_EQ(job("mic-sent-call-done")->state, JobState::Withdrawn);
  EXPECT_EQ(job("all-sent")->state, JobState::Queued);
}

TEST_F(ObserverTest, AWithdrawalRacingAFinishWins) {
  // Whatever the order, a withdrawn job never comes back as queued, and the service is told this
  // computer transcribes only while a job exists to do it.
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    hub->install_settings(true, {});
    const std::string id = "m-" + std::to_string(round);
    hub->meeting_added(meeting(id));
    hub->piece_added(id, piece(Track::Mic, 1));
    auto f = finish(1, 0);
    std::thread finisher([&] { hub->finishing(id, f); });
    hub->install_settings(false, {});
    finisher.join();
    const auto j = job(id);
    EXPECT_TRUE(!j || j->state == JobState::Withdrawn);
    if (j) {
      EXPECT_TRUE(j->mic.empty());
    }
    if (f.transcribe_on_device) {
      EXPECT_TRUE(j.has_value()) << "the service waits for a job that is gone";
    }
  }
}

TEST_F(ObserverTest, SettingsTeeForwardsToTheRuntimeFirst) {
  struct Runtime final : settings::sync::SettingsSink {
    std::vector<std::string>* calls;
    explicit Runtime(std::vector<std::string>* c) : calls(c) {}
    void install(const settings::sync::Installed&) override { calls->push_back("install"); }
    void set_paused_until(std::optional<settings::sync::DateTime>) override { calls->push_back("pause"); }
    void forget() override { calls->push_back("forget"); }
  };
  std::vector<std::string> calls;
  SettingsTee tee(std::make_shared<Runtime>(&calls), hub);
  hub->set_on_change([&] { calls.push_back("hub"); });
  settings::sync::Installed installed;
  installed.device_transcription = true;
  installed.expected_languages = {Language::En};
  tee.install(installed);
  tee.set_paused_until(std::nullopt);
  tee.forget();
  EXPECT_EQ(calls, (std::vector<std::string>{"install", "hub", "pause", "forget", "hub"}));
  EXPECT_FALSE(hub->with_inner([](Inner& in) { return in.workspace.has_value(); }));
}

}  // namespace
}  // namespace movrel_desktop_lib::transcribe::testing
