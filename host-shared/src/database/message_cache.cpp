// Chat-history cache of messages and their files: batch upserts from the sync engine and
// the room window, room history pages, the message search and the file lookup.
#include "database/command_support.hpp"
#include "database/commands.hpp"
#include "database/convert.hpp"
#include "database/search_index.hpp"
#include "util/utf8.hpp"

namespace bt::db {
namespace {

// The page size used when a caller passes a limit below 1.
constexpr std::int64_t kDefaultLimit = 50;

// Binds an optional JSON value by the json_to_sql_value rules. Strings are bound in place:
// they outlive the statement's next step.
bt::Result<void> bind_json(Statement& st, int pos, const bt::json* v) {
  // Other values go through json_to_sql_value. A JSON string is bound here by pointer, without a
  // copy.
  if (v != nullptr && v->is_string()) {
    const std::string& s = v->get_ref<const std::string&>();
    int rc = sqlite3_bind_text64(st.get(), pos, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8);
    if (rc != SQLITE_OK) return bt::fail(sqlite_error(st.db(), rc));
    return {};
  }
  return st.bind(pos, json_to_sql_value(v));
}

bt::Result<void> bind_opt_i64(Statement& st, int pos, std::optional<std::int64_t> v) {
  // An absent value binds SQL NULL, which lets the COALESCE in kUpsertMessage keep the stored rev.
  return v ? st.bind_int64(pos, *v) : st.bind_null(pos);
}

std::string bad_row(std::string_view key, const bt::json& row) {
  // The text names the missing or non-numeric key and ends with the row's first 200 characters
  // from row_preview.
  return "불량 행: " + std::string(key) + " 누락/비숫자 — " + row_preview(row);
}

// `rev` and `logo` fall back to what the stored row with the same msg_idx held, so a live
// message without them does not erase what the revision feed wrote.
constexpr const char* kUpsertMessage =
    "INSERT OR REPLACE INTO sync_messages (msg_idx, ch_idx, sender, name, user_rank, user_position, msg, msg_type, "
    "reg_date, rev, logo, is_bot) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
    "COALESCE(?10, (SELECT rev FROM sync_messages WHERE msg_idx = ?1)), "
    "COALESCE(?11, (SELECT logo FROM sync_messages WHERE msg_idx = ?1)), ?12)";

constexpr const char* kUpsertFile =
    "INSERT OR REPLACE INTO sync_files (idx, msg_idx, ch_idx, file_type, src, thumb, thumb_w, thumb_h, o_filename, "
    "s_filename) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";

bt::Result<void> bind_message(Statement& st, const bt::json& row) {
  // msg_idx falls back to idx. Both are read by json_field_i64, so "42", 42 and 42.7 all give 42,
  // while a missing or non-numeric value fails the whole batch.
  std::optional<std::int64_t> msg_idx = json_field_i64(row, "msg_idx");
  if (!msg_idx) msg_idx = json_field_i64(row, "idx");
  if (!msg_idx) return bt::fail(bad_row("msg_idx", row));
  std::optional<std::int64_t> ch_idx = json_field_i64(row, "ch_idx");
  if (!ch_idx) return bt::fail(bad_row("ch_idx", row));

  const bt::json* sender = json_member(row, "sender");
  // A null sender counts as missing, so user_idx is used in that case too.
  if (sender == nullptr || sender->is_null()) sender = json_member(row, "user_idx");

  if (auto r = st.bind_int64(1, *msg_idx); !r) return r;
  if (auto r = st.bind_int64(2, *ch_idx); !r) return r;
  if (auto r = bind_json(st, 3, sender); !r) return r;
  // These six go to positions 4 to 9 in this order, as given in the row; a missing member binds
  // NULL.
  static constexpr const char* kPlain[] = {"name", "user_rank", "user_position", "msg", "msg_type", "reg_date"};
  for (int i = 0; i < 6; ++i) {
    if (auto r = bind_json(st, 4 + i, json_member(row, kPlain[i])); !r) return r;
  }
  // rev is read as an integer, so a missing or unparseable rev binds NULL and the stored rev
  // survives. logo keeps its JSON form, and a boolean is_bot binds 0 or 1.
  if (auto r = bind_opt_i64(st, 10, json_field_i64(row, "rev")); !r) return r;
  if (auto r = bind_json(st, 11, json_member(row, "logo")); !r) return r;
  return bind_json(st, 12, json_member(row, "is_bot"));
}

bt::Result<void> bind_file(Statement& st, const bt::json& row) {
  std::optional<std::int64_t> idx = json_field_i64(row, "idx");
  if (!idx) return bt::fail(bad_row("idx", row));
  if (auto r = st.bind_int64(1, *idx); !r) return r;
  static constexpr const char* kColumns[] = {"msg_idx", "ch_idx",  "file_type",  "src",       "thumb",
                                             "thumb_w", "thumb_h", "o_filename", "s_filename"};
  // Only idx is checked. The other nine columns, msg_idx and ch_idx included, bind by the
  // json_to_sql_value rules, so a string msg_idx is bound as text.
  for (int i = 0; i < 9; ++i) {
    if (auto r = bind_json(st, 2 + i, json_member(row, kColumns[i])); !r) return r;
  }
  return {};
}

// One transaction and one prepared statement per batch; any failure rolls the whole batch back.
template <class Bind>
bt::Result<bt::json> upsert_batch(DbState& state, const std::vector<bt::json>& rows, const char* sql, Bind bind) {
  auto n = static_cast<std::int64_t>(rows.size());
  return detail::run_command(state, [&](sqlite3* db) -> bt::Result<bt::json> {
    // An empty batch answers 0 without opening a transaction.
    if (rows.empty()) return std::int64_t{0};
    auto tx = Transaction::begin(db);
    if (!tx) return bt::fail(tx.error());
    auto st = Statement::prepare(db, sql);
    if (!st) return bt::fail(st.error());
    for (const bt::json& row : rows) {
      st->reset(true);
      if (auto r = bind(*st, row); !r) return bt::fail(r.error());
      if (auto r = st->run(); !r) return bt::fail(r.error());
    }
    // The prepared statement is released before the commit. The rows, whose strings bind_json
    // bound by pointer, stay alive for the whole call.
    st = Statement();
    if (auto r = tx->commit(); !r) return bt::fail(r.error());
    // Answers the batch size, counted before the command ran.
    return n;
  });
}

}  // namespace

bt::Result<bt::json> sync_upsert_messages(DbState& state, const std::vector<bt::json>& rows) {
  auto result = upsert_batch(state, rows, kUpsertMessage, bind_message);
  // Only a successful, non-empty message batch schedules search indexing; file batches never do.
  if (result && !rows.empty()) state.note_messages_written(static_cast<std::int64_t>(rows.size()));
  return result;
}

bt::Result<bt::json> sync_upsert_files(DbState& state, const std::vector<bt::json>& rows) {
  return upsert_batch(state, rows, kUpsertFile, bind_file);
}

bt::Result<bt::json> sync_get_recent(DbState& state, std::int64_t ch_idx, std::int64_t limit) {
  if (limit < 1) limit = kDefaultLimit;
  return detail::run_command(state, [&](sqlite3* db) {
    // The inner query picks the newest `limit` messages by msg_idx, and the outer one puts them
    // back in ascending order. With messages 1 to 100 and limit 50, the answer is 51 to 100.
    return query_rows_as_json(db,
                              "SELECT * FROM (SELECT * FROM sync_messages WHERE ch_idx = ?1 "
                              "ORDER BY msg_idx DESC LIMIT ?2) ORDER BY msg_idx ASC",
                              {ch_idx, limit});
  });
}

bt::Result<bt::json> sync_get_before(DbState& state, std::int64_t ch_idx, std::int64_t before_idx, std::int64_t limit) {
  if (limit < 1) limit = kDefaultLimit;
  return detail::run_command(state, [&](sqlite3* db) {
    // before_idx is exclusive: before 51 with limit 20 answers 31 to 50.
    return query_rows_as_json(db,
                              "SELECT * FROM (SELECT * FROM sync_messages WHERE ch_idx = ?1 AND msg_idx < ?2 "
                              "ORDER BY msg_idx DESC LIMIT ?3) ORDER BY msg_idx ASC",
                              {ch_idx, before_idx, limit});
  });
}

bt::Result<bt::json> sync_search_messages(DbState& state, const std::string& keyword, std::int64_t limit,
                                          std::int64_t offset) {
  std::string_view trimmed = utf8::trim_unicode(keyword);
  if (limit < 1) limit = kDefaultLimit;
  if (offset < 0) offset = 0;
  // The trimmed keyword is escaped and wrapped in %, so "  50% " becomes the pattern %50\%%.
  std::string pattern = "%" + escape_like(trimmed) + "%";
  // The connection is opened before the index state is asked for, since search_index_ready answers
  // false while it is closed. That state is read under its own holding of the lock, and
  // with_connection then takes the lock again.
  if (auto opened = state.open(); !opened) return bt::fail(opened.error());
  bool index_ready = state.search_index_ready();
  return state.with_connection([&](sqlite3* db) -> bt::Result<bt::json> {
    // An empty keyword answers an empty array, but only once the connection is known to be open.
    if (trimmed.empty()) return bt::json::array();
    return search_index::search(db, trimmed, pattern, limit, offset, search_index::Plan::Auto, index_ready);
  });
}

bt::Result<bt::json> sync_get_files(DbState& state, const std::vector<std::int64_t>& msg_idx_list) {
  return detail::run_command(state, [&](sqlite3* db) -> bt::Result<bt::json> {
    // An empty list answers an empty array without running a query.
    if (msg_idx_list.empty()) return bt::json::array();
    std::string sql = "SELECT * FROM sync_files WHERE msg_idx IN (";
    std::vector<SqlValue> params;
    params.reserve(msg_idx_list.size());
    for (std::size_t i = 0; i < msg_idx_list.size(); ++i) {
      // One placeholder per id, e.g. [3, 7, 9] gives IN (?,?,?) with the ids bound in that order;
      // a repeated id simply repeats a placeholder.
      sql += i == 0 ? "?" : ",?";
      params.emplace_back(msg_idx_list[i]);
    }
    sql += ")";
    return query_rows_as_json(db, sql, params);
  });
}

}  // namespace bt::db
