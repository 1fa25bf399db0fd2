#pragma once
// The database commands the pages call (the `db_` login/room cache and the `sync_`
// chat-history cache). Each one opens the database when needed, holds the DbState lock for
// its statements and answers the exact JSON value the page receives, or a plain error text
// (the opening texts of DbState, "DB not initialized", a bad-row text, or SQLite's own
// message). A failed command changes nothing it ran in a transaction and leaves the
// connection ready for the next one.
//
// Threads: any thread except the GTK main thread (they block on SQLite); the dispatcher
// runs them in order on one serial executor.
//
// Answers are bt::json (object members in ascending name order, as rows are), except
// `sync_replace_channels`, whose record keeps its field order (bt::ordered_json).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "database/db_state.hpp"
#include "database/records.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace bt::db {

// --- Login and room cache (USERINFO, CHANNEL, MESSAGES); each answers null. ---

// Replaces the user's USERINFO row; `user_pw` is stored as the empty text.
bt::Result<bt::json> db_insert_userinfo(DbState& state, const UserInfoData& data);
// Replaces all CHANNEL rows of the user by one row per element of `data`.
bt::Result<bt::json> db_insert_channel(DbState& state, const ChannelData& data);
// Adds one MESSAGES row per element (the table has no key: repeats are stored again).
bt::Result<bt::json> db_insert_messages(DbState& state, const MessagesData& data);
bt::Result<bt::json> db_delete_channel(DbState& state, const std::string& user_id);
// Deletes the user's MESSAGES rows, of room `ch_idx` only when given.
bt::Result<bt::json> db_delete_messages(DbState& state, const std::string& user_id, std::optional<std::int64_t> ch_idx);

// --- Sync bookkeeping ---

// The stored text of `key`, or null.
bt::Result<bt::json> sync_state_get(DbState& state, const std::string& key);
// Stores `value` (NULL when absent) under `key`; answers null.
bt::Result<bt::json> sync_state_set(DbState& state, const std::string& key, const std::optional<std::string>& value);
// true when room `ch_idx` is marked as fully back-filled.
bt::Result<bt::json> sync_backfill_get(DbState& state, std::int64_t ch_idx);
bt::Result<bt::json> sync_backfill_set(DbState& state, std::int64_t ch_idx);
// Marks a cached message deleted; answers the number of rows changed (0 or 1).
bt::Result<bt::json> sync_mark_deleted(DbState& state, std::int64_t msg_idx);
// Empties the whole chat-history cache (all six tables, recreated); answers null.
bt::Result<bt::json> sync_wipe(DbState& state);

// --- Message and file cache ---

// Writes a batch of message rows in one transaction; answers rows.size(). A row without an
// integer msg_idx (or idx) or ch_idx rejects the whole batch with
// "불량 행: msg_idx 누락/비숫자 — {preview}" / "불량 행: ch_idx 누락/비숫자 — {preview}".
bt::Result<bt::json> sync_upsert_messages(DbState& state, const std::vector<bt::json>& rows);
// Writes a batch of file rows; a row without an integer idx rejects the batch with
// "불량 행: idx 누락/비숫자 — {preview}".
bt::Result<bt::json> sync_upsert_files(DbState& state, const std::vector<bt::json>& rows);
// The `limit` newest messages of the room (limit < 1: 50), ascending msg_idx.
bt::Result<bt::json> sync_get_recent(DbState& state, std::int64_t ch_idx, std::int64_t limit);
// The `limit` newest messages of the room below `before_idx`, ascending msg_idx.
bt::Result<bt::json> sync_get_before(DbState& state, std::int64_t ch_idx, std::int64_t before_idx, std::int64_t limit);
// Messages of every room whose text contains the trimmed keyword (LIKE, ASCII letters in
// any case), not deleted, descending msg_idx; limit < 1: 50, offset < 0: 0.
bt::Result<bt::json> sync_search_messages(DbState& state, const std::string& keyword, std::int64_t limit,
                                          std::int64_t offset);
// The file rows of the given messages, in no particular order.
bt::Result<bt::json> sync_get_files(DbState& state, const std::vector<std::int64_t>& msg_idx_list);

// --- Channel cache, read marks and unread counts ---

// Replaces the cached room list and purges everything cached for rooms no longer on it.
// Answers {"upserted": n, "removed": m} in that order. A row without an integer ch_idx
// answers "불량 행: ch_idx 누락/비숫자 — {preview}" and changes nothing.
bt::Result<bt::ordered_json> sync_replace_channels(DbState& state, const std::vector<bt::json>& rows);
// The cached rooms, newest conversation first (no date last), then descending ch_idx.
bt::Result<bt::json> sync_get_channels(DbState& state);
// Raises the user's read mark in the room to at least the newest cached message and
// `msg_idx`; stores `date` as given (NULL when absent). Answers null.
bt::Result<bt::json> sync_set_last_read(DbState& state, std::int64_t ch_idx, std::int64_t user_idx,
                                        std::optional<std::int64_t> msg_idx, const std::optional<std::string>& date);
// {"<ch_idx>": count} of messages above the user's read mark not sent by the user, for
// listed rooms that have a mark and at least one such message.
bt::Result<bt::json> sync_unread_counts(DbState& state, const std::vector<std::int64_t>& ch_idx_list,
                                        std::int64_t user_idx);

}  // namespace bt::db
