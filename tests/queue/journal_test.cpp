// The journal file: its schema, settings, migrations, refusals and row readers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "base/log.hpp"
#include "fixture.hpp"
#include "queue/db/journal.hpp"

namespace movrel_desktop_lib::testing {
namespace {

using queue::db::MeetingState;
using queue::db::PieceState;

fs::path fixture_path(const std::string& name) {
  const char* src = std::getenv("MOVREL_SOURCE_DIR");
  return fs::path(src != nullptr ? src : ".") / "tests" / "queue" / "fixtures" / name;
}

class JournalTest : public QueueFixture {};

TEST_F(JournalTest, FreshFileHasTheSchemaSettingsAndPrivateModes) {
  auto conn = queue::db::open(journal_);
  ASSERT_TRUE(conn) << conn.error().message();

  // The shell, not our own reader, says what is on disk.
  const std::string shell = sqlite3("'.schema' 'PRAGMA user_version' 'PRAGMA journal_mode'");
  EXPECT_NE(shell.find("CREATE TABLE meetings ("), std::string::npos) << shell;
  EXPECT_NE(shell.find("CREATE TABLE pieces ("), std::string::npos);
  EXPECT_NE(shell.find("CREATE TABLE accounts ("), std::string::npos);
  EXPECT_NE(shell.find("discard_sent INTEGER NOT NULL DEFAULT 0"), std::string::npos);
  EXPECT_NE(shell.find("PRIMARY KEY (local_id, track, n)"), std::string::npos);
  EXPECT_NE(shell.find("REFERENCES meetings(local_id) ON DELETE CASCADE"), std::string::npos);
  EXPECT_TRUE(shell.ends_with("\n2\nwal\n")) << shell;

  // Per-connection settings, as our connection has them.
  EXPECT_EQ(*conn->query_int("PRAGMA synchronous"), 2);  // FULL
  EXPECT_EQ(*conn->query_int("PRAGMA foreign_keys"), 1);
  EXPECT_EQ(*conn->query_int("PRAGMA busy_timeout"), 5000);
  EXPECT_EQ(*conn->query_int("PRAGMA fullfsync"), 1);
  EXPECT_EQ(*conn->query_int("PRAGMA checkpoint_fullfsync"), 1);
  EXPECT_FALSE(conn->in_transaction());

  // The journal holds upload links: only its owner may read it or its folder.
  struct stat st {};
  ASSERT_EQ(::stat(journal_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((journal_.string() + "-wal").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(journal_.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(JournalTest, OlderFilesMigrateToTheCurrentVersion) {
  fs::create_directories(journal_.parent_path());
  // Version 0: a valid, empty database file.
  run_shell("sqlite3 " + shell_quote(journal_.string()) + " 'CREATE TABLE t(x); DROP TABLE t;'");
  {
    auto conn = queue::db::open(journal_);
    ASSERT_TRUE(conn) << conn.error().message();
    EXPECT_EQ(*conn->query_int("PRAGMA user_version"), 2);
    EXPECT_EQ(*conn->query_int("SELECT COUNT(*) FROM pragma_table_info('meetings') WHERE name = 'discard_sent'"), 1);
  }
  fs::remove(journal_);
  fs::remove(journal_.string() + "-wal");
  fs::remove(journal_.string() + "-shm");

  // Version 1 with rows: they gain discard_sent = 0 and are otherwise unchanged.
  run_shell("sqlite3 " + shell_quote(journal_.string()) + " < " + shell_quote(fixture_path("journal_v1.sql")));
  const std::string dump_columns =
      "'SELECT local_id, account_user_id, server_id, state, create_body, finish_body, private_pending, "
      "discard_pending, title, attempts, next_attempt_at, last_error, held, create_tried, finish_sent, created_at, "
      "updated_at FROM meetings ORDER BY rowid' 'SELECT * FROM pieces' 'SELECT * FROM accounts'";
  const std::string before = sqlite3(dump_columns);
  ASSERT_NE(before.find("m-old-2"), std::string::npos) << before;

  auto conn = queue::db::open(journal_);
  ASSERT_TRUE(conn) << conn.error().message();
  EXPECT_EQ(sqlite3("'PRAGMA user_version'"), "2\n");
  EXPECT_EQ(sqlite3(dump_columns), before);
  EXPECT_EQ(sqlite3("'SELECT local_id, discard_sent FROM meetings ORDER BY rowid'"), "m-old-1|0\nm-old-2|0\n");

  // The migrated rows read back through the queue.
  auto rows = queue::db::all_meetings(*conn);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].state, MeetingState::Finished);
  EXPECT_EQ((*rows)[0].server_id, "srv-1");
  EXPECT_EQ((*rows)[1].held, "unreadable");
}

// A newer program's journal, by its schema or by SQLite's file format (which SQLite answers as it
// answers damage), is refused with its version and kept exactly as it was, never set aside.
TEST_F(JournalTest, NewerFileIsRefusedAndLeftByteForByte) {
  struct Case {
    const char* name;
    const char* sql;
    int header_byte;  // set to 3 in the file's header, or -1
    const char* message;
  };
  const Case cases[] = {
      {"schema version 3", "PRAGMA user_version = 3;", -1, "the queue journal is version 3, this app reads up to 2"},
      {"read format 3", "", 19, "the queue journal's file format is version 3, this app reads up to 2"},
      {"write format 3", "", 18, "the queue journal's file format is version 3, this app reads up to 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(journal_.parent_path());
    fs::create_directories(journal_.parent_path());
    run_shell("sqlite3 " + shell_quote(journal_.string()) +
              " 'CREATE TABLE meetings(local_id TEXT); INSERT INTO meetings VALUES (1); " + c.sql + "'");
    if (c.header_byte >= 0) {
      std::string bytes = read_bytes(journal_);
      ASSERT_GT(bytes.size(), 100u);
      bytes[static_cast<std::size_t>(c.header_byte)] = 3;
      write_bytes(journal_, bytes);
    }
    struct stat before_st {};
    ASSERT_EQ(::stat(journal_.c_str(), &before_st), 0);
    const std::string before = read_bytes(journal_);
    ASSERT_FALSE(before.empty());

    auto conn = queue::db::open(journal_);
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().kind, queue::QueueError::Kind::Invalid);
    EXPECT_EQ(conn.error().message(), c.message);

    EXPECT_EQ(read_bytes(journal_), before);
    struct stat after_st {};
    ASSERT_EQ(::stat(journal_.c_str(), &after_st), 0);
    EXPECT_EQ(after_st.st_mode, before_st.st_mode);
    EXPECT_FALSE(fs::exists(journal_.string() + "-wal"));

    // The whole queue refuses it the same way.
    auto q = queue::UploadQueue::open(journal_, root_, nullptr, clock_, "u1");
    ASSERT_FALSE(q);
    EXPECT_EQ(q.error().message(), c.message);
    EXPECT_EQ(read_bytes(journal_), before);
    for (const auto& e : fs::directory_iterator(journal_.parent_path()))
      EXPECT_FALSE(e.path().filename().string().starts_with("queue.sqlite3.corrupt-")) << e.path();
  }
}

// A file SQLite cannot read holds nothing usable: it is set aside, named for why and when, and a
// fresh journal takes its place.
TEST_F(JournalTest, GarbageFileIsSetAsideAndAFreshJournalStarted) {
  fs::create_directories(journal_.parent_path());
  std::string garbage;
  for (int i = 0; i < 8192; ++i) garbage += static_cast<char>((i * 7919 + 13) % 251);
  write_bytes(journal_, garbage);

  base::log::Capture logs;
  auto conn = queue::db::open(journal_);
  ASSERT_TRUE(conn) << conn.error().message();
  EXPECT_EQ(*conn->query_int("PRAGMA user_version"), queue::db::kSchemaVersion);

  std::vector<std::string> aside;
  for (const auto& e : fs::directory_iterator(journal_.parent_path())) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("queue.sqlite3.corrupt-")) aside.push_back(name);
  }
  std::ranges::sort(aside);
  ASSERT_EQ(aside.size(), 1u);
  // queue.sqlite3.corrupt-20270115T080000123Z: the UTC date, time and milliseconds of the setting aside.
  const std::string stamp = aside[0].substr(std::string("queue.sqlite3.corrupt-").size());
  ASSERT_EQ(stamp.size(), 19u) << aside[0];
  EXPECT_EQ(stamp[8], 'T');
  EXPECT_EQ(stamp.back(), 'Z');
  EXPECT_EQ(read_bytes(journal_.parent_path() / aside[0]), garbage);
  EXPECT_TRUE(logs.has_part("set aside as " + aside[0]));
}

TEST_F(JournalTest, FolderThatCannotBeCreatedIsAFilesError) {
  write_bytes(dir_ / "blocker", "a file where a folder must go");
  auto conn = queue::db::open(dir_ / "blocker" / "queue.sqlite3");
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().kind, queue::QueueError::Kind::Files);
  EXPECT_EQ(conn.error().message(), "queue files: Not a directory (os error 20)");
}

TEST_F(JournalTest, FileLockedByAnotherConnectionAtOpeningIsWaitedFor) {
  fs::create_directories(journal_.parent_path());
  auto other = queue::db::sql::Database::open(journal_);
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->exec("CREATE TABLE other (x); BEGIN EXCLUSIVE; INSERT INTO other VALUES (1);"));

  std::atomic<bool> started{false};
  std::optional<std::expected<queue::db::Database, queue::QueueError>> opened;
  std::thread opener([&] {
    started = true;
    opened.emplace(queue::db::open(journal_));
  });
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!started && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  // The lock is let go well inside the busy time-out; the opening must still be waiting for it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(other->exec("COMMIT"));
  opener.join();
  ASSERT_TRUE(opened->has_value()) << opened->error().message();
  EXPECT_EQ(*(*opened)->query_int("PRAGMA user_version"), queue::db::kSchemaVersion);
}

TEST_F(JournalTest, LinkAtTheJournalsPlaceIsRefusedNotFollowed) {
  fs::create_directories(journal_.parent_path());
  const fs::path target = dir_ / "elsewhere.sqlite3";
  fs::create_symlink(target, journal_);  // dangling

  auto conn = queue::db::open(journal_);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().kind, queue::QueueError::Kind::Journal);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(fs::is_symlink(journal_));

  // A link to an existing journal is refused as well, and that file stays as it was.
  fs::remove(journal_);
  ASSERT_TRUE(queue::db::open(target));
  fs::create_symlink(target, journal_);
  const std::string before = read_bytes(target);
  EXPECT_FALSE(queue::db::open(journal_));
  EXPECT_EQ(read_bytes(target), before);
}

// Rows written by hand, as another program or an older build might have left them.
class RowTest : public JournalTest {
 protected:
  void SetUp() override {
    JournalTest::SetUp();
    auto conn = queue::db::open(journal_);
    ASSERT_TRUE(conn);
    conn_ = std::make_unique<queue::db::Database>(std::move(*conn));
  }
  void meeting(const std::string& id, const std::string& extra_columns = "", const std::string& extra_values = "",
               std::int64_t created = 1) {
    exec("INSERT INTO meetings (local_id, account_user_id, state, create_body, created_at, updated_at" +
         extra_columns + ") VALUES ('" + id + "', 'u1', 'closed', '{}', " + std::to_string(created) + ", 0" +
         extra_values + ")");
  }
  void piece(const std::string& id, const std::string& track, int n, const std::string& state,
             const std::string& held = "NULL", std::int64_t bytes = 10) {
    exec("INSERT INTO pieces (local_id, track, n, path, bytes, sha256, start_offset_ms, duration_ms, state, held) "
         "VALUES ('" + id + "', '" + track + "', " + std::to_string(n) + ", '/p', " + std::to_string(bytes) +
         ", 's', 0, 1, '" + state + "', " + held + ")");
  }
  std::unique_ptr<queue::db::Database> conn_;
};

TEST_F(RowTest, RowWithAWrongStorageTypeIsSkippedInListsWithItsLogLine) {
  meeting("a");
  meeting("b", ", attempts", ", 'many'", 2);  // text in an integer column
  meeting("c", "", "", 3);
  exec("UPDATE meetings SET create_body = X'01' WHERE local_id = 'c'");
  meeting("d", "", "", 4);

  base::log::Capture logs;
  auto all = queue::db::all_meetings(*conn_);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].local_id, "a");
  EXPECT_EQ((*all)[1].local_id, "d");
  EXPECT_TRUE(logs.has(
      "a meeting row in the queue journal cannot be read: column 9 (attempts) holds text where an integer is required",
      "movrel_desktop_lib::queue::db"));
  EXPECT_TRUE(logs.has(
      "a meeting row in the queue journal cannot be read: column 4 (create_body) holds a blob where text is required",
      "movrel_desktop_lib::queue::db"));

  // Single reads give the row error instead, distinct from a failing database.
  auto one = queue::db::meeting(*conn_, "b");
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().kind, queue::db::sql::Error::Kind::Row);
  auto ids = queue::db::active_ids(*conn_);
  ASSERT_TRUE(ids);  // only local_id is read there
  EXPECT_EQ(ids->size(), 4u);

  exec("DROP TABLE pieces");
  auto broken = queue::db::pieces_of(*conn_, "a");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, queue::db::sql::Error::Kind::Database);
}

TEST_F(RowTest, ReadersMapOddStoredValues) {
  exec("PRAGMA ignore_check_constraints = ON");
  meeting("m", ", attempts", ", -4");
  exec("UPDATE meetings SET state = 'paused'");
  exec("INSERT INTO pieces (local_id, track, n, path, bytes, sha256, start_offset_ms, duration_ms, state, attempts) "
       "VALUES ('m', 'speaker', 0, '/p', -1, 's', -2, -3, 'sent', -5)");
  auto m = queue::db::meeting(*conn_, "m");
  ASSERT_TRUE(m && *m);
  EXPECT_EQ((*m)->attempts, 0u);
  EXPECT_EQ((*m)->state, MeetingState::Recording);
  auto ps = queue::db::pieces_of(*conn_, "m");
  ASSERT_TRUE(ps);
  ASSERT_EQ(ps->size(), 1u);
  const auto& p = (*ps)[0];
  EXPECT_EQ(p.track, pieces::Track::Mic);
  EXPECT_EQ(p.bytes, 0u);
  EXPECT_EQ(p.start_offset_ms, 0u);
  EXPECT_EQ(p.duration_ms, 0u);
  EXPECT_EQ(p.attempts, 0u);
  EXPECT_EQ(p.state, PieceState::Closed);

  for (auto [text, state] : std::initializer_list<std::pair<const char*, MeetingState>>{
           {"recording", MeetingState::Recording}, {"closed", MeetingState::Closed},
           {"finished", MeetingState::Finished}, {"discarded", MeetingState::Discarded},
           {"done", MeetingState::Done}, {"DONE", MeetingState::Recording}}) {
    EXPECT_EQ(queue::db::meeting_state_from_db(text), state) << text;
  }
}

// A number the journal never wrote is not read as another one: the row cannot be read, and the
// worker then sets the meeting aside as unreadable.
TEST_F(RowTest, OutOfRangeNumbersMakeTheRowUnreadable) {
  exec("PRAGMA ignore_check_constraints = ON");
  struct Case {
    const char* update;
    bool meeting_readable;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"UPDATE meetings SET attempts = 4294967296", false},
           {"UPDATE pieces SET n = -1", true},
           {"UPDATE pieces SET n = 4294967296", true},
           {"UPDATE pieces SET attempts = 4294967296", true},
       }) {
    exec("DELETE FROM pieces; DELETE FROM meetings");
    meeting("m");
    piece("m", "mic", 0, "closed");
    exec(c.update);
    auto m = queue::db::meeting(*conn_, "m");
    EXPECT_EQ(m.has_value(), c.meeting_readable) << c.update;
    if (!m) {
      EXPECT_EQ(m.error().kind, queue::db::sql::Error::Kind::Row) << c.update;
    }
    if (c.meeting_readable) {
      auto next = queue::db::next_piece(*conn_, "m");
      ASSERT_FALSE(next) << c.update;
      EXPECT_EQ(next.error().kind, queue::db::sql::Error::Kind::Row) << c.update;
      EXPECT_NE(next.error().text.find("outside 0 to 4294967295"), std::string::npos) << next.error().text;
    }
  }
}

TEST_F(RowTest, PieceOrderProgressNextPieceAndCascade) {
  meeting("m");
  piece("m", "call", 1, "closed");
  piece("m", "mic", 1, "closed");
  piece("m", "call", 0, "closed", "'too_large'");
  piece("m", "mic", 0, "confirmed");

  auto ps = queue::db::pieces_of(*conn_, "m");
  ASSERT_TRUE(ps);
  ASSERT_EQ(ps->size(), 4u);
  EXPECT_EQ((*ps)[0].n, 0u);
  EXPECT_EQ((*ps)[0].track, pieces::Track::Mic);
  EXPECT_EQ((*ps)[1].track, pieces::Track::Call);
  EXPECT_EQ((*ps)[2].n, 1u);
  EXPECT_EQ((*ps)[2].track, pieces::Track::Mic);

  // Number 0's mic is confirmed and its call piece held: the next piece is number 1's mic.
  auto next = queue::db::next_piece(*conn_, "m");
  ASSERT_TRUE(next && *next);
  EXPECT_EQ((*next)->n, 1u);
  EXPECT_EQ((*next)->track, pieces::Track::Mic);

  exec("UPDATE pieces SET state = 'confirmed' WHERE n = 0");
  exec("UPDATE pieces SET state = 'confirmed' WHERE n = 1 AND track = 'mic'");
  auto progress = queue::db::piece_progress(*conn_, "m");
  ASSERT_TRUE(progress);
  EXPECT_EQ(*progress, std::make_pair(1u, 2u));
  EXPECT_EQ(*queue::db::piece_progress(*conn_, "none"), std::make_pair(0u, 0u));
  EXPECT_EQ(*queue::db::unconfirmed_count(*conn_, "m"), 1);
  EXPECT_EQ(*queue::db::queued_totals(*conn_), std::make_pair(std::uint64_t{1}, std::uint64_t{10}));

  // The queue's connection has foreign keys on: the meeting takes its pieces with it.
  EXPECT_EQ(*queue::db::delete_meeting(*conn_, "m"), 1);
  EXPECT_EQ(*conn_->query_int("SELECT COUNT(*) FROM pieces"), 0);
}

TEST_F(RowTest, InsertingAnExistingMeetingChangesNothing) {
  ASSERT_TRUE(*queue::db::insert_meeting(*conn_, "m", "u1", "{\"a\":1}", "T", 5));
  EXPECT_FALSE(*queue::db::insert_meeting(*conn_, "m", "u2", "{}", "Other", 9));
  auto m = queue::db::meeting(*conn_, "m");
  ASSERT_TRUE(m && *m);
  EXPECT_EQ((*m)->account_user_id, "u1");
  EXPECT_EQ((*m)->create_body, "{\"a\":1}");
  EXPECT_EQ((*m)->title, "T");
  EXPECT_EQ(query_int("SELECT created_at FROM meetings"), 5);
}

TEST_F(RowTest, StatementCacheFollowsTheTextNotItsAddress) {
  std::string sql = "SELECT 1";  // short: both texts live in the same buffer
  EXPECT_EQ(*conn_->query_int(sql.c_str()), 1);
  sql = "SELECT 2";
  EXPECT_EQ(*conn_->query_int(sql.c_str()), 2);
}

TEST_F(RowTest, FailedStepRollsTheTransactionBack) {
  {
    auto tx = queue::db::sql::Transaction::begin(*conn_);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(queue::db::insert_meeting(*conn_, "m", "u1", "{}", "", 1));
    pieces::ClosedPiece p;
    p.path = "/p";
    ASSERT_TRUE(queue::db::insert_piece(*conn_, "m", p, "/p"));
    EXPECT_FALSE(queue::db::insert_piece(*conn_, "m", p, "/p"));  // same key
    // Not committed: dropping the transaction undoes both inserts.
  }
  EXPECT_FALSE(conn_->in_transaction());
  EXPECT_EQ(*conn_->query_int("SELECT COUNT(*) FROM meetings"), 0);
  EXPECT_EQ(*conn_->query_int("SELECT COUNT(*) FROM pieces"), 0);
}

}  // namespace
}  // namespace movrel_desktop_lib::testing
