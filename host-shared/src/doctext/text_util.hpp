#pragma once
// UTF-8 writers shared by the document readers (reading and repair: util/utf8.hpp).
#include <cstdint>
#include <string>
#include <string_view>

#include "util/utf8.hpp"

namespace bt::doctext {

// Appends the UTF-8 form of `cp` (U+FFFD for a surrogate or a value beyond U+10FFFF).
void append_utf8(std::string& out, std::uint32_t cp);

// Appends UTF-16LE code units as UTF-8; unpaired surrogates become U+FFFD.
void append_utf16le(std::string& out, const std::uint8_t* data, std::size_t units);

// Cuts `text` to at most `limit` bytes on a character boundary (utf8::boundary_before: the
// byte after the cut, when `text` holds it, decides) and appends TRUNCATION_MARKER.
void cut_with_marker(std::string& text, std::size_t limit);

}  // namespace bt::doctext
