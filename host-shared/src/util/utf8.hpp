#pragma once
// UTF-8: encoding and decoding of scalar values, validity, lossy repair, cuts on a character
// boundary and White_Space trimming.
// Every reader of UTF-8 in the host goes through these, so ill-formed bytes get one rule: U+FFFD
// for each maximal subpart (the lead byte and the continuation bytes that could still have
// belonged to a well-formed sequence), as the Unicode standard recommends and browsers decode.
#include <cstddef>
#include <cstdint>
#include <cstring>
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
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + at;
  const std::size_t left = s.size() - at;
  const auto cont = [p](std::size_t k) { return (p[k] & 0xC0) == 0x80; };
  const char32_t c = p[0];
  if (c >= 0xC2 && c <= 0xDF) {
    if (left < 2 || !cont(1)) return 0;
    cp = (c & 0x1F) << 6 | (p[1] & 0x3F);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !cont(1) || !cont(2)) return 0;
    cp = (c & 0x0F) << 12 | char32_t{p[1] & 0x3Fu} << 6 | (p[2] & 0x3F);
    return cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF) ? 0 : 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !cont(1) || !cont(2) || !cont(3)) return 0;
    cp = (c & 0x07) << 18 | char32_t{p[1] & 0x3Fu} << 12 | char32_t{p[2] & 0x3Fu} << 6 | (p[3] & 0x3F);
    return cp < 0x10000 || cp > 0x10FFFF ? 0 : 4;
  }
  return 0;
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

// Where to cut `s` at or before `at` so that no character is split: `at` itself, unless the
// byte there continues a sequence (or the maximal subpart of an ill-formed one) that starts
// before it, then that start. A stray continuation byte is a character of its own (one
// U+FFFD), so a cut before it stays; `at` past the end is the end.
inline std::size_t boundary_before(std::string_view s, std::size_t at) {
  if (at >= s.size()) return s.size();
  const auto continues = [&](std::size_t k) { return (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80; };
  std::size_t start = at;
  while (start > 0 && at - start < 3 && continues(start)) --start;
  if (start == at || continues(start)) return at;
  char32_t cp = 0;
  std::size_t n = scalar_at(s, start, cp);
  if (n == 0) n = bad_subpart_length(s, start);
  return start + n > at ? start : at;
}

// The scalar value at `i`, advancing `i` past it; an ill-formed sequence reads as U+FFFD and
// `i` moves past its maximal subpart.
inline char32_t next(std::string_view s, std::size_t& i) {
  char32_t cp = 0;
  if (const std::size_t n = scalar_at(s, i, cp)) return i += n, cp;
  i += bad_subpart_length(s, i);
  return U'\uFFFD';
}

// The end of the run of ASCII bytes that starts at `at`, eight bytes at a time (mail bodies
// and documents are megabytes, mostly ASCII).
inline std::size_t ascii_run_end(std::string_view s, std::size_t at) {
  while (at + 8 <= s.size()) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + at, 8);
    if (word & 0x8080808080808080ULL) break;
    at += 8;
  }
  while (at < s.size() && static_cast<unsigned char>(s[at]) < 0x80) ++at;
  return at;
}

// Where the first ill-formed sequence at or after `at` starts, or s.size() when there is none.
inline std::size_t well_formed_end(std::string_view s, std::size_t at = 0) {
  char32_t cp = 0;
  for (;;) {
    at = ascii_run_end(s, at);
    if (at >= s.size()) return s.size();
    const std::size_t n = decode_at(s, at, cp);
    if (n == 0) return at;
    at += n;
  }
}

// Whether `s` is well-formed UTF-8 throughout.
inline bool valid(std::string_view s) { return well_formed_end(s) == s.size(); }

// `s` with each maximal subpart of an ill-formed sequence replaced by U+FFFD; well-formed text
// comes back unchanged.
inline std::string repair(std::string_view s) {
  std::size_t bad = well_formed_end(s);
  if (bad == s.size()) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  std::size_t run = 0;  // s[run, bad) is well formed
  while (bad < s.size()) {
    out.append(s.substr(run, bad - run));
    out += "\xEF\xBF\xBD";
    run = bad + bad_subpart_length(s, bad);
    bad = well_formed_end(s, run);
  }
  out.append(s.substr(run));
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
