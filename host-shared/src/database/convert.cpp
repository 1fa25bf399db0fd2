/*
 * Converts between SQLite result rows and JSON, in both directions. query_rows_as_json prepares a
 * statement, checks and binds its parameters, then steps it and turns each row into an object
 * through row_to_json and column_to_json. Page-supplied JSON goes the other way through
 * json_member, on which json_field_i64 and json_to_sql_value both build. compact_json is the one
 * serializer, used for stored JSON text and for row_preview's capped error snippet, and
 * escape_like prepares search text for a LIKE pattern.
 */
#include "database/convert.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "util/utf8.hpp"

namespace bt::db {
namespace {

constexpr auto kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr auto kI64Min = std::numeric_limits<std::int64_t>::min();

}  // namespace

std::string escape_like(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 4);
  for (char c : text) {
    // Each special character gets one backslash in front of it, e.g. 50%_a becomes 50\%\_a.
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

bt::json column_to_json(sqlite3_stmt* stmt, int col) {
  switch (sqlite3_column_type(stmt, col)) {
    case SQLITE_INTEGER: return sqlite3_column_int64(stmt, col);
    case SQLITE_FLOAT: {
      double d = sqlite3_column_double(stmt, col);
      if (!std::isfinite(d)) return nullptr;
      return d;
    }
    case SQLITE_TEXT: {
      // sqlite3_column_text is called before sqlite3_column_bytes so that the byte count matches
      // the text just fetched; a null pointer is read as an empty string.
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
      auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt, col));
      return utf8::repair(std::string_view(p == nullptr ? "" : p, n));
    }
    // Only the blob's size reaches JSON, never its bytes, e.g. a 1024-byte blob becomes
    // "<blob:1024b>".
    case SQLITE_BLOB: return "<blob:" + std::to_string(sqlite3_column_bytes(stmt, col)) + "b>";
    default: return nullptr;
  }
}

std::vector<std::string> column_names(sqlite3_stmt* stmt) {
  std::vector<std::string> names;
  int n = sqlite3_column_count(stmt);
  names.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const char* name = sqlite3_column_name(stmt, i);
    names.emplace_back(name == nullptr ? "" : name);
  }
  return names;
}

bt::json row_to_json(sqlite3_stmt* stmt, const std::vector<std::string>& names) {
  bt::json row = bt::json::object();
  for (std::size_t i = 0; i < names.size(); ++i) row[names[i]] = column_to_json(stmt, static_cast<int>(i));
  return row;
}

bt::Result<bt::json> query_rows_as_json(sqlite3* db, std::string_view sql, const std::vector<SqlValue>& params) {
  auto st = Statement::prepare(db, sql);
  if (!st) return bt::fail(st.error());
  auto names = column_names(st->get());
  int needed = sqlite3_bind_parameter_count(st->get());
  if (needed != static_cast<int>(params.size())) {
    return bt::fail("Wrong number of parameters passed to query. Got " + std::to_string(params.size()) + ", needed " +
                    std::to_string(needed));
  }
  // SQLite numbers parameters from 1, so params[i] goes to position i + 1.
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (auto r = st->bind(static_cast<int>(i + 1), params[i]); !r) return bt::fail(r.error());
  }
  bt::json rows = bt::json::array();
  for (;;) {
    auto r = st->step();
    if (!r) return bt::fail(r.error());
    // step answers false once no rows are left; an error part-way through discards the rows
    // already collected.
    if (!*r) break;
    rows.push_back(row_to_json(st->get(), names));
  }
  return rows;
}

const bt::json* json_member(const bt::json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::optional<std::int64_t> json_field_i64(const bt::json& obj, std::string_view key) {
  const bt::json* v = json_member(obj, key);
  if (v == nullptr) return std::nullopt;
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    // Example: 18446744073709551615 is above the signed range and so comes back as
    // 9223372036854775807.
    return u > static_cast<std::uint64_t>(kI64Max) ? kI64Max : static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  if (v->is_number_float()) {
    // Truncating first makes 2.9 give 2 and -2.9 give -2. Both bounds are 2^63 as doubles, so 1e19
    // gives INT64_MAX.
    double d = std::trunc(v->get<double>());
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775807.0) return kI64Max;
    if (d <= -9223372036854775808.0) return kI64Min;
    return static_cast<std::int64_t>(d);
  }
  if (v->is_string()) {
    std::string_view s = utf8::trim_unicode(v->get_ref<const std::string&>());
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
      negative = s.front() == '-';
      s.remove_prefix(1);
    }
    // Only a digit may follow the optional sign, so "", "-", "+-5" and ".5" are absent. from_chars
    // must also consume everything that trimming left, so "12abc" is absent.
    if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    if (!negative) {
      if (magnitude > static_cast<std::uint64_t>(kI64Max)) return std::nullopt;
      return static_cast<std::int64_t>(magnitude);
    }
    // The negative limit is one larger: "-9223372036854775808" has magnitude 2^63, and the
    // unsigned subtraction 0 - 2^63 converts to INT64_MIN.
    if (magnitude > static_cast<std::uint64_t>(kI64Max) + 1) return std::nullopt;
    return static_cast<std::int64_t>(0 - magnitude);
  }
  return std::nullopt;
}

std::string compact_json(const bt::json& v) { return v.dump(-1, ' ', false, bt::json::error_handler_t::replace); }

std::string row_preview(const bt::json& v) {
  std::string text = compact_json(v);
  std::size_t i = 0, chars = 0;
  while (i < text.size() && chars < 200) {
    auto c = static_cast<unsigned char>(text[i]);
    // The width comes from the lead byte: below 0x80 it is one byte, 0xF0 and up four, 0xE0 and up
    // three, anything else two. So 200 Korean syllables keep 600 bytes.
    i += c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    ++chars;
  }
  if (i < text.size()) text.resize(i);
  return text;
}

SqlValue json_to_sql_value(const bt::json* v) {
  if (v == nullptr || v->is_null()) return std::monostate{};
  if (v->is_boolean()) return std::int64_t{v->get<bool>() ? 1 : 0};
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    // Above INT64_MAX the value becomes REAL, e.g. 18446744073709551615 is bound as about 1.8e19
    // and loses its exact digits.
    if (u > static_cast<std::uint64_t>(kI64Max)) return static_cast<double>(u);
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  if (v->is_number_float()) return v->get<double>();
  if (v->is_string()) return v->get<std::string>();
  return compact_json(*v);
}

}  // namespace bt::db
