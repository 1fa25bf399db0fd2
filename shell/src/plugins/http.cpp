// The page HTTP client: a request is prepared (`fetch`, answering a resource id), sent
// (`fetch_send`, answering status and headers) and its body read (`fetch_read_body`, the
// text). libsoup runs the exchange on the main loop, so nothing blocks. Every URL passes the
// plug-in's scope before anything is sent. The body is read in pieces up to
// kMaxResponseBytes; a longer one fails the send and is not read on.
#include <libsoup/soup.h>

#include <map>

#include "plugin_util.hpp"

namespace shell::plugins {
namespace {

using namespace detail;

// 64 << 20 is 67,108,864 bytes (64 MiB), the figure given in too_large_text.
constexpr gsize kMaxResponseBytes = gsize{64} << 20;
// Each read asks for at most 65,536 bytes.
constexpr gsize kReadPiece = 64 * 1024;

std::string too_large_text() {
  return "the response body is larger than 64 MiB (" + std::to_string(kMaxResponseBytes) + " bytes)";
}

// Held in requests_ from prepare until the body is read, the request is cancelled, or the send
// fails. body is set only once the whole body has arrived, and reading and stream are non-null
// only while it is being read.
struct Request {
  SoupMessage* message = nullptr;
  GCancellable* cancel = nullptr;
  GBytes* body = nullptr;
  GByteArray* reading = nullptr;  // the body while it arrives
  GInputStream* stream = nullptr;
  // Set before the send starts, so a second fetch_send is refused.
  bool sent = false;
  ~Request() {
    if (stream) g_object_unref(stream);
    if (reading) g_byte_array_unref(reading);
    if (body) g_bytes_unref(body);
    if (cancel) g_object_unref(cancel);
    if (message) g_object_unref(message);
  }
};

// An HTTP token: "GET" passes, while "GE T" (space), an empty text or any separator such as ':'
// fails.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (c <= 32 || c >= 127 ||
        std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  return true;
}

// Refusing CR, LF and NUL keeps a value from splitting into further header lines.
bool is_header_value(std::string_view s) {
  for (unsigned char c : s)
    if (c == '\r' || c == '\n' || c == 0) return false;
  return true;
}

class HttpPlugin : public Plugin {
 public:
  explicit HttpPlugin(Scopes s) : scopes_(std::move(s)) {}
  ~HttpPlugin() override {
    if (session_) g_object_unref(session_);
  }
  std::string name() const override { return "http"; }

  bool handle(AppHandle&, std::string_view cmd, Invoke& call) override {
    json a = body_of(call);
    if (cmd == "fetch") return prepare(a.value("clientConfig", json::object()), call), true;
    if (cmd != "fetch_send" && cmd != "fetch_read_body" && cmd != "fetch_cancel" && cmd != "fetch_cancel_body")
      return false;
    auto rid = int_of(a, "rid");
    // A missing rid or an unknown one, for example one already read or cancelled, is rejected.
    auto it = rid ? requests_.find(*rid) : requests_.end();
    if (it == requests_.end())
      return call.resolver.reject("the request is not known (it ended or was cancelled)"), true;
    if (cmd == "fetch_send") return send(*rid, call), true;
    if (cmd == "fetch_read_body") {
      Request& r = *it->second;
      if (!r.body) return call.resolver.reject("the response has not arrived yet"), true;
      gsize size = 0;
      const char* data = static_cast<const char*>(g_bytes_get_data(r.body, &size));
      // The body bytes become a JSON string; the replace handler swaps bytes that are not valid
      // UTF-8 instead of throwing.
      json text = std::string(data ? data : "", size);
      call.resolver.resolve_json_text(text.dump(-1, ' ', false, json::error_handler_t::replace));
      // The request is dropped after its body is read, so the body can be read only once.
      requests_.erase(it);
      return true;
    }
    // fetch_cancel and fetch_cancel_body.
    g_cancellable_cancel(it->second->cancel);
    requests_.erase(it);
    call.resolver.resolve(nullptr);
    return true;
  }

 private:
  // The scope is checked first. With no fetch_url check configured, every URL is refused. An early
  // return after r is made frees the message through its unique_ptr.
  void prepare(const json& config, Invoke& call) {
    if (!config.is_object()) return call.resolver.reject("clientConfig must be an object");
    std::string url = text_of(config, "url");
    std::optional<std::string> refusal =
        scopes_.fetch_url ? scopes_.fetch_url(url, {})
                          : std::optional<std::string>("url not allowed on the configured scope: " + url);
    if (refusal) return call.resolver.reject(*refusal);
    std::string method = text_of(config, "method");
    if (method.empty()) method = "GET";
    if (!is_token(method)) return call.resolver.reject("invalid HTTP method: " + method);
    GUri* uri = g_uri_parse(url.c_str(), GUriFlags(SOUP_HTTP_URI_FLAGS), nullptr);
    if (!uri) return call.resolver.reject("invalid URL: " + url);
    auto r = std::make_unique<Request>();
    r->message = soup_message_new_from_uri(method.c_str(), uri);
    g_uri_unref(uri);
    if (!r->message) return call.resolver.reject("invalid URL: " + url);
    SoupMessageHeaders* headers = soup_message_get_request_headers(r->message);
    std::string content_type;
    for (const json& h : config.value("headers", json::array())) {
      if (!h.is_array() || h.size() != 2 || !h[0].is_string() || !h[1].is_string())
        return call.resolver.reject("headers must be pairs of texts");
      std::string name = h[0].get<std::string>(), value = h[1].get<std::string>();
      if (!is_token(name) || !is_header_value(value)) return call.resolver.reject("invalid header: " + name);
      // Content-Type is matched without regard to case and held back so that it goes with the
      // body.
      if (g_ascii_strcasecmp(name.c_str(), "content-type") == 0) content_type = value;
      else soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    const json data = config.value("data", json(nullptr));
    std::string body;
    if (data.is_string()) {
      body = data.get<std::string>();
    } else if (data.is_array()) {
      auto bytes = bytes_of(data);
      if (!bytes) return call.resolver.reject("the body bytes must be numbers from 0 to 255");
      body = std::move(*bytes);
    } else if (!data.is_null()) {
      return call.resolver.reject("the body must be a text or bytes");
    }
    // A Content-Type given without data still sends an empty body of that type.
    if (!data.is_null() || !content_type.empty()) {
      GBytes* bytes = g_bytes_new(body.data(), body.size());
      soup_message_set_request_body_from_bytes(r->message, content_type.empty() ? nullptr : content_type.c_str(),
                                               bytes);
      g_bytes_unref(bytes);
    }
    r->cancel = g_cancellable_new();
    // Ids count up from 1 and are never reused by this plug-in.
    std::int64_t rid = next_rid_++;
    requests_.emplace(rid, std::move(r));
    call.resolver.resolve(rid);
  }

  // Owned by whichever callback is running. Each one takes it into a unique_ptr and releases it
  // only to hand it to the next read.
  struct SendJob {
    HttpPlugin* plugin;
    std::int64_t rid;
    Resolver resolver;
  };

  void send(std::int64_t rid, Invoke& call) {
    // at() cannot throw here, because handle has just found this rid. The session is made on the
    // first send and shared by every later request.
    Request& r = *requests_.at(rid);
    if (r.sent) return call.resolver.reject("the request was sent already");
    r.sent = true;
    if (!session_) session_ = soup_session_new();
    auto* job = new SendJob{this, rid, call.resolver};
    soup_session_send_async(session_, r.message, G_PRIORITY_DEFAULT, r.cancel, &HttpPlugin::on_head, job);
  }

  // The head has arrived: the body is read next, piece by piece.
  static void on_head(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<SendJob> job(static_cast<SendJob*>(data));
    GError* err = nullptr;
    GInputStream* stream = soup_session_send_finish(SOUP_SESSION(source), result, &err);
    auto& requests = job->plugin->requests_;
    auto it = requests.find(job->rid);
    if (!stream) {
      if (it != requests.end()) requests.erase(it);
      // The request is removed whatever the error, so its rid is no longer known.
      return job->resolver.reject(take_error(err, "error sending request"));
    }
    if (it == requests.end()) {  // cancelled meanwhile
      g_object_unref(stream);
      return job->resolver.reject("the request was cancelled");
    }
    Request& r = *it->second;
    // The stream now belongs to the request, so erasing the request, as fail does, also releases
    // it.
    r.stream = stream;
    // A declared plain length past the bound fails at once (an encoded body is judged as decoded).
    SoupMessageHeaders* head = soup_message_get_response_headers(r.message);
    // An absent length reads as 0 and passes. A plain Content-Length of 70,000,000 exceeds
    // 67,108,864 and fails before any read.
    const goffset declared = soup_message_headers_get_content_length(head);
    if (!soup_message_headers_get_one(head, "Content-Encoding") && declared > 0 &&
        static_cast<guint64>(declared) > kMaxResponseBytes)
      return job->plugin->fail(job->rid, *job, too_large_text());
    r.reading = g_byte_array_new();
    read_more(job.release());
  }

  static void read_more(SendJob* job) {
    // Both callers run this right after checking that the request still exists.
    Request& r = *job->plugin->requests_.at(job->rid);
    g_input_stream_read_bytes_async(r.stream, kReadPiece, G_PRIORITY_DEFAULT, r.cancel, &HttpPlugin::on_piece, job);
  }

  static void on_piece(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<SendJob> job(static_cast<SendJob*>(data));
    GError* err = nullptr;
    GBytes* piece = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &err);
    auto& requests = job->plugin->requests_;
    auto it = requests.find(job->rid);
    if (it == requests.end()) {  // cancelled meanwhile
      if (piece) g_bytes_unref(piece);
      if (err) g_error_free(err);
      return job->resolver.reject("the request was cancelled");
    }
    if (!piece) return job->plugin->fail(job->rid, *job, take_error(err, "error reading the response body"));
    Request& r = *it->second;
    gsize size = 0;
    const auto* bytes = static_cast<const guint8*>(g_bytes_get_data(piece, &size));
    // The test is written as a subtraction so that it cannot overflow. len never passes the bound,
    // so the subtraction cannot wrap: with len at 67,100,000, only 8,864 more bytes fit and a
    // 65,536-byte piece fails.
    if (size > kMaxResponseBytes - r.reading->len) {
      g_bytes_unref(piece);
      return job->plugin->fail(job->rid, *job, too_large_text());
    }
    // A piece of zero bytes marks the end of the stream, and any other piece leads to one more
    // read.
    if (size > 0) {
      g_byte_array_append(r.reading, bytes, static_cast<guint>(size));
      g_bytes_unref(piece);
      return read_more(job.release());
    }
    g_bytes_unref(piece);
    // Turning the array into bytes consumes it, so reading is cleared to keep the destructor from
    // releasing it a second time.
    r.body = g_byte_array_free_to_bytes(r.reading);
    r.reading = nullptr;
    g_object_unref(r.stream);
    r.stream = nullptr;
    // fetch_send settles only once the whole body is held, so a fetch_read_body that follows it
    // always finds the body.
    job->plugin->answer_head(*job, r);
  }

  // Ends a request whose body cannot be taken: the transfer stops and the send fails.
  void fail(std::int64_t rid, SendJob& job, std::string text) {
    auto it = requests_.find(rid);
    if (it != requests_.end()) {
      // Stops any transfer still running for this request before it is dropped.
      g_cancellable_cancel(it->second->cancel);
      requests_.erase(it);
    }
    job.resolver.reject(std::move(text));
  }

  void answer_head(SendJob& job, Request& r) {
    json headers = json::array();
    SoupMessageHeadersIter iter;
    const char *name, *value;
    soup_message_headers_iter_init(&iter, soup_message_get_response_headers(r.message));
    while (soup_message_headers_iter_next(&iter, &name, &value)) headers.push_back(json::array({name, value}));
    char* final_url = g_uri_to_string(soup_message_get_uri(r.message));
    const char* reason = soup_message_get_reason_phrase(r.message);
    json out = {{"status", soup_message_get_status(r.message)},
                {"statusText", reason ? reason : ""},
                {"url", final_url ? final_url : ""},
                {"headers", std::move(headers)},
                {"rid", job.rid}};
    g_free(final_url);
    job.resolver.resolve_json_text(out.dump(-1, ' ', false, json::error_handler_t::replace));
  }

  Scopes scopes_;
  SoupSession* session_ = nullptr;
  // Keyed by rid, and reached by the async callbacks through SendJob::plugin.
  std::map<std::int64_t, std::unique_ptr<Request>> requests_;
  std::int64_t next_rid_ = 1;
};

}  // namespace

std::unique_ptr<Plugin> http(Scopes s) { return std::make_unique<HttpPlugin>(std::move(s)); }

}  // namespace shell::plugins
