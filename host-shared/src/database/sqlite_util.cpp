/*
 * Each failure below is turned into text by sqlite_error, which prefers the connection's own
 * message over the generic text of the result code. Statement owns one sqlite3_stmt and finalises
 * it on destruction or when it is overwritten by a move. Transaction remembers its connection
 * until commit clears it; otherwise its destructor rolls back through rollback_open_transaction,
 * which only acts when the connection really has a transaction open.
 */
#include "database/sqlite_util.hpp"

namespace bt::db {

// A connection whose last call succeeded (or no connection at all) gets the generic text of `rc`
// instead of a stale or empty message.
std::string sqlite_error(sqlite3* db, int rc) {
  if (db != nullptr && sqlite3_errcode(db) != SQLITE_OK) return sqlite3_errmsg(db);
  return sqlite3_errstr(rc);
}

bt::Result<void> exec_batch(sqlite3* db, const char* sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
  if (rc == SQLITE_OK) return {};
  // sqlite3_exec's own message is preferred; it can be null, in which case the connection's error
  // is used.
  std::string text = err != nullptr ? std::string(err) : sqlite_error(db, rc);
  sqlite3_free(err);
  return bt::fail(std::move(text));
}

bt::Result<Statement> Statement::prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    // The error text is taken before the statement is finalised.
    std::string text = sqlite_error(db, rc);
    sqlite3_finalize(stmt);
    return bt::fail(std::move(text));
  }
  // SQL holding only whitespace or comments prepares with SQLITE_OK but no statement; rejecting it
  // here means every Statement returned holds a real statement.
  if (stmt == nullptr) return bt::fail("empty SQL statement");
  return Statement(db, stmt);
}

Statement& Statement::operator=(Statement&& o) noexcept {
  // Without the self-check, a self-move would finalise the very statement it keeps.
  if (this != &o) {
    sqlite3_finalize(stmt_);
    db_ = o.db_;
    stmt_ = std::exchange(o.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

bt::Result<void> Statement::bind(int pos, const SqlValue& v) {
  switch (v.index()) {
    case 0: return bind_null(pos);
    case 1: return bind_int64(pos, std::get<1>(v));
    case 2:
      if (int rc = sqlite3_bind_double(stmt_, pos, std::get<2>(v)); rc != SQLITE_OK)
        return bt::fail(sqlite_error(db_, rc));
      return {};
    default: return bind_text(pos, std::get<3>(v));
  }
}

bt::Result<void> Statement::bind_int64(int pos, std::int64_t v) {
  if (int rc = sqlite3_bind_int64(stmt_, pos, v); rc != SQLITE_OK) return bt::fail(sqlite_error(db_, rc));
  return {};
}

bt::Result<void> Statement::bind_text(int pos, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view only has to live for this call.
  int rc = sqlite3_bind_text64(stmt_, pos, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return bt::fail(sqlite_error(db_, rc));
  return {};
}

bt::Result<void> Statement::bind_null(int pos) {
  if (int rc = sqlite3_bind_null(stmt_, pos); rc != SQLITE_OK) return bt::fail(sqlite_error(db_, rc));
  return {};
}

bt::Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  std::string text = sqlite_error(db_, rc);
  // The statement is reset after a failure so it can be stepped again.
  sqlite3_reset(stmt_);
  return bt::fail(std::move(text));
}

bt::Result<void> Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return bt::fail(r.error());
    if (!*r) return {};
  }
}

void Statement::reset(bool clear) {
  sqlite3_reset(stmt_);
  if (clear) sqlite3_clear_bindings(stmt_);
}

std::string Statement::column_text(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  if (p == nullptr) return {};
  return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

bt::Result<Transaction> Transaction::begin(sqlite3* db, const char* begin_sql) {
  if (auto r = exec_batch(db, begin_sql); !r) return bt::fail(r.error());
  return Transaction(db);
}

Transaction::~Transaction() {
  // db_ is null after a move-from or a commit attempt, so only an uncommitted live transaction
  // rolls back.
  if (db_ != nullptr) rollback_open_transaction(db_);
}

bt::Result<void> Transaction::commit() {
  // db_ is cleared first so the destructor never acts again; a failed COMMIT rolls back here
  // instead.
  sqlite3* db = std::exchange(db_, nullptr);
  if (auto r = exec_batch(db, "COMMIT"); !r) {
    rollback_open_transaction(db);
    return r;
  }
  return {};
}

void rollback_open_transaction(sqlite3* db) {
  // Autocommit off means a transaction is open; errors of the ROLLBACK itself are ignored.
  if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

std::string quote_ident(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    // Embedded quotes are doubled: a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace bt::db
