// Bookkeeping of the page sync engine: its key/value store, per-room back-fill marks,
// deletion marks and the wipe of the whole chat-history cache.
#include "database/command_support.hpp"
#include "database/commands.hpp"
#include "database/convert.hpp"
#include "database/schema.hpp"
#include "database/search_index.hpp"

namespace bt::db {

// A missing key answers JSON null; otherwise the stored value goes through column_to_json.
bt::Result<bt::json> sync_state_get(DbState& state, const std::string& key) {
  return detail::run_command(state, [&](sqlite3* db) -> bt::Result<bt::json> {
    auto st = Statement::prepare(db, "SELECT value FROM sync_state WHERE key = ?1");
    if (!st) return bt::fail(st.error());
    if (auto r = st->bind_text(1, key); !r) return bt::fail(r.error());
    auto row = st->step();
    if (!row) return bt::fail(row.error());
    if (!*row) return nullptr;
    return column_to_json(st->get(), 0);
  });
}

// An existing key is overwritten; a nullopt value stores SQL NULL and keeps the row rather than
// removing the key.
bt::Result<bt::json> sync_state_set(DbState& state, const std::string& key, const std::optional<std::string>& value) {
  return detail::run_command(state, [&](sqlite3* db) -> bt::Result<bt::json> {
    auto st = Statement::prepare(db, "INSERT OR REPLACE INTO sync_state (key, value) VALUES (?1, ?2)");
    if (!st) return bt::fail(st.error());
    if (auto r = st->bind_text(1, key); !r) return bt::fail(r.error());
    if (auto r = value ? st->bind_text(2, *value) : st->bind_null(2); !r) return bt::fail(r.error());
    if (auto r = st->run(); !r) return bt::fail(r.error());
    return nullptr;
  });
}

// True only when the room has a row whose done value is non-zero; a room without a row answers
// false.
bt::Result<bt::json> sync_backfill_get(DbState& state, std::int64_t ch_idx) {
  return detail::run_command(state, [&](sqlite3* db) -> bt::Result<bt::json> {
    auto st = Statement::prepare(db, "SELECT done FROM ch_backfill WHERE ch_idx = ?1");
    if (!st) return bt::fail(st.error());
    if (auto r = st->bind_int64(1, ch_idx); !r) return bt::fail(r.error());
    auto row = st->step();
    if (!row) return bt::fail(row.error());
    return *row && st->column_int64(0) != 0;
  });
}

// Repeated calls leave the same single row with done = 1.
bt::Result<bt::json> sync_backfill_set(DbState& state, std::int64_t ch_idx) {
  return detail::run_command(state, [&](sqlite3* db) -> bt::Result<bt::json> {
    auto st = Statement::prepare(db, "INSERT OR REPLACE INTO ch_backfill (ch_idx, done) VALUES (?1, 1)");
    if (!st) return bt::fail(st.error());
    if (auto r = st->bind_int64(1, ch_idx); !r) return bt::fail(r.error());
    if (auto r = st->run(); !r) return bt::fail(r.error());
    return nullptr;
  });
}

// Answers the number of rows changed, 0 when no cached message has this index. Only msg_type
// changes, so the search-queue update trigger (on msg_idx and msg) does not fire; the search hides
// the message through its deletion-type filter.
bt::Result<bt::json> sync_mark_deleted(DbState& state, std::int64_t msg_idx) {
  return detail::run_command(state, [&](sqlite3* db) -> bt::Result<bt::json> {
    auto st = Statement::prepare(db, "UPDATE sync_messages SET msg_type = 'deleted' WHERE msg_idx = ?1");
    if (!st) return bt::fail(st.error());
    if (auto r = st->bind_int64(1, msg_idx); !r) return bt::fail(r.error());
    if (auto r = st->run(); !r) return bt::fail(r.error());
    return static_cast<std::int64_t>(sqlite3_changes64(db));
  });
}

bt::Result<bt::json> sync_wipe(DbState& state) {
  if (auto opened = state.open(); !opened) return bt::fail(opened.error());
  bool index_ready = state.search_index_ready();
  return state.with_connection([&](sqlite3* db) -> bt::Result<bt::json> {
    // One transaction: a failure half-way leaves the cache as it was, never without tables.
    auto tx = Transaction::begin(db, "BEGIN IMMEDIATE");
    if (!tx) return bt::fail(tx.error());
    if (auto r = drop_chat_history_tables(db); !r) return bt::fail(r.error());
    if (auto r = create_chat_history_tables(db); !r) return bt::fail(r.error());
    // Dropping sync_messages also drops its queue triggers, and the old full-text rows would name
    // messages that no longer exist, so the index objects are rebuilt empty in the same
    // transaction; when the index is not ready they are left untouched.
    if (index_ready) {
      if (auto r = search_index::recreate_empty(db); !r) return bt::fail(r.error());
    }
    // A failed commit rolls back, so the previous cache stays complete.
    if (auto r = tx->commit(); !r) return bt::fail(r.error());
    return nullptr;
  });
}

}  // namespace bt::db
