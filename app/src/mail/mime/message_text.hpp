#pragma once
// One raw message (the BODY[] bytes) to the texts the mail list and detail answer: From, To,
// Subject and Date, the display text and the HTML body, with charset repair. MIME parsing is
// GMime's. Pure functions, any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace bt::mail {

struct MessageText {
  std::string display;
  std::optional<std::string> html;
};

struct HeaderFields {
  std::string from, to, subject, date;  // date in RFC 3339 form, or empty
};

// The whole rendering of one message. `parsed` is false when the MIME parser rejected the
// bytes (then nothing else is filled).
struct RenderedMail {
  bool parsed = false;
  HeaderFields fields;
  MessageText text;
};

RenderedMail render_mail(std::string_view raw);

// The most bytes of one header field that a list row reads: a row shows one line.
inline constexpr std::size_t kSummaryFieldBytes = 2048;

// A list row's From, To, Subject and Date from a message's header block alone (the fields a
// header-only fetch answers), read as `render_mail` reads them, each field first cut to
// `kSummaryFieldBytes` (at a blank when one is near the end, so that encoded words stay
// whole); the Subject's encoded words decoded in one pass. nullopt when the MIME parser
// rejects the block.
std::optional<HeaderFields> read_summary_fields(std::string_view header_block);

// Display and HTML text of a raw message.
MessageText extract_message_text(std::string_view raw);

// The first top-level header `name` (ASCII case ignored) re-read from the raw bytes: folded
// lines joined, RFC 2047 words decoded with their charsets (adjacent words of one charset
// joined before decoding, so a character split between words survives), other bytes as UTF-8
// when valid and Latin-1 otherwise; repaired; nullopt when absent or blank.
std::optional<std::string> repair_header_text(std::string_view raw, std::string_view name);

// The parsed text unless it is blank or garbled and the re-read text is not, or the re-read
// text scores more than 8 points higher.
std::string pick_better_text(std::string_view parsed, const std::optional<std::string>& reread);

// The display text of one text part read from its start: `body` is the first bytes of the
// part's body as the server holds it (still transfer-encoded), `cut` when the part goes on
// past them. Decoded with `encoding` and `charset` (empty: none named) and read as a message
// with that one part would be; a cut part ends at its last whole line. Empty for a blank part.
std::string part_display_text(std::string_view body, bool cut, bool html, std::string_view charset,
                              std::string_view encoding);

// The display text of a message that a server's structure gives one part, read under the
// message's own header block: a server that reads no MIME without MIME-Version reports a
// multipart mail, or a base64 or HTML one, as one text/plain part of 7bit. `start` is the
// message's first bytes (its header block, or a start of it), `body` the first bytes of its
// body, `cut` when the body goes on past them. A multipart body is read as the detail reads
// the whole message, a text one as `part_display_text` reads a part with the header's type,
// charset and transfer encoding, so the list shows what the detail shows. nullopt when the
// header block (as far as `start` holds it) names neither a multipart body with its boundary
// nor, whole in `start`, a text type or transfer encoding, or when the body read so holds no
// part.
std::optional<std::string> own_header_display_text(std::string_view start, std::string_view body, bool cut);

// The first `n` characters (Unicode scalars) of UTF-8 text.
std::string first_chars(std::string_view text, std::size_t n);

}  // namespace bt::mail
