#pragma once
// Conversions shared by the cache commands: result rows to JSON objects, page-supplied JSON
// values to integers and SQL values, and the short row text used in bad-row errors.
// None of these takes the DbState lock; callers hold it.
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/sqlite_util.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace bt::db {

// Runs `sql` with positional `params` and answers a JSON array with one object per row,
// keyed by column name (a name that occurs twice keeps the later column's value).
bt::Result<bt::json> query_rows_as_json(sqlite3* db, std::string_view sql, const std::vector<SqlValue>& params = {});

// The JSON form of one column value of the current row of `stmt`: NULL -> null,
// INTEGER -> number, REAL -> number (null when not finite), TEXT -> string (invalid UTF-8
// replaced by U+FFFD), BLOB -> "<blob:{n}b>".
bt::json column_to_json(sqlite3_stmt* stmt, int col);

// The current row of `stmt` as one object keyed by `names` (the statement's column names).
bt::json row_to_json(sqlite3_stmt* stmt, const std::vector<std::string>& names);
std::vector<std::string> column_names(sqlite3_stmt* stmt);

// Reads member `key` of `obj` as a 64-bit integer. A JSON integer is taken as is (above the
// signed range: INT64_MAX), a number with a fraction is truncated toward zero and clamped,
// a string is trimmed and parsed as a signed decimal; anything else is absent.
std::optional<std::int64_t> json_field_i64(const bt::json& obj, std::string_view key);

// Compact JSON text of `v` (object members in ascending name order), cut to its first
// 200 Unicode characters.
std::string row_preview(const bt::json& v);

// SQL value of an optional JSON value: absent/null -> NULL, booleans -> 0/1, integers ->
// INTEGER (above the signed range: REAL), other numbers -> REAL, strings -> TEXT,
// arrays and objects -> TEXT holding their compact JSON text.
SqlValue json_to_sql_value(const bt::json* v);
inline SqlValue json_to_sql_value(const bt::json& v) { return json_to_sql_value(&v); }

// Member `key` of `obj`, or nullptr when `obj` is not an object or lacks it.
const bt::json* json_member(const bt::json& obj, std::string_view key);

// Compact JSON text, object members sorted, invalid UTF-8 replaced rather than thrown on.
std::string compact_json(const bt::json& v);

// Escapes `\`, `%` and `_` with a backslash, in that order, for LIKE ... ESCAPE '\'.
std::string escape_like(std::string_view text);

}  // namespace bt::db
