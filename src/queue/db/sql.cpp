#include "queue/db/sql.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

namespace movrel_desktop_lib::queue::db::sql {

namespace {

Error db_error(sqlite3* db, int rc) {
  const char* msg = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return Error{Error::Kind::Database, rc, msg != nullptr ? msg : sqlite3_errstr(rc)};
}

std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "an integer";
    case SQLITE_FLOAT: return "a real";
    case SQLITE_TEXT: return "text";
    case SQLITE_BLOB: return "a blob";
    default: return "null";
  }
}

}  // namespace

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(other.stmt_), in_use_(other.in_use_), bind_error_(std::move(other.bind_error_)),
      bind_failed_(other.bind_failed_) {
  other.stmt_ = nullptr;
  other.in_use_ = nullptr;
}

Statement::~Statement() {
  if (stmt_ == nullptr) return;
  if (in_use_ != nullptr) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    *in_use_ = false;
  } else {
    sqlite3_finalize(stmt_);
  }
}

Statement& Statement::bind(int pos, std::string_view text) {
  const int rc = sqlite3_bind_text64(stmt_, pos, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK && !bind_failed_) {
    bind_failed_ = true;
    bind_error_ = db_error(db_->handle(), rc);
  }
  return *this;
}

Statement& Statement::bind(int pos, std::int64_t value) {
  const int rc = sqlite3_bind_int64(stmt_, pos, value);
  if (rc != SQLITE_OK && !bind_failed_) {
    bind_failed_ = true;
    bind_error_ = db_error(db_->handle(), rc);
  }
  return *this;
}

Statement& Statement::bind(int pos, std::uint32_t value) { return bind(pos, static_cast<std::int64_t>(value)); }

Statement& Statement::bind_null(int pos) {
  const int rc = sqlite3_bind_null(stmt_, pos);
  if (rc != SQLITE_OK && !bind_failed_) {
    bind_failed_ = true;
    bind_error_ = db_error(db_->handle(), rc);
  }
  return *this;
}

Statement& Statement::bind(int pos, const std::optional<std::string>& text) {
  return text ? bind(pos, std::string_view(*text)) : bind_null(pos);
}

Result<bool> Statement::step() {
  if (bind_failed_) return std::unexpected(bind_error_);
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(db_error(db_->handle(), rc));
}

Result<std::int64_t> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
  }
  return static_cast<std::int64_t>(sqlite3_changes64(db_->handle()));
}

bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

Error Statement::column_error(int col, std::string_view wanted) const {
  const char* name = sqlite3_column_name(stmt_, col);
  return Error{Error::Kind::Row, 0,
               fmt::format("column {} ({}) holds {} where {} is required", col, name != nullptr ? name : "?",
                           type_name(sqlite3_column_type(stmt_, col)), wanted)};
}

Result<std::string> Statement::text(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT) return std::unexpected(column_error(col, "text"));
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  const int n = sqlite3_column_bytes(stmt_, col);
  return std::string(p != nullptr ? p : "", static_cast<std::size_t>(n));
}

Result<std::optional<std::string>> Statement::opt_text(int col) const {
  if (is_null(col)) return std::optional<std::string>();
  auto t = text(col);
  if (!t) return std::unexpected(t.error());
  return std::optional<std::string>(std::move(*t));
}

Result<std::int64_t> Statement::integer(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER) return std::unexpected(column_error(col, "an integer"));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, col));
}

Result<std::uint32_t> Statement::u32(int col, bool negative_as_zero) const {
  auto v = integer(col);
  if (!v) return std::unexpected(v.error());
  if (*v < 0 && negative_as_zero) return 0u;
  if (*v < 0 || *v > 0xFFFFFFFFLL) {
    const char* name = sqlite3_column_name(stmt_, col);
    return std::unexpected(Error{Error::Kind::Row, 0,
                                 fmt::format("column {} ({}) holds {}, outside 0 to 4294967295", col,
                                             name != nullptr ? name : "?", *v)});
  }
  return static_cast<std::uint32_t>(*v);
}

Result<std::optional<std::int64_t>> Statement::opt_integer(int col) const {
  if (is_null(col)) return std::optional<std::int64_t>();
  auto v = integer(col);
  if (!v) return std::unexpected(v.error());
  return std::optional<std::int64_t>(*v);
}

// ---- Database ----

Result<Database> Database::open(const std::filesystem::path& path, Options options) {
  sqlite3* db = nullptr;
  // A link at the file's place is refused, never followed: it could lead the journal, which holds
  // upload links, to a file created elsewhere with other permissions.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
  if (options.create) flags |= SQLITE_OPEN_CREATE;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    Error e = db_error(db, rc);
    sqlite3_close_v2(db);
    return std::unexpected(std::move(e));
  }
  sqlite3_extended_result_codes(db, 1);
  // Before any statement: a file another process holds locked is waited for, not failed at once.
  sqlite3_busy_timeout(db, options.busy_timeout_ms);
  return Database(db);
}

Database::Database(Database&& other) noexcept : db_(other.db_), cache_(std::move(other.cache_)) {
  other.db_ = nullptr;
  other.cache_.clear();
}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    close();
    db_ = other.db_;
    cache_ = std::move(other.cache_);
    other.db_ = nullptr;
    other.cache_.clear();
  }
  return *this;
}

Database::~Database() { close(); }

void Database::close() {
  for (auto& [sql, entry] : cache_) sqlite3_finalize(entry.stmt);
  cache_.clear();
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

Result<void> Database::exec(const char* sql) {
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(db_error(db_, rc));
  return {};
}

Result<Statement> Database::prepare(const char* sql) {
  auto it = cache_.find(std::string_view(sql));
  if (it != cache_.end() && !it->second.in_use) {
    it->second.in_use = true;
    return Statement(this, it->second.stmt, &it->second.in_use);
  }
  const bool cache = it == cache_.end();
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v3(db_, sql, -1, cache ? SQLITE_PREPARE_PERSISTENT : 0, &stmt, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(db_error(db_, rc));
  if (!cache) return Statement(this, stmt, nullptr);  // the cached one is busy (a nested use)
  auto [pos, inserted] = cache_.emplace(std::string(sql), Cached{stmt, true});
  return Statement(this, stmt, &pos->second.in_use);
}

Result<std::string> Database::query_text(const char* sql) {
  auto st = prepare(sql);
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(Error{Error::Kind::Row, 0, "the query gave no row"});
  if (st->is_null(0)) return std::string();
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st->stmt_, 0));
  return std::string(p != nullptr ? p : "");
}

Result<std::int64_t> Database::query_int(const char* sql) {
  auto st = prepare(sql);
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(Error{Error::Kind::Row, 0, "the query gave no row"});
  return st->integer(0);
}

std::int64_t Database::total_changes() const { return sqlite3_total_changes64(db_); }

bool Database::in_transaction() const { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }

Error Database::last_error() const { return db_error(db_, sqlite3_extended_errcode(db_)); }

// ---- Transaction ----

Result<Transaction> Transaction::begin(Database& db) {
  if (auto r = db.exec("BEGIN DEFERRED"); !r) return std::unexpected(r.error());
  return Transaction(db);
}

Result<void> Transaction::commit() {
  auto r = db_->exec("COMMIT");
  if (r) done_ = true;
  return r;
}

Transaction::~Transaction() {
  if (done_ || db_ == nullptr) return;
  // A failed step or commit may already have ended the transaction; a failed rollback is ignored.
  if (db_->in_transaction()) (void)db_->exec("ROLLBACK");
}

}  // namespace movrel_desktop_lib::queue::db::sql
