#pragma once
// Turns an HTTP response body into text by its charset: how the proxy, the file upload and
// the object store hand a body to their callers.
#include <string>
#include <string_view>

namespace bt::http {

// Decodes `bytes` to UTF-8. The charset is the `charset` parameter of `content_type`,
// UTF-8 when there is none or when the name is unknown; a byte-order mark at the start
// overrides it and is dropped; malformed sequences become U+FFFD. Never fails.
std::string decode_body_text(std::string_view bytes, std::string_view content_type);

}  // namespace bt::http
