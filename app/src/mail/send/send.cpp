/*
 * Carries the send and connection-test commands from loading the owner's account to talking to the
 * servers. Sending loads the settings, moves to the mail pool to build the MIME text, returns to
 * the original executor, builds an SMTP transport from the account, and runs open and send under
 * one Deadline that aborts the session when it expires. The test first connects over IMAP for
 * CAPABILITY, SELECT INBOX and LOGOUT, each step with its own deadline, then opens an SMTP session
 * and tries NOOP and QUIT under a single deadline. Both public commands run their work through
 * on_strand; the _with variants take an explicit SendConfig, and the others use a default one.
 */
#include "mail/send/send.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>

#include "mail/imap/session.hpp"
#include "mail/objectstore/upload.hpp"
#include "mail/send/message.hpp"
#include "runtime/blocking_call.hpp"

namespace bt::mail::send {

namespace asio = boost::asio;
using asio::awaitable;
using boost::system::error_code;

namespace {

// On this port smtpTls means implicit TLS; on any other port it means STARTTLS.
constexpr std::uint16_t kImplicitTlsPort = 465;

// What a TLS client can present as the server name: a host name or an address literal.
bool usable_server_name(std::string_view host) {
  // 253 characters is the longest textual DNS name. The loop rejects spaces, control bytes, DEL
  // and URL delimiters, but checks no label syntax.
  if (host.empty() || host.size() > 253) return false;
  for (unsigned char c : host)
    if (c <= 0x20 || c == 0x7F || c == '/' || c == '\\' || c == '@' || c == '?' || c == '#') return false;
  return true;
}

// Closes the session when `limit` passes; `fired` tells whether it did.
struct Deadline {
  // The handler holds its own shared copies of the session and the flag, so both stay alive if it
  // runs after the coroutine moved on.
  Deadline(asio::any_io_executor ex, std::shared_ptr<smtp::SmtpSession> session, milliseconds limit)
      : timer(ex), fired(std::make_shared<bool>(false)) {
    timer.expires_after(limit);
    timer.async_wait([session, flag = fired](const error_code& ec) {
      // A cancelled timer completes with an error code, so cancellation neither sets fired nor
      // aborts.
      if (ec) return;
      *flag = true;
      session->abort();
    });
  }
  // Leaving the scope ends the deadline; callers therefore read fired before the scope closes.
  ~Deadline() { timer.cancel(); }
  asio::steady_timer timer;
  std::shared_ptr<bool> fired;
};

SendConfig with_ca(SendConfig c, const MailState& mail) {
  // The state's CA file only fills an empty value; a CA file set in the config is kept.
  if (c.extra_ca_file.empty()) c.extra_ca_file = mail.config().extra_ca_file;
  return c;
}

awaitable<bt::Result<void>> send_impl(bt::db::DbState& db, MailState& mail, SendConfig config, MailSendRequest req) {
  auto loaded = co_await load_async(db, mail, req.ownerUserId);
  if (!loaded) co_return bt::fail(loaded.error());
  // loaded holds an optional: an empty one means the owner has no settings.
  if (!*loaded) co_return bt::fail(std::string(kNoSettingsText));
  const MailSettings& account = **loaded;

  // The executor is saved so that, after building on the mail pool, the SMTP work resumes here.
  auto home = co_await asio::this_coro::executor;
  co_await bt::runtime::to_mail_pool();  // a mail of large attachments takes a while to build
  // With no linked files both notices are empty, so the lifetime is not printed and the configured
  // value is read only when links exist.
  const std::uint32_t lifetime = req.linkedAttachments.empty() ? objectstore::kMaxLinkLifetimeSeconds
                                                               : objectstore::configured_link_lifetime_seconds();
  auto built = build_mail(account, req, lifetime);
  // Swapping with a temporary releases the attachment bytes and their capacity now instead of at
  // the end of the coroutine.
  MailSendRequest().attachments.swap(req.attachments);  // the bytes now live in the message
  co_await bt::runtime::back_to(home);
  // A build failure is reported only after returning to the original executor.
  if (!built) co_return bt::fail(built.error());

  auto transport = build_smtp_transport(account, with_ca(config, mail));
  if (!transport) co_return bt::fail(transport.error());
  co_return co_await timed_smtp_send(*transport, *built, config.send_limit);
}

awaitable<bt::Result<bt::ordered_json>> test_impl(bt::db::DbState& db, MailState& mail, SendConfig config,
                                                  std::string owner) {
  auto loaded = co_await load_async(db, mail, owner);
  if (!loaded) co_return bt::fail(loaded.error());
  if (!*loaded) co_return bt::fail(std::string(kNoSettingsText));
  const MailSettings& account = **loaded;

  bool idle = false;
  {
    auto connected = co_await imap_connect(account, mail.config());
    if (!connected) co_return bt::fail(connected.error().text);
    imap::ImapClient& c = **connected;
    // Each IMAP step gets its own limit from the config.
    c.set_deadline(config.capability);
    auto caps = co_await c.capability();
    if (!caps) {
      if (caps.error().kind == imap::ImapError::Kind::Timeout)
        co_return bt::fail("IMAP CAPABILITY 조회 시간이 초과되었습니다.");
      co_return bt::fail("IMAP CAPABILITY 조회 실패: " + caps.error().text);
    }
    idle = c.has_capability("IDLE");
    c.set_deadline(config.select);
    if (auto sel = co_await c.select("INBOX"); !sel) {
      if (sel.error().kind == imap::ImapError::Kind::Timeout) co_return bt::fail("INBOX 선택 시간이 초과되었습니다.");
      co_return bt::fail("INBOX 선택 실패: " + sel.error().text);
    }
    c.set_deadline(config.logout);
    (void)co_await c.logout();  // a refused or lost LOGOUT does not fail the test
  }

  auto transport = build_smtp_transport(account, with_ca(config, mail));
  if (!transport) co_return bt::fail(transport.error());
  auto ex = co_await asio::this_coro::executor;
  auto session = std::make_shared<smtp::SmtpSession>(*transport);
  // An error here means open, NOOP or QUIT failed; false means the server refused NOOP.
  bt::Result<bool> noop_ok = false;
  bool fired = false;
  {
    Deadline deadline(ex, session, config.smtp_test_limit);
    auto opened = co_await session->open();
    if (!opened) noop_ok = bt::fail(opened.error());
    else {
      noop_ok = co_await session->noop();
      if (noop_ok) {
        // A failed QUIT after a good NOOP still fails the test.
        if (auto q = co_await session->quit(); !q) noop_ok = bt::fail(q.error());
      }
    }
    fired = *deadline.fired;
  }
  // A timeout is checked first, because the abort makes the pending call fail too, and the timeout
  // text should win.
  if (fired) co_return bt::fail("SMTP 연결 테스트 시간이 초과되었습니다.");
  if (!noop_ok) co_return bt::fail("SMTP 연결 테스트 실패: " + noop_ok.error());
  if (!*noop_ok) co_return bt::fail("SMTP 서버가 NOOP 연결 테스트에 실패했습니다.");

  bt::ordered_json out = bt::ordered_json::object();
  out["imapOk"] = true;
  out["smtpOk"] = true;
  out["idleSupported"] = idle;
  co_return out;
}

}  // namespace

bt::Result<smtp::SmtpTransport> build_smtp_transport(const MailSettings& s, const SendConfig& config) {
  smtp::SmtpTransport t;
  t.host = s.smtpHost;
  t.port = s.smtpPort;
  t.username = s.username;
  t.password = s.password;
  t.extra_ca_file = config.extra_ca_file;
  t.step = config.smtp_step;
  // smtpTls off gives Plain even on port 465; with smtpTls on, port 465 gives ImplicitTls and, for
  // example, 587 gives StartTls.
  if (!s.smtpTls) {
    t.security = smtp::Security::Plain;
  } else if (s.smtpPort == kImplicitTlsPort) {
    if (!usable_server_name(s.smtpHost)) return bt::fail("SMTP 설정 실패: invalid DNS name");
    t.security = smtp::Security::ImplicitTls;
  } else {
    if (!usable_server_name(s.smtpHost)) return bt::fail("SMTP STARTTLS 설정 실패: invalid DNS name");
    t.security = smtp::Security::StartTls;
  }
  return t;
}

awaitable<bt::Result<void>> timed_smtp_send(const smtp::SmtpTransport& transport, const smtp::OutgoingMail& mail,
                                            milliseconds limit) {
  auto ex = co_await asio::this_coro::executor;
  auto session = std::make_shared<smtp::SmtpSession>(transport);
  bt::Result<void> r;
  bool fired = false;
  {
    Deadline deadline(ex, session, limit);
    r = co_await session->open();
    // send runs only after open succeeds, and both share the one deadline.
    if (r) r = co_await session->send(mail);
    fired = *deadline.fired;
  }
  // After an abort, the timeout text replaces the send error.
  if (fired) co_return bt::fail("메일 발송 시간이 초과되었습니다.");
  if (!r) co_return bt::fail("메일 발송 실패: " + r.error());
  co_return bt::Result<void>{};
}

awaitable<bt::Result<void>> mail_send_with(bt::db::DbState& db, MailState& mail, SendConfig config,
                                           MailSendRequest request) {
  co_return co_await bt::runtime::on_strand(send_impl(db, mail, std::move(config), std::move(request)));
}

awaitable<bt::Result<void>> mail_send(bt::db::DbState& db, MailState& mail, MailSendRequest request) {
  // A named value, not a temporary: g++ 12 mishandles class temporaries passed to a coroutine
  // inside a co_await expression.
  const SendConfig defaults;
  co_return co_await mail_send_with(db, mail, defaults, std::move(request));
}

awaitable<bt::Result<bt::ordered_json>> mail_test_connection_with(bt::db::DbState& db, MailState& mail,
                                                                  SendConfig config, std::string owner) {
  co_return co_await bt::runtime::on_strand(test_impl(db, mail, std::move(config), std::move(owner)));
}

awaitable<bt::Result<bt::ordered_json>> mail_test_connection(bt::db::DbState& db, MailState& mail, std::string owner) {
  const SendConfig defaults;
  co_return co_await mail_test_connection_with(db, mail, defaults, std::move(owner));
}

}  // namespace bt::mail::send
