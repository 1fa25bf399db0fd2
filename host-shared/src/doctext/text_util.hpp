#pragma once
// UTF-8 helpers shared by the document readers.
#include <cstdint>
#include <string>
#include <string_view>

namespace bt::doctext {

// Appends the UTF-8 form of `cp` (U+FFFD for a surrogate or a value beyond U+10FFFF).
void append_utf8(std::string& out, std::uint32_t cp);

// Appends UTF-16LE code units as UTF-8; unpaired surrogates become U+FFFD.
void append_utf16le(std::string& out, const std::uint8_t* data, std::size_t units);

bool valid_utf8(std::string_view s);

// `s` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string repair_utf8(std::string_view s);

}  // namespace bt::doctext
