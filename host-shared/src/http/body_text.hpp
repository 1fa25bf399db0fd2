#pragma once
// Turns a response body into text the way the proxy answers it.
#include <string>
#include <string_view>

namespace bt::proxy {

// Decodes `bytes` to UTF-8. The charset is the `charset` parameter of `content_type`,
// UTF-8 when there is none or when the name is unknown; a byte-order mark at the start
// overrides it and is dropped; malformed sequences become U+FFFD. Never fails.
std::string decode_body_text(std::string_view bytes, std::string_view content_type);

}  // namespace bt::proxy
