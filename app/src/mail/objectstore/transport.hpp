#pragma once
// The object store's transport: one signed request, sent as the host's buffered HTTP exchange
// (http/request.hpp) on the calling thread. The signing itself is sigv4.hpp's; status texts
// are bt::http::status_text.
#include <optional>
#include <string>
#include <string_view>

#include "mail/objectstore/sigv4.hpp"
#include "util/result.hpp"

namespace bt::mail::objectstore {

struct StoreReply {
  long status = 0;
  std::string body;  // the body decoded as text (the reply's charset, U+FFFD for bad bytes)
  std::string content_type;
};

// Signs and sends one request (one fresh HTTP client, 180 seconds for the whole exchange).
// Any reply is the result; no reply gives the HTTP client's own description. Blocking.
bt::Result<StoreReply> sign_s3_request(const ObjectStoreSettings& s, std::string_view method,
                                       const std::optional<std::string>& key, std::string_view query,
                                       std::string_view body, const std::optional<std::string>& content_type);

}  // namespace bt::mail::objectstore
