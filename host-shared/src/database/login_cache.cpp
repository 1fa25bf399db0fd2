// Login and room cache: USERINFO, CHANNEL and MESSAGES, written at sign-in and by the
// legacy page channels; nothing in the application reads them back.
#include <limits>

#include "database/command_support.hpp"
#include "database/commands.hpp"
#include "database/convert.hpp"

namespace bt::db {
namespace {

// A JSON integer member within the signed 64-bit range; 0 for anything else.
std::int64_t strict_i64(const bt::json& element, std::string_view key) {
  const bt::json* v = json_member(element, key);
  if (v == nullptr) return 0;
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    // Unlike json_field_i64, nothing is clamped or parsed here: an unsigned value above INT64_MAX,
    // a fraction such as 3.5 and a string such as "7" all give 0.
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0 : static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return 0;
}

std::string string_member(const bt::json& element, std::string_view key) {
  const bt::json* v = json_member(element, key);
  // A missing member, a null or any non-string value gives an empty string, so reg_date is bound
  // as '' rather than NULL.
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

// Prepares `sql`, binds `user_id` to ?1 and runs it; the deletes keyed only by user go through
// this.
bt::Result<void> run_with_user(sqlite3* db, const char* sql, const std::string& user_id) {
  auto st = Statement::prepare(db, sql);
  if (!st) return bt::fail(st.error());
  if (auto r = st->bind_text(1, user_id); !r) return r;
  return st->run();
}

}  // namespace

bt::Result<bt::json> db_insert_userinfo(DbState& state, const UserInfoData& data) {
  return detail::run_command(state, [&](sqlite3* db) -> bt::Result<bt::json> {
    // The delete and the insert share one transaction, so the user ends with a single row. An
    // error before the commit leaves the transaction uncommitted.
    auto tx = Transaction::begin(db);
    if (!tx) return bt::fail(tx.error());
    if (auto r = run_with_user(db, "DELETE FROM USERINFO WHERE user_id = ?1", data.user_id); !r)
      return bt::fail(r.error());
    // The login password never reaches the file, in any form.
    auto ins = Statement::prepare(db, "INSERT INTO USERINFO (user_id, user_pw, json_text) VALUES (?1, '', ?2)");
    if (!ins) return bt::fail(ins.error());
    if (auto r = ins->bind_text(1, data.user_id); !r) return bt::fail(r.error());
    if (auto r = ins->bind_text(2, data.json_text); !r) return bt::fail(r.error());
    if (auto r = ins->run(); !r) return bt::fail(r.error());
    if (auto r = tx->commit(); !r) return bt::fail(r.error());
    // Success answers JSON null, because the command has no result value.
    return nullptr;
  });
}

bt::Result<bt::json> db_insert_channel(DbState& state, const ChannelData& data) {
  return detail::run_command(state, [&](sqlite3* db) -> bt::Result<bt::json> {
    auto tx = Transaction::begin(db);
    if (!tx) return bt::fail(tx.error());
    // The user's channel list is replaced as a whole: every row of the user is deleted and then
    // each element of data.data is inserted. An empty list therefore leaves the user with no
    // channels.
    if (auto r = run_with_user(db, "DELETE FROM CHANNEL WHERE user_id = ?1", data.user_id); !r)
      return bt::fail(r.error());
    auto ins =
        Statement::prepare(db, "INSERT INTO CHANNEL (user_id, ch_idx, reg_date, json_text) VALUES (?1, ?2, ?3, ?4)");
    if (!ins) return bt::fail(ins.error());
    for (const bt::json& element : data.data) {
      // The one prepared statement is reset before each element, and all four positions are bound
      // again.
      ins->reset();
      if (auto r = ins->bind_text(1, data.user_id); !r) return bt::fail(r.error());
      // A missing or non-integer ch_idx is stored as 0. json_text keeps the whole element as
      // compact JSON with its members sorted.
      if (auto r = ins->bind_int64(2, strict_i64(element, "ch_idx")); !r) return bt::fail(r.error());
      if (auto r = ins->bind_text(3, string_member(element, "reg_date")); !r) return bt::fail(r.error());
      if (auto r = ins->bind_text(4, compact_json(element)); !r) return bt::fail(r.error());
      if (auto r = ins->run(); !r) return bt::fail(r.error());
    }
    if (auto r = tx->commit(); !r) return bt::fail(r.error());
    return nullptr;
  });
}

bt::Result<bt::json> db_insert_messages(DbState& state, const MessagesData& data) {
  return detail::run_command(state, [&](sqlite3* db) -> bt::Result<bt::json> {
    // Unlike channels, earlier messages are kept. With INSERT OR REPLACE, a row that clashes with
    // a stored one on a unique constraint replaces it, and an error in any element leaves the
    // batch uncommitted.
    auto tx = Transaction::begin(db);
    if (!tx) return bt::fail(tx.error());
    auto ins = Statement::prepare(db,
                                  "INSERT OR REPLACE INTO MESSAGES (user_id, msg_idx, ch_idx, reg_date, json_text) "
                                  "VALUES (?1, ?2, ?3, ?4, ?5)");
    if (!ins) return bt::fail(ins.error());
    for (const bt::json& element : data.data) {
      ins->reset();
      if (auto r = ins->bind_text(1, data.user_id); !r) return bt::fail(r.error());
      if (auto r = ins->bind_int64(2, strict_i64(element, "msg_idx")); !r) return bt::fail(r.error());
      if (auto r = ins->bind_int64(3, strict_i64(element, "ch_idx")); !r) return bt::fail(r.error());
      if (auto r = ins->bind_text(4, string_member(element, "reg_date")); !r) return bt::fail(r.error());
      if (auto r = ins->bind_text(5, compact_json(element)); !r) return bt::fail(r.error());
      if (auto r = ins->run(); !r) return bt::fail(r.error());
    }
    if (auto r = tx->commit(); !r) return bt::fail(r.error());
    return nullptr;
  });
}

bt::Result<bt::json> db_delete_channel(DbState& state, const std::string& user_id) {
  return detail::run_command(state, [&](sqlite3* db) -> bt::Result<bt::json> {
    // This is a single statement, so it runs without an explicit transaction.
    if (auto r = run_with_user(db, "DELETE FROM CHANNEL WHERE user_id = ?1", user_id); !r) return bt::fail(r.error());
    return nullptr;
  });
}

bt::Result<bt::json> db_delete_messages(DbState& state, const std::string& user_id,
                                        std::optional<std::int64_t> ch_idx) {
  return detail::run_command(state, [&](sqlite3* db) -> bt::Result<bt::json> {
    // Without ch_idx every message of the user is removed; with it, only that room's. For example,
    // ch_idx 0 also deletes rows whose element lacked ch_idx, since those were stored as 0.
    if (!ch_idx) {
      if (auto r = run_with_user(db, "DELETE FROM MESSAGES WHERE user_id = ?1", user_id); !r)
        return bt::fail(r.error());
      return nullptr;
    }
    auto st = Statement::prepare(db, "DELETE FROM MESSAGES WHERE user_id = ?1 AND ch_idx = ?2");
    if (!st) return bt::fail(st.error());
    if (auto r = st->bind_text(1, user_id); !r) return bt::fail(r.error());
    if (auto r = st->bind_int64(2, *ch_idx); !r) return bt::fail(r.error());
    if (auto r = st->run(); !r) return bt::fail(r.error());
    return nullptr;
  });
}

}  // namespace bt::db
