/*
 * Turns a Request into a configured libcurl handle, runs it either blocking (exchange) or on the
 * shared transfer thread (start_perform), and reads the outcome back as an Exchange or an Answer.
 * A Prepared owns the handle, the header list, the error buffer and the body sink while the
 * transfer lasts. prepare fills it; libcurl writes into it through on_body and
 * HeadTracker::on_header; conclude reads it once the transfer ends. On the asynchronous path a
 * shared_ptr captured in the completion callback keeps the Prepared alive after start_perform
 * returns.
 */
#include "http/request.hpp"

#include <functional>
#include <memory>

#include "http/transfers.hpp"
#include "util/bounded_buffer.hpp"

namespace bt::http {
namespace {

struct BodySink {
  Answer* answer;
  std::size_t limit;
  bt::BoundedBuffer bounded;  // used when there is a limit
};

// With no limit each chunk goes straight into the answer; with a limit it goes into the bounded
// buffer, which conclude copies into the answer.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t n = size * count;
  if (!sink->limit) {
    sink->answer->body.append(data, n);
    return n;
  }
  // A chunk that would pass the bound ends the transfer even if part of it fits: with a bound of
  // 100 and 90 bytes held, a 20-byte chunk is refused.
  if (n > sink->bounded.room()) {
    sink->answer->body_too_large = true;
    sink->bounded.release();
    // libcurl treats the short count as a write error.
    return 0;  // ends the transfer
  }
  // A refused append also ends the transfer, but without marking the body too large.
  return sink->bounded.append(data, n) ? n : 0;
}

// One exchange in the making: the request, its body and everything the handle's options
// point to, alive until the transfer has ended. The body is copied only for a transfer that
// outlives the call (`owned`); a blocking exchange sends the caller's bytes in place (an
// object-store upload can be large).
struct Prepared {
  // Members are initialised in declaration order, so owned_body exists before body views it, and
  // ex exists before sink takes &ex.answer.
  Prepared(const Request& r, std::string_view b, bool owned)
      : request(r),
        owned_body(owned ? std::string(b) : std::string()),
        body(owned ? std::string_view(owned_body) : b),
        sink{&ex.answer, r.max_body_bytes, bt::BoundedBuffer(r.max_body_bytes)} {}
  Request request;
  std::string owned_body;
  std::string_view body;
  Exchange ex;
  BodySink sink;
  std::unique_ptr<CURL, CurlDeleter> curl;
  std::unique_ptr<curl_slist, CurlDeleter> headers;
  char errbuf[CURL_ERROR_SIZE] = {0};
};

bt::Result<std::unique_ptr<Prepared>> prepare(const Request& request, std::string_view body, bool owned) {
  // Built on the heap and never moved, since body, sink and the handle's options point into it.
  auto p = std::make_unique<Prepared>(request, body, owned);
  p->curl = new_handle();
  if (!p->curl) return bt::fail("HTTP client could not be created");
  CURL* c = p->curl.get();

  curl_slist* raw = nullptr;
  for (const auto& [name, value] : request.headers) {
    const std::string line = name + ": " + value;
    // Lines are appended without the header checks of client.cpp; only a null from
    // curl_slist_append stops here, after freeing the lines built so far.
    curl_slist* next = curl_slist_append(raw, value.empty() ? (name + ":").c_str() : line.c_str());
    if (!next) {
      curl_slist_free_all(raw);
      return bt::fail("invalid header value");
    }
    raw = next;
  }
  p->headers.reset(raw);

  // Safety options only, so redirects are not followed; the URL and CA strings come from
  // p->request, the copy that lives as long as the transfer.
  set_safety_options(c, p->errbuf, p->request.url, p->request.ca_file);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &p->sink);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, HeadTracker::on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &p->ex.heads);
  // libcurl then refuses a declared length past the bound before any body byte arrives, with
  // CURLE_FILESIZE_EXCEEDED, which conclude turns into body_too_large.
  if (request.max_body_bytes)
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));
  if (p->headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, p->headers.get());
  if (request.timeout.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  // An empty proxy together with a "*" no-proxy list overrides both the handle's proxy settings
  // and the environment's.
  if (request.no_proxy) {
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  }
  if (request.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, p->request.method.c_str());
    // POSTFIELDS points at the bytes without copying them, which is why body must stay valid for
    // the whole transfer; the explicit size lets bodies hold NUL bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, p->body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(p->body.size()));
  }
  return p;
}

// The exchange as the transfer left it.
Exchange conclude(Prepared& p, CURLcode code) {
  CURL* c = p.curl.get();
  Exchange& ex = p.ex;
  ex.code = code;
  // A transfer stopped on the declared length counts as a too-large body as well.
  if (ex.code == CURLE_FILESIZE_EXCEEDED) ex.answer.body_too_large = true;
  if (ex.code != CURLE_OK)
    ex.curl_error = p.errbuf[0] ? std::string(p.errbuf) : std::string(curl_easy_strerror(ex.code));
  // With a bound, the body was gathered in the bounded buffer and is copied across only when the
  // bound was kept.
  if (ex.answer.body_too_large) ex.answer.body.clear();
  else if (p.request.max_body_bytes) ex.answer.body.assign(p.sink.bounded.view());
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  ex.answer.status = static_cast<int>(status);
  char* ct = nullptr;
  curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &ct);
  if (ct) ex.answer.content_type = ct;
  return std::move(ex);
}

bt::Result<Answer> answer_of(bt::Result<Exchange> ex) {
  if (!ex) return bt::fail(ex.error());
  // A body past its bound comes back as an answer even though libcurl reported a failure.
  if (ex->code != CURLE_OK && !ex->answer.body_too_large) return bt::fail(ex->curl_error);
  return std::move(ex->answer);
}

}  // namespace

bt::Result<Exchange> exchange(const Request& request, std::string_view body) {
  auto p = prepare(request, body, false);
  if (!p) return bt::fail(p.error());
  // p is destroyed when this returns, after conclude has moved the exchange out of it.
  return conclude(**p, curl_easy_perform((*p)->curl.get()));
}

bt::Result<Answer> perform(const Request& request, std::string_view body) { return answer_of(exchange(request, body)); }

void start_perform(const Request& request, std::string_view body, std::function<void(bt::Result<Answer>)> done) {
  auto prepared = prepare(request, body, true);
  // When the request cannot be built, done runs here on the calling thread, before any transfer
  // starts.
  if (!prepared) return done(bt::fail(prepared.error()));
  std::shared_ptr<Prepared> p = std::move(*prepared);
  CURL* h = p->curl.get();
  // The lambda holds p, so the handle and everything its options point to stay alive until done
  // runs on the transfer thread.
  start_transfer(h, p->request.url, p->request.timeout,
                 [p, done = std::move(done)](CURLcode rc) { done(answer_of(conclude(*p, rc))); });
}

}  // namespace bt::http
