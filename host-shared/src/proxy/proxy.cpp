#include "proxy/proxy.hpp"

#include <curl/curl.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <new>

#include "http/body_text.hpp"
#include "http/client.hpp"
#include "http/transfers.hpp"
#include "runtime/runtime.hpp"
#include "util/ascii.hpp"
#include "util/bounded_buffer.hpp"
#include "util/peer_json.hpp"

namespace bt::proxy {
namespace {

// ---- request building ---------------------------------------------------------------

// Kept in response headers: TAB and visible ASCII only.
bool visible_ascii(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c <= 0x7E);
  });
}

enum class Method { Get, Post, Put, Patch, Delete };

// The method name, upper-cased with full Unicode case mapping, picks one of five
// methods; every other name (HEAD and OPTIONS included) is GET.
Method choose_method(const std::optional<std::string>& name) {
  if (!name) return Method::Get;
  std::string upper;
  icu::UnicodeString::fromUTF8(*name).toUpper(icu::Locale::getRoot()).toUTF8String(upper);
  if (upper == "PUT") return Method::Put;
  if (upper == "POST") return Method::Post;
  if (upper == "PATCH") return Method::Patch;
  if (upper == "DELETE") return Method::Delete;
  return Method::Get;
}

const char* method_text(Method m) {
  switch (m) {
    case Method::Post: return "POST";
    case Method::Put: return "PUT";
    case Method::Patch: return "PATCH";
    case Method::Delete: return "DELETE";
    default: return "GET";
  }
}

using http::CurlDeleter;
using http::for_url;

// What the transfer callbacks collect.
struct Transfer {
  explicit Transfer(std::size_t max_body) : body(max_body) {}
  bt::BoundedBuffer body;
  http::HeadTracker heads;  // which stage a failure happened in
  bool out_of_memory = false;
  bool too_large = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (n > t->body.room()) {
    t->too_large = true;
    t->body.release();
    return 0;
  }
  if (t->body.append(data, n)) return n;
  t->out_of_memory = true;
  return 0;
}

}  // namespace

bt::ordered_json to_json(ProxyResponse response) {
  bt::ordered_json headers = bt::ordered_json::object();
  for (auto& [name, value] : response.headers) headers[name] = std::move(value);
  bt::ordered_json out = bt::ordered_json::object();
  out["status"] = response.status;
  out["body"] = std::move(response.body);  // the largest part, moved rather than copied
  out["headers"] = std::move(headers);
  return out;
}

namespace {

// ---- the request's steps, in the order `perform` runs them ------------------------------

bool sends_body(Method method, bool has_body) {
  return has_body || method == Method::Post || method == Method::Put || method == Method::Patch;
}

// Headers: the page's are checked whole before anything goes on the wire; then the ones the
// transfer needs unless the page set them.
bt::Result<void> request_headers(http::HeaderList& headers, const ProxyRequest& request, Method method) {
  try {
    if (auto ok = headers.add_page_headers(request.url, request.headers); !ok) return ok;
    const bool has_body = request.body.has_value();
    const bool page_content_type = headers.has("content-type");
    if (has_body && !page_content_type) headers.add_line("Content-Type: application/json");
    // Without a body the transfer would otherwise announce a form body of its own.
    if (!has_body && !page_content_type && sends_body(method, false)) headers.add_line("Content-Type:");
    // No "Expect: 100-continue" pause before larger bodies unless the page asks for it.
    if (!headers.has("expect")) headers.add_line("Expect:");
  } catch (const std::bad_alloc&) {
    return bt::fail(for_url("builder error", request.url, "out of memory"));
  }
  return {};
}

// Options: the common safety options, the body's bound, the callbacks, the method and the body.
void set_request_options(CURL* h, char* errbuf, const ProxyRequest& request, Method method, const ProxyLimits& limits,
                         Transfer& transfer, const http::HeaderList& headers) {
  http::set_common_options(h, errbuf, request.url, limits.ca_file);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  // A declared length past the bound fails before any body byte is read.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body_bytes));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, http::HeadTracker::on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer.heads);

  // POST goes through the transfer's own POST so that 301/302/303 redirects continue as
  // GET; the other methods are named as they are.
  const bool has_body = request.body.has_value();
  if (method == Method::Post) curl_easy_setopt(h, CURLOPT_POST, 1L);
  else if (method != Method::Get || has_body) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method_text(method));
  if (sends_body(method, has_body)) {
    const char* data = has_body ? request.body->data() : "";
    const size_t size = has_body ? request.body->size() : 0;
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, data);
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
}

// Outcome: the bound, memory, then the transfer's own failure by its stage.
bt::Result<void> transfer_outcome(CURLcode rc, const Transfer& transfer, const char* errbuf, const std::string& url,
                                  const ProxyLimits& limits) {
  if (transfer.too_large || rc == CURLE_FILESIZE_EXCEEDED)
    return bt::fail(for_url("request or response body error", url, bt::body_too_large_text(limits.max_body_bytes)));
  if (transfer.out_of_memory) return bt::fail(for_url("request or response body error", url, "out of memory"));
  if (rc != CURLE_OK) return bt::fail(http::transfer_error(rc, errbuf, transfer.heads, url));
  return {};
}

// Answer: the final response's status, its headers in the order it carries them (a later
// value of the same name replaces an earlier one) and the body as text.
ProxyResponse read_response(CURL* h, const Transfer& transfer) {
  ProxyResponse out;
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  out.status = static_cast<std::uint16_t>(status);
  for (curl_header* prev = nullptr; (prev = curl_easy_nextheader(h, CURLH_HEADER, -1, prev)) != nullptr;) {
    std::string_view value = prev->value ? std::string_view(prev->value) : std::string_view();
    if (!visible_ascii(value)) continue;
    out.headers[ascii_lower(prev->name)] = std::string(value);
  }
  const char* content_type = nullptr;
  curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type);
  out.body = http::decode_body_text(transfer.body.view(), content_type ? content_type : "");
  return out;
}

}  // namespace

namespace {

// One call in flight: the request and everything the handle's options point to, alive until
// its transfer has ended.
struct Call {
  Call(ProxyRequest r, ProxyLimits l) : request(std::move(r)), limits(std::move(l)), transfer(limits.max_body_bytes) {}
  ProxyRequest request;
  ProxyLimits limits;
  http::HeaderList headers;
  std::unique_ptr<CURL, CurlDeleter> curl;
  char errbuf[CURL_ERROR_SIZE] = {0};
  Transfer transfer;
};

using Done = std::function<void(bt::Result<ProxyResponse>)>;

// Checks and builds the call; its failure is the call's answer.
bt::Result<std::shared_ptr<Call>> prepare(ProxyRequest request, ProxyLimits limits) {
  if (auto ok = http::check_url(request.url); !ok) return bt::fail(ok.error());
  auto call = std::make_shared<Call>(std::move(request), std::move(limits));
  const Method method = choose_method(call->request.method);
  if (auto ok = request_headers(call->headers, call->request, method); !ok) return bt::fail(ok.error());
  call->curl = http::new_handle();
  if (!call->curl) return bt::fail(for_url("builder error", call->request.url, "cannot create the HTTP client"));
  set_request_options(call->curl.get(), call->errbuf, call->request, method, call->limits, call->transfer,
                      call->headers);
  return call;
}

bt::Result<ProxyResponse> finish(Call& call, CURLcode rc) {
  if (auto ok = transfer_outcome(rc, call.transfer, call.errbuf, call.request.url, call.limits); !ok)
    return bt::fail(ok.error());
  return read_response(call.curl.get(), call.transfer);
}

void finish_and_answer(Call& call, CURLcode rc, const Done& done) {
  bt::Result<ProxyResponse> answer = bt::fail("request failed");
  try {
    answer = finish(call, rc);
  } catch (const std::exception& e) {
    answer = bt::fail(e.what());
  }
  done(std::move(answer));
}

// A body up to this size is decoded where its transfer ended; a larger one on a worker of the
// asynchronous run time, so that the other transfers keep moving meanwhile.
constexpr std::size_t kDecodeInPlace = 256u << 10;

// Runs the call beside every other transfer on the transfer thread (no thread waits for it)
// and hands its answer to `done` there, or on a worker of the asynchronous run time for a large
// body.
void start(ProxyRequest request, ProxyLimits limits, Done done) {
  auto prepared = prepare(std::move(request), std::move(limits));
  if (!prepared) return done(bt::fail(prepared.error()));
  std::shared_ptr<Call> call = std::move(*prepared);
  CURL* h = call->curl.get();
  // The limit runs from here: a call that waits for a place spends its own time.
  const std::string& url = call->request.url;
  http::start_transfer(h, url, call->limits.total, [call, done = std::move(done)](CURLcode rc) mutable {
    if (call->transfer.body.view().size() <= kDecodeInPlace) return finish_and_answer(*call, rc, done);
    bt::runtime::post_async(
        [call = std::move(call), done = std::move(done), rc] { finish_and_answer(*call, rc, done); });
  });
}

}  // namespace

bt::Result<ProxyResponse> perform(const ProxyRequest& request, const ProxyLimits& limits) {
  std::promise<bt::Result<ProxyResponse>> answer;
  auto future = answer.get_future();
  start(request, limits, [&answer](bt::Result<ProxyResponse> r) { answer.set_value(std::move(r)); });
  return future.get();
}

void http_proxy(ProxyRequest request, std::function<void(bt::Result<bt::ordered_json>)> done) {
  try {
    start(std::move(request), {}, [done](bt::Result<ProxyResponse> response) {
      bt::Result<bt::ordered_json> answer = bt::fail("request failed");
      try {
        answer = response ? bt::Result<bt::ordered_json>(to_json(std::move(*response))) : bt::fail(response.error());
      } catch (const std::exception& e) {
        answer = bt::fail(e.what());
      }
      done(std::move(answer));
    });
  } catch (const std::exception& e) {
    done(bt::fail(e.what()));
  }
}

}  // namespace bt::proxy
