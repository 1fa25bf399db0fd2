#pragma once
// RFC 2047 encoded words in raw header values: the decoder that the header fields of a
// message (mime/message_text.hpp) and the boundaries named in its header blocks
// (mime/header_cut.hpp) read with. Pure functions, any thread.
#include <string>
#include <string_view>

namespace bt::mail {

// Base64 as RFC 2045 reads it: bytes outside the alphabet (line ends, blanks, stray marks)
// skipped, a group of two or three symbols decoded without its padding, and padding ending
// its group (texts of two encoders one after the other each read).
std::string base64_decode_lenient(std::string_view text);

// One raw (possibly folded) header value: folded lines joined, RFC 2047 words decoded with
// their charsets (adjacent words of one charset joined before decoding where a word ends
// inside a character, so that the character survives, and each whole word decoded alone;
// the blanks between two words dropped), other bytes as UTF-8 when
// valid, else the Korean legacy code page, else Latin-1; the value's leading blanks dropped.
std::string decode_header_value(std::string_view raw_value);

// An address field's raw value with its RFC 2047 words decoded as `decode_header_value`
// decodes them, for an address parser to read: each run of words (only blanks between them)
// written as one quoted string, or escaped in place within a quoted string or a comment;
// other text outside angle addresses with its 8-bit bytes read as `decode_header_value`
// reads them; angle addresses as they stand; folded lines joined.
std::string decode_address_words(std::string_view raw_value);

}  // namespace bt::mail
