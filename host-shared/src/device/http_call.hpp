#pragma once
// One plain HTTP(S) request with libcurl, built per call: used by the channel-list fetch and
// the heartbeat. Blocking: run it on the blocking pool (runtime/blocking_call.hpp).
#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace bt::device {

struct HttpCall {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent as given; values never logged
  std::string body;
  std::chrono::milliseconds timeout{0};  // whole request, connect to last body byte; 0: none
  bool no_proxy = false;                 // ignore proxy settings and proxy variables
  std::string ca_file;                   // extra trust anchors (tests); empty: system roots
  std::size_t max_body_bytes = 0;        // a longer answer body is not read on; 0: no bound
};

struct HttpAnswer {
  int status = 0;
  std::string body;
  bool body_too_large = false;  // the body passed `max_body_bytes`: reading stopped, `body` is empty
};

// Performs the request. Only http and https are allowed. A non-2xx status is an answer, not
// an error, and so is a body past `max_body_bytes` (the transfer ends as soon as the bound is
// passed, so no more than the bound is ever held); errors are libcurl's own texts
// (connection, TLS, time-out, invalid request).
bt::Result<HttpAnswer> http_perform(const HttpCall& call);
// Status texts of an answer: bt::http::status_text (http/reason.hpp).

}  // namespace bt::device
