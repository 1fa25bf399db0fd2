#pragma once
// The registered HTTP reason phrases, the one table every status text of the host uses.
#include <string>
#include <string_view>

namespace bt::http {

// The registered reason phrase of a status, or "<unknown status code>".
std::string_view reason_phrase(long status);

// "401 Unauthorized", "503 Service Unavailable"; a code without a registered phrase reads
// "599 <unknown status code>".
std::string status_text(long status);

}  // namespace bt::http
