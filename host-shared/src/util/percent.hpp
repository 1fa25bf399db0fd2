#pragma once
// Percent-encoding (RFC 3986 section 2.1): each caller names the bytes its grammar keeps as
// they are; every other byte is written as '%' and two upper-case hexadecimal digits.
#include <string>
#include <string_view>

#include "util/ascii.hpp"
#include "util/hex.hpp"

namespace bt {

// `text` with every byte but the ASCII letters and digits and the bytes in `keep` encoded.
inline std::string percent_encode(std::string_view text, std::string_view keep) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (is_ascii_alnum(c) || keep.find(c) != std::string_view::npos) {
      out += c;
    } else {
      const auto b = static_cast<unsigned char>(c);
      out += '%';
      out += hex_char(b >> 4, HexCase::upper);
      out += hex_char(b, HexCase::upper);
    }
  }
  return out;
}

}  // namespace bt
