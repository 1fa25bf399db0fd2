#pragma once
// A line-oriented TLS client stream for the mail protocols (IMAP now, SMTP later): resolve and
// connect, TLS handshake with the system's trust store and host-name check, then CRLF lines,
// exact byte counts and whole writes, each bounded by a deadline.
//
// Threads: one coroutine at a time uses a stream, on the executor it was made with; make it
// on a strand (the deadline timer runs there too). Dropping the stream closes the socket.
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace bt::mail::net {

// A failed network step: `timed_out` when the deadline cut it short; `text` is the socket's
// or the TLS provider's own message.
struct NetError {
  bool timed_out = false;
  std::string text;
};

template <class T>
using NetResult = std::expected<T, NetError>;

// How long a line may be: `max` bytes without its line end, or `long_max` for a line whose
// first bytes `longer` accepts (an IMAP FETCH answer, which may be as long as a literal).
// The bound is the line's own length, however the bytes arrive.
struct LineBound {
  std::size_t max;
  bool (*longer)(std::string_view head) = nullptr;
  std::size_t long_max = 0;
};

struct TlsOptions {
  std::string extra_ca_file;  // extra trust anchors (tests); the system roots are always used
};

class TlsStream {
 public:
  explicit TlsStream(boost::asio::any_io_executor ex);
  ~TlsStream();
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  // Arms the deadline for the operations that follow: when it passes, the pending operation
  // ends with `timed_out`. The socket stays open, so a reader may go on after a timed-out read.
  void set_deadline(std::chrono::milliseconds limit);
  void clear_deadline();

  // Resolves `host` and tries each address until one accepts. A name that resolves to no
  // address fails with "could not resolve to any address".
  boost::asio::awaitable<NetResult<void>> connect(std::string host, std::uint16_t port);

  // Prepares the client configuration (system roots, chain and host-name checks, SNI,
  // TLS 1.2 and newer). Its failure text is the provider's own message. The trust store is
  // read once per process for each `extra_ca_file`: roots added to the system later count
  // from the next start.
  NetResult<void> prepare_tls(const TlsOptions& options);

  // TLS handshake with `server_name` as the SNI and the name the certificate must match.
  boost::asio::awaitable<NetResult<void>> handshake(std::string server_name);

  // One line without its line end (CRLF or LF). A line longer than `max_line` bytes fails
  // with "response line too long", or longer than `bound` allows.
  boost::asio::awaitable<NetResult<std::string>> read_line();
  boost::asio::awaitable<NetResult<std::string>> read_line(LineBound bound);
  // Exactly `n` bytes.
  boost::asio::awaitable<NetResult<std::string>> read_exact(std::size_t n);
  // Exactly `n` bytes, dropped as they come (never held at once).
  boost::asio::awaitable<NetResult<void>> skip_exact(std::size_t n);
  // All of `data`.
  boost::asio::awaitable<NetResult<void>> write(std::string data);
  // All of `data`, which the caller keeps alive until the write has finished (so a buffer
  // can be reused for the next write).
  boost::asio::awaitable<NetResult<void>> write_view(std::string_view data);

  void set_max_line(std::size_t n) { max_line_ = n; }
  std::size_t max_line() const { return max_line_; }
  // Bytes received and not yet read (a STARTTLS client refuses any before its handshake).
  std::size_t buffered() const { return buf_.size(); }
  // Closes the connection at once (no TLS close_notify).
  void close();

 private:
  boost::asio::awaitable<NetResult<void>> fill();
  // The first `n` bytes of the buffer, `consumed` bytes of it dropped.
  std::string take(std::size_t n, std::size_t consumed);
  void release_spare();
  static constexpr std::size_t kChunk = 16384;
  static constexpr std::size_t kKeptBuffer = 1u << 20;
  NetError error_of(const std::string& text) const;

  struct Impl;
  // Shared so a deadline handler already queued when the stream goes can see that it went.
  std::shared_ptr<Impl> impl_;
  std::string buf_;
  std::size_t max_line_ = 1u << 20;
};

}  // namespace bt::mail::net
