/*
 * Performs one blocking libcurl request per HttpCall on a new handle. Headers become an owned
 * curl_slist, the body streams through on_body into a BodySink, and the status is read after the
 * transfer. With max_body_bytes set, the answer goes into a BoundedBuffer. Both a declared length
 * above the bound and a streamed body that overflows it end the transfer, with body_too_large set
 * and an empty body. Such an ending comes back as an answer, not an error.
 */
#include "device/http_call.hpp"

#include <curl/curl.h>

#include <memory>

#include "http/client.hpp"
#include "util/bounded_buffer.hpp"

namespace bt::device {
namespace {

struct BodySink {
  HttpAnswer* answer;
  std::size_t limit;
  bt::BoundedBuffer bounded;  // used when there is a limit
};

// libcurl hands size*count bytes per call. Returning any other count aborts the transfer with an
// error code.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t n = size * count;
  if (!sink->limit) {
    sink->answer->body.append(data, n);
    return n;
  }
  // A chunk that does not fit marks the answer and frees the buffer. Returning 0 makes
  // curl_easy_perform fail, but body_too_large makes http_perform still return the answer.
  if (n > sink->bounded.room()) {
    sink->answer->body_too_large = true;
    sink->bounded.release();
    return 0;  // ends the transfer
  }
  return sink->bounded.append(data, n) ? n : 0;
}

}  // namespace

bt::Result<HttpAnswer> http_perform(const HttpCall& call) {
  auto curl = bt::http::new_handle();
  if (!curl) return bt::fail("HTTP client could not be created");
  CURL* c = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  HttpAnswer answer;

  curl_slist* raw = nullptr;
  for (const auto& [name, value] : call.headers) {
    std::string line = name + ": " + value;
    curl_slist* next = curl_slist_append(raw, line.c_str());
    // On failure the list built so far is not yet owned by the unique_ptr, so it is freed here.
    if (!next) {
      curl_slist_free_all(raw);
      return bt::fail("invalid header value");
    }
    raw = next;
  }
  // The list must stay alive until curl_easy_perform returns, which this scope guarantees.
  std::unique_ptr<curl_slist, bt::http::CurlDeleter> headers(raw);

  // Redirects are not followed: the channel list and the heartbeat take the first answer.
  bt::http::set_safety_options(c, errbuf, call.url, call.ca_file);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  // The sink lives on this stack frame through curl_easy_perform; the bounded buffer is created
  // even when the limit is 0 and then left unused.
  BodySink sink{&answer, call.max_body_bytes, bt::BoundedBuffer(call.max_body_bytes)};
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  // A declared length past the bound ends the transfer before any body byte is read.
  if (call.max_body_bytes)
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(call.max_body_bytes));
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (call.timeout.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(call.timeout.count()));
  if (call.no_proxy) {
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  }
  if (call.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, call.method.c_str());
    // POST always gets a body, even an empty one; other methods get one only when there is one.
    // POSTFIELDS does not copy, so call.body must stay unchanged until the transfer ends.
    if (call.method == "POST" || !call.body.empty()) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, call.body.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body.size()));
    }
  }

  CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_FILESIZE_EXCEEDED) {
    answer.body_too_large = true;
    answer.body = std::string();
  }
  if (rc != CURLE_OK && !answer.body_too_large)
    return bt::fail(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
  // An unbounded body was already appended to answer.body by on_body; only a bounded one is copied
  // over here.
  if (call.max_body_bytes && !answer.body_too_large) answer.body.assign(sink.bounded.view());
  long status = 0;
  // The code stays 0 when no response was received.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  answer.status = static_cast<int>(status);
  return answer;
}

}  // namespace bt::device
