// A pass after a change, by a worker that has already been through the journal, against a worker
// new to it: both must take the same step, or find the same nothing due, after every kind of change
// (the queue's own, one rolled back, another connection's, the clock's, the account's).
#include <sqlite3.h>

#include <functional>

#include "fixture.hpp"

namespace movrel_desktop_lib::testing {
namespace {

using pieces::Track;
using queue::Tick;

constexpr std::int64_t kMinute = 60'000;

struct Change {
  const char* name;
  std::function<void(class AfterChange&)> apply;
};

class AfterChange : public WorkerFixture, public ::testing::WithParamInterface<Change> {
 protected:
  void SetUp() override {
    WorkerFixture::SetUp();
    api_ = open_scripted();
    t0_ = now_ms();
    // Oldest first: each of the account's unheld meetings waits for another kind of step, none of
    // them due yet; another account's meeting and a held one would be due.
    add_meeting("create");
    add_meeting("upload");
    add_piece("upload", Track::Mic, 0);
    add_meeting("finish");
    add_piece("finish", Track::Mic, 0);
    finish("finish", 1, 0);
    add_meeting("quiet");  // recording, every piece so far confirmed: nothing to do
    add_piece("quiet", Track::Mic, 0);
    add_meeting("theirs", false, "user-2");
    add_meeting("held");
    add_meeting("done");
    own("UPDATE meetings SET next_attempt_at = " + later(10) + " WHERE local_id = 'create'");
    own("UPDATE meetings SET server_id = 'srv-' || local_id, create_tried = 1 WHERE local_id IN ('upload', "
        "'finish', 'quiet', 'done')");
    own("UPDATE pieces SET next_attempt_at = " + later(20) + " WHERE local_id = 'upload'");
    own("UPDATE meetings SET next_attempt_at = " + later(30) + " WHERE local_id = 'finish'");
    own("UPDATE pieces SET state = 'confirmed' WHERE local_id IN ('quiet', 'finish')");
    own("UPDATE meetings SET held = 'bad_answer' WHERE local_id = 'held'");
    own("UPDATE meetings SET state = 'done', finish_sent = 1 WHERE local_id = 'done'");

    ASSERT_EQ(pass(), Tick::idle(queue::to_utc(t0_ + 10 * kMinute)));
    ASSERT_TRUE(api_->seen().empty());
  }
 public:
  std::string later(int minutes) const { return std::to_string(t0_ + minutes * kMinute); }
  // A change by the queue's own connection.
  void own(const std::string& sql) {
    auto r = queue_->write([&](queue::db::Database& c) { return c.exec(sql.c_str()); });
    ASSERT_TRUE(r) << r.error().text << " in " << sql;
  }
  // The same, rolled back.
  void own_rolled_back(const std::string& sql) {
    auto r = queue_->write([&](queue::db::Database& c) -> queue::db::Result<void> {
      if (auto done = c.exec(sql.c_str()); !done) return done;
      return std::unexpected(queue::db::sql::Error{queue::db::sql::Error::Kind::Database, 1, "given up"});
    });
    ASSERT_FALSE(r);
  }
  // A change by another connection.
  void outside(const std::string& sql) { exec(sql); }

  void piece(const std::string& id, std::uint32_t n) { add_piece(id, Track::Mic, n); }
  queue::UploadQueue& queue() { return *queue_; }
  FakeClock& clock() { return *clock_; }

 protected:
  // Every service call fails once, so that a step shows which meeting or piece it was for (its
  // back-off) and removes nothing.
  static void fail_once_each(ScriptedApi& api) {
    for (const char* call : {"create", "upload_url", "confirm", "finish", "private", "discard"}) {
      api.fail(call, ApiError::make(503, ErrorCode::from_wire("unavailable"), "message"));
    }
  }

  // The journal as it stands, copied for a worker new to it.
  void copy_journal(const fs::path& to) {
    sqlite3* dst = nullptr;
    ASSERT_EQ(sqlite3_open(to.c_str(), &dst), SQLITE_OK);
    sqlite3_backup* b = sqlite3_backup_init(dst, "main", raw().handle(), "main");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(sqlite3_backup_step(b, -1), SQLITE_DONE);
    sqlite3_backup_finish(b);
    sqlite3_close(dst);
  }

  std::vector<std::string> rows(queue::db::sql::Database& db) {
    std::vector<std::string> out;
    for (const char* sql :
         {"SELECT local_id || '|' || account_user_id || '|' || IFNULL(server_id, '-') || '|' || state || '|' || "
          "private_pending || discard_pending || create_tried || finish_sent || discard_sent || '|' || attempts || "
          "'|' || next_attempt_at || '|' || IFNULL(last_error, '-') || '|' || IFNULL(held, '-') FROM meetings "
          "ORDER BY local_id",
          "SELECT local_id || '|' || track || n || '|' || state || '|' || attempts || '|' || next_attempt_at || "
          "'|' || IFNULL(last_error, '-') || '|' || IFNULL(held, '-') FROM pieces ORDER BY local_id, track, n"}) {
      auto st = db.prepare(sql);
      EXPECT_TRUE(st);
      if (!st) return out;
      while (auto more = st->step()) {
        if (!*more) break;
        out.push_back(*st->text(0));
      }
    }
    return out;
  }

  std::shared_ptr<ScriptedApi> api_;
  std::int64_t t0_ = 0;
};

TEST_P(AfterChange, EachPassTakesTheStepAWholeReadingWould) {
  GetParam().apply(*this);

  const fs::path other = dir_ / "fresh";
  fs::create_directories(other);
  copy_journal(other / "queue.sqlite3");
  auto fresh_api = std::make_shared<ScriptedApi>();
  fail_once_each(*fresh_api);
  auto opened = queue::UploadQueue::open(other / "queue.sqlite3", other / "queue", fresh_api, clock_,
                                         queue_->current_account());
  ASSERT_TRUE(opened) << opened.error().message();
  auto copy = queue::db::sql::Database::open(other / "queue.sqlite3");
  ASSERT_TRUE(copy);
  fail_once_each(*api_);

  // The change, then the steps the worker takes after it (the first ones fail, later ones succeed).
  for (int n = 0; n < 3; ++n) {
    SCOPED_TRACE("pass " + std::to_string(n));
    const Tick expected = std::make_shared<queue::worker::Uploader>(*opened)->run_once_blocking();
    EXPECT_EQ(pass(), expected);
    EXPECT_EQ(api_->seen(), fresh_api->seen());
    EXPECT_EQ(rows(raw()), rows(*copy));
  }
}

void own_due(AfterChange& t, const char* id, int minutes) {
  t.own("UPDATE meetings SET next_attempt_at = " + t.later(minutes) + " WHERE local_id = '" + id + "'");
}

const Change kChanges[] = {
    {"NothingChanged", [](AfterChange&) {}},
    {"OwnDueTimeBroughtForward", [](AfterChange& t) { own_due(t, "finish", 0); }},
    {"OwnDueTimePutBack", [](AfterChange& t) { own_due(t, "create", 50); }},
    {"OwnDueTimeTooFarAheadIsDueAtOnce", [](AfterChange& t) { own_due(t, "finish", 120); }},
    {"OwnPieceMadeDue",
     [](AfterChange& t) { t.own("UPDATE pieces SET next_attempt_at = 0 WHERE local_id = 'upload'"); }},
    {"OwnPieceAddedToAQuietMeeting", [](AfterChange& t) { t.piece("quiet", 1); }},
    {"OwnPieceConfirmedLeavesNothingToUpload",
     [](AfterChange& t) {
       t.own("UPDATE pieces SET state = 'confirmed' WHERE local_id = 'upload'");
       own_due(t, "create", 50);
     }},
    {"OwnFinishCompletesAQuietMeeting",
     [](AfterChange& t) {
       t.own("UPDATE meetings SET finish_body = '{}', finish_sent = 1, state = 'finished' WHERE local_id = 'quiet'");
     }},
    {"OwnHold", [](AfterChange& t) { t.own("UPDATE meetings SET held = 'bad_answer' WHERE local_id = 'create'"); }},
    {"OwnRelease", [](AfterChange& t) { t.own("UPDATE meetings SET held = NULL WHERE local_id = 'held'"); }},
    {"OwnNewMeeting",
     [](AfterChange& t) {
       auto r = t.queue().add_meeting({"new", "user-1", create_record("new")});
       ASSERT_TRUE(r);
     }},
    {"OwnRemoval", [](AfterChange& t) { t.own("DELETE FROM meetings WHERE local_id = 'create'"); }},
    {"OwnMoveToAnotherAccount",
     [](AfterChange& t) { t.own("UPDATE meetings SET account_user_id = 'user-2' WHERE local_id = 'create'"); }},
    {"OwnMoveFromAnotherAccount",
     [](AfterChange& t) { t.own("UPDATE meetings SET account_user_id = 'user-1' WHERE local_id = 'theirs'"); }},
    {"OwnDiscard", [](AfterChange& t) { ASSERT_TRUE(t.queue().discard("upload")); }},
    {"OwnPrivateMark", [](AfterChange& t) { ASSERT_TRUE(t.queue().set_private("quiet")); }},
    {"OwnDoneMeetingActiveAgain",
     [](AfterChange& t) { t.own("UPDATE meetings SET private_pending = 1 WHERE local_id = 'done'"); }},
    {"OwnUnreadableRow", [](AfterChange& t) { t.own("UPDATE meetings SET attempts = 'x' WHERE local_id = 'create'"); }},
    {"OwnWake", [](AfterChange& t) { t.queue().wake(); }},
    {"OwnChangeRolledBack",
     [](AfterChange& t) {
       t.own_rolled_back("UPDATE meetings SET next_attempt_at = 0 WHERE local_id = 'finish'");
     }},
    {"OtherConnectionsDueTime",
     [](AfterChange& t) { t.outside("UPDATE meetings SET next_attempt_at = 0 WHERE local_id = 'finish'"); }},
    {"OtherConnectionsHold",
     [](AfterChange& t) { t.outside("UPDATE meetings SET held = 'bad_answer' WHERE local_id = 'create'"); }},
    {"OtherConnectionsNewPiece",
     [](AfterChange& t) {
       t.outside(
           "INSERT INTO pieces (local_id, track, n, path, bytes, sha256, start_offset_ms, duration_ms, state) "
           "SELECT local_id, 'mic', 1, path, bytes, sha256, 600000, duration_ms, 'closed' FROM pieces WHERE "
           "local_id = 'quiet'");
     }},
    {"ClockReachesTheEarliest", [](AfterChange& t) { t.clock().advance(10 * kMinute); }},
    {"ClockWentBack", [](AfterChange& t) { t.clock().set_wall(t.clock().wall() - std::chrono::hours(2)); }},
    {"AnotherAccountSignsIn",
     [](AfterChange& t) { t.queue().set_account(queue::QueueAccount{"user-2", "bo@example.com"}); }},
};

INSTANTIATE_TEST_SUITE_P(Changes, AfterChange, ::testing::ValuesIn(kChanges),
                         [](const ::testing::TestParamInfo<Change>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace movrel_desktop_lib::testing
