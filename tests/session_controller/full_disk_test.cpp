// A disk that fills during a recording and is freed later: what the queue refused goes in once there
// is room, while the program runs on or after a restart; what the user discarded never does.
#include <atomic>
#include <functional>
#include <set>

#include "api/types/meeting.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "pieces/recover.hpp"

#include "session_controller/rig.hpp"

namespace movrel_desktop_lib::session::controller::testing {
namespace {

// Counts the finish records the queue is asked for; the device transcriber hears each one.
struct Finishes final : queue::QueueObserver {
  void meeting_added(const queue::LocalMeeting&) override {}
  void piece_added(const std::string&, const pieces::ClosedPiece&) override {}
  void finishing(const std::string&, api::types::FinishRequest&) override { ++count; }
  void discarded(const std::string&) override {}
  void dropped(const std::string&) override {}
  std::atomic<int> count{0};
};

class FullDisk : public Rig {
 protected:
  // The journal refuses every write, as it does on a full disk.
  void fill_journal() {
    std::string sql;
    for (const char* table : {"meetings", "pieces"})
      for (const char* op : {"INSERT", "UPDATE"})
        sql += fmt::format("CREATE TEMP TRIGGER full_{0}_{1} BEFORE {1} ON main.{0} BEGIN "
                           "SELECT RAISE(ABORT, 'database or disk is full'); END;",
                           table, op);
    ASSERT_TRUE(queue_->read([&](queue::db::Database& c) { return c.exec(sql.c_str()); }));
  }
  void free_journal() {
    std::string sql;
    for (const char* table : {"meetings", "pieces"})
      for (const char* op : {"INSERT", "UPDATE"}) sql += fmt::format("DROP TRIGGER temp.full_{}_{};", table, op);
    ASSERT_TRUE(queue_->read([&](queue::db::Database& c) { return c.exec(sql.c_str()); }));
  }
  // The journal refuses the first two pieces of each track, each refusal with its own text.
  void refuse_pieces(bool on) {
    std::string sql;
    for (const char* track : {"mic", "call"})
      for (int n : {0, 1})
        sql += on ? fmt::format("CREATE TEMP TRIGGER refuse_{0}_{1} BEFORE INSERT ON main.pieces "
                                "WHEN NEW.track = '{0}' AND NEW.n = {1} BEGIN SELECT RAISE(ABORT, 'refused {0} {1}'); END;",
                                track, n)
                  : fmt::format("DROP TRIGGER temp.refuse_{}_{};", track, n);
    ASSERT_TRUE(queue_->read([&](queue::db::Database& c) { return c.exec(sql.c_str()); }));
  }
  // A call recorded for three seconds on both tracks, still going; its id.
  std::string record_three_seconds() {
    ctrl_->handle(SessionEvent::CallStarted{zoom_call()});
    EXPECT_NE(ctrl_->session().held(), nullptr);
    if (!ctrl_->session().held()) return {};
    const std::string id = ctrl_->session().held()->facts.local_id;
    feed(0, 3'000);
    return id;
  }
  // A call recorded for six seconds whose finish the full journal refuses; its id.
  std::string end_with_finish_refused() {
    const std::string id = record_three_seconds();
    if (id.empty()) return {};
    fill_journal();
    set_free(1'000);
    feed(3'000, 6'000);
    to_offset(6'000);
    ctrl_->handle(SessionEvent::CallEnded{"us.zoom.xos", clock_->mono_ms(), true});
    EXPECT_EQ(ctrl_->session().held(), nullptr);
    tick_after(5'000);
    const auto meeting = row(id);
    EXPECT_TRUE(meeting && !meeting->finish_body) << "the full journal took the finish";
    return meeting ? id : std::string();
  }
  std::set<std::pair<std::string, std::string>> queued_pieces(const std::string& id) const {
    std::set<std::pair<std::string, std::string>> out;
    for (const auto& p : queue_->pieces(id))
      out.emplace(std::string(pieces::track_str(p.track)), fs::path(p.path).filename().string());
    return out;
  }
  void tick_after(std::uint64_t ms) {
    clock_->advance(ms);
    ctrl_->tick();
  }
  // Discarded, or gone from the queue: never finished, nothing of it queued.
  void expect_dropped(const std::string& id) {
    if (const auto meeting = row(id)) {
      EXPECT_EQ(meeting->state, queue::db::MeetingState::Discarded);
      EXPECT_FALSE(meeting->finish_body);
    }
    EXPECT_TRUE(queue_->pieces(id).empty());
  }
  // Every piece file in the meeting's folder, as (track, name).
  std::set<std::pair<std::string, std::string>> files_on_disk(const std::string& id) const {
    std::set<std::pair<std::string, std::string>> out;
    for (const auto t : pieces::kTracks) {
      std::error_code ec;
      for (const auto& f : fs::directory_iterator(root_ / id / pieces::track_str(t), ec))
        out.emplace(std::string(pieces::track_str(t)), f.path().filename().string());
    }
    return out;
  }
};

TEST_F(FullDisk, WhatTheQueueRefusedIsQueuedOnceThereIsRoomAgain) {
  const std::string id = end_with_finish_refused();
  ASSERT_FALSE(id.empty());
  EXPECT_TRUE(fs::exists(root_ / id / "facts.json"));

  free_journal();
  tick_after(5'000);  // still short of room on the disk
  EXPECT_FALSE(row(id)->finish_body);
  set_free(std::nullopt);
  tick_after(5'000);

  const auto meeting = row(id);
  ASSERT_TRUE(meeting);
  EXPECT_TRUE(meeting->finish_body) << "the finish is queued";
  EXPECT_EQ(meeting->state, queue::db::MeetingState::Closed);
  EXPECT_FALSE(fs::exists(root_ / id / "facts.json"));
  EXPECT_EQ(queued_pieces(id), files_on_disk(id)) << "every piece on disk is queued";
  EXPECT_EQ(queued_pieces(id).size(), 2u);
}

// Pieces the queue refused while recording are entered again before the finish; those it still
// refuses then are told to the user, each with the refusal it met, in order, and the finish waits
// for them: stored first, it would close the meeting to them while their files are on disk.
TEST_F(FullDisk, PiecesRefusedWhileRecordingAreEnteredAgainBeforeTheFinish) {
  using Kind = Notice::Kind;
  for (const bool room_again : {true, false}) {
    SCOPED_TRACE(room_again ? "room again before the finish" : "still refused at the finish");
    build();
    auto finishes = std::make_shared<Finishes>();
    queue_->set_observer(finishes);
    base::log::Capture logs;
    ctrl_->handle(SessionEvent::CallStarted{zoom_call()});
    ASSERT_NE(ctrl_->session().held(), nullptr);
    const std::string id = ctrl_->session().held()->facts.local_id;
    refuse_pieces(true);
    feed(0, 1'000);
    // A jump past the piece length closes the first piece of each track: both refused.
    ASSERT_TRUE(mic_->deliver(chunk(pieces::Track::Mic, 700'000)));
    ASSERT_TRUE(call_->deliver(chunk(pieces::Track::Call, 700'000)));
    to_offset(701'000);
    ctrl_->tick();
    if (room_again) refuse_pieces(false);
    ctrl_->handle(SessionEvent::CallEnded{"us.zoom.xos", clock_->mono_ms(), true});
    ASSERT_EQ(ctrl_->session().held(), nullptr);

    const std::size_t refused = room_again ? 2 : 4;  // still refused, the last pieces are refused too
    EXPECT_TRUE(logs.has(fmt::format(
        "{} piece(s) were refused by the queue while recording: queued again before the finish", refused)));
    std::vector<std::string> missing;
    for (const auto& n : ctrl_->notices())
      if (n.kind == Kind::PieceMissing) missing.push_back(n.text);
    ASSERT_TRUE(row(id));
    if (room_again) {
      EXPECT_TRUE(row(id)->finish_body);
      EXPECT_TRUE(missing.empty());
    } else {
      EXPECT_FALSE(row(id)->finish_body) << "the finish waits for the refused pieces";
      EXPECT_TRUE(fs::exists(root_ / id / "facts.json"));
      EXPECT_TRUE(queue_->pieces(id).empty());
      EXPECT_EQ(missing, (std::vector<std::string>{"queue journal: refused mic 0", "queue journal: refused call 0",
                                                   "queue journal: refused mic 1", "queue journal: refused call 1"}));
      tick_after(5'000);
      EXPECT_FALSE(row(id)->finish_body) << "still refused: still waiting";
      refuse_pieces(false);
      tick_after(5'000);
      ASSERT_TRUE(row(id));
      EXPECT_TRUE(row(id)->finish_body) << "the finish follows the pieces once they are in";
      EXPECT_FALSE(fs::exists(root_ / id / "facts.json"));
    }
    EXPECT_EQ(queued_pieces(id), files_on_disk(id)) << "every piece on disk is queued";
    EXPECT_EQ(queued_pieces(id).size(), 4u);
    // Nothing is owed any more: no later tick asks for the finish again.
    const int asked = finishes->count;
    tick_after(5'000);
    tick_after(5'000);
    EXPECT_EQ(finishes->count, asked);
  }
}

// A meeting whose finish waits for room and that is taken out of the queue meanwhile is not
// entered again when room comes back, and the wait for it ends.
TEST_F(FullDisk, AMeetingRemovedWhileItsFinishWaitsIsNotEnteredAgain) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> remove;
  };
  const Case cases[] = {
      {"discarded by the user", [this](const std::string& id) { ctrl_->discard(id); }},
      {"deleted on the service", [this](const std::string& id) { ctrl_->meeting_closed(id); }},
      {"dropped by the worker with its files",
       [this](const std::string& id) {
         ASSERT_TRUE(queue_->write([&](queue::db::Database& c) {
           return c.exec(fmt::format("DELETE FROM meetings WHERE local_id = '{}'", id).c_str());
         }));
         fs::remove_all(root_ / id);
       }},
      {"left discarded by the worker",
       [this](const std::string& id) {
         ASSERT_TRUE(queue_->write([&](queue::db::Database& c) {
           return c.exec(fmt::format("UPDATE meetings SET state = 'discarded', discard_pending = 1, discard_sent = 1 "
                                     "WHERE local_id = '{}'",
                                     id)
                             .c_str());
         }));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    build();
    auto finishes = std::make_shared<Finishes>();
    queue_->set_observer(finishes);
    const std::string id = end_with_finish_refused();
    ASSERT_FALSE(id.empty());
    free_journal();
    c.remove(id);
    const int asked = finishes->count;

    set_free(std::nullopt);
    for (int i = 0; i < 3; ++i) tick_after(5'000);
    expect_dropped(id);
    EXPECT_EQ(finishes->count, asked) << "no finish is asked for again";
  }
}

// A discard the full journal refused is carried out once there is room: the row left recording
// would otherwise be finished and sent like any other meeting.
TEST_F(FullDisk, ADiscardTheJournalRefusedGoesInOnceThereIsRoom) {
  auto finishes = std::make_shared<Finishes>();
  queue_->set_observer(finishes);
  const std::string id = record_three_seconds();
  ASSERT_FALSE(id.empty());
  fill_journal();
  set_free(1'000);
  ctrl_->handle(SessionEvent::Discard{});
  tick_after(5'000);
  ASSERT_TRUE(row(id));
  EXPECT_EQ(row(id)->state, queue::db::MeetingState::Recording) << "the full journal took the discard";

  free_journal();
  set_free(std::nullopt);
  tick_after(5'000);
  expect_dropped(id);
  EXPECT_TRUE(files_on_disk(id).empty());
  EXPECT_EQ(finishes->count, 0);
}

// A discard the full journal refused is the user's all the same: its audio leaves the disk at once,
// and a restart, before or after room comes back, carries it out instead of finishing the meeting
// from the journal and sending it.
TEST_F(FullDisk, ADiscardTheJournalRefusedOutlivesARestart) {
  struct Case {
    const char* name;
    bool by_service;
    bool room_before_restart;
  };
  const Case cases[] = {
      {"discarded by the user, restarted on a full disk", false, false},
      {"discarded by the user, restarted with room again", false, true},
      {"deleted on the service, restarted on a full disk", true, false},
      {"deleted on the service, restarted with room again", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    build();
    auto finishes = std::make_shared<Finishes>();
    queue_->set_observer(finishes);
    const std::string id = record_three_seconds();
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(files_on_disk(id).size(), 2u);
    fill_journal();
    set_free(1'000);
    if (c.by_service) {
      ctrl_->meeting_closed(id);
    } else {
      ctrl_->handle(SessionEvent::Discard{});
    }
    ASSERT_EQ(row(id)->state, queue::db::MeetingState::Recording) << "the full journal took the discard";
    EXPECT_TRUE(files_on_disk(id).empty()) << "the discarded audio stays on the disk";

    if (c.room_before_restart) {
      free_journal();
      set_free(std::nullopt);
    }
    clock_->advance(60'000);
    build();
    ctrl_->launch();
    EXPECT_EQ(ctrl_->session().held(), nullptr);
    if (!c.room_before_restart) {
      ASSERT_TRUE(row(id));
      EXPECT_FALSE(row(id)->finish_body);
      tick_after(5'000);
      free_journal();
      set_free(std::nullopt);
      for (int i = 0; i < 3; ++i) tick_after(5'000);
    }
    expect_dropped(id);
    EXPECT_FALSE(fs::exists(root_ / id)) << "the discarded meeting's folder stays";
    EXPECT_EQ(finishes->count, 0) << "a finish was asked for";
  }
}

// Start-up recovery that finishes a meeting itself holds its finish back while the journal refuses
// the meeting's piece files, as the end of a recording does: each path, the finish accepted.
TEST_F(FullDisk, StartUpRecoveryHoldsTheFinishWhileTheJournalRefusesItsPieces) {
  const std::vector<pieces::Track> both = {pieces::Track::Mic, pieces::Track::Call};
  const std::vector<pieces::Track> mic_only = {pieces::Track::Mic};
  struct Case {
    const char* name;
    std::vector<pieces::Track> tracks;
    std::function<void()> leave;  // what the run before left of "m-1", besides its piece files
  };
  const Case cases[] = {
      {"the older of two unfinished meetings", both,
       [&] {
         stored_meeting("m-1", 300'000, both);
         stored_meeting("m-2", 60'000, both);
       }},
      {"a meeting known to the journal only", both,
       [&] {
         stored_meeting("m-1", 60'000, both);
         fs::remove(root_ / "m-1" / "facts.json");
       }},
      {"the handed-over meeting, finished by the session", mic_only, [&] { stored_meeting("m-1", 60'000, mic_only); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    ASSERT_TRUE(queue_->write([](queue::db::Database& db) { return db.exec("DELETE FROM pieces; DELETE FROM meetings;"); }));
    c.leave();
    for (const auto t : c.tracks)
      ASSERT_TRUE(pieces::recover::write_silent_piece(root_ / "m-1" / pieces::track_str(t) / "0000.opus"));
    const auto on_disk = files_on_disk("m-1");
    build();
    ASSERT_TRUE(queue_->read([](queue::db::Database& db) {
      return db.exec("CREATE TEMP TRIGGER refuse_all BEFORE INSERT ON main.pieces BEGIN "
                     "SELECT RAISE(ABORT, 'database or disk is full'); END;");
    }));
    ctrl_->launch();
    const auto* held = ctrl_->session().held();
    EXPECT_TRUE(!held || held->facts.local_id != "m-1");
    ASSERT_TRUE(row("m-1"));
    EXPECT_FALSE(row("m-1")->finish_body) << "the finish closed the meeting to its refused pieces";
    EXPECT_TRUE(queue_->pieces("m-1").empty());

    ASSERT_TRUE(queue_->read([](queue::db::Database& db) { return db.exec("DROP TRIGGER temp.refuse_all"); }));
    tick_after(5'000);
    const auto meeting = row("m-1");
    ASSERT_TRUE(meeting);
    ASSERT_TRUE(meeting->finish_body) << "the finish follows the pieces once they are in";
    EXPECT_EQ(queued_pieces("m-1"), on_disk);
    const auto body = base::json::parse(*meeting->finish_body);
    ASSERT_TRUE(body);
    const auto finish = api::types::FinishRequest::from_json(*body);
    EXPECT_EQ(finish.pieces, (api::types::PieceCounts{1, c.tracks.size() == 2 ? 1u : 0u}));
    EXPECT_FALSE(fs::exists(root_ / "m-1" / "facts.json"));
  }
}

}  // namespace
}  // namespace movrel_desktop_lib::session::controller::testing
