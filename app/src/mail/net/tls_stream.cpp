#include "mail/net/tls_stream.hpp"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <map>
#include <mutex>
#include <optional>

#include "util/fuzz_plant.hpp"

namespace bt::mail::net {

namespace asio = boost::asio;
using asio::awaitable;
using boost::system::error_code;
using tcp = asio::ip::tcp;

struct TlsStream::Impl {
  explicit Impl(asio::any_io_executor ex) : exec(ex), resolver(ex), socket(ex), timer(ex) {}
  asio::any_io_executor exec;
  tcp::resolver resolver;
  tcp::socket socket;
  asio::steady_timer timer;
  std::shared_ptr<asio::ssl::context> ctx;
  std::optional<asio::ssl::stream<tcp::socket&>> tls;
  bool tls_active = false;
  bool timed_out = false;
  std::uint64_t deadline_gen = 0;
};

TlsStream::TlsStream(asio::any_io_executor ex) : impl_(std::make_shared<Impl>(ex)) {}

TlsStream::~TlsStream() { close(); }

void TlsStream::close() {
  error_code ignored;
  impl_->timer.cancel();
  impl_->resolver.cancel();
  impl_->socket.shutdown(tcp::socket::shutdown_both, ignored);
  impl_->socket.close(ignored);
}

void TlsStream::set_deadline(std::chrono::milliseconds limit) {
  Impl* im = impl_.get();
  im->timed_out = false;
  const std::uint64_t gen = ++im->deadline_gen;
  im->timer.expires_after(limit);
  // The expiry may already be queued when the stream is closed and destroyed: cancel() cannot
  // take it back, so the handler holds the state weakly and does nothing once it is gone.
  im->timer.async_wait([weak = std::weak_ptr<Impl>(impl_), gen](const error_code& ec) {
    auto im = weak.lock();
    if (ec || !im || gen != im->deadline_gen) return;
    im->timed_out = true;
    error_code ignored;
    im->resolver.cancel();
    im->socket.cancel(ignored);
  });
}

void TlsStream::clear_deadline() {
  ++impl_->deadline_gen;
  impl_->timed_out = false;
  impl_->timer.cancel();
}

NetError TlsStream::error_of(const std::string& text) const {
  if (impl_->timed_out) return NetError{true, "timed out"};
  return NetError{false, text};
}

awaitable<NetResult<void>> TlsStream::connect(std::string host, std::uint16_t port) {
  if (impl_->timed_out) co_return std::unexpected(error_of(""));
  error_code ec;
  auto results =
      co_await impl_->resolver.async_resolve(host, std::to_string(port), asio::redirect_error(asio::use_awaitable, ec));
  if (impl_->timed_out) co_return std::unexpected(error_of(""));
  // The resolver's own texts differ by platform; the run time's wording is kept for all.
  if (ec || results.empty()) co_return std::unexpected(NetError{false, "could not resolve to any address"});
  co_await asio::async_connect(impl_->socket, results, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected(error_of(ec.message()));
  error_code ignored;
  impl_->socket.set_option(tcp::no_delay(true), ignored);
  co_return NetResult<void>{};
}

namespace {

// The client configuration for one set of extra trust anchors, made once per process and
// shared by every connection: loading the system's trust store costs tens of milliseconds,
// which every IMAP and SMTP session paid again. A configuration is never changed after it
// is made (the chain and host-name checks are set per connection, in handshake), so
// connections on any thread may use it at once. A failure is not kept: the next
// connection tries again.
NetResult<std::shared_ptr<asio::ssl::context>> client_context(const TlsOptions& options) {
  static std::mutex mu;
  static std::map<std::string, std::shared_ptr<asio::ssl::context>> made;
  std::lock_guard lock(mu);
  if (auto it = made.find(options.extra_ca_file); it != made.end()) return it->second;
  try {
    auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    ctx->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                     asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
    SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
    ctx->set_default_verify_paths();
    if (!options.extra_ca_file.empty()) ctx->load_verify_file(options.extra_ca_file);
    ctx->set_verify_mode(asio::ssl::verify_peer);
    made.emplace(options.extra_ca_file, ctx);
    return ctx;
  } catch (const std::exception& e) {
    return std::unexpected(NetError{false, e.what()});
  }
}

}  // namespace

NetResult<void> TlsStream::prepare_tls(const TlsOptions& options) {
  auto ctx = client_context(options);
  if (!ctx) {
    impl_->ctx.reset();
    return std::unexpected(ctx.error());
  }
  impl_->ctx = std::move(*ctx);
  return {};
}

awaitable<NetResult<void>> TlsStream::handshake(std::string server_name) {
  if (!impl_->ctx) co_return std::unexpected(NetError{false, "TLS is not prepared"});
  if (impl_->timed_out) co_return std::unexpected(error_of(""));
  impl_->tls.emplace(impl_->socket, *impl_->ctx);
  SSL* ssl = impl_->tls->native_handle();
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  error_code addr_ec;
  asio::ip::make_address(server_name, addr_ec);
  if (!addr_ec) {
    X509_VERIFY_PARAM_set1_ip_asc(param, server_name.c_str());
  } else {
    // Names count only in the subject alternative names, as browsers read them.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    X509_VERIFY_PARAM_set1_host(param, server_name.c_str(), server_name.size());
    SSL_set_tlsext_host_name(ssl, server_name.c_str());
  }
  error_code ec;
  co_await impl_->tls->async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected(error_of(ec.message()));
  impl_->tls_active = true;
  co_return NetResult<void>{};
}

awaitable<NetResult<void>> TlsStream::fill() {
  if (impl_->timed_out) co_return std::unexpected(error_of(""));
  char chunk[kChunk];
  error_code ec;
  std::size_t n = 0;
  if (impl_->tls_active) {
    n = co_await impl_->tls->async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
  } else {
    n = co_await impl_->socket.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
  }
  if (n > 0) {
    // Grown by a quarter, not doubled: a line of hundreds of MiB is held at about its size.
    if (buf_.size() + n > buf_.capacity()) buf_.reserve(buf_.size() + buf_.size() / 4 + kChunk);
    buf_.append(chunk, n);
  }
  if (ec && n == 0) {
    if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated)
      co_return std::unexpected(NetError{false, "connection closed by the server"});
    co_return std::unexpected(error_of(ec.message()));
  }
  co_return NetResult<void>{};
}

awaitable<NetResult<std::string>> TlsStream::read_line() { co_return co_await read_line(LineBound{max_line_}); }

awaitable<NetResult<std::string>> TlsStream::read_line(LineBound bound) {
  // The line's head decides its bound; by the time the plain bound is passed the head is in.
  std::string head;  // the line's first bytes once they are set aside
  auto limit = [&] {
    if (!bound.longer) return bound.max;
    const std::string_view first = head.empty() ? std::string_view(buf_).substr(0, 64) : std::string_view(head);
    return bound.longer(first) ? std::max(bound.max, bound.long_max) : bound.max;
  };
  const NetError too_long{false, "response line too long"};
  // A long line's start is set aside a piece at a time, so the buffer never grows past a few
  // reads and the line is put together once, at its size, when its end is in.
  std::vector<std::string> pieces;
  std::size_t set_aside = 0;
  std::size_t scanned = 0;
  for (;;) {
    auto lf = buf_.find('\n', scanned);
    if (lf != std::string::npos) {
      const std::size_t whole = set_aside + lf;
      const bool cr = whole > 0 && (lf > 0 ? buf_[lf - 1] == '\r' : pieces.back().back() == '\r');
      const std::size_t end = whole - (cr ? 1 : 0);
      if (end > limit()) co_return std::unexpected(too_long);
      if (pieces.empty()) {
        std::string line = take(end, lf + 1);
        BT_FUZZ_PLANT("read_line", line.data(), line.size());
        co_return line;
      }
      std::string line;
      line.reserve(whole);
      for (auto& p : pieces) {
        line += p;
        std::string().swap(p);
      }
      line.append(buf_, 0, lf);
      line.resize(end);
      BT_FUZZ_PLANT("read_line", line.data(), line.size());
      buf_.erase(0, lf + 1);
      release_spare();
      co_return line;
    }
    scanned = buf_.size();
    // Past the bound by more than a CR: too long whatever follows.
    if (set_aside + buf_.size() > limit() + 1) co_return std::unexpected(too_long);
    if (buf_.size() >= kKeptBuffer) {
      if (pieces.empty()) head = buf_.substr(0, 64);
      set_aside += buf_.size();
      pieces.push_back(std::move(buf_));
      buf_ = std::string();
      scanned = 0;
    }
    if (auto r = co_await fill(); !r) co_return std::unexpected(r.error());
  }
}

awaitable<NetResult<std::string>> TlsStream::read_exact(std::size_t n) {
  // Room for the bytes and one read past them, so a large literal is not held at twice its
  // size by the buffer's growth.
  if (buf_.size() < n && buf_.capacity() < n + kChunk) buf_.reserve(n + kChunk);
  while (buf_.size() < n) {
    if (auto r = co_await fill(); !r) co_return std::unexpected(r.error());
  }
  co_return take(n, n);
}

awaitable<NetResult<void>> TlsStream::skip_exact(std::size_t n) {
  for (;;) {
    const std::size_t dropped = std::min(n, buf_.size());
    buf_.erase(0, dropped);
    n -= dropped;
    if (n == 0) break;
    if (auto r = co_await fill(); !r) co_return std::unexpected(r.error());
  }
  release_spare();
  co_return NetResult<void>{};
}

std::string TlsStream::take(std::size_t n, std::size_t consumed) {
  std::string out;
  if (n >= kKeptBuffer) {
    // A large line or literal is handed over in the buffer that holds it, not copied; what
    // follows it (a few reads at most) goes to a new buffer.
    std::string rest = buf_.substr(consumed);
    out = std::move(buf_);
    out.resize(n);
    buf_ = std::move(rest);
  } else {
    out = buf_.substr(0, n);
    buf_.erase(0, consumed);
  }
  release_spare();
  return out;
}

void TlsStream::release_spare() {
  // What a large answer made the buffer grow to goes back once it is read: a kept session
  // holds no more than a few reads' worth between commands.
  if (buf_.capacity() > kKeptBuffer && buf_.size() < buf_.capacity() / 4) buf_.shrink_to_fit();
}

awaitable<NetResult<void>> TlsStream::write(std::string data) { co_return co_await write_view(data); }

awaitable<NetResult<void>> TlsStream::write_view(std::string_view data) {
  if (impl_->timed_out) co_return std::unexpected(error_of(""));
  error_code ec;
  if (impl_->tls_active) {
    co_await asio::async_write(*impl_->tls, asio::buffer(data), asio::redirect_error(asio::use_awaitable, ec));
  } else {
    co_await asio::async_write(impl_->socket, asio::buffer(data), asio::redirect_error(asio::use_awaitable, ec));
  }
  if (ec) co_return std::unexpected(error_of(ec.message()));
  co_return NetResult<void>{};
}

}  // namespace bt::mail::net
