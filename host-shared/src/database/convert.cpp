#include "database/convert.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace bt::db {
namespace {

constexpr auto kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr auto kI64Min = std::numeric_limits<std::int64_t>::min();

// Length of the well-formed UTF-8 sequence at `s[i]`, or 0 when it is ill-formed.
std::size_t utf8_seq_len(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n = s.size() - i;
  auto cont = [&](std::size_t k) { return (b(k) & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return n >= 2 && cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (n < 3) return 0;
    unsigned char c1 = b(i + 1);
    if (c == 0xE0 && c1 < 0xA0) return 0;  // overlong
    if (c == 0xED && c1 > 0x9F) return 0;  // surrogates
    return cont(i + 1) && cont(i + 2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (n < 4) return 0;
    unsigned char c1 = b(i + 1);
    if (c == 0xF0 && c1 < 0x90) return 0;
    if (c == 0xF4 && c1 > 0x8F) return 0;
    return cont(i + 1) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  }
  return 0;
}

// Length of the maximal prefix of an ill-formed sequence at `s[i]` that is replaced by one
// U+FFFD (the Unicode "maximal subpart" rule, as lossy decoders apply it).
std::size_t invalid_prefix_len(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t need = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 1;
  if (need == 1) return 1;
  std::size_t k = 1;
  for (; k < need && i + k < s.size(); ++k) {
    unsigned char ck = b(i + k);
    unsigned lo = 0x80, hi = 0xBF;
    if (k == 1) {
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    if (ck < lo || ck > hi) break;
  }
  return k;
}

// Decodes the code point of a well-formed sequence of length `n` at `p`.
char32_t decode(const unsigned char* p, std::size_t n) {
  switch (n) {
    case 1: return p[0];
    case 2: return (char32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
    case 3: return (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    default:
      return (char32_t(p[0] & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) |
             (p[3] & 0x3F);
  }
}

// The Unicode White_Space property.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = utf8_seq_len(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = utf8_seq_len(bytes, i);
    if (n != 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      i += invalid_prefix_len(bytes, i);
    }
  }
  return out;
}

std::string_view trim_unicode_space(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t begin = 0, end = text.size();
  while (begin < end) {
    std::size_t n = utf8_seq_len(text, begin);
    if (n == 0 || !is_unicode_space(decode(p + begin, n))) break;
    begin += n;
  }
  while (end > begin) {
    // Step back to the start of the last sequence.
    std::size_t start = end - 1;
    while (start > begin && (p[start] & 0xC0) == 0x80 && end - start < 4) --start;
    std::size_t n = utf8_seq_len(text, start);
    if (n != end - start || !is_unicode_space(decode(p + start, n))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string escape_like(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 4);
  for (char c : text) {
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
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
      auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt, col));
      return utf8_lossy(std::string_view(p == nullptr ? "" : p, n));
    }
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
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (auto r = st->bind(static_cast<int>(i + 1), params[i]); !r) return bt::fail(r.error());
  }
  bt::json rows = bt::json::array();
  for (;;) {
    auto r = st->step();
    if (!r) return bt::fail(r.error());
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
    return u > static_cast<std::uint64_t>(kI64Max) ? kI64Max : static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  if (v->is_number_float()) {
    double d = std::trunc(v->get<double>());
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775807.0) return kI64Max;
    if (d <= -9223372036854775808.0) return kI64Min;
    return static_cast<std::int64_t>(d);
  }
  if (v->is_string()) {
    std::string_view s = trim_unicode_space(v->get_ref<const std::string&>());
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
      negative = s.front() == '-';
      s.remove_prefix(1);
    }
    if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    if (!negative) {
      if (magnitude > static_cast<std::uint64_t>(kI64Max)) return std::nullopt;
      return static_cast<std::int64_t>(magnitude);
    }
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
    if (u > static_cast<std::uint64_t>(kI64Max)) return static_cast<double>(u);
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  if (v->is_number_float()) return v->get<double>();
  if (v->is_string()) return v->get<std::string>();
  return compact_json(*v);
}

}  // namespace bt::db
