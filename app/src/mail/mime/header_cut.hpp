#pragma once
// Oversized header fields cut before the MIME parser reads them: the parser decodes some
// fields (the Subject's encoded words) while it builds the message, in time that grows
// faster than the field's length.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace bt::mail {

// Whether `line` starts a header field: a name of printable ASCII other than ':' and space,
// then ':' (blanks before the colon allowed, as older writers put them).
bool is_header_field_line(std::string_view line);

// The most bytes of one header field (its name, its value and its folded lines) that the
// parser is handed.
inline constexpr std::size_t kMaxHeaderFieldBytes = 64 * 1024;

// `raw` with every field of its top-level header block longer than `limit` cut to its first
// `limit` bytes (at a character's start, its line end kept); nullopt when no field is that
// long. The block ends at the first blank line, or at the first line that is neither a field
// nor a folded line of one.
std::optional<std::string> cut_long_header_fields(std::string_view raw, std::size_t limit = kMaxHeaderFieldBytes);

}  // namespace bt::mail
