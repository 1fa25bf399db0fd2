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

#include <map>
#include <mutex>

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
    ws_.read_message_max(0);  // the size rule is ours: oversized messages are read and dropped
    ws_.auto_fragment(false);
    ws_.write_buffer_bytes(128 * 1024);
    ws_.set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& req) { req.erase(beast::http::field::user_agent); }));
    ws_.control_callback([this](websocket::frame_type, beast::string_view) {
      if (on_control_) on_control_();
    });
  }

  websocket::stream<Stream>& ws() { return ws_; }

  asio::awaitable<bt::Result<void>> write_text(std::string_view text) override {
    if (opts_.fail_write_number > 0 && ++writes_ == opts_.fail_write_number) co_return bt::fail("injected write failure");
    ws_.text(true);
    auto [ec, n] = co_await ws_.async_write(asio::buffer(text.data(), text.size()), tuple_awaitable);
    if (ec) co_return bt::fail(ec.message());
    co_return bt::Result<void>{};
  }

  asio::awaitable<Incoming> read() override {
    buf_.clear();
    std::size_t total = 0;
    bool oversized = false;
    for (;;) {
      auto [ec, n] = co_await ws_.async_read_some(buf_, 64 * 1024, tuple_awaitable);
      if (ec) {
        if (ec == websocket::error::closed) co_return Incoming{Incoming::Kind::closed, {}, "closed"};
        co_return Incoming{Incoming::Kind::failed, {}, ec.message()};
      }
      total += n;
      if (total > opts_.max_message_bytes) {
        oversized = true;
        buf_.clear();
      }
      if (ws_.is_message_done()) break;
    }
    if (oversized) co_return Incoming{Incoming::Kind::oversized, {}, {}};
    if (!ws_.got_text()) co_return Incoming{Incoming::Kind::binary, {}, {}};
    auto data = buf_.cdata();
    co_return Incoming{Incoming::Kind::text, std::string_view(static_cast<const char*>(data.data()), data.size()), {}};
  }

  void abort() override {
    beast::get_lowest_layer(ws_).close();
  }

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

// Bounds the whole opening: when the time runs out, the resolver and the socket are shut,
// which makes the pending step fail.
struct Deadline {
  bool finished = false;
  bool expired = false;
  std::function<void()> on_expiry;
};

}  // namespace

asio::awaitable<bt::Result<std::unique_ptr<Connection>>> open_connection(std::string url, OpenOptions opts) {
  using R = bt::Result<std::unique_ptr<Connection>>;
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) co_return bt::fail("invalid URL: " + parsed.error().message());
  boost::urls::url_view u = *parsed;
  const std::string scheme(u.scheme());
  const bool secure = scheme == "wss";
  if (scheme != "ws" && !secure) co_return bt::fail("URL scheme not supported");
  std::string host(u.encoded_host());
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) co_return bt::fail("empty host");
  std::string port = u.has_port() && !u.port().empty() ? std::string(u.port()) : (secure ? "443" : "80");
  std::string host_header(u.encoded_host_and_port());
  std::string target(u.encoded_path());
  if (target.empty()) target = "/";
  if (u.has_query()) target += "?" + std::string(u.encoded_query());

  auto ex = co_await asio::this_coro::executor;
  std::unique_ptr<Connection> conn;
  beast::tcp_stream* tcp_layer = nullptr;
  if (secure) {
    std::string err;
    auto ctx = tls_context(opts.extra_ca_file, err);
    if (!ctx) co_return bt::fail(err);
    auto c = std::make_unique<SecureConnection>(opts, ex, *ctx);
    tcp_layer = &beast::get_lowest_layer(c->ws());
    conn = std::move(c);
  } else {
    auto c = std::make_unique<PlainConnection>(opts, ex);
    tcp_layer = &beast::get_lowest_layer(c->ws());
    conn = std::move(c);
  }

  tcp::resolver resolver(ex);
  auto deadline = std::make_shared<Deadline>();
  deadline->on_expiry = [&resolver, tcp_layer] {
    resolver.cancel();
    tcp_layer->close();
  };
  asio::steady_timer timer(ex);
  timer.expires_after(opts.timeout);
  timer.async_wait([deadline](boost::system::error_code ec) {
    if (ec || deadline->finished) return;
    deadline->expired = true;
    deadline->on_expiry();
  });
  auto finish = [&](R r) -> R {
    deadline->finished = true;
    timer.cancel();
    if (!r && deadline->expired) return bt::fail("timed out");
    return r;
  };

  auto [rec, endpoints] = co_await resolver.async_resolve(host, port, tuple_awaitable);
  if (rec) co_return finish(bt::fail(rec.message()));
  auto [cec, ep] = co_await tcp_layer->async_connect(endpoints, tuple_awaitable);
  if (cec) co_return finish(bt::fail(cec.message()));
  // Every frame is flushed as it is written; Nagle's algorithm would hold a small frame back
  // until the previous one is acknowledged (measured: +5 ms at 200 msg/s).
  boost::system::error_code nec;
  tcp_layer->socket().set_option(tcp::no_delay(true), nec);

  if (secure) {
    auto& ws = static_cast<SecureConnection&>(*conn).ws();
    SSL* native = ws.next_layer().native_handle();
    boost::system::error_code aec;
    (void)asio::ip::make_address(host, aec);
    if (!aec) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(native), host.c_str());
    } else {
      SSL_set_tlsext_host_name(native, host.c_str());
      SSL_set1_host(native, host.c_str());
    }
    auto [hec] = co_await ws.next_layer().async_handshake(ssl::stream_base::client, tuple_awaitable);
    if (hec) co_return finish(bt::fail(hec.message()));
    auto [wec] = co_await ws.async_handshake(host_header, target, tuple_awaitable);
    if (wec) co_return finish(bt::fail(wec.message()));
  } else {
    auto& ws = static_cast<PlainConnection&>(*conn).ws();
    auto [wec] = co_await ws.async_handshake(host_header, target, tuple_awaitable);
    if (wec) co_return finish(bt::fail(wec.message()));
  }
  co_return finish(R(std::move(conn)));
}

}  // namespace bt::chat::ws
