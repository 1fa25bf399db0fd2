#pragma once
// UTF-8: encoding and decoding of scalar values, validity, lossy repair and White_Space trimming.
// Every reader of UTF-8 in the host goes through these, so ill-formed bytes get one rule: U+FFFD
// for each maximal subpart (the lead byte and the continuation bytes that could still have
// belonged to a well-formed sequence), as the Unicode standard recommends and browsers decode.
#include <cstddef>
#include <string>
#include <string_view>

namespace bt::utf8 {

inline void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The scalar value of the well-formed UTF-8 sequence at `at` in `s` and its length, or 0
// for a byte that does not start one (overlong forms and surrogates included).
inline std::size_t decode_at(std::string_view s, std::size_t at, char32_t& cp) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = byte(at);
  std::size_t len;
  if (c >= 0xC2 && c <= 0xDF) cp = c & 0x1F, len = 2;
  else if (c >= 0xE0 && c <= 0xEF) cp = c & 0x0F, len = 3;
  else if (c >= 0xF0 && c <= 0xF4) cp = c & 0x07, len = 4;
  else return 0;
  if (at + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((byte(at + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(at + k) & 0x3F);
  }
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return len;
}

// The well-formed sequence at `at` (ASCII included): its length and value, or 0.
inline std::size_t scalar_at(std::string_view s, std::size_t at, char32_t& cp) {
  const auto c = static_cast<unsigned char>(s[at]);
  if (c < 0x80) return cp = c, 1;
  return decode_at(s, at, cp);
}

// Length of the maximal subpart of the ill-formed sequence at `at` (at least 1): what one
// U+FFFD stands for.
inline std::size_t bad_subpart_length(std::string_view s, std::size_t at) {
  const auto c = static_cast<unsigned char>(s[at]);
  const std::size_t need = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 1;
  std::size_t k = 1;
  for (; k < need && at + k < s.size(); ++k) {
    const auto ck = static_cast<unsigned char>(s[at + k]);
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

// The scalar value at `i`, advancing `i` past it; an ill-formed sequence reads as U+FFFD and
// `i` moves past its maximal subpart.
inline char32_t next(std::string_view s, std::size_t& i) {
  char32_t cp = 0;
  if (const std::size_t n = scalar_at(s, i, cp)) return i += n, cp;
  i += bad_subpart_length(s, i);
  return U'\uFFFD';
}

// Whether `s` is well-formed UTF-8 throughout.
inline bool valid(std::string_view s) {
  char32_t cp = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = scalar_at(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// `s` with each maximal subpart of an ill-formed sequence replaced by U+FFFD; well-formed text
// comes back unchanged.
inline std::string repair(std::string_view s) {
  if (valid(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  char32_t cp = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (const std::size_t n = scalar_at(s, i, cp)) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      i += bad_subpart_length(s, i);
    }
  }
  return out;
}

// The Unicode White_Space property.
inline bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// `text` without leading and trailing White_Space characters. An ill-formed sequence is no
// space, so trimming never cuts into one.
inline std::string_view trim_unicode(std::string_view text) {
  char32_t cp = 0;
  std::size_t begin = 0, end = text.size();
  while (begin < end) {
    const std::size_t n = scalar_at(text, begin, cp);
    if (n == 0 || !is_unicode_space(cp)) break;
    begin += n;
  }
  while (end > begin) {
    std::size_t start = end - 1;  // back to the lead byte of the last sequence
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    if (scalar_at(text, start, cp) != end - start || !is_unicode_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace bt::utf8
