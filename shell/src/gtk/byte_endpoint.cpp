// The byte hand-in of the app scheme: a page's large byte arrays come in as the body of a
// run of POSTs to app://localhost/__host/bytes instead of as JSON numbers inside a call. Only a
// bridged window's own app document can use it (it carries the bridge key, which only the
// page API holds); the bytes are held for that window alone (bridge/byte_store) until its
// next calls take them by the reference answered here.
#include <libsoup/soup.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "bridge/byte_store.hpp"
#include "bridge/protocol.hpp"
#include "shell_impl.hpp"

namespace shell {
namespace {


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

// One piece being read into a buffer of the size the page announced (not zeroed, so only
// what arrives takes memory); it is appended to its entry once the body has ended.
struct Piece {
  bridge::ByteStore* store;
  WebKitURISchemeRequest* request;
  GInputStream* body;
  std::string owner, ref;
  std::size_t size = 0;
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t filled = 0;
  std::uint8_t past = 0;  // where a byte beyond the announced size would land

  ~Piece() {
    g_object_unref(body);
    g_object_unref(request);
  }
};

void read_more(Piece* p);

void finish(Piece* p, int status, std::string text) {
  answer(p->request, status, std::move(text));
  delete p;
}

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto* p = static_cast<Piece*>(data);
  GError* error = nullptr;
  gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
  if (n < 0) {
    std::string why = error && error->message ? error->message : "read failed";
    g_clear_error(&error);
    return finish(p, 400, "the bytes could not be read: " + why);
  }
  if (n == 0) {
    if (p->filled != p->size) return finish(p, 400, "fewer bytes than announced");
    if (!p->store->append(p->owner, p->ref, p->bytes.get(), p->filled))
      return finish(p, 400, "unknown, expired or complete byte reference");
    return finish(p, 200, p->ref);
  }
  if (p->filled == p->size) return finish(p, 413, "more bytes than announced");
  p->filled += static_cast<std::size_t>(n);
  read_more(p);
}

void read_more(Piece* p) {
  std::uint8_t* to = p->filled < p->size ? p->bytes.get() + p->filled : &p->past;
  std::size_t room = p->filled < p->size ? p->size - p->filled : 1;
  g_input_stream_read_async(p->body, to, room, G_PRIORITY_DEFAULT, nullptr, on_read, p);
}

const char* header(SoupMessageHeaders* headers, std::string_view name) {
  return headers ? soup_message_headers_get_one(headers, std::string(name).c_str()) : nullptr;
}

// A decimal size from a header; empty when it is missing or not a plain number.
std::optional<std::size_t> size_header(SoupMessageHeaders* headers, std::string_view name) {
  const char* v = header(headers, name);
  if (!v || !g_ascii_isdigit(*v)) return std::nullopt;
  char* end = nullptr;
  guint64 n = g_ascii_strtoull(v, &end, 10);
  if (!end || *end != '\0') return std::nullopt;
  return static_cast<std::size_t>(n);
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
  const char* origin = header(headers, "Origin");
  if (origin && !bridged_document(std::string(origin) + "/")) return answer(request, 403, "not allowed"), true;
  const char* key = header(headers, bridge::kBytesKeyHeader);
  if (!key || key != bridge_key_) return answer(request, 403, "not allowed"), true;

  std::string ref;
  if (const char* r = header(headers, bridge::kBytesRefHeader)) {
    ref = r;  // a further piece: append checks the reference and its owner
  } else {
    auto size = size_header(headers, bridge::kBytesLengthHeader);
    if (!size) return answer(request, 400, "no size"), true;
    ref = byte_store_.open(caller->label, *size);
    if (ref.empty()) return answer(request, 413, "too many bytes"), true;
  }
  auto piece = size_header(headers, bridge::kBytesPieceHeader);
  if (!piece || *piece > bridge::kMaxBytesPiece) return answer(request, 400, "no piece size"), true;
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);  // transfer full
  if (!body) return answer(request, 400, "no bytes"), true;

  auto* p = new Piece{&byte_store_, WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), body, caller->label, ref, *piece,
                      std::unique_ptr<std::uint8_t[]>(new std::uint8_t[std::max<std::size_t>(*piece, 1)])};
  read_more(p);
  return true;
}

}  // namespace shell
