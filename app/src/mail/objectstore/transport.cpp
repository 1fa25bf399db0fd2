#include "mail/objectstore/transport.hpp"

#include <curl/curl.h>

#include "http/client.hpp"
#include "http/body_text.hpp"

namespace bt::mail::objectstore {

namespace http = bt::http;

namespace {

constexpr long kRequestTimeoutMs = 180000;

size_t on_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

}  // namespace

bt::Result<StoreReply> sign_s3_request(const ObjectStoreSettings& s, std::string_view method,
                                       const std::optional<std::string>& key, std::string_view query,
                                       std::string_view body, const std::optional<std::string>& content_type) {
  auto req = build_signed_request(s, method, key, query, body, content_type, aws_timestamps());
  if (!req) return bt::fail(req.error());
  if (auto ok = http::check_url(req->url); !ok) return bt::fail(ok.error());

  auto h = http::new_handle();
  if (!h) return bt::fail(http::for_url("builder error", req->url, "the HTTP client could not be created"));
  char errbuf[CURL_ERROR_SIZE] = {0};
  // A signed request is valid for its own URL only: redirects are never followed.
  http::set_safety_options(h.get(), errbuf, req->url, s.extra_ca_file);
  curl_easy_setopt(h.get(), CURLOPT_TIMEOUT_MS, kRequestTimeoutMs);
  curl_easy_setopt(h.get(), CURLOPT_CUSTOMREQUEST, req->method.c_str());
  if (req->method == "GET" || req->method == "HEAD") {
    curl_easy_setopt(h.get(), CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h.get(), CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }

  http::HeaderList headers;
  for (const auto& [name, value] : req->headers) headers.add_line(name + ": " + value);
  if (!content_type) headers.add_line("Content-Type:");  // no form type added by the client
  headers.add_line("Expect:");
  curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, headers.get());

  http::HeadTracker heads;
  std::string raw;
  curl_easy_setopt(h.get(), CURLOPT_HEADERFUNCTION, http::HeadTracker::on_header);
  curl_easy_setopt(h.get(), CURLOPT_HEADERDATA, &heads);
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &raw);

  const CURLcode rc = curl_easy_perform(h.get());
  if (rc != CURLE_OK) {
    // A reply whose head arrived is still a reply; its body is then empty.
    if (!heads.head_done) return bt::fail(http::transfer_error(rc, errbuf, heads, req->url));
    raw.clear();
  }
  StoreReply reply;
  curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &reply.status);
  char* ct = nullptr;
  curl_easy_getinfo(h.get(), CURLINFO_CONTENT_TYPE, &ct);
  if (ct) reply.content_type = ct;
  reply.body = bt::http::decode_body_text(raw, reply.content_type);
  return reply;
}

}  // namespace bt::mail::objectstore
