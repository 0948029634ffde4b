// The controller carrying out the session's commands against the real writer and queue.
#include <functional>
#include <thread>

#include "base/log.hpp"
#include "pieces/piece_reader.hpp"
#include "session_controller/rig.hpp"
#include "support/clock/fake_timing.hpp"
#include "support/eventually.hpp"

namespace movrel_desktop_lib::session::controller::testing {
namespace {

using Kind = Notice::Kind;

class ControllerTest : public Rig {
 protected:
  std::string start_call() {
    ctrl_->handle(SessionEvent::CallStarted{zoom_call()});
    const auto* rec = ctrl_->session().held();
    EXPECT_NE(rec, nullptr);
    return rec ? rec->facts.local_id : std::string();
  }
  void end_call(std::uint64_t at_offset) {
    to_offset(at_offset);
    ctrl_->handle(SessionEvent::CallEnded{"us.zoom.xos", clock_->mono_ms(), true});
  }
  // A fresh controller whose mute readers come from `mute_for`, naming its meeting `id`.
  void build_reading(MuteFor mute_for, std::string id) {
    ctrl_.reset();
    machine::Session s(env_of("u1"), [id = std::move(id)] { return id; });
    s.mode = RecordMode::Auto;
    auto mic = std::make_unique<FakeMicSource>();
    auto call = std::make_unique<FakeCallSource>();
    mic_ = mic.get();
    call_ = call.get();
    ctrl_ = std::make_unique<Controller>(ControllerParts{std::move(s), root_, std::nullopt, clock_, queue_, std::move(mic),
                                                         std::move(call), std::move(mute_for), std::make_unique<UiLog>(ui_)});
  }
};

TEST_F(ControllerTest, ARecordedCallEndsWithEveryPieceOnBothTracksAndItsFinishInTheJournal) {
  const std::string id = start_call();
  EXPECT_TRUE(mic_->running());
  EXPECT_TRUE(call_->running());
  EXPECT_TRUE(fs::exists(root_ / id / "facts.json"));
  ASSERT_TRUE(queue_->meeting_info(id).has_value());

  feed(0, 3'000);
  // A jump past the piece length closes the first pieces and leaves a skipped span.
  ASSERT_TRUE(mic_->deliver(chunk(pieces::Track::Mic, 700'000)));
  ASSERT_TRUE(call_->deliver(chunk(pieces::Track::Call, 700'000)));
  to_offset(701'000);
  ctrl_->tick();
  ASSERT_NE(ctrl_->session().held(), nullptr);
  EXPECT_FALSE(ctrl_->session().held()->facts.gaps.empty());
  end_call(701'000);

  EXPECT_FALSE(mic_->running());
  EXPECT_FALSE(call_->running());
  EXPECT_FALSE(ctrl_->capturing());
  const auto meeting = row(id);
  ASSERT_TRUE(meeting.has_value());
  ASSERT_TRUE(meeting->finish_body.has_value());
  EXPECT_EQ(meeting->state, queue::db::MeetingState::Closed);
  EXPECT_FALSE(fs::exists(root_ / id / "facts.json"));
  EXPECT_TRUE(ctrl_->session().finished.empty());

  const auto queued = queue_->pieces(id);
  for (std::uint32_t n : {0u, 1u}) {
    for (auto t : pieces::kTracks) {
      const auto it = std::ranges::find_if(queued, [&](const auto& p) { return p.track == t && p.n == n; });
      ASSERT_NE(it, queued.end()) << pieces::track_str(t) << " " << n;
      EXPECT_TRUE(fs::exists(it->path));
    }
  }
  EXPECT_EQ(queued.size(), 4u);
  // The digests the queue holds are those of the files.
  const auto sha = queue_->read([&](queue::db::Database& c) { return queue::db::pieces_of(c, id); });
  ASSERT_TRUE(sha.has_value());
  for (const auto& p : queued) {
    const auto it = std::ranges::find_if(*sha, [&](const auto& r) { return r.track == p.track && r.n == p.n; });
    ASSERT_NE(it, sha->end());
    EXPECT_EQ(it->sha256, file_sha(p.path));
  }
  EXPECT_TRUE(ctrl_->notices().empty());
}

TEST_F(ControllerTest, AFailingStartStopsOrDiscardsTheMeeting) {
  base::log::Capture logs;
  // The microphone failing leaves no meeting behind: it was never queued.
  mic_->fail_start(capture::CaptureError::start_failed("no input"));
  ctrl_->handle(SessionEvent::CallStarted{zoom_call()});
  EXPECT_EQ(ctrl_->session().held(), nullptr);
  EXPECT_FALSE(call_->running());
  ASSERT_EQ(notice_kinds(), std::vector<Kind>{Kind::StartFailed});
  EXPECT_FALSE(ctrl_->notices()[0].text.empty());
  EXPECT_TRUE(logs.has_part("could not start recording: "));
  for (const auto& id : queue_->meetings()) {
    const auto info = queue_->meeting_info(id);
    EXPECT_TRUE(!info || info->state == queue::db::MeetingState::Discarded) << id;
  }
  EXPECT_FALSE(fs::exists(root_ / "meeting-1"));
}

TEST_F(ControllerTest, CallAudioThatDoesNotStartLeavesTheMicrophoneRecordingAndOneNotice) {
  call_->fail_start(capture::CaptureError::start_failed("tap refused"));
  start_call();
  EXPECT_TRUE(mic_->running());
  EXPECT_TRUE(ctrl_->capturing());
  EXPECT_EQ(notice_kinds(), std::vector<Kind>{Kind::CallAudioMissing});
  clock_->advance(6'000);
  ctrl_->tick();  // the call source reports it gave up: already told
  EXPECT_EQ(notice_kinds(), std::vector<Kind>{Kind::CallAudioMissing});
}

// A call going on before the workspace's settings arrive (start-up during a meeting) is taken up
// once they say so; a take-up whose start fails is undone as an event's would be.
TEST_F(ControllerTest, TheFirstSettingsTakeUpACallGoingOnOrUndoAFailedStart) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the start fails" : "the start works");
    build();
    ctrl_->session().mode = RecordMode::Manual;
    ctrl_->handle(SessionEvent::CallStarted{zoom_call()});
    EXPECT_EQ(ctrl_->session().held(), nullptr);
    if (fails) mic_->fail_start(capture::CaptureError::start_failed("no input"));
    ctrl_->set_prefs({RecordMode::Auto, std::nullopt, true, "u1"});
    EXPECT_EQ(ctrl_->session().held(), nullptr);  // the settings themselves start nothing
    ctrl_->take_up();
    const auto* rec = ctrl_->session().held();
    if (fails) {
      EXPECT_EQ(rec, nullptr);
      EXPECT_FALSE(call_->running());
      EXPECT_EQ(notice_kinds(), std::vector<Kind>{Kind::StartFailed});
      continue;
    }
    ASSERT_NE(rec, nullptr);
    EXPECT_TRUE(mic_->running());
    EXPECT_TRUE(call_->running());
    EXPECT_TRUE(fs::exists(root_ / rec->facts.local_id / "facts.json"));
    EXPECT_TRUE(queue_->meeting_info(rec->facts.local_id).has_value());
    ctrl_->handle(SessionEvent::Discard{});
  }
}

TEST_F(ControllerTest, StartCaptureWithoutARecordingFailsTheBatch) {
  base::log::Capture logs;
  machine::Commands batch{machine::SessionCommand::StartCapture{{pieces::Track::Mic}, std::nullopt},
                          machine::SessionCommand::ShowAsk{zoom_call()}};
  const auto follow = ctrl_->run(batch);
  ASSERT_EQ(follow.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<SessionEvent::Discard>(follow[0].v));
  EXPECT_EQ(ctrl_->notices(), (std::vector<Notice>{{Kind::StartFailed, "no recording"}}));
  EXPECT_TRUE(logs.has("could not start recording: no recording"));
  EXPECT_TRUE(ui_->empty());  // the rest of the batch was dropped
}

TEST_F(ControllerTest, ACaptureThatCannotResumeForAQueuedMeetingIsStopped) {
  const std::string id = start_call();
  feed(0, 1'000);
  // A break: capture stops, then the continuation cannot start the microphone again.
  to_offset(1'000);
  ctrl_->handle(SessionEvent::CallEnded{"us.zoom.xos", clock_->mono_ms(), false});
  ASSERT_FALSE(ctrl_->capturing());
  mic_->fail_start(capture::CaptureError::start_failed("no input"));
  clock_->advance(2'000);
  ctrl_->handle(SessionEvent::CallStarted{zoom_call()});
  EXPECT_EQ(std::ranges::count(notice_kinds(), Kind::StartFailed), 1);
  // Stopped, not discarded: the meeting is finished with what it has.
  const auto meeting = row(id);
  ASSERT_TRUE(meeting.has_value());
  EXPECT_NE(meeting->state, queue::db::MeetingState::Discarded);
}

TEST_F(ControllerTest, MeetingClosedByTheServiceWhileRecordingEndsDiscarded) {
  const std::string id = start_call();
  feed(0, 1'000);
  ctrl_->meeting_closed(id);
  EXPECT_EQ(ctrl_->session().held(), nullptr);
  EXPECT_FALSE(mic_->running());
  EXPECT_FALSE(call_->running());
  EXPECT_FALSE(fs::exists(root_ / id / "facts.json"));
  const auto info = queue_->meeting_info(id);
  EXPECT_TRUE(!info || info->state == queue::db::MeetingState::Discarded);
  // Said twice, it stays so.
  ctrl_->meeting_closed(id);
  EXPECT_EQ(ctrl_->session().held(), nullptr);
}

TEST_F(ControllerTest, DiscardRemovesOnlyEmptyFoldersOfPlainIds) {
  struct Case {
    std::string name;
    std::string id;
    bool with_file;
    bool folder_stays;
  };
  const std::vector<Case> cases{
      {"empty folders of a forgotten meeting", "gone-1", false, false},
      {"a folder that still holds a file", "gone-2", true, true},
  };
  for (const auto& c : cases) {
    fs::create_directories(root_ / c.id / "mic");
    fs::create_directories(root_ / c.id / "call");
    if (c.with_file) std::ofstream(root_ / c.id / "call" / "0000.opus") << "x";
    ctrl_->discard(c.id);
    EXPECT_EQ(fs::exists(root_ / c.id), c.folder_stays) << c.name;
  }
  // An id that climbs out of the root touches nothing.
  fs::create_directories(dir_ / "outside" / "mic");
  ctrl_->discard("../outside");
  EXPECT_TRUE(fs::exists(dir_ / "outside" / "mic"));
}

TEST_F(ControllerTest, TwoWriterFailuresGiveOneNoticeAndOneStop) {
  base::log::Capture logs;
  start_call();
  feed(0, 1'000);
  // The meeting folder turns into a file under the writer: every later piece fails.
  fs::remove_all(root_ / "meeting-1" / "mic");
  std::ofstream(root_ / "meeting-1" / "mic") << "not a folder";
  ASSERT_TRUE(mic_->deliver(chunk(pieces::Track::Mic, 700'000)));
  ASSERT_TRUE(mic_->deliver(chunk(pieces::Track::Mic, 1'500'000)));
  to_offset(1'501'000);
  ctrl_->tick();
  ctrl_->tick();
  // The first chunk fails to open a piece; the writer repeats its failure for the second.
  std::size_t lines = 0;
  for (const auto& r : logs.records()) lines += r.text.starts_with("the piece writer failed: ") ? 1 : 0;
  EXPECT_EQ(lines, 1u);
  EXPECT_EQ(std::ranges::count(notice_kinds(), Kind::WriterFailed), 1);
  EXPECT_EQ(ctrl_->session().held(), nullptr);  // stopped
  EXPECT_FALSE(mic_->running());
}

// A cut lands where the writer really stopped: the session's record of the cut moves there.
TEST_F(ControllerTest, ACutBeforeTheWrittenAudioMovesTheRecordedEndToWhereTheAudioStops) {
  DetectedCall second = zoom_call(43);
  second.app_key = "us.zoom.xos.second";
  struct Case {
    const char* name;
    std::optional<SessionEvent> before;
    std::function<SessionEvent(std::uint64_t cut_mono)> event;
    // The offsets of the cut: where the recorded end stands, and where recording resumes or would.
    std::function<std::pair<std::uint64_t, std::uint64_t>(const machine::Session&)> ends;
    std::optional<std::uint64_t> resumes_at;  // none: where the end moved
  };
  const Case cases[] = {
      {"call ended", std::nullopt, [](std::uint64_t at) { return SessionEvent::CallEnded{"us.zoom.xos", at, false}; },
       [](const machine::Session& s) {
         const auto& e = std::get<machine::Ending>(s.phase);
         return std::pair{*e.rec.facts.call_ended_ms, e.since - e.rec.facts.origin_mono_ms};
       },
       std::nullopt},
      {"asleep", std::nullopt, [](std::uint64_t at) { return SessionEvent::WillSleep{at}; },
       [](const machine::Session& s) {
         const auto& w = std::get<machine::Waiting>(s.phase);
         return std::pair{w.end_ms, w.resume_ms};
       },
       std::nullopt},
      // Another call of the app is already running: the recording goes on at once over a gap,
      // which starts where the audio stopped.
      {"call ended, another call continues", SessionEvent::CallStarted{second},
       [](std::uint64_t at) { return SessionEvent::CallEnded{"us.zoom.xos", at, false}; },
       [](const machine::Session& s) {
         const auto& r = std::get<machine::Recording>(s.phase);
         EXPECT_EQ(r.rec.facts.gaps.size(), 1u);
         return r.rec.facts.gaps.empty() ? std::pair<std::uint64_t, std::uint64_t>{}
                                         : std::pair{r.rec.facts.gaps.back().from_ms, r.rec.facts.gaps.back().to_ms};
       },
       4'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    build();
    start_call();
    feed(0, 3'000);
    to_offset(4'000);
    if (c.before) ctrl_->handle(*c.before);
    ctrl_->handle(c.event(origin() + 1'000));
    // The writer had audio up to 3,000 ms on its tracks, so it stopped later than asked.
    const auto [end, resume] = c.ends(ctrl_->session());
    EXPECT_GT(end, 1'000u);
    EXPECT_LE(end, 3'000u);
    EXPECT_EQ(resume, c.resumes_at.value_or(end));
    ctrl_->handle(SessionEvent::Discard{});
  }
}

// The facts file is written again only when the facts changed.
TEST_F(ControllerTest, FactsAreWrittenOnlyWhenTheyChange) {
  const std::string id = start_call();
  const auto file = root_ / id / "facts.json";
  ASSERT_TRUE(fs::remove(file));
  ctrl_->persist_facts();
  ctrl_->tick();
  EXPECT_FALSE(fs::exists(file));
  ctrl_->handle(SessionEvent::MarkPrivate{});
  EXPECT_TRUE(fs::exists(file));
}

TEST_F(ControllerTest, TheFreeDiskRuleAnnouncesOnlyChanges) {
  struct Step {
    std::optional<std::uint64_t> free;
    bool low;
    std::size_t notices;
  };
  const std::vector<Step> steps{
      {600'000'000, false, 0}, {500'000'000, true, 1}, {500'000'000, true, 1},
      {600'000'000, false, 1}, {500'000'000, true, 2}, {std::nullopt, false, 2},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    set_free(steps[i].free);
    clock_->advance(5'000);
    ctrl_->tick();
    EXPECT_EQ(ctrl_->session().disk_low, steps[i].low) << i;
    EXPECT_EQ(std::ranges::count(notice_kinds(), Kind::DiskLow), steps[i].notices) << i;
  }
  // Ticks closer together than 5 s leave the verdict alone.
  set_free(100);
  clock_->advance(100);
  ctrl_->tick();
  EXPECT_FALSE(ctrl_->session().disk_low);
}

TEST_F(ControllerTest, AMicrophoneThatGivesUpIsReportedOncePerCapture) {
  start_call();
  mic_->set_health({std::nullopt, 3, true, true});
  for (int i = 0; i < 3; ++i) {
    clock_->advance(300);
    ctrl_->tick();
  }
  EXPECT_EQ(std::ranges::count(notice_kinds(), Kind::MicGaveUp), 1);
}

TEST_F(ControllerTest, MuteReadingsGateTheMicrophoneAndReachTheFacts) {
  mute_->store(mute::MuteState::Muted);
  const std::string id = start_call();
  for (std::uint64_t t = 250; t <= 2'000; t += 250) {
    to_offset(t);
    ctrl_->tick();
  }
  ASSERT_NE(ctrl_->session().held(), nullptr);
  EXPECT_EQ(ctrl_->session().held()->muted, std::optional<bool>(true));
  end_call(3'000);
  const auto meeting = row(id);
  ASSERT_TRUE(meeting && meeting->finish_body);
  EXPECT_NE(meeting->finish_body->find("\"muteTimeline\":[{"), std::string::npos) << *meeting->finish_body;
  EXPECT_EQ(std::ranges::count(notice_kinds(), Kind::MuteUnread), 0);
}

TEST_F(ControllerTest, AProviderThatNeverAnswersDoesNotHoldTheStart) {
  struct Hanging final : mute::MuteProvider {
    explicit Hanging(std::shared_ptr<std::atomic<bool>> go) : go(std::move(go)) {}
    mute::MuteState wait() {
      while (!*go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return mute::MuteState::Unknown;
    }
    mute::MuteState poll() override { return wait(); }
    std::optional<mute::Dated> poll_dated(std::uint64_t at) override { return mute::Dated{wait(), at}; }
    std::optional<mute::MuteState> probe() override { return wait(); }
    std::shared_ptr<std::atomic<bool>> go;
  };
  auto go = std::make_shared<std::atomic<bool>>(false);
  build_reading(read_off_thread([go](const DetectedCall&) { return std::make_unique<Hanging>(go); },
                                mute::OffThread::kTimeout, std::make_shared<movrel_desktop_lib::testing::FakeTiming>()),
                "meeting-h");
  ctrl_->handle(SessionEvent::CallStarted{zoom_call()});
  EXPECT_TRUE(mic_->running());
  EXPECT_TRUE(ctrl_->capturing());
  *go = true;
}

// Muted from the start, but the call application takes two seconds to say so: the answer, when it
// comes, still counts from the recording's start.
TEST_F(ControllerTest, ASlowFirstMuteReadingGatesFromTheRecordingsStart) {
  struct Slow final : mute::MuteProvider {
    explicit Slow(std::shared_ptr<std::atomic<bool>> go) : go(std::move(go)) {}
    mute::MuteState read() {
      while (!*go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return mute::MuteState::Muted;
    }
    mute::MuteState poll() override { return read(); }
    std::optional<mute::Dated> poll_dated(std::uint64_t at) override { return mute::Dated{read(), at}; }
    std::optional<mute::MuteState> probe() override { return read(); }
    std::shared_ptr<std::atomic<bool>> go;
  };
  auto go = std::make_shared<std::atomic<bool>>(false);
  build_reading(read_off_thread([go](const DetectedCall&) { return std::make_unique<Slow>(go); },
                                mute::OffThread::kTimeout, std::make_shared<movrel_desktop_lib::testing::FakeTiming>()),
                "meeting-slow");
  const std::string id = start_call();
  for (std::uint64_t t = kMutePollMs; t <= 2'000; t += kMutePollMs) {
    to_offset(t);
    ctrl_->tick();
  }
  EXPECT_EQ(ctrl_->session().held()->muted, std::nullopt);  // nothing read yet
  *go = true;
  ASSERT_TRUE(movrel_desktop_lib::testing::eventually([&] {
    to_offset(clock_->mono_ms() - origin() + kMutePollMs);
    ctrl_->tick();
    return ctrl_->session().held()->muted == std::optional<bool>(true);
  }));
  end_call(clock_->mono_ms() - origin() + 1'000);
  const auto meeting = row(id);
  ASSERT_TRUE(meeting && meeting->finish_body);
  EXPECT_NE(meeting->finish_body->find("\"muteTimeline\":[{\"fromMs\":0,"), std::string::npos) << *meeting->finish_body;
}

// Muted from the start, and the first reading takes three seconds: the microphone waits for it,
// so the piece is silent from the start until the user unmutes, as the record says.
TEST_F(ControllerTest, AMutedStartIsNotHeardWhenTheFirstReadingIsSlow) {
  struct Script {
    std::atomic<bool> ready{false};
    std::atomic<mute::MuteState> state{mute::MuteState::Muted};
  };
  // A reader busy with its first search: nothing until it is ready, then the answer to the probe,
  // dated at the start, then each poll's own.
  struct Late final : mute::MuteProvider {
    explicit Late(std::shared_ptr<Script> s) : s(std::move(s)) {}
    mute::MuteState poll() override { return s->state; }
    std::optional<mute::Dated> poll_dated(std::uint64_t at) override {
      if (!s->ready) return std::nullopt;
      return mute::Dated{s->state, std::exchange(first, false) ? 0 : at};
    }
    std::optional<mute::MuteState> probe() override { return std::nullopt; }
    std::shared_ptr<Script> s;
    bool first = true;
  };
  auto script = std::make_shared<Script>();
  build_reading([script](const DetectedCall&) { return std::make_unique<Late>(script); }, "meeting-late");
  const std::string id = start_call();
  for (std::uint64_t t = 0; t < 8'000; t += kMutePollMs) {
    if (t == 3'000) script->ready = true;
    if (t == 5'000) script->state = mute::MuteState::Unmuted;
    ASSERT_TRUE(mic_->deliver(tone(pieces::Track::Mic, origin() + t, kMutePollMs)));
    to_offset(t + kMutePollMs);
    ctrl_->tick();
  }
  // Once the answer came, the microphone went on behind its usual hold-back, not at the bound.
  const auto mic_piece = root_ / id / "mic" / "0000.opus";
  EXPECT_GT(fs::exists(mic_piece) ? fs::file_size(mic_piece) : 0, 4'096u);
  end_call(8'000);
  const auto meeting = row(id);
  ASSERT_TRUE(meeting && meeting->finish_body);
  EXPECT_NE(meeting->finish_body->find("\"muteTimeline\":[{\"fromMs\":0,"), std::string::npos) << *meeting->finish_body;

  const auto piece = piece_test::read_piece(mic_piece);
  ASSERT_EQ(piece.error, "");
  ASSERT_EQ(piece.pcm.size(), 8'000u * 48);
  EXPECT_LT(piece_test::energy(piece.pcm, 0, 5'000 * 48), 0.01);
  EXPECT_GT(piece_test::energy(piece.pcm, 5'600 * 48, piece.pcm.size()), 100.0);
}

}  // namespace
}  // namespace movrel_desktop_lib::session::controller::testing
