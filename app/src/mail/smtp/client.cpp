/*
 * Drives one SMTP conversation over a `net::TlsStream`. `open` connects, handshakes at once for
 * implicit TLS, reads the greeting and sends EHLO. With STARTTLS it upgrades the connection and
 * repeats EHLO, then it authenticates; `send` runs MAIL FROM, RCPT TO, DATA and QUIT. Each command
 * writes one line under the transport's step deadline and reads a possibly multi-line reply, whose
 * code `expect` maps to a transient, permanent or unexpected-reply error. The extensions from the
 * latest EHLO decide the STARTTLS check and the AUTH mechanism, and `commands_` records the sent
 * lines with credentials left out or masked.
 */
#include "mail/smtp/client.hpp"

#include <openssl/evp.h>

#include <algorithm>

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "mail/net/tls_stream.hpp"
#include "util/ascii.hpp"

namespace bt::mail::smtp {

namespace asio = boost::asio;
using asio::awaitable;

namespace {

// Sent as the EHLO argument, in address-literal form rather than as a host name.
constexpr std::string_view kClientName = "[127.0.0.1]";

std::string base64(std::string_view in) {
  // Four output characters for every three input bytes, rounded up; for example, 5 bytes give 8
  // characters.
  std::string out(4 * ((in.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string network_text(const net::NetError& e) {
  return "network error: " + (e.timed_out ? std::string("timed out") : e.text);
}

}  // namespace

struct SmtpSession::Impl {
  std::unique_ptr<net::TlsStream> stream;
  bool aborted = false;
};

SmtpSession::SmtpSession(SmtpTransport transport) : impl_(std::make_unique<Impl>()), transport_(std::move(transport)) {}

SmtpSession::~SmtpSession() = default;

// The flag is set even when no stream exists yet, so an `open` that has not started fails with
// "transport has been shut down" and does not dial.
void SmtpSession::abort() {
  impl_->aborted = true;
  if (impl_->stream) impl_->stream->close();
}

std::string SmtpSession::Reply::text() const {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += ' ';
    out += lines[i];
  }
  return out;
}

namespace {

// Whole lines (the last may lack its line end) as DATA text: CRLF line ends, leading dots doubled.
void stuff_lines(std::string& out, std::string_view data) {
  // A line starting with a dot gets another dot, so a body line `.` goes out as `..` and cannot
  // end DATA early. Bare LF and CRLF both become CRLF, and empty `data` adds nothing.
  std::size_t pos = 0;
  while (pos < data.size()) {
    if (data[pos] == '.') out += '.';
    const std::size_t lf = data.find('\n', pos);
    if (lf == std::string_view::npos) {
      out.append(data.substr(pos));
      out += "\r\n";
      return;
    }
    // `lf > pos` keeps an empty line from reading the byte before `pos`.
    const bool crlf = lf > pos && data[lf - 1] == '\r';
    out.append(data.substr(pos, lf - pos - (crlf ? 1 : 0)));
    out += "\r\n";
    pos = lf + 1;
  }
}

// Size a DATA piece starts from before it is extended to the next line end.
constexpr std::size_t kDataPiece = 512 * 1024;

}  // namespace

std::string dot_stuff(std::string_view data) {
  std::string out;
  out.reserve(data.size() + data.size() / 64 + 8);
  stuff_lines(out, data);
  out += ".\r\n";
  return out;
}

awaitable<bt::Result<SmtpSession::Reply>> SmtpSession::read_reply() {
  Reply r;
  for (;;) {
    auto line = co_await impl_->stream->read_line();
    if (!line) co_return bt::fail(network_text(line.error()));
    const std::string& l = *line;
    // Each line needs three digits followed by a space (last line), a hyphen (more lines follow)
    // or nothing. For example, `250-a` then `250 b` give code 250 and the lines `a` and `b`.
    const bool digits = l.size() >= 3 && is_ascii_digit(l[0]) && is_ascii_digit(l[1]) && is_ascii_digit(l[2]);
    if (!digits || (l.size() > 3 && l[3] != ' ' && l[3] != '-'))
      co_return bt::fail("response error: could not parse response: " + l.substr(0, 200));
    const int code = std::stoi(l.substr(0, 3));
    // Every line of one reply must carry the same code; `r.code` is still 0 on the first line.
    if (r.code != 0 && code != r.code) co_return bt::fail("response error: inconsistent reply codes");
    r.code = code;
    r.lines.push_back(l.size() > 4 ? l.substr(4) : std::string());
    if (l.size() <= 3 || l[3] == ' ') co_return r;
  }
}

bt::Result<void> SmtpSession::expect(const Reply& r, int first_digit) const {
  if (r.code / 100 == first_digit) return {};
  const std::string code = std::to_string(r.code);
  if (r.code / 100 == 4) return bt::fail("transient error (" + code + "): " + r.text());
  if (r.code / 100 == 5) return bt::fail("permanent error (" + code + "): " + r.text());
  return bt::fail("response error: unexpected reply (" + code + "): " + r.text());
}

awaitable<bt::Result<SmtpSession::Reply>> SmtpSession::command(std::string line, bool secret) {
  // One command is one line: a CR or LF inside would let text start a command of its own.
  if (line.find_first_of("\r\n") != std::string::npos)
    co_return bt::fail("internal client error: a command line must not hold CR or LF");
  // Secret lines are left out of `commands_`; `authenticate` records a masked form itself where it
  // wants one.
  if (!secret) commands_.push_back(line);
  impl_->stream->set_deadline(transport_.step);
  if (auto w = co_await impl_->stream->write(line + "\r\n"); !w) co_return bt::fail(network_text(w.error()));
  co_return co_await read_reply();
}

awaitable<bt::Result<void>> SmtpSession::ehlo() {
  auto r = co_await command("EHLO " + std::string(kClientName));
  if (!r) co_return bt::fail(r.error());
  if (auto ok = expect(*r, 2); !ok) co_return bt::fail(ok.error());
  extensions_.clear();
  // The first EHLO line is the server's greeting text and the rest are its extensions, stored
  // upper-case for the exact-text checks in `authenticate` and `open`.
  for (std::size_t i = 1; i < r->lines.size(); ++i) extensions_.push_back(ascii_upper(r->lines[i]));
  co_return bt::Result<void>{};
}

awaitable<bt::Result<void>> SmtpSession::authenticate() {
  bool plain = false, login = false;
  for (const auto& ext : extensions_) {
    // Accepts both `AUTH mechs` and `AUTH=mechs`. The mechanism list is padded with spaces so that
    // ` PLAIN ` matches only a whole word.
    if (!ext.starts_with("AUTH") || (ext.size() > 4 && ext[4] != ' ' && ext[4] != '=')) continue;
    std::string rest = " " + ext.substr(std::min<std::size_t>(5, ext.size())) + " ";
    plain = plain || rest.find(" PLAIN ") != std::string::npos;
    login = login || rest.find(" LOGIN ") != std::string::npos;
  }
  // PLAIN is preferred when both are offered. Its token is an empty authorization identity, the
  // user name and the password, with a NUL before each of the last two.
  if (plain) {
    std::string token;
    token += '\0';
    token += transport_.username;
    token += '\0';
    token += transport_.password;
    commands_.push_back("AUTH PLAIN ***");
    auto r = co_await command("AUTH PLAIN " + base64(token), true);
    if (!r) co_return bt::fail(r.error());
    co_return expect(*r, 2);
  }
  if (login) {
    auto r = co_await command("AUTH LOGIN");
    if (!r) co_return bt::fail(r.error());
    if (auto ok = expect(*r, 3); !ok) co_return bt::fail(ok.error());
    r = co_await command(base64(transport_.username), true);
    if (!r) co_return bt::fail(r.error());
    if (auto ok = expect(*r, 3); !ok) co_return bt::fail(ok.error());
    r = co_await command(base64(transport_.password), true);
    if (!r) co_return bt::fail(r.error());
    co_return expect(*r, 2);
  }
  co_return bt::fail("internal client error: No compatible authentication mechanism was found");
}

awaitable<bt::Result<void>> SmtpSession::start_tls() {
  net::TlsStream& s = *impl_->stream;
  if (auto p = s.prepare_tls(net::TlsOptions{transport_.extra_ca_file}); !p)
    co_return bt::fail("tls error: " + p.error().text);
  s.set_deadline(transport_.step);
  if (auto h = co_await s.handshake(transport_.host); !h)
    co_return bt::fail("tls error: " + (h.error().timed_out ? std::string("timed out") : h.error().text));
  co_return bt::Result<void>{};
}

awaitable<bt::Result<void>> SmtpSession::open() {
  auto ex = co_await asio::this_coro::executor;
  impl_->stream = std::make_unique<net::TlsStream>(ex);
  net::TlsStream& s = *impl_->stream;
  if (impl_->aborted) co_return bt::fail("transport has been shut down");

  s.set_deadline(transport_.step);
  if (auto c = co_await s.connect(transport_.host, transport_.port); !c)
    co_return bt::fail("Connection error: " + (c.error().timed_out ? std::string("timed out") : c.error().text));

  // With implicit TLS the handshake comes before the greeting, which is then read over TLS.
  if (transport_.security == Security::ImplicitTls)
    if (auto t = co_await start_tls(); !t) co_return bt::fail(t.error());

  s.set_deadline(transport_.step);
  auto greeting = co_await read_reply();
  if (!greeting) co_return bt::fail(greeting.error());
  if (auto ok = expect(*greeting, 2); !ok) co_return bt::fail(ok.error());

  if (auto e = co_await ehlo(); !e) co_return bt::fail(e.error());

  if (transport_.security == Security::StartTls) {
    const bool offered = std::find(extensions_.begin(), extensions_.end(), "STARTTLS") != extensions_.end();
    if (!offered) co_return bt::fail("internal client error: STARTTLS is not supported by this server");
    auto r = co_await command("STARTTLS");
    if (!r) co_return bt::fail(r.error());
    if (auto ok = expect(*r, 2); !ok) co_return bt::fail(ok.error());
    // Anything sent before the handshake is unprotected: never let it pass as a TLS reply.
    if (s.buffered() > 0) co_return bt::fail("tls error: the server sent data before the TLS handshake");
    if (auto t = co_await start_tls(); !t) co_return bt::fail(t.error());
    // EHLO is repeated so that the extensions used for AUTH are the ones the server offers over
    // TLS.
    if (auto e = co_await ehlo(); !e) co_return bt::fail(e.error());
  }

  if (auto a = co_await authenticate(); !a) co_return bt::fail(a.error());
  // The deadline is cleared once the session is ready, so an open session waiting for `send` does
  // not time out; each command sets it again.
  s.clear_deadline();
  co_return bt::Result<void>{};
}

awaitable<bt::Result<void>> SmtpSession::send(const OutgoingMail& mail) {
  auto r = co_await command("MAIL FROM:<" + mail.from + ">");
  if (!r) co_return bt::fail(r.error());
  if (auto ok = expect(*r, 2); !ok) co_return bt::fail(ok.error());
  for (const auto& rcpt : mail.recipients) {
    r = co_await command("RCPT TO:<" + rcpt + ">");
    if (!r) co_return bt::fail(r.error());
    if (auto ok = expect(*r, 2); !ok) co_return bt::fail(ok.error());
  }
  r = co_await command("DATA");
  if (!r) co_return bt::fail(r.error());
  if (auto ok = expect(*r, 3); !ok) co_return bt::fail(ok.error());

  // The text goes out in pieces of whole lines, so the server reads while the rest is prepared;
  // one piece buffer serves every piece, so a large mail costs no fresh memory per piece.
  const std::string_view data = mail.data;
  std::string piece;
  std::size_t pos = 0;
  do {
    // Each piece ends at the first line end at or after 512 KiB from its start, or at the end of
    // the text. A 1 MiB text with no LF, for example, goes out as one piece. Only the final piece
    // carries the `.` terminator, and empty `data` still sends one piece holding just the
    // terminator.
    std::size_t end = std::min(data.size(), pos + kDataPiece);
    if (end < data.size()) {
      const std::size_t lf = data.find('\n', end);
      end = lf == std::string_view::npos ? data.size() : lf + 1;
    }
    piece.clear();
    piece.reserve(end - pos + (end - pos) / 64 + 8);
    stuff_lines(piece, data.substr(pos, end - pos));
    if (end == data.size()) piece += ".\r\n";
    pos = end;
    impl_->stream->set_deadline(transport_.step);
    if (auto w = co_await impl_->stream->write_view(piece); !w) co_return bt::fail(network_text(w.error()));
  } while (pos < data.size());
  auto done = co_await read_reply();
  if (!done) co_return bt::fail(done.error());
  if (auto ok = expect(*done, 2); !ok) co_return bt::fail(ok.error());
  (void)co_await quit();
  co_return bt::Result<void>{};
}

awaitable<bt::Result<bool>> SmtpSession::noop() {
  auto r = co_await command("NOOP");
  if (!r) co_return bt::fail(r.error());
  // Any 2xx reply counts as a live connection; any other code gives false rather than an error.
  co_return r->code / 100 == 2;
}

awaitable<bt::Result<void>> SmtpSession::quit() {
  auto r = co_await command("QUIT");
  if (!r) co_return bt::fail(r.error());
  co_return expect(*r, 2);
}

}  // namespace bt::mail::smtp
