// Opening with the restart repair, ids, the account, the wake-up and the callbacks.
#include <gtest/gtest.h>

#include <thread>

#include "base/log.hpp"
#include "base/rt.hpp"
#include "fixture.hpp"
#include "queue/worker/files.hpp"

namespace movrel_desktop_lib::testing {
namespace {

class HandleTest : public QueueFixture {};

TEST(CheckLocalId, AcceptsOnlyShortAsciiNames) {
  for (const std::string& id : {std::string("a"), std::string(64, 'z'), std::string("x-1_Y"),
                                std::string("0b9e3f2c-6d1a-4f8e-9c7b-2a5d4e6f8a1b")}) {
    EXPECT_TRUE(queue::check_local_id(id)) << id;
  }
  for (const std::string& id : {std::string(""), std::string(65, 'z'), std::string("a.b"), std::string("a b"),
                                std::string("caf\xc3\xa9"), std::string(".."), std::string("a/b")}) {
    auto r = queue::check_local_id(id);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().kind, queue::QueueError::Kind::Invalid);
  }
  EXPECT_EQ(queue::check_local_id("a/b").error().message(), "\"a/b\" is not a usable meeting id");
  EXPECT_EQ(queue::check_local_id("say \"hi\"\n").error().message(),
            "\"say \\\"hi\\\"\\n\" is not a usable meeting id");
  EXPECT_EQ(queue::check_local_id("caf\xc3\xa9").error().message(), "\"caf\xc3\xa9\" is not a usable meeting id");
  EXPECT_EQ(queue::check_local_id("a\xff").error().message(), "\"a\\xff\" is not a usable meeting id");
}

TEST(ToUtc, SplitsMillisecondsAndFallsBackToTheEpoch) {
  using namespace std::chrono;
  EXPECT_EQ(queue::to_utc(1'700'000'000'123), clock::WallTime(milliseconds(1'700'000'000'123)));
  EXPECT_EQ(queue::to_utc(-1), clock::WallTime(milliseconds(-1)));  // 1969-12-31T23:59:59.999Z
  EXPECT_EQ(queue::to_utc(std::numeric_limits<std::int64_t>::max()), clock::WallTime{});
  EXPECT_EQ(queue::to_utc(std::numeric_limits<std::int64_t>::min()), clock::WallTime{});
}

TEST(QueueErrorText, EveryKindDisplaysItsText) {
  EXPECT_EQ(queue::QueueError::journal("disk I/O error").message(), "queue journal: disk I/O error");
  EXPECT_EQ(queue::QueueError::files(std::make_error_code(std::errc::no_such_file_or_directory)).message(),
            "queue files: No such file or directory (os error 2)");
  EXPECT_EQ(queue::QueueError::record("bad").message(), "queue record: bad");
  EXPECT_EQ(queue::QueueError::no_meeting("m1").message(), "no meeting m1 in the queue");
  EXPECT_EQ(queue::QueueError::closed("m1").message(), "meeting m1 is closed");
  EXPECT_EQ(queue::QueueError::invalid("as it is").message(), "as it is");
  EXPECT_EQ(fmt::format("{}", queue::QueueError::closed("m1")), "meeting m1 is closed");
}

TEST_F(HandleTest, OpeningReleasesOnlyTheHoldsARestartMayResolve) {
  ASSERT_TRUE(open());
  int i = 0;
  for (const char* held : {"not_permitted", "not_found", "closed_remote", "unreadable", "too_large"}) {
    exec(fmt::format("INSERT INTO meetings (local_id, account_user_id, state, create_body, held, created_at, "
                     "updated_at) VALUES ('m{}', 'u1', 'closed', '{{}}', '{}', {}, 0)",
                     i, held, i));
    ++i;
  }
  for (const char* held : {"file_missing", "file_changed", "checksum_mismatch"}) {
    exec(fmt::format("INSERT INTO pieces (local_id, track, n, path, bytes, sha256, start_offset_ms, duration_ms, "
                     "state, held) VALUES ('m0', 'mic', {}, '/p', 1, 's', 0, 1, 'closed', '{}')",
                     i, held));
    ++i;
  }
  ASSERT_TRUE(open());
  EXPECT_EQ(sqlite3("'SELECT local_id, held FROM meetings ORDER BY created_at' 'SELECT n, held FROM pieces ORDER BY n'"),
            "m0|\nm1|\nm2|\nm3|unreadable\nm4|too_large\n5|\n6|\n7|checksum_mismatch\n");
}

TEST_F(HandleTest, OpeningClearsLeftoverFilesOfConfirmedAndDiscardedMeetings) {
  ASSERT_TRUE(open());
  add_meeting("m1");
  add_meeting("m2");
  const auto same = piece_file("m1", pieces::Track::Mic, 0, 40, 's');
  const auto changed = piece_file("m1", pieces::Track::Mic, 1, 40, 'c');
  const auto gone = piece_file("m1", pieces::Track::Mic, 2, 40, 'g');
  const auto kept = piece_file("m2", pieces::Track::Call, 0);
  for (const auto* p : {&same, &changed, &gone}) {
    auto digest = queue::worker::file_sha256_b64(p->path);
    ASSERT_TRUE(digest);
    auto piece = *p;
    piece.sha256 = *digest;
    ASSERT_TRUE(queue_->add_piece("m1", piece));
  }
  exec("UPDATE pieces SET state = 'confirmed' WHERE local_id = 'm1'");
  write_bytes(changed.path, std::string(40, 'X'));  // same size, other content
  fs::remove(gone.path);
  exec("UPDATE meetings SET discard_pending = 1, state = 'discarded' WHERE local_id = 'm2'");
  write_bytes(root_ / "m2" / "facts.json", "{}");

  base::log::Capture logs;
  ASSERT_TRUE(open());
  EXPECT_FALSE(fs::exists(same.path));
  EXPECT_TRUE(fs::exists(changed.path));
  EXPECT_FALSE(fs::exists(root_ / "m2"));
  EXPECT_FALSE(fs::exists(kept.path));
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM meetings WHERE local_id = 'm2'"), 1);

  int warnings = 0;
  for (const auto& r : logs.records()) {
    if (r.text == "a file left over from a confirmed piece is not that piece's file; it is kept") {
      EXPECT_EQ(r.target, "movrel_desktop_lib::queue::worker");
      EXPECT_EQ(r.level, base::log::Level::warn);
      ++warnings;
    }
  }
  EXPECT_EQ(warnings, 1);
}

TEST_F(HandleTest, RecordingsRootThatCannotBeCreatedFailsOpening) {
  write_bytes(root_, "a file where the folder must go");
  auto q = queue::UploadQueue::open(journal_, root_, nullptr, clock_, "u1");
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error().message(), "queue files: Not a directory (os error 20)");
}

TEST_F(HandleTest, AccountIsWrittenOnceAndWakesOnlyOnAChangeOfUser) {
  ASSERT_TRUE(open(std::nullopt));
  (void)woke();

  queue_->set_account(queue::QueueAccount{"u1", "one@example.com"});
  EXPECT_TRUE(woke());
  exec("DELETE FROM accounts");  // a second identical call must not write again
  queue_->set_account(queue::QueueAccount{"u1", "one@example.com"});
  EXPECT_FALSE(woke());
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM accounts"), 0);

  queue_->set_account(queue::QueueAccount{"u1", "new@example.com"});  // same user, new address: written, no wake
  EXPECT_FALSE(woke());
  EXPECT_EQ(query_text("SELECT email FROM accounts WHERE user_id = 'u1'"), "new@example.com");
  EXPECT_EQ(queue_->current_account(), "u1");

  queue_->set_account(std::nullopt);
  EXPECT_TRUE(woke());
  EXPECT_EQ(queue_->current_account(), std::nullopt);
  queue_->set_account(std::nullopt);
  EXPECT_FALSE(woke());

  // The account given at opening counts: the same user later does not wake.
  ASSERT_TRUE(open("u9"));
  (void)woke();
  queue_->set_account(queue::QueueAccount{"u9", "nine@example.com"});
  EXPECT_FALSE(woke());
  EXPECT_EQ(query_text("SELECT email FROM accounts WHERE user_id = 'u9'"), "nine@example.com");
}

TEST_F(HandleTest, WakeMakesUnheldRowsDueAndSignalsEvenWhenTheJournalFails) {
  ASSERT_TRUE(open());
  add_meeting("m1");
  add_meeting("m2");
  ASSERT_TRUE(queue_->add_piece("m1", piece_file("m1", pieces::Track::Mic, 0)));
  ASSERT_TRUE(queue_->add_piece("m1", piece_file("m1", pieces::Track::Call, 0)));
  exec("UPDATE meetings SET next_attempt_at = 99");
  exec("UPDATE meetings SET held = 'too_large' WHERE local_id = 'm2'");
  exec("UPDATE pieces SET next_attempt_at = 99");
  exec("UPDATE pieces SET held = 'file_missing' WHERE track = 'call'");
  queue_->hold_everything(queue::QueueHold::app_outdated("https://example.invalid/download"), "app_outdated");
  (void)woke();

  queue_->wake();
  EXPECT_TRUE(woke());
  EXPECT_EQ(sqlite3("'SELECT local_id, next_attempt_at FROM meetings ORDER BY rowid' "
                    "'SELECT track, next_attempt_at FROM pieces ORDER BY track'"),
            "m1|0\nm2|99\ncall|99\nmic|0\n");
  EXPECT_EQ(queue_->global_hold_now(), std::nullopt);

  exec("UPDATE meetings SET next_attempt_at = 7");
  exec("DROP TABLE pieces");
  queue_->wake();
  EXPECT_TRUE(woke());
  EXPECT_EQ(query_int("SELECT MIN(next_attempt_at) FROM meetings"), 7);  // rolled back with the failed step
}

TEST_F(HandleTest, WokenCompletesOnAStoredOrALaterWake) {
  ASSERT_TRUE(open());
  base::rt::Runtime rt;
  queue_->wake();
  queue_->wake();
  rt.block_on(queue_->woken());  // stored: at once, and both wakes counted as one
  EXPECT_FALSE(woke());

  // Without a stored wake the wait stays open until the next one.
  auto waiting = rt.spawn(queue_->woken(), "woken");
  EXPECT_EQ(waiting.result.try_recv().error(), base::oneshot::Error::empty);
  queue_->wake();
  EXPECT_TRUE(waiting.result.recv_for(std::chrono::seconds(20)).has_value());
  EXPECT_FALSE(woke());
}

TEST_F(HandleTest, CallbacksRunOutsideTheLocksAndCanCallBack) {
  ASSERT_TRUE(open());
  add_meeting("m1");
  int changes = 0;
  std::vector<std::string> closed;
  std::vector<queue::QueueHold> holds;
  // Each callback reads the queue again: a callback run under a queue lock would deadlock here.
  queue_->set_on_change([&] {
    ++changes;
    EXPECT_EQ(queue_->stats().active_meetings, 1u);
  });
  queue_->set_on_closed([&](const std::string& id) {
    closed.push_back(id);
    EXPECT_EQ(queue_->known(id), true);
  });
  queue_->set_on_hold([&](const queue::QueueHold& h) {
    holds.push_back(h);
    EXPECT_EQ(queue_->global_hold_now(), std::nullopt);
  });
  observer_->during_call = [&] { (void)queue_->meetings(); };

  queue_->changed();
  queue_->report_closed("m1");
  queue_->held(queue::QueueHold::workspace_inactive());
  add_meeting("m1");
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(closed, std::vector<std::string>{"m1"});
  EXPECT_EQ(holds, std::vector<queue::QueueHold>{queue::QueueHold::workspace_inactive()});

  // Replacing releases the old callback; an empty one is allowed.
  auto token = std::make_shared<int>(0);
  queue_->set_on_change([token] {});
  EXPECT_EQ(token.use_count(), 2);
  queue_->set_on_change(nullptr);
  EXPECT_EQ(token.use_count(), 1);
  queue_->changed();
  EXPECT_EQ(queue_->observer(), observer_);
}

}  // namespace
}  // namespace movrel_desktop_lib::testing
