#include "mail/objectstore/transport.hpp"

#include "http/body_text.hpp"
#include "http/request.hpp"

namespace bt::mail::objectstore {

namespace http = bt::http;

namespace {

constexpr std::chrono::milliseconds kRequestTimeout{180000};

}  // namespace

bt::Result<StoreReply> sign_s3_request(const ObjectStoreSettings& s, std::string_view method,
                                       const std::optional<std::string>& key, std::string_view query,
                                       std::string_view body, const std::optional<std::string>& content_type) {
  auto signed_request = build_signed_request(s, method, key, query, body, content_type, aws_timestamps());
  if (!signed_request) return bt::fail(signed_request.error());
  if (auto ok = http::check_url(signed_request->url); !ok) return bt::fail(ok.error());

  // A signed request is valid for its own URL only: `exchange` never follows a redirect.
  http::Request request;
  request.method = signed_request->method;
  request.url = signed_request->url;
  request.headers = signed_request->headers;
  if (!content_type) request.headers.emplace_back("Content-Type", "");  // no form type added by the client
  request.headers.emplace_back("Expect", "");
  request.timeout = kRequestTimeout;
  request.ca_file = s.extra_ca_file;

  auto ex = http::exchange(request, body);
  if (!ex) return bt::fail(http::for_url("builder error", request.url, ex.error()));
  if (ex->code != CURLE_OK) {
    // A reply whose head arrived is still a reply; its body is then empty.
    if (!ex->heads.head_done)
      return bt::fail(http::transfer_error(ex->code, ex->curl_error.c_str(), ex->heads, request.url));
    ex->answer.body.clear();
  }
  StoreReply reply;
  reply.status = ex->answer.status;
  reply.content_type = std::move(ex->answer.content_type);
  reply.body = http::decode_body_text(ex->answer.body, reply.content_type);
  return reply;
}

}  // namespace bt::mail::objectstore
