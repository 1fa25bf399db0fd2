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

}  // namespace bt::doctext
