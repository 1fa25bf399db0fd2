// The mail protocols' line reader (TlsStream::read_line and read_exact) over a loopback
// connection that sends the input in pieces. The first byte picks the line bound, the second
// how the bytes are cut into writes; the rest is what the server sends. The client reads
// lines, and after a line ending in "{n}" its n bytes, as the IMAP client does.
//
// Checked beyond "no crash, no undefined behaviour": every line and literal is the bytes the
// server sent, in order; a line too long is longer than its bound; a line given is within it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "mail/net/tls_stream.hpp"

namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
using bt::mail::net::LineBound;
using bt::mail::net::TlsStream;

[[noreturn]] void fail(const char* what, std::size_t at) {
  std::fprintf(stderr, "read_line: %s (stream offset %zu)\n", what, at);
  std::abort();
}

bool fetch_head(std::string_view head) { return head.starts_with("* ") && head.find(" FETCH ") != head.npos; }

std::optional<std::size_t> literal_size(std::string_view line) {
  if (line.size() < 3 || line.back() != '}') return std::nullopt;
  const std::size_t open = line.rfind('{');
  if (open == line.npos || open + 2 > line.size() - 1) return std::nullopt;
  std::size_t n = 0;
  for (std::size_t i = open + 1; i + 1 < line.size(); ++i) {
    if (line[i] < '0' || line[i] > '9' || n > 100000) return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(line[i] - '0');
  }
  return n;
}

awaitable<void> serve(tcp::acceptor& acceptor, std::string_view stream, std::uint8_t cuts) {
  tcp::socket peer = co_await acceptor.async_accept(asio::use_awaitable);
  peer.set_option(tcp::no_delay(true));
  std::size_t at = 0;
  for (unsigned k = 0; at < stream.size(); ++k) {
    // Pieces of 1 to 256 bytes, or all at once.
    const std::size_t piece = cuts == 0 ? stream.size() : 1 + ((cuts * (k + 1) * 2654435761u) >> 8) % 256;
    const std::size_t n = std::min(piece, stream.size() - at);
    co_await asio::async_write(peer, asio::buffer(stream.data() + at, n), asio::use_awaitable);
    at += n;
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  }
  peer.shutdown(tcp::socket::shutdown_send);
  // Wait for the client to close, so that it reads everything first.
  char sink[256];
  boost::system::error_code ec;
  while (!ec) co_await peer.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
}

awaitable<void> read_all(std::uint16_t port, std::string_view stream, LineBound bound) {
  TlsStream s(co_await asio::this_coro::executor);
  if (!co_await s.connect("127.0.0.1", port)) fail("no connection", 0);
  std::size_t at = 0;  // how far the stream has been read
  for (;;) {
    auto line = co_await s.read_line(bound);
    const std::string_view rest = stream.substr(at);
    const std::size_t lf = rest.find('\n');
    if (!line) {
      if (line.error().text == "response line too long") {
        const std::size_t length = lf == rest.npos ? rest.size() : (lf > 0 && rest[lf - 1] == '\r' ? lf - 1 : lf);
        if (length <= bound.max) fail("a line within its bound was refused", at);
      } else if (lf != rest.npos) {
        fail("the stream ended before a line the server sent", at);
      }
      break;
    }
    if (lf == rest.npos) fail("a line without its line end", at);
    const std::size_t end = lf > 0 && rest[lf - 1] == '\r' ? lf - 1 : lf;
    if (*line != rest.substr(0, end)) fail("a line is not the bytes sent", at);
    if (line->size() > std::max(bound.max, bound.long_max)) fail("a line longer than its bound", at);
    at += lf + 1;
    if (const auto n = literal_size(*line)) {
      auto bytes = co_await s.read_exact(*n);
      if (!bytes) {
        if (stream.size() - at >= *n) fail("a literal the server sent was not read", at);
        break;
      }
      if (*bytes != stream.substr(at, *n)) fail("a literal is not the bytes sent", at);
      at += *n;
    }
  }
  s.close();
}

struct Loopback {
  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static Loopback* loop = new Loopback;  // kept for the whole run
  static constexpr std::size_t kMax[] = {8, 64, 1000, 4096};
  LineBound bound{kMax[data[0] & 3]};
  if (data[0] & 4) {
    bound.longer = fetch_head;
    bound.long_max = kMax[(data[0] >> 3) & 3] * 4;
  }
  const std::string_view stream(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::uint16_t port = loop->acceptor.local_endpoint().port();
  loop->io.restart();
  asio::co_spawn(loop->io, serve(loop->acceptor, stream, data[1]), [](std::exception_ptr) {});
  asio::co_spawn(loop->io, read_all(port, stream, bound), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  loop->io.run();
  return 0;
}
