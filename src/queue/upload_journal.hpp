#pragma once
// The upload worker's short journal accesses: one read or one transaction under the queue's
// connection lock, with SQLite's own error kept so that a row that cannot be read is told apart
// from a database that fails. Private to the worker's sources.
#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <string_view>
#include <type_traits>
#include <utility>

#include "queue/sqlite.hpp"
#include "queue/upload_queue.hpp"
#include "queue/upload_worker.hpp"

namespace movrel_desktop_lib::queue::worker::journal {

// A value that could not be turned into what the reader asked for (type, range, encoding, column),
// as opposed to the database itself failing.
inline bool unreadable(const sql::Error& e) {
  if (e.kind == sql::Error::Kind::Row) return true;
  const int primary = e.code & 0xff;
  return primary == SQLITE_MISMATCH || primary == SQLITE_RANGE || primary == SQLITE_FORMAT;
}

inline StepError step_error(const sql::Error& e) { return StepError{QueueError::journal(e.text), unreadable(e)}; }
inline StepError record_error(std::string text) { return StepError{QueueError::record(std::move(text)), true}; }

// Runs fn(connection) under the connection lock; fn gives a sql::Result.
template <class F>
auto with_conn(UploadQueue& q, F&& fn) -> std::invoke_result_t<F, db::Database&> {
  using R = std::invoke_result_t<F, db::Database&>;
  auto outer = q.read([&](db::Database& c) -> sql::Result<R> { return std::forward<F>(fn)(c); });
  // The wrapper never fails: the inner result carries SQLite's error with its kind.
  return std::move(*outer);
}

// Runs fn(connection) inside one deferred transaction, rolled back unless fn and the commit succeed.
template <class F>
auto tx(UploadQueue& q, F&& fn) -> std::invoke_result_t<F, db::Database&> {
  using R = std::invoke_result_t<F, db::Database&>;
  return with_conn(q, [&](db::Database& c) -> R {
    auto t = sql::Transaction::begin(c);
    if (!t) return std::unexpected(t.error());
    auto r = std::forward<F>(fn)(c);
    if (!r) return r;
    if (auto done = t->commit(); !done) return std::unexpected(done.error());
    return r;
  });
}

// Binds each value in order (?1, ?2, …) and runs the statement; the number of rows changed.
inline void bind_one(sql::Statement& st, int pos, std::string_view v) { st.bind(pos, v); }
inline void bind_one(sql::Statement& st, int pos, const std::string& v) { st.bind(pos, std::string_view(v)); }
inline void bind_one(sql::Statement& st, int pos, const char* v) { st.bind(pos, std::string_view(v)); }
inline void bind_one(sql::Statement& st, int pos, std::int64_t v) { st.bind(pos, v); }
inline void bind_one(sql::Statement& st, int pos, std::uint32_t v) { st.bind(pos, v); }
inline void bind_one(sql::Statement& st, int pos, bool v) { st.bind(pos, std::int64_t{v ? 1 : 0}); }
inline void bind_one(sql::Statement& st, int pos, const std::optional<std::string>& v) { st.bind(pos, v); }

template <class... A>
sql::Result<std::int64_t> run(db::Database& c, const char* sql, const A&... args) {
  auto st = c.prepare(sql);
  if (!st) return std::unexpected(st.error());
  int pos = 0;
  (bind_one(*st, ++pos, args), ...);
  return st->run();
}

// The success reset of the meeting calls.
inline sql::Result<std::int64_t> success_reset(db::Database& c, const std::string& local_id, std::int64_t now) {
  return run(c,
             "UPDATE meetings SET attempts = 0, next_attempt_at = 0, last_error = NULL, updated_at = ?2 WHERE "
             "local_id = ?1",
             local_id, now);
}

}  // namespace movrel_desktop_lib::queue::worker::journal
