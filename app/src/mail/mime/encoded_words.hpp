#pragma once
// RFC 2047 encoded words in raw header values: the decoder that the header fields of a
// message (mime/message_text.hpp) and the boundaries named in its header blocks
// (mime/header_cut.hpp) read with. Pure functions, any thread.
#include <string>
#include <string_view>

namespace bt::mail {

// One raw (possibly folded) header value: folded lines joined, RFC 2047 words decoded with
// their charsets (adjacent words of one charset joined before decoding, so a character split
// between words survives; the blanks between two words dropped), other bytes as UTF-8 when
// valid, else the Korean legacy code page, else Latin-1; the value's leading blanks dropped.
std::string decode_header_value(std::string_view raw_value);

}  // namespace bt::mail
