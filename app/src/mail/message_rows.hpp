#pragma once
// The rows the reading commands answer for one message: a list summary with its preview, and
// the detail. Pure functions, any thread; the commands run them on the mail pool, as the texts
// come from anyone's mail.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mail/imap/body_structure.hpp"
#include "mail/imap/response.hpp"
#include "util/json.hpp"

namespace bt::mail {

// The header fields a summary shows: the same ones a header-only FETCH reads from the
// server's cache.
inline constexpr const char* kSummaryHeaderSection = "HEADER.FIELDS (FROM TO SUBJECT DATE)";

// The preview kept for a message the message view cannot read as a message: its list row
// says so as the view does. No display text starts with this control character. The mark
// names the judgement that made it: a stored mark of an earlier one (which judged a start cut
// inside its first line as the empty text) is no answer, and the message is judged again.
inline constexpr std::string_view kUnreadablePreview = "\x01unreadable:2";

// Whether a stored preview is the mark of an earlier judgement.
bool is_stale_mark(std::string_view stored);

// How much of a message's start tells whether it reads as a message (its first line).
inline constexpr std::size_t kMessageStartBytes = 1024;

// A start the server cut is judged up to its last whole line, or whole when the cut falls in
// its first line (an unfolded To of many addresses): never as the empty text.
bool reads_as_message(std::string_view start);

// The preview of a message from the start of its previewed text part (`part_bytes` asked for).
// When the server's structure gives the message one part (`single`), the body is read under
// the message's own header block, in `message_start`, where that names a multipart body or a
// text type or transfer encoding (own_header_display_text): the preview shows what the detail
// shows.
std::string preview_of(const imap::PreviewPart& part, const std::string& part_body, std::size_t part_bytes,
                       bool single = false, std::string_view message_start = {});

// A summary from the header fields and the message's preview ("" when it has no text part).
bt::ordered_json summary_of(const imap::FetchItem& f, std::string preview);

// The detail of a raw message (the BODY[] bytes).
bt::ordered_json detail_of(const std::string& raw, std::uint32_t seq, std::optional<std::uint32_t> uid);

}  // namespace bt::mail
