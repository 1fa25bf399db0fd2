// The byte hand-in of the app scheme: a page's large byte arrays come in as the body of a
// POST to app://localhost/__host/bytes instead of as JSON numbers inside a call. Only a
// bridged window's own app document can use it (it carries the bridge key, which only the
// page API holds); the bytes are held for that window alone (bridge/byte_store) until its
// next calls take them by the reference answered here.
#include <libsoup/soup.h>

#include <algorithm>
#include <cstring>

#include "bridge/byte_store.hpp"
#include "bridge/protocol.hpp"
#include "shell_impl.hpp"

namespace shell {
namespace {

constexpr std::size_t kReadChunk = std::size_t{4} << 20;
constexpr std::size_t kFirstRoom = std::size_t{1} << 20;

void answer(WebKitURISchemeRequest* request, int status, std::string text) {
  auto* body = new std::string(std::move(text));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, "text/plain; charset=utf-8");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// One body being read: the bytes go straight into their final vector.
struct HandIn {
  bridge::ByteStore* store;
  WebKitURISchemeRequest* request;
  GInputStream* body;
  std::string owner;
  std::vector<std::uint8_t> bytes;
  std::size_t filled = 0;

  ~HandIn() {
    g_object_unref(body);
    g_object_unref(request);
  }
};

void read_more(HandIn* h);

void finish(HandIn* h, int status, std::string text) {
  answer(h->request, status, std::move(text));
  delete h;
}

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto* h = static_cast<HandIn*>(data);
  GError* error = nullptr;
  gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
  if (n < 0) {
    std::string why = error && error->message ? error->message : "read failed";
    g_clear_error(&error);
    return finish(h, 400, "the bytes could not be read: " + why);
  }
  if (n == 0) {
    h->bytes.resize(h->filled);
    std::string ref = h->store->put(h->owner, std::move(h->bytes));
    if (ref.empty()) return finish(h, 413, "too many bytes");
    return finish(h, 200, std::move(ref));
  }
  h->filled += static_cast<std::size_t>(n);
  read_more(h);
}

void read_more(HandIn* h) {
  if (h->filled == h->bytes.size()) {
    const std::size_t cap = h->store->limits().max_entry;
    // The size announced up front was short (or missing): grow, within the cap.
    if (h->filled > cap) return finish(h, 413, "too many bytes");
    std::size_t room = std::max(kFirstRoom, h->bytes.size() * 2);
    h->bytes.resize(std::min(room, cap + 1));
  }
  const std::size_t want = std::min(kReadChunk, h->bytes.size() - h->filled);
  g_input_stream_read_async(h->body, h->bytes.data() + h->filled, want, G_PRIORITY_DEFAULT, nullptr, on_read, h);
}

// The announced size: Content-Length, else the page API's own length header.
std::size_t announced_size(SoupMessageHeaders* headers) {
  if (!headers) return 0;
  goffset n = soup_message_headers_get_content_length(headers);
  if (n > 0) return static_cast<std::size_t>(n);
  const char* hint = soup_message_headers_get_one(headers, "X-Host-Length");
  if (!hint) return 0;
  char* end = nullptr;
  unsigned long long v = g_ascii_strtoull(hint, &end, 10);
  return end && *end == '\0' ? static_cast<std::size_t>(v) : 0;
}

}  // namespace

bool Shell::serve_byte_hand_in(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string_view u = uri ? uri : "";
  if (!u.starts_with(bridge::kAppOrigin) || u.substr(bridge::kAppOrigin.size()) != bridge::kBytesPath) return false;

  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!method || std::strcmp(method, "POST") != 0) return answer(request, 405, "POST only"), true;

  // The calling view must be a bridged window whose top document gets the page API.
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  WindowRec* caller = nullptr;
  for (auto& [label, w] : windows_)
    if (w->view == view && w->bridge) caller = w.get();
  const char* doc = caller ? webkit_web_view_get_uri(caller->view) : nullptr;
  if (!caller || !bridged_document(doc ? doc : "")) return answer(request, 403, "not allowed"), true;

  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  if (origin && !bridged_document(std::string(origin) + "/")) return answer(request, 403, "not allowed"), true;
  const char* key = headers ? soup_message_headers_get_one(headers, std::string(bridge::kBytesKeyHeader).c_str()) : nullptr;
  if (!key || key != bridge_key_) return answer(request, 403, "not allowed"), true;

  const std::size_t size = announced_size(headers);
  if (!byte_store_.admits(size)) return answer(request, 413, "too many bytes"), true;
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);  // transfer full
  if (!body) return answer(request, 400, "no bytes"), true;

  auto* h = new HandIn{&byte_store_, WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), body, caller->label, {}, 0};
  h->bytes.resize(std::min(size, byte_store_.limits().max_entry + 1));
  read_more(h);
  return true;
}

}  // namespace shell
