#pragma once
// The upload worker's statements and the sorting of their errors: SQLite's own error is kept so
// that a row that cannot be read is told apart from a database that fails. Private to the
// worker's sources; reads and transactions go through UploadQueue::locked and ::write.
#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <string_view>
#include <type_traits>
#include <utility>

#include "queue/db/sql.hpp"
#include "queue/handle/upload_queue.hpp"
#include "queue/worker/uploader.hpp"

namespace movrel_desktop_lib::queue::worker::journal {

// A value that could not be turned into what the reader asked for (type, range, encoding, column),
// as opposed to the database itself failing.
inline bool unreadable(const db::sql::Error& e) {
  if (e.kind == db::sql::Error::Kind::Row) return true;
  const int primary = e.code & 0xff;
  return primary == SQLITE_MISMATCH || primary == SQLITE_RANGE || primary == SQLITE_FORMAT;
}

inline StepError step_error(const db::sql::Error& e) { return StepError{QueueError::journal(e.text), unreadable(e)}; }
inline StepError record_error(std::string text) { return StepError{QueueError::record(std::move(text)), true}; }

// Binds each value in order (?1, ?2, …) and runs the statement; the number of rows changed.
inline void bind_one(db::sql::Statement& st, int pos, std::string_view v) { st.bind(pos, v); }
inline void bind_one(db::sql::Statement& st, int pos, const std::string& v) { st.bind(pos, std::string_view(v)); }
inline void bind_one(db::sql::Statement& st, int pos, const char* v) { st.bind(pos, std::string_view(v)); }
inline void bind_one(db::sql::Statement& st, int pos, std::int64_t v) { st.bind(pos, v); }
inline void bind_one(db::sql::Statement& st, int pos, std::uint32_t v) { st.bind(pos, v); }
inline void bind_one(db::sql::Statement& st, int pos, bool v) { st.bind(pos, std::int64_t{v ? 1 : 0}); }
inline void bind_one(db::sql::Statement& st, int pos, const std::optional<std::string>& v) { st.bind(pos, v); }

template <class... A>
db::sql::Result<std::int64_t> run(db::Database& c, const char* sql, const A&... args) {
  auto st = c.prepare(sql);
  if (!st) return std::unexpected(st.error());
  int pos = 0;
  (bind_one(*st, ++pos, args), ...);
  return st->run();
}

// The success reset of the meeting calls.
inline db::sql::Result<std::int64_t> success_reset(db::Database& c, const std::string& local_id, std::int64_t now) {
  return run(c,
             "UPDATE meetings SET attempts = 0, next_attempt_at = 0, last_error = NULL, updated_at = ?2 WHERE "
             "local_id = ?1",
             local_id, now);
}

}  // namespace movrel_desktop_lib::queue::worker::journal
