// Cached room list, read marks and unread counts.
#include <set>

#include "database/command_support.hpp"
#include "database/commands.hpp"
#include "database/convert.hpp"

namespace bt::db {
namespace {

// `primary` when present and not null, else `fallback`.
const bt::json* member_or(const bt::json& row, std::string_view primary, std::string_view fallback) {
  // When the primary member is missing or JSON null, the fallback is looked up instead, and that
  // pointer may itself be null; for example {"ch_nm": null, "ch_name": "A"} yields "A".
  const bt::json* v = json_member(row, primary);
  return v != nullptr && !v->is_null() ? v : json_member(row, fallback);
}

// Tables purged for a room that left the list, in this order.
constexpr const char* kPurgeRoom[] = {
    "DELETE FROM sync_messages WHERE ch_idx = ?1", "DELETE FROM sync_files WHERE ch_idx = ?1",
    "DELETE FROM ch_backfill WHERE ch_idx = ?1",   "DELETE FROM channel_reads WHERE ch_idx = ?1",
    "DELETE FROM sync_channels WHERE ch_idx = ?1",
};

}  // namespace

// Every row's ch_idx is checked before the database is opened, so a bad row fails with nothing
// written. The purge and the writes then share one transaction. Example: stored rooms {1,2,3} and
// incoming {2,3,4} give vanished {1}; room 1 is deleted from the five tables, then rows 2, 3 and 4
// are written, answering {"upserted": 3, "removed": 1}.
bt::Result<bt::ordered_json> sync_replace_channels(DbState& state, const std::vector<bt::json>& rows) {
  std::vector<std::int64_t> incoming;
  incoming.reserve(rows.size());
  for (const bt::json& row : rows) {
    auto ch_idx = json_field_i64(row, "ch_idx");
    if (!ch_idx) return bt::fail("불량 행: ch_idx 누락/비숫자 — " + row_preview(row));
    incoming.push_back(*ch_idx);
  }
  // Kept outside the lambda so the code after run_command can read it. It is set only after the
  // commit succeeds, so a failed transaction leaves it at 0 and skips the index note.
  std::int64_t removed = 0;
  auto result = detail::run_command(state, [&](sqlite3* db) -> bt::Result<bt::ordered_json> {
    auto tx = Transaction::begin(db);
    if (!tx) return bt::fail(tx.error());
    auto stored = Statement::prepare(db, "SELECT ch_idx FROM sync_channels");
    if (!stored) return bt::fail(stored.error());
    // A ch_idx repeated in the input collapses here. Both rows are still written, the later one
    // replacing the earlier, and both count toward "upserted".
    std::set<std::int64_t> keep(incoming.begin(), incoming.end());
    std::vector<std::int64_t> vanished;
    for (;;) {
      auto r = stored->step();
      if (!r) return bt::fail(r.error());
      if (!*r) break;
      if (std::int64_t ch = stored->column_int64(0); !keep.contains(ch)) vanished.push_back(ch);
    }
    // Drops the finished SELECT statement before the DELETE and INSERT statements change
    // sync_channels.
    stored = Statement();
    // Each statement is prepared once and run for every vanished room. The list order deletes the
    // room's own sync_channels row last.
    for (const char* sql : kPurgeRoom) {
      auto st = Statement::prepare(db, sql);
      if (!st) return bt::fail(st.error());
      for (std::int64_t ch : vanished) {
        // The statement is reset before it is bound again for the next room.
        st->reset();
        if (auto r = st->bind_int64(1, ch); !r) return bt::fail(r.error());
        if (auto r = st->run(); !r) return bt::fail(r.error());
      }
    }
    auto ins = Statement::prepare(db,
                                  "INSERT OR REPLACE INTO sync_channels (ch_idx, ch_nm, ch_type, last_msg, "
                                  "last_msg_date, raw) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    if (!ins) return bt::fail(ins.error());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const bt::json& row = rows[i];
      ins->reset();
      // These fill parameters ?2 to ?6 in order. ch_nm falls back to ch_name, and last_msg_date
      // falls back to reg_date. The raw column keeps the whole row as compact JSON.
      const SqlValue values[] = {
          json_to_sql_value(member_or(row, "ch_nm", "ch_name")),
          json_to_sql_value(json_member(row, "ch_type")),
          json_to_sql_value(json_member(row, "last_msg")),
          json_to_sql_value(member_or(row, "last_msg_date", "reg_date")),
          compact_json(row),
      };
      // incoming[i] is the ch_idx already parsed from rows[i], so the index pairs each row with
      // its key.
      if (auto r = ins->bind_int64(1, incoming[i]); !r) return bt::fail(r.error());
      for (int k = 0; k < 5; ++k) {
        if (auto r = ins->bind(2 + k, values[k]); !r) return bt::fail(r.error());
      }
      if (auto r = ins->run(); !r) return bt::fail(r.error());
    }
    if (auto r = tx->commit(); !r) return bt::fail(r.error());
    removed = static_cast<std::int64_t>(vanished.size());
    bt::ordered_json answer;
    answer["upserted"] = static_cast<std::int64_t>(rows.size());
    answer["removed"] = removed;
    return answer;
  });
  // Purged messages leave the search index too (after the quiet time: how many were
  // queued is not counted here).
  if (result && removed > 0) state.note_messages_written(0);
  return result;
}

// Rows without last_msg_date come after all dated rooms. Ties are broken by descending ch_idx.
bt::Result<bt::json> sync_get_channels(DbState& state) {
  return detail::run_command(state, [&](sqlite3* db) {
    return query_rows_as_json(db, "SELECT * FROM sync_channels ORDER BY last_msg_date DESC NULLS LAST, ch_idx DESC");
  });
}

// The new mark is the largest of three values: the stored mark, the room's highest cached msg_idx,
// and msg_idx. Each one is 0 when absent. Example: stored 120, cache maximum 118 and msg_idx 125
// give 125; with msg_idx null the result is 120. The date is overwritten even when the mark stays
// the same.
bt::Result<bt::json> sync_set_last_read(DbState& state, std::int64_t ch_idx, std::int64_t user_idx,
                                        std::optional<std::int64_t> msg_idx, const std::optional<std::string>& date) {
  return detail::run_command(state, [&](sqlite3* db) -> bt::Result<bt::json> {
    // The mark never goes down and always covers every message cached for the room.
    auto st = Statement::prepare(
        db,
        "INSERT OR REPLACE INTO channel_reads (ch_idx, user_idx, last_read_msg_idx, last_read_date) VALUES (?1, ?2, "
        "MAX(COALESCE((SELECT last_read_msg_idx FROM channel_reads WHERE ch_idx = ?1 AND user_idx = ?2), 0), "
        "COALESCE((SELECT MAX(msg_idx) FROM sync_messages WHERE ch_idx = ?1), 0), COALESCE(?3, 0)), ?4)");
    if (!st) return bt::fail(st.error());
    if (auto r = st->bind_int64(1, ch_idx); !r) return bt::fail(r.error());
    if (auto r = st->bind_int64(2, user_idx); !r) return bt::fail(r.error());
    // A NULL ?3 becomes 0 through COALESCE, so leaving out msg_idx never lowers the mark.
    if (auto r = msg_idx ? st->bind_int64(3, *msg_idx) : st->bind_null(3); !r) return bt::fail(r.error());
    if (auto r = date ? st->bind_text(4, *date) : st->bind_null(4); !r) return bt::fail(r.error());
    if (auto r = st->run(); !r) return bt::fail(r.error());
    return nullptr;
  });
}

// Parameter ?1 is the user and each listed room takes ?2 onward. For example, [7, 9, 7] builds
// "(?2),(?3),(?4)". DISTINCT folds the repeated 7 into one result row.
bt::Result<bt::json> sync_unread_counts(DbState& state, const std::vector<std::int64_t>& ch_idx_list,
                                        std::int64_t user_idx) {
  return detail::run_command(state, [&](sqlite3* db) -> bt::Result<bt::json> {
    bt::json counts = bt::json::object();
    // An empty list answers {} before any SQL is built, since "VALUES" with no rows would not
    // parse.
    if (ch_idx_list.empty()) return counts;
    // A room the user never opened has no mark yet: everything others wrote in it counts as unread (the
    // cache holds no history of such a room, only what arrived since sign-in).
    // Per room one range of its index above the mark.
    std::string sql = "WITH listed(ch_idx) AS (VALUES ";
    for (std::size_t i = 0; i < ch_idx_list.size(); ++i) sql += (i == 0 ? "(?" : ",(?") + std::to_string(i + 2) + ")";
    // Messages with a NULL sender count as unread. Only messages strictly above the mark are
    // counted.
    sql +=
        ") SELECT l.ch_idx, (SELECT COUNT(*) FROM sync_messages m WHERE m.ch_idx = l.ch_idx "
        "AND m.msg_idx > COALESCE((SELECT r.last_read_msg_idx FROM channel_reads r WHERE r.ch_idx = l.ch_idx "
        "AND r.user_idx = ?1), 0) AND (m.sender IS NULL OR m.sender != ?1)) FROM (SELECT DISTINCT ch_idx FROM listed) l";
    auto st = Statement::prepare(db, sql);
    if (!st) return bt::fail(st.error());
    if (auto r = st->bind_int64(1, user_idx); !r) return bt::fail(r.error());
    for (std::size_t i = 0; i < ch_idx_list.size(); ++i) {
      if (auto r = st->bind_int64(static_cast<int>(i + 2), ch_idx_list[i]); !r) return bt::fail(r.error());
    }
    for (;;) {
      auto r = st->step();
      if (!r) return bt::fail(r.error());
      if (!*r) break;
      // Keys are ch_idx as decimal text. Rooms with a zero count are left out, so a missing key
      // means nothing unread.
      if (st->column_int64(1) > 0) counts[std::to_string(st->column_int64(0))] = st->column_int64(1);
    }
    return counts;
  });
}

}  // namespace bt::db
