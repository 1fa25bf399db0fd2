#pragma once
// The notice that lists large attachments sent as download links: a text block for the
// plain body and an HTML card for the HTML body. Both name the links' lifetime. Pure.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mail/records.hpp"

namespace bt::mail::send {

// "1023B", "2KB" (rounded up), "1.2MB" (one decimal, ties to even).
std::string format_attachment_size(std::uint64_t bytes);

// & < > " ' replaced by their entities.
std::string escape_html(std::string_view text);

// "7일", "36시간", "90초": how long a link of `seconds` lives, as the notices say it.
std::string link_lifetime_text(std::uint32_t seconds);

// The blocks for `files` (empty texts for an empty list); `link_lifetime_seconds` is the
// lifetime of the presigned links.
std::string render_large_attachment_text(const std::vector<MailLinkedAttachment>& files,
                                         std::uint32_t link_lifetime_seconds);
std::string render_large_attachment_html(const std::vector<MailLinkedAttachment>& files,
                                         std::uint32_t link_lifetime_seconds);

}  // namespace bt::mail::send
