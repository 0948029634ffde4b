// Figures, lists, per-meeting facts and the transcriber's look-up.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "queue/space.hpp"

namespace movrel_desktop_lib::testing {
namespace {

using pieces::Track;

class ReadsTest : public QueueFixture {
 protected:
  void SetUp() override {
    QueueFixture::SetUp();
    ASSERT_TRUE(open());
  }
  // A meeting row written directly, with its piece numbers in the given states.
  void meeting(const std::string& id, const std::string& user, const std::string& columns = "",
               const std::string& values = "") {
    static int order = 0;
    exec("INSERT INTO meetings (local_id, account_user_id, state, create_body, title, created_at, updated_at" +
         columns + ") VALUES ('" + id + "', '" + user + "', 'closed', '{}', 'T-" + id + "', " +
         std::to_string(++order) + ", 0" + values + ")");
  }
  void piece(const std::string& id, const char* track, int n, const char* state, std::int64_t bytes = 100) {
    exec(fmt::format("INSERT INTO pieces (local_id, track, n, path, bytes, sha256, start_offset_ms, duration_ms, "
                     "state) VALUES ('{}', '{}', {}, '/p', {}, 's', 0, 1, '{}')",
                     id, track, n, bytes, state));
  }
};

TEST_F(ReadsTest, NobodySignedInStillCountsTotalsActiveAndHeld) {
  ASSERT_TRUE(open(std::nullopt));
  meeting("a", "u1");
  meeting("b", "u2", ", held", ", 'not_found'");
  meeting("c", "u2");
  exec("UPDATE meetings SET state = 'done' WHERE local_id = 'c'");
  piece("a", "mic", 0, "closed", 100);
  piece("a", "call", 0, "confirmed", 50);
  piece("b", "mic", 0, "closed", 7);

  const auto s = queue_->stats();
  EXPECT_EQ(s.uploading, std::nullopt);
  EXPECT_EQ(s.other_account, std::nullopt);
  EXPECT_EQ(s.other_account_meetings, 0u);
  EXPECT_EQ(s.queued_pieces, 2u);
  EXPECT_EQ(s.queued_bytes, 107u);
  EXPECT_EQ(s.active_meetings, 2u);
  EXPECT_EQ(s.retryable_held, 1u);
}

TEST_F(ReadsTest, UploadingIsTheFirstUnheldMeetingWithWorkLeft) {
  meeting("held", "u1", ", held", ", 'too_large'");
  piece("held", "mic", 0, "closed");
  meeting("all-done", "u1");
  piece("all-done", "mic", 0, "confirmed");
  piece("all-done", "call", 0, "confirmed");
  meeting("other", "u2");
  piece("other", "mic", 0, "closed");
  EXPECT_EQ(queue_->stats().uploading, std::nullopt);

  meeting("busy", "u1");
  for (int n = 0; n < 3; ++n) {
    piece("busy", "mic", n, n < 2 ? "confirmed" : "closed");
    piece("busy", "call", n, n < 2 ? "confirmed" : "closed");
  }
  EXPECT_EQ(queue_->stats().uploading, (queue::Uploading{"T-busy", 2, 3}));
}

TEST_F(ReadsTest, QueueCapThresholds) {
  struct Case {
    std::int64_t bytes;
    bool near_cap;
    bool full;
  };
  meeting("m", "u1");
  for (const auto& c : {Case{0, false, false}, Case{2'576'980'377, false, false}, Case{2'576'980'378, true, false},
                        Case{3'221'225'471, true, false}, Case{3'221'225'472, true, true}}) {
    exec("DELETE FROM pieces");
    // Split over two rows so the sum, not one row, decides.
    piece("m", "mic", 0, "closed", c.bytes / 2);
    piece("m", "call", 0, "closed", c.bytes - c.bytes / 2);
    piece("m", "mic", 1, "confirmed", 1'000'000'000'000);  // confirmed bytes never count
    const auto s = queue_->stats();
    EXPECT_EQ(s.queued_bytes, static_cast<std::uint64_t>(c.bytes));
    EXPECT_EQ(s.near_cap, c.near_cap) << c.bytes;
    EXPECT_EQ(s.full, c.full) << c.bytes;
  }
}

TEST_F(ReadsTest, MeetingsWaitingForAnotherAccount) {
  exec("INSERT INTO accounts VALUES ('u2', 'two@example.com')");
  // Discarded before it ever reached the service: nothing left to do for u2.
  meeting("never-sent", "u2", ", discard_pending", ", 1");
  // Discarded after its create: counts until the discard is sent.
  meeting("created", "u2", ", discard_pending, server_id", ", 1, 'srv'");
  meeting("tried", "u3", ", discard_pending, create_tried", ", 1, 1");
  meeting("sent", "u2", ", discard_pending, server_id, discard_sent", ", 1, 'srv2', 1");
  meeting("held", "u2", ", held", ", 'too_large'");
  meeting("mine", "u1");

  auto s = queue_->stats();
  EXPECT_EQ(s.other_account_meetings, 2u);
  EXPECT_EQ(s.other_account, "two@example.com");

  exec("DELETE FROM meetings WHERE local_id = 'created'");
  s = queue_->stats();
  EXPECT_EQ(s.other_account_meetings, 1u);
  EXPECT_EQ(s.other_account, "u3");  // no address stored for u3
}

TEST_F(ReadsTest, UnsentListKeepsOnlyTheAccountsOpenMeetings) {
  meeting("a", "u1", ", server_id", ", 'srv-a'");
  meeting("b", "u2");
  meeting("c", "u1", ", discard_pending", ", 1");
  meeting("d", "u1", ", finish_sent", ", 1");
  meeting("e", "u1");
  meeting("f", "u1");
  exec("UPDATE meetings SET state = 'done' WHERE local_id = 'f'");
  EXPECT_EQ(queue_->unsent_meetings_for("u1"),
            (std::vector<queue::UnsentMeeting>{{"a", "T-a", "srv-a"}, {"e", "T-e", std::nullopt}}));
  EXPECT_TRUE(queue_->unsent_meetings_for("nobody").empty());
}

TEST_F(ReadsTest, FactsOfOneMeetingAndItsPieces) {
  add_meeting("m1", "u1", "Title");
  ASSERT_TRUE(queue_->add_piece("m1", piece_file("m1", Track::Call, 0)));
  ASSERT_TRUE(queue_->add_piece("m1", piece_file("m1", Track::Mic, 0)));
  exec("UPDATE meetings SET server_id = 's1', attempts = 3, next_attempt_at = 1800000000123, last_error = 'e', "
       "held = 'h', private_pending = 1, finish_sent = 1");
  exec("UPDATE pieces SET attempts = 2, next_attempt_at = 1000, last_error = 'x', held = 'file_missing' "
       "WHERE track = 'call'");

  auto info = queue_->meeting_info("m1");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->title, "Title");
  EXPECT_EQ(info->server_id, "s1");
  EXPECT_EQ(info->attempts, 3u);
  EXPECT_EQ(info->next_attempt, clock::WallTime(std::chrono::milliseconds(1800000000123)));
  EXPECT_EQ(info->last_error, "e");
  EXPECT_EQ(info->held, "h");
  EXPECT_TRUE(info->private_pending);
  EXPECT_FALSE(info->discard_pending);
  EXPECT_TRUE(info->finish_sent);
  EXPECT_EQ(info->state, queue::db::MeetingState::Recording);
  EXPECT_EQ(queue_->meeting_info("nope"), std::nullopt);

  auto ps = queue_->pieces("m1");
  ASSERT_EQ(ps.size(), 2u);
  EXPECT_EQ(ps[0].track, Track::Mic);
  EXPECT_EQ(ps[1].track, Track::Call);
  EXPECT_EQ(ps[1].attempts, 2u);
  EXPECT_EQ(ps[1].held, "file_missing");
  EXPECT_EQ(ps[1].next_attempt, clock::WallTime(std::chrono::seconds(1)));
  EXPECT_EQ(ps[1].path, (root_ / "m1" / "call" / "0000.opus").string());
  EXPECT_TRUE(queue_->pieces("nope").empty());
}

TEST_F(ReadsTest, CreateRequestAndServerIdReadBackOrGiveNone) {
  add_meeting("m1");
  exec("UPDATE meetings SET server_id = 'srv-9'");
  EXPECT_EQ(queue_->server_meeting_id("m1"), "srv-9");
  EXPECT_EQ(queue_->server_id("m1"), "srv-9");
  EXPECT_EQ(queue_->server_meeting_id("nope"), std::nullopt);

  exec("UPDATE meetings SET create_body = '{\"clientMeetingId\":'");
  EXPECT_EQ(queue_->create_request("m1"), std::nullopt);
  EXPECT_EQ(queue_->create_request("nope"), std::nullopt);
}

TEST_F(ReadsTest, LookupForTheTranscriber) {
  add_meeting("rec1");
  add_meeting("fin");
  add_meeting("done");
  add_meeting("rec2");
  exec("UPDATE meetings SET state = 'closed', finish_sent = 1 WHERE local_id = 'fin'");
  exec("UPDATE meetings SET state = 'done' WHERE local_id = 'done'");
  const transcribe::MeetingLookup& lookup = *queue_;
  EXPECT_EQ(lookup.recording(), (std::vector<std::string>{"rec1", "rec2"}));
  EXPECT_EQ(lookup.known("done"), true);
  EXPECT_EQ(lookup.known("nope"), false);
  EXPECT_TRUE(lookup.finish_sent("fin"));
  EXPECT_FALSE(lookup.finish_sent("rec1"));
  EXPECT_FALSE(lookup.finish_sent("nope"));
  EXPECT_EQ(queue_->meetings(), (std::vector<std::string>{"rec1", "fin", "done", "rec2"}));
}

TEST_F(ReadsTest, AFailingJournalGivesEmptyAnswers) {
  add_meeting("m1");
  exec("DROP TABLE pieces");
  exec("DROP TABLE meetings");
  EXPECT_EQ(queue_->stats(), queue::QueueStats{});
  EXPECT_TRUE(queue_->meetings().empty());
  EXPECT_TRUE(queue_->recording().empty());
  // Unknown is not the same as unreadable: the transcriber keeps its job when the read fails.
  EXPECT_EQ(queue_->known("m1"), std::nullopt);
  EXPECT_TRUE(queue_->unsent_meetings_for("u1").empty());
}

TEST(FreeDiskBytes, AnswersForRealFoldersOnly) {
  auto here = queue::space::free_disk_bytes(fs::temp_directory_path());
  ASSERT_TRUE(here);
  EXPECT_GT(*here, 0u);
  EXPECT_EQ(queue::space::free_disk_bytes("/no/such/folder/anywhere"), std::nullopt);
  EXPECT_EQ(queue::space::free_disk_bytes(std::string("/tmp\0x", 6)), std::nullopt);
}

// The figures the queue keeps follow every change it makes itself, a rolled-back one included, and
// agree with a count from scratch after another connection's change.
TEST_F(ReadsTest, KeptFiguresFollowTheQueuesOwnChanges) {
  struct Step {
    const char* sql;
    bool rolled_back;
    std::uint64_t pieces, bytes, active, other;
  };
  const auto own = [&](const char* sql, bool roll_back) {
    auto r = queue_->write([&](queue::db::Database& c) -> queue::db::Result<void> {
      if (auto done = c.exec(sql); !done) return done;
      if (roll_back) return std::unexpected(queue::db::sql::Error{queue::db::sql::Error::Kind::Row, 0, "undo"});
      return {};
    });
    EXPECT_EQ(r.has_value(), !roll_back) << sql;
  };
  add_meeting("m1");
  ASSERT_TRUE(queue_->add_piece("m1", piece_file("m1", Track::Mic, 0, 100)));
  ASSERT_TRUE(queue_->add_piece("m1", piece_file("m1", Track::Call, 0, 30)));
  add_meeting("m2", "u2");
  add_meeting("m3", "u2");
  const Step steps[] = {
      {"SELECT 1", false, 2, 130, 3, 2},
      {"UPDATE pieces SET bytes = 40 WHERE track = 'call'", false, 2, 140, 3, 2},
      {"UPDATE pieces SET state = 'confirmed' WHERE track = 'mic'", false, 1, 40, 3, 2},
      {"UPDATE pieces SET state = 'closed'", true, 1, 40, 3, 2},
      {"UPDATE meetings SET held = 'too_large' WHERE local_id = 'm2'", false, 1, 40, 3, 1},
      {"UPDATE meetings SET discard_pending = 1 WHERE local_id = 'm3'", false, 1, 40, 3, 0},
      {"UPDATE meetings SET account_user_id = 'u2' WHERE local_id = 'm1'", false, 1, 40, 3, 1},
      {"DELETE FROM pieces WHERE track = 'call'", false, 0, 0, 3, 1},
      {"UPDATE meetings SET state = 'done' WHERE local_id = 'm1'", false, 0, 0, 2, 0},
      {"DELETE FROM meetings WHERE local_id = 'm2'", false, 0, 0, 1, 0},
  };
  for (const auto& step : steps) {
    own(step.sql, step.rolled_back);
    const auto s = queue_->stats();
    EXPECT_EQ(s.queued_pieces, step.pieces) << step.sql;
    EXPECT_EQ(s.queued_bytes, step.bytes) << step.sql;
    EXPECT_EQ(s.active_meetings, step.active) << step.sql;
    EXPECT_EQ(s.other_account_meetings, step.other) << step.sql;
  }

  // Another connection's change fires none of the queue's own bookkeeping.
  piece("m3", "mic", 0, "closed", 9);
  exec("UPDATE meetings SET discard_pending = 0 WHERE local_id = 'm3'");
  const auto s = queue_->stats();
  EXPECT_EQ(s.queued_pieces, 1u);
  EXPECT_EQ(s.queued_bytes, 9u);
  EXPECT_EQ(s.other_account_meetings, 1u);
}

}  // namespace
}  // namespace movrel_desktop_lib::testing
