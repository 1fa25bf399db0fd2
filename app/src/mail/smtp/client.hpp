#pragma once
// The SMTP submission client of mail sending, on the mail subsystem's TLS line stream:
// implicit TLS, required STARTTLS or a plain connection; EHLO naming the client [127.0.0.1];
// AUTH PLAIN when offered, else LOGIN; the mail transaction with dot-stuffed data; NOOP for
// the connection test. Every step waits at most the transport's step limit.
//
// Failures are the client's descriptions: "permanent error (535): <server text>",
// "transient error (421): ...", "response error: ...", "internal client error: ...",
// "network error: ...", "Connection error: ...", "tls error: ...".
//
// Threads: run the coroutines on a strand; one connection per call.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "util/result.hpp"

namespace bt::mail::smtp {

enum class Security { ImplicitTls, StartTls, Plain };

// Everything a connection needs; made by `build_smtp_transport`, opens nothing itself.
struct SmtpTransport {
  std::string host;
  std::uint16_t port = 0;
  Security security = Security::Plain;
  std::string username;
  std::string password;
  std::string extra_ca_file;              // extra trust anchors (tests)
  std::chrono::milliseconds step{60000};  // each exchange step
};

// The envelope and the message text (LF or CRLF line ends).
struct OutgoingMail {
  std::string from;
  std::vector<std::string> recipients;
  std::string data;
};

// One session with the server; `abort` closes it from outside (a deadline), so the pending
// step ends at once.
class SmtpSession {
 public:
  explicit SmtpSession(SmtpTransport transport);
  ~SmtpSession();
  SmtpSession(const SmtpSession&) = delete;
  SmtpSession& operator=(const SmtpSession&) = delete;

  // Connect, TLS as configured, greeting, EHLO, authentication.
  boost::asio::awaitable<bt::Result<void>> open();
  // MAIL FROM, RCPT TO for each recipient, DATA; then QUIT (its outcome ignored).
  boost::asio::awaitable<bt::Result<void>> send(const OutgoingMail& mail);
  // NOOP: true when answered positively.
  boost::asio::awaitable<bt::Result<bool>> noop();
  boost::asio::awaitable<bt::Result<void>> quit();
  void abort();

  // Every command line this session wrote, AUTH payloads excluded (tests).
  const std::vector<std::string>& commands() const { return commands_; }

 private:
  struct Reply {
    int code = 0;
    std::vector<std::string> lines;
    std::string text() const;
  };
  boost::asio::awaitable<bt::Result<Reply>> read_reply();
  boost::asio::awaitable<bt::Result<Reply>> command(std::string line, bool secret = false);
  boost::asio::awaitable<bt::Result<void>> ehlo();
  boost::asio::awaitable<bt::Result<void>> authenticate();
  boost::asio::awaitable<bt::Result<void>> start_tls();
  bt::Result<void> expect(const Reply& r, int first_digit) const;

  struct Impl;
  std::unique_ptr<Impl> impl_;
  SmtpTransport transport_;
  std::vector<std::string> extensions_;
  std::vector<std::string> commands_;
};

// The DATA text of `data`: every line end written CRLF (LF alone counts as one), a leading
// "." of a line doubled, then the final ".\r\n".
std::string dot_stuff(std::string_view data);

}  // namespace bt::mail::smtp
