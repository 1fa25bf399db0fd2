#pragma once
// The pages' HTTP proxy: one request per call, performed natively, answered as data.
//
// Every REST call of the pages to the tenant server ends here. The proxy adds no
// authentication of its own (the page supplies `Authorization` and `X-Tenant-Code`);
// any HTTP status, 4xx and 5xx included, is a success answer.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "util/json.hpp"
#include "util/result.hpp"

namespace bt::proxy {

// The argument record of `http_proxy` (key `request`), snake_case keys like its fields.
struct ProxyRequest {
  std::string url;                                            // absolute http or https URL
  std::optional<std::string> method;                          // absent means GET
  std::optional<std::map<std::string, std::string>> headers;  // name to value
  std::optional<std::string> body;                            // sent as UTF-8 bytes, empty text included
};

// The answer record of `http_proxy`, written as {status, body, headers}.
struct ProxyResponse {
  std::uint16_t status = 0;                     // status of the final response (after redirects)
  std::string body;                             // body decoded to UTF-8 text
  std::map<std::string, std::string> headers;   // lower-case name to its last valid value
};

// Limits of one call. `http_proxy` always uses the defaults; tests shorten the time
// limit and trust their own certificate.
struct ProxyLimits {
  std::chrono::milliseconds total{30'000};  // whole request: connect, send, head and body
  std::string ca_file;                      // when set, the only trusted roots (PEM file)
};

// Decodes the `request` record from its JSON value: an object with the record's keys,
// or an array of its four values in field order. A missing or `null` optional key is
// absent; other keys are ignored; no coercion between JSON types. The error is the
// decoder's reason alone ("missing field `url`", "invalid type: integer `5`, expected a
// string", "invalid type: string \"x\", expected struct ProxyRequest"); the dispatcher
// wraps it into its "invalid args" text.
bt::Result<ProxyRequest> decode_proxy_request(const bt::json& value);

// Writes the answer record with its keys in field order.
bt::ordered_json to_json(const ProxyResponse& response);

// Performs one request on the calling thread (it blocks for up to `limits.total`).
// Speaks only http and https, for the first request and every redirect (at most 10);
// refuses header names and values holding CR, LF or other control bytes before anything
// is sent. Errors are the client's short description of the failed stage followed by
// " for url (", the URL and "): " and the cause.
bt::Result<ProxyResponse> perform(const ProxyRequest& request, const ProxyLimits& limits = {});

// The `http_proxy` command: runs `perform` with the default limits on the blocking pool
// and hands the answer record (or the error text) to `done` on that pool's thread.
void http_proxy(ProxyRequest request, std::function<void(bt::Result<bt::ordered_json>)> done);

}  // namespace bt::proxy
