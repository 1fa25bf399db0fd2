// mail_send against a real SMTP server on 127.0.0.1 (aiosmtpd, tests/fixtures/smtp): each
// connection mode, inline attachments up to the limit parsed back from what the server
// received, the link notice, and the failures (password, STARTTLS, mechanisms, stalls).
#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "mail/send/send.hpp"
#include "mail_test_support.hpp"
#include "parsed_mail.hpp"
#include "runtime/runtime_asio.hpp"
#include "script_server.hpp"

namespace bt::mail::send {
namespace {

using bt::mail::MailAttachment;
using bt::mail::MailSendRequest;
using bt::mailsendtest::ScriptServer;
using bt::mailsendtest::TempFolder;
using std::chrono::milliseconds;

using bt::mailtest::run;
using Parsed = bt::mailsendtest::ParsedMail;

// Every Smtp below runs this one fixture script; only the mode and flags differ.
std::string smtp_script() { return bt::mailsendtest::fixtures_dir() + "/smtp/smtp_server.py"; }

// One SMTP server, its output folder, and a stored account pointing at it.
struct Smtp {
  // out is declared before server, so the folder exists when the arguments are built. Members are
  // destroyed in reverse order, so the server is stopped before the folder goes away.
  TempFolder out;
  std::unique_ptr<ScriptServer> server;
  // The constructor does not check that the server started; each test asserts running() itself.
  explicit Smtp(std::string mode, std::vector<std::string> extra = {}) {
    const auto& ca = bt::mailtest::TestCa::get();
    std::vector<std::string> args = {"--mode", mode, "--cert", ca.cert_file, "--key", ca.key_file, "--out", out.path};
    args.insert(args.end(), extra.begin(), extra.end());
    server = std::make_unique<ScriptServer>(smtp_script(), args);
  }
  // Only .eml files are listed, sorted by name, so 001.eml comes first whatever order the
  // directory iterator returns.
  std::vector<std::string> received() const {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(out.path))
      if (e.path().extension() == ".eml") files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
  }
};

class MailSend : public ::testing::Test {
 protected:
  bt::mailtest::TempDir dir;
  bt::db::DbState db{dir.path + "/data"};
  MailState mail{bt::mail::MailConfig{}, KeyHome::File, dir.path + "/config/mail-key"};
  SendConfig config;

  // The test CA is trusted for every send, and GMime is initialised before any received message is
  // parsed.
  void SetUp() override {
    config.extra_ca_file = bt::mailtest::TestCa::get().ca_file;
    g_mime_init();
  }

  // Always writes owner "42" as alice with display name 앨리스 and IMAP on 993. Each call replaces
  // the account, so the latest call decides which server a send reaches.
  void store_account(std::uint16_t port, bool tls, std::string password = "secret", std::string host = "localhost") {
    bt::mail::MailSettings s = bt::mailtest::settings_for("42", "alice", std::move(password), 993);
    s.displayName = "앨리스";
    s.smtpHost = std::move(host);
    s.smtpPort = port;
    s.smtpTls = tls;
    ASSERT_TRUE(mail_settings_set(db, mail, s));
  }

  // Sends with the fixture config, which trusts the test CA, and runs the send to completion.
  bt::Result<void> send(MailSendRequest r) { return run(mail_send_with(db, mail, config, std::move(r))); }
};

// Two To addresses, one with a display name, and one Cc. The envelope must list all three as bare
// addresses.
MailSendRequest basic() {
  MailSendRequest r;
  r.ownerUserId = "42";
  r.to = "bob@example.test, Carol <carol@example.test>";
  r.cc = "dave@example.test";
  r.subject = "분기 보고";
  r.body = "첨부를 확인해 주세요.";
  return r;
}

// ImplicitTls on 465 needs the privileged port; the implicit path is the same rule with the
// fixture's port, which the test reaches by naming the transport directly.
TEST_F(MailSend, StartTlsPlainAndImplicitTlsDeliver) {
  Smtp starttls("starttls");
  ASSERT_TRUE(starttls.server->running()) << starttls.server->error();
  store_account(starttls.server->port(), true);
  auto sent = send(basic());
  ASSERT_TRUE(sent) << sent.error();
  ASSERT_EQ(starttls.received().size(), 1u);
  auto env = bt::json::parse(bt::mailsendtest::read_file(starttls.out.path + "/001.json"));
  EXPECT_EQ(env["from"], "alice@example.test");
  // Envelope recipients are the bare addresses, To first and then Cc, with the display name
  // dropped.
  EXPECT_EQ(env["to"], bt::json::parse(R"(["bob@example.test","carol@example.test","dave@example.test"])"));
  EXPECT_EQ(env["tls"], true);

  Smtp plain("plain");
  ASSERT_TRUE(plain.server->running()) << plain.server->error();
  store_account(plain.server->port(), false);
  ASSERT_TRUE(send(basic()));
  auto penv = bt::json::parse(bt::mailsendtest::read_file(plain.out.path + "/001.json"));
  EXPECT_EQ(penv["tls"], false);

  Smtp implicit("implicit");
  ASSERT_TRUE(implicit.server->running()) << implicit.server->error();
  // Without overrides, settings_for gives SMTP on 465 with TLS, which selects ImplicitTls; only
  // the port is then moved to the fixture's.
  const bt::mail::MailSettings s = bt::mailtest::settings_for("42", "alice", "secret", 993);  // SMTP on 465, TLS
  auto transport = build_smtp_transport(s, config);
  ASSERT_TRUE(transport);
  EXPECT_EQ(transport->security, smtp::Security::ImplicitTls);
  transport->port = implicit.server->port();
  // A body line that starts with '.' must be dot-stuffed on the wire. The received file shows it
  // arriving intact after the server removes the extra dot.
  smtp::OutgoingMail m{"alice@example.test", {"bob@example.test"}, "Subject: x\r\n\r\n.leading dot\r\n"};
  // timed_smtp_send runs on a strand of the runtime's io context, with a 30 s overall limit.
  auto r = run(boost::asio::co_spawn(boost::asio::make_strand(bt::runtime::io()),
                                     timed_smtp_send(*transport, m, milliseconds(30000)), boost::asio::use_awaitable));
  ASSERT_TRUE(r) << r.error();
  const std::string got = bt::mailsendtest::read_file(implicit.out.path + "/001.eml");
  EXPECT_NE(got.find("\r\n.leading dot"), std::string::npos);
  EXPECT_EQ(bt::json::parse(bt::mailsendtest::read_file(implicit.out.path + "/001.json"))["tls"], true);
}

TEST_F(MailSend, InlineAttachmentsUpToTheLimitArriveIntact) {
  Smtp server("plain");
  ASSERT_TRUE(server.server->running()) << server.server->error();
  store_account(server.server->port(), false);

  // 10485760 bytes is exactly the inline limit, since one more byte is refused below. The shifted
  // product gives varying byte values across the whole buffer.
  std::vector<std::uint8_t> big(10485760);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  // Lone dots at line starts and a bare LF, which must survive the transfer byte for byte.
  std::vector<std::uint8_t> dots = {'.', '\r', '\n', '.', '.', '\n', 'x'};
  MailSendRequest r = basic();
  r.bodyHtml = "<p>본문</p>";
  r.attachments = {MailAttachment{" 큰 파일.bin ", std::string("application/x-test"), big},
                   MailAttachment{"dots.txt", std::string("text/plain"), dots}};
  // A linked file of 20u << 20 bytes whose URL holds '&'; it is listed in the body and not
  // attached.
  r.linkedAttachments = {{"huge.iso", 20u << 20, "https://store.example/x?a=1&b=2"}};
  auto sent = send(r);
  ASSERT_TRUE(sent) << sent.error();

  auto files = server.received();
  ASSERT_EQ(files.size(), 1u);
  const auto got = Parsed::from_file(files[0]);
  ASSERT_TRUE(got.msg);
  EXPECT_STREQ(g_mime_message_get_subject(got.msg), "분기 보고");
  ASSERT_EQ(got.type(), "multipart/mixed");
  // Three parts: the HTML body with the link block appended, and the two attachments. With
  // bodyHtml set, the first part is text/html.
  ASSERT_EQ(g_mime_multipart_get_count(GMIME_MULTIPART(got.top())), 3);
  EXPECT_EQ(Parsed::type_of(got.part(0)), "text/html");
  const std::string html_text = Parsed::bytes_of(got.part(0));
  EXPECT_TRUE(html_text.starts_with("<p>본문</p><div style="));
  // In the HTML block the '&' of the link is escaped as &amp;.
  EXPECT_NE(html_text.find("https://store.example/x?a=1&amp;b=2"), std::string::npos);

  GMimeObject* a = got.part(1);
  EXPECT_STREQ(g_mime_part_get_filename(GMIME_PART(a)), "큰 파일.bin");
  EXPECT_EQ(Parsed::type_of(a), "application/x-test");
  const std::string a_bytes = Parsed::bytes_of(a);
  ASSERT_EQ(a_bytes.size(), big.size());
  EXPECT_TRUE(std::equal(big.begin(), big.end(), reinterpret_cast<const std::uint8_t*>(a_bytes.data())));
  GMimeObject* b = got.part(2);
  EXPECT_STREQ(g_mime_part_get_filename(GMIME_PART(b)), "dots.txt");
  EXPECT_EQ(Parsed::bytes_of(b), std::string(dots.begin(), dots.end()));

  // One byte more is refused before any connection.
  big.push_back(0);
  r.attachments = {MailAttachment{"ok.txt", std::nullopt, {'a'}}, MailAttachment{" 큰 파일.bin ", std::nullopt, big}};
  auto refused = send(r);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "10MB 초과 파일은 SMTP 직접 첨부로 보낼 수 없습니다: 큰 파일.bin");
  EXPECT_EQ(server.received().size(), 1u);
}

TEST_F(MailSend, TextMailCarriesTheLinkBlock) {
  Smtp server("plain");
  ASSERT_TRUE(server.server->running()) << server.server->error();
  store_account(server.server->port(), false);
  MailSendRequest r = basic();
  // 2621440 = 2.5 × 1048576, which the text block below shows as "2.5MB".
  r.linkedAttachments = {{"a.zip", 2621440, "https://store.example/a"}};
  // The command as the table routes it, with the product's limits.
  auto sent = run(mail_send(db, mail, r));
  ASSERT_TRUE(sent) << sent.error();
  const auto got = Parsed::from_file(server.received().at(0));
  // With no HTML body and no inline attachment, the message is a single text/plain part, and the
  // link block follows the body after a blank line.
  EXPECT_EQ(got.type(), "text/plain");
  const std::string text = Parsed::bytes_of(got.top());
  EXPECT_TRUE(text.starts_with("첨부를 확인해 주세요.\n\n"));
  EXPECT_NE(text.find("1. a.zip\n   크기: 2.5MB\n   다운로드: https://store.example/a\n"), std::string::npos);
}

TEST_F(MailSend, FailuresNameTheirCause) {
  // Wrong password (STARTTLS), then a server without STARTTLS on a TLS account.
  Smtp starttls("starttls");
  ASSERT_TRUE(starttls.server->running()) << starttls.server->error();
  store_account(starttls.server->port(), true, "wrong");
  auto refused = send(basic());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("메일 발송 실패: permanent error (535)")) << refused.error();

  Smtp no_tls("plain");
  ASSERT_TRUE(no_tls.server->running()) << no_tls.server->error();
  // A TLS account meeting a server without STARTTLS fails rather than sending in plaintext.
  store_account(no_tls.server->port(), true);
  auto r = send(basic());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "메일 발송 실패: internal client error: STARTTLS is not supported by this server");

  // The server advertises STARTTLS but answers it with 454, which is reported as a transient
  // error.
  Smtp refuses("starttls", {"--starttls-refuse"});
  ASSERT_TRUE(refuses.server->running());
  store_account(refuses.server->port(), true);
  EXPECT_EQ(send(basic()).error(),
            "메일 발송 실패: transient error (454): 4.7.0 TLS not available due to temporary reason");

  // Plaintext sent along with the STARTTLS reply never counts as part of the TLS session.
  Smtp inject("inject");
  ASSERT_TRUE(inject.server->running()) << inject.server->error();
  store_account(inject.server->port(), true);
  EXPECT_EQ(send(basic()).error(), "메일 발송 실패: tls error: the server sent data before the TLS handshake");

  // LOGIN only works; no mechanism at all fails, because the credentials are always presented.
  Smtp login_only("plain", {"--mechs", "LOGIN"});
  ASSERT_TRUE(login_only.server->running());
  store_account(login_only.server->port(), false);
  EXPECT_TRUE(send(basic()));
  Smtp no_auth("plain", {"--mechs", ""});
  ASSERT_TRUE(no_auth.server->running());
  store_account(no_auth.server->port(), false);
  auto na = send(basic());
  ASSERT_FALSE(na);
  EXPECT_EQ(na.error(), "메일 발송 실패: internal client error: No compatible authentication mechanism was found");
  EXPECT_TRUE(no_auth.received().empty());

  // A certificate for another name fails the handshake, and so does one that names the host
  // only in the subject's common name (no subject alternative name).
  const auto& ca = bt::mailtest::TestCa::get();
  // Both certificates fail the name check during the handshake, so only the tls error prefix is
  // fixed and no message arrives.
  for (const auto& [cert, key] : {std::pair{ca.wrong_cert_file, ca.wrong_key_file},
                                  std::pair{ca.subject_only_cert_file, ca.subject_only_key_file}}) {
    Smtp wrong_name("starttls", {"--cert", cert, "--key", key});
    ASSERT_TRUE(wrong_name.server->running());
    store_account(wrong_name.server->port(), true);
    auto tls = send(basic());
    ASSERT_FALSE(tls) << cert;
    EXPECT_TRUE(tls.error().starts_with("메일 발송 실패: tls error: ")) << tls.error();
    EXPECT_TRUE(wrong_name.received().empty());
  }
}

TEST_F(MailSend, AddressAndAccountRefusalsSendNothing) {
  MailSendRequest r = basic();
  // No account is stored yet, so the send stops at the missing-settings text.
  auto none = send(r);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "메일 설정이 없습니다.");

  Smtp server("plain");
  ASSERT_TRUE(server.server->running());
  store_account(server.server->port(), false);
  r.to = "bob@example.test, not an address";
  auto bad = send(r);
  ASSERT_FALSE(bad);
  // One bad address in the list refuses the whole send, before any connection.
  EXPECT_EQ(bad.error(), "받는 주소 오류: Missing domain or user");
  // A quoted local part whose backslashes escape line ends would end RCPT TO and start commands.
  r.to = "\"x\\\nRSET\\\nRCPT TO:eve@evil.test\"@example.test";
  auto smuggled = send(r);
  ASSERT_FALSE(smuggled);
  EXPECT_EQ(smuggled.error(), "받는 주소 오류: Invalid email user");
  EXPECT_TRUE(server.received().empty());

  // Below the address rules, the client itself never writes a command line holding CR or LF.
  bt::mail::MailSettings s = bt::mailtest::settings_for("42", "alice", "secret", 993);
  s.smtpPort = server.server->port();
  s.smtpTls = false;
  auto transport = build_smtp_transport(s, config);
  ASSERT_TRUE(transport);
  smtp::OutgoingMail m{
      "alice@example.test", {"bob@example.test>\r\nRCPT TO:<eve@evil.test"}, "Subject: x\r\n\r\nx\r\n"};
  auto direct =
      run(boost::asio::co_spawn(boost::asio::make_strand(bt::runtime::io()),
                                timed_smtp_send(*transport, m, milliseconds(30000)), boost::asio::use_awaitable));
  ASSERT_FALSE(direct);
  EXPECT_NE(direct.error().find("a command line must not hold CR or LF"), std::string::npos) << direct.error();
  EXPECT_TRUE(server.received().empty());
}

TEST_F(MailSend, StalledServerEndsAtTheDeadline) {
  Smtp stall("stall");
  ASSERT_TRUE(stall.server->running()) << stall.server->error();
  store_account(stall.server->port(), false);
  // The overall 300 ms limit ends the stalled session with the fixed timeout text, not a client
  // error.
  config.send_limit = milliseconds(300);
  auto r = send(basic());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "메일 발송 시간이 초과되었습니다.");

  // The per-step limit, when shorter, reports the client's own network error.
  config.send_limit = milliseconds(30000);
  // A 200 ms per-step limit fires before the 30 s overall limit, so the client's own network error
  // is reported.
  config.smtp_step = milliseconds(200);
  auto step = send(basic());
  ASSERT_FALSE(step);
  EXPECT_EQ(step.error(), "메일 발송 실패: network error: timed out");
}

TEST_F(MailSend, TlsParametersNeedAUsableHost) {
  // Port 465 from settings_for takes the implicit-TLS path, and port 587 the STARTTLS path; each
  // names its own step in the error. Without TLS no name check is made, so the same bad host still
  // yields a Plain transport.
  bt::mail::MailSettings s = bt::mailtest::settings_for("42", "alice", "secret", 993);
  s.smtpHost = "bad host";
  EXPECT_EQ(build_smtp_transport(s, config).error(), "SMTP 설정 실패: invalid DNS name");
  s.smtpPort = 587;
  EXPECT_EQ(build_smtp_transport(s, config).error(), "SMTP STARTTLS 설정 실패: invalid DNS name");
  s.smtpTls = false;
  EXPECT_EQ(build_smtp_transport(s, config)->security, smtp::Security::Plain);
}

}  // namespace
}  // namespace bt::mail::send
