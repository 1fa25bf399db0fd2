/*
 * Opens an authenticated IMAP session over TLS and picks the mailbox a command names. imap_connect
 * runs connect, TLS setup, handshake, greeting and login in that order. Before each step it resets
 * the stream's or the client's deadline from the config, and it returns the first failure as a
 * ConnectError. On success it clears the deadline and hands the client over.
 */
#include "mail/imap/session.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace bt::mail {

namespace asio = boost::asio;
using asio::awaitable;

namespace {

// A timeout gets its own fixed text; any other failure appends the error's text to the step's
// prefix.
ConnectError step_error(const imap::ImapError& e, std::string_view failed, std::string_view timed_out) {
  if (e.kind == imap::ImapError::Kind::Timeout) return ConnectError{std::string(timed_out)};
  return ConnectError{std::string(failed) + e.text};
}

}  // namespace

std::string imap_folder_name(const std::optional<std::string>& folder) {
  if (!folder) return "INBOX";
  std::string t = trim_unicode(*folder);
  return t.empty() ? "INBOX" : t;
}

awaitable<std::expected<std::unique_ptr<imap::ImapClient>, ConnectError>> imap_connect(
    const MailSettings& s, const MailConfig& config, std::vector<std::string>* wire_log) {
  using R = std::expected<std::unique_ptr<imap::ImapClient>, ConnectError>;
  // Returns before any socket is opened, so nothing is sent when TLS is off.
  if (!s.imapTls) co_return R(std::unexpect, ConnectError{std::string(kTlsOnlyText)});

  auto ex = co_await asio::this_coro::executor;
  auto stream = std::make_unique<net::TlsStream>(ex);

  stream->set_deadline(config.connect);
  if (auto c = co_await stream->connect(s.imapHost, s.imapPort); !c) {
    if (c.error().timed_out) co_return R(std::unexpect, ConnectError{"IMAP 연결 시간이 초과되었습니다."});
    co_return R(std::unexpect, ConnectError{"IMAP 연결 실패: " + c.error().text});
  }

  if (auto p = stream->prepare_tls(net::TlsOptions{config.extra_ca_file}); !p)
    co_return R(std::unexpect, ConnectError{p.error().text});
  stream->set_deadline(config.tls);
  if (auto h = co_await stream->handshake(s.imapHost); !h) {
    if (h.error().timed_out) co_return R(std::unexpect, ConnectError{"IMAP TLS 연결 시간이 초과되었습니다."});
    co_return R(std::unexpect, ConnectError{"IMAP TLS 실패: " + h.error().text});
  }

  auto client = std::make_unique<imap::ImapClient>(std::move(stream), config.max_literal_bytes);
  if (wire_log) client->record_writes(wire_log);
  client->set_deadline(config.greeting);
  if (auto g = co_await client->read_greeting(); !g)
    co_return R(std::unexpect, step_error(g.error(), "IMAP greeting 실패: ", "IMAP greeting 시간이 초과되었습니다."));

  client->set_deadline(config.login);
  if (auto l = co_await client->login(s.username, s.password); !l) {
    ConnectError e = step_error(l.error(), "IMAP 로그인 실패: ", "IMAP 로그인 시간이 초과되었습니다.");
    // Only a NO answer marks the login as refused; timeouts and other failures do not, so the
    // watcher backs off only on a refusal.
    e.login_refused = l.error().kind == imap::ImapError::Kind::No;
    co_return R(std::unexpect, std::move(e));
  }
  // Cleared so that the login's limit does not bound the commands later run on this client.
  client->clear_deadline();
  co_return R(std::move(client));
}

}  // namespace bt::mail
