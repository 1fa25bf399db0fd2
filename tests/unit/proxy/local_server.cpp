#include "local_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace bt::test {
namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

TlsFiles make_test_certificate(const std::string& dir) {
  TlsFiles f{dir + "/cert.pem", dir + "/key.pem"};
  const std::string cmd =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 "
      "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
      f.key + "' -out '" + f.cert + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl could not make the test certificate");
  return f;
}

namespace {

// Returns the value of the first key found in the query, or empty. A key at the query's start
// takes the rest of the query, '&' included, so /redirect?to=<u> passes u on verbatim; a later key
// stops at the next '&', e.g. "?a=1&ms=300&b=2" with key "ms" gives "300".
std::string query_value(const std::string& target, const std::string& key) {
  size_t q = target.find('?');
  if (q == std::string::npos) return {};
  std::string query = target.substr(q + 1);
  std::string prefix = key + "=";
  if (query.starts_with(prefix)) return query.substr(prefix.size());
  size_t at = query.find("&" + prefix);
  if (at == std::string::npos) return {};
  std::string v = query.substr(at + 1 + prefix.size());
  return v.substr(0, v.find('&'));
}

// Every answer closes the connection and gives Content-Length from the body's size; extra_headers
// must end each of its lines with CRLF, since the blank line follows it directly.
std::string response(int status, const std::string& extra_headers, const std::string& body,
                     const std::string& content_type = "text/plain") {
  return "HTTP/1.1 " + std::to_string(status) + " Answer\r\nContent-Type: " + content_type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" + extra_headers + "\r\n" +
         body;
}

}  // namespace

struct LocalServer::Impl {
  std::optional<asio::ssl::context> tls;  // outlives the sessions, which io destroys
  asio::io_context io;
  tcp::acceptor acceptor{io};
  // Counts requests fully read, each one before any hold or delay.
  std::atomic<std::size_t> requests{0};
  // Requests for /hold now waiting on gate.
  std::atomic<std::size_t> held{0};
  std::atomic<std::size_t> open{0}, most_open{0};         // connections accepted and not yet closed
  // Expiring 60 s after construction means held requests get answered then even if release_held is
  // never called.
  asio::steady_timer gate{io, std::chrono::seconds(60)};  // cancelled by release_held()
  bool released = false;                                  // io's thread only
  std::thread thread;

  // The raw answer to one request, and how long to wait before and after writing it.
  std::string route(const http::request<http::string_body>& req, std::chrono::milliseconds& wait_before,
                    std::chrono::milliseconds& wait_after) {
    // The query is cut off only to pick the route; the echo still reports the full target.
    std::string target(req.target());
    std::string path = target.substr(0, target.find('?'));
    if (path == "/small") return response(200, "", "ok");
    if (path == "/hold") return response(200, "", "held");
    // /chain/0 answers like /echo, so the end of a redirect chain shows which target the client
    // finally asked for.
    if (path == "/echo" || path == "/chain/0") {
      nlohmann::json headers = nlohmann::json::array();
      for (const auto& f : req) headers.push_back({std::string(f.name_string()), std::string(f.value())});
      nlohmann::json echo = {
          {"method", std::string(req.method_string())}, {"target", target}, {"headers", headers}, {"body", req.body()}};
      return response(200, "", echo.dump(), "application/json");
    }
    if (path.starts_with("/status/")) {
      // 8 is the length of "/status/"; text that is not a number gives status 0 through atoi.
      std::string code = path.substr(8);
      return response(std::atoi(code.c_str()), "", "status " + code + " body");
    }
    if (path == "/redirect") return response(302, "Location: " + query_value(target, "to") + "\r\n", "");
    if (path.starts_with("/chain/")) {
      // Each step points one lower: /chain/10 reaches /chain/0 after ten redirects.
      int n = std::atoi(path.substr(7).c_str());
      return response(302, "Location: /chain/" + std::to_string(n - 1) + "\r\n", "");
    }
    if (path == "/stall-head") {
      wait_before = std::chrono::milliseconds(std::atoi(query_value(target, "ms").c_str()));
      return response(200, "", "late");
    }
    if (path == "/slow-tenant/brim/chat/ch/list") {
      wait_before = std::chrono::seconds(2);
      return response(200, "", R"({"result":"success","data":[]})", "application/json");
    }
    if (path == "/stall-body") {
      wait_after = std::chrono::seconds(30);
      // The head promises 100 body bytes but only 2 follow, and wait_after keeps the connection
      // open for 30 s, so a client reading the body stalls.
      return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100\r\n\r\nab";
    }
    if (path == "/cookies")
      return response(200, "Set-Cookie: a=1\r\nSet-Cookie: b=2\r\nX-Latin: caf\xE9\r\nX-Plain: ok\r\n", "cookies");
    if (path == "/charset/euc-kr") return response(200, "", "\xBE\xC8\xB3\xE7", "text/plain; charset=euc-kr");
    if (path == "/charset/bad-utf8")
      return response(200, "",
                      "ab\xFF"
                      "cd",
                      "text/plain");
    if (path == "/charset/bom-over-latin1")
      return response(200, "",
                      "\xEF\xBB\xBF"
                      "caf\xC3\xA9",
                      "text/plain; charset=iso-8859-1");
    if (path == "/large") {
      // Digits repeat from 0: with bytes=12 the body is "012345678901"; a missing or bad value
      // gives an empty body.
      size_t n = std::strtoull(query_value(target, "bytes").c_str(), nullptr, 10);
      std::string body(n, '\0');
      for (size_t i = 0; i < n; ++i) body[i] = char('0' + i % 10);
      return response(200, "", body);
    }
    return response(404, "", "no route");
  }

  template <class Stream>
  asio::awaitable<void> serve(Stream& stream) {
    boost::beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    // The body limit is raised to 256 MiB so large uploads are read whole.
    parser.body_limit(256u << 20);
    // Exactly one request is read per connection; the answer says Connection: close and no second
    // read follows.
    co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
    ++requests;
    const std::string target(parser.get().target());
    // Once released is set, /hold is answered at once without touching gate.
    if (target.substr(0, target.find('?')) == "/hold" && !released) {
      ++held;
      boost::system::error_code ignored;
      // redirect_error keeps the cancellation from throwing, so a cancelled wait goes on to answer
      // the request.
      co_await gate.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      --held;
    }
    std::chrono::milliseconds before{0}, after{0};
    std::string out = route(parser.get(), before, after);
    asio::steady_timer timer(stream.get_executor());
    // The delay comes after route and before writing, so a stalled head still counts in requests.
    if (before.count() > 0) {
      timer.expires_after(before);
      co_await timer.async_wait(asio::use_awaitable);
    }
    co_await asio::async_write(stream, asio::buffer(out), asio::use_awaitable);
    // Waiting after the write keeps the socket open, which is what makes /stall-body stall instead
    // of closing early.
    if (after.count() > 0) {
      timer.expires_after(after);
      co_await timer.async_wait(asio::use_awaitable);
    }
  }

  asio::awaitable<void> session(tcp::socket socket) {
    // Counts the session from its start until its frame is destroyed, by returning or by io being
    // destroyed. The loop raises most_open to at least now: with most_open 3 and now 4 it stores
    // 4, and if another session has meanwhile stored 5, the failed exchange reloads 5 into m and
    // the loop ends.
    struct Counted {
      Impl* impl;
      explicit Counted(Impl* i) : impl(i) {
        const std::size_t now = ++impl->open;
        for (std::size_t m = impl->most_open; now > m && !impl->most_open.compare_exchange_weak(m, now);) {
        }
      }
      ~Counted() { --impl->open; }
    } counted(this);
    try {
      if (tls) {
        // The TLS stream takes over the socket and must finish the server handshake before the
        // request is read.
        asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
        co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
        co_await serve(stream);
      } else {
        co_await serve(socket);
      }
    } catch (const std::exception&) {
      // A client that hangs up early ends its session; the server keeps going.
    }
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      // Each accepted socket gets its own detached session, so a slow or held one never delays the
      // next accept.
      tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
      asio::co_spawn(io, session(std::move(socket)), asio::detached);
    }
  }
};

// The TLS context is set up before anything listens, so each handshake finds the certificate and
// key already loaded.
LocalServer::LocalServer(std::optional<TlsFiles> tls) : impl_(std::make_unique<Impl>()) {
  if (tls) {
    impl_->tls.emplace(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain_file(tls->cert);
    impl_->tls->use_private_key_file(tls->key, asio::ssl::context::pem);
  }
  // Port 0 lets the OS choose a free port; port() reads it back from the acceptor.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  // The acceptor already listens before the thread starts, so port() and base() work at once and
  // early connections wait in the backlog.
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

LocalServer::~LocalServer() {
  // Stopping io makes run return so join cannot hang; coroutines still pending are destroyed later
  // with io, after which the TLS context goes, being declared before io.
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t LocalServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string LocalServer::base() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

std::size_t LocalServer::requests_read() const { return impl_->requests.load(); }

std::size_t LocalServer::held() const { return impl_->held.load(); }

std::size_t LocalServer::most_open() const { return impl_->most_open.load(); }

// Posting keeps released and gate on io's thread. cancel wakes every current wait on gate, and
// released makes later /hold requests skip it.
void LocalServer::release_held() {
  asio::post(impl_->io, [impl = impl_.get()] {
    impl->released = true;
    impl->gate.cancel();
  });
}

}  // namespace bt::test
