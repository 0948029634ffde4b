#include "queue/db/journal.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "base/log.hpp"
#include "base/fs.hpp"

namespace movrel_desktop_lib::queue::db {

namespace {

#define MEETING_COLUMNS                                                                                           \
  "local_id, account_user_id, server_id, state, create_body, finish_body, private_pending, discard_pending, "  \
  "title, attempts, next_attempt_at, last_error, held, create_tried, finish_sent, discard_sent"
#define PIECE_COLUMNS                                                                                           \
  "local_id, track, n, path, bytes, sha256, start_offset_ms, duration_ms, state, link_json, link_expires_at, " \
  "attempts, next_attempt_at, last_error, held"
#define ACTIVE "(state <> 'done' OR private_pending = 1 OR discard_pending = 1)"
#define PIECE_ORDER "ORDER BY n, CASE track WHEN 'mic' THEN 0 ELSE 1 END"
// The holds the user may retry, on meetings and on pieces.
#define RETRYABLE_MEETING_HOLDS "held IN ('not_permitted', 'not_found', 'unreadable', 'bad_answer')"
#define RETRYABLE_PIECE_HOLDS "held IN ('file_missing', 'file_changed', 'bad_answer')"

constexpr const char* kCreateScript =
    "CREATE TABLE meetings (\n"
    "  local_id TEXT PRIMARY KEY,\n"
    "  account_user_id TEXT NOT NULL,\n"
    "  server_id TEXT,\n"
    "  state TEXT NOT NULL CHECK (state IN ('recording','closed','finished','discarded','done')),\n"
    "  create_body TEXT NOT NULL,\n"
    "  finish_body TEXT,\n"
    "  private_pending INTEGER NOT NULL DEFAULT 0,\n"
    "  discard_pending INTEGER NOT NULL DEFAULT 0,\n"
    "  title TEXT NOT NULL DEFAULT '',\n"
    "  attempts INTEGER NOT NULL DEFAULT 0,\n"
    "  next_attempt_at INTEGER NOT NULL DEFAULT 0,\n"
    "  last_error TEXT,\n"
    "  held TEXT,\n"
    "  create_tried INTEGER NOT NULL DEFAULT 0,\n"
    "  finish_sent INTEGER NOT NULL DEFAULT 0,\n"
    "  created_at INTEGER NOT NULL,\n"
    "  updated_at INTEGER NOT NULL\n"
    ");\n"
    "CREATE TABLE pieces (\n"
    "  local_id TEXT NOT NULL REFERENCES meetings(local_id) ON DELETE CASCADE,\n"
    "  track TEXT NOT NULL CHECK (track IN ('mic','call')),\n"
    "  n INTEGER NOT NULL,\n"
    "  path TEXT NOT NULL,\n"
    "  bytes INTEGER NOT NULL,\n"
    "  sha256 TEXT NOT NULL,\n"
    "  start_offset_ms INTEGER NOT NULL,\n"
    "  duration_ms INTEGER NOT NULL,\n"
    "  state TEXT NOT NULL CHECK (state IN ('closed','confirmed')),\n"
    "  link_json TEXT,\n"
    "  link_expires_at INTEGER,\n"
    "  attempts INTEGER NOT NULL DEFAULT 0,\n"
    "  next_attempt_at INTEGER NOT NULL DEFAULT 0,\n"
    "  last_error TEXT,\n"
    "  held TEXT,\n"
    "  PRIMARY KEY (local_id, track, n)\n"
    ");\n"
    "CREATE TABLE accounts (\n"
    "  user_id TEXT PRIMARY KEY,\n"
    "  email TEXT NOT NULL\n"
    ");\n"
    "PRAGMA user_version = 1;";

// Indexes for the reads that run on a cadence, so that their cost follows the work still waiting
// and not the history. Adding them changes neither the tables nor the version: an older app reads
// and writes such a file unchanged, and SQLite keeps the indexes up to date for it.
constexpr const char* kIndexScript =
    "CREATE INDEX IF NOT EXISTS meetings_active ON meetings(created_at) WHERE " ACTIVE ";\n"
    "CREATE INDEX IF NOT EXISTS meetings_discarding ON meetings(created_at) WHERE discard_pending <> 0;\n"
    "CREATE INDEX IF NOT EXISTS pieces_closed ON pieces(local_id, bytes) WHERE state = 'closed';\n"
    "CREATE INDEX IF NOT EXISTS meetings_retryable ON meetings(created_at) WHERE " ACTIVE
    " AND " RETRYABLE_MEETING_HOLDS ";\n"
    "CREATE INDEX IF NOT EXISTS pieces_retryable ON pieces(local_id) WHERE state = 'closed' AND " RETRYABLE_PIECE_HOLDS
    ";";

// ACTIVE and a waiting meeting (active, not held, not to be dropped without the service) over the
// row `r` of a trigger, old or new.
#define ACTIVE_OF(r) "(" r ".state <> 'done' OR " r ".private_pending = 1 OR " r ".discard_pending = 1)"
#define WAITING_OF(r)                                                                                      \
  "(" ACTIVE_OF(r) " AND " r ".held IS NULL AND NOT (" r ".discard_pending <> 0 AND (" r ".discard_sent <> 0 OR (" r \
  ".server_id IS NULL AND " r ".create_tried = 0))))"

// Notes the meeting `id` (an expression over a trigger's row) as changed by this connection, with
// a number past every number given so far (so its old note is renumbered, never deleted first).
#define TOUCH(id)                                                                                       \
  "  UPDATE touched SET seq = (SELECT MAX(seq) FROM touched) + 1 WHERE local_id = " id ";\n"           \
  "  INSERT INTO touched SELECT " id ", (SELECT COALESCE(MAX(seq), 0) + 1 FROM touched)\n"              \
  "  WHERE NOT EXISTS (SELECT 1 FROM touched WHERE local_id = " id ");\n"
// Every insert, delete and update of a row of `table` notes its meeting (both, should an update
// move the row to another meeting).
#define TOUCH_TRIGGERS(table)                                                                                    \
  "CREATE TEMP TRIGGER IF NOT EXISTS touched_" table "_insert AFTER INSERT ON main." table " BEGIN\n"            \
  TOUCH("new.local_id") "END;\n"                                                                                 \
  "CREATE TEMP TRIGGER IF NOT EXISTS touched_" table "_delete AFTER DELETE ON main." table " BEGIN\n"            \
  TOUCH("old.local_id") "END;\n"                                                                                 \
  "CREATE TEMP TRIGGER IF NOT EXISTS touched_" table "_update AFTER UPDATE ON main." table " BEGIN\n"            \
  TOUCH("new.local_id") "END;\n"                                                                                 \
  "CREATE TEMP TRIGGER IF NOT EXISTS touched_" table "_moved AFTER UPDATE OF local_id ON main." table               \
  " WHEN old.local_id IS NOT new.local_id BEGIN\n" TOUCH("old.local_id") "END;\n"

// Figures as this connection keeps them: temporary tables (nothing of them reaches the file) that
// triggers keep in step with every change this connection makes, rolled back with the change when
// its transaction is. They are the queued pieces and bytes, and per account the active and the
// waiting meetings; and the meetings it changed (touched_since). Another connection's change fires
// none of the triggers: recount_kept sets the figures from the tables again, and a reader of the
// changed meetings reads them all again.
constexpr const char* kKeepScript =
    "CREATE TEMP TABLE IF NOT EXISTS queued (pieces INTEGER NOT NULL, bytes INTEGER NOT NULL);\n"
    "CREATE TEMP TABLE IF NOT EXISTS by_account (\n"
    "  account TEXT PRIMARY KEY, active INTEGER NOT NULL, waiting INTEGER NOT NULL);\n"
    "CREATE TEMP TRIGGER IF NOT EXISTS queued_insert AFTER INSERT ON main.pieces WHEN new.state = 'closed' BEGIN\n"
    "  UPDATE queued SET pieces = pieces + 1, bytes = bytes + new.bytes;\n"
    "END;\n"
    "CREATE TEMP TRIGGER IF NOT EXISTS queued_delete AFTER DELETE ON main.pieces WHEN old.state = 'closed' BEGIN\n"
    "  UPDATE queued SET pieces = pieces - 1, bytes = bytes - old.bytes;\n"
    "END;\n"
    "CREATE TEMP TRIGGER IF NOT EXISTS queued_update AFTER UPDATE OF state, bytes ON main.pieces\n"
    "WHEN old.state = 'closed' OR new.state = 'closed' BEGIN\n"
    "  UPDATE queued SET\n"
    "    pieces = pieces - (old.state = 'closed') + (new.state = 'closed'),\n"
    "    bytes = bytes - CASE WHEN old.state = 'closed' THEN old.bytes ELSE 0 END\n"
    "                  + CASE WHEN new.state = 'closed' THEN new.bytes ELSE 0 END;\n"
    "END;\n"
    "CREATE TEMP TRIGGER IF NOT EXISTS by_account_insert AFTER INSERT ON main.meetings BEGIN\n"
    "  INSERT OR IGNORE INTO by_account VALUES (new.account_user_id, 0, 0);\n"
    "  UPDATE by_account SET active = active + " ACTIVE_OF("new") ", waiting = waiting + " WAITING_OF("new")
    "  WHERE account = new.account_user_id;\n"
    "END;\n"
    "CREATE TEMP TRIGGER IF NOT EXISTS by_account_delete AFTER DELETE ON main.meetings BEGIN\n"
    "  UPDATE by_account SET active = active - " ACTIVE_OF("old") ", waiting = waiting - " WAITING_OF("old")
    "  WHERE account = old.account_user_id;\n"
    "END;\n"
    "CREATE TEMP TRIGGER IF NOT EXISTS by_account_update AFTER UPDATE ON main.meetings BEGIN\n"
    "  UPDATE by_account SET active = active - " ACTIVE_OF("old") ", waiting = waiting - " WAITING_OF("old")
    "  WHERE account = old.account_user_id;\n"
    "  INSERT OR IGNORE INTO by_account VALUES (new.account_user_id, 0, 0);\n"
    "  UPDATE by_account SET active = active + " ACTIVE_OF("new") ", waiting = waiting + " WAITING_OF("new")
    "  WHERE account = new.account_user_id;\n"
    "END;\n"
    // The meetings this connection changed, by the number of each one's latest change. Never an
    // insert that could conflict: the statement that fires a trigger may carry its own conflict
    // rule (OR IGNORE), which would override the trigger's.
    "CREATE TEMP TABLE IF NOT EXISTS touched (local_id TEXT PRIMARY KEY, seq INTEGER NOT NULL);\n"
    "CREATE INDEX IF NOT EXISTS temp.touched_seq ON touched(seq);\n"
    TOUCH_TRIGGERS("meetings")
    TOUCH_TRIGGERS("pieces");

constexpr const char* kMigrateTo2 =
    "ALTER TABLE meetings ADD COLUMN discard_sent INTEGER NOT NULL DEFAULT 0;\n"
    "PRAGMA user_version = 2;";

QueueError journal(const sql::Error& e) { return QueueError::journal(e.text); }

std::uint64_t non_negative(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }
std::uint32_t non_negative_u32(std::int64_t v) {
  if (v < 0) return 0;
  return v > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v);
}

// Creates a missing journal file readable by its owner only, before SQLite opens it: it holds
// upload links, which are credentials. SQLite gives its -wal and -shm files the same mode. An
// existing file is left exactly as it is; a link in its place is refused when SQLite opens it.
std::expected<void, QueueError> prepare_private_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  const int err = errno;
  // Anything else (an existing file, a folder in its place) is SQLite's to open or to refuse.
  if (err == EEXIST || err == EISDIR || err == ELOOP) return {};
  return std::unexpected(QueueError::files(std::error_code(err, std::system_category())));
}

// SQLite's answer for a file that is not one of its databases (its primary result code).
constexpr int kNotADatabase = 26;
// The newest SQLite file format this app's SQLite reads and writes (write-ahead log).
constexpr int kFileFormat = 2;

// The highest file format a SQLite file's header asks its writers and readers to understand
// (bytes 18 and 19: 1 rollback journal, 2 write-ahead log), when the file starts as one. A newer
// format is answered "not a database" like damage, yet it is a newer program's journal to keep.
std::optional<int> sqlite_file_format(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  unsigned char header[20] = {};
  const ssize_t got = ::pread(fd, header, sizeof header, 0);
  ::close(fd);
  static constexpr char kMagic[] = "SQLite format 3";  // with its closing NUL: 16 bytes
  if (got != static_cast<ssize_t>(sizeof header) || std::memcmp(header, kMagic, sizeof kMagic) != 0) return std::nullopt;
  return std::max(header[18], header[19]);
}

// Moves a journal SQLite cannot read out of the way, with its write-ahead log; the shared-memory
// index describes only that log and goes. False when the file could not be moved.
bool set_aside(const std::filesystem::path& path) {
  const std::string name = base::fs::set_aside_name(path.filename().string(), std::chrono::system_clock::now());
  const auto aside = path.parent_path() / name;
  std::error_code ec;
  std::filesystem::rename(path, aside, ec);
  if (ec) {
    base::log::error(kTarget, "the queue journal cannot be read and could not be set aside: {}",
                     QueueError::system_text(ec));
    return false;
  }
  std::filesystem::path wal = path;
  wal += "-wal";
  std::filesystem::path shm = path;
  shm += "-shm";
  std::filesystem::path wal_aside = aside;
  wal_aside += "-wal";
  std::filesystem::rename(wal, wal_aside, ec);
  std::filesystem::remove(shm, ec);
  base::log::error(kTarget, "the queue journal is not a database SQLite can read; set aside as {}, started again", name);
  return true;
}

template <class T>
Result<T> fail(const sql::Error& e) {
  return std::unexpected(e);
}

}  // namespace

std::string_view to_db(MeetingState state) {
  switch (state) {
    case MeetingState::Recording: return "recording";
    case MeetingState::Closed: return "closed";
    case MeetingState::Finished: return "finished";
    case MeetingState::Discarded: return "discarded";
    case MeetingState::Done: return "done";
  }
  return "recording";
}

MeetingState meeting_state_from_db(std::string_view text) {
  if (text == "closed") return MeetingState::Closed;
  if (text == "finished") return MeetingState::Finished;
  if (text == "discarded") return MeetingState::Discarded;
  if (text == "done") return MeetingState::Done;
  return MeetingState::Recording;
}

std::string_view to_db(PieceState state) { return state == PieceState::Confirmed ? "confirmed" : "closed"; }

PieceState piece_state_from_db(std::string_view text) {
  return text == "confirmed" ? PieceState::Confirmed : PieceState::Closed;
}

pieces::Track track_from_db(std::string_view text) { return text == "call" ? pieces::Track::Call : pieces::Track::Mic; }

// ---- opening ----

namespace {

std::expected<Database, QueueError> open_journal(const std::filesystem::path& path, bool set_aside_unreadable) {
  if (path.has_parent_path()) {
    if (auto made = base::fs::create_private_dirs(path.parent_path()); !made) {
      return std::unexpected(QueueError::files(made.error()));
    }
  }
  if (auto prepared = prepare_private_file(path); !prepared) return std::unexpected(prepared.error());
  // Refused before SQLite opens it, so nothing is applied to it and it is never set aside.
  if (const auto format = sqlite_file_format(path); format && *format > kFileFormat) {
    return std::unexpected(QueueError::invalid(
        fmt::format("the queue journal's file format is version {}, this app reads up to {}", *format, kFileFormat)));
  }

  auto opened = Database::open(path);
  if (!opened) return std::unexpected(journal(opened.error()));
  Database conn = std::move(*opened);

  // A file of a newer program is refused before any setting is applied: switching it to WAL would
  // already rewrite its header, and such a file must stay exactly as it was.
  auto version = conn.query_int("PRAGMA user_version");
  if (!version) {
    // Such a file holds nothing the queue could use, and keeping it would stop recording for good;
    // a locked or unreadable (permissions) file is not damage and stays as it is.
    if (set_aside_unreadable && (version.error().code & 0xff) == kNotADatabase) {
      { const Database closed = std::move(conn); }
      if (set_aside(path)) return open_journal(path, false);
    }
    return std::unexpected(journal(version.error()));
  }
  if (*version > kSchemaVersion) {
    return std::unexpected(QueueError::invalid(
        fmt::format("the queue journal is version {}, this app reads up to {}", *version, kSchemaVersion)));
  }

  auto mode = conn.query_text("PRAGMA journal_mode = WAL");
  if (!mode) return std::unexpected(journal(mode.error()));
  std::string lower = *mode;
  for (char& c : lower) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
  if (lower != "wal") base::log::warn(kTarget, "the queue journal is not in WAL mode ({})", *mode);

  if (auto r = conn.exec("PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON; PRAGMA busy_timeout = 5000;"); !r) {
    return std::unexpected(journal(r.error()));
  }
  if (auto r = conn.exec("PRAGMA fullfsync = ON; PRAGMA checkpoint_fullfsync = ON;"); !r) {
    return std::unexpected(journal(r.error()));
  }
  if (auto r = migrate(conn); !r) return std::unexpected(r.error());
  if (auto r = conn.exec(kIndexScript); !r) return std::unexpected(journal(r.error()));
  return conn;
}

}  // namespace

std::expected<Database, QueueError> open(const std::filesystem::path& path) { return open_journal(path, true); }

std::expected<void, QueueError> migrate(Database& conn) {
  auto read = conn.query_int("PRAGMA user_version");
  if (!read) return std::unexpected(journal(read.error()));
  const auto v = static_cast<std::int32_t>(*read);
  if (v > kSchemaVersion) {
    return std::unexpected(QueueError::invalid(
        fmt::format("the queue journal is version {}, this app reads up to {}", v, kSchemaVersion)));
  }
  auto step = [&](const char* script) -> std::expected<void, QueueError> {
    return transaction(conn, [&](Database& c) -> std::expected<void, QueueError> {
      if (auto r = c.exec(script); !r) return std::unexpected(journal(r.error()));
      return {};
    });
  };
  if (v <= 0) {
    if (auto r = step(kCreateScript); !r) return r;
  }
  if (v <= 1) {
    if (auto r = step(kMigrateTo2); !r) return r;
  }
  return {};
}

// ---- writes ----

Result<bool> insert_meeting(Database& conn, std::string_view local_id, std::string_view account_user_id,
                            std::string_view create_body, std::string_view title, std::int64_t now_ms) {
  static constexpr const char* kSql =
      "INSERT INTO meetings (local_id, account_user_id, state, create_body, title, created_at, updated_at) "
      "VALUES (?1, ?2, 'recording', ?3, ?4, ?5, ?5) ON CONFLICT(local_id) DO NOTHING";
  auto st = conn.prepare(kSql);
  if (!st) return fail<bool>(st.error());
  st->bind(1, local_id).bind(2, account_user_id).bind(3, create_body).bind(4, title).bind(5, now_ms);
  auto n = st->run();
  if (!n) return fail<bool>(n.error());
  return *n > 0;
}

Result<void> insert_piece(Database& conn, std::string_view local_id, const pieces::ClosedPiece& piece,
                          std::string_view path_text) {
  static constexpr const char* kSql =
      "INSERT INTO pieces (local_id, track, n, path, bytes, sha256, start_offset_ms, duration_ms, state) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'closed')";
  auto st = conn.prepare(kSql);
  if (!st) return fail<void>(st.error());
  st->bind(1, local_id)
      .bind(2, pieces::track_str(piece.track))
      .bind(3, piece.n)
      .bind(4, path_text)
      .bind(5, static_cast<std::int64_t>(piece.bytes))
      .bind(6, std::string_view(piece.sha256))
      .bind(7, static_cast<std::int64_t>(piece.start_offset_ms))
      .bind(8, static_cast<std::int64_t>(piece.duration_ms));
  auto n = st->run();
  if (!n) return fail<void>(n.error());
  return {};
}

Result<std::int64_t> delete_meeting(Database& conn, std::string_view local_id) {
  auto st = conn.prepare("DELETE FROM meetings WHERE local_id = ?1");
  if (!st) return fail<std::int64_t>(st.error());
  st->bind(1, local_id);
  return st->run();
}

Result<std::int64_t> set_meeting_state(Database& conn, std::string_view local_id, MeetingState state,
                                       std::int64_t now_ms) {
  auto st = conn.prepare("UPDATE meetings SET state = ?2, updated_at = ?3 WHERE local_id = ?1");
  if (!st) return fail<std::int64_t>(st.error());
  st->bind(1, local_id).bind(2, to_db(state)).bind(3, now_ms);
  return st->run();
}

// ---- row readers ----

Result<MeetingRow> meeting_from(const sql::Statement& row) {
  MeetingRow m;
  // Every column is read; the first one that cannot be decides the error.
  std::optional<sql::Error> err;
  auto note = [&](const sql::Error& e) {
    if (!err) err = e;
  };
  if (auto v = row.text(0)) m.local_id = std::move(*v); else note(v.error());
  if (auto v = row.text(1)) m.account_user_id = std::move(*v); else note(v.error());
  if (auto v = row.opt_text(2)) m.server_id = std::move(*v); else note(v.error());
  if (auto v = row.text(3)) m.state = meeting_state_from_db(*v); else note(v.error());
  if (auto v = row.text(4)) m.create_body = std::move(*v); else note(v.error());
  if (auto v = row.opt_text(5)) m.finish_body = std::move(*v); else note(v.error());
  if (auto v = row.integer(6)) m.private_pending = *v != 0; else note(v.error());
  if (auto v = row.integer(7)) m.discard_pending = *v != 0; else note(v.error());
  if (auto v = row.text(8)) m.title = std::move(*v); else note(v.error());
  if (auto v = row.u32(9, true)) m.attempts = *v; else note(v.error());
  if (auto v = row.integer(10)) m.next_attempt_at = *v; else note(v.error());
  if (auto v = row.opt_text(11)) m.last_error = std::move(*v); else note(v.error());
  if (auto v = row.opt_text(12)) m.held = std::move(*v); else note(v.error());
  if (auto v = row.integer(13)) m.create_tried = *v != 0; else note(v.error());
  if (auto v = row.integer(14)) m.finish_sent = *v != 0; else note(v.error());
  if (auto v = row.integer(15)) m.discard_sent = *v != 0; else note(v.error());
  if (err) return std::unexpected(*err);
  return m;
}

Result<PieceRow> piece_from(const sql::Statement& row) {
  PieceRow p;
  std::optional<sql::Error> err;
  auto note = [&](const sql::Error& e) {
    if (!err) err = e;
  };
  if (auto v = row.text(0)) p.local_id = std::move(*v); else note(v.error());
  if (auto v = row.text(1)) p.track = track_from_db(*v); else note(v.error());
  if (auto v = row.u32(2, false)) p.n = *v; else note(v.error());
  if (auto v = row.text(3)) p.path = std::move(*v); else note(v.error());
  if (auto v = row.integer(4)) p.bytes = non_negative(*v); else note(v.error());
  if (auto v = row.text(5)) p.sha256 = std::move(*v); else note(v.error());
  if (auto v = row.integer(6)) p.start_offset_ms = non_negative(*v); else note(v.error());
  if (auto v = row.integer(7)) p.duration_ms = non_negative(*v); else note(v.error());
  if (auto v = row.text(8)) p.state = piece_state_from_db(*v); else note(v.error());
  if (auto v = row.opt_text(9)) p.link_json = std::move(*v); else note(v.error());
  if (auto v = row.opt_integer(10)) p.link_expires_at = *v; else note(v.error());
  if (auto v = row.u32(11, true)) p.attempts = *v; else note(v.error());
  if (auto v = row.integer(12)) p.next_attempt_at = *v; else note(v.error());
  if (auto v = row.opt_text(13)) p.last_error = std::move(*v); else note(v.error());
  if (auto v = row.opt_text(14)) p.held = std::move(*v); else note(v.error());
  if (err) return std::unexpected(*err);
  return p;
}

std::optional<MeetingRow> readable(Result<MeetingRow> row) {
  if (row) return std::move(*row);
  base::log::error(kTarget, "a meeting row in the queue journal cannot be read: {}", row.error().text);
  return std::nullopt;
}

// ---- reads ----

namespace {

Result<std::vector<MeetingRow>> meeting_list(Database& conn, const char* sql) {
  auto st = conn.prepare(sql);
  if (!st) return fail<std::vector<MeetingRow>>(st.error());
  std::vector<MeetingRow> out;
  for (;;) {
    auto more = st->step();
    if (!more) return fail<std::vector<MeetingRow>>(more.error());
    if (!*more) break;
    if (auto m = readable(meeting_from(*st))) out.push_back(std::move(*m));
  }
  return out;
}

Result<std::vector<PieceRow>> piece_list(sql::Statement& st) {
  std::vector<PieceRow> out;
  for (;;) {
    auto more = st.step();
    if (!more) return fail<std::vector<PieceRow>>(more.error());
    if (!*more) break;
    auto p = piece_from(st);
    if (!p) return fail<std::vector<PieceRow>>(p.error());
    out.push_back(std::move(*p));
  }
  return out;
}

template <class Row, class Reader>
Result<std::optional<Row>> single(sql::Statement& st, Reader reader) {
  auto more = st.step();
  if (!more) return fail<std::optional<Row>>(more.error());
  if (!*more) return std::optional<Row>();
  auto row = reader(st);
  if (!row) return fail<std::optional<Row>>(row.error());
  return std::optional<Row>(std::move(*row));
}

}  // namespace

Result<std::optional<MeetingRow>> meeting(Database& conn, std::string_view local_id) {
  auto st = conn.prepare("SELECT " MEETING_COLUMNS " FROM meetings WHERE local_id = ?1");
  if (!st) return fail<std::optional<MeetingRow>>(st.error());
  st->bind(1, local_id);
  return single<MeetingRow>(*st, meeting_from);
}

Result<std::vector<MeetingRow>> all_meetings(Database& conn) {
  return meeting_list(conn, "SELECT " MEETING_COLUMNS " FROM meetings ORDER BY created_at, rowid");
}

Result<std::vector<MeetingRow>> active_meetings(Database& conn) {
  return meeting_list(conn, "SELECT " MEETING_COLUMNS " FROM meetings WHERE " ACTIVE " ORDER BY created_at, rowid");
}

Result<std::vector<MeetingRow>> droppable(Database& conn) {
  static const std::string kSql = std::string("SELECT " MEETING_COLUMNS " FROM meetings WHERE ") + kDropLocally +
                                  " AND held IS NULL ORDER BY created_at, rowid";
  return meeting_list(conn, kSql.c_str());
}

Result<IdPage> active_ids_from(Database& conn, const std::optional<IdCursor>& after, int limit) {
  auto st = after ? conn.prepare("SELECT local_id, created_at, rowid FROM meetings WHERE " ACTIVE
                                 " AND held IS NULL AND (created_at, rowid) > (?1, ?2) ORDER BY created_at, rowid "
                                 "LIMIT ?3")
                  : conn.prepare("SELECT local_id, created_at, rowid FROM meetings WHERE " ACTIVE
                                 " AND held IS NULL ORDER BY created_at, rowid LIMIT ?3");
  if (!st) return fail<IdPage>(st.error());
  if (after) st->bind(1, after->created_at).bind(2, after->rowid);
  st->bind(3, std::int64_t{limit});
  IdPage page;
  for (;;) {
    auto more = st->step();
    if (!more) return fail<IdPage>(more.error());
    if (!*more) break;
    auto id = st->text(0);
    auto created = st->integer(1);
    auto rowid = st->integer(2);
    if (!id) return fail<IdPage>(id.error());
    if (!created) return fail<IdPage>(created.error());
    if (!rowid) return fail<IdPage>(rowid.error());
    page.ids.push_back(std::move(*id));
    page.at.push_back(IdCursor{*created, *rowid});
    page.next = page.at.back();
  }
  if (static_cast<int>(page.ids.size()) < limit) page.next.reset();
  return page;
}

Result<std::optional<IdCursor>> active_place(Database& conn, std::string_view local_id) {
  auto st = conn.prepare("SELECT created_at, rowid FROM meetings WHERE local_id = ?1 AND " ACTIVE " AND held IS NULL");
  if (!st) return fail<std::optional<IdCursor>>(st.error());
  st->bind(1, local_id);
  auto more = st->step();
  if (!more) return fail<std::optional<IdCursor>>(more.error());
  if (!*more) return std::optional<IdCursor>();
  auto created = st->integer(0);
  auto rowid = st->integer(1);
  if (!created) return fail<std::optional<IdCursor>>(created.error());
  if (!rowid) return fail<std::optional<IdCursor>>(rowid.error());
  return std::optional<IdCursor>(IdCursor{*created, *rowid});
}

Result<std::vector<std::string>> active_ids(Database& conn) {
  auto st = conn.prepare("SELECT local_id FROM meetings WHERE " ACTIVE " AND held IS NULL ORDER BY created_at, rowid");
  if (!st) return fail<std::vector<std::string>>(st.error());
  std::vector<std::string> out;
  for (;;) {
    auto more = st->step();
    if (!more) return fail<std::vector<std::string>>(more.error());
    if (!*more) break;
    auto id = st->text(0);
    if (!id) return fail<std::vector<std::string>>(id.error());
    out.push_back(std::move(*id));
  }
  return out;
}

Result<std::optional<PieceRow>> piece(Database& conn, std::string_view local_id, pieces::Track track,
                                      std::uint32_t n) {
  auto st = conn.prepare("SELECT " PIECE_COLUMNS " FROM pieces WHERE local_id = ?1 AND track = ?2 AND n = ?3");
  if (!st) return fail<std::optional<PieceRow>>(st.error());
  st->bind(1, local_id).bind(2, pieces::track_str(track)).bind(3, n);
  return single<PieceRow>(*st, piece_from);
}

Result<std::vector<PieceRow>> pieces_of(Database& conn, std::string_view local_id) {
  auto st = conn.prepare("SELECT " PIECE_COLUMNS " FROM pieces WHERE local_id = ?1 " PIECE_ORDER);
  if (!st) return fail<std::vector<PieceRow>>(st.error());
  st->bind(1, local_id);
  return piece_list(*st);
}

Result<std::optional<PieceRow>> next_piece(Database& conn, std::string_view local_id) {
  auto st = conn.prepare("SELECT " PIECE_COLUMNS
                         " FROM pieces WHERE local_id = ?1 AND state = 'closed' AND held IS NULL " PIECE_ORDER
                         " LIMIT 1");
  if (!st) return fail<std::optional<PieceRow>>(st.error());
  st->bind(1, local_id);
  return single<PieceRow>(*st, piece_from);
}

Result<std::vector<ConfirmedRow>> confirmed_rows(Database& conn) {
  auto st = conn.prepare("SELECT local_id, path, bytes, sha256 FROM pieces WHERE state = 'confirmed'");
  if (!st) return fail<std::vector<ConfirmedRow>>(st.error());
  std::vector<ConfirmedRow> out;
  for (;;) {
    auto more = st->step();
    if (!more) return fail<std::vector<ConfirmedRow>>(more.error());
    if (!*more) break;
    auto id = st->text(0);
    auto path = st->text(1);
    auto bytes = st->integer(2);
    auto sha = st->text(3);
    if (!id) return fail<std::vector<ConfirmedRow>>(id.error());
    if (!path) return fail<std::vector<ConfirmedRow>>(path.error());
    if (!bytes) return fail<std::vector<ConfirmedRow>>(bytes.error());
    if (!sha) return fail<std::vector<ConfirmedRow>>(sha.error());
    out.push_back(ConfirmedRow{std::move(*id), std::move(*path), non_negative(*bytes), std::move(*sha)});
  }
  return out;
}

Result<std::optional<std::string>> email_of(Database& conn, std::string_view user_id) {
  auto st = conn.prepare("SELECT email FROM accounts WHERE user_id = ?1");
  if (!st) return fail<std::optional<std::string>>(st.error());
  st->bind(1, user_id);
  auto more = st->step();
  if (!more) return fail<std::optional<std::string>>(more.error());
  if (!*more) return std::optional<std::string>();
  auto email = st->text(0);
  if (!email) return fail<std::optional<std::string>>(email.error());
  return std::optional<std::string>(std::move(*email));
}

Result<std::pair<std::uint64_t, std::uint64_t>> queued_totals(Database& conn) {
  using R = std::pair<std::uint64_t, std::uint64_t>;
  auto st = conn.prepare("SELECT COUNT(*), COALESCE(SUM(bytes), 0) FROM pieces WHERE state = 'closed'");
  if (!st) return fail<R>(st.error());
  auto more = st->step();
  if (!more) return fail<R>(more.error());
  if (!*more) return R{0, 0};
  auto count = st->integer(0);
  auto bytes = st->integer(1);
  if (!count) return fail<R>(count.error());
  if (!bytes) return fail<R>(bytes.error());
  return R{non_negative(*count), non_negative(*bytes)};
}

Result<void> keep_figures(Database& conn) {
  if (auto r = conn.exec(kKeepScript); !r) return fail<void>(r.error());
  return recount_kept(conn);
}

Result<Touched> touched_since(Database& conn, std::int64_t after) {
  auto st = conn.prepare("SELECT local_id, seq FROM temp.touched WHERE seq > ?1 ORDER BY seq");
  if (!st) return fail<Touched>(st.error());
  st->bind(1, after);
  Touched out{{}, after};
  for (;;) {
    auto more = st->step();
    if (!more) return fail<Touched>(more.error());
    if (!*more) break;
    auto id = st->text(0);
    auto seq = st->integer(1);
    if (!id) return fail<Touched>(id.error());
    if (!seq) return fail<Touched>(seq.error());
    out.ids.push_back(std::move(*id));
    out.last = *seq;
  }
  return out;
}

Result<void> recount_kept(Database& conn) {
  auto r = conn.exec(
      "DELETE FROM temp.queued;"
      "INSERT INTO temp.queued SELECT COUNT(*), COALESCE(SUM(bytes), 0) FROM main.pieces WHERE state = 'closed';"
      "DELETE FROM temp.by_account;"
      "INSERT INTO temp.by_account SELECT account_user_id, SUM(" ACTIVE "), SUM(" WAITING_OF("meetings")
      ") FROM main.meetings GROUP BY account_user_id;");
  if (!r) return fail<void>(r.error());
  return {};
}

Result<KeptFigures> kept_figures(Database& conn, const std::optional<std::string>& account) {
  auto st = conn.prepare(
      "SELECT (SELECT pieces FROM temp.queued), (SELECT bytes FROM temp.queued), "
      "(SELECT COALESCE(SUM(active), 0) FROM temp.by_account), "
      "(SELECT COALESCE(SUM(waiting), 0) FROM temp.by_account WHERE ?1 IS NOT NULL AND account IS NOT ?1)");
  if (!st) return fail<KeptFigures>(st.error());
  st->bind(1, account);
  auto more = st->step();
  if (!more) return fail<KeptFigures>(more.error());
  KeptFigures out;
  if (!*more) return out;
  std::uint64_t* into[] = {&out.queued_pieces, &out.queued_bytes, &out.active_meetings, &out.other_waiting};
  for (int col = 0; col < 4; ++col) {
    auto v = st->opt_integer(col);
    if (!v) return fail<KeptFigures>(v.error());
    *into[col] = non_negative(v->value_or(0));
  }
  return out;
}

Result<std::optional<std::string>> first_waiting_other(Database& conn, std::string_view account) {
  auto st = conn.prepare("SELECT account_user_id FROM meetings WHERE " ACTIVE " AND account_user_id <> ?1 AND " WAITING_OF(
      "meetings") " ORDER BY created_at, rowid LIMIT 1");
  if (!st) return fail<std::optional<std::string>>(st.error());
  st->bind(1, account);
  auto more = st->step();
  if (!more) return fail<std::optional<std::string>>(more.error());
  if (!*more) return std::optional<std::string>();
  auto id = st->text(0);
  if (!id) return fail<std::optional<std::string>>(id.error());
  return std::optional<std::string>(std::move(*id));
}

Result<std::pair<std::uint32_t, std::uint32_t>> piece_progress(Database& conn, std::string_view local_id) {
  using R = std::pair<std::uint32_t, std::uint32_t>;
  auto st = conn.prepare(
      "SELECT COALESCE(SUM(all_confirmed), 0), COUNT(*) FROM (SELECT MIN(state = 'confirmed') AS all_confirmed "
      "FROM pieces WHERE local_id = ?1 GROUP BY n)");
  if (!st) return fail<R>(st.error());
  st->bind(1, local_id);
  auto more = st->step();
  if (!more) return fail<R>(more.error());
  if (!*more) return R{0, 0};
  auto done = st->integer(0);
  auto total = st->integer(1);
  if (!done) return fail<R>(done.error());
  if (!total) return fail<R>(total.error());
  return R{non_negative_u32(*done), non_negative_u32(*total)};
}

Result<std::int64_t> unconfirmed_count(Database& conn, std::string_view local_id) {
  auto st = conn.prepare("SELECT COUNT(*) FROM pieces WHERE local_id = ?1 AND state = 'closed'");
  if (!st) return fail<std::int64_t>(st.error());
  st->bind(1, local_id);
  auto more = st->step();
  if (!more) return fail<std::int64_t>(more.error());
  if (!*more) return std::int64_t{0};
  return st->integer(0);
}

Result<std::uint64_t> retryable_held_count(Database& conn) {
  // The terms of the two partial indexes, so that the counts read only the held rows.
  auto n = conn.query_int("SELECT (SELECT COUNT(*) FROM meetings WHERE " ACTIVE " AND " RETRYABLE_MEETING_HOLDS
                          ") + (SELECT COUNT(*) FROM pieces WHERE state = 'closed' AND " RETRYABLE_PIECE_HOLDS ")");
  if (!n) return fail<std::uint64_t>(n.error());
  return non_negative(*n);
}

Result<std::uint64_t> run_all(Database& conn, std::initializer_list<const char*> statements) {
  std::uint64_t total = 0;
  for (const char* sql : statements) {
    auto st = conn.prepare(sql);
    if (!st) return fail<std::uint64_t>(st.error());
    auto n = st->run();
    if (!n) return fail<std::uint64_t>(n.error());
    total += non_negative(*n);
  }
  return total;
}

Result<std::uint64_t> release_retryable_holds(Database& conn) {
  return run_all(conn, {"UPDATE meetings SET held = NULL, attempts = 0, next_attempt_at = 0 WHERE " RETRYABLE_MEETING_HOLDS,
                        "UPDATE pieces SET held = NULL, next_attempt_at = 0 WHERE " RETRYABLE_PIECE_HOLDS});
}

}  // namespace movrel_desktop_lib::queue::db
