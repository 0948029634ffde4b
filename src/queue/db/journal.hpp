#pragma once
// The queue journal "queue.sqlite3": opening and configuring the connection, the schema and its
// migrations, the row records, and the statements shared by the queue's operations.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "pieces/types.hpp"
#include "queue/error.hpp"
#include "queue/db/sql.hpp"

namespace movrel_desktop_lib::queue::db {

inline constexpr std::string_view kTarget = "movrel_desktop_lib::queue::db";
inline constexpr int kSchemaVersion = 2;

enum class MeetingState : std::uint8_t { Recording = 0, Closed = 1, Finished = 2, Discarded = 3, Done = 4 };
std::string_view to_db(MeetingState state);
// Unknown texts read as recording.
MeetingState meeting_state_from_db(std::string_view text);

enum class PieceState : std::uint8_t { Closed = 0, Confirmed = 1 };
std::string_view to_db(PieceState state);
PieceState piece_state_from_db(std::string_view text);  // anything but "confirmed" is closed

// Anything but "call" is the microphone track.
pieces::Track track_from_db(std::string_view text);

struct MeetingRow {
  std::string local_id;
  std::string account_user_id;
  std::optional<std::string> server_id;
  MeetingState state = MeetingState::Recording;
  std::string create_body;
  std::optional<std::string> finish_body;
  bool private_pending = false;
  bool discard_pending = false;
  std::string title;
  std::uint32_t attempts = 0;
  std::int64_t next_attempt_at = 0;
  std::optional<std::string> last_error;
  std::optional<std::string> held;
  bool create_tried = false;
  bool finish_sent = false;
  bool discard_sent = false;

  // The service never heard of the meeting: no id came back and no create call went out.
  bool never_sent() const { return !server_id && !create_tried; }
  // A discarded meeting whose removal needs no service call: the service has it discarded, or never
  // heard of it. The same rule as SQL: kDropLocally.
  bool drop_locally() const { return discard_pending && (discard_sent || never_sent()); }
};

// drop_locally() as an SQL condition over the meetings table.
inline constexpr const char* kDropLocally =
    "(discard_pending <> 0 AND (discard_sent <> 0 OR (server_id IS NULL AND create_tried = 0)))";

struct PieceRow {
  std::string local_id;
  pieces::Track track = pieces::Track::Mic;
  std::uint32_t n = 0;
  std::string path;
  std::uint64_t bytes = 0;
  std::string sha256;
  std::uint64_t start_offset_ms = 0;
  std::uint64_t duration_ms = 0;
  PieceState state = PieceState::Closed;
  std::optional<std::string> link_json;
  std::optional<std::int64_t> link_expires_at;
  std::uint32_t attempts = 0;
  std::int64_t next_attempt_at = 0;
  std::optional<std::string> last_error;
  std::optional<std::string> held;
};

struct ConfirmedRow {
  std::string local_id;
  std::string path;
  std::uint64_t bytes = 0;
  std::string sha256;
};

using sql::Database;
using sql::Result;

// Runs fn(conn) inside one deferred transaction: committed when fn succeeds, rolled back when fn
// or the commit fails. fn gives std::expected<T, sql::Error> or std::expected<T, QueueError>; a
// failure of the transaction itself comes back in the same error type.
template <class F>
auto transaction(Database& conn, F&& fn) -> std::invoke_result_t<F, Database&> {
  using R = std::invoke_result_t<F, Database&>;
  const auto fail = [](const sql::Error& e) -> R {
    if constexpr (std::is_same_v<typename R::error_type, sql::Error>) {
      return std::unexpected(e);
    } else {
      return std::unexpected(QueueError::journal(e.text));
    }
  };
  auto tx = sql::Transaction::begin(conn);
  if (!tx) return fail(tx.error());
  auto r = std::forward<F>(fn)(conn);
  if (!r) return r;
  if (auto done = tx->commit(); !done) return fail(done.error());
  return r;
}

// Creates the parent folder (0700 for folders it creates), opens the file (0600 when created),
// applies the connection settings and migrates to the current schema version.
std::expected<Database, QueueError> open(const std::filesystem::path& path);
// Brings the schema to version 2; a newer file is refused.
std::expected<void, QueueError> migrate(Database& conn);

Result<bool> insert_meeting(Database& conn, std::string_view local_id, std::string_view account_user_id,
                            std::string_view create_body, std::string_view title, std::int64_t now_ms);
Result<void> insert_piece(Database& conn, std::string_view local_id, const pieces::ClosedPiece& piece,
                          std::string_view path_text);
Result<std::int64_t> delete_meeting(Database& conn, std::string_view local_id);
Result<std::int64_t> set_meeting_state(Database& conn, std::string_view local_id, MeetingState state,
                                       std::int64_t now_ms);

// Runs each statement in order (inside the caller's transaction); the number of rows changed.
Result<std::uint64_t> run_all(Database& conn, std::initializer_list<const char*> statements);

Result<std::optional<MeetingRow>> meeting(Database& conn, std::string_view local_id);
// Unreadable rows are logged and left out.
Result<std::vector<MeetingRow>> all_meetings(Database& conn);
Result<std::vector<MeetingRow>> active_meetings(Database& conn);
// Active meetings that are not held; the first unreadable row fails the call.
Result<std::vector<std::string>> active_ids(Database& conn);
// The same ids a page at a time, from just after `after` (from the start without one); `next` is
// where the following page starts, none after the last.
struct IdCursor {
  std::int64_t created_at = 0;
  std::int64_t rowid = 0;
  auto operator<=>(const IdCursor&) const = default;
};
struct IdPage {
  std::vector<std::string> ids;
  std::vector<IdCursor> at;  // each id's place in the order
  std::optional<IdCursor> next;
};
Result<IdPage> active_ids_from(Database& conn, const std::optional<IdCursor>& after, int limit);
// A meeting's place in that order; none when it is not among those ids (gone, not active, held).
Result<std::optional<IdCursor>> active_place(Database& conn, std::string_view local_id);
// Discarded meetings that need no service call (MeetingRow::drop_locally) and are not held, oldest
// first; unreadable rows are logged and left out.
Result<std::vector<MeetingRow>> droppable(Database& conn);

Result<std::optional<PieceRow>> piece(Database& conn, std::string_view local_id, pieces::Track track,
                                      std::uint32_t n);
Result<std::vector<PieceRow>> pieces_of(Database& conn, std::string_view local_id);
Result<std::optional<PieceRow>> next_piece(Database& conn, std::string_view local_id);
Result<std::vector<ConfirmedRow>> confirmed_rows(Database& conn);
Result<std::optional<std::string>> email_of(Database& conn, std::string_view user_id);
// (count, bytes) of the pieces not yet confirmed, over every meeting.
Result<std::pair<std::uint64_t, std::uint64_t>> queued_totals(Database& conn);
// Figures the connection keeps as it changes the journal (nothing of them is written to the file):
// keep_figures sets them up and counts once; recount_kept counts again, as after another
// connection's change; kept_figures reads them, the waiting meetings of every account but `account`
// (none without one).
struct KeptFigures {
  std::uint64_t queued_pieces = 0;
  std::uint64_t queued_bytes = 0;
  std::uint64_t active_meetings = 0;
  std::uint64_t other_waiting = 0;
};
Result<void> keep_figures(Database& conn);
// The meetings this connection changed (a row of the meeting or of one of its pieces inserted,
// updated or deleted) after change number `after`, and the number of the latest change (`after`
// when there is none). The numbers only grow, so each reader keeps the last one it read; the
// notes of a change that is rolled back go with it.
struct Touched {
  std::vector<std::string> ids;
  std::int64_t last = 0;
};
Result<Touched> touched_since(Database& conn, std::int64_t after);

Result<void> recount_kept(Database& conn);
Result<KeptFigures> kept_figures(Database& conn, const std::optional<std::string>& account);
// The account of the oldest waiting meeting (active, not held, not to be dropped locally) of an
// account other than `account`.
Result<std::optional<std::string>> first_waiting_other(Database& conn, std::string_view account);
// (done, total) piece numbers of one meeting; a number is done when all of its tracks are confirmed.
Result<std::pair<std::uint32_t, std::uint32_t>> piece_progress(Database& conn, std::string_view local_id);
Result<std::int64_t> unconfirmed_count(Database& conn, std::string_view local_id);

// Holds the user may retry: meetings "not_permitted", "not_found", "unreadable", "bad_answer" (active
// only) and closed pieces "file_missing", "file_changed", "bad_answer". An unreadable success answer
// (a captive portal's page, say) is a passing fault, so the user can send those rows again.
Result<std::uint64_t> retryable_held_count(Database& conn);
// Clears those holds on every row (inside the caller's transaction); meetings + pieces changed.
Result<std::uint64_t> release_retryable_holds(Database& conn);

// Row readers over the statement's current row, columns in the list orders of the journal.
Result<MeetingRow> meeting_from(const sql::Statement& row);
Result<PieceRow> piece_from(const sql::Statement& row);
// Passes a read row; logs and drops one that could not be read.
std::optional<MeetingRow> readable(Result<MeetingRow> row);

}  // namespace movrel_desktop_lib::queue::db
