/*
 * Keeps message-list previews in one SQLite table keyed by cache key. Both functions open the
 * database, create the table if needed on the locked connection, and then work on it. Loading runs
 * one reused SELECT per key. Saving writes every entry and trims old rows inside one immediate
 * transaction.
 */
#include "mail/store/preview_store.hpp"

#include "database/sqlite_util.hpp"

namespace bt::mail {

namespace {

using bt::db::Statement;

// Runs before each statement on every call. IF NOT EXISTS makes the repeat harmless, so neither
// function depends on the table having been made earlier.
bt::Result<void> create_table(sqlite3* conn) {
  return bt::db::exec_batch(
      conn, "CREATE TABLE IF NOT EXISTS mail_previews (cache_key TEXT PRIMARY KEY, preview TEXT NOT NULL)");
}

}  // namespace

bt::Result<std::map<std::string, std::string>> load_previews(bt::db::DbState& db,
                                                             const std::vector<std::string>& keys) {
  using Found = std::map<std::string, std::string>;
  // An empty key list returns an empty map without opening the database.
  if (keys.empty()) return Found{};
  if (auto opened = db.open(); !opened) return bt::fail(opened.error());
  return db.with_connection([&](sqlite3* conn) -> bt::Result<Found> {
    if (auto made = create_table(conn); !made) return bt::fail(made.error());
    auto st = Statement::prepare(conn, "SELECT preview FROM mail_previews WHERE cache_key = ?1");
    if (!st) return bt::fail(st.error());
    Found found;
    for (const auto& key : keys) {
      st->reset(true);
      if (auto b = st->bind_text(1, key); !b) return bt::fail(b.error());
      auto row = st->step();
      if (!row) return bt::fail(row.error());
      // A key with no row (step gives false) is left out of the map, so callers see only the
      // previews found.
      if (*row && st->column_type(0) == SQLITE_TEXT) found.emplace(key, st->column_text(0));
    }
    return found;
  });
}

bt::Result<void> save_previews(bt::db::DbState& db, const std::vector<std::pair<std::string, std::string>>& entries,
                               std::size_t keep) {
  // Nothing to write means no database access at all.
  if (entries.empty()) return {};
  if (auto opened = db.open(); !opened) return opened;
  return db.with_connection([&](sqlite3* conn) -> bt::Result<void> {
    if (auto made = create_table(conn); !made) return made;
    // BEGIN IMMEDIATE takes the write lock at the start, so the inserts and the trim run against
    // one stable table.
    auto tx = bt::db::Transaction::begin(conn, "BEGIN IMMEDIATE");
    if (!tx) return bt::fail(tx.error());
    // A replaced row takes a new rowid, so the rowid orders the entries by when they were written.
    auto put = Statement::prepare(conn, "INSERT OR REPLACE INTO mail_previews (cache_key, preview) VALUES (?1, ?2)");
    if (!put) return bt::fail(put.error());
    for (const auto& [key, preview] : entries) {
      put->reset(true);
      if (auto b = put->bind_text(1, key); !b) return b;
      if (auto b = put->bind_text(2, preview); !b) return b;
      if (auto r = put->run(); !r) return r;
    }
    // Keeps rowids greater than MAX(rowid) minus keep. With a highest rowid of 25000 and keep
    // 20000, rowids 1 to 5000 are deleted, leaving at most 20000 rows (5001 to 25000). When MAX is
    // at or below keep, nothing is deleted.
    auto trim = Statement::prepare(
        conn, "DELETE FROM mail_previews WHERE rowid <= (SELECT MAX(rowid) FROM mail_previews) - ?1");
    if (!trim) return bt::fail(trim.error());
    if (auto b = trim->bind_int64(1, static_cast<std::int64_t>(keep)); !b) return b;
    if (auto r = trim->run(); !r) return r;
    return tx->commit();
  });
}

}  // namespace bt::mail
