#pragma once
// One buffered HTTP(S) exchange on libcurl: the request goes out whole, the answer's body comes
// back in memory (up to a bound when one is set). The heartbeat and the room-list fetch send
// this way on the transfer thread (`start_perform`, holding no thread while they wait), the
// object store blocking on its own transfer thread (`exchange`); the page-facing transfers
// (proxy, download, upload) stream and set their own handles up from client.hpp.
#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/client.hpp"
#include "util/result.hpp"

namespace bt::http {

struct Request {
  std::string method = "GET";  // GET and HEAD send no body; every other method sends the body given
  std::string url;
  // Sent as given ("Name: value"); an empty value ("Name:") removes a header libcurl would add.
  // Values are never logged.
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds timeout{0};  // whole request, connect to last body byte; 0: none
  bool no_proxy = false;                 // ignore proxy settings and proxy variables
  std::string ca_file;                   // extra trust anchors (tests); empty: system roots
  std::size_t max_body_bytes = 0;        // a longer answer body is not read on; 0: no bound
};

struct Answer {
  int status = 0;
  std::string body;  // the body's bytes as sent
  std::string content_type;
  bool body_too_large = false;  // the body passed `max_body_bytes`: reading stopped, `body` is empty
};

// What one transfer gave: the answer as far as it came, and how the transfer ended.
struct Exchange {
  CURLcode code = CURLE_OK;
  std::string curl_error;  // libcurl's own description when `code` is not CURLE_OK
  HeadTracker heads;       // the response heads seen (a failure's stage)
  Answer answer;
};

// Sends `request` with `body` once and reads the answer. Only http and https are allowed and redirects
// are not followed (each caller takes the first answer). A body past `max_body_bytes` ends
// the transfer as soon as the bound is passed (a declared length past it before any body
// byte), so no more than the bound is ever held. Fails only when the request cannot be
// built (no client, a header libcurl refuses); every transfer outcome is in the exchange.
bt::Result<Exchange> exchange(const Request& request, std::string_view body = {});

// `exchange` for callers that want an answer or one error text: a non-2xx status and a body
// past its bound are answers; a failed transfer is libcurl's own description.
// Blocking: not for the threads of the asynchronous run time.
bt::Result<Answer> perform(const Request& request, std::string_view body = {});

// `perform` beside every other transfer on the transfer thread (http/transfers.hpp): `done`
// gets the outcome there (or on the calling thread when the request cannot be built) and
// must be short. `request.timeout` runs from this call, a wait for a place included.
// Coroutines await it through http/async_request.hpp.
void start_perform(const Request& request, std::string_view body, std::function<void(bt::Result<Answer>)> done);

}  // namespace bt::http
