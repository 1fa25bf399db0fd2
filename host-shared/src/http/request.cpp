#include "http/request.hpp"

#include <memory>

#include "util/bounded_buffer.hpp"

namespace bt::http {
namespace {

struct BodySink {
  Answer* answer;
  std::size_t limit;
  bt::BoundedBuffer bounded;  // used when there is a limit
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t n = size * count;
  if (!sink->limit) {
    sink->answer->body.append(data, n);
    return n;
  }
  if (n > sink->bounded.room()) {
    sink->answer->body_too_large = true;
    sink->bounded.release();
    return 0;  // ends the transfer
  }
  return sink->bounded.append(data, n) ? n : 0;
}

}  // namespace

bt::Result<Exchange> exchange(const Request& request, std::string_view body) {
  auto curl = new_handle();
  if (!curl) return bt::fail("HTTP client could not be created");
  CURL* c = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_slist* raw = nullptr;
  for (const auto& [name, value] : request.headers) {
    const std::string line = name + ": " + value;
    curl_slist* next = curl_slist_append(raw, value.empty() ? (name + ":").c_str() : line.c_str());
    if (!next) {
      curl_slist_free_all(raw);
      return bt::fail("invalid header value");
    }
    raw = next;
  }
  std::unique_ptr<curl_slist, CurlDeleter> headers(raw);

  Exchange ex;
  set_safety_options(c, errbuf, request.url, request.ca_file);
  BodySink sink{&ex.answer, request.max_body_bytes, bt::BoundedBuffer(request.max_body_bytes)};
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, HeadTracker::on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex.heads);
  if (request.max_body_bytes)
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (request.timeout.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  if (request.no_proxy) {
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  }
  if (request.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }

  ex.code = curl_easy_perform(c);
  if (ex.code == CURLE_FILESIZE_EXCEEDED) ex.answer.body_too_large = true;
  if (ex.code != CURLE_OK) ex.curl_error = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(ex.code));
  if (ex.answer.body_too_large) ex.answer.body.clear();
  else if (request.max_body_bytes) ex.answer.body.assign(sink.bounded.view());
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  ex.answer.status = static_cast<int>(status);
  char* ct = nullptr;
  curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &ct);
  if (ct) ex.answer.content_type = ct;
  return ex;
}

bt::Result<Answer> perform(const Request& request, std::string_view body) {
  auto ex = exchange(request, body);
  if (!ex) return bt::fail(ex.error());
  if (ex->code != CURLE_OK && !ex->answer.body_too_large) return bt::fail(ex->curl_error);
  return std::move(ex->answer);
}

}  // namespace bt::http
