// The queue-wide hold and the user's retry of held rows.
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "fixture.hpp"

namespace movrel_desktop_lib::testing {
namespace {

using queue::QueueHold;

class HoldsTest : public QueueFixture {
 protected:
  void SetUp() override {
    QueueFixture::SetUp();
    ASSERT_TRUE(open());
  }
  void meeting(const std::string& id, const std::string& user, const std::string& columns = "",
               const std::string& values = "") {
    static int order = 0;
    exec("INSERT INTO meetings (local_id, account_user_id, state, create_body, created_at, updated_at" + columns +
         ") VALUES ('" + id + "', '" + user + "', 'closed', '{}', " + std::to_string(++order) + ", 0" + values + ")");
  }
};

TEST_F(HoldsTest, NobodySignedInReadsAsSignIn) {
  ASSERT_TRUE(open(std::nullopt));
  meeting("theirs", "u2", ", server_id", ", 's'");
  EXPECT_EQ(queue_->global_hold_now(), QueueHold::sign_in());
  EXPECT_EQ(queue_->other_account_hold(), std::nullopt);
  queue_->hold_everything(QueueHold::workspace_inactive(), "workspace_inactive");
  EXPECT_EQ(queue_->global_hold_now(), QueueHold::sign_in());
}

TEST_F(HoldsTest, StoredHoldsAndWhatLiftsThem) {
  base::log::Capture logs;
  EXPECT_EQ(queue_->global_hold_now(), std::nullopt);

  struct Case {
    QueueHold hold;
    bool lifted_by_time;
  };
  for (const auto& c : {Case{QueueHold::sign_in(), true}, Case{QueueHold::workspace_inactive(), true},
                        Case{QueueHold::app_outdated("https://download.invalid/app"), false}}) {
    EXPECT_EQ(queue_->hold_everything(c.hold, "the reason"), c.hold);
    EXPECT_EQ(queue_->global_hold_now(), c.hold);
    for (int i = 0; i < 3; ++i) queue_->lift_soft_holds();
    EXPECT_EQ(queue_->global_hold_now(), c.lifted_by_time ? std::nullopt : std::optional<QueueHold>(c.hold));
    queue_->wake();  // a wake ends every hold
    EXPECT_EQ(queue_->global_hold_now(), std::nullopt);
  }
  EXPECT_TRUE(logs.has("the queue is held: the reason", "movrel_desktop_lib::queue::worker"));
}

TEST_F(HoldsTest, OtherAccountHoldOnlyWhenNothingOfOursWaits) {
  exec("INSERT INTO accounts VALUES ('u2', 'two@example.com')");
  meeting("sent", "u2", ", discard_pending, server_id, discard_sent", ", 1, 's', 1");
  meeting("never", "u2", ", discard_pending", ", 1");
  meeting("held", "u2", ", held", ", 'not_found'");
  EXPECT_EQ(queue_->other_account_hold(), std::nullopt);

  meeting("created", "u3", ", server_id", ", 's3'");
  EXPECT_EQ(queue_->other_account_hold(), QueueHold::other_account("u3"));
  exec("INSERT INTO accounts VALUES ('u3', 'three@example.com')");
  EXPECT_EQ(queue_->other_account_hold(), QueueHold::other_account("three@example.com"));

  meeting("mine", "u1");
  for (int i = 0; i < 10; ++i) meeting("theirs" + std::to_string(i), "u2");
  EXPECT_EQ(queue_->other_account_hold(), std::nullopt);
  exec("UPDATE meetings SET held = 'too_large' WHERE local_id = 'mine'");
  EXPECT_EQ(queue_->other_account_hold(), QueueHold::other_account("three@example.com"));
}

TEST_F(HoldsTest, RetryReleasesOnlyRetryableRowsAndWakes) {
  add_meeting("nf");
  add_meeting("big");
  add_meeting("remote");
  exec("UPDATE meetings SET held = 'not_found', attempts = 5, next_attempt_at = 99 WHERE local_id = 'nf'");
  exec("UPDATE meetings SET held = 'too_large', attempts = 2 WHERE local_id = 'big'");
  exec("UPDATE meetings SET held = 'closed_remote' WHERE local_id = 'remote'");
  ASSERT_TRUE(queue_->add_piece("big", piece_file("big", pieces::Track::Mic, 0)));
  exec("UPDATE pieces SET held = 'file_changed', attempts = 3, next_attempt_at = 99");
  queue_->hold_everything(QueueHold::app_outdated("https://download.invalid/app"), "app_outdated");
  EXPECT_EQ(queue_->stats().retryable_held, 2u);

  (void)woke();
  EXPECT_EQ(queue_->retry_held(), 2u);
  EXPECT_TRUE(woke());
  EXPECT_EQ(queue_->global_hold_now(), std::nullopt);
  EXPECT_EQ(sqlite3("'SELECT local_id, IFNULL(held, \"-\"), attempts, next_attempt_at FROM meetings ORDER BY rowid' "
                    "'SELECT IFNULL(held, \"-\"), attempts, next_attempt_at FROM pieces'"),
            "nf|-|0|0\nbig|too_large|2|0\nremote|closed_remote|0|0\n-|3|0\n");
  EXPECT_EQ(queue_->stats().retryable_held, 0u);

  EXPECT_EQ(queue_->retry_held(), 0u);
  EXPECT_TRUE(woke());
}

TEST_F(HoldsTest, RetryWithAFailingJournalLogsAndStillWakes) {
  exec("DROP TABLE pieces");
  (void)woke();
  base::log::Capture logs;
  EXPECT_EQ(queue_->retry_held(), 0u);
  EXPECT_TRUE(woke());
  EXPECT_TRUE(logs.has("could not lift the holds: queue journal: no such table: pieces", "movrel_desktop_lib::queue"));
}

TEST_F(HoldsTest, RetryableCountCoversOnlyActiveMeetingsAndClosedPieces) {
  meeting("a", "u1", ", held", ", 'unreadable'");
  meeting("b", "u1", ", held", ", 'not_permitted'");
  exec("UPDATE meetings SET state = 'done' WHERE local_id = 'b'");
  exec("INSERT INTO pieces (local_id, track, n, path, bytes, sha256, start_offset_ms, duration_ms, state, held) "
       "VALUES ('a', 'mic', 0, '/p', 1, 's', 0, 1, 'confirmed', 'file_missing'), "
       "('a', 'call', 0, '/p', 1, 's', 0, 1, 'closed', 'file_missing')");
  EXPECT_EQ(queue_->stats().retryable_held, 2u);
  EXPECT_EQ(queue_->retry_held(), 4u);  // the release covers every row with those reasons
}

}  // namespace
}  // namespace movrel_desktop_lib::testing
