#pragma once
// A small RAII layer over one SQLite connection: the connection, cached prepared statements with
// positional binding, and a transaction that rolls back unless committed. SQL text is always a
// constant of the caller; values only ever travel as bound parameters.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <functional>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace movrel_desktop_lib::queue::db::sql {

// `Database`: SQLite itself failed (or refused a statement). `Row`: the statement ran but a row's
// column held a value of another storage type than the reader needs (including NULL for text).
struct Error {
  enum class Kind : std::uint8_t { Database, Row };
  Kind kind = Kind::Database;
  int code = 0;  // SQLite's extended result code; 0 for row errors
  std::string text;

  const std::string& message() const { return text; }
};

template <class T>
using Result = std::expected<T, Error>;

class Database;

// One use of a cached prepared statement. Bind with 1-based positions, step through rows, read
// columns by 0-based position. The statement is reset and its bindings cleared when this ends.
class Statement {
 public:
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  ~Statement();

  Statement& bind(int pos, std::string_view text);
  Statement& bind(int pos, std::int64_t value);
  Statement& bind(int pos, std::uint32_t value);
  Statement& bind_null(int pos);
  Statement& bind(int pos, const std::optional<std::string>& text);

  // True with a row ready, false when done.
  Result<bool> step();
  // Runs to the end; gives the number of rows changed.
  Result<std::int64_t> run();

  bool is_null(int col) const;
  // Strict readers: a wrong storage type is a row error naming the column.
  Result<std::string> text(int col) const;
  Result<std::optional<std::string>> opt_text(int col) const;
  Result<std::int64_t> integer(int col) const;
  Result<std::optional<std::int64_t>> opt_integer(int col) const;
  // An unsigned 32-bit integer. A value past 4294967295, or below 0 unless `negative_as_zero`, is a
  // row error: a number the journal never wrote is not read as another one.
  Result<std::uint32_t> u32(int col, bool negative_as_zero) const;

 private:
  friend class Database;
  Statement(Database* db, sqlite3_stmt* stmt, bool* in_use) : db_(db), stmt_(stmt), in_use_(in_use) {}
  Error column_error(int col, std::string_view wanted) const;

  Database* db_;
  sqlite3_stmt* stmt_;
  bool* in_use_;  // the cache entry's flag; null for a statement prepared for this use only
  Error bind_error_;
  bool bind_failed_ = false;
};

class Database {
 public:
  struct Options {
    bool create = true;
    int busy_timeout_ms = 5000;  // how long a statement waits for another process's lock
  };
  // Read-write, created when missing (unless `create` is false), URI names allowed, no SQLite mutex
  // (the owner serialises every use), a symbolic link at `path` refused. The busy time-out is set
  // before anything is read.
  static Result<Database> open(const std::filesystem::path& path, Options options);
  static Result<Database> open(const std::filesystem::path& path) { return open(path, Options{}); }

  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Runs one or more statements without results.
  Result<void> exec(const char* sql);
  // A prepared statement for this SQL text, cached by the text (values are bound, never spliced in).
  Result<Statement> prepare(const char* sql);
  // The single value of a one-row query, as text or integer.
  Result<std::string> query_text(const char* sql);
  Result<std::int64_t> query_int(const char* sql);

  // Rows changed by this connection since it opened (inserts, updates, deletes, rolled back or not).
  std::int64_t total_changes() const;
  // Moves when another connection commits a change to the file; this connection's own commits
  // leave it as it is.
  Result<std::int64_t> data_version() { return query_int("PRAGMA data_version"); }
  bool in_transaction() const;
  Error last_error() const;
  sqlite3* handle() const { return db_; }

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  void close();

  struct Cached {
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
  };
  sqlite3* db_ = nullptr;
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // Keyed by the SQL text itself; heap nodes keep the `in_use` addresses stable.
  std::unordered_map<std::string, Cached, TextHash, std::equal_to<>> cache_;
};

// "BEGIN DEFERRED" on construction; "ROLLBACK" on destruction unless `commit` succeeded.
class Transaction {
 public:
  static Result<Transaction> begin(Database& db);
  Transaction(Transaction&& other) noexcept : db_(other.db_), done_(other.done_) { other.done_ = true; }
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  Result<void> commit();
  Database& db() { return *db_; }

 private:
  explicit Transaction(Database& db) : db_(&db) {}
  Database* db_;
  bool done_ = false;
};

}  // namespace movrel_desktop_lib::queue::db::sql
