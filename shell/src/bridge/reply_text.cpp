// The text a page's promise is settled with. Most answers are the envelope as it is. An answer
// whose value is a long string, or an object with long strings among its own members (a REST
// body, a file's text), carries those strings after the envelope as the characters they
// are: inside the envelope they would be escaped here, unescaped by the page's JSON.parse,
// and, when the page parses the text again (a JSON body), read twice.
#include <string>

#include "bridge/protocol.hpp"
#include "util/ascii.hpp"
#include "util/utf8.hpp"

namespace shell::bridge {
namespace {

constexpr size_t npos = std::string_view::npos;

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skip_space(std::string_view s, size_t i) {
  while (i < s.size() && space(s[i])) ++i;
  return i;
}

// One past the closing quote of the string literal whose opening quote is at `at`.
size_t string_end(std::string_view s, size_t at) {
  for (size_t i = at + 1; i < s.size(); ++i) {
    if (s[i] == '\\') ++i;
    else if (s[i] == '"') return i + 1;
  }
  return npos;
}

// One past the JSON value that starts at `at` (nested values and strings skipped whole).
size_t value_end(std::string_view s, size_t at) {
  if (at >= s.size()) return npos;
  const char c = s[at];
  if (c == '"') return string_end(s, at);
  if (c != '{' && c != '[') {
    size_t i = at;
    while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && !space(s[i])) ++i;
    return i;
  }
  int depth = 0;
  for (size_t i = at; i < s.size(); ++i) {
    const char d = s[i];
    if (d == '"') {
      i = string_end(s, i);
      if (i == npos) return npos;
      --i;
    } else if (d == '{' || d == '[') {
      ++depth;
    } else if ((d == '}' || d == ']') && --depth == 0) {
      return i + 1;
    }
  }
  return npos;
}

bool hex4(std::string_view s, size_t at, unsigned& u) {
  if (at + 4 > s.size()) return false;
  u = 0;
  for (size_t k = 0; k < 4; ++k) {
    const int d = bt::hex_digit(s[at + k]);
    if (d < 0) return false;
    u = (u << 4) | static_cast<unsigned>(d);
  }
  return true;
}

// The characters of the string literal `lit` (quotes included) as UTF-8 appended to `out`,
// and their count in UTF-16 units, the page's measure. False for what the page would read
// otherwise or could not be handed as it is: invalid UTF-8, a control character, a lone
// surrogate, NUL.
bool unescape_into(std::string_view lit, std::string& out, size_t& units) {
  units = 0;
  const size_t end = lit.size() - 1;
  for (size_t i = 1; i < end;) {
    const auto c = static_cast<unsigned char>(lit[i]);
    if (c >= 0x80) {
      char32_t cp = 0;
      const size_t len = bt::utf8::decode_at(lit, i, cp);
      if (len == 0) return false;
      out.append(lit.substr(i, len));
      units += len == 4 ? 2 : 1;
      i += len;
      continue;
    }
    if (c < 0x20) return false;
    if (c != '\\') {
      size_t run = i + 1;
      while (run < end) {
        const auto r = static_cast<unsigned char>(lit[run]);
        if (r >= 0x80 || r < 0x20 || r == '\\') break;
        ++run;
      }
      out.append(lit.substr(i, run - i));
      units += run - i;
      i = run;
      continue;
    }
    if (i + 1 >= end) return false;
    const char e = lit[i + 1];
    i += 2;
    char plain = 0;
    switch (e) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': break;
      default: return false;
    }
    if (plain) {
      out += plain;
      ++units;
      continue;
    }
    unsigned u = 0;
    if (!hex4(lit, i, u) || u == 0 || (u >= 0xDC00 && u <= 0xDFFF)) return false;
    i += 4;
    char32_t cp = u;
    if (u >= 0xD800 && u <= 0xDBFF) {
      unsigned low = 0;
      if (i + 6 > end || lit[i] != '\\' || lit[i + 1] != 'u' || !hex4(lit, i + 2, low) || low < 0xDC00 || low > 0xDFFF)
        return false;
      i += 6;
      cp = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
    }
    bt::utf8::append(out, cp);
    units += cp >= 0x10000 ? 2 : 1;
  }
  return true;
}

// The length of a UTF-8 text in UTF-16 units, or npos when it is not valid UTF-8.
size_t utf16_units(std::string_view s) {
  size_t units = 0;
  char32_t cp = 0;
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++units;
      ++i;
      continue;
    }
    const size_t len = bt::utf8::decode_at(s, i, cp);
    if (len == 0) return npos;
    units += len == 4 ? 2 : 1;
    i += len;
  }
  return units;
}

struct Lifted {
  size_t begin, end;     // the literal in the payload
  std::string_view key;  // the member's name as its literal; empty for the value itself
};

// The long string literals the value is or holds as its own members, in order; none when the
// value is anything else or is not well formed enough to say.
std::vector<Lifted> long_strings(std::string_view payload) {
  std::vector<Lifted> found;
  size_t i = skip_space(payload, 0);
  if (i >= payload.size()) return {};
  if (payload[i] == '"') {
    const size_t e = string_end(payload, i);
    if (e == npos || skip_space(payload, e) != payload.size()) return {};
    if (e - i >= kLongReplyString) found.push_back({i, e, {}});
    return found;
  }
  if (payload[i] != '{') return {};
  std::vector<std::string_view> keys;
  for (i = skip_space(payload, i + 1); i < payload.size() && payload[i] != '}';) {
    if (payload[i] != '"') return {};
    const size_t key_end = string_end(payload, i);
    if (key_end == npos) return {};
    std::string_view key = payload.substr(i, key_end - i);
    i = skip_space(payload, key_end);
    if (i >= payload.size() || payload[i] != ':') return {};
    i = skip_space(payload, i + 1);
    const size_t v_end = value_end(payload, i);
    if (v_end == npos) return {};
    if (payload[i] == '"' && v_end - i >= kLongReplyString) found.push_back({i, v_end, key});
    keys.push_back(key);
    i = skip_space(payload, v_end);
    if (i < payload.size() && payload[i] == ',') i = skip_space(payload, i + 1);
  }
  if (found.empty()) return {};
  // A name given twice (or escaped two ways) would leave the page unsure which member is
  // meant: such a value goes as it is.
  for (const auto& key : keys)
    if (key.find('\\') != npos) return {};
  for (const auto& f : found) {
    size_t same = 0;
    for (const auto& key : keys) same += key == f.key;
    if (same != 1) return {};
  }
  return found;
}

}  // namespace

constexpr char kBytesReplyMark = '\x01';

// The mark, the reference, a line feed and the size in decimal digits.
std::string bytes_reply_payload(std::string_view ref, std::size_t size) {
  return kBytesReplyMark + std::string(ref) + '\n' + std::to_string(size);
}

std::string reply_text(bool ok, std::string_view payload) {
  if (ok && payload.starts_with(kBytesReplyMark)) {
    const size_t nl = payload.find('\n');
    return "{\"ok\":true,\"bytes\":" + js_string(payload.substr(1, nl - 1)) +
           ",\"size\":" + std::string(payload.substr(nl + 1)) + "}";
  }
  auto plain = [&] { return compact_page_text(reply_envelope(ok, payload)); };
  if (!ok || payload.size() < kLongReplyString) return plain();
  std::vector<Lifted> lifted = long_strings(payload);
  if (lifted.empty()) return plain();

  std::string head = "{\"ok\":true,\"value\":";
  std::string raw;
  std::string lengths;
  size_t at = 0;
  for (const auto& l : lifted) {
    size_t units = 0;
    if (!unescape_into(payload.substr(l.begin, l.end - l.begin), raw, units)) return plain();
    head.append(payload.substr(at, l.begin - at)).append("null");
    at = l.end;
    lengths.append(lengths.empty() ? "[[" : ",[").append(l.key.empty() ? "null" : l.key);
    lengths.append(",").append(std::to_string(units)).append("]");
  }
  head.append(payload.substr(at)).append(",\"raw\":").append(lengths).append("]}");
  head = compact_page_text(std::move(head));
  const size_t head_units = utf16_units(head);
  if (head_units == npos) return plain();
  std::string out = "#" + std::to_string(head_units) + "\n";
  out.reserve(out.size() + head.size() + raw.size());
  out.append(head).append(raw);
  return out;
}

}  // namespace shell::bridge
