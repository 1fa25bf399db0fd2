#pragma once
// Thin RAII helpers over the SQLite C API: prepared statements with bound parameters,
// multi-statement batches and transactions that roll back unless committed.
// Every failure is reported as SQLite's own error text.
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "util/result.hpp"

namespace bt::db {

// An SQL value for binding: NULL, INTEGER, REAL or TEXT.
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string>;

// The connection's current error message, or the standard text of `rc` when it has none.
std::string sqlite_error(sqlite3* db, int rc = SQLITE_ERROR);

// Runs a batch of statements separated by semicolons (no parameters).
bt::Result<void> exec_batch(sqlite3* db, const char* sql);

// One prepared statement. Movable, not copyable; finalised on destruction.
class Statement {
 public:
  // Prepares the first statement of `sql`.
  static bt::Result<Statement> prepare(sqlite3* db, std::string_view sql);

  Statement() = default;
  Statement(Statement&& o) noexcept : db_(o.db_), stmt_(std::exchange(o.stmt_, nullptr)) {}
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Positions are 1-based, as in SQLite.
  bt::Result<void> bind(int pos, const SqlValue& v);
  bt::Result<void> bind_int64(int pos, std::int64_t v);
  bt::Result<void> bind_text(int pos, std::string_view v);
  bt::Result<void> bind_null(int pos);

  // Steps once: true when a row is ready, false when the statement is done.
  bt::Result<bool> step();
  // Steps until done (for statements without result rows).
  bt::Result<void> run();
  // Makes the statement ready to run again; bindings are kept unless `clear` is set.
  void reset(bool clear = false);

  sqlite3_stmt* get() const { return stmt_; }
  sqlite3* db() const { return db_; }
  int column_count() const { return sqlite3_column_count(stmt_); }
  int column_type(int col) const { return sqlite3_column_type(stmt_, col); }
  std::int64_t column_int64(int col) const { return sqlite3_column_int64(stmt_, col); }
  std::string column_text(int col) const;

 private:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// A transaction that rolls back on destruction unless `commit` succeeded.
class Transaction {
 public:
  // `begin_sql` is "BEGIN" (deferred) or "BEGIN IMMEDIATE".
  static bt::Result<Transaction> begin(sqlite3* db, const char* begin_sql = "BEGIN");

  Transaction(Transaction&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  bt::Result<void> commit();

 private:
  explicit Transaction(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// Rolls back a transaction left open on the connection, if any.
void rollback_open_transaction(sqlite3* db);

// Double-quotes an SQL identifier.
std::string quote_ident(std::string_view name);

}  // namespace bt::db
