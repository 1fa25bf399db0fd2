/*
 * Converts code points and UTF-16LE units to UTF-8 for the document readers, and trims text to a
 * byte limit with a marker; every conversion path ends in append_utf8, which writes U+FFFD for any
 * value UTF-8 cannot hold.
 */
#include "doctext/text_util.hpp"

#include "doctext/doctext.hpp"

namespace bt::doctext {

void append_utf8(std::string& out, std::uint32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  utf8::append(out, cp);
}

void append_utf16le(std::string& out, const std::uint8_t* data, std::size_t units) {
  auto unit = [&](std::size_t k) { return static_cast<std::uint32_t>(data[2 * k] | (data[2 * k + 1] << 8)); };
  for (std::size_t k = 0; k < units; ++k) {
    const std::uint32_t u = unit(k);
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
      const std::uint32_t lo = unit(k + 1);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        // Example: the units D83D DE00 give 0x10000 + (0x3D << 10) + 0x200 = U+1F600. A high
        // surrogate with no low one after it falls through to append_utf8 and becomes U+FFFD.
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++k;
        continue;
      }
    }
    append_utf8(out, u);
  }
}

void cut_with_marker(std::string& text, std::size_t limit) {
  text.resize(utf8::boundary_before(text, limit));
  text.append(TRUNCATION_MARKER);
}

}  // namespace bt::doctext
