#include "ws/ws_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace bt::chat::ws {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using asio::use_awaitable;

namespace {

constexpr auto tuple_awaitable = asio::as_tuple(use_awaitable);

// One client TLS context per trust set: system roots plus the optional extra file.
std::shared_ptr<ssl::context> tls_context(const std::string& extra_ca_file, std::string& error) {
  static std::mutex mu;
  static std::map<std::string, std::shared_ptr<ssl::context>> cache;
  std::lock_guard lock(mu);
  if (auto it = cache.find(extra_ca_file); it != cache.end()) return it->second;
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  boost::system::error_code ec;
  ctx->set_default_verify_paths(ec);
  if (!extra_ca_file.empty()) {
    ctx->load_verify_file(extra_ca_file, ec);
    if (ec) {
      error = "cannot load trust file: " + ec.message();
      return nullptr;
    }
  }
  ctx->set_verify_mode(ssl::verify_peer);
  cache.emplace(extra_ca_file, ctx);
  return ctx;
}

template <class Stream>
class BeastConnection final : public Connection {
 public:
  template <class... Args>
  BeastConnection(const OpenOptions& o, Args&&... args) : ws_(std::forward<Args>(args)...), opts_(o) {
    ws_.auto_fragment(false);
    ws_.write_buffer_bytes(128 * 1024);
    ws_.set_option(
        websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& req) { req.erase(beast::http::field::user_agent); }));
    ws_.control_callback([this](websocket::frame_type, beast::string_view) {
      if (on_control_) on_control_();
    });
  }

  websocket::stream<Stream>& ws() { return ws_; }

  asio::awaitable<bt::Result<void>> write_text(std::string_view text) override {
    if (opts_.fail_write_number > 0 && ++writes_ == opts_.fail_write_number)
      co_return bt::fail("injected write failure");
    ws_.text(true);
    auto [ec, n] = co_await ws_.async_write(asio::buffer(text.data(), text.size()), tuple_awaitable);
    if (ec) co_return bt::fail(ec.message());
    co_return bt::Result<void>{};
  }

  // Beast checks its message limit at every frame header: the bytes of the message so far
  // plus the frame's length must fit. Setting it before each read to what the message holds
  // plus one frame's allowance, capped at the message limit, bounds both the frame and the
  // message; a peer past either fails the connection (close code 1009, read error).
  asio::awaitable<Incoming> read() override {
    buf_.clear();
    for (;;) {
      ws_.read_message_max(std::min(opts_.max_message_bytes, buf_.size() + opts_.max_frame_bytes));
      auto [ec, n] = co_await ws_.async_read_some(buf_, 64 * 1024, tuple_awaitable);
      if (ec) {
        if (ec == websocket::error::closed) co_return Incoming{Incoming::Kind::closed, {}, "closed"};
        co_return Incoming{Incoming::Kind::failed, {}, ec.message()};
      }
      if (ws_.is_message_done()) break;
    }
    if (!ws_.got_text()) co_return Incoming{Incoming::Kind::binary, {}, {}};
    auto data = buf_.cdata();
    co_return Incoming{Incoming::Kind::text, std::string_view(static_cast<const char*>(data.data()), data.size()), {}};
  }

  void abort() override { beast::get_lowest_layer(ws_).close(); }

  void on_control(std::function<void()> fn) override { on_control_ = std::move(fn); }

 private:
  websocket::stream<Stream> ws_;
  OpenOptions opts_;
  beast::flat_buffer buf_;
  std::function<void()> on_control_;
  int writes_ = 0;
};

using PlainConnection = BeastConnection<beast::tcp_stream>;
using SecureConnection = BeastConnection<beast::ssl_stream<beast::tcp_stream>>;

// ---- the opening's steps, in the order `open_connection` runs them ----------------------

// Where a socket URL points: scheme, host for the resolver and the TLS check, port, and the
// Host header and request target of the handshake.
struct Target {
  bool secure = false;
  std::string host;
  std::string port;
  std::string host_header;
  std::string target;
};

bt::Result<Target> parse_target(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return bt::fail("invalid URL: " + parsed.error().message());
  boost::urls::url_view u = *parsed;
  Target t;
  const std::string scheme(u.scheme());
  t.secure = scheme == "wss";
  if (scheme != "ws" && !t.secure) return bt::fail("URL scheme not supported");
  t.host = std::string(u.encoded_host());
  if (t.host.size() >= 2 && t.host.front() == '[' && t.host.back() == ']') t.host = t.host.substr(1, t.host.size() - 2);
  if (t.host.empty()) return bt::fail("empty host");
  t.port = u.has_port() && !u.port().empty() ? std::string(u.port()) : (t.secure ? "443" : "80");
  t.host_header = std::string(u.encoded_host_and_port());
  t.target = std::string(u.encoded_path());
  if (t.target.empty()) t.target = "/";
  if (u.has_query()) t.target += "?" + std::string(u.encoded_query());
  return t;
}

// Bounds the whole opening: when the time runs out, `on_expiry` shuts the resolver and the
// socket, which makes the pending step fail; `finish` then names the failure "timed out".
class OpeningDeadline {
 public:
  OpeningDeadline(asio::any_io_executor ex, std::chrono::milliseconds limit, std::function<void()> on_expiry)
      : state_(std::make_shared<State>()), timer_(ex) {
    state_->on_expiry = std::move(on_expiry);
    timer_.expires_after(limit);
    timer_.async_wait([state = state_](boost::system::error_code ec) {
      if (ec || state->finished) return;
      state->expired = true;
      state->on_expiry();
    });
  }

  template <class R>
  R finish(R r) {
    state_->finished = true;
    timer_.cancel();
    if (!r && state_->expired) return bt::fail("timed out");
    return r;
  }

 private:
  struct State {
    bool finished = false;
    bool expired = false;
    std::function<void()> on_expiry;
  };
  std::shared_ptr<State> state_;
  asio::steady_timer timer_;
};

// Resolve and connect, then switch Nagle's algorithm off: every frame is flushed as it is
// written, and Nagle would hold a small frame back until the previous one is acknowledged
// (measured: +5 ms at 200 msg/s).
asio::awaitable<bt::Result<void>> connect_tcp(tcp::resolver& resolver, beast::tcp_stream& tcp_layer, const Target& t) {
  auto [rec, endpoints] = co_await resolver.async_resolve(t.host, t.port, tuple_awaitable);
  if (rec) co_return bt::fail(rec.message());
  auto [cec, ep] = co_await tcp_layer.async_connect(endpoints, tuple_awaitable);
  if (cec) co_return bt::fail(cec.message());
  boost::system::error_code nec;
  tcp_layer.socket().set_option(tcp::no_delay(true), nec);
  co_return bt::Result<void>{};
}

// TLS handshake with the host-name (or IP address) check against the certificate. Names are
// checked against the subject alternative names alone, as browsers do: a certificate that
// names its host only in the subject's common name is refused, and so is a wildcard that is
// not a whole label ("w*.example.com").
asio::awaitable<bt::Result<void>> handshake_tls(beast::ssl_stream<beast::tcp_stream>& tls, const std::string& host) {
  SSL* native = tls.native_handle();
  boost::system::error_code aec;
  (void)asio::ip::make_address(host, aec);
  if (!aec) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(native), host.c_str());
  } else {
    SSL_set_tlsext_host_name(native, host.c_str());
    SSL_set_hostflags(native, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    SSL_set1_host(native, host.c_str());
  }
  auto [hec] = co_await tls.async_handshake(ssl::stream_base::client, tuple_awaitable);
  if (hec) co_return bt::fail(hec.message());
  co_return bt::Result<void>{};
}

// A declined handshake names the server's HTTP status, so that a page can tell a refused
// token (401) from a server that is away.
template <class Stream>
asio::awaitable<bt::Result<void>> handshake_ws(websocket::stream<Stream>& ws, const Target& t) {
  websocket::response_type res;
  auto [wec] = co_await ws.async_handshake(res, t.host_header, t.target, tuple_awaitable);
  if (!wec) co_return bt::Result<void>{};
  int status = res.result_int();
  if (status != 0 && status != 101) co_return bt::fail(wec.message() + " (HTTP " + std::to_string(status) + ")");
  co_return bt::fail(wec.message());
}

// Connect, TLS (wss only) and WebSocket handshake on one connection object, bounded by the
// opening deadline.
template <class Conn>
asio::awaitable<bt::Result<std::unique_ptr<Connection>>> open_as(std::unique_ptr<Conn> conn, const Target& t,
                                                                 std::chrono::milliseconds timeout) {
  using R = bt::Result<std::unique_ptr<Connection>>;
  auto ex = co_await asio::this_coro::executor;
  beast::tcp_stream& tcp_layer = beast::get_lowest_layer(conn->ws());
  tcp::resolver resolver(ex);
  OpeningDeadline deadline(ex, timeout, [&resolver, &tcp_layer] {
    resolver.cancel();
    tcp_layer.close();
  });
  auto opened = co_await connect_tcp(resolver, tcp_layer, t);
  if constexpr (std::is_same_v<Conn, SecureConnection>) {
    if (opened) opened = co_await handshake_tls(conn->ws().next_layer(), t.host);
  }
  if (opened) opened = co_await handshake_ws(conn->ws(), t);
  if (!opened) co_return deadline.finish(R(bt::fail(opened.error())));
  co_return deadline.finish(R(std::unique_ptr<Connection>(std::move(conn))));
}

}  // namespace

asio::awaitable<bt::Result<std::unique_ptr<Connection>>> open_connection(std::string url, OpenOptions opts) {
  auto target = parse_target(url);
  if (!target) co_return bt::fail(target.error());
  auto ex = co_await asio::this_coro::executor;
  if (!target->secure) co_return co_await open_as(std::make_unique<PlainConnection>(opts, ex), *target, opts.timeout);
  std::string err;
  auto ctx = tls_context(opts.extra_ca_file, err);
  if (!ctx) co_return bt::fail(err);
  co_return co_await open_as(std::make_unique<SecureConnection>(opts, ex, *ctx), *target, opts.timeout);
}

}  // namespace bt::chat::ws
