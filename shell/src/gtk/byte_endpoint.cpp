// The byte endpoint of the app scheme, app://localhost/__host/bytes, both ways. In: a page's
// large byte arrays come as the body of a run of POSTs instead of as JSON numbers inside a
// call; the bytes are held for that window alone (bridge/byte_store) until its next calls take
// them by the reference answered here. Out: a command's large byte answer reaches the page as
// a reference, which the page API reads here as slices, a GET each, every byte once. Only a
// bridged window's own app document can use it, with the bridge key: the page API holds the key, and so can any
// script of that document (it can listen to the page API's call events, which carry it); no
// other document, framed or top-level, has it.
#include <libsoup/soup.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "bridge/byte_store.hpp"
#include "bridge/protocol.hpp"
#include "shell_impl.hpp"

// A memory stream that hands out at most kChunk bytes a read. WebKit reads a scheme's answer
// 8 KiB at a time and sends each read to the web process as one message; a message past the
// IPC's inline size (4 KiB) goes through a shared-memory file made, mapped and unmapped for
// it, which costs several times what writing a smaller one to the socket does.
constexpr gsize kChunk = 3840;
struct BtChunkedStream {
  GMemoryInputStream parent;
};
struct BtChunkedStreamClass {
  GMemoryInputStreamClass parent_class;
};
G_DEFINE_TYPE(BtChunkedStream, bt_chunked_stream, G_TYPE_MEMORY_INPUT_STREAM)
static gssize bt_chunked_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                                     GError** error) {
  return G_INPUT_STREAM_CLASS(bt_chunked_stream_parent_class)
      ->read_fn(stream, buffer, count < kChunk ? count : kChunk, cancellable, error);
}
static void bt_chunked_stream_class_init(BtChunkedStreamClass* klass) {
  G_INPUT_STREAM_CLASS(klass)->read_fn = bt_chunked_stream_read;
}
static void bt_chunked_stream_init(BtChunkedStream*) {}

namespace shell {
namespace {

// Answers `bytes` (taken over) with `status` and `type`.
void respond(WebKitURISchemeRequest* request, int status, const char* type, GBytes* bytes) {
  GInputStream* stream = G_INPUT_STREAM(g_object_new(bt_chunked_stream_get_type(), nullptr));
  g_memory_input_stream_add_bytes(G_MEMORY_INPUT_STREAM(stream), bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

template <class Buffer>
GBytes* bytes_of(Buffer&& buffer) {
  auto* held = new std::remove_cvref_t<Buffer>(std::forward<Buffer>(buffer));
  return g_bytes_new_with_free_func(
      held->data(), held->size(), [](gpointer p) { delete static_cast<std::remove_cvref_t<Buffer>*>(p); }, held);
}

void answer(WebKitURISchemeRequest* request, int status, std::string text) {
  respond(request, status, "text/plain; charset=utf-8", bytes_of(std::move(text)));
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

// Every failed piece drops its entry: the array can no longer be whole.
void finish(Piece* p, int status, std::string text) {
  if (status != 200) p->store->drop(p->owner, p->ref);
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
    if (!p->store->end_piece(p->owner, p->ref, p->bytes.get(), p->filled))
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

// Answers a request the endpoint will not serve; true, since the request was its own.
bool refuse(WebKitURISchemeRequest* request, int status, std::string text) {
  answer(request, status, std::move(text));
  return true;
}

}  // namespace

bool Shell::serve_byte_endpoint(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string_view u = uri ? uri : "";
  if (!u.starts_with(bridge::kAppOrigin) || u.substr(bridge::kAppOrigin.size()) != bridge::kBytesPath) return false;

  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const bool read_out = method && std::strcmp(method, "GET") == 0;
  if (!read_out && (!method || std::strcmp(method, "POST") != 0)) return refuse(request, 405, "POST or GET only");

  const WindowRec* caller = byte_caller(request);
  if (!caller) return refuse(request, 403, "not allowed");
  return read_out ? read_out_slice(request, *caller) : hand_in_piece(request, *caller);
}

const WindowRec* Shell::byte_caller(WebKitURISchemeRequest* request) const {
  // The calling view must be a bridged window whose top document gets the page API.
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const WindowRec* caller = nullptr;
  for (const auto& [label, w] : windows_)
    if (w->view == view && w->bridge) caller = w.get();
  const char* doc = caller ? webkit_web_view_get_uri(caller->view) : nullptr;
  if (!caller || !bridged_document(doc ? doc : "")) return nullptr;

  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = header(headers, "Origin");
  if (origin && !bridged_document(std::string(origin) + "/")) return nullptr;
  const char* key = header(headers, bridge::kBytesKeyHeader);
  if (!key || key != bridge_key_) return nullptr;
  return caller;
}

bool Shell::read_out_slice(WebKitURISchemeRequest* request, const WindowRec& caller) {
  // A slice of a command's byte answer, once, to the window that called it. WebKit hands a
  // scheme's answer to the page 8 KiB at a time and the page's copy grows worse than
  // linearly with the number of those, so the page reads a large answer as a few
  // slices at once rather than in one go.
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* ref = header(headers, bridge::kBytesRefHeader);
  auto offset = size_header(headers, bridge::kBytesOffsetHeader);
  auto slice = size_header(headers, bridge::kBytesPieceHeader);
  if (!ref || !offset || !slice || *slice > bridge::kMaxBytesPiece) return refuse(request, 400, "no slice");
  auto bytes = byte_answers_.read_slice(caller.label, ref, *offset, *slice);
  if (!bytes) return refuse(request, 404, "unknown, expired or used byte reference");
  respond(request, 200, "application/octet-stream", bytes_of(std::move(*bytes)));
  return true;
}

bool Shell::hand_in_piece(WebKitURISchemeRequest* request, const WindowRec& caller) {
  // Everything about the piece is checked before any room is taken for it: a first piece
  // opens its entry only once its sizes and its body are there, a further one only when its
  // entry is the caller's and has room for it beside the pieces already on their way.
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* ref_header = header(headers, bridge::kBytesRefHeader);
  auto piece = size_header(headers, bridge::kBytesPieceHeader);
  if (!piece || *piece > bridge::kMaxBytesPiece) return refuse(request, 400, "no piece size");
  std::optional<std::size_t> size;
  if (!ref_header) {
    size = size_header(headers, bridge::kBytesLengthHeader);
    if (!size) return refuse(request, 400, "no size");
    if (*piece > *size) return refuse(request, 400, "a piece larger than its array");
  }
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);  // transfer full
  if (!body) return refuse(request, 400, "no bytes");

  std::string ref;
  if (ref_header) {
    ref = ref_header;
    if (!byte_store_.begin_piece(caller.label, ref, *piece)) {
      g_object_unref(body);
      byte_store_.drop(caller.label, ref);
      return refuse(request, 400, "unknown, expired or complete byte reference");
    }
  } else {
    ref = byte_store_.open(caller.label, *size);
    if (ref.empty() || !byte_store_.begin_piece(caller.label, ref, *piece)) {
      g_object_unref(body);
      if (!ref.empty()) byte_store_.drop(caller.label, ref);
      return refuse(request, 413, "too many bytes");
    }
  }

  auto* p = new Piece{&byte_store_,
                      WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)),
                      body,
                      caller.label,
                      ref,
                      *piece,
                      std::unique_ptr<std::uint8_t[]>(new std::uint8_t[std::max<std::size_t>(*piece, 1)])};
  read_more(p);
  return true;
}

}  // namespace shell
