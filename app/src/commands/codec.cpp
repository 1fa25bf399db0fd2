/*
 * Builds the texts pages see when a value is refused, and the byte-run handling that the body
 * parser's binary nodes need. unexpected_text names a refused value, using float_text for floats
 * and debug_quoted for strings, and invalid_type, invalid_value, invalid_length, missing_field and
 * duplicate_field join those names into reasons with cat. materialize turns binary nodes back into
 * number arrays for decoders that take any JSON. Codec<Bytes> moves a binary node out whole and
 * writes bytes as JSON text through a digit table, without one JSON node per byte.
 */
#include "commands/codec.hpp"
#include "util/utf8.hpp"

#include <cmath>
#include <cstring>

namespace bt::cmd {
namespace {

// Characters a refused string shows as escapes: controls and the invisible format marks.
bool shown_escaped(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF;
}

// A refused string as the decoder quotes it: "a\"b\n".
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  // utf8::next advances i past the code point it reads, so the loop steps by code point, not by
  // byte.
  for (std::size_t i = 0; i < s.size();) {
    const char32_t cp = utf8::next(s, i);
    switch (cp) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (shown_escaped(cp)) {
          char buf[16];
          auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint32_t>(cp), 16);
          out += "\\u{";
          out.append(buf, r.ptr);
          out += '}';
        } else {
          bt::utf8::append(out, cp);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string float_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  // Shortest round-trip digits, laid out as plain decimal while the point falls within 16
  // digits of the start, scientific otherwise (the texts pages see in decoding errors).
  char buf[40];
  // Scientific form puts exactly one digit before the point, so the exponent it prints, plus one,
  // is where the point falls among the digits.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, r.ptr - buf);
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const auto e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits += c;
  int exp10 = 0;
  std::string_view e = sci.substr(e_pos + 1);
  if (e.front() == '+') e.remove_prefix(1);
  std::from_chars(e.data(), e.data() + e.size(), exp10);
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // position of the decimal point after the first digit
  const int k = kk - length;
  // Whole numbers: 100 gives "1e+02", digits "1", kk 3, k 2, so "1" plus two zeros plus ".0" is
  // "100.0".
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(k, '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, kk);
    out += '.';
    out += digits.substr(kk);
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(-kk, '0');
    out += digits;
  } else {
    // 1e20 gives kk 21, past 16, so "1e20"; the exponent is written without a plus sign or
    // padding.
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

std::string unexpected_text(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
    // A discarded value, which the parser never leaves in a finished body, is named like null.
    case json::value_t::discarded: return "null";
    case json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    case json::value_t::string: return "string " + debug_quoted(v.get_ref<const std::string&>());
    case json::value_t::array:
    // A byte run is named like the array it was parsed from, so both give the same reason.
    case json::value_t::binary: return "sequence";
    case json::value_t::object: return "map";
  }
  return "null";
}

std::string invalid_type(const json& v, std::string_view expected) {
  return cat("invalid type: ", unexpected_text(v), ", expected ", expected);
}

std::string invalid_value(std::string_view unexpected, std::string_view expected) {
  return cat("invalid value: ", unexpected, ", expected ", expected);
}

std::string invalid_length(std::size_t n, std::string_view expected) {
  return cat("invalid length ", std::to_string(n), ", expected ", expected);
}

std::string missing_field(std::string_view name) { return cat("missing field `", name, "`"); }

std::string duplicate_field(std::string_view name) { return cat("duplicate field `", name, "`"); }

void materialize(json& v) {
  switch (v.type()) {
    // Each byte becomes an unsigned number, the type the parser gives for non-negative integers.
    case json::value_t::binary: {
      json::array_t a;
      a.reserve(v.get_binary().size());
      for (std::uint8_t b : v.get_binary()) a.emplace_back(static_cast<std::uint64_t>(b));
      v = std::move(a);
      break;
    }
    case json::value_t::array:
      for (json& e : v.get_ref<json::array_t&>()) materialize(e);
      break;
    case json::value_t::object:
      for (auto& [k, e] : v.get_ref<json::object_t&>()) materialize(e);
      break;
    default: break;
  }
}

void append_json_string(std::string& out, std::string_view text) {
  // With ensure_ascii off, non-ASCII text stays as UTF-8; only invalid sequences are replaced.
  out += json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

bool Codec<Bytes>::decode(json& v, Bytes& out, std::string& why) {
  if (v.is_binary()) {
    // A binary node's container is a byte vector, so the run moves out without copying its bytes.
    out = std::move(static_cast<Bytes&>(v.get_binary()));
    return true;
  }
  if (!v.is_array()) return why = invalid_type(v, "a sequence"), false;
  // A run that the body parser could not keep as bytes: some element is not a byte.
  out.clear();
  out.reserve(v.size());
  for (json& e : v.get_ref<json::array_t&>()) {
    std::uint8_t b = 0;
    // Stops at the first non-byte element with its reason, for example "invalid value: integer
    // `256`, expected u8".
    if (!Codec<std::uint8_t>::decode(e, b, why)) return false;
    out.push_back(b);
  }
  return true;
}

void Codec<Bytes>::encode(const Bytes& v, std::string& out) {
  // Written by hand: a 20 MiB answer would otherwise pass through one JSON node per byte.
  static constexpr auto digits = [] {
    std::array<std::array<char, 4>, 256> t{};  // [length, d0, d1, d2]
    for (int b = 0; b < 256; ++b) {
      if (b >= 100) t[b] = {3, char('0' + b / 100), char('0' + b / 10 % 10), char('0' + b % 10)};
      else if (b >= 10) t[b] = {2, char('0' + b / 10), char('0' + b % 10), 0};
      else t[b] = {1, char('0' + b), 0, 0};
    }
    return t;
  }();
  const std::size_t start = out.size();
  // Four characters per byte is the most any byte needs: three digits and a comma, plus the
  // brackets.
  out.resize(start + 2 + v.size() * 4);
  char* p = out.data() + start;
  *p++ = '[';
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) *p++ = ',';
    const auto& d = digits[v[i]];
    // Three characters are always copied, but p advances only by the digit count; the next comma
    // or the closing bracket overwrites the rest.
    std::memcpy(p, &d[1], 3);
    p += d[0];
  }
  *p++ = ']';
  // Trims the unused room, so [7,200] ends as the seven characters "[7,200]".
  out.resize(p - out.data());
}

}  // namespace bt::cmd
