#pragma once
// The mail-sending commands: `mail_send` (one mail over SMTP under a 30-second limit) and
// `mail_test_connection` (IMAP login, CAPABILITY, SELECT INBOX, LOGOUT, then an SMTP
// connection with NOOP under a 20-second limit), with the shared rule from account to SMTP
// connection (`build_smtp_transport`).
//
// Threads: coroutines for the asynchronous run time; each call hops onto a strand of its
// own, reads the settings and builds the message on the blocking pool, and holds no lock
// while a server is awaited.
#include <chrono>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "database/db_state.hpp"
#include "mail/records.hpp"
#include "mail/smtp/client.hpp"
#include "mail/state.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace bt::mail::send {

using std::chrono::milliseconds;

// Limits of mail sending. The program runs with the defaults; tests shorten them.
struct SendConfig {
  milliseconds send_limit{30000};       // the whole send, from name lookup to the end of DATA
  milliseconds smtp_step{60000};        // each SMTP exchange step
  milliseconds smtp_test_limit{20000};  // the whole SMTP part of the connection test
  milliseconds capability{15000}, select{15000}, logout{15000};
  std::string extra_ca_file;  // extra trust anchors (tests); else the MailState's
};

// The SMTP connection of an account: TLS from the first byte on 465 with `smtpTls`, required
// STARTTLS on other ports with `smtpTls`, plain without it; the account's credentials always.
// A host that cannot be a TLS server name fails with "SMTP 설정 실패: {}" (implicit TLS) or
// "SMTP STARTTLS 설정 실패: {}". Opens nothing.
bt::Result<smtp::SmtpTransport> build_smtp_transport(const MailSettings& settings, const SendConfig& config);

// Sends `mail` and waits at most `limit`: "메일 발송 시간이 초과되었습니다." when the limit passes
// first (the connection is closed), "메일 발송 실패: {}" with the client's description.
boost::asio::awaitable<bt::Result<void>> timed_smtp_send(const smtp::SmtpTransport& transport,
                                                         const smtp::OutgoingMail& mail, milliseconds limit);

// mail_send {request}: null once the server accepted the mail.
boost::asio::awaitable<bt::Result<void>> mail_send(bt::db::DbState& db, MailState& mail, MailSendRequest request);
boost::asio::awaitable<bt::Result<void>> mail_send_with(bt::db::DbState& db, MailState& mail, SendConfig config,
                                                        MailSendRequest request);

// mail_test_connection {ownerUserId}: {imapOk: true, smtpOk: true, idleSupported}.
boost::asio::awaitable<bt::Result<bt::ordered_json>> mail_test_connection(bt::db::DbState& db, MailState& mail,
                                                                          std::string owner);
boost::asio::awaitable<bt::Result<bt::ordered_json>> mail_test_connection_with(bt::db::DbState& db, MailState& mail,
                                                                               SendConfig config, std::string owner);

}  // namespace bt::mail::send
