#pragma once
// The records of the `http_proxy` command. Plain types without the Result machinery, so
// the command table can declare their keys beside its other records.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace bt::proxy {

// The argument record of `http_proxy` (key `request`); keys are the field names.
struct ProxyRequest {
  std::string url;                                            // absolute http or https URL
  std::optional<std::string> method;                          // absent means GET
  std::optional<std::map<std::string, std::string>> headers;  // name to value
  std::optional<std::string> body;                            // sent as UTF-8 bytes, empty text included
};

// The answer record of `http_proxy`, written as {status, body, headers}.
struct ProxyResponse {
  std::uint16_t status = 0;                    // status of the final response (after redirects)
  std::string body;                            // body decoded to UTF-8 text
  std::map<std::string, std::string> headers;  // lower-case name to its last valid value
};

// Limits of one call. `http_proxy` always uses the defaults; tests shorten the time
// limit and trust their own certificate.
struct ProxyLimits {
  std::chrono::milliseconds total{30'000};  // whole request: connect, send, head and body
  std::string ca_file;                      // when set, the only trusted roots (PEM file)
  std::size_t max_body_bytes = 64u << 20;   // a longer response body fails the call
};

}  // namespace bt::proxy
