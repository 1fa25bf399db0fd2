#pragma once
// UTF-8 encoding and decoding of one Unicode scalar value.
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

}  // namespace bt::utf8
