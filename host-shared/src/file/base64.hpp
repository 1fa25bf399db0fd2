#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding) in its strict form: the text must be
// padded to a multiple of four, the unused bits of the last symbol must be zero, and no
// other byte (no line break, no space) is allowed.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace bt::files {

// Decodes `text`. The error is the decoder's message alone: "Invalid symbol {byte},
// offset {index}.", "Invalid input length: {n}", "Invalid last symbol {byte}, offset
// {index}." or "Invalid padding". An empty text decodes to no bytes.
bt::Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// Encodes with padding and without line breaks, appending to `out`.
void base64_encode_to(std::span<const std::uint8_t> bytes, std::string& out);

}  // namespace bt::files
