// Entering meetings and pieces, finishing, marking private and discarding.
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace movrel_desktop_lib::testing {
namespace {

using pieces::Track;

class EnteringTest : public QueueFixture {
 protected:
  void SetUp() override {
    QueueFixture::SetUp();
    ASSERT_TRUE(open());
  }
};

TEST_F(EnteringTest, MeetingIsEnteredOnceAndReportedEveryTime) {
  add_meeting("m1", "u1", "Design review");
  EXPECT_TRUE(woke());
  clock_->advance(5000);
  ASSERT_TRUE(queue_->add_meeting({"m1", "u2", create_request("m1", "Other title")}));
  EXPECT_TRUE(woke());
  EXPECT_EQ(observer_->calls(), (std::vector<std::string>{"meeting_added m1", "meeting_added m1"}));

  EXPECT_EQ(sqlite3("'SELECT account_user_id, state, title, created_at, updated_at FROM meetings'"),
            "u1|recording|Design review|1800000000000|1800000000000\n");
  // The create request is stored compactly, keys in their order, and reads back.
  const std::string body = query_text("SELECT create_body FROM meetings");
  EXPECT_EQ(body, api::types::write(create_request("m1", "Design review")));
  EXPECT_TRUE(body.starts_with("{\"clientMeetingId\":\"m1\",\"startedAt\":")) << body;
  EXPECT_EQ(queue_->create_request("m1"), create_request("m1", "Design review"));

  add_meeting("m2", "u1", std::nullopt);
  EXPECT_EQ(query_text("SELECT title FROM meetings WHERE local_id = 'm2'"), "");
}

TEST_F(EnteringTest, RefusalsLeaveTheJournalAndTheObserverAlone) {
  add_meeting("m1");
  add_meeting("m9");
  ASSERT_TRUE(queue_->set_finish("m9", finish_request()));
  const auto good = piece_file("m1", Track::Mic, 3);
  ASSERT_TRUE(queue_->add_piece("m1", good));

  auto grown = piece_file("m1", Track::Mic, 4, 32);
  write_bytes(grown.path, std::string(40, 'a'));
  auto other_sum = good;
  other_sum.sha256 = "another";
  auto outside = piece_file("m2", Track::Mic, 0);  // another meeting's folder
  auto climbing = good;
  climbing.path = root_ / "m1" / "mic" / ".." / ".." / "m2" / "mic" / "0000.opus";
  auto missing = good;
  missing.n = 5;
  missing.path = root_ / "m1" / "mic" / "0005.opus";
  auto not_text = piece_file("m1", Track::Call, 6);
  const fs::path bad_name = root_ / "m1" / "call" / "\xff\xfe.opus";
  fs::rename(not_text.path, bad_name);
  not_text.path = bad_name;
  auto late = piece_file("m9", Track::Mic, 0);
  auto unknown = piece_file("m7", Track::Mic, 0);
  auto for_bad_id = piece_file("m1", Track::Mic, 7);

  struct Case {
    std::string name;
    std::function<std::expected<void, queue::QueueError>()> call;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"unusable id", [&] { return queue_->add_meeting({"a/b", "u1", create_request("a/b")}); },
       "\"a/b\" is not a usable meeting id"},
      {"id and request disagree", [&] { return queue_->add_meeting({"m3", "u1", create_request("m4")}); },
       "the meeting's local id must be its clientMeetingId"},
      {"piece with unusable id", [&] { return queue_->add_piece("m 1", for_bad_id); },
       "\"m 1\" is not a usable meeting id"},
      {"another meeting's folder", [&] { return queue_->add_piece("m1", outside); },
       "a piece must be inside its meeting's folder in the queue"},
      {"parent component", [&] { return queue_->add_piece("m1", climbing); },
       "a piece must be inside its meeting's folder in the queue"},
      {"missing file", [&] { return queue_->add_piece("m1", missing); },
       "queue files: No such file or directory (os error 2)"},
      {"grown file", [&] { return queue_->add_piece("m1", grown); },
       "the piece file has 40 bytes, not the 32 it was closed with"},
      {"path not text", [&] { return queue_->add_piece("m1", not_text); }, "the piece path is not valid text"},
      {"other checksum", [&] { return queue_->add_piece("m1", other_sum); },
       "piece 3 of mic is already queued with another checksum"},
      {"unknown meeting", [&] { return queue_->add_piece("m7", unknown); }, "no meeting m7 in the queue"},
      {"after the finish", [&] { return queue_->add_piece("m9", late); }, "meeting m9 is closed"},
      {"private unknown", [&] { return queue_->set_private("m7"); }, "no meeting m7 in the queue"},
  };

  const std::string before = sqlite3("'.dump'");
  observer_->clear();
  (void)woke();
  for (const auto& c : cases) {
    auto r = c.call();
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
    EXPECT_FALSE(woke()) << c.name;
  }
  EXPECT_TRUE(observer_->calls().empty());
  EXPECT_EQ(sqlite3("'.dump'"), before);

  // A create request that cannot be written as JSON (text that is not UTF-8).
  auto broken = create_request("m5");
  broken.window_title = std::string("\xff");
  auto r = queue_->add_meeting({"m5", "u1", broken});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, queue::QueueError::Kind::Record);
  EXPECT_TRUE(r.error().message().starts_with("queue record: ")) << r.error().message();
}

TEST_F(EnteringTest, SamePieceTwiceKeepsOneRowAndReportsTwice) {
  add_meeting("m1");
  const auto p = piece_file("m1", Track::Call, 2);
  observer_->clear();
  (void)woke();
  ASSERT_TRUE(queue_->add_piece("m1", p));
  EXPECT_TRUE(woke());
  ASSERT_TRUE(queue_->add_piece("m1", p));
  EXPECT_TRUE(woke());
  EXPECT_EQ(observer_->calls(), (std::vector<std::string>{"piece_added m1 call 2", "piece_added m1 call 2"}));
  EXPECT_EQ(sqlite3("'SELECT local_id, track, n, path, bytes, sha256, start_offset_ms, duration_ms, state FROM pieces'"),
            "m1|call|2|" + p.path.string() + "|32|digest-a32|1200000|600000|closed\n");
}

TEST_F(EnteringTest, FinishStoresTheRecordUnlessTheMeetingMovedOn) {
  add_meeting("m1");
  observer_->clear();
  ASSERT_TRUE(queue_->set_finish("m1", finish_request()));
  auto second = finish_request();
  second.ended_at += std::chrono::minutes(1);
  ASSERT_TRUE(queue_->set_finish("m1", second));  // a closed meeting takes a new record
  EXPECT_EQ(sqlite3("'SELECT state, finish_body FROM meetings'"), "closed|" + api::types::write(second) + "\n");

  struct Case {
    const char* state;
    bool refused;
  };
  for (const auto& c : {Case{"finished", true}, Case{"discarded", true}, Case{"done", true}, Case{"recording", false}}) {
    exec(std::string("UPDATE meetings SET state = '") + c.state + "'");
    observer_->clear();
    (void)woke();
    auto r = queue_->set_finish("m1", finish_request());
    EXPECT_EQ(!r, c.refused) << c.state;
    EXPECT_EQ(woke(), !c.refused) << c.state;
    if (!r) {
      EXPECT_EQ(r.error().message(), "meeting m1 is closed");
    }
    EXPECT_EQ(observer_->calls(), std::vector<std::string>{"finishing m1"}) << c.state;  // told first, always
  }
  observer_->clear();
  auto r = queue_->set_finish("nope", finish_request());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "no meeting nope in the queue");
  EXPECT_EQ(observer_->calls(), std::vector<std::string>{"finishing nope"});
}

TEST_F(EnteringTest, PrivateMarkMakesADoneMeetingActiveAgain) {
  add_meeting("m1");
  exec("UPDATE meetings SET state = 'done'");
  EXPECT_EQ(queue_->stats().active_meetings, 0u);
  (void)woke();
  ASSERT_TRUE(queue_->set_private("m1"));
  EXPECT_TRUE(woke());
  EXPECT_EQ(query_int("SELECT private_pending FROM meetings"), 1);
  EXPECT_EQ(queue_->stats().active_meetings, 1u);
  EXPECT_TRUE(observer_->calls() == std::vector<std::string>{"meeting_added m1"});
}

TEST_F(EnteringTest, DiscardOfANeverSentMeetingRemovesFilesAndRow) {
  add_meeting("m1");
  const auto p0 = piece_file("m1", Track::Mic, 0);
  ASSERT_TRUE(queue_->add_piece("m1", p0));
  write_bytes(root_ / "m1" / "facts.json", "{}");
  observer_->clear();
  (void)woke();
  ASSERT_TRUE(queue_->discard("m1"));
  EXPECT_TRUE(woke());
  EXPECT_EQ(observer_->calls(), std::vector<std::string>{"discarded m1"});
  EXPECT_FALSE(fs::exists(root_ / "m1"));
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM meetings"), 0);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM pieces"), 0);
}

TEST_F(EnteringTest, DiscardOfAMeetingTheServiceMayHaveKeepsItsRowForTheWorker) {
  for (const char* id : {"m1", "m2"}) add_meeting(id);
  ASSERT_TRUE(queue_->add_piece("m1", piece_file("m1", Track::Mic, 0)));
  ASSERT_TRUE(queue_->add_piece("m2", piece_file("m2", Track::Mic, 0)));
  exec("UPDATE meetings SET server_id = 'srv-1', held = 'too_large', attempts = 4, next_attempt_at = 9, "
       "last_error = 'boom' WHERE local_id = 'm1'");
  exec("UPDATE meetings SET create_tried = 1 WHERE local_id = 'm2'");
  ASSERT_TRUE(queue_->discard("m1"));
  ASSERT_TRUE(queue_->discard("m2"));
  EXPECT_FALSE(fs::exists(root_ / "m1"));
  EXPECT_FALSE(fs::exists(root_ / "m2"));
  EXPECT_EQ(sqlite3("'SELECT local_id, state, discard_pending, held IS NULL, attempts, next_attempt_at, "
                    "last_error IS NULL FROM meetings ORDER BY rowid' 'SELECT COUNT(*) FROM pieces'"),
            "m1|discarded|1|1|0|0|1\nm2|discarded|1|1|0|0|1\n0\n");
}

TEST_F(EnteringTest, DiscardOfAnUnknownMeetingSucceedsAndWakes) {
  observer_->clear();
  (void)woke();
  ASSERT_TRUE(queue_->discard("ghost"));
  EXPECT_TRUE(woke());
  EXPECT_EQ(observer_->calls(), std::vector<std::string>{"discarded ghost"});
}

}  // namespace
}  // namespace movrel_desktop_lib::testing
