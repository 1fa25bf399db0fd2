#pragma once
// Oversized header fields cut before the MIME parser reads them: the parser decodes some
// fields (a message's Subject, a part's Content-Description and parameters) while it builds
// the message, in time that grows faster than the field's length.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bt::mail {

// Whether `line` starts a header field: a name of bytes other than controls, space, DEL and
// ':' (8-bit bytes included), then ':' (blanks before the colon allowed, as older writers
// put them).
bool is_header_field_line(std::string_view line);

// Whether a reader of a header block reads on past `line` as it does past a field: a field's
// first line, or an mbox envelope line ("From " and no colon after the name) that a mail
// store left among the fields.
bool is_header_block_line(std::string_view line);

// The most bytes of one header field (its name, its value and its folded lines) that the
// parser is handed.
inline constexpr std::size_t kMaxHeaderFieldBytes = 64 * 1024;

// What GMime's reading of RFC 2047 words costs in one field, in bytes scanned: from each
// "=?" it looks for the word's "?=" up to the field's end, past blanks, so a field of
// unfinished words costs the square of its length (64 KiB of "=?x?B?a " take 0.2 s, the same
// bytes as a file name 0.4 s, where ordinary words are read at about 10 ns a byte). The sum,
// from each start to the "?=" after it or to the field's end.
std::uint64_t decode_scan_cost(std::string_view field);

// The scan one message may cost in all its header fields together: a fixed part and a part
// that grows with its size, together about what reading an ordinary mail of that size costs.
inline constexpr std::uint64_t kDecodeScanBase = 256 * 1024;
inline constexpr std::uint64_t kDecodeScanPerByte = 2;
std::uint64_t decode_scan_budget(std::size_t message_bytes);

// What a field keeps of its start however little of the message's scan is left.
inline constexpr std::size_t kFieldStartBytes = 256;

// `raw` with every header field longer than `limit` cut to its first `limit` bytes (at a
// character's start, its line end kept); nullopt when no field is cut. Every header
// block is cut wherever it stands: the message's, each part's (after a line of a boundary
// that a multipart Content-Type declared) and an enclosed message's (after the header block of
// a message/* part). A block ends at a blank line or a boundary line; any other line in it is
// a field of the cut (the parser reads on past lines that are no field), with the folded lines
// after it. Body lines are never cut.
std::optional<std::string> cut_long_header_fields(std::string_view raw, std::size_t limit = kMaxHeaderFieldBytes);

}  // namespace bt::mail
