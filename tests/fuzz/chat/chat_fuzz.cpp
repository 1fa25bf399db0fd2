// Fuzz target for what the chat server sends: the WebSocket frames after the opening
// handshake, read as the client reads them (Beast's stream, the client's options and its
// per-read message bound), each text message handed to the router; and the router's JSON
// reading on its own. The first byte picks the form: even, the bytes are the server's side
// of the connection after its 101 answer; odd, the bytes are one text message.
//
// Checked beyond "no crash, no undefined behaviour": parse_json_document answers what
// nlohmann answers, or a discarded value for a document nested deeper than 256 levels (for
// texts without a NUL byte: nlohmann ends the input at the first one).
#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/detail/hybi13.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "router/router.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

// The client's bounds, small enough that a fuzz input can pass them.
constexpr std::size_t kMaxMessage = 1u << 16;
constexpr std::size_t kMaxFrame = 1u << 14;

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(std::min<std::size_t>(detail.size(), 400)), detail.data());
  std::abort();
}

std::size_t depth(const bt::json& v) {
  std::size_t deepest = 0;
  if (v.is_structured())
    for (const auto& item : v) deepest = std::max(deepest, depth(item));
  return v.is_structured() ? deepest + 1 : 0;
}

void read_text(std::string_view text) {
  const bt::json ours = bt::chat::parse_json_document(text);
  bt::chat::handle_server_text(text, [](std::string_view, const bt::json&) {});
  if (text.find('\0') != std::string_view::npos) return;
  const bt::json theirs = bt::json::parse(text, nullptr, false);
  if (theirs.is_discarded()) {
    if (!ours.is_discarded()) fail("parsed a text nlohmann refuses", text);
  } else if (ours.is_discarded()) {
    if (depth(theirs) <= 256) fail("refused a text nlohmann parses", text);
  } else if (ours != theirs) {
    fail("parsed differently from nlohmann", text);
  }
}

void read_frames(std::string_view server_bytes) {
  asio::io_context ioc;
  websocket::stream<beast::test::stream> ws(ioc);
  beast::test::stream server(ioc);
  ws.next_layer().connect(server);
  ws.auto_fragment(false);
  ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});

  bool opened = false;
  ws.async_handshake("chat.test", "/ws", [&](beast::error_code ec) { opened = !ec; });
  ioc.poll();
  // The server's answer to the request the client wrote.
  const std::string request(server.str());
  const auto at = request.find("Sec-WebSocket-Key: ");
  if (at == std::string::npos) fail("no key in the opening request", request);
  const auto end = request.find("\r\n", at);
  const std::string key = request.substr(at + 19, end - at - 19);
  websocket::detail::sec_ws_accept_type accept;
  websocket::detail::make_sec_ws_accept(accept, key);
  std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n";
  answer += "Sec-WebSocket-Accept: " + std::string(accept.data(), accept.size()) + "\r\n\r\n";
  answer += server_bytes;
  asio::write(server, asio::buffer(answer));
  server.close();
  ioc.poll();
  ioc.restart();
  if (!opened) return;

  // The client's read: one message, the bound set before each piece.
  beast::flat_buffer buf;
  bool done = false;
  std::function<void()> read_piece = [&] {
    ws.read_message_max(std::min(kMaxMessage, buf.size() + kMaxFrame));
    ws.async_read_some(buf, 64 * 1024, [&](beast::error_code ec, std::size_t) {
      if (ec) {
        done = true;
        return;
      }
      if (ws.is_message_done()) {
        if (ws.got_text()) {
          const auto data = buf.cdata();
          read_text(std::string_view(static_cast<const char*>(data.data()), data.size()));
        }
        buf.clear();
      }
      read_piece();
    });
  };
  read_piece();
  ioc.run();
  if (!done) fail("the read did not end at the end of the bytes", server_bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) read_frames(rest);
  else read_text(rest);
  return 0;
}
